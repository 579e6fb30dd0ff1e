// The yearly file-storage databases against real embedded databases: a new
// year's row and file, documents stored and read back byte for byte, the
// transaction bracket, deletes against a row another attachment holds, two
// workstations opening the same new year, and tables left incomplete.
#include "core/storage/FileStorageManager.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmFiles.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"
#include "support/TdmEnv.h"
#include "support/FileBytes.h"
#include "small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace qrv;

namespace {

using test::readAll;

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

class FileStorageTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    TFileStorageManager& fs() { return *env.data->FileStorage; }

    QString file(const QString& name) const { return env.folder() + QLatin1Char('/') + name; }

    // DBFS as another workstation sees it (committed rows only).
    QList<int> committedYearIds(int year)
    {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        db::Query q(*second, tr, "select DBFS_ID from DBFS where ANNO = :A order by DBFS_ID");
        q.bind("A", year);
        QList<int> ids;
        for (const auto& row : q.fetchAll())
            ids << row[0].toInt();
        return ids;
    }

    // A second attachment to the yearly database of a DBFS_ID.
    std::unique_ptr<db::Database> openYearDb(int dbfsId)
    {
        auto d = std::make_unique<db::Database>();
        d->open(test::localParams(file(QStringLiteral("QRVFS_%1.FDB").arg(dbfsId))));
        return d;
    }

    int storedCount(int dbfsId, int fileId)
    {
        auto d = openYearDb(dbfsId);
        db::Transaction tr(*d);
        return db::Query::scalar(*d, tr, "select count(*) from FILES where FILE_ID = :F", {{"F", fileId}}).toInt();
    }
};

TEST_F(FileStorageTest, NewYearCreatesItsRowFileAndTablesOnce)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const QList<int> ids = committedYearIds(2031);
    ASSERT_EQ(ids.size(), 1);
    const QString dbFile = file(QStringLiteral("QRVFS_%1.FDB").arg(ids[0]));
    EXPECT_TRUE(QFileInfo::exists(dbFile));
    EXPECT_EQ(fs().DatabaseName(ids[0]), dbFile);
    EXPECT_EQ(fs().FSDbYear, 2031);

    // The file holds FILES with its key, index, generator and trigger.
    auto d = openYearDb(ids[0]);
    EXPECT_EQ(schema::tableNames(*d), QStringList{"FILES"});
    db::Transaction tr(*d);
    db::Query::exec(*d, tr, "insert into FILES (SOURCE_TAG, SOURCE_ID) values ('COAT', 1)");
    EXPECT_GT(db::Query::scalar(*d, tr, "select max(FILE_ID) from FILES").toInt(), 0);  // FILES_BI gave the key
    tr.rollback();
    d.reset();

    // The year's first document goes into that file.
    const QString src = file("atto.pdf");
    writeFile(src, "%PDF-1.4 contratto");
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 5, src);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(fs().CommitTrans());
    EXPECT_EQ(storedCount(ids[0], id), 1);

    // Connecting the year again reuses the row and the file.
    ASSERT_TRUE(fs().Disconnect());
    ASSERT_TRUE(fs().ConnectYear(2031));
    EXPECT_EQ(committedYearIds(2031), ids);
    EXPECT_EQ(fs().ExistsBlobFile(id), id);
}

TEST_F(FileStorageTest, DocumentsComeBackByteForByte)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    QByteArray big(1024 * 1024 + 4099, Qt::Uninitialized);
    for (char& c : big)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    struct Case {
        const char* name;
        QByteArray data;
    };
    const Case cases[] = {
        {"vuoto.txt", QByteArray()},
        {"oltre-un-mega.bin", big},
        {"zeri.p7m", QByteArray(70000, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = file(QString::fromLatin1(c.name));
        writeFile(src, c.data);
        const int id = fs().SaveFileToBlob(0, fstag::AllegatoContratto, 9, src);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(fs().CommitTrans());
        const QString dst = file(QStringLiteral("copia-") + QString::fromLatin1(c.name));
        EXPECT_EQ(fs().SaveBlobToFile(id, dst), id);
        EXPECT_EQ(QFileInfo(dst).size(), c.data.size());
        EXPECT_TRUE(readAll(dst) == c.data);
    }
}

TEST_F(FileStorageTest, StoringAgainKeepsIdAndCreationAndReplacesContent)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const QString src = file("contratto.pdf");
    writeFile(src, QByteArray(5000, 'a'));
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 5, src);
    ASSERT_GT(id, 0);
    // Date the row back, so that a rewritten CREATION would show.
    db::Query::exec(env.data->FS_Database, env.data->FS_Transaction,
                    "update FILES set CREATION = '2001-02-03 04:05:06', LAST_MODIFY = '2001-02-03 04:05:06' "
                    "where FILE_ID = :F",
                    {{"F", id}});

    writeFile(src, "b");
    EXPECT_EQ(fs().SaveFileToBlob(id, fstag::ContrattoFirmato, 6, src), id);
    db::Query q(env.data->FS_Database, env.data->FS_Transaction,
                "select CREATION, LAST_MODIFY, SOURCE_TAG, SOURCE_ID, FILE_DATA, "
                "(select count(*) from FILES) from FILES where FILE_ID = :F");
    q.bind("F", id);
    q.execute();
    ASSERT_TRUE(q.next());
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6));
    EXPECT_EQ(q.value(0).toDateTime(), old);
    EXPECT_GT(q.value(1).toDateTime(), old);
    EXPECT_EQ(q.value(2).toString(), "CONTFIRM");
    EXPECT_EQ(q.value(3).toInt(), 6);
    EXPECT_EQ(q.value(4).toByteArray(), QByteArray("b"));
    EXPECT_EQ(q.value(5).toInt(), 1);
    q.close();

    // A new row starts with LAST_MODIFY equal to CREATION.
    const int other = fs().SaveFileToBlob(0, fstag::AllegatoContratto, 8, src);
    ASSERT_GT(other, id);
    EXPECT_EQ(db::Query::scalar(env.data->FS_Database, env.data->FS_Transaction,
                                "select count(*) from FILES where FILE_ID = :F and CREATION = LAST_MODIFY",
                                {{"F", other}})
                  .toInt(),
              1);
    // A file that is not there stores nothing and leaves the bracket alone.
    const int pending = fs().FSInTrans;
    EXPECT_EQ(fs().SaveFileToBlob(0, fstag::AllegatoContratto, 8, file("non-esiste.pdf")), 0);
    EXPECT_EQ(fs().FSInTrans, pending);
}

TEST_F(FileStorageTest, BracketCommitsOrUndoesTheDocumentsOfAnEdit)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const int dbfsId = committedYearIds(2031).value(0);
    const QString src = file("a.pdf");
    writeFile(src, "A");

    // Nothing written: commit does nothing and answers true.
    ASSERT_TRUE(fs().BeginTrans());
    EXPECT_TRUE(fs().CommitTrans());
    EXPECT_EQ(fs().FSInTrans, 0);

    // Edit confirmed: the document is there for every workstation.
    ASSERT_TRUE(fs().BeginTrans());
    const int kept = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    EXPECT_EQ(fs().FSInTrans, 1);
    EXPECT_EQ(storedCount(dbfsId, kept), 0);  // still pending
    ASSERT_TRUE(fs().CommitTrans());
    EXPECT_EQ(fs().FSInTrans, 0);
    EXPECT_EQ(storedCount(dbfsId, kept), 1);

    // Edit cancelled: the new document and the delete are both undone.
    ASSERT_TRUE(fs().BeginTrans());
    const int dropped = fs().SaveFileToBlob(0, fstag::ContrattoFirmato, 1, src);
    EXPECT_EQ(fs().DeleteBlobFile(kept), 1);
    EXPECT_EQ(fs().FSInTrans, 2);
    ASSERT_TRUE(fs().RollbackTrans());
    EXPECT_EQ(fs().FSInTrans, 0);
    EXPECT_EQ(fs().ExistsBlobFile(dropped), 0);
    EXPECT_EQ(fs().ExistsBlobFile(kept), kept);
    EXPECT_EQ(storedCount(dbfsId, kept), 1);

    // A write outside a bracket waits for the next BeginTrans.
    const int loose = fs().SaveFileToBlob(0, fstag::RicevutaMod69, 2, src);
    EXPECT_EQ(storedCount(dbfsId, loose), 0);
    ASSERT_TRUE(fs().BeginTrans());
    EXPECT_EQ(storedCount(dbfsId, loose), 1);
}

// Documents written in a bracket whose transaction is gone (a failure on a
// lost attachment ended it) are never committed around: the main side is not
// committed alone, it is rolled back, and the reason is given.
TEST_F(FileStorageTest, JointCommitRefusesWhenTheDocumentsTransactionIsGone)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const QString src = file("a.pdf");
    writeFile(src, "A");
    ASSERT_TRUE(fs().BeginTrans());
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (gen_id(GEN_UFFICI_ID, 1), 'PROVA')");
    ASSERT_GT(fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src), 0);
    dm->FS_Transaction.dropHandle();
    EXPECT_FALSE(fs().CommitTransWith(dm->Transaction, true));
    EXPECT_FALSE(fs().LastCommitKept);
    EXPECT_TRUE(fs().LastCommitError.contains("la connessione si è interrotta")) << fs().LastCommitError.toStdString();
    auto second = env.openSecond();
    db::Transaction tr(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr, "select count(*) from UFFICI where DENOMINAZIONE = 'PROVA'").toInt(), 0);
    EXPECT_EQ(fs().FSInTrans, 0);
}

TEST_F(FileStorageTest, DeleteAnswersDeletedNotFoundOrFailed)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const int dbfsId = committedYearIds(2031).value(0);
    const QString src = file("a.pdf");
    writeFile(src, "A");
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    ASSERT_TRUE(fs().CommitTrans());

    // Another workstation holds the row: the delete fails at once, the row stays.
    {
        auto other = openYearDb(dbfsId);
        db::Transaction holder(*other);
        db::Query::exec(*other, holder, "update FILES set SOURCE_ID = SOURCE_ID where FILE_ID = :F", {{"F", id}});
        EXPECT_EQ(fs().DeleteBlobFile(id), -1);
        EXPECT_EQ(fs().FSInTrans, 0);
        holder.rollback();
    }
    EXPECT_EQ(fs().ExistsBlobFile(id), id);

    EXPECT_EQ(fs().DeleteBlobFile(id), 1);
    EXPECT_EQ(fs().DeleteBlobFile(id), 0);
    EXPECT_EQ(fs().DeleteBlobFile(id + 1000), 0);
    ASSERT_TRUE(fs().CommitTrans());
    EXPECT_EQ(storedCount(dbfsId, id), 0);
}

TEST_F(FileStorageTest, SelectDbSwitchesBetweenYears)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const QString src = file("a.pdf");
    writeFile(src, "A");
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    ASSERT_TRUE(fs().CommitTrans());

    // The year already connected: nothing happens (the pending count stays).
    fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 2, src);
    EXPECT_TRUE(fs().SelectDB(2031));
    EXPECT_EQ(fs().FSInTrans, 1);
    ASSERT_TRUE(fs().CommitTrans());

    // Another year is its own database.
    ASSERT_TRUE(fs().SelectDB(2032));
    EXPECT_EQ(fs().FSDbYear, 2032);
    EXPECT_EQ(fs().ExistsBlobFile(id), 0);
    ASSERT_TRUE(fs().SelectDB(2031));
    EXPECT_EQ(fs().ExistsBlobFile(id), id);
    EXPECT_EQ(committedYearIds(2032).size(), 1);

    // A record without a year has no database: no row for year 0 is made.
    EXPECT_FALSE(fs().SelectDB(0));
    EXPECT_TRUE(committedYearIds(0).isEmpty());
}

TEST_F(FileStorageTest, FailedCreationLeavesNoRowAndAnswersFailure)
{
    switch (test::placeForMount()) {
    case test::MountPlace::Here:
        break;
    case test::MountPlace::RanInChild:
        GTEST_SKIP() << "run in a namespace of its own";
    case test::MountPlace::Nowhere:
        GTEST_SKIP() << "no small disk can be mounted here (neither root nor user namespaces)";
    }
    // The databases on a disk of their own, full: a year's database cannot
    // be made there.
    const QString folder = env.folder() + QStringLiteral("/disco");
    ASSERT_TRUE(QDir().mkpath(folder));
    test::SmallDisk disk(folder, QFileInfo(env.dbPath()).size() + 4 * 1024 * 1024);
    ASSERT_TRUE(disk.ok()) << disk.why().toStdString();
    env.data->CloseDatabase();
    const QString path = folder + QStringLiteral("/QRV.FDB");
    ASSERT_TRUE(QFile::copy(env.dbPath(), path));
    dm->Database.open(test::localParams(path));
    ASSERT_TRUE(fs().ConnectYear(2031));
    ASSERT_TRUE(disk.fill(64 * 1024));
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    bool newDb = true;
    EXPECT_EQ(fs().GetDBYearID(2040, newDb), -1);
    EXPECT_FALSE(newDb);
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction, "select count(*) from DBFS where ANNO = 2040").toInt(),
              0);
    ASSERT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join('|').toStdString();  // the creation's error
    EXPECT_TRUE(env.ui.lastText().contains("lo spazio sul disco è esaurito")) << env.ui.lastText().toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
        << "nothing is left of the attempt";

    // Connect fails too, and leaves no year counted as connected.
    EXPECT_FALSE(fs().SelectDB(2040));
    EXPECT_EQ(fs().FSDbYear, 0);
    EXPECT_FALSE(fs().IsConnected());

    // With room again the year is created normally.
    disk.release();
    EXPECT_TRUE(fs().ConnectYear(2040)) << env.ui.texts().join('|').toStdString();
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction, "select count(*) from DBFS where ANNO = 2040").toInt(),
              1);
    fs().Disconnect();
    env.data->CloseDatabase();
}

TEST_F(FileStorageTest, IncompleteTablesAreCompletedOnConnect)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const int dbfsId = committedYearIds(2031).value(0);
    fs().Disconnect();

    // As if creating the tables had stopped half-way: the mark of checked
    // tables, written only once every object is there, is missing too.
    struct Damage {
        const char* what;
        QStringList statements;
    };
    const Damage cases[] = {
        {"trigger", {"DROP TRIGGER FILES_BI"}},
        {"index and key", {"DROP TRIGGER FILES_BI", "DROP INDEX IDX_FILES_SOURCE", "ALTER TABLE FILES DROP CONSTRAINT PK_FILES"}},
        {"everything", {"DROP TRIGGER FILES_BI", "DROP TABLE FILES", "DROP GENERATOR GEN_FILES_ID"}},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        {
            auto y = openYearDb(dbfsId);
            for (const QString& s : QStringList{QStringLiteral("DROP SEQUENCE QRV_REPAIRS_DONE")} +
                                        d.statements) {
                db::Transaction tr(*y);
                db::Query::exec(*y, tr, s);
                tr.commit();
            }
        }
        ASSERT_TRUE(fs().ConnectYear(2031));
        const QString src = file("a.pdf");
        writeFile(src, "A");
        const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
        EXPECT_GT(id, 0);
        ASSERT_TRUE(fs().CommitTrans());
        fs().Disconnect();

        auto y = openYearDb(dbfsId);
        db::Transaction tr(*y);
        for (const char* sql : {"select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'FILES_BI'",
                                "select count(*) from RDB$INDICES where RDB$INDEX_NAME = 'IDX_FILES_SOURCE'",
                                "select count(*) from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_NAME = 'PK_FILES'",
                                "select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME = 'GEN_FILES_ID'"})
            EXPECT_EQ(db::Query::scalar(*y, tr, sql).toInt(), 1) << sql;
    }
    EXPECT_EQ(committedYearIds(2031).size(), 1);
}

// The mark of checked tables in a year's database: 0 when there is none.
qint64 checksMark(db::Database& y)
{
    db::Transaction tr(y);
    return db::Query::scalar(y, tr, "select RDB$INITIAL_VALUE from RDB$GENERATORS where RDB$GENERATOR_NAME = :N",
                             {{"N", QString::fromLatin1(schema::kRepairsMarkSequence)}})
        .toLongLong();
}

TEST_F(FileStorageTest, AYearOfAnOlderReleaseIsCompletedOnceThenOnlyItsMarkIsRead)
{
    // A year's database made by a release whose checks differ (no mark, or
    // another one) and lacking its table of documents.
    struct OlderYear {
        int year;
        const char* mark;
    };
    const OlderYear cases[] = {
        {2032, "DROP SEQUENCE QRV_REPAIRS_DONE"},
        {2033, "RECREATE SEQUENCE QRV_REPAIRS_DONE START WITH 12345"},
    };
    for (const OlderYear& c : cases) {
        SCOPED_TRACE(c.mark);
        ASSERT_TRUE(fs().ConnectYear(c.year));
        const int dbfsId = committedYearIds(c.year).value(0);
        fs().Disconnect();
        {
            auto y = openYearDb(dbfsId);
            // A new year is marked as checked when it is created.
            EXPECT_GT(checksMark(*y), 0);
            for (const char* sql : {c.mark, "DROP TRIGGER FILES_BI", "DROP TABLE FILES"}) {
                db::Transaction tr(*y);
                db::Query::exec(*y, tr, sql);
                tr.commit();
            }
        }

        // The first connection completes the tables and marks them checked.
        ASSERT_TRUE(fs().ConnectYear(c.year));
        const QString src = file("older.pdf");
        writeFile(src, "older");
        EXPECT_GT(fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src), 0);
        ASSERT_TRUE(fs().CommitTrans());
        fs().Disconnect();
        qint64 mark = 0;
        {
            auto y = openYearDb(dbfsId);
            mark = checksMark(*y);
            EXPECT_GT(mark, 0);
            EXPECT_NE(mark, 12345);
            db::Transaction tr(*y);
            EXPECT_EQ(db::Query::scalar(*y, tr, "select count(*) from FILES").toInt(), 1);
            EXPECT_EQ(db::Query::scalar(*y, tr, "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'FILES_BI'")
                          .toInt(),
                      1);
            tr.commit();
            // Something removed behind the program's back after the check:
            // the next connections read the mark and check nothing.
            db::Transaction drop(*y);
            db::Query::exec(*y, drop, "DROP TRIGGER FILES_BI");
            drop.commit();
        }
        ASSERT_TRUE(fs().ConnectYear(c.year));
        fs().Disconnect();
        auto y = openYearDb(dbfsId);
        EXPECT_EQ(checksMark(*y), mark);
        db::Transaction tr(*y);
        EXPECT_EQ(
            db::Query::scalar(*y, tr, "select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = 'FILES_BI'").toInt(),
            0);
    }
}

// Plays the first workstation: just when it has found the year missing, the
// second workstation opens the same year (row, file and tables) first.
class RacingStorage : public TFileStorageManager {
public:
    RacingStorage(Tdm& dm, TFileStorageManager& rival) : TFileStorageManager(dm), rival_(rival) {}
    bool rivalConnected = false;

protected:
    void yearNotFound(int year) override
    {
        if (!rivalConnected)
            rivalConnected = rival_.ConnectYear(year);
    }

private:
    TFileStorageManager& rival_;
};

TEST_F(FileStorageTest, TwoWorkstationsOpeningTheSameNewYearShareOneRow)
{
    // The second workstation: its own data module on the same main database.
    Tdm* first = env.data.get();
    auto secondDm = std::make_unique<Tdm>();
    dm = first;
    secondDm->Database.open(test::localParams(env.dbPath()));

    env.data->FileStorage = std::make_unique<RacingStorage>(*env.data, *secondDm->FileStorage);
    auto& racing = static_cast<RacingStorage&>(*env.data->FileStorage);

    ASSERT_TRUE(racing.ConnectYear(2033));
    EXPECT_TRUE(racing.rivalConnected);
    const QList<int> ids = committedYearIds(2033);
    ASSERT_EQ(ids.size(), 1);

    // Both work on the same yearly database.
    const QString src = file("a.pdf");
    writeFile(src, "condiviso");
    const int id = racing.SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    ASSERT_TRUE(racing.CommitTrans());
    const QString dst = file("letto-dal-secondo.pdf");
    EXPECT_EQ(secondDm->FileStorage->SaveBlobToFile(id, dst), id);
    EXPECT_EQ(readAll(dst), QByteArray("condiviso"));

    secondDm->FileStorage->Disconnect();
    secondDm->CloseDatabase();
    secondDm.reset();
    dm = first;
}

// Plays the first workstation while the second is still creating the year:
// its row is posted but not committed, and the database comes a moment later.
class SlowRivalStorage : public TFileStorageManager {
public:
    SlowRivalStorage(Tdm& dm, QString mainPath) : TFileStorageManager(dm), mainPath_(std::move(mainPath)) {}
    ~SlowRivalStorage() override
    {
        if (rival_.joinable())
            rival_.join();
    }
    int rivalId = 0;

protected:
    void yearNotFound(int year) override
    {
        if (rival_.joinable())
            return;
        rivalDb_.open(test::localParams(mainPath_));
        rivalTr_ = std::make_unique<db::Transaction>(rivalDb_);
        rivalId = db::Query::scalar(rivalDb_, *rivalTr_, "select gen_id(GEN_DBFS_ID, 1) from RDB$DATABASE").toInt();
        db::Query::exec(rivalDb_, *rivalTr_, "insert into DBFS (DBFS_ID, ANNO) values (:ID, :Y)",
                        {{"ID", rivalId}, {"Y", year}});
        const QString file = DatabaseName(rivalId);
        rival_ = std::thread([this, file] {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            db::Database created;
            created.create(test::localParams(file));
            schema::createFileStorageSchema(created);
            created.close();
            rivalTr_->commit();
            rivalTr_.reset();
            rivalDb_.close();
        });
    }

private:
    QString mainPath_;
    db::Database rivalDb_;
    std::unique_ptr<db::Transaction> rivalTr_;
    std::thread rival_;
};

TEST_F(FileStorageTest, SecondWorkstationWaitsWhileTheFirstCreatesTheYear)
{
    auto slow = std::make_unique<SlowRivalStorage>(*env.data, env.dbPath());
    SlowRivalStorage& storage = *slow;
    env.data->FileStorage = std::move(slow);

    ASSERT_TRUE(storage.ConnectYear(2034));
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
    EXPECT_EQ(committedYearIds(2034), QList<int>{storage.rivalId});
    EXPECT_EQ(storage.FSDbYear, 2034);

    // The year's database is the rival's and works.
    const QString src = file("b.pdf");
    writeFile(src, "dopo l'attesa");
    const int id = storage.SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(storage.CommitTrans());
}

TEST_F(FileStorageTest, DialogsProposeTheBaseNameAndOpenWhatWasWritten)
{
    // Records what the save dialog proposes.
    struct Recorder : ui::FileDialogs {
        QStringList proposed;
        QStringList answers;
        QString openFile(const QString&, const QString&, const QString&) override { return {}; }
        QStringList openFiles(const QString&, const QString&, const QString&) override { return {}; }
        QString saveFile(const QString& title, const QString& suggested, const QString&) override
        {
            EXPECT_EQ(title, "Save your text or word file");
            proposed << suggested;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        }
        QString selectFolder(const QString&, const QString&) override { return {}; }
    } recorder;
    ui::Seams saved = ui::seams();
    ui::Seams s = saved;
    s.files = &recorder;
    ui::setSeams(s);

    ASSERT_TRUE(fs().ConnectYear(2031));
    const QString src = file("a.pdf");
    writeFile(src, "contenuto");
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    const QString work = file("download");
    QDir().mkpath(work);
    fs().FSWorkDir = work;

    // Cancelled: true, nothing written or opened.
    EXPECT_TRUE(fs().ShowFile(id, "C:\\Documenti\\..\\contratto.pdf"));
    EXPECT_TRUE(fs().UserAbort);
    EXPECT_TRUE(env.ui.openedFiles.empty());

    // Chosen: written, then opened with its program.
    const QString dest = file("scelto.pdf");
    recorder.answers << dest;
    EXPECT_TRUE(fs().ShowFile(id, "../../etc/contratto.pdf"));
    EXPECT_FALSE(fs().UserAbort);
    EXPECT_EQ(readAll(dest), QByteArray("contenuto"));
    ASSERT_EQ(env.ui.openedFiles.size(), 1u);
    EXPECT_EQ(env.ui.openedFiles[0], dest);

    // A stored name never leads outside the proposed folder.
    EXPECT_EQ(recorder.proposed, (QStringList{work + "/contratto.pdf", work + "/contratto.pdf"}));

    // SaveFile answers what it wrote; a missing document writes nothing.
    recorder.answers << file("due.pdf") << file("tre.pdf");
    EXPECT_EQ(fs().SaveFile(id, "x.pdf"), file("due.pdf"));
    EXPECT_EQ(fs().SaveFile(id + 999, "x.pdf"), QString());
    EXPECT_FALSE(QFileInfo::exists(file("tre.pdf")));
    EXPECT_TRUE(fs().SaveFileSilent(id, file("quattro.pdf")));
    EXPECT_FALSE(fs().SaveFileSilent(id + 999, file("cinque.pdf")));

    ui::setSeams(saved);
}

TEST_F(FileStorageTest, WritingReplacesTheWholeDestination)
{
    ASSERT_TRUE(fs().ConnectYear(2031));
    const QString src = file("a.pdf");
    writeFile(src, "abc");
    const int id = fs().SaveFileToBlob(0, fstag::ContrattoOriginale, 1, src);
    const QString dst = file("esistente.pdf");
    writeFile(dst, QByteArray(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(fs().SaveBlobToFile(id, dst), id);
    EXPECT_EQ(readAll(dst), QByteArray("abc"));

    // A destination that cannot be written raises the routine's error.
    try {
        fs().SaveBlobToFile(id, file("cartella-assente/out.pdf"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Errore durante la chiamata SaveBlobToFile.");
    }
}

TEST_F(FileStorageTest, LookupsWithoutConnectionRaiseTheOpenError)
{
    try {
        fs().ExistsBlobFile(1);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Errore durante la chiamata FSDatasetOpen.");
    }
}

TEST(StoredFileNames, AreReducedToTheirBaseName)
{
    struct Case {
        const char* stored;
        const char* base;
    };
    const Case cases[] = {
        {"contratto.pdf", "contratto.pdf"},
        {"C:\\Documenti\\Atti\\contratto.pdf.p7m", "contratto.pdf.p7m"},
        {"../../etc/passwd", "passwd"},
        {"/tmp/x/../y.doc", "y.doc"},
        {"..", ""},
        {"cartella/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TFileStorageManager::StoredFileBaseName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.base))
            << c.stored;
        const QString joined = TFileStorageManager::JoinStoredName("/srv/tmp", QString::fromUtf8(c.stored));
        EXPECT_EQ(joined, *c.base ? QStringLiteral("/srv/tmp/") + QString::fromUtf8(c.base) : QString()) << c.stored;
    }
}

TEST(FileInUse, SeesLocksAndTheOfficeLockFile)
{
    test::TempDir dir;
    TdmFiles files;
    const QString path = dir.file("registro.rtf");
    EXPECT_FALSE(files.IsFileInUse(path));  // missing
    writeFile(path, "{\\rtf1}");
    EXPECT_FALSE(files.IsFileInUse(path));

    const QByteArray native = QFile::encodeName(path);
    {
        const int fd = ::open(native.constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_TRUE(files.IsFileInUse(path));
        ::close(fd);
    }
    {
        const int fd = ::open(native.constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lk), 0);
        EXPECT_TRUE(files.IsFileInUse(path));
        ::close(fd);
    }
    EXPECT_FALSE(files.IsFileInUse(path));

    const QString officeLock = dir.file(".~lock.registro.rtf#");
    writeFile(officeLock, "utente,host");
    EXPECT_TRUE(files.IsFileInUse(path));
    QFile::remove(officeLock);
    EXPECT_FALSE(files.IsFileInUse(path));
}

} // namespace
