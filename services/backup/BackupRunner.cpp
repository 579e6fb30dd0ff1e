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

BackupRunner::BackupRunner(BackupView view) : view_(std::move(view)) {}

bool BackupRunner::failDatabase(const QString& database, const QString& reason,
                                std::vector<std::unique_ptr<PendingBackup>>& pending, bool inLimbo)
{
    // Nothing of a failed run stays: the previous backups are untouched.
    pending.clear();
    QString text = QStringLiteral("Errore durante il backup del database %1.").arg(database);
    if (inLimbo)
        text += QStringLiteral(
            "\rIl database contiene un salvataggio non ancora completato (interrotto, oppure in corso su un'altra "
            "postazione), che il backup non può leggere. Attendere che le altre postazioni abbiano finito di "
            "salvare e ripetere il backup; se il problema persiste, accedere di nuovo al programma, che completa i "
            "salvataggi interrotti all'accesso, e se non basta rivolgersi all'amministratore del sistema.");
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

bool BackupRunner::Run(const BackupPlan& plan, const QString& note)
{
    const auto status = [this](const QString& s) {
        if (view_.status)
            view_.status(s);
    };
    const auto log = [this](const QString& s) {
        if (view_.log)
            view_.log(s);
    };

    if (view_.zipVisible)
        view_.zipVisible(true);
    if (view_.zipProgress)
        view_.zipProgress(0);
    db::DataSet* logs = IBttLogBackups();
    db::DataSet* items = IBttLogBackupsItems();
    logs->close();
    logs->open();
    items->close();
    items->open();
    dm->Transaction.commitRetaining();
    inProgress_ = true;

    struct Job {
        QString database;
        QString backup;
        QString shown;    // named in the status line
    };
    const bool engineWrites = EngineWritesTheFile();
    std::vector<Job> jobs;
    jobs.push_back({plan.databaseFile, plan.backupName, plan.databaseFile});
    for (const FsDatabaseRow& r : plan.fsRows)
        jobs.push_back({r.Databasename, r.backupname, r.backupname});

    // What a run killed half-way left behind goes first (not what a run
    // still going holds, here or on another workstation sharing the folder).
    {
        QStringList leftovers = LeftoverBackupFiles(plan.backupFolder);
        if (IsEmbedded())
            leftovers << LeftoverArchiveFiles(ArchiveFolder());
        for (const QString& f : leftovers)
            if (QFile::remove(f))
                log(QStringLiteral("Rimosso il file di un backup interrotto: %1").arg(f));
    }

    // A save cut off between its two commits leaves prepared parts that stop
    // the backup of their database (an earlier year's is otherwise looked
    // at only when it is opened): they are resolved first, over every
    // yearly database.
    {
        status(QStringLiteral("Backup in corso... [controllo dei salvataggi interrotti]"));
        std::vector<int> years;
        for (const FsDatabaseRow& r : plan.fsRows)
            years.push_back(r.dbfsId);
        const db::LimboReport limbo = dm->FileStorage->RecoverYears(years, std::chrono::seconds(30));
        if (limbo.committed + limbo.rolledBack > 0)
            log(QStringLiteral("Salvataggi interrotti completati: %1, annullati: %2")
                    .arg(limbo.committed)
                    .arg(limbo.rolledBack));
        for (const QString& f : limbo.failures)
            log(f);
    }

    const ServiceAccount account = Account();
    const int total = static_cast<int>(jobs.size());
    std::vector<std::unique_ptr<PendingBackup>> pending;
    QDateTime mainEnded;
    for (int i = 0; i < total; ++i) {
        const Job& job = jobs[static_cast<std::size_t>(i)];
        const QString running = QStringLiteral("Backup in corso... [%1] %2/%3").arg(job.shown).arg(i + 1).arg(total);
        status(running);
        // The log is cleared once, so every database's line stays in it.
        if (i == 0 && view_.clearLog)
            view_.clearLog();
        pending.push_back(std::make_unique<PendingBackup>(job.backup));
        PendingBackup& file = *pending.back();
        QString error;
        bool inLimbo = false;
        if (!file.create(&error))
            return failDatabase(job.database, error, pending);
        // The expected size: the previous backup of the database when there
        // is one (type 0), else the database file when it is here, which is
        // larger.
        const QFileInfo previous(job.backup);
        const qint64 expectedSize = previous.isFile()                       ? previous.size()
                                    : engineWrites || IsLocalServer(DatabaseServer) ? QFileInfo(job.database).size()
                                                                                     : 0;
        if (view_.databaseProgress)
            view_.databaseProgress(expectedSize > 0 ? 0 : -1);

        // The service's lines reach the memo through the event queue.
        QObject receiver;
        const std::function<void(const QString&)> onLine = [this, &receiver](const QString& line) {
            QMetaObject::invokeMethod(&receiver, [this, line] { if (view_.log) view_.log(line); }, Qt::QueuedConnection);
        };
        // The engine reports no share of its work: the part of the expected
        // size already written tells how far the backup is.
        // Without an expected size (the first backup from a server) the
        // megabytes received so far show that it goes on.
        qint64 shownTenths = 0;
        const auto tick = [this, &file, expectedSize, &running, &shownTenths] {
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
        };
        RunOffUiThread(
            [&] {
                try {
                    if (engineWrites)
                        BackupDatabase(account, job.database, file.path(), onLine);
                    else
                        StreamBackup(account, job.database, file.fd(), {});
                } catch (const db::FbError& e) {
                    error = e.message();
                    inLimbo = e.hasCode(db::gds::rec_in_limbo);
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                }
                // An empty file is as missing as no file, and must not
                // replace a backup.
                if (error.isEmpty() && file.size() == 0)
                    error = QStringLiteral("%1: file di backup mancante").arg(file.path());
                if (error.isEmpty())
                    file.sync(&error);
            },
            tick);
        if (!error.isEmpty())
            return failDatabase(job.database, error, pending, inLimbo);
        if (view_.databaseProgress)
            view_.databaseProgress(1000);
        log(QStringLiteral("Backup di %1 terminato con successo!").arg(job.database));
        if (i == 0)
            mainEnded = QDateTime::currentDateTime();
    }

    // Every database is backed up and on disk: the new files take the place
    // of the old ones.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        QString why;
        if (!pending[i]->commit(&why))
            return failDatabase(jobs[i].database, why, pending);
    }
    pending.clear();

    QStringList files;
    for (const Job& j : jobs)
        files << j.backup;

    // With the embedded engine the archive is made first, under the number
    // the log row will take: the history never lists an archive that was
    // not made. A failed archive is written in the row's note.
    int id = 0;
    QString zipName;
    bool zipped = false;
    QString zipWhy;
    if (IsEmbedded()) {
        try {
            id = db::Query::scalar(dm->Database, dm->Transaction,
                                   QStringLiteral("select gen_id(GEN_LOG_BCK_ID, 1) from RDB$DATABASE"))
                     .toInt();
        } catch (const std::exception& e) {
            return failLog(QString::fromUtf8(e.what()), {});
        }
        zipName = GetBackupZipFileName(id);
        log(QStringLiteral("Creazione file zip (%1)...").arg(zipName));
        QObject receiver;
        const std::function<void(int)> progress = [this, &receiver](int position) {
            QMetaObject::invokeMethod(&receiver, [this, position] { if (view_.zipProgress) view_.zipProgress(position); },
                                      Qt::QueuedConnection);
        };
        // The archive writer keeps the mode of the file it replaces.
        CreateOwnerOnly(zipName);
        RunOffUiThread([&] { zipped = ZipFiles(files, zipName, progress, &zipWhy); }, {});
        if (zipped)
            QFile::setPermissions(zipName, kOwnerOnly);
        else if (QFileInfo(zipName).isFile())
            QFile::remove(zipName);
    }

    QString annotazioni = note;
    if (IsEmbedded() && !zipped) {
        if (!annotazioni.isEmpty())
            annotazioni += QStringLiteral("\r\n");
        annotazioni += QStringLiteral("[Archivio %1 non creato]").arg(QFileInfo(zipName).fileName());
    }
    try {
        logs->append();
        if (id > 0)
            logs->setValue(QStringLiteral("LOG_BCK_ID"), id);
        logs->setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
        logs->setValue(QStringLiteral("FILE_BCK_NAME"), plan.backupName);
        logs->setValue(QStringLiteral("DATA"), mainEnded);
        logs->setValue(QStringLiteral("HOST"), GetLocalComputerName());
        logs->setValue(QStringLiteral("SERVER"), DatabaseServer);
        logs->setValue(QStringLiteral("ANNOTAZIONI"), annotazioni);
        logs->post();
        id = logs->asInt(QStringLiteral("LOG_BCK_ID"));
        for (const FsDatabaseRow& r : plan.fsRows) {
            items->append();
            if (items->isNull(QStringLiteral("LOG_BCK_ID")))
                items->setValue(QStringLiteral("LOG_BCK_ID"), id);
            items->setValue(QStringLiteral("FILE_BCK_NAME"), r.backupname);
            items->post();
        }
        dm->Transaction.commitRetaining();
        logBckId_ = id;
    } catch (const std::exception& e) {
        if (logs->isEditing())
            logs->cancel();
        if (items->isEditing())
            items->cancel();
        return failLog(QString::fromUtf8(e.what()), zipped ? zipName : QString());
    }
    files_ = files;
    zipFile_.clear();
    log(QString());
    log(QString());
    log(kSuccess);
    status(kSuccess);
    if (view_.zipVisible)
        view_.zipVisible(false);
    inProgress_ = false;

    if (!IsEmbedded()) {
        // A server's backups make no archive.
        dm->ShowInfo(kSuccess, QStringLiteral("Informazioni"));
        return true;
    }
    if (!zipped) {
        log(zipWhy);
        status(kZipError);
        dm->ShowWarning(kZipError, QStringLiteral("Attenzione"));
        return false;
    }
    zipFile_ = zipName;
    log(QStringLiteral("Creazione file zip %1 avvenuta con successo.").arg(zipName));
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
