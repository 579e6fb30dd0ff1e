#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// Dropbox: contract files and backup archives are queued in CLOUD_QUEUE
// while the background synchronisation runs (CloudThreadRunning), and a
// contract file is uploaded at once otherwise. The connection and the
// immediate upload belong to the services layer, which hands them here
// through SetCloudTransfer.

#include <QString>

namespace qrv {

namespace db {
class DataSet;
}

// The Dropbox connection as the data module uses it (the transfer window).
class CloudTransfer {
public:
    virtual ~CloudTransfer() = default;
    // Connects with the stored authorisation; with loginAllowed asks the
    // user to authorise the program when that does not give a session.
    virtual bool Connect(bool loginAllowed) = 0;
    // Uploads one contract file into the kind folder / year / number;
    // true on success and when the user cancelled (Cancelled tells).
    virtual bool UploadFile(const QString& kindFolder, int year, const QString& number, const QString& localPath,
                            const QString& dropboxName) = 0;
    virtual bool Cancelled() const = 0;
    // Why the last Connect or UploadFile failed (Italian, no secrets).
    virtual QString LastError() const = 0;
};

// The connection in force (nullptr before the services layer set one).
void SetCloudTransfer(CloudTransfer* transfer);
CloudTransfer* GetCloudTransfer();

// Queue tags and closing codes of CLOUD_QUEUE.
namespace cloudq {
inline constexpr const char* TagNonFirmato = "NFD";
inline constexpr const char* TagFirmato = "FD";
inline constexpr const char* TagBackup = "BCK";
enum ErrorCode { Sent = 0, LocalFileMissing = 1, TooManyFailures = 2, NoFileName = 3, Cancelled = 4 };
} // namespace cloudq

// A name safe as one element of a path: "/" and "\" and control characters
// become "_", leading and trailing blanks and dots go ("." and ".." never
// stay), an empty result becomes "_".
QString CloudSafeName(const QString& name);

// A new, not yet existing path in the folder for a local copy of a file
// queued for Dropbox: tag, owner id and a unique part before the safe name,
// so two copies never share a path.
QString CloudCopyPath(const QString& folder, const QString& tag, int ownerId, const QString& name);

// ApplicationDir + "Database/Backups/BCK_<id>.zip".
QString BackupArchivePath(int logBckId);

class TdmCloud {
public:
    // "ARC" "REPERTORI", "SP" "SCRITTURE PRIVATE", "A1524190" "CONVENZIONI",
    // any other code the empty text.
    static QString GetDropBoxDir(const QString& tipoContrattoCod);

    // Queues one backup archive (tag "BCK") for the running worker; false
    // without a worker or when the row cannot be written (no message).
    bool QueueCloudFile(int logBckId, const QString& path);

    // The archive of the current backup run of the backup log (data set
    // "IBttLogBackups"): with precheck, true when it exists (else a warning);
    // without, queued (connects first when no worker runs).
    bool SendDropBoxBackups(bool precheck);
    // The same for a given backup run and its archive (empty: the archive
    // the backup writes for the run, BackupArchivePath).
    bool SendDropBoxBackups(bool precheck, int logBckId, const QString& archive = {});

    // Queues (worker running) or uploads at once one file of the current
    // contract of the data set; prefix "FILE_ORIGINALE_CONTRATTO" (tag "NFD")
    // or "FILE_FIRMATO_CONTRATTO" (tag "FD"). useTransaction: commit the main
    // transaction around the queue row; silent: no success message for a
    // queued file. True when the file was queued or uploaded.
    bool SendDropBoxFileContratto(db::DataSet* contratti, const QString& prefix, bool useTransaction, bool silent);
};

} // namespace qrv
