/*
 * Builds the file names of a backup run and finds the temporary files that an interrupted run
 * left. The text from BackupSuffix goes into the names of the main and yearly backups, and
 * PendingBackupName extends such a name with computer and process. LeftoverBackupFiles takes
 * pending names apart again, so the name formats and its pattern must change together. The
 * searches only return paths; removing the files is left to the caller.
 */
#include "services/backup/BackupNames.h"

#include "core/Globals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace qrv::backup {

QString FolderOf(const QString& path)
{
    // The later separator of either kind counts, and lastIndexOf gives -1 for a missing one:
    // "data\QRV.FDB" yields "data\", a bare "QRV.FDB" nothing.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash >= 0 ? path.left(slash + 1) : QString();
}

QString BackupFolder(const QString& databasePath)
{
    const QString folder = FolderOf(databasePath);
    const QChar sep = folder.endsWith(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    return folder + QStringLiteral("Backups") + sep;
}

QString BackupSuffix(int backupType, const QDateTime& now)
{
    // Any value other than kAlwaysNew, an unknown one included, gives the fixed names.
    if (backupType != kAlwaysNew)
        return {};
    return QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString MainBackupName(const QString& backupFolder, const QString& suffix)
{
    return backupFolder + QStringLiteral("QRV%1.FBK").arg(suffix);
}

QString FsDatabaseFile(const QString& databasePath, int dbfsId)
{
    return FolderOf(databasePath) + QStringLiteral("QRVFS_%1.FDB").arg(dbfsId);
}

QString FsBackupName(const QString& backupFolder, int dbfsId, const QString& suffix)
{
    return backupFolder + QStringLiteral("QRVFS_%1%2.FBK").arg(dbfsId).arg(suffix);
}

namespace {

// This computer's name as a pending file names it: letters, digits, "_"
// and "-" only.
QString HostToken()
{
    // The dot separates the parts of a pending name, so it may not occur within the host: "pc.lab
    // 1" becomes "pc_lab_1".
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return host.isEmpty() ? QStringLiteral("host") : host;
}

// True when some process holds the lock of a pending backup (or when the
// file cannot be opened to tell: then it is left alone).
bool HeldByARun(const QString& path)
{
    // A symbolic link is not followed: the open fails and the file counts as held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    // LOCK_NB answers at once instead of waiting. The lock also conflicts with one this process
    // holds through another descriptor, so a run of our own is noticed. If it is obtained, closing
    // the descriptor gives it back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool ProcessLives(qint64 pid)
{
    // Zero and negative numbers would make kill address process groups. The upper bound matters
    // because the name pattern admits ten digits, more than a 32-bit pid_t can hold.
    if (pid <= 0 || pid > 0x3fffffff)
        return false;
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}


QStringList MatchingFiles(const QString& folder, const QRegularExpression& re)
{
    QStringList out;
    // QDir takes an empty path as the current directory, which must not be searched.
    if (folder.isEmpty())
        return out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (re.match(name).hasMatch())
            out << dir.filePath(name);
    return out;
}

} // namespace

QString PendingBackupName(const QString& backupName)
{
    // "QRV.FBK" written by process 4711 on "lab-2" becomes "QRV.FBK.lab-2.4711.tmp".
    return QStringLiteral("%1.%2.%3.tmp").arg(backupName, HostToken()).arg(::getpid());
}

QStringList LeftoverBackupFiles(const QString& backupFolder)
{
    static const QRegularExpression re(
        QStringLiteral("^QRV(FS_\\d+)?(_\\d{14})?\\.FBK(\\.([A-Za-z0-9_-]+)\\.(\\d{1,10}))?\\.tmp$"));
    QStringList out;
    const QString host = HostToken();
    const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString& path : MatchingFiles(backupFolder, re)) {
        const QRegularExpressionMatch m = re.match(QFileInfo(path).fileName());
        if (HeldByARun(path))
            continue;
        // Group 4 is the computer and group 5 the process. The older names have neither, so for
        // them the lock alone decides.
        if (m.hasCaptured(4)) {
            const qint64 pid = m.captured(5).toLongLong();
            if (m.captured(4) == host) {
                // Ours when its process is this one: no lock, so no run.
                if (pid != ::getpid() && ProcessLives(pid))
                    continue;
            } else if (QFileInfo(path).lastModified().toUTC() > hourAgo) {
                // Process numbers mean nothing across computers, so age decides here: a file
                // changed 59 minutes ago is kept, one changed 61 minutes ago is listed.
                continue;
            }
        }
        out << path;
    }
    return out;
}

QStringList LeftoverArchiveFiles(const QString& archiveFolder)
{
    // The six-character ending is required, so a finished "BCK_15.zip" never matches.
    static const QRegularExpression re(QStringLiteral("^BCK_\\d+\\.zip\\.[A-Za-z0-9]{6}$"));
    return MatchingFiles(archiveFolder, re);
}

QString WorkstationBackupFolder() { return ApplicationDir + QStringLiteral("Database/Backups/"); }

bool IsLocalServer(const QString& server)
{
    // "host/port" names a port beside the host.
    const QString s = server.trimmed().section(QLatin1Char('/'), 0, 0);
    if (s.isEmpty() || s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (s == QLatin1String("::1") || s.startsWith(QLatin1String("127.")))
        return true;
    // Names are compared as text, without a network lookup; another alias of this computer counts
    // as remote.
    return s.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace qrv::backup
