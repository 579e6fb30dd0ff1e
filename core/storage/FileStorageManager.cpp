#include "core/storage/FileStorageManager.h"
#include "core/storage/FileStorageErrors.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/DatabaseProblems.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/db/LimboRecovery.h"
#include "core/schema/NewDatabaseFile.h"
#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"
#include "core/ui/UiSeams.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QThread>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qrv {

namespace {

const QString kFileId = QStringLiteral("FILE_ID");
const QString kAnno = QStringLiteral("ANNO");
const QString kDbfsId = QStringLiteral("DBFS_ID");

// The filter of the open and save dialogs, in pairs of description and pattern.
const char* const kFilterPairs[][2] = {
    {"Tutti i files (*.*)", "*.*"},
    {"PDF files (*.pdf)", "*.pdf"},
    {"Word files(*.doc)", "*.doc"},
    {"RTF files (*.rtf)", "*.rtf"},
    {"Word files (*.docx)", "*.docx"},
    {"Busta crittografica (*.p7m)", "*.p7m"},
};

using fsdetail::errorKind;
using fsdetail::errorText;

} // namespace

TFileStorageManager::TFileStorageManager(Tdm& dm) : dm_(dm)
{
    BindCtrl(&dm_.FS_Database, &dm_.FS_Transaction, dm_.IBttFS, dm_.IBttDBDic);
}

TFileStorageManager::~TFileStorageManager()
{
    try {
        Disconnect();
    } catch (...) {
    }
}

void TFileStorageManager::BindCtrl(db::Database* AFSDatabase, db::Transaction* AFSTransaction,
                                   db::DataSet* AFSDataSet, db::DataSet* ADBDicDataSet)
{
    fsDatabase_ = AFSDatabase;
    fsTransaction_ = AFSTransaction;
    fsDataSet_ = AFSDataSet;
    dbDicDataSet_ = ADBDicDataSet;
}

void TFileStorageManager::yearNotFound(int) {}

// ---------------------------------------------------------------- connection

QString TFileStorageManager::DatabaseName(int ADatabaseID) const
{
    QString folder = FSDatabasePath;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    const QString file = folder + QStringLiteral("QRVFS_%1.FDB").arg(ADatabaseID);
    if (IsEmbedded() || FSServer.isEmpty())
        return file;
    return db::Database::composeName(FSServer, file);
}

bool TFileStorageManager::IsConnected() const { return fsDatabase_ && fsDatabase_->isOpen(); }

void TFileStorageManager::closeFs()
{
    fsDataSet_->close();
    if (fsTransaction_->inTransaction()) {
        // Writes still pending belong to the database being left: undone.
        try {
            fsTransaction_->rollback();
        } catch (...) {
        }
    }
    fsDatabase_->close();
    FSInTrans = 0;
    fsDbId_ = 0;
}

bool TFileStorageManager::Disconnect()
{
    closeFs();
    FSDbYear = 0;
    return true;
}

bool TFileStorageManager::Connect(int ADatabaseYear, const QString& AServer, const QString& ADatabasePath,
                                  const QString& AUser, const QString& APasswd)
{
    FSServer = AServer;
    FSDatabasePath = ADatabasePath;
    FSUser = AUser;
    FSPasswd = APasswd;
    // Until the connection succeeds no year counts as connected, so that a
    // later SelectDB of the same year tries again.
    FSDbYear = 0;
    QString file;  // the year's database, once its name is known
    try {
        bool newDb = false;
        const int id = GetDBYearID(ADatabaseYear, newDb);
        if (id <= 0) {
            closeFs();
            return false;
        }
        closeFs();
        db::ConnectParams p;
        p.database = DatabaseName(id);
        file = p.database;
        p.userName = AUser;
        p.password = APasswd;
        fsDatabase_->open(p);
        // Checked at the first connection of each version of the program
        // (then one read of the mark, in the transaction the archive works
        // in): a year whose tables were left incomplete is completed here
        // instead of staying broken.
        fsTransaction_->start();
        if (!schema::hasRepairsMark(*fsDatabase_, *fsTransaction_, metaDataMark())) {
            fsTransaction_->commit();
            if (!CreateMeataData()) {
                closeFs();
                return false;
            }
            fsTransaction_->start();
        }
        FSDbYear = ADatabaseYear;
        FSInTrans = 0;
        // A year first opened since the login: what a save cut off left
        // prepared in its database is resolved before anything is read.
        if (limboLoginDone_ && !limboChecked_.contains(id)) {
            limboChecked_.insert(id);
            recoverLimbo({fsLimboDatabase()});
        }
        fsDbId_ = id;
        return true;
    } catch (const std::exception& e) {
        // A lost connection is told as every action tells it (once, in
        // Italian, with the way back), not in the engine's words.
        if (db::IsConnectionLost(e)) {
            if (const QString notice = db::NoticeOfLoss(e); !notice.isEmpty())
                ui::showWarning(notice);
            try {
                closeFs();
            } catch (...) {
            }
            return false;
        }
        // The engine's words first; then, when the file itself is the cause
        // (damaged, not writable), which database it is and what to do.
        const QString explanation =
            file.isEmpty() ? DatabaseFileProblemText(e, MainDatabaseTitle(), dm_.Database.params().database)
                           : DatabaseFileProblemText(e, YearArchiveTitle(ADatabaseYear), file);
        ui::showWarning(WithExplanation(
            QStringLiteral("Exception class name = ") + errorKind(e) + QLatin1Char(' ') + errorText(e), explanation));
    } catch (...) {
        ui::showWarning(QStringLiteral("Exception class name = Exception"));
    }
    try {
        closeFs();
    } catch (...) {
    }
    return false;
}

void TFileStorageManager::yearsLocation(QString& server, QString& folder) const
{
    const db::ConnectParams& main = dm_.Database.params();
    QString path = main.database;
    // "server:path", where a one-letter prefix is a drive, not a server.
    const int colon = path.indexOf(QLatin1Char(':'));
    server.clear();
    if (!IsEmbedded() && colon > 1 && !path.startsWith(QLatin1Char('/'))) {
        server = path.left(colon);
        path = path.mid(colon + 1);
    } else if (IsEmbedded()) {
        server = QStringLiteral("localhost");
    }
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    folder = slash >= 0 ? path.left(slash + 1) : QString();
}

bool TFileStorageManager::ConnectYear(int ADatabaseYear)
{
    const db::ConnectParams& main = dm_.Database.params();
    QString server, folder;
    yearsLocation(server, folder);
    return Connect(ADatabaseYear, server, folder, main.userName, main.password);
}

bool TFileStorageManager::ConnectCurrentYear() { return ConnectYear(QDate::currentDate().year()); }

bool TFileStorageManager::SelectDB(int ADBYear)
{
    if (ADBYear <= 0)
        return false;  // a record without a year has no documents
    if (ADBYear == FSDbYear && IsConnected())
        return true;
    const bool ok = Connect(ADBYear, FSServer, FSDatabasePath, FSUser, FSPasswd);
    FSInTrans = 0;
    return ok;
}

// ------------------------------------------------------------------ bracket

bool TFileStorageManager::BeginTrans()
{
    FSInTrans = 0;
    // The bracket starts from nothing pending: what was written before it
    // is committed, so that its rollback undoes only its own work. With
    // nothing written since the transaction last ended there is nothing to
    // commit (it reads committed data: no view to refresh either).
    if (!fsTransaction_->inTransaction() || !fsTransaction_->writtenSinceEnd())
        return true;
    try {
        fsTransaction_->commitRetaining();
        return true;
    } catch (...) {
        return false;
    }
}

bool TFileStorageManager::CommitTrans()
{
    if (FSInTrans <= 0)
        return true;
    try {
        fsTransaction_->commitRetaining();
    } catch (...) {
        return false;
    }
    FSInTrans = 0;
    return true;
}

bool TFileStorageManager::RollbackTrans()
{
    if (FSInTrans > 0) {
        try {
            fsTransaction_->rollbackRetaining();
        } catch (...) {
            // On a lost attachment the transaction is forgotten and the
            // engine has discarded its work: nothing is left to undo.
            if (fsTransaction_->inTransaction())
                return false;
        }
        fsDataSet_->close();
    }
    FSInTrans = 0;
    return true;
}

bool TFileStorageManager::CommitTransWith(db::Transaction& main, bool keepWhenIntact)
{
    LastCommitError.clear();
    LastCommitKept = false;
    const bool documents = FSInTrans > 0 && IsConnected();
    bool intact = false;
    try {
        // Documents were written in this bracket, but their transaction is
        // no longer there to commit them (its connection was lost and a
        // failure ended it): the main side alone would refer to documents
        // that do not exist.
        if (FSInTrans > 0 && (!documents || !fsTransaction_->inTransaction()))
            throw std::runtime_error("I documenti non sono più nel database dei documenti: la connessione si è "
                                     "interrotta prima del salvataggio.");
        if (documents) {
            noteEarlierYear(main);
            db::commitRetainingTogether(main, *fsTransaction_, &intact);
        } else {
            try {
                main.commitRetaining();
            } catch (...) {
                intact = main.inTransaction();
                throw;
            }
        }
        FSInTrans = 0;
        return true;
    } catch (const db::TwoPhaseIncomplete&) {
        // The main side is committed; the documents are prepared and the
        // recovery at the next login commits them.
        releasePrepared();
        ui::showWarning(QStringLiteral("I dati sono stati salvati, ma la memorizzazione dei documenti sarà "
                                       "completata al prossimo accesso al programma."));
        return true;
    } catch (const db::TwoPhaseInDoubt&) {
        // Both sides are prepared and the reply to the first commit was
        // lost: the next login, on any workstation, completes both or
        // neither. Nothing is rolled back here.
        releasePrepared();
        ui::showWarning(InDoubtSaveText());
        return true;
    } catch (const std::exception& e) {
        LastCommitError = errorText(e);
    }
    if (intact && keepWhenIntact) {
        LastCommitKept = true;
        return false;
    }
    // Nothing of the step is kept, on either side.
    try {
        main.rollbackRetaining();
    } catch (...) {
    }
    if (documents) {
        try {
            fsTransaction_->rollbackRetaining();
        } catch (...) {
        }
        fsDataSet_->close();
    }
    FSInTrans = 0;
    return false;
}

void TFileStorageManager::noteEarlierYear(db::Transaction& main)
{
    // The login looks at this year's database: a save on another year's
    // leaves a note of it in the main database, in the save's own
    // transaction, so that the next login looks there too. A save without
    // a part in the main database cannot be split, and needs none.
    if (FSDbYear == QDate::currentDate().year() || !main.inTransaction())
        return;
    try {
        db::NotePartner(main, fsDatabase_->params().database);
    } catch (const std::exception& e) {
        // The save goes on as before the notes (its year's database is
        // looked at when it is opened, and by the backup).
        qWarning("two-phase partner not noted: %s", e.what());
    }
}

void TFileStorageManager::releasePrepared()
{
    // The documents' part is prepared and its transaction handle let go:
    // detaching leaves it prepared (a detach rolls back only what was not
    // prepared), and no live attachment of this workstation holds it, so
    // that the recovery of any workstation can end it. The next use of the
    // documents attaches again.
    fsDataSet_->close();
    try {
        fsDatabase_->close();
    } catch (...) {
    }
    FSInTrans = 0;
    FSDbYear = 0;
    fsDbId_ = 0;
}

db::LimboDatabase TFileStorageManager::fsLimboDatabase() const
{
    db::LimboDatabase d;
    d.params = fsDatabase_->params();
    d.attachment = fsDatabase_->attachment();
    if (fsTransaction_->inTransaction())
        d.transaction = fsTransaction_->handle();
    return d;
}

db::LimboDatabase TFileStorageManager::mainLimboDatabase() const
{
    db::LimboDatabase main;
    main.params = dm_.Database.params();
    main.partnerNotes = true;
    try {
        main.attachment = dm_.Database.attachment();
        main.transaction = dm_.Transaction.handle();
    } catch (const std::exception& e) {
        qWarning("limbo recovery: main database not ready: %s", e.what());
    }
    return main;
}

db::LimboReport TFileStorageManager::RecoverInDoubt()
{
    // The main database and the year connected at the login; another year
    // is looked at when it is first opened (Connect).
    limboLoginDone_ = true;
    limboChecked_.clear();
    heldIn_.clear();  // an earlier session's: this login looks again
    std::vector<db::LimboDatabase> databases{mainLimboDatabase()};
    if (IsConnected() && fsDbId_ > 0) {
        limboChecked_.insert(fsDbId_);
        databases.push_back(fsLimboDatabase());
    }
    return recoverLimbo(databases);
}

db::LimboReport TFileStorageManager::RecoverYears(const std::vector<int>& databaseIds, std::chrono::milliseconds limit)
{
    std::vector<db::LimboDatabase> databases{mainLimboDatabase()};
    QString server, folder;
    yearsLocation(server, folder);
    for (int id : databaseIds) {
        db::LimboDatabase d;
        d.params = databases.front().params;
        const QString file = folder + QStringLiteral("QRVFS_%1.FDB").arg(id);
        d.params.database = IsEmbedded() || server.isEmpty() ? file : db::Database::composeName(server, file);
        if (IsConnected() && id == fsDbId_)
            d = fsLimboDatabase();
        databases.push_back(d);
    }
    return db::RecoverLimbo(databases, limit);
}

db::LimboReport TFileStorageManager::recoverLimbo(const std::vector<db::LimboDatabase>& databases)
{
    const db::LimboReport report = db::RecoverLimbo(databases);
    // Parts another workstation held were left alone: they are looked at
    // again before the contract list reads (RecoverHeldSaves).
    if (report.busy > 0)
        for (const db::LimboDatabase& d : databases)
            if (std::none_of(heldIn_.begin(), heldIn_.end(),
                             [&d](const db::ConnectParams& p) { return p.database == d.params.database; }))
                heldIn_.push_back(d.params);
    if (report.left == 0 && report.uncertain == 0 && report.busy == 0 && report.failures.isEmpty())
        return report;
    ui::showWarning(LimboWarning(report));
    return report;
}

namespace {

// The longest the look again at held parts goes on, and the pause between
// its runs.
constexpr qint64 kHeldLookMs = 4000;
constexpr unsigned long kHeldPauseMs = 200;

// Waits, painting the windows meanwhile when this is the window's thread
// (user input waits).
void pauseFor(unsigned long ms)
{
    QElapsedTimer clock;
    clock.start();
    const bool uiThread = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (clock.elapsed() < qint64(ms)) {
        if (uiThread)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(20);
    }
}

} // namespace

void TFileStorageManager::RecoverHeldSaves()
{
    if (heldIn_.empty())
        return;
    const std::vector<db::ConnectParams> held = std::move(heldIn_);
    heldIn_.clear();
    // Each database as the login gives it: over the program's attachment
    // when it has one.
    std::vector<db::LimboDatabase> databases;
    for (const db::ConnectParams& p : held) {
        db::LimboDatabase d;
        d.params = p;
        if (p.database == dm_.Database.params().database)
            d = mainLimboDatabase();
        else if (IsConnected() && p.database == fsDatabase_->params().database)
            d = fsLimboDatabase();
        databases.push_back(d);
    }
    // A live commit holds its parts for moments, and the server lets the
    // attachments of a workstation that died go within moments: the
    // recovery runs again until nothing is held, within its bound.
    QElapsedTimer clock;
    clock.start();
    db::LimboReport report;
    for (;;) {
        const qint64 left = std::max<qint64>(kHeldLookMs - clock.elapsed(), 500);
        report = db::RecoverLimbo(databases, std::chrono::milliseconds(std::min<qint64>(left, 2000)));
        if (report.busy == 0 || report.timedOut || clock.elapsed() + qint64(kHeldPauseMs) >= kHeldLookMs)
            break;
        pauseFor(kHeldPauseMs);
    }
    // What is still held is left to its workstation (the user was told at
    // the login); anything else is told now.
    if (report.busy > 0)
        qWarning("limbo recovery: %d parts still held by another workstation", report.busy);
    report.busy = 0;
    if (report.left > 0 || report.uncertain > 0 || !report.failures.isEmpty())
        ui::showWarning(LimboWarning(report));
}

QString TFileStorageManager::archiveName(const QString& database) const
{
    // "server:path" or a path; the yearly databases are "QRVFS_<id>.FDB".
    QString file = database.mid(database.lastIndexOf(QLatin1Char(':')) + 1);
    file = file.mid(std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\'))) + 1);
    static const QRegularExpression yearly(QStringLiteral("^QRVFS_(\\d+)\\.FDB$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = yearly.match(file);
    if (!m.hasMatch())
        return QStringLiteral("archivio principale (%1)").arg(file);
    int year = 0;
    try {
        db::DataSet* dic = dbDicDataSet_;
        if (dic && dic->isActive() && dic->locate(kDbfsId, m.captured(1).toInt()))
            year = dic->asInt(kAnno);
    } catch (...) {
    }
    return year > 0 ? QStringLiteral("archivio dei documenti dell'anno %1 (%2)").arg(year).arg(file)
                    : QStringLiteral("archivio dei documenti %1").arg(file);
}

QString InDoubtSaveText()
{
    return QStringLiteral("La connessione al server si è interrotta mentre il salvataggio veniva registrato: i dati e "
                          "i documenti erano già pronti in entrambi gli archivi. Al prossimo accesso al programma il "
                          "salvataggio sarà completato oppure annullato per intero, allo stesso modo nei due archivi: "
                          "dopo l'accesso verificare il contratto e, se non risulta salvato, inserirlo di nuovo.");
}

QString TFileStorageManager::LimboWarning(const db::LimboReport& report) const
{
    QStringList archives;
    for (const QString& path : report.unreachable)
        archives << QStringLiteral("- %1: non raggiungibile").arg(archiveName(path));
    for (const QString& failure : report.failures) {
        const qsizetype colon = failure.indexOf(QStringLiteral(": "));
        archives << QStringLiteral("- %1: %2").arg(archiveName(failure.left(colon)), failure.mid(colon + 2));
    }
    // What happened, kind by kind: saves waiting for an archive out of reach,
    // saves that cannot be decided for certain, saves another workstation
    // may still be completing.
    QStringList said;
    if (report.left == 1)
        said << QStringLiteral("Un salvataggio interrotto su questa o su un'altra postazione non è ancora stato "
                               "completato, perché un archivio non è raggiungibile.");
    else if (report.left > 1)
        said << QStringLiteral("%1 salvataggi interrotti su questa o su un'altra postazione non sono ancora stati "
                               "completati, perché un archivio non è raggiungibile.")
                    .arg(report.left);
    if (report.uncertain == 1)
        said << QStringLiteral("Di un salvataggio interrotto non si sa con certezza se vada completato o annullato: "
                               "è stato lasciato in sospeso, e un nuovo accesso al programma non lo completa.");
    else if (report.uncertain > 1)
        said << QStringLiteral("Di %1 salvataggi interrotti non si sa con certezza se vadano completati o annullati: "
                               "sono stati lasciati in sospeso, e un nuovo accesso al programma non li completa.")
                    .arg(report.uncertain);
    if (report.busy == 1)
        said << QStringLiteral("Un salvataggio è stato lasciato com'è, perché un'altra postazione potrebbe ancora "
                               "starlo completando: il programma lo controlla di nuovo da sé tra pochi istanti.");
    else if (report.busy > 1)
        said << QStringLiteral("%1 salvataggi sono stati lasciati com'erano, perché un'altra postazione potrebbe "
                               "ancora starli completando: il programma li controlla di nuovo da sé tra pochi istanti.")
                    .arg(report.busy);
    // Failures other than those of the saves left in doubt: an archive that
    // could not be checked.
    const bool unchecked = report.failures.size() > report.uncertain;
    if (said.isEmpty())
        said << QStringLiteral("Non è stato possibile controllare se salvataggi interrotti su questa o su "
                               "un'altra postazione attendono di essere completati.");
    QString text = said.join(QLatin1Char(' '));
    if (!archives.isEmpty())
        text += QStringLiteral("\r") + archives.join(QStringLiteral("\r"));
    if (report.uncertain > 0)
        text += QStringLiteral("\rFinché non viene deciso, i dati di un salvataggio in sospeso non si possono "
                               "leggere. L'amministratore del sistema può deciderlo sul server con il programma gfix "
                               "di Firebird, per ogni archivio e numero di transazione indicati sopra: gfix -commit "
                               "per completarlo, gfix -rollback per annullarlo, allo stesso modo in tutti gli "
                               "archivi, dopo aver verificato quale salvataggio fosse.");
    if (report.left > 0 || unchecked)
        text += QStringLiteral("\rVerificare che l'archivio sia raggiungibile (server acceso, rete, cartella dei "
                               "dati) e accedere di nuovo al programma: i salvataggi saranno completati allora.\r"
                               "Se il problema persiste, rivolgersi all'amministratore del sistema.");
    return text;
}

// ---------------------------------------------------------------- documents

int TFileStorageManager::findFile(int FileID, bool withData)
{
    fsDataSet_->close();
    fsDataSet_->setSelectSql(withData ? QStringLiteral("select * from FILES where FILE_ID = :FILE_ID")
                                      : QStringLiteral("select FILE_ID, SOURCE_TAG, SOURCE_ID, CREATION, "
                                                       "LAST_MODIFY from FILES where FILE_ID = :FILE_ID"));
    fsDataSet_->setParam(kFileId, FileID);
    try {
        fsDataSet_->open();
    } catch (const std::exception&) {
        throw std::runtime_error("Errore durante la chiamata FSDatasetOpen.");
    }
    return fsDataSet_->isEmpty() ? 0 : fsDataSet_->asInt(kFileId);
}

int TFileStorageManager::SaveFileToBlob(int FileID, const QString& SourceTag, int SourceID,
                                        const QString& AFileNameSrc)
{
    ui::WaitCursorGuard wait;
    const QFileInfo info(AFileNameSrc);
    if (AFileNameSrc.isEmpty() || !info.exists() || info.isDir())
        return 0;

    QFile file(AFileNameSrc);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Errore durante il caricamento del file.");
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError || (!file.isSequential() && data.size() != file.size()))
        throw std::runtime_error("Errore durante il caricamento del file.");
    file.close();

    try {
        // The documents' data set would show a row this write changes.
        fsDataSet_->close();
        const QDateTime now = QDateTime::currentDateTime();
        QVariantMap values{{QStringLiteral("T"), SourceTag},
                           {QStringLiteral("S"), SourceID},
                           {QStringLiteral("D"), QVariant(data)},
                           {QStringLiteral("M"), now}};
        int id = 0;
        // A document that is there keeps its key and its creation: its
        // content is replaced in one statement, with nothing read first.
        if (FileID > 0) {
            values.insert(QStringLiteral("ID"), FileID);
            if (db::Query::exec(*fsDatabase_, *fsTransaction_,
                                QStringLiteral("update FILES set SOURCE_TAG = :T, SOURCE_ID = :S, FILE_DATA = :D, "
                                               "LAST_MODIFY = :M where FILE_ID = :ID"),
                                values) > 0)
                id = FileID;
            values.remove(QStringLiteral("ID"));
        }
        // A new one takes its key from the generator in the insert itself,
        // sent with its text: one round trip, the first time of the day too.
        if (id <= 0) {
            id = db::Query::writeWithText(*fsDatabase_, *fsTransaction_,
                                          QStringLiteral("insert into FILES (FILE_ID, SOURCE_TAG, SOURCE_ID, FILE_DATA, "
                                                         "CREATION, LAST_MODIFY) values (gen_id(GEN_FILES_ID, 1), :T, "
                                                         ":S, :D, :M, :M) returning FILE_ID"),
                                          values, true)
                     .value_or(QVariant())
                     .toInt();
        }
        ++FSInTrans;
        return id;
    } catch (const std::exception& e) {
        // A lost connection is said as such, in Italian, with the way back.
        if (db::IsConnectionLost(e)) {
            db::TellConnectionLost();
            throw std::runtime_error(QStringLiteral("Errore durante il caricamento del file: il documento non è stato "
                                                    "archiviato.\r%1")
                                         .arg(db::ConnectionLostHint())
                                         .toStdString());
        }
        // A full disk (or a damaged archive) is said with the failure: the
        // user can do something about it.
        throw std::runtime_error(WithExplanation(QStringLiteral("Errore durante il caricamento del file."),
                                                 DatabaseFileProblemText(e, YearArchiveTitle(FSDbYear),
                                                                         fsDatabase_->params().database))
                                     .toStdString());
    } catch (...) {
        throw std::runtime_error("Errore durante il caricamento del file.");
    }
}

int TFileStorageManager::SaveBlobToFile(int FileID, const QString& AFileNameDst)
{
    ui::WaitCursorGuard wait;
    const int found = findFile(FileID, true);
    if (found <= 0)
        return 0;
    const QByteArray data = fsDataSet_->value(QStringLiteral("FILE_DATA")).toByteArray();
    // Written beside the destination and renamed over it: a failure never
    // leaves a half-written file in its place.
    QSaveFile out(AFileNameDst);
    if (AFileNameDst.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(data) != data.size() ||
        !out.commit())
        throw std::runtime_error("Errore durante la chiamata SaveBlobToFile.");
    return found;
}

int TFileStorageManager::ExistsBlobFile(int FileID)
{
    ui::WaitCursorGuard wait;
    return findFile(FileID, false);
}

int TFileStorageManager::DeleteBlobFile(int FileID)
{
    ui::WaitCursorGuard wait;
    if (findFile(FileID, false) <= 0)
        return 0;
    try {
        fsDataSet_->remove();
    } catch (const std::exception&) {
        return -1;
    }
    ++FSInTrans;
    return 1;
}

// ------------------------------------------------------------------ dialogs

QString TFileStorageManager::FileFilter()
{
    QStringList parts;
    for (const auto& pair : kFilterPairs) {
        const QString desc = QString::fromUtf8(pair[0]);
        const QString pattern = QString::fromUtf8(pair[1]);
        // The dialogs read the patterns from the last parentheses.
        parts << (desc.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')'))
                      ? desc
                      : desc + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return parts.join(QStringLiteral(";;"));
}

QString TFileStorageManager::StoredFileBaseName(const QString& storedName)
{
    QString name = storedName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name.remove(QChar(0));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString TFileStorageManager::JoinStoredName(const QString& folder, const QString& storedName)
{
    const QString base = StoredFileBaseName(storedName);
    if (base.isEmpty())
        return {};
    return QDir(folder).filePath(base);
}

QString TFileStorageManager::DialogFileToOpen()
{
    return ui::files().openFile(QString(), QDir::currentPath(), FileFilter());
}

QString TFileStorageManager::DialogFileToSave(const QString& ADefFileName)
{
    UserAbort = false;
    const QString dir =
        (!FSWorkDir.isEmpty() && QFileInfo(FSWorkDir).isDir()) ? FSWorkDir : QDir::currentPath();
    QString proposed = JoinStoredName(dir, ADefFileName);
    if (proposed.isEmpty())
        proposed = dir;
    const QString chosen =
        ui::files().saveFile(QStringLiteral("Save your text or word file"), proposed, FileFilter());
    if (chosen.isEmpty())
        UserAbort = true;
    return chosen;
}

bool TFileStorageManager::ShowFile(int FileID, const QString& AFileNameDst)
{
    const QString dest = DialogFileToSave(AFileNameDst);
    if (dest.isEmpty())
        return true;
    if (SaveBlobToFile(FileID, dest) >= 1) {
        ui::shell().openFile(dest);
        return true;
    }
    return false;
}

QString TFileStorageManager::SaveFile(int FileID, const QString& AFileNameDst)
{
    const QString dest = DialogFileToSave(AFileNameDst);
    if (!dest.isEmpty() && SaveBlobToFile(FileID, dest) >= 1)
        return dest;
    return {};
}

bool TFileStorageManager::SaveFileSilent(int FileID, const QString& AFileNameDst)
{
    return SaveBlobToFile(FileID, AFileNameDst) >= 1;
}

} // namespace qrv
