#pragma once
// File names of a backup run: one ".FBK" file per database in the folder
// "Backups" beside the main database, fixed names for the backup type 0
// (each run replaces the previous files) or names with the run's time for
// type 1, and the zip archive of a run.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qrv::backup {

// The two backup types (ConfManager's BackupType).
inline constexpr int kOverwrite = 0;   // "Sovrascrivi Backups precedenti"
inline constexpr int kAlwaysNew = 1;   // "Genera sempre Backups differenti"

// The folder of a database path with its trailing separator ("/" or "\",
// as the path uses it); empty when the path has no folder.
QString FolderOf(const QString& path);
// The folder of the database + "Backups" + the same separator.
QString BackupFolder(const QString& databasePath);
// Empty for type 0; "_" + the time as yyyyMMddhhmmss for type 1.
QString BackupSuffix(int backupType, const QDateTime& now);
// folder + "QRV<suffix>.FBK".
QString MainBackupName(const QString& backupFolder, const QString& suffix);
// The yearly file-storage database of a DBFS_ID beside the main database.
// The path is kept as it is written: file names are case-sensitive here.
QString FsDatabaseFile(const QString& databasePath, int dbfsId);
// folder + "QRVFS_<id><suffix>.FBK".
QString FsBackupName(const QString& backupFolder, int dbfsId, const QString& suffix);
// The name a backup is written under until every database of the run is
// backed up; only then it replaces the file of the previous run. It names
// the computer and the process that write it, so that workstations sharing
// a backup folder never write the same file:
// backupName + "." + computer + "." + process id + ".tmp".
QString PendingBackupName(const QString& backupName);

// Leftovers of a run that was killed half-way: pending backups
// ("QRV*.FBK.<computer>.<pid>.tmp", "QRVFS_*.FBK.<...>.tmp", or the older
// "QRV*.FBK.tmp") in a backup folder and the archive writer's temporary
// files ("BCK_<n>.zip.XXXXXX") in an archive folder. Only regular files of
// these names are matched. A pending backup that a running backup holds is
// no leftover: a run holds a lock on its pending file while it lasts (see
// PendingBackup); besides, one named by this computer is kept while its
// process lives, and one named by another computer while it was written in
// the last hour (a lock may not reach across a shared folder).
QStringList LeftoverBackupFiles(const QString& backupFolder);
QStringList LeftoverArchiveFiles(const QString& archiveFolder);

// The folder of the backups a workstation makes of a database on a server
// (streamed from the server): its own ApplicationDir + "Database/Backups/".
QString WorkstationBackupFolder();

// True when the database server is this computer, so that its files are
// reachable under the same paths (the embedded engine always is).
bool IsLocalServer(const QString& server);

} // namespace qrv::backup
