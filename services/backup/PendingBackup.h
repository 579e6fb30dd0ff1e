#pragma once
// A backup file while it is written: created under its pending name
// (PendingBackupName) only for its owner (0600), and locked (flock) for as
// long as this object lives, so that the clean-up of a backup folder, on
// this workstation or on another sharing it, leaves it alone. It replaces
// the previous backup only once complete and on disk: written, synced,
// renamed onto the backup's name, and the folder synced. Destroyed before
// that, it removes the pending file: a failed run leaves the previous
// backup as it was.

#include <QString>
#include <QtGlobal>

namespace qrv::backup {

class PendingBackup {
public:
    explicit PendingBackup(QString backupName);
    ~PendingBackup();
    PendingBackup(const PendingBackup&) = delete;
    PendingBackup& operator=(const PendingBackup&) = delete;

    // Creates the pending file (never over an existing one). False with the
    // reason otherwise.
    bool create(QString* why);
    int fd() const { return fd_; }
    const QString& path() const { return pending_; }
    const QString& backupName() const { return backup_; }
    // Bytes written so far.
    qint64 size() const;

    // Puts what was written on disk.
    bool sync(QString* why);
    // Replaces the backup by the synced pending file in one step and puts
    // the change of the folder on disk.
    bool commit(QString* why);
    // Removes the pending file (nothing when committed).
    void discard();

private:
    QString backup_;
    QString pending_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace qrv::backup
