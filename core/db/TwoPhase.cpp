#include "core/db/TwoPhase.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <QByteArray>
#include <QSysInfo>
#include <ibase.h>

#include <memory>
#include <optional>
#include <vector>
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

// The description each part's prepare records, as the coordinator writes
// it: a version, the host, then each part's database (as its server names
// it) and transaction id, in the order of the parts. Each part answers for
// itself, one request a database.
QByteArray describe(std::initializer_list<ITransaction*> parts)
{
    constexpr char kVersion = 1, kHostSite = 1, kDatabasePath = 2, kTransactionId = 3;
    const QByteArray host = QSysInfo::machineHostName().toLocal8Bit().left(63);
    QByteArray out;
    out.append(kVersion).append(kHostSite).append(static_cast<char>(host.size())).append(host);
    const unsigned char items[] = {fb_info_tra_dbpath, isc_info_tra_id, isc_info_end};
    std::vector<unsigned char> info(32767);
    for (ITransaction* part : parts) {
        Status st;
        part->getInfo(&st, sizeof items, items, static_cast<unsigned>(info.size()), info.data());
        st.check();
        const unsigned char* p = info.data();
        const unsigned char* const end = p + info.size();
        while (p < end && *p != isc_info_end) {
            if (end - p < 3)
                throw FbError(QStringLiteral("transaction description truncated"), {}, 0);
            const unsigned char tag = *p;
            const int length = isc_portable_integer(p + 1, 2);
            p += 3;
            if ((tag != fb_info_tra_dbpath && tag != isc_info_tra_id) || length < 1 || length > 255 || end - p < length)
                throw FbError(QStringLiteral("transaction description not available"), {}, 0);
            out.append(tag == fb_info_tra_dbpath ? kDatabasePath : kTransactionId).append(static_cast<char>(length));
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
        if (p == end)
            throw FbError(QStringLiteral("transaction description truncated"), {}, 0);
    }
    return out;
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
    std::optional<FbError> prepareError;
    {
        // The distributed transaction is let go once the parts are prepared
        // (or a stop came between them); the parts keep their own references.
        const std::unique_ptr<ITransaction, void (*)(ITransaction*)> joint(multi, [](ITransaction* t) { t->release(); });
        QByteArray description;
        try {
            description = describe({first.tra_, second.tra_});
        } catch (const FbError& e) {
            prepareError = e;
        }
        for (Transaction* t : {&first, &second}) {
            if (prepareError)
                break;
            t->tra_->prepare(&st, static_cast<unsigned>(description.size()),
                             reinterpret_cast<const unsigned char*>(description.constData()));
            if (st.failed())
                prepareError = FbError::fromStatus(st.get());
            else if (t == &first)
                step(TwoPhaseStep::FirstPrepared);
            st.clear();
        }
    }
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
