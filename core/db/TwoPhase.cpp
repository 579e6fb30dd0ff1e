#include "core/db/TwoPhase.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <optional>
#include <utility>

using namespace Firebird;

namespace qrv::db {

namespace {

std::function<void(TwoPhaseStep)>& probe()
{
    static std::function<void(TwoPhaseStep)> p;
    return p;
}

void step(TwoPhaseStep s)
{
    if (probe())
        probe()(s);
}

// The part of a distributed transaction that runs on one attachment, with a
// reference of its own.
ITransaction* partOf(ITransaction* multi, IAttachment* attachment)
{
    Status st;
    ITransaction* part = multi->validate(&st, attachment);
    if (st.failed() || !part)
        return nullptr;
    part->addRef();
    return part;
}

// The transaction is still active with all its work after a failed
// prepare: it still runs a statement (a prepared one runs none) and its
// database holds no prepare record of it (one that failed half-way through
// its prepare is not trusted).
bool stillActive(Transaction& t)
{
    if (!t.inTransaction())
        return false;
    try {
        return Query::scalar(t.database(), t,
                             QStringLiteral("select count(*) from RDB$TRANSACTIONS "
                                            "where RDB$TRANSACTION_ID = current_transaction"))
                   .toInt() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void setTwoPhaseProbe(std::function<void(TwoPhaseStep)> p) { probe() = std::move(p); }

void commitRetainingTogether(Transaction& first, Transaction& second, bool* keptOnFailure)
{
    bool kept = false;
    if (!keptOnFailure)
        keptOnFailure = &kept;
    *keptOnFailure = false;
    // Only one side written: a plain commit, which on a live attachment
    // keeps the transaction when it fails.
    const auto single = [&](Transaction& t) {
        try {
            t.commitRetaining();
        } catch (...) {
            *keptOnFailure = t.inTransaction();
            throw;
        }
    };
    if (!second.tra_) {
        single(first);
        return;
    }
    if (!first.tra_) {
        single(second);
        return;
    }

    // Joining hands both handles over to the distributed transaction; each
    // transaction takes back its own part, which goes on after the commit.
    Status st;
    ITransaction* multi = fbMaster()->getDtc()->join(&st, first.tra_, second.tra_);
    if (!multi) {
        // Nothing was joined: both handles are as they were.
        st.check();
        throw DbUsageError("distributed transaction not started");
    }
    const bool joined = !st.failed();
    st.clear();
    if (ITransaction* part = partOf(multi, first.db_.attachment()))
        first.tra_ = part;
    if (ITransaction* part = partOf(multi, second.db_.attachment()))
        second.tra_ = part;
    if (!joined) {
        multi->release();
        throw DbUsageError("distributed transaction not started");
    }

    // Phase one: each database records the transaction as prepared, with
    // the description of all parts (database path and transaction id). The
    // parts are prepared in order and a failure stops there; when it came
    // before any part was prepared (a check of the engine refused it, say),
    // both transactions go on with their work and the caller may keep them.
    multi->prepare(&st, 0, nullptr);
    std::optional<FbError> prepareError;
    if (st.failed())
        prepareError = FbError::fromStatus(st.get());
    st.clear();
    multi->release();  // the parts keep their own references
    if (prepareError) {
        *keptOnFailure = stillActive(first) && stillActive(second);
        throw *prepareError;
    }
    step(TwoPhaseStep::Prepared);

    // Phase two, in the order of the description: the recovery relies on it
    // (a partner whose record is gone before a prepared one has committed).
    // From here on a failure does not mean that nothing committed: a commit
    // whose reply was lost may have gone through. No part is rolled back;
    // both handles are let go without ending them, so that the parts stay
    // prepared and the recovery decides them from their states.
    try {
        first.commitRetaining();
    } catch (const FbError& e) {
        first.dropHandle();
        second.dropHandle();
        throw TwoPhaseInDoubt(e.what());
    }
    try {
        step(TwoPhaseStep::FirstCommitted);
        second.commitRetaining();
    } catch (const std::exception& e) {
        second.dropHandle();
        throw TwoPhaseIncomplete(e.what());
    }
}

} // namespace qrv::db
