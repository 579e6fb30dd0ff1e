/*
 * Takes a backup file from its pending name to its final one through a single descriptor, fd_,
 * which is -1 whenever no file is held. The calls go create, writing through fd(), sync, then
 * commit; discard, also run by the destructor, ends it early.
 */
#include "services/backup/PendingBackup.h"
#include "services/backup/BackupNames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv::backup {

namespace {

// Reads errno, so it has to follow the failing call directly. It returns false so that callers can
// return its result; why may be null.
bool Fail(QString* why, const QString& path)
{
    if (why)
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

PendingBackup::PendingBackup(QString backupName) : backup_(std::move(backupName)), pending_(PendingBackupName(backup_))
{
}

PendingBackup::~PendingBackup() { discard(); }

bool PendingBackup::create(QString* why)
{
    fd_ = ::open(QFile::encodeName(pending_).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
    if (fd_ < 0)
        return Fail(why, pending_);
    // Owner-only whatever the umask; locked until committed or discarded.
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // The message is made first because the unlink and close in discard may change errno.
        const bool ok = Fail(why, pending_);
        discard();
        return ok;
    }
    return true;
}

qint64 PendingBackup::size() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
}

bool PendingBackup::sync(QString* why)
{
    if (fd_ < 0 || ::fsync(fd_) != 0)
        return Fail(why, pending_);
    return true;
}

bool PendingBackup::commit(QString* why)
{
    if (fd_ < 0) {
        errno = EBADF;
        return Fail(why, pending_);
    }
    if (std::rename(QFile::encodeName(pending_).constData(), QFile::encodeName(backup_).constData()) != 0)
        return Fail(why, backup_);
    committed_ = true;
    // The new name is on disk only once its folder is.
    const QString folder = QFileInfo(backup_).absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::fsync(dir) == 0;
    // Kept because the two closes below may overwrite the error that Fail reports.
    const int saved = errno;
    if (dir >= 0)
        ::close(dir);
    ::close(fd_);
    fd_ = -1;
    errno = saved;
    // The rename is already done here: false means only that the folder could not be synced, not
    // that the previous backup is still in place.
    return synced || Fail(why, folder);
}

void PendingBackup::discard()
{
    if (fd_ < 0)
        return;
    // Removed while still locked: no clean-up sees it unlocked first.
    if (!committed_)
        ::unlink(QFile::encodeName(pending_).constData());
    ::close(fd_);
    fd_ = -1;
}

} // namespace qrv::backup
