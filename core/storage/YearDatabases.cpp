// The creation of the yearly file-storage databases: a year's DBFS row and
// its database file, and the checks of a year's tables.
#include "core/storage/FileStorageManager.h"
#include "core/storage/FileStorageErrors.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/DatabaseProblems.h"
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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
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

void cancelQuietly(db::DataSet* ds)
{
    if (!ds)
        return;
    try {
        ds->cancel();
    } catch (...) {
    }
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
    // the second post fails while the first is still creating the year's
    // database (its row is not committed yet). The second waits, looking
    // again every little while, until the first has committed (the row is
    // there, with its database complete) or given up (the insert goes
    // through); only then, or after a generous limit, does it stop.
    QElapsedTimer waited;
    waited.start();
    constexpr qint64 kWaitLimitMs = 120000;
    for (int attempt = 0;; ++attempt) {
        int id = 0;
        try {
            mainTr.commitRetaining();
            dic->append();
            dic->setValue(kAnno, ADatabaseYear);
            id = dic->asInt(kDbfsId);
            dic->post();
        } catch (const db::FbError& e) {
            cancelQuietly(dic);
            try {
                mainTr.rollbackRetaining();
            } catch (...) {
            }
            if ((e.isDuplicateKey() || e.isLockConflict()) && waited.elapsed() < kWaitLimitMs) {
                dic->close();
                dic->open();
                if (dic->locate(kAnno, ADatabaseYear))
                    return dic->asInt(kDbfsId);
                QThread::msleep(attempt < 10 ? 50 : 250);
                continue;
            }
            return -1;
        } catch (...) {
            cancelQuietly(dic);
            try {
                mainTr.rollbackRetaining();
            } catch (...) {
            }
            return -1;
        }

        if (CreateDatabse(id)) {
            mainTr.commitRetaining();
            NewDB = true;
            return id;
        }
        // The row goes with the failed database: nothing of the year is left.
        try {
            mainTr.rollbackRetaining();
        } catch (...) {
        }
        dic->close();
        return -1;
    }
}

bool TFileStorageManager::CreateDatabse(int ADatabaseID)
{
    db::ConnectParams p;
    p.database = DatabaseName(ADatabaseID);
    p.userName = FSUser;
    p.password = FSPasswd;
    const auto warn = [&](const std::exception& e) {
        ui::showWarning(WithExplanation(errorKind(e) + QStringLiteral(": ") + errorText(e),
                                        DatabaseFileProblemText(e, QStringLiteral("Il nuovo archivio dei documenti"),
                                                                p.database)));
    };
    if (IsEmbedded() || FSServer.isEmpty()) {
        // A file of this machine: built under a temporary name, owner-only
        // (documents are personal data), named only when complete.
        try {
            RemoveUnfinishedDatabases(QFileInfo(p.database).absolutePath());
            if (!QFileInfo::exists(p.database)
                && CreateDatabaseFile(p.database, p, [](const db::ConnectParams& temp) {
                       db::Database created;
                       created.create(temp, 4096);
                       if (!completeMetaData(created))
                           throw std::runtime_error("tabelle dell'archivio documenti incomplete");
                       created.close();
                   }) == NewDatabaseResult::Created)
                return true;
            return adoptUnregistered(p);
        } catch (const std::exception& e) {
            warn(e);
            return false;
        }
    }
    db::Database created;
    try {
        created.create(p, 4096);
    } catch (const std::exception& e) {
        warn(e);
        return false;
    }
    try {
        if (!completeMetaData(created))
            throw std::runtime_error("tabelle dell'archivio documenti incomplete");
        created.close();
        return true;
    } catch (const std::exception& e) {
        warn(e);
    }
    // A file without its tables is of no use: it goes.
    try {
        created.drop();
    } catch (...) {
        created.close();
    }
    return false;
}

bool TFileStorageManager::adoptUnregistered(const db::ConnectParams& p)
{
    // The file of a new year's id is there already: made by a creation that
    // was cut short after naming it and before the main database recorded
    // it (or by another program meanwhile). Complete and without documents,
    // it is that year's new archive; otherwise it is left as it is.
    db::Database existing;
    existing.open(p);
    bool empty = false;
    if (schema::hasRepairsMark(existing, metaDataMark())) {
        db::Transaction tr(existing);
        empty = db::Query::scalar(existing, tr, QStringLiteral("select count(*) from FILES")).toInt() == 0;
        tr.commit();
    }
    existing.close();
    if (empty)
        return true;
    ui::showWarning(QStringLiteral("Il file %1 esiste già, ma il database principale non lo registra e non è un "
                                   "archivio dei documenti nuovo e vuoto: il programma non lo usa e non lo "
                                   "sostituisce.\r"
                                   "Ripristinare il database principale dall'ultima copia di sicurezza (backup), "
                                   "oppure rivolgersi all'assistenza.")
                        .arg(QDir::toNativeSeparators(p.database)));
    return false;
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
