/*
 * Ties a savepoint in the file-storage transaction to the life of an object. The constructor opens
 * it and notes the manager's FSInTrans value, which a completed rollback puts back. Release and
 * rollback each end the savepoint, so later calls and the destructor do nothing.
 */
#include "register/contracts/editor/FileStorageSavepoint.h"
#include "core/storage/FileStorageManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"

#include <QtDebug>

namespace qrv {

namespace {

bool connected() { return dm && dm->FileStorage && dm->FileStorage->IsConnected(); }

} // namespace

FileStorageSavepoint::FileStorageSavepoint()
{
    if (!connected())
        return;
    savepoint_.emplace(dm->FS_Database, dm->FS_Transaction);
    pendingAtStart_ = dm->FileStorage->FSInTrans;
}

FileStorageSavepoint::~FileStorageSavepoint()
{
    if (!savepoint_)
        return;
    try {
        rollback();
    } catch (const std::exception& e) {
        // An exception must not leave a destructor, as it could end the program, so it is only
        // logged.
        qWarning("file storage: savepoint not rolled back: %s", e.what());
        savepoint_.reset();
    }
}

void FileStorageSavepoint::release()
{
    if (!savepoint_)
        return;
    if (!connected())
        savepoint_->forget();
    else
        savepoint_->release();
    savepoint_.reset();
}

void FileStorageSavepoint::rollback()
{
    if (!savepoint_)
        return;
    if (!connected()) {
        // Without a connection no statement can be sent; the savepoint is just dropped.
        savepoint_->forget();
        savepoint_.reset();
        return;
    }
    // The documents' data set may hold rows the rollback takes away.
    dm->IBttFS->close();
    try {
        savepoint_->rollback();
    } catch (...) {
        // Cleared before rethrowing, so the destructor does not try the rollback again.
        savepoint_.reset();
        throw;
    }
    savepoint_.reset();
    dm->FileStorage->FSInTrans = pendingAtStart_;
}

} // namespace qrv
