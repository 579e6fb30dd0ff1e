#include "core/db/Savepoint.h"
#include "core/db/Query.h"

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
    run(QStringLiteral("SAVEPOINT "));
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

void Savepoint::run(const QString& verb) { Query::exec(db_, tr_, verb + name_); }

void Savepoint::release()
{
    if (!active_)
        return;
    active_ = false;
    run(QStringLiteral("RELEASE SAVEPOINT "));
}

void Savepoint::rollback()
{
    if (!active_)
        return;
    active_ = false;
    run(QStringLiteral("ROLLBACK TO SAVEPOINT "));
}

} // namespace qrv::db
