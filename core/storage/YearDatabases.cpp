// The creation of the yearly file-storage databases: a year's DBFS row and
// its database file, and the checks of a year's tables.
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
#include "core/schema/NewDatabaseFile.h"
#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"
#include "core/ui/UiSeams.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qrv {

namespace {

const QString kAnno = QStringLiteral("ANNO");
const QString kDbfsId = QStringLiteral("DBFS_ID");

using fsdetail::errorKind;
using fsdetail::errorText;

// Firebird: unsuccessful metadata update (among others: the object exists).
constexpr long kMetadataUpdateFailed = 335544351;

// Raised when the checks of a year's tables change in a way the statements
// below do not show: every year's database is then checked again once.
constexpr int kChecksVersion = 1;

// The trigger that gives an insert without FILE_ID its key. The DDL file
// cannot hold triggers, so it is kept here.
const char* const kTriggerName = "FILES_BI";
const char* const kTriggerSql =
    "CREATE TRIGGER FILES_BI FOR FILES ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
    "IF (NEW.FILE_ID IS NULL) THEN NEW.FILE_ID = GEN_ID(GEN_FILES_ID, 1); END";

// Whether the engine's error names the system's error: by its number, or,
// from a server, by its text (the server's own words: the system's text in
// English, or in this machine's language).
bool namesSystemError(const db::FbError& e, int code, const char* english)
{
    if (e.osError() == code)
        return true;
    const QString local = QString::fromLocal8Bit(std::strerror(code));
    for (const QString& s : e.stringArgs())
        if (s.contains(QLatin1String(english), Qt::CaseInsensitive) || s.contains(local, Qt::CaseInsensitive))
            return true;
    return false;
}

// A creation refused because a file is there under the name: the engine
// creates a database only where no file is.
bool isFileExists(const db::FbError& e)
{
    return e.hasCode(db::gds::io_create_err) && namesSystemError(e, EEXIST, "File exists");
}

// An open refused because no file is there under the name.
bool isFileMissing(const std::exception& e)
{
    auto* fb = dynamic_cast<const db::FbError*>(&e);
    return fb && fb->hasCode(db::gds::io_open_err) && namesSystemError(*fb, ENOENT, "No such file or directory");
}

// Why an unregistered database under a yearly name is not a new archive of
// the program: empty when it holds no table but FILES (or none yet) and no
// document.
QString foreignContent(db::Database& database)
{
    db::Transaction tr(database);
    const int others =
        db::Query::scalar(database, tr,
                          QStringLiteral("select count(*) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                                         "and RDB$RELATION_NAME <> 'FILES'"))
            .toInt();
    const bool files =
        db::Query::scalar(database, tr,
                          QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'FILES'"))
            .toInt() > 0;
    const int documents =
        files ? db::Query::scalar(database, tr, QStringLiteral("select count(*) from FILES")).toInt() : 0;
    tr.commit();
    if (others > 0)
        return QStringLiteral("contiene tabelle che non sono di un archivio dei documenti");
    if (documents == 1)
        return QStringLiteral("contiene un documento");
    if (documents > 1)
        return QStringLiteral("contiene %1 documenti").arg(documents);
    return {};
}

// What a file found under a new year's name is.
enum class Look {
    Adoptable,   // a complete archive, no document
    Foreign,     // documents, tables of something else, or a file the
                 // server drops the connection over: not looked at again
    Unfinished,  // not complete, or cannot be opened or read (yet)
    Gone,        // not there any more
    Lost,        // the connection to the server went
};

void tellCreationFailure(const std::exception& e, const QString& database)
{
    ui::showWarning(WithExplanation(errorKind(e) + QStringLiteral(": ") + errorText(e),
                                    DatabaseFileProblemText(e, QStringLiteral("Il nuovo archivio dei documenti"),
                                                            database)));
}

// Why a file under a yearly name cannot even be opened.
QString unreadableReason(const std::exception& e)
{
    if (auto* fb = dynamic_cast<const db::FbError*>(&e)) {
        switch (fb->fileProblem()) {
        case db::FileProblem::Damaged:
            return QStringLiteral("è vuoto, danneggiato o non è un database");
        case db::FileProblem::NoRights:
            return QStringLiteral("il programma non ha i diritti per aprirlo");
        default:
            break;
        }
    }
    return QStringLiteral("non può essere aperto (%1)").arg(errorText(e));
}

// One object of the file-storage metadata: how to find it in the system
// tables and the statement that creates it.
struct MetaObject {
    QString existsSql;  // counts the object, parameter :N
    QString name;
    QString ddl;
};

std::vector<MetaObject> metaObjects()
{
    static const QRegularExpression generator(QStringLiteral("^CREATE\\s+(?:GENERATOR|SEQUENCE)\\s+(\\w+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression table(QStringLiteral("^(?:RECREATE|CREATE)\\s+TABLE\\s+(\\w+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression constraint(
        QStringLiteral("^ALTER\\s+TABLE\\s+\\w+\\s+ADD\\s+CONSTRAINT\\s+(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression index(
        QStringLiteral("^CREATE\\s+(?:UNIQUE\\s+)?(?:(?:ASC|ASCENDING|DESC|DESCENDING)\\s+)?INDEX\\s+(\\w+)"),
        QRegularExpression::CaseInsensitiveOption);

    std::vector<MetaObject> out;
    for (const QString& stmt : schema::splitStatements(schema::fileStorageDdl())) {
        MetaObject o;
        o.ddl = stmt;
        QRegularExpressionMatch m;
        if ((m = generator.match(stmt)).hasMatch())
            o.existsSql = QStringLiteral("select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = :N");
        else if ((m = table.match(stmt)).hasMatch())
            o.existsSql = QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = :N");
        else if ((m = constraint.match(stmt)).hasMatch())
            o.existsSql =
                QStringLiteral("select count(*) from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_NAME = :N");
        else if ((m = index.match(stmt)).hasMatch())
            o.existsSql = QStringLiteral("select count(*) from RDB$INDICES where RDB$INDEX_NAME = :N");
        if (m.hasMatch())
            o.name = m.captured(1).toUpper();
        out.push_back(o);
    }
    out.push_back({QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = :N"),
                   QString::fromLatin1(kTriggerName), QString::fromLatin1(kTriggerSql)});
    return out;
}

bool metaObjectExists(db::Database& database, const MetaObject& o)
{
    if (o.existsSql.isEmpty())
        return false;
    db::Transaction tr(database);
    const QVariant n = db::Query::scalar(database, tr, o.existsSql, {{QStringLiteral("N"), o.name}});
    tr.commit();
    return n.toInt() > 0;
}

void runStatement(db::Database& database, const QString& sql)
{
    db::Transaction tr(database);
    db::Query q(database, tr, sql);
    q.execute();
    q.close();
    tr.commit();
}

} // namespace

int TFileStorageManager::GetDBYearID(int ADatabaseYear, bool& NewDB)
{
    NewDB = false;
    db::DataSet* dic = dbDicDataSet_;
    db::Transaction& mainTr = dic->transaction();
    dic->close();
    dic->open();
    if (dic->locate(kAnno, ADatabaseYear))
        return dic->asInt(kDbfsId);

    yearNotFound(ADatabaseYear);

    // Two workstations may add the same year at once: ANNO is unique, so
    // the second claim fails while the first is still creating the year's
    // database (its row is not committed yet). The second waits, looking
    // again every little while and keeping its number, until the first has
    // committed (the row is there, with its database complete) or given up
    // (the claim goes through); only then, or after a generous limit, does
    // it stop. A number another workstation holds is simply passed over.
    std::vector<int> unregistered;
    try {
        unregistered = unregisteredNumbers();
    } catch (const std::exception& e) {
        qWarning("unregistered yearly numbers not read: %s", e.what());
    }
    unusableFiles_.clear();
    QElapsedTimer waited;
    waited.start();
    constexpr qint64 kWaitLimitMs = 120000;
    constexpr int kUnusableLimit = 20;
    int id = 0;
    int unusable = 0;
    for (int attempt = 0;; ++attempt) {
        if (id <= 0 && !unregistered.empty()) {
            id = unregistered.front();
            unregistered.erase(unregistered.begin());
        }
        const Claim claim = claimYear(ADatabaseYear, id);
        if (claim == Claim::Failed)
            break;
        if (claim != Claim::Claimed) {
            dic->close();
            dic->open();
            if (dic->locate(kAnno, ADatabaseYear))
                return dic->asInt(kDbfsId);
            if (waited.elapsed() >= kWaitLimitMs)
                break;
            if (claim == Claim::NumberTaken)
                id = 0;
            else
                QThread::msleep(attempt < 10 ? 50 : 250);
            continue;
        }

        const YearFile file = createYearFile(id);
        if (file == YearFile::Created || file == YearFile::Adopted) {
            mainTr.commitRetaining();
            NewDB = true;
            tellUnusableFiles();
            dic->close();
            dic->open();
            return id;
        }
        // The row goes with the number: nothing of the year is left.
        try {
            mainTr.rollbackRetaining();
        } catch (...) {
        }
        if (file == YearFile::Failed || ++unusable >= kUnusableLimit)
            break;
        id = 0;
    }
    dic->close();
    tellUnusableFiles();
    return -1;
}

std::vector<int> TFileStorageManager::unregisteredNumbers()
{
    // The most recent numbers only: a creation cut short leaves its file
    // under the last number it took, and an older one was looked at by the
    // year created after it.
    constexpr int kLooked = 16;
    db::DataSet* dic = dbDicDataSet_;
    QSet<int> registered;
    int last = 0;
    for (int row = 0, rows = dic->recordCount(); row < rows; ++row) {
        dic->moveTo(row);
        const int id = dic->asInt(kDbfsId);
        registered.insert(id);
        last = std::max(last, id);
    }
    const int given = db::Query::scalar(dic->database(), dic->transaction(),
                                        QStringLiteral("select gen_id(GEN_DBFS_ID, 0) from RDB$DATABASE"))
                          .toInt();
    std::vector<int> out;
    for (int id = std::max(last + 1, given - kLooked + 1); id <= given; ++id)
        if (!registered.contains(id))
            out.push_back(id);
    return out;
}

TFileStorageManager::Claim TFileStorageManager::claimYear(int ADatabaseYear, int& id)
{
    db::DataSet* dic = dbDicDataSet_;
    db::Database& mainDb = dic->database();
    db::Transaction& mainTr = dic->transaction();
    try {
        mainTr.commitRetaining();
        if (id <= 0)
            id = db::Query::scalar(mainDb, mainTr, QStringLiteral("select gen_id(GEN_DBFS_ID, 1) from RDB$DATABASE"))
                     .toInt();
        db::Query::exec(mainDb, mainTr, QStringLiteral("insert into DBFS (DBFS_ID, ANNO) values (:DBFS_ID, :ANNO)"),
                        {{kDbfsId, id}, {kAnno, ADatabaseYear}});
        return Claim::Claimed;
    } catch (const db::FbError& e) {
        try {
            mainTr.rollbackRetaining();
        } catch (...) {
        }
        if (!e.isDuplicateKey() && !e.isLockConflict())
            return Claim::Failed;
        // The engine names the key that is taken: the number, or the year.
        for (const QString& s : e.stringArgs())
            if (s.trimmed().compare(QLatin1String("PK_DBFS"), Qt::CaseInsensitive) == 0)
                return Claim::NumberTaken;
        return Claim::YearTaken;
    } catch (...) {
        try {
            mainTr.rollbackRetaining();
        } catch (...) {
        }
        return Claim::Failed;
    }
}

bool TFileStorageManager::CreateDatabse(int ADatabaseID)
{
    unusableFiles_.clear();
    const YearFile file = createYearFile(ADatabaseID);
    tellUnusableFiles();
    return file == YearFile::Created || file == YearFile::Adopted;
}

TFileStorageManager::YearFile TFileStorageManager::createYearFile(int ADatabaseID)
{
    db::ConnectParams p;
    p.database = DatabaseName(ADatabaseID);
    p.userName = FSUser;
    p.password = FSPasswd;
    // A file found under the name can go while it is looked at (a server
    // whose creation for a workstation that stopped then fails removes its
    // file): the name is free again, and is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const YearFile made = yearsAreLocal() ? createLocalYearFile(p) : createServerYearFile(p);
        if (made != YearFile::Gone)
            return made;
    }
    return YearFile::Unusable;
}

TFileStorageManager::YearFile TFileStorageManager::createLocalYearFile(const db::ConnectParams& p)
{
    // A file of this machine: built under a temporary name, owner-only
    // (documents are personal data), named only when complete.
    try {
        RemoveUnfinishedDatabases(QFileInfo(p.database).absolutePath());
        if (!QFileInfo(p.database).exists() && !QFileInfo(p.database).isSymLink()
            && CreateDatabaseFile(p.database, p, [](const db::ConnectParams& temp) {
                   db::Database created;
                   created.create(temp, 4096);
                   if (!completeMetaData(created))
                       throw std::runtime_error("tabelle dell'archivio documenti incomplete");
                   created.close();
               }) == NewDatabaseResult::Created)
            return YearFile::Created;
    } catch (const std::exception& e) {
        tellCreationFailure(e, p.database);
        return YearFile::Failed;
    }
    return adoptUnregistered(p);
}

TFileStorageManager::YearFile TFileStorageManager::createServerYearFile(const db::ConnectParams& p)
{
    // On a server the engine makes the file under its name, and only where
    // no file is: a name that is taken is refused ("File exists"), and the
    // file there is looked at instead.
    db::Database created;
    try {
        created.create(p, 4096);
    } catch (const db::FbError& e) {
        if (isFileExists(e))
            return adoptUnregistered(p);
        tellCreationFailure(e, p.database);
        return YearFile::Failed;
    } catch (const std::exception& e) {
        tellCreationFailure(e, p.database);
        return YearFile::Failed;
    }
    try {
        if (!completeMetaData(created))
            throw std::runtime_error("tabelle dell'archivio documenti incomplete");
        created.close();
        return YearFile::Created;
    } catch (const std::exception& e) {
        tellCreationFailure(e, p.database);
    }
    // A file made now without its tables is of no use: it goes (if the
    // server cannot be told, the next new year passes over it and tells).
    try {
        created.drop();
    } catch (...) {
        created.close();
    }
    return YearFile::Failed;
}

TFileStorageManager::YearFile TFileStorageManager::adoptUnregistered(const db::ConnectParams& p)
{
    // The file of a new year's number is there already: made by a creation
    // that was cut short before the main database recorded it (the
    // workstation or the server stopped), or by another program. A complete
    // archive (its tables checked and marked, the last step of a creation)
    // with no document is that year's new archive; anything else is not the
    // program's to use or to remove. It is only read, never changed: a file
    // the server was writing when it stopped can be damaged so that the
    // engine, made to change it, takes the whole server down.
    QString why;
    const auto mainAnswers = [this] {
        try {
            return dbDicDataSet_->database().isAlive();
        } catch (...) {
            return false;
        }
    };
    const auto look = [&]() -> Look {
        bool opened = false;
        try {
            db::Database existing;
            existing.open(p);
            opened = true;
            why = foreignContent(existing);
            if (!why.isEmpty())
                return Look::Foreign;
            if (!schema::hasRepairsMark(existing, metaDataMark())) {
                why = QStringLiteral("la creazione delle sue tabelle non è stata completata");
                return Look::Unfinished;
            }
            existing.close();
            return Look::Adoptable;
        } catch (const std::exception& e) {
            // The connection dropped: the server stopped or the network
            // went, unless the server still answers on the main database's
            // connection; then it dropped this one over the file itself (a
            // file a server stopped while making it can be damaged so).
            if (db::IsConnectionLost(e)) {
                if (!mainAnswers()) {
                    why = errorKind(e) + QStringLiteral(": ") + errorText(e);
                    return Look::Lost;
                }
                why = QStringLiteral("il server interrompe la connessione quando lo legge (%1)").arg(errorText(e));
                return Look::Foreign;
            }
            why = opened ? QStringLiteral("le sue tabelle non possono essere lette (%1)").arg(errorText(e))
                         : unreadableReason(e);
            if (!opened && isFileMissing(e) && !QFileInfo(p.database).isSymLink())
                return Look::Gone;
            return Look::Unfinished;
        }
    };
    // On a server, a file that cannot be read or completed may be one the
    // server is still making for a workstation that stopped: it is looked
    // at again for a few seconds before it is passed over. (On this
    // machine a file takes its name only when complete.)
    QElapsedTimer waited;
    waited.start();
    Look found = look();
    while (found == Look::Unfinished && !yearsAreLocal() && waited.elapsed() < 3000) {
        QThread::msleep(250);
        found = look();
    }
    switch (found) {
    case Look::Adoptable:
        if (yearsAreLocal())
            QFile::setPermissions(p.database, QFile::ReadOwner | QFile::WriteOwner);
        return YearFile::Adopted;
    case Look::Gone:
        return YearFile::Gone;
    case Look::Lost:
        // The server stopped or the network went: nothing is known of the
        // file, and nothing can be made now.
        ui::showWarning(why);
        return YearFile::Failed;
    default:
        break;
    }
    const QString name = QDir::toNativeSeparators(p.database);
    if (!yearsAreLocal()) {
        // The server's folder is the server's: the program cannot rename a
        // file there, and leaves it as it is.
        unusableFiles_ << QStringLiteral("- %1: %2; è rimasto dove si trova, sul server.").arg(name, why);
        return YearFile::Unusable;
    }
    QString failure;
    const QString aside = SetAsideDatabaseFile(p.database, &failure);
    unusableFiles_ << (aside.isEmpty()
                           ? QStringLiteral("- %1: %2; non è stato possibile rinominarlo (%3) ed è rimasto dove si "
                                            "trova.")
                                 .arg(name, why, failure)
                           : QStringLiteral("- %1: %2; è stato messo da parte con il nome %3.")
                                 .arg(name, why, QDir::toNativeSeparators(aside)));
    return YearFile::Unusable;
}

bool TFileStorageManager::yearsAreLocal() const { return IsEmbedded() || FSServer.isEmpty(); }

void TFileStorageManager::tellUnusableFiles()
{
    if (unusableFiles_.isEmpty())
        return;
    const QString found =
        unusableFiles_.size() == 1
            ? QStringLiteral("Al posto di un nuovo archivio dei documenti c'era già un file che il database principale "
                             "non registra e che non è un archivio nuovo e vuoto: il programma non lo usa, non lo "
                             "cancella e non ne riusa il numero.")
            : QStringLiteral("Al posto di nuovi archivi dei documenti c'erano già dei file che il database principale "
                             "non registra e che non sono archivi nuovi e vuoti: il programma non li usa, non li "
                             "cancella e non ne riusa il numero.");
    ui::showWarning(QStringLiteral("%1\r%2\r"
                                   "Se il file contiene documenti, ripristinare il database principale dall'ultima "
                                   "copia di sicurezza (backup), oppure rivolgersi all'assistenza.")
                        .arg(found, unusableFiles_.join(QLatin1Char('\r'))));
    unusableFiles_.clear();
}

qint64 TFileStorageManager::metaDataMark()
{
    QStringList statements;
    for (const MetaObject& o : metaObjects())
        statements << o.ddl;
    return schema::statementsMark(statements, kChecksVersion);
}

bool TFileStorageManager::completeMetaData(db::Database& database, bool checkMark)
{
    const std::vector<MetaObject> objects = metaObjects();
    // A database whose tables were found complete by this version of the
    // checks carries their mark: one read instead of a read per object.
    const qint64 mark = metaDataMark();
    if (checkMark && schema::hasRepairsMark(database, mark))
        return true;
    std::vector<bool> present;
    bool none = true;
    for (const MetaObject& o : objects) {
        present.push_back(metaObjectExists(database, o));
        if (present.back())
            none = false;
    }
    if (none) {
        schema::createFileStorageSchema(database);
        runStatement(database, QString::fromLatin1(kTriggerSql));
    } else {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (present[i])
                continue;
            try {
                runStatement(database, objects[i].ddl);
            } catch (const db::FbError& e) {
                // Another workstation may have created it meanwhile.
                if (!e.hasCode(kMetadataUpdateFailed))
                    throw;
            }
        }
    }
    for (const MetaObject& o : objects)
        if (!o.existsSql.isEmpty() && !metaObjectExists(database, o))
            return false;
    schema::writeRepairsMark(database, mark);
    return true;
}

bool TFileStorageManager::CreateMeataData()
{
    try {
        // Called when the mark was just read and is not the one expected.
        return completeMetaData(*fsDatabase_, false);
    } catch (const db::FbError&) {
        return false;
    }
}

} // namespace qrv
