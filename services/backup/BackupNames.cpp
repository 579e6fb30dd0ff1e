#include "services/backup/BackupNames.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>

namespace qrv::backup {

QString FolderOf(const QString& path)
{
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

QString PendingBackupName(const QString& backupName) { return backupName + QStringLiteral(".tmp"); }

namespace {

QStringList MatchingFiles(const QString& folder, const QRegularExpression& re)
{
    QStringList out;
    if (folder.isEmpty())
        return out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (re.match(name).hasMatch())
            out << dir.filePath(name);
    return out;
}

} // namespace

QStringList LeftoverBackupFiles(const QString& backupFolder)
{
    static const QRegularExpression re(QStringLiteral("^QRV(FS_\\d+)?(_\\d{14})?\\.FBK\\.tmp$"));
    return MatchingFiles(backupFolder, re);
}

QStringList LeftoverArchiveFiles(const QString& archiveFolder)
{
    static const QRegularExpression re(QStringLiteral("^BCK_\\d+\\.zip\\.[A-Za-z0-9]{6}$"));
    return MatchingFiles(archiveFolder, re);
}

bool IsLocalServer(const QString& server)
{
    // "host/port" names a port beside the host.
    const QString s = server.trimmed().section(QLatin1Char('/'), 0, 0);
    if (s.isEmpty() || s.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (s == QLatin1String("::1") || s.startsWith(QLatin1String("127.")))
        return true;
    return s.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

} // namespace qrv::backup
