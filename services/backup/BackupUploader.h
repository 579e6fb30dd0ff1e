#pragma once
// What the backup dialog needs of the Dropbox connection to hand a run's
// archive to the upload queue. The Dropbox code sets it at start-up; while
// it is not set the dialog does not offer "Invia a DropBox".

#include <QString>
#include <functional>

namespace qrv::backup {

struct BackupUploader {
    // Background synchronisation for the archive: keeps the running cloud
    // thread or starts one (connection check, Dropbox login allowed) and
    // shows synchronisation as on in the main window (toggle down, menu item
    // ticked). True when a thread runs afterwards.
    std::function<bool()> startSync;
    // The data module's sending of a backup run's archive, given the run's
    // LOG_BCK_ID and archive: with precheck only whether the archive exists
    // (a warning when it does not); without it the archive is queued in
    // CLOUD_QUEUE with the tag "BCK". True on success.
    std::function<bool(int logBckId, const QString& zipFile, bool precheck)> sendBackups;
};

void SetBackupUploader(BackupUploader uploader);
const BackupUploader& GetBackupUploader();
// True when both parts are set.
bool BackupUploaderAvailable();

} // namespace qrv::backup
