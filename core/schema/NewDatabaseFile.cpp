/*
 * Creates a database file so that its final name appears only once the content is complete, and
 * also renames unusable files and clears away interrupted creations. CreateDatabaseFile builds
 * inside a locked work folder beside the target, syncs the file and then renames it.
 * RemoveUnfinishedDatabases tries the same lock to tell an abandoned folder from one in use, so
 * the lock must be held for the whole build. Both renaming paths go through renameNoReplace and
 * rely on errno to tell a taken name from a real failure.
 */
#include "core/schema/NewDatabaseFile.h"
#include "core/db/Database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv {

namespace {

// An open descriptor, closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    // Not copyable, because two owners would close the same descriptor number twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Removes the files of a work folder (its handle) and the folder itself.
void removeWorkFolder(int dirFd, const QByteArray& path)
{
    // closedir closes the descriptor it was given, so it gets a duplicate; dirFd stays open with
    // its owner, and so does the lock on the folder. Only plain entries are unlinked: a subfolder
    // would stay, and rmdir would then leave the work folder in place.
    DIR* d = ::fdopendir(::dup(dirFd));
    if (d) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                ::unlinkat(dirFd, n.constData(), 0);
        }
        ::closedir(d);
    }
    ::rmdir(path.constData());
}

[[noreturn]] void fail(const QString& text) { throw NewDatabaseFileError(text.toStdString()); }

// Renames without replacing; false with errno EEXIST when the name is taken.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error is the real answer and stays in errno for the caller. The fallback keeps the
    // same promise, since link also fails with EEXIST when the name is taken.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second name, then the first goes.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

NewDatabaseResult CreateDatabaseFile(const QString& finalPath, const db::ConnectParams& params,
                                     const std::function<void(const db::ConnectParams&)>& build)
{
    const QFileInfo target(finalPath);
    const QString folder = target.absolutePath();
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    const QString cannot = QStringLiteral("Impossibile creare il database %1").arg(QDir::toNativeSeparators(finalPath));
    // Placed in the target's own folder so that the final rename stays within one file system. For
    // QRV.FDB the template is ".qrv-nuovo-QRV.FDB-XXXXXX"; mkdtemp overwrites the six X in place,
    // so work then holds the real name.
    QByteArray work = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kNewDatabasePrefix) + target.fileName()
                                        + QStringLiteral("-XXXXXX"));
    // mkdtemp makes the folder 0700 whatever the umask.
    if (!::mkdtemp(work.data()))
        fail(QStringLiteral("%1: la cartella %2 non è scrivibile (%3).")
                 .arg(cannot, QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno))));
    // Holding this descriptor holds the lock, which tells RemoveUnfinishedDatabases in another
    // process that the creation is alive.
    Fd dir(::open(work.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0) {
        ::rmdir(work.constData());
        fail(QStringLiteral("%1: la cartella di lavoro non è utilizzabile.").arg(cannot));
    }
    // Declared after dir, so it is destroyed first and the descriptor is still open and locked
    // while the folder is emptied. It runs on every way out; after a successful rename only the
    // empty folder is left to remove.
    struct Cleanup {
        int dirFd;
        QByteArray path;
        ~Cleanup() { removeWorkFolder(dirFd, path); }
    } cleanup{dir.fd, work};

    const QByteArray temp = work + '/' + QFile::encodeName(target.fileName());
    db::ConnectParams p = params;
    p.database = QFile::decodeName(temp);
    // Built without a sync at every page (a cut-short build is thrown away),
    // then given the syncs every database of the program has.
    p.forcedWrites = db::ConnectParams::ForcedWrites::Off;
    build(p);
    {
        // Has to come before the sync and the rename, while the file is still under its temporary
        // name; the block ends this connection before the file is opened below.
        p.forcedWrites = db::ConnectParams::ForcedWrites::On;
        db::Database finished;
        finished.open(p);
        finished.close();
    }

    // Owner-only, on the disk, then under its name.
    Fd file(::open(temp.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Synced before the rename, otherwise a power cut could leave the final name pointing at
    // incomplete content.
    if (file.fd < 0 || ::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(file.fd) != 0)
        fail(QStringLiteral("%1: il nuovo file non ha potuto essere scritto sul disco (%2).")
                 .arg(cannot, QString::fromLocal8Bit(std::strerror(errno))));
    if (!renameNoReplace(temp, finalName)) {
        // Leaving here lets the cleanup delete the file just built; the one already under the
        // final name is untouched.
        if (errno == EEXIST)
            return NewDatabaseResult::Exists;
        fail(QStringLiteral("%1: il nuovo file non ha potuto prendere il suo nome (%2).")
                 .arg(cannot, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Syncing the folder makes the new name itself durable. Failure is ignored because the
    // complete file already has its name.
    Fd parent(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd >= 0)
        ::fsync(parent.fd);
    return NewDatabaseResult::Created;
}

QString SetAsideDatabaseFile(const QString& path, QString* why)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(info.absoluteFilePath());
    // The first try has no number, the second ends in "-2", the last in "-99". Only a taken name
    // leads to another try; any other error ends the loop.
    for (int n = 1; n < 100; ++n) {
        QString target = info.absoluteFilePath() + QLatin1String(kSetAsideMark) + stamp;
        if (n > 1)
            target += QStringLiteral("-%1").arg(n);
        if (renameNoReplace(from, QFile::encodeName(target))) {
            Fd parent(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (parent.fd >= 0)
                ::fsync(parent.fd);
            return target;
        }
        if (errno != EEXIST)
            break;
    }
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

QStringList RemoveUnfinishedDatabases(const QString& folder)
{
    QStringList removed;
    // The prefix begins with a dot, so without QDir::Hidden these folders would not be listed.
    const QStringList names = QDir(folder).entryList({QLatin1String(kNewDatabasePrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        // The system drops a process's locks when it ends, however it ends, so the folder of a
        // killed creation can be locked here.
        Fd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A creation still running holds its folder.
        if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        removeWorkFolder(dir.fd, path);
        // Checked afterwards because removeWorkFolder reports nothing; a folder that could not be
        // deleted is not listed as removed.
        if (!QFileInfo::exists(QFile::decodeName(path)))
            removed << name;
    }
    return removed;
}

} // namespace qrv
