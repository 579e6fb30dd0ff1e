#pragma once
// One backup run: the engine's backup of the main database and of every
// yearly file-storage database, the run's rows in LOG_BCK and LOG_BCK_ITEMS,
// and with the embedded engine the zip archive of the backup files. The
// dialog shows the run through a BackupView; the backups and the archive
// are made off the user-interface thread while the window keeps answering.
//
// With the embedded engine the engine writes each backup file in this
// process; with a server the backup is streamed to the program, which writes
// it into the workstation's own backup folder (WorkstationBackupFolder), so
// the server's operating-system user and place do not matter.
//
// A run replaces the previous files only when every database was backed up
// and its file is on disk: each backup is written under a pending name first
// (see PendingBackup). A failed database stops the run, removes the run's
// pending files, logs nothing and names the database that failed. Backup
// files and archives are their owner's only (they hold the whole register),
// and so is their folder; the pending files and archive pieces a killed run
// left are removed at the start of the next (not those of a run still going).
// With the embedded engine the log row is written after the archive, under
// the number the archive was named with; a failed archive is noted in it.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qrv::db { class DataSet; struct ServiceTarget; }

namespace qrv::backup {

class PendingBackup;

// The backup log data sets of the data module: LOG_BCK newest first, and
// LOG_BCK_ITEMS of its current row.
db::DataSet* IBttLogBackups();
db::DataSet* IBttLogBackupsItems();

// One row of the dialog's list of yearly file-storage databases.
struct FsDatabaseRow {
    int anno = 0;
    int dbfsId = 0;
    QString Databasename;  // full path of the database file
    QString backupname;    // full path of its backup file
};

// What a run backs up and where.
struct BackupPlan {
    QString databaseFile;  // the main database (edDatabaseFile)
    QString server;        // DatabaseServer (edServer)
    QString backupFolder;
    QString backupName;    // the main database's backup (edBackupName)
    std::vector<FsDatabaseRow> fsRows;
};

// The plan for the connection of the settings (DatabasePath, DatabaseServer)
// and the rows of DBFS (the data module's IBttDBDic, reopened), for a backup
// type at a given time.
BackupPlan LoadBackupPlan(int backupType, const QDateTime& now);

// Where a run shows its work (user-interface thread); any may be empty.
struct BackupView {
    std::function<void(const QString&)> status;       // lbBackupInfo
    std::function<void(const QString&)> log;          // one line of mmMessages
    std::function<void()> clearLog;
    std::function<void(int)> databaseProgress;        // 0..1000; -1 while unknown
    std::function<void(bool)> zipVisible;             // ZipProgressBar shown
    std::function<void(int)> zipProgress;             // 0..kZipScale
};

// Makes the folders a run writes into: with the embedded engine the
// archive folder ApplicationDir + "Database/Backups", and the plan's backup
// folder when it lies on this computer. False (after the warning) when one
// cannot be made.
bool PrepareBackupFolders(const BackupPlan& plan);

class BackupRunner {
public:
    // A database of a run and the run's archive (defined with the steps).
    struct Job;
    struct Archive;

    explicit BackupRunner(BackupView view);

    // RunBackup: true when every database was backed up and logged and,
    // with the embedded engine, the archive was written. Tells the user the
    // outcome (success, or the database or the archive that failed).
    bool Run(const BackupPlan& plan, const QString& note);

    bool InProgress() const { return inProgress_; }
    // How long a run waits for a save under way on another workstation that
    // holds a database it is about to back up (see HeldSaves.h) before it
    // stops and says so.
    void SetHeldSaveWait(std::chrono::milliseconds wait) { heldSaveWait_ = wait; }
    // The log row of the last run that was logged (0 none) and its archive
    // (empty without the embedded engine or when the archive failed).
    int LogBckId() const { return logBckId_; }
    QString ZipFile() const { return zipFile_; }
    // The backup files of the last run that was logged: the main one first.
    const QStringList& Files() const { return files_; }

private:
    struct RunLogs {
        db::DataSet* runs;   // LOG_BCK
        db::DataSet* items;  // LOG_BCK_ITEMS
    };
    using Pending = std::vector<std::unique_ptr<PendingBackup>>;

    // The steps of Run, in their order.
    RunLogs openLogs();
    void removeLeftovers(const BackupPlan& plan);
    void recoverInterruptedSaves(const BackupPlan& plan);
    bool backupDatabases(const std::vector<Job>& jobs, Pending& pending, QDateTime* mainEnded);
    bool backupDatabase(const Job& job, const QString& running, const db::ServiceTarget& account, Pending& pending);
    bool waitForHeldSaves(const Job& job, const QString& running);
    int heldSaves(const Job& job, std::chrono::milliseconds wait);
    QString heldAdvice(const Job& job) const;
    void showProgress(const PendingBackup& file, qint64 expectedSize, const QString& running, qint64& shownTenths);
    bool commitPending(const std::vector<Job>& jobs, Pending& pending);
    bool makeArchive(const QStringList& files, Archive& archive);
    bool writeLog(const BackupPlan& plan, const QString& annotazioni, const QDateTime& mainEnded, const RunLogs& logs,
                  const Archive& archive);
    bool tellOutcome(const QStringList& files, const Archive& archive);
    void showStatus(const QString& s);
    void logLine(const QString& s);

    // advice: what the user reads after the failure's line (why, what to do).
    bool failDatabase(const QString& database, const QString& reason,
                      std::vector<std::unique_ptr<PendingBackup>>& pending, const QString& advice = {});
    bool failLog(const QString& reason, const QString& zipMade);

    BackupView view_;
    std::chrono::milliseconds heldSaveWait_{15000};
    bool inProgress_ = false;
    int logBckId_ = 0;
    QString zipFile_;
    QStringList files_;
};

} // namespace qrv::backup
