// How a data set reads over a network: blob contents when they are first
// asked for, rows as the grid needs them. Real embedded databases; a second
// attachment plays another workstation.
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/dm/TdmGrids.h"
#include "core/schema/Schema.h"
#include "support/QtApp.h"
#include "support/DdlDb.h"
#include "support/TestDb.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qrv::db;
using qrv::test::TempDir;

namespace {

const char* kDdl = R"(
create table NOTES (NOTE_ID integer not null primary key, TITLE varchar(32), BODY blob sub_type text,
  RAW blob sub_type binary);
create generator GEN_NOTES_ID;
)";

QString bigText()
{
    const QString piece = QStringLiteral("Perché è già così: «città» € ");
    return piece.repeated(1024 * 1024 / static_cast<int>(piece.toUtf8().size()) + 1);
}

QByteArray bigBinary()
{
    QByteArray b(1024 * 1024, '\0');
    for (int i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return b;
}

class FetchDb : public qrv::test::DdlDbTest {
protected:
    void SetUp() override
    {
        qrv::test::ensureApp();
        create("fetch.fdb", kDdl);
    }
    void insert(int id, const QVariant& body, const QVariant& raw = {})
    {
        Query::exec(db, *tr, "insert into NOTES (NOTE_ID, TITLE, BODY, RAW) values (:I, :T, :B, :R)",
                    {{"I", id}, {"T", QStringLiteral("NOTA %1").arg(id, 4, 10, QLatin1Char('0'))}, {"B", body},
                     {"R", raw}});
    }
    void insertMany(int count)
    {
        for (int i = 1; i <= count; ++i)
            insert(i, QStringLiteral("testo %1 è qui").arg(i));
        Query::exec(db, *tr, QStringLiteral("set generator GEN_NOTES_ID to %1").arg(count));
        tr->commit();
    }
    std::unique_ptr<DataSet> notes(int packet = DataSet::kDefaultFetchPacket)
    {
        auto ds = std::make_unique<DataSet>(db, *tr);
        ds->setSelectSql("select * from NOTES order by TITLE desc");
        ds->setTable("NOTES", "NOTE_ID");
        ds->setFetchPacket(packet);
        return ds;
    }
    // What another workstation commits meanwhile.
    void otherWrites(int id, const QString& body)
    {
        Database other;
        other.open(qrv::test::localParams(path));
        Transaction t(other);
        Query::exec(other, t, "update NOTES set BODY = :B where NOTE_ID = :I", {{"B", body}, {"I", id}});
        t.commit();
    }
    static std::vector<QStringList> rowsOf(DataSet& ds)
    {
        std::vector<QStringList> out;
        for (int r = 0; r < ds.recordCount(); ++r)
            out.push_back({ds.valueAt(r, ds.fieldIndex("NOTE_ID")).toString(),
                           ds.valueAt(r, ds.fieldIndex("TITLE")).toString(),
                           ds.valueAt(r, ds.fieldIndex("BODY")).toString()});
        return out;
    }
};

// ---------------------------------------------------------------------------
// Blobs read when asked

TEST_F(FetchDb, BlobsReadWhenAskedEqualTheStoredValuesInEveryWayTheyAreAsked)
{
    struct Case {
        const char* name;
        QVariant body;
        QVariant raw;
    };
    const std::vector<Case> cases{
        {"accents", QStringLiteral("Perché è così – «città» €"), QByteArray("\x00\x01\xff\xfe", 4)},
        {"empty", QString(""), QByteArray("")},
        {"null", QVariant(), QVariant()},
        {"1 MiB", bigText(), bigBinary()},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        insert(static_cast<int>(i + 1), cases[i].body, cases[i].raw);
    tr->commitRetaining();

    const auto expectStored = [&](DataSet& ds, const char* how) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(how) + ": " + cases[i].name);
            ASSERT_TRUE(ds.locateKey(static_cast<int>(i + 1)));
            const QVariant body = ds.value("BODY"), raw = ds.value("RAW");
            EXPECT_EQ(body.isNull(), cases[i].body.isNull());
            EXPECT_EQ(raw.isNull(), cases[i].raw.isNull());
            EXPECT_EQ(body.toString(), cases[i].body.toString());
            EXPECT_EQ(raw.toByteArray(), cases[i].raw.toByteArray());
            if (!cases[i].body.isNull()) {
                EXPECT_EQ(body.typeId(), QMetaType::QString);
            }
            if (!cases[i].raw.isNull()) {
                EXPECT_EQ(raw.typeId(), QMetaType::QByteArray);
            }
        }
    };

    auto ds = notes();
    ds->open();
    expectStored(*ds, "by id, in the fetching transaction");
    ds->refresh();
    tr->commitRetaining();  // every id now belongs to an ended transaction
    expectStored(*ds, "by key, after commit retaining");
    ds->refresh();
    tr->commit();
    expectStored(*ds, "by key, after a hard commit");

    auto eager = notes();
    eager->setEagerBlobFields({"BODY", "RAW"});
    eager->open();
    tr->commit();
    expectStored(*eager, "read with the row");

    // A grid cell and a locate on a blob column read it too.
    auto ds2 = notes();
    ds2->open();
    DataSetModel model(ds2.get());
    model.setColumns({{"BODY", "Testo"}});
    ASSERT_TRUE(ds2->locateKey(1));
    EXPECT_EQ(model.data(model.index(ds2->recNo(), 0), Qt::EditRole).toString(), cases[0].body.toString());
    EXPECT_TRUE(ds2->locate("BODY", QStringLiteral("perché è così"), true, true));
    EXPECT_EQ(ds2->asInt("NOTE_ID"), 1);
}

// A row read again by its key brings a text of up to the given characters
// inside the row, a longer one as its blob: either way the value is the one
// stored, at the edge of the length, in characters of four bytes, empty or
// null, and the row's other columns stay in their places.
TEST_F(FetchDb, ShortTextsReadWithTheirRowEqualTheStoredValuesAtEveryLength)
{
    const QString emoji = QStringLiteral("\U0001F600");
    struct Case {
        const char* name;
        QVariant body;
    };
    const std::vector<Case> cases{
        {"null", QVariant()},
        {"empty", QString("")},
        {"as long as the limit", QStringLiteral("12345678")},
        {"one character more", QStringLiteral("123456789")},
        {"limit in four-byte characters", emoji.repeated(8)},
        {"one four-byte character more", emoji.repeated(9)},
        {"lines and accents", QStringLiteral("è\r\nà\n«»")},
        {"1 MiB", bigText()},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        insert(static_cast<int>(i + 1), cases[i].body, QByteArray("raw"));
    tr->commitRetaining();

    auto ds = notes();
    ds->setInlineTexts({{QStringLiteral("BODY"), 8}});
    ds->open();
    const auto expectStored = [&](const char* how) {
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string(how) + ": " + cases[i].name);
            ASSERT_TRUE(ds->locateKey(static_cast<int>(i + 1)));
            ds->refreshRecord();
            const QVariant body = ds->value("BODY");
            EXPECT_EQ(body.isNull(), cases[i].body.isNull());
            EXPECT_EQ(body.toString(), cases[i].body.toString());
            if (!cases[i].body.isNull()) {
                EXPECT_EQ(body.typeId(), QMetaType::QString);
            }
            EXPECT_EQ(ds->asInt("NOTE_ID"), static_cast<int>(i + 1));
            EXPECT_EQ(ds->asString("TITLE"), QStringLiteral("NOTA %1").arg(i + 1, 4, 10, QLatin1Char('0')));
            EXPECT_EQ(ds->value("RAW").toByteArray(), QByteArray("raw"));
            EXPECT_EQ(ds->fieldNames().size(), 4);
        }
    };
    expectStored("in the reading transaction");
    tr->commit();
    expectStored("after a commit");

    // A text read with its row is written back as edited.
    ASSERT_TRUE(ds->locateKey(3));
    ds->refreshRecord();
    ds->edit();
    ds->setValue("BODY", emoji.repeated(3));
    ds->post();
    tr->commit();
    EXPECT_EQ(Query::scalar(db, *tr, "select BODY from NOTES where NOTE_ID = 3").toString(), emoji.repeated(3));
}

TEST_F(FetchDb, ABlobAskedAfterItsTransactionEndedIsReadAfreshNeverStale)
{
    insertMany(3);
    auto ds = notes();
    ds->open();
    ASSERT_EQ(ds->recordCount(), 3);

    // Until this transaction ends, the ids fetched with the rows are read.
    otherWrites(2, QStringLiteral("cambiato dall'altra postazione"));
    ASSERT_TRUE(ds->locateKey(2));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("testo 2 è qui"));

    // After the commit, a blob not asked yet comes from the row as it is now.
    otherWrites(3, QStringLiteral("nuovo testo 3"));
    tr->commitRetaining();
    ASSERT_TRUE(ds->locateKey(3));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("nuovo testo 3"));

    // The same after a hard commit, which also ends the fetching cursor.
    otherWrites(1, QStringLiteral("nuovo testo 1"));
    tr->commit();
    ASSERT_TRUE(ds->locateKey(1));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("nuovo testo 1"));

    // A refresh reads every blob again, also the ones asked before.
    ds->refresh();
    ASSERT_TRUE(ds->locateKey(2));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("cambiato dall'altra postazione"));

    // A row edited and posted here keeps the posted text, and the others
    // still read theirs.
    ds->edit();
    ds->setValue("BODY", QStringLiteral("scritto qui"));
    ds->post();
    tr->commitRetaining();
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("scritto qui"));
    ds->cancel();
    ASSERT_TRUE(ds->locateKey(3));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("nuovo testo 3"));
}

// A text asked for after its transaction ended is read with its row as it
// is now: a row changed meanwhile is shown as it is now and a row deleted
// meanwhile leaves the list, each told in Italian; never an empty text or
// the text of another version of the row without a word.
TEST_F(FetchDb, ATextOfARowChangedOrDeletedElsewhereIsNeverShownSilently)
{
    insertMany(4);
    auto ds = notes();
    ds->open();
    ASSERT_EQ(ds->recordCount(), 4);
    {
        Database other;
        other.open(qrv::test::localParams(path));
        Transaction t(other);
        Query::exec(other, t, "delete from NOTES where NOTE_ID = 2");
        Query::exec(other, t, "update NOTES set TITLE = 'NOTA NUOVA', BODY = 'testo nuovo' where NOTE_ID = 3");
        Query::exec(other, t, "update NOTES set BODY = 'solo il testo' where NOTE_ID = 4");
        t.commit();
    }
    tr->commitRetaining();  // the texts are now read by key

    const auto failureOf = [&](int id) -> QString {
        if (!ds->locateKey(id))
            return QStringLiteral("(row not found)");
        try {
            const QString body = ds->asString("BODY");
            return QStringLiteral("(no error, text '%1')").arg(body);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };

    // Deleted: told, and the row leaves the list once the loop runs.
    EXPECT_EQ(failureOf(2), QStringLiteral("Il record è stato cancellato da un'altra postazione dopo la lettura "
                                           "dell'elenco: non è più nell'elenco."));
    EXPECT_EQ(ds->recordCount(), 4);
    QApplication::processEvents();
    EXPECT_EQ(ds->recordCount(), 3);
    EXPECT_FALSE(ds->locateKey(2));

    // Changed: told, and the whole row is the row as it is now.
    EXPECT_EQ(failureOf(3), QStringLiteral("Il record è stato modificato da un'altra postazione dopo la lettura "
                                           "dell'elenco: ora è mostrato com'è adesso."));
    ASSERT_TRUE(ds->locateKey(3));
    EXPECT_EQ(ds->asString("TITLE"), QStringLiteral("NOTA NUOVA"));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("testo nuovo"));

    // Only the text changed: the row read now is the same row, its text is shown.
    ASSERT_TRUE(ds->locateKey(4));
    EXPECT_EQ(ds->asString("BODY"), QStringLiteral("solo il testo"));

    // In a grid: the deleted row is told once however often it is painted,
    // the list keeps reading, and the row leaves the grid.
    auto ds2 = notes();
    ds2->open();
    DataSetModel model(ds2.get());
    model.setColumns({{"TITLE", "Titolo"}, {"BODY", "Testo"}});
    QStringList told;
    DataSetModel::setReadFailureReporter([&](const QString& text) { told << text; });
    {
        Database other;
        other.open(qrv::test::localParams(path));
        Transaction t(other);
        Query::exec(other, t, "delete from NOTES where NOTE_ID = 1");
        t.commit();
    }
    tr->commitRetaining();
    ASSERT_EQ(model.rowCount(), 3);
    const QModelIndex last = model.index(2, 1);  // NOTA 0001, ordered by title desc
    ASSERT_EQ(model.data(model.index(2, 0)).toString(), QStringLiteral("NOTA 0001"));
    EXPECT_NO_THROW(model.data(last));
    EXPECT_NO_THROW(model.data(last));
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(told.value(0).startsWith(QStringLiteral("Il record è stato cancellato"))) << told.value(0).toStdString();
    QApplication::processEvents();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("testo nuovo"));
    EXPECT_EQ(told.size(), 1);
    DataSetModel::setReadFailureReporter(nullptr);
}

// A list whose cursor is gone (its transaction ended) reads the rest after
// the last row it read, found by key: rows committed meanwhile elsewhere
// show once each, in the list's order, the rows already read stay, and the
// current row stays the same row.
TEST_F(FetchDb, AListReadAgainAfterItsCursorEndedNeitherRepeatsNorLosesRows)
{
    struct Case {
        const char* name;
        const char* elsewhere;  // committed by another workstation
        const char* expected;   // titles of the list, in order
    };
    const std::vector<Case> cases{
        {"a row before the read position", "insert into NOTES (NOTE_ID, TITLE) values (5, 'T05')",
         "T05 T10 T20 T30 T40 T50 T60"},
        {"a row among the rows read", "insert into NOTES (NOTE_ID, TITLE) values (15, 'T15')",
         "T10 T15 T20 T30 T40 T50 T60"},
        {"a row after the read position", "insert into NOTES (NOTE_ID, TITLE) values (35, 'T35')",
         "T10 T20 T30 T35 T40 T50 T60"},
        {"a row read is deleted", "delete from NOTES where NOTE_ID = 10", "T10 T20 T30 T40 T50 T60"},
        {"the last row read is deleted", "delete from NOTES where NOTE_ID = 20", "T10 T20 T30 T40 T50 T60"},
        {"a row read moves after the read position", "update NOTES set TITLE = 'T45' where NOTE_ID = 10",
         "T10 T20 T30 T40 T50 T60"},
        {"a row not read moves before the read position", "update NOTES set TITLE = 'T01' where NOTE_ID = 50",
         "T01 T10 T20 T30 T40 T60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Query::exec(db, *tr, "delete from NOTES");
        for (int id = 10; id <= 60; id += 10)
            Query::exec(db, *tr, "insert into NOTES (NOTE_ID, TITLE) values (:I, :T)",
                        {{"I", id}, {"T", QStringLiteral("T%1").arg(id)}});
        tr->commit();

        auto ds = std::make_unique<DataSet>(db, *tr);
        ds->setSelectSql("select * from NOTES order by TITLE");
        ds->setTable("NOTES", "NOTE_ID");
        ds->setFetchPacket(2);
        ds->open();
        DataSetModel model(ds.get());
        model.setColumns({{"TITLE", "Titolo"}});
        ASSERT_EQ(ds->fetchedCount(), 2);
        ds->moveTo(1);  // T20
        {
            Database other;
            other.open(qrv::test::localParams(path));
            Transaction t(other);
            Query::exec(other, t, QString::fromUtf8(c.elsewhere));
            t.commit();
        }
        tr->commit();  // the cursor ends with its transaction

        ds->fetchAll();
        QStringList titles, shown;
        for (int r = 0; r < ds->fetchedCount(); ++r)
            titles << ds->valueAt(r, ds->fieldIndex("TITLE")).toString();
        for (int r = 0; r < model.rowCount(); ++r)
            shown << model.data(model.index(r, 0)).toString();
        EXPECT_EQ(titles.join(' '), QString::fromUtf8(c.expected));
        EXPECT_EQ(shown, titles);  // the grid saw every row where it went
        EXPECT_EQ(ds->asInt("NOTE_ID"), 20);
        EXPECT_EQ(model.data(model.index(ds->recNo(), 0)).toString(), QStringLiteral("T20"));
        ds.reset();
        tr->commit();
    }
}

// ---------------------------------------------------------------------------
// Rows fetched as needed

TEST_F(FetchDb, AListOpenedOnDemandShowsTheRowsCountAndOrderOfAFullFetch)
{
    insertMany(230);
    auto full = notes(0);
    full->open();
    EXPECT_FALSE(full->canFetchMore());
    const auto expected = rowsOf(*full);
    ASSERT_EQ(expected.size(), 230u);

    // Opening reads one packet; the model shows what was read.
    auto ds = notes(40);
    ds->open();
    DataSetModel model(ds.get());
    model.setColumns({{"TITLE", "Titolo"}, {"BODY", "Testo"}});
    EXPECT_EQ(ds->fetchedCount(), 40);
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_TRUE(model.canFetchMore({}));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), expected.front()[1]);

    // A grid reads more as it scrolls, never all at once.
    QTableView grid;
    grid.resize(400, 300);
    grid.setModel(&model);
    grid.show();
    QApplication::processEvents();
    EXPECT_LT(model.rowCount(), 230);
    int rounds = 0;
    while (model.canFetchMore({}) && rounds++ < 50) {
        grid.scrollToBottom();
        QApplication::processEvents();
    }
    EXPECT_FALSE(model.canFetchMore({}));
    EXPECT_EQ(model.rowCount(), 230);
    for (int r = 0; r < 230; ++r)
        ASSERT_EQ(model.data(model.index(r, 0)).toString(), expected[static_cast<size_t>(r)][1]) << r;

    // Walking the set, locate and last read the rest first.
    struct Walk {
        const char* name;
        std::function<void(DataSet&)> step;
        int current;  // NOTE_ID of the current row after it
    };
    const std::vector<Walk> walks{
        {"recordCount", [](DataSet& d) { EXPECT_EQ(d.recordCount(), 230); }, 230},
        {"last", [](DataSet& d) { d.last(); }, 1},
        {"locate", [](DataSet& d) { EXPECT_TRUE(d.locateKey(3)); }, 3},
        {"next", [](DataSet& d) { while (d.next()) {} }, 1},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        auto d = notes(25);
        d->open();
        EXPECT_EQ(d->fetchedCount(), 25);
        w.step(*d);
        EXPECT_EQ(d->asInt("NOTE_ID"), w.current);
        EXPECT_EQ(rowsOf(*d), expected);
    }

    // A transaction ended hard under a half-read list: the rest still
    // comes, once each and in order.
    auto d = notes(30);
    d->open();
    d->moveTo(45);
    tr->commit();
    EXPECT_EQ(rowsOf(*d), expected);

    // A row posted here while the cursor is open shows once.
    auto e = notes(10);
    e->open();
    e->append();
    e->setValue("TITLE", QStringLiteral("NOTA 0000"));
    e->post();
    const int newId = e->asInt("NOTE_ID");
    int seen = 0;
    for (int r = 0; r < e->recordCount(); ++r)
        seen += e->valueAt(r, e->fieldIndex("NOTE_ID")).toInt() == newId ? 1 : 0;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(e->recordCount(), 231);
    tr->rollback();
}

TEST_F(FetchDb, AHalfReadListOutlivingItsAttachmentIsLetGoSafely)
{
    insertMany(60);
    auto ds = notes(10);
    ds->open();
    ASSERT_TRUE(ds->canFetchMore());
    tr->rollback();
    db.close();
    EXPECT_THROW(ds->fetchAll(), std::exception);
    ds.reset();  // its statement and cursor belonged to the closed attachment
    db.open(qrv::test::localParams(path));
    auto again = notes(10);
    again->open();
    EXPECT_EQ(again->recordCount(), 60);
}

// A grid scrolling and painting a list whose connection went away: nothing
// escapes into the event loop, the rows already read stay, fetching stops
// and the failure is told once.
TEST_F(FetchDb, AGridWhoseReadsFailKeepsItsRowsAndSaysSoOnce)
{
    insertMany(60);
    auto ds = notes(10);
    ds->open();
    DataSetModel model(ds.get());
    model.setColumns({{"TITLE", "Titolo"}, {"BODY", "Testo"}});
    QStringList told;
    DataSetModel::setReadFailureReporter([&](const QString& text) { told << text; });
    const QModelIndex body = model.index(0, 1);  // its text not read yet
    tr->rollback();
    db.close();

    ASSERT_TRUE(model.canFetchMore({}));
    EXPECT_NO_THROW(model.fetchMore({}));
    EXPECT_FALSE(model.canFetchMore({}));
    EXPECT_EQ(model.rowCount(), 10);
    EXPECT_EQ(model.data(model.index(9, 0)).toString(), QStringLiteral("NOTA 0051"));
    QVariant cell;
    EXPECT_NO_THROW(cell = model.data(body));
    EXPECT_FALSE(cell.isValid());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().startsWith(QStringLiteral("Errore durante la lettura dei dati dell'elenco."))) << told.front().toStdString();
    DataSetModel::setReadFailureReporter(nullptr);
    ds.reset();
}

TEST_F(FetchDb, PrintoutOfAPartlyFetchedListHoldsEveryRow)
{
    insertMany(150);
    auto ds = notes(20);
    ds->open();
    DataSetModel model(ds.get());
    model.setColumns({{"TITLE", "Titolo"}, {"BODY", "Testo"}});
    QTableView grid;
    grid.setModel(&model);
    ASSERT_LT(model.rowCount(), 150);

    const qrv::grids::GridPrintout printout = qrv::grids::collectGrid(grid);
    ASSERT_EQ(printout.rows.size(), 150);
    EXPECT_EQ(printout.rows.front(), QStringList({"NOTA 0150", QStringLiteral("testo 150 è qui")}));
    EXPECT_EQ(printout.rows.back(), QStringList({"NOTA 0001", QStringLiteral("testo 1 è qui")}));

    EXPECT_EQ(model.rowCount(), 150);
    EXPECT_EQ(ds->recordCount(), 150);
}

} // namespace
