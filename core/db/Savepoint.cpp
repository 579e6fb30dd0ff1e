#include "core/db/Savepoint.h"
#include "core/db/Transaction.h"

#include <QtDebug>
#include <atomic>

namespace qrv::db {

namespace {
std::atomic<int> counter{0};
}

Savepoint::Savepoint(Database& db, Transaction& tr) : db_(db), tr_(tr)
{
    // The name is made here from a counter, never from outside input.
    name_ = QStringLiteral("QRV_SP%1").arg(++counter);
    tr_.addPendingSavepoint(name_);
    active_ = true;
}

Savepoint::~Savepoint()
{
    if (!active_)
        return;
    try {
        rollback();
    } catch (const std::exception& e) {
        qWarning("savepoint %s not rolled back: %s", qPrintable(name_), e.what());
    }
}

void Savepoint::run(const QString& verb)
{
    // Nothing was written after a savepoint still pending: there is nothing
    // to undo or keep on the server.
    if (tr_.dropPendingSavepoint(name_))
        return;
    tr_.executeImmediate(verb + name_);
}

void Savepoint::forget()
{
    if (active_)
        tr_.dropPendingSavepoint(name_);
    active_ = false;
}

void Savepoint::release()
{
    if (!active_)
        return;
    active_ = false;
    // Kept, what was written after it stays as if it were released: its name
    // is never used again, an outer savepoint undone undoes it too, and the
    // transaction's end ends it. Nothing needs telling the server.
    tr_.dropPendingSavepoint(name_);
}

void Savepoint::rollback()
{
    if (!active_)
        return;
    active_ = false;
    run(QStringLiteral("ROLLBACK TO SAVEPOINT "));
}

} // namespace qrv::db
