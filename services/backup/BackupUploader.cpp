/*
 * Holds the process's single uploader, empty until set; a later set replaces both callbacks, also
 * behind references already handed out.
 */
#include "services/backup/BackupUploader.h"

namespace qrv::backup {

namespace {
BackupUploader& current()
{
    static BackupUploader uploader;
    return uploader;
}
} // namespace

void SetBackupUploader(BackupUploader uploader) { current() = std::move(uploader); }

const BackupUploader& GetBackupUploader() { return current(); }

bool BackupUploaderAvailable() { return current().startSync && current().sendBackups; }

} // namespace qrv::backup
