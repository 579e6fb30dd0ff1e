#include "services/backup/BackupRunner.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/UiSeams.h"
#include "services/backup/BackupNames.h"
#include "services/backup/BackupZip.h"
#include "services/backup/FbBackupService.h"
#include "services/backup/HeldSaves.h"
#include "services/backup/PendingBackup.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace qrv::backup {

namespace {

const QString kSuccess = QStringLiteral("Processo di Backup concluso con successo!");
const QString kZipError = QStringLiteral("Errore durante la creazione del file Zip.");

// Runs work on a thread of its own while the user-interface thread keeps
// handling events (and calls tick every 200 ms); returns when work ended
// and every report it queued has been delivered.
void RunOffUiThread(const std::function<void()>& work, const std::function<void()>& tick)
{
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create(work));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer timer;
    if (tick) {
        QObject::connect(&timer, &QTimer::timeout, &loop, tick);
        timer.start(200);
    }
    worker->start();
    loop.exec();
    worker->wait();
    timer.stop();
    QCoreApplication::processEvents();
}

ServiceAccount Account()
{
    ServiceAccount a;
    a.server = IsEmbedded() ? QString() : DatabaseServer;
    // The account the login opened the main database with (with the embedded
    // engine its built-in account), else the settings' one.
    if (dm && dm->Database.isOpen()) {
        a.userName = dm->Database.params().userName;
        a.password = dm->Database.params().password;
    }
    if (a.userName.isEmpty()) {
        a.userName = DBUserName;
        a.password = DBUserPassword;
    }
    return a;
}

// The engine writes the backup file itself only in this process (the
// embedded engine, or no server named); a server streams it to the program.
bool EngineWritesTheFile() { return IsEmbedded() || DatabaseServer.trimmed().isEmpty(); }

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = kOwnerOnly | QFileDevice::ExeOwner;

// Creates (or empties) a file that only its owner may read, so that the
// engine writes the backup into it and nobody else reads the register.
void CreateOwnerOnly(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
}

QString ArchiveFolder() { return ApplicationDir + QStringLiteral("Database/Backups"); }

} // namespace

db::DataSet* IBttLogBackups()
{
    return dm->addDataSet(QStringLiteral("IBttLogBackups"), QStringLiteral("select * from LOG_BCK order by DATA desc"),
                          QStringLiteral("LOG_BCK"), QStringLiteral("LOG_BCK_ID"));
}

db::DataSet* IBttLogBackupsItems()
{
    return dm->addDataSet(QStringLiteral("IBttLogBackupsItems"),
                          QStringLiteral("select * from LOG_BCK_ITEMS where LOG_BCK_ID = :LOG_BCK_ID "
                                         "order by LOG_BCK_ITEM_ID"),
                          QStringLiteral("LOG_BCK_ITEMS"), QStringLiteral("LOG_BCK_ITEM_ID"), IBttLogBackups());
}

BackupPlan LoadBackupPlan(int backupType, const QDateTime& now)
{
    BackupPlan plan;
    const QString suffix = BackupSuffix(backupType, now);
    // A server's backups are streamed to this workstation, into its own folder.
    plan.backupFolder = EngineWritesTheFile() ? BackupFolder(DatabasePath) : WorkstationBackupFolder();
    plan.server = DatabaseServer;
    plan.databaseFile = DatabasePath;
    plan.backupName = MainBackupName(plan.backupFolder, suffix);
    db::DataSet* dic = dm->IBttDBDic;
    dic->close();
    dic->open();
    for (int row = 0; row < dic->recordCount(); ++row) {
        dic->moveTo(row);
        FsDatabaseRow r;
        r.anno = dic->asInt(QStringLiteral("ANNO"));
        r.dbfsId = dic->asInt(QStringLiteral("DBFS_ID"));
        r.Databasename = FsDatabaseFile(DatabasePath, r.dbfsId);
        r.backupname = FsBackupName(plan.backupFolder, r.dbfsId, suffix);
        plan.fsRows.push_back(r);
    }
    if (!dic->isEmpty())
        dic->first();
    return plan;
}

bool PrepareBackupFolders(const BackupPlan& plan)
{
    QStringList folders;
    if (IsEmbedded())
        folders << ArchiveFolder();
    if (!plan.backupFolder.isEmpty())
        folders << plan.backupFolder;
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder)) {
            dm->ShowWarning(QStringLiteral("Impossibile creare la directory per i Backups.Operazione annulata."),
                            QStringLiteral("Attenzione"));
            return false;
        }
        // The backups hold the whole register: their folder is its owner's only.
        QFile::setPermissions(folder, kOwnerOnlyFolder);
    }
    return true;
}

// One database of a run.
struct BackupRunner::Job {
    QString database;
    QString backup;
    QString shown;    // named in the status line
    QString archive;  // as the program names it to the user
};

// The archive of a run with the embedded engine, under the log row's number.
struct BackupRunner::Archive {
    int id = 0;        // the log row's number drawn for it (0: none)
    QString zipName;
    bool zipped = false;
    QString why;       // why it was not made
};

namespace {

// The main database first, then every yearly one.
std::vector<BackupRunner::Job> PlanJobs(const BackupPlan& plan)
{
    std::vector<BackupRunner::Job> jobs;
    jobs.push_back({plan.databaseFile, plan.backupName, plan.databaseFile, {}});
    for (const FsDatabaseRow& r : plan.fsRows)
        jobs.push_back({r.Databasename, r.backupname, r.backupname, {}});
    for (BackupRunner::Job& job : jobs)
        job.archive = dm->FileStorage->archiveName(job.database);
    return jobs;
}

// How the program attaches to a database of the run: the account of the
// main database's attachment, through its server.
db::ConnectParams JobParams(const BackupRunner::Job& job)
{
    db::ConnectParams p = dm->Database.params();
    p.database = EngineWritesTheFile() ? job.database : db::Database::composeName(DatabaseServer, job.database);
    return p;
}

// What the user reads when a database holds a save that was cut off
// between its commits, which the backup cannot read.
QString LimboAdvice()
{
    return QStringLiteral(
        "Il database contiene un salvataggio non ancora completato (interrotto, oppure in corso su un'altra "
        "postazione), che il backup non può leggere. Attendere che le altre postazioni abbiano finito di "
        "salvare e ripetere il backup; se il problema persiste, accedere di nuovo al programma, che completa i "
        "salvataggi interrotti all'accesso, e se non basta rivolgersi all'amministratore del sistema.");
}

// The expected size: the previous backup of the database when there is one
// (type 0), else the database file when it is here, which is larger.
qint64 ExpectedSize(const BackupRunner::Job& job)
{
    const QFileInfo previous(job.backup);
    return previous.isFile()                                        ? previous.size()
           : EngineWritesTheFile() || IsLocalServer(DatabaseServer) ? QFileInfo(job.database).size()
                                                                    : 0;
}

// Off the user-interface thread: the engine's backup of one database into
// the pending file (written by the engine, or streamed from the server).
// error: empty when the file is complete and on disk.
void WriteBackup(const ServiceAccount& account, const BackupRunner::Job& job, PendingBackup& file,
                 const std::function<void(const QString&)>& onLine, QString* error, bool* inLimbo)
{
    try {
        if (EngineWritesTheFile())
            BackupDatabase(account, job.database, file.path(), onLine);
        else
            StreamBackup(account, job.database, file.fd(), {});
    } catch (const db::FbError& e) {
        *error = e.message();
        *inLimbo = e.hasCode(db::gds::rec_in_limbo);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    // An empty file is as missing as no file, and must not replace a backup.
    if (error->isEmpty() && file.size() == 0)
        *error = QStringLiteral("%1: file di backup mancante").arg(file.path());
    if (error->isEmpty())
        file.sync(error);
}

// The row's note: the user's, and with the embedded engine the archive that
// was not made.
QString LogNote(const QString& note, const BackupRunner::Archive& archive)
{
    QString annotazioni = note;
    if (IsEmbedded() && !archive.zipped) {
        if (!annotazioni.isEmpty())
            annotazioni += QStringLiteral("\r\n");
        annotazioni += QStringLiteral("[Archivio %1 non creato]").arg(QFileInfo(archive.zipName).fileName());
    }
    return annotazioni;
}

} // namespace

BackupRunner::BackupRunner(BackupView view) : view_(std::move(view)) {}

bool BackupRunner::failDatabase(const QString& database, const QString& reason,
                                std::vector<std::unique_ptr<PendingBackup>>& pending, const QString& advice)
{
    // Nothing of a failed run stays: the previous backups are untouched.
    pending.clear();
    QString text = QStringLiteral("Errore durante il backup del database %1.").arg(database);
    if (!advice.isEmpty())
        text += QStringLiteral("\r") + advice;
    if (view_.log && !reason.isEmpty())
        view_.log(reason);
    if (view_.status)
        view_.status(text);
    if (view_.zipVisible)
        view_.zipVisible(false);
    inProgress_ = false;
    try {
        dm->Transaction.rollbackRetaining();
    } catch (const std::exception&) {
    }
    dm->ShowWarning(text, QStringLiteral("Attenzione"));
    return false;
}

// A run, step by step: the log data sets are opened and the transaction
// committed; the files a killed run left are removed; the saves cut off
// between their two commits are resolved over every yearly database; each
// database is backed up under a pending name, off the user-interface thread;
// only when all are on disk do the new files replace the old ones; with the
// embedded engine the archive is made under the number the log row takes;
// the row and its items are written and committed; the outcome is told.
// Failure cases: a database whose pending file cannot be made, whose backup
// fails (the engine's error, a save still in limbo, an empty file) or whose
// file cannot be synced or put in place stops the run, removes its pending
// files and logs nothing (failDatabase); a number or a log row that cannot
// be written rolls back, removes the archive and tells the reason (failLog);
// an archive that cannot be made is noted in the row and the run is told as
// failed after it is logged.
bool BackupRunner::Run(const BackupPlan& plan, const QString& note)
{
    // The log is cleared once, before the run writes its first line, so
    // that every line of the run stays in it.
    if (view_.clearLog)
        view_.clearLog();
    const RunLogs logs = openLogs();
    const std::vector<Job> jobs = PlanJobs(plan);
    removeLeftovers(plan);
    recoverInterruptedSaves(plan);
    std::vector<std::unique_ptr<PendingBackup>> pending;
    QDateTime mainEnded;
    if (!backupDatabases(jobs, pending, &mainEnded) || !commitPending(jobs, pending))
        return false;
    QStringList files;
    for (const Job& j : jobs)
        files << j.backup;
    Archive archive;
    if (IsEmbedded() && !makeArchive(files, archive))
        return false;
    if (!writeLog(plan, LogNote(note, archive), mainEnded, logs, archive))
        return false;
    return tellOutcome(files, archive);
}

void BackupRunner::showStatus(const QString& s)
{
    if (view_.status)
        view_.status(s);
}

void BackupRunner::logLine(const QString& s)
{
    if (view_.log)
        view_.log(s);
}

// Shows the archive's bar, opens the log data sets afresh and commits.
BackupRunner::RunLogs BackupRunner::openLogs()
{
    if (view_.zipVisible)
        view_.zipVisible(true);
    if (view_.zipProgress)
        view_.zipProgress(0);
    RunLogs logs{IBttLogBackups(), IBttLogBackupsItems()};
    logs.runs->close();
    logs.runs->open();
    logs.items->close();
    logs.items->open();
    dm->Transaction.commitRetaining();
    inProgress_ = true;
    return logs;
}

// What a run killed half-way left behind goes first (not what a run still
// going holds, here or on another workstation sharing the folder).
void BackupRunner::removeLeftovers(const BackupPlan& plan)
{
    QStringList leftovers = LeftoverBackupFiles(plan.backupFolder);
    if (IsEmbedded())
        leftovers << LeftoverArchiveFiles(ArchiveFolder());
    for (const QString& f : leftovers)
        if (QFile::remove(f))
            logLine(QStringLiteral("Rimosso il file di un backup interrotto: %1").arg(f));
}

// A save cut off between its two commits leaves prepared parts that stop the
// backup of their database (an earlier year's is otherwise looked at only
// when it is opened): they are resolved first, over every yearly database.
void BackupRunner::recoverInterruptedSaves(const BackupPlan& plan)
{
    showStatus(QStringLiteral("Backup in corso... [controllo dei salvataggi interrotti]"));
    std::vector<int> years;
    for (const FsDatabaseRow& r : plan.fsRows)
        years.push_back(r.dbfsId);
    const db::LimboReport limbo = dm->FileStorage->RecoverYears(years, std::chrono::seconds(30));
    if (limbo.committed + limbo.rolledBack > 0)
        logLine(QStringLiteral("Salvataggi interrotti completati: %1, annullati: %2")
                    .arg(limbo.committed)
                    .arg(limbo.rolledBack));
    for (const QString& f : limbo.failures)
        logLine(f);
}

// Backs up every database in turn, each under a pending name; false (after
// failDatabase) at the first that fails. mainEnded: when the main one ended.
bool BackupRunner::backupDatabases(const std::vector<Job>& jobs, std::vector<std::unique_ptr<PendingBackup>>& pending,
                                   QDateTime* mainEnded)
{
    const ServiceAccount account = Account();
    const int total = static_cast<int>(jobs.size());
    for (int i = 0; i < total; ++i) {
        const Job& job = jobs[static_cast<std::size_t>(i)];
        const QString running = QStringLiteral("Backup in corso... [%1] %2/%3").arg(job.shown).arg(i + 1).arg(total);
        showStatus(running);
        if (!waitForHeldSaves(job, running))
            return failDatabase(job.database, {}, pending, heldAdvice(job));
        pending.push_back(std::make_unique<PendingBackup>(job.backup));
        if (!backupDatabase(job, running, account, pending))
            return false;
        if (i == 0)
            *mainEnded = QDateTime::currentDateTime();
    }
    return true;
}

// The backup of one database into the last pending file, off the
// user-interface thread, with its progress shown while it runs.
bool BackupRunner::backupDatabase(const Job& job, const QString& running, const ServiceAccount& account,
                                  std::vector<std::unique_ptr<PendingBackup>>& pending)
{
    PendingBackup& file = *pending.back();
    QString error;
    bool inLimbo = false;
    if (!file.create(&error))
        return failDatabase(job.database, error, pending);
    const qint64 expectedSize = ExpectedSize(job);
    if (view_.databaseProgress)
        view_.databaseProgress(expectedSize > 0 ? 0 : -1);

    // The service's lines reach the memo through the event queue.
    QObject receiver;
    const std::function<void(const QString&)> onLine = [this, &receiver](const QString& line) {
        QMetaObject::invokeMethod(&receiver, [this, line] { if (view_.log) view_.log(line); }, Qt::QueuedConnection);
    };
    qint64 shownTenths = 0;
    RunOffUiThread([&] { WriteBackup(account, job, file, onLine, &error, &inLimbo); },
                   [&] { showProgress(file, expectedSize, running, shownTenths); });
    if (!error.isEmpty() && inLimbo)
        return failDatabase(job.database, error, pending, LimboAdvice());
    // A save that another workstation began to commit meanwhile and holds
    // between its phases stopped the backup (it waited until cut off): the
    // user is told which archive and what to do.
    if (!error.isEmpty())
        return failDatabase(job.database, error, pending, heldSaves(job, {}) > 0 ? heldAdvice(job) : QString());
    if (view_.databaseProgress)
        view_.databaseProgress(1000);
    logLine(QStringLiteral("Backup di %1 terminato con successo!").arg(job.database));
    return true;
}

// A save under way on another workstation holds the rows its prepared part
// wrote, and the engine's backup would wait for it as long as it lasts. A
// save ends its commit within a few round trips: it is waited for that long
// and more, and past the wait the run stops before it reads the database.
// A check that cannot be made holds nothing back: the backup itself tells
// what is wrong with the database.
bool BackupRunner::waitForHeldSaves(const Job& job, const QString& running)
{
    if (heldSaves(job, {}) == 0)
        return true;
    showStatus(QStringLiteral("%1 - in attesa di un salvataggio in corso su un'altra postazione").arg(running));
    return heldSaves(job, heldSaveWait_) == 0;
}

// The saves that hold the job's database, checked again until none is left
// or the wait is over (off the user-interface thread: each check is a
// statement on the server, and the yearly databases need an attachment);
// 0 when the check cannot be made.
int BackupRunner::heldSaves(const Job& job, std::chrono::milliseconds wait)
{
    const db::ConnectParams params = JobParams(job);
    int held = 0;
    RunOffUiThread(
        [&] {
            const auto until = std::chrono::steady_clock::now() + wait;
            try {
                db::Database database;
                database.open(params);
                while ((held = HeldSaves(database)) > 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
            } catch (const std::exception& e) {
                qWarning("backup: saves under way not checked: %s", e.what());
                held = 0;
            }
        },
        {});
    return held;
}

QString BackupRunner::heldAdvice(const Job& job) const
{
    return QStringLiteral("L'%1 è occupato da un salvataggio in corso su un'altra postazione, che non si è ancora "
                          "concluso: finché non si conclude, il backup non può leggere l'archivio. Attendere che le "
                          "altre postazioni abbiano finito di salvare e ripetere il backup. Se una postazione resta "
                          "bloccata durante un salvataggio, chiudere il programma su di essa: il salvataggio rimasto "
                          "a metà sarà completato o annullato al prossimo accesso al programma.")
        .arg(job.archive);
}

// The engine reports no share of its work: the part of the expected size
// already written tells how far the backup is. Without an expected size (the
// first backup from a server) the megabytes received so far show that it
// goes on.
void BackupRunner::showProgress(const PendingBackup& file, qint64 expectedSize, const QString& running,
                                qint64& shownTenths)
{
    if (expectedSize <= 0) {
        const qint64 tenths = file.size() / 100000;
        if (view_.status && tenths != shownTenths)
            view_.status(QStringLiteral("%1 - %2 MB ricevuti")
                             .arg(running, QLocale(QLocale::Italian).toString(double(tenths) / 10.0, 'f', 1)));
        shownTenths = tenths;
        return;
    }
    if (view_.databaseProgress)
        view_.databaseProgress(static_cast<int>(std::min<qint64>(990, file.size() * 1000 / expectedSize)));
}

// Every database is backed up and on disk: the new files take the place of
// the old ones.
bool BackupRunner::commitPending(const std::vector<Job>& jobs, std::vector<std::unique_ptr<PendingBackup>>& pending)
{
    for (std::size_t i = 0; i < pending.size(); ++i) {
        QString why;
        if (!pending[i]->commit(&why))
            return failDatabase(jobs[i].database, why, pending);
    }
    pending.clear();
    return true;
}

// With the embedded engine the archive is made first, under the number the
// log row will take: the history never lists an archive that was not made.
// False (after failLog) only when the number cannot be drawn; a failed
// archive is removed and left for the row's note.
bool BackupRunner::makeArchive(const QStringList& files, Archive& archive)
{
    try {
        archive.id = db::Query::scalar(dm->Database, dm->Transaction,
                                       QStringLiteral("select gen_id(GEN_LOG_BCK_ID, 1) from RDB$DATABASE"))
                         .toInt();
    } catch (const std::exception& e) {
        return failLog(QString::fromUtf8(e.what()), {});
    }
    archive.zipName = GetBackupZipFileName(archive.id);
    logLine(QStringLiteral("Creazione file zip (%1)...").arg(archive.zipName));
    QObject receiver;
    const std::function<void(int)> progress = [this, &receiver](int position) {
        QMetaObject::invokeMethod(&receiver, [this, position] { if (view_.zipProgress) view_.zipProgress(position); },
                                  Qt::QueuedConnection);
    };
    // The archive writer keeps the mode of the file it replaces.
    CreateOwnerOnly(archive.zipName);
    RunOffUiThread([&] { archive.zipped = ZipFiles(files, archive.zipName, progress, &archive.why); }, {});
    if (archive.zipped)
        QFile::setPermissions(archive.zipName, kOwnerOnly);
    else if (QFileInfo(archive.zipName).isFile())
        QFile::remove(archive.zipName);
    return true;
}

// The run's row in LOG_BCK (under the archive's number when there is one)
// and one LOG_BCK_ITEMS row per yearly database, committed. False (after
// failLog) when they cannot be written.
bool BackupRunner::writeLog(const BackupPlan& plan, const QString& annotazioni, const QDateTime& mainEnded,
                            const RunLogs& logs, const Archive& archive)
{
    int id = archive.id;
    try {
        logs.runs->append();
        if (id > 0)
            logs.runs->setValue(QStringLiteral("LOG_BCK_ID"), id);
        logs.runs->setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
        logs.runs->setValue(QStringLiteral("FILE_BCK_NAME"), plan.backupName);
        logs.runs->setValue(QStringLiteral("DATA"), mainEnded);
        logs.runs->setValue(QStringLiteral("HOST"), GetLocalComputerName());
        logs.runs->setValue(QStringLiteral("SERVER"), DatabaseServer);
        logs.runs->setValue(QStringLiteral("ANNOTAZIONI"), annotazioni);
        logs.runs->post();
        id = logs.runs->asInt(QStringLiteral("LOG_BCK_ID"));
        for (const FsDatabaseRow& r : plan.fsRows) {
            logs.items->append();
            if (logs.items->isNull(QStringLiteral("LOG_BCK_ID")))
                logs.items->setValue(QStringLiteral("LOG_BCK_ID"), id);
            logs.items->setValue(QStringLiteral("FILE_BCK_NAME"), r.backupname);
            logs.items->post();
        }
        dm->Transaction.commitRetaining();
        logBckId_ = id;
    } catch (const std::exception& e) {
        if (logs.runs->isEditing())
            logs.runs->cancel();
        if (logs.items->isEditing())
            logs.items->cancel();
        return failLog(QString::fromUtf8(e.what()), archive.zipped ? archive.zipName : QString());
    }
    return true;
}

// The run is logged: its files are kept, and the user is told the outcome,
// which with the embedded engine is a failure when the archive was not made.
bool BackupRunner::tellOutcome(const QStringList& files, const Archive& archive)
{
    files_ = files;
    zipFile_.clear();
    logLine(QString());
    logLine(QString());
    logLine(kSuccess);
    showStatus(kSuccess);
    if (view_.zipVisible)
        view_.zipVisible(false);
    inProgress_ = false;

    if (!IsEmbedded()) {
        // A server's backups make no archive.
        dm->ShowInfo(kSuccess, QStringLiteral("Informazioni"));
        return true;
    }
    if (!archive.zipped) {
        logLine(archive.why);
        showStatus(kZipError);
        dm->ShowWarning(kZipError, QStringLiteral("Attenzione"));
        return false;
    }
    zipFile_ = archive.zipName;
    logLine(QStringLiteral("Creazione file zip %1 avvenuta con successo.").arg(archive.zipName));
    dm->ShowInfo(kSuccess, QStringLiteral("Informazioni"));
    return true;
}

bool BackupRunner::failLog(const QString& reason, const QString& zipMade)
{
    // Without its row an archive is nobody's: it goes.
    if (!zipMade.isEmpty())
        QFile::remove(zipMade);
    try {
        dm->Transaction.rollbackRetaining();
    } catch (const std::exception&) {
    }
    inProgress_ = false;
    if (view_.zipVisible)
        view_.zipVisible(false);
    const QString text = QStringLiteral("Errore durante la registrazione del backup: %1").arg(reason);
    if (view_.status)
        view_.status(text);
    dm->ShowWarning(text, QStringLiteral("Attenzione"));
    return false;
}

} // namespace qrv::backup
