#include "register/contracts/FileStorageSavepoint.h"
#include "core/storage/FileStorageManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"

#include <QtDebug>

namespace qrv {

namespace {

// Savepoints may nest (a dialog opened from another); each has its own name.
int depth = 0;

void run(const QString& sql)
{
    db::Query q(dm->FS_Database, dm->FS_Transaction, sql);
    q.execute();
    q.close();
}

} // namespace

FileStorageSavepoint::FileStorageSavepoint()
{
    if (!dm || !dm->FileStorage || !dm->FileStorage->IsConnected())
        return;
    // The name is made here from a counter, never from outside input.
    name_ = QStringLiteral("QRV_FS_SP%1").arg(depth + 1);
    run(QStringLiteral("SAVEPOINT ") + name_);
    ++depth;
    pendingAtStart_ = dm->FileStorage->FSInTrans;
    active_ = true;
}

FileStorageSavepoint::~FileStorageSavepoint()
{
    if (!active_)
        return;
    try {
        rollback();
    } catch (const std::exception& e) {
        qWarning("file storage: savepoint not rolled back: %s", e.what());
        active_ = false;
        --depth;
    }
}

void FileStorageSavepoint::release()
{
    if (!active_)
        return;
    active_ = false;
    --depth;
    if (dm->FileStorage->IsConnected())
        run(QStringLiteral("RELEASE SAVEPOINT ") + name_);
}

void FileStorageSavepoint::rollback()
{
    if (!active_)
        return;
    active_ = false;
    --depth;
    if (!dm->FileStorage->IsConnected())
        return;
    // The documents' data set may hold rows the rollback takes away.
    dm->IBttFS->close();
    run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name_);
    dm->FileStorage->FSInTrans = pendingAtStart_;
}

} // namespace qrv
