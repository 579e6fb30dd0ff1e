#include "services/backup/BackupNames.h"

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
