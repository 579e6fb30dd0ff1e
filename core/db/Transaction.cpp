/*
 * Runs one Firebird transaction that starts on first use; a null tra_ means none is running.
 * Commit, rollback and their retaining forms call ended() before they ask the engine, and pass a
 * failure to finishFailed(), which settles whether the handle survives. A write calls
 * setPendingSavepoints() first, so that savepoints asked for earlier reach the server ahead of it.
 */
#include "core/db/Transaction.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/StatementCache.h"
#include "core/db/FbError.h"

using namespace Firebird;

namespace qrv::db {

Transaction::Transaction(Database& db, TxOptions options) : db_(db), options_(options) { db_.adopt(this); }

Transaction::~Transaction()
{
    if (adopted_)
        db_.forget(this);
    if (tra_) {
        Status st;
        tra_->rollback(&st);
        // A successful rollback releases the handle itself; after a failed one the reference is
        // still held here.
        if (st.failed())
            tra_->release();
        tra_ = nullptr;
    }
}

void Transaction::start()
{
    if (tra_)
        return;
    Status st;
    IXpbBuilder* tpb = fbUtil()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0);
    st.check();
    tpb->insertTag(&st, options_.readOnly ? isc_tpb_read : isc_tpb_write);
    switch (options_.isolation) {
    case TxOptions::Isolation::ReadCommitted:
        tpb->insertTag(&st, isc_tpb_read_committed);
        tpb->insertTag(&st, options_.recVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
        break;
    case TxOptions::Isolation::Concurrency:
        tpb->insertTag(&st, isc_tpb_concurrency);
        break;
    case TxOptions::Isolation::Consistency:
        tpb->insertTag(&st, isc_tpb_consistency);
        break;
    }
    tpb->insertTag(&st, options_.wait ? isc_tpb_wait : isc_tpb_nowait);
    if (options_.wait && options_.lockTimeoutSeconds > 0)
        tpb->insertInt(&st, isc_tpb_lock_timeout, options_.lockTimeoutSeconds);
    st.check();
    sqlTrace("start transaction", options_.readOnly ? "read" : "write");
    ITransaction* t = db_.attachment()->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
    tpb->dispose();
    st.check();
    // Stored only after the check: a failed start leaves tra_ null, and the next use tries again.
    tra_ = t;
}

ITransaction* Transaction::handle()
{
    start();
    return tra_;
}

void Transaction::dropHandle()
{
    // Counts even when an end just did: a failed rollback takes generation_ from 4 to 6, so
    // compare it for equality only.
    ended();
    if (tra_) {
        tra_->release();
        tra_ = nullptr;
    }
    touched_ = false;
}

void Transaction::finishFailed(Status& st, bool always)
{
    FbError e = FbError::fromStatus(st.get());
    st.clear();
    // A transaction of a lost attachment can never end: its handle is
    // released, so that the next use starts a new one on the new attachment.
    if (always || e.isConnectionLost())
        dropHandle();
    throw e;
}

void Transaction::addPendingSavepoint(const QString& name) { pendingSavepoints_ << name; }

// False when the savepoint was already set on the server, and also when an end has cleared the
// list.
bool Transaction::dropPendingSavepoint(const QString& name) { return pendingSavepoints_.removeOne(name); }

void Transaction::setPendingSavepoints()
{
    // Called before every write and every locking read.
    touched_ = heldSinceEnd_ = true;
    while (!pendingSavepoints_.isEmpty()) {
        executeImmediate(QStringLiteral("SAVEPOINT ") + pendingSavepoints_.front());
        // Removed only once set: if the second of two fails, the first is off the list and the
        // second still pending.
        pendingSavepoints_.removeFirst();
    }
}

// Leaves pending savepoints alone: setPendingSavepoints() calls this while the name is still
// listed, so setting them here would recurse without end.
void Transaction::executeImmediate(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    sqlTrace("execute immediate", text.constData());
    Status st;
    ITransaction* tra = handle();
    db_.attachment()->execute(&st, tra, static_cast<unsigned>(text.size()), text.constData(), 3, nullptr, nullptr,
                              nullptr, nullptr);
    st.check();
}

bool Transaction::endIfQuiet()
{
    // After one write and a retaining commit, writes_ and writesAtEnd_ are both 1, heldSinceEnd_
    // is false and touched_ still true: only then is there something to let go.
    if (!tra_ || !touched_ || heldSinceEnd_ || writtenSinceEnd() || !pendingSavepoints_.isEmpty())
        return false;
    commit();
    return true;
}

void Transaction::ended()
{
    ++generation_;
    // touched_ is not reset here, because a retaining end keeps the locks.
    writesAtEnd_ = writes_;
    heldSinceEnd_ = false;
    pendingSavepoints_.clear();
    if (structureChanged_) {
        structureChanged_ = false;
        db_.statements().structureChanged();
    }
}

void Transaction::commit()
{
    if (!tra_)
        return;
    ended();
    sqlTrace("commit", "");
    Status st;
    tra_->commit(&st);
    if (st.failed())
        finishFailed(st, false);  // on a live attachment it can still be rolled back
    // The engine released the handle with the successful commit, so release() must not follow.
    tra_ = nullptr;
    touched_ = false;
}

void Transaction::rollback()
{
    if (!tra_)
        return;
    ended();
    sqlTrace("rollback", "");
    Status st;
    tra_->rollback(&st);
    if (st.failed())
        finishFailed(st, true);  // nothing more can be done with it
    tra_ = nullptr;
    touched_ = false;
}

void Transaction::commitRetaining()
{
    if (!tra_)
        return;
    ended();
    sqlTrace("commitRetaining", "");
    Status st;
    tra_->commitRetaining(&st);
    if (st.failed())
        finishFailed(st, false);
}

void Transaction::rollbackRetaining()
{
    if (!tra_)
        return;
    ended();
    sqlTrace("rollbackRetaining", "");
    Status st;
    tra_->rollbackRetaining(&st);
    if (st.failed())
        finishFailed(st, false);
}

TransactionScope::~TransactionScope()
{
    if (!done_) {
        // rollback() can throw, and an exception leaving a destructor would end the program.
        try {
            t_.rollback();
        } catch (...) {
        }
    }
}

void TransactionScope::commit()
{
    t_.commit();
    // Reached only when the commit succeeded; after a failed one the destructor still rolls back.
    done_ = true;
}

} // namespace qrv::db
