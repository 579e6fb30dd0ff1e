#include "core/db/TwoPhase.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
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

} // namespace

void setTwoPhaseProbe(std::function<void(TwoPhaseStep)> p) { probe() = std::move(p); }

void commitRetainingTogether(Transaction& first, Transaction& second)
{
    if (!second.tra_) {
        first.commitRetaining();
        return;
    }
    if (!first.tra_) {
        second.commitRetaining();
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
    // the description of all parts (database path and transaction id).
    multi->prepare(&st, 0, nullptr);
    std::optional<FbError> prepareError;
    if (st.failed())
        prepareError = FbError::fromStatus(st.get());
    st.clear();
    multi->release();  // the parts keep their own references
    if (prepareError)
        throw *prepareError;
    step(TwoPhaseStep::Prepared);

    // Phase two, in the order of the description: the recovery relies on it
    // (a partner whose record is gone before a prepared one has committed).
    first.commitRetaining();
    step(TwoPhaseStep::FirstCommitted);
    try {
        second.commitRetaining();
    } catch (const FbError& e) {
        throw TwoPhaseIncomplete(e.what());
    }
}

} // namespace qrv::db
