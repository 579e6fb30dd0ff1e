// Statements kept prepared on their attachment and savepoints that reach
// the server only before a write: what they save in round trips, and that
// they never change what a statement reads or what a savepoint undoes.
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/db/StatementCache.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "support/FbServer.h"
#include "support/Relay.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>
#include <memory>

using namespace qrv;
using namespace qrv::db;

namespace {

// Checks what statements, savepoints and direct writes cost in round trips and that the data stays
// right. OnServer connects through a relay whose counter is reset around a piece of work, so a
// cost can be compared as a number; Embedded opens a local file for the checks that look at
// results only. Both fixtures create these tables, fill ITEMS and commit with commitRetaining, so
// the tests go on in the same transaction. Queries, savepoints and data sets share that
// transaction and see its uncommitted writes.
const char* kDdl = R"(
create table ITEMS (ITEM_ID integer not null primary key, NAME varchar(32));
create table TEXTS (TEXT_ID integer not null primary key, NOTE blob sub_type text, DATA blob sub_type binary);
create sequence GEN_ITEMS;
create table KINDS (KIND_ID integer not null primary key, NAME varchar(32), GIORNO date, AT_TIME timestamp,
                    AMOUNT numeric(15, 2), FLAG char(1), NOTE blob sub_type text, DATA blob sub_type binary,
                    DONE boolean, CHECKED smallint);
)";

// Reads in the caller's transaction, so it also counts rows not yet committed, which is how the
// savepoint tests see what was undone.
int countItems(Database& db, Transaction& tr, const QString& name)
{
    return Query::scalar(db, tr, "select count(*) from ITEMS where NAME = :N", {{"N", name}}).toInt();
}

// ITEM_ID is the primary key, so a test has to pass a number not in use. OnServer starts with 1 to
// 5 and Embedded with 1 to 6.
void insertItem(Database& db, Transaction& tr, int id, const QString& name)
{
    Query::exec(db, tr, "insert into ITEMS (ITEM_ID, NAME) values (:I, :N)", {{"I", id}, {"N", name}});
}

// A scratch database on the test server, reached through a relay that
// counts the round trips.
class OnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = server.createDatabase(QStringLiteral("REUSE.FDB"));
        ConnectParams p = server.workstation(path);
        // Only the host changes: the same database is now reached through the relay, otherwise no
        // exchange would be counted.
        p.database = Database::composeName(relay.host(), path);
        db.open(p);
        schema::runDdl(db, QString::fromUtf8(kDdl));
        tr = std::make_unique<Transaction>(db);
        for (int i = 1; i <= 5; ++i)
            insertItem(db, *tr, i, QStringLiteral("N%1").arg(i));
        // Makes the five rows permanent and leaves the transaction usable for the test.
        tr->commitRetaining();
    }
    void TearDown() override
    {
        // The transaction has to be gone before the attachment it belongs to is closed.
        tr.reset();
        db.close();
    }
    // The round trips of one piece of work.
    template <class F>
    quint64 roundTrips(F work)
    {
        // Work may reset the counter again to leave out its own preparation; the result then
        // covers only what came after.
        relay.resetCount();
        work();
        return relay.roundTrips();
    }

    test::FbServer server;
    // Takes the port from the server, so it has to stay declared after it: members are initialised
    // in the order of their declaration.
    test::Relay relay{server.port()};
    QString path;
    Database db;
    std::unique_ptr<Transaction> tr;
};

TEST_F(OnServer, AStatementPreparedOnceIsNotPreparedAgainUntilTheStructureChanges)
{
    const QString sql = QStringLiteral("select * from ITEMS where ITEM_ID = :I");
    const auto readOne = [&](int id) {
        // The query lives for one call only, so its statement is free again when the next call
        // asks for the same text.
        Query q(db, *tr, sql);
        q.bind("I", id).execute();
        EXPECT_TRUE(q.next());
        EXPECT_EQ(q.value("NAME").toString(), QStringLiteral("N%1").arg(id));
        return q.columns().size();
    };
    const quint64 first = roundTrips([&] { readOne(1); });
    const quint64 again = roundTrips([&] { readOne(2); });
    // The values differ and the text does not: the one round trip saved is the prepare.
    EXPECT_EQ(again + 1, first) << "the second use pays no prepare";

    // A column added on this attachment: the statement kept from before
    // would describe the table as it was.
    Query::exec(db, *tr, "alter table ITEMS add EXTRA varchar(8)");
    // The new column becomes part of the table for later statements with the commit.
    tr->commitRetaining();
    Query q(db, *tr, sql);
    q.bind("I", 3).execute();
    ASSERT_TRUE(q.next());
    // The star now stands for ITEM_ID, NAME and EXTRA, so EXTRA has index 2; a statement kept from
    // before would know two columns.
    EXPECT_EQ(q.columnIndex("EXTRA"), 2);
    EXPECT_EQ(q.value("NAME").toString(), "N3");
}

TEST_F(OnServer, SavepointsCostNothingUntilAWriteAndUndoWhatTheyDidBefore)
{
    // Undone or let go with nothing written after it: no round trip.
    EXPECT_EQ(roundTrips([&] {
                  Savepoint sp(db, *tr);
                  countItems(db, *tr, "N1");
                  // Leaves the select out of the count, so only the rollback is measured. The
                  // select does not write, so the savepoint is still pending here.
                  relay.resetCount();
                  sp.rollback();
              }),
              0u);
    EXPECT_EQ(roundTrips([&] {
                  Savepoint sp(db, *tr);
                  sp.release();
              }),
              0u);

    // Nested, each written after: the inner one undoes only its own write.
    {
        Savepoint outer(db, *tr);
        insertItem(db, *tr, 10, "OUTER");
        Savepoint inner(db, *tr);
        // This write comes after both savepoints, the one before it only after the outer: undoing
        // the inner one must remove row 11 and leave row 10.
        insertItem(db, *tr, 11, "INNER");
        inner.rollback();
        EXPECT_EQ(countItems(db, *tr, "INNER"), 0);
        EXPECT_EQ(countItems(db, *tr, "OUTER"), 1);
        outer.release();
    }
    EXPECT_EQ(countItems(db, *tr, "OUTER"), 1);

    // Both still pending when the write comes: undoing the outer one undoes it.
    {
        Savepoint outer(db, *tr);
        Savepoint inner(db, *tr);
        // One write meets two pending savepoints. If only the inner one reached the server, its
        // release would leave the outer one nothing to go back to, and row 12 would stay.
        insertItem(db, *tr, 12, "BOTH");
        inner.release();
        outer.rollback();
    }
    EXPECT_EQ(countItems(db, *tr, "BOTH"), 0);

    // Let go after a write: no round trip, the write stays; an outer
    // savepoint undone undoes it all the same, and a commit keeps it.
    {
        Savepoint outer(db, *tr);
        Savepoint inner(db, *tr);
        insertItem(db, *tr, 15, "KEPT");
        EXPECT_EQ(roundTrips([&] { inner.release(); }), 0u);
        EXPECT_EQ(countItems(db, *tr, "KEPT"), 1);
        outer.rollback();
    }
    EXPECT_EQ(countItems(db, *tr, "KEPT"), 0);
    {
        Savepoint sp(db, *tr);
        // Key 15 can be used again only because the outer rollback took the first row 15 away;
        // otherwise the primary key would refuse it.
        insertItem(db, *tr, 15, "KEPT");
        sp.release();
    }
    tr->commitRetaining();
    {
        // Begins after a commit that followed a released savepoint: its rollback has to remove row
        // 16 without touching the committed row 15.
        Savepoint sp(db, *tr);
        insertItem(db, *tr, 16, "UNDONE");
        sp.rollback();
    }
    EXPECT_EQ(countItems(db, *tr, "KEPT"), 1);
    EXPECT_EQ(countItems(db, *tr, "UNDONE"), 0);

    // A write before the savepoint stays when the savepoint is undone, and a
    // savepoint left by an exception undoes what followed it.
    insertItem(db, *tr, 13, "BEFORE");
    try {
        Savepoint sp(db, *tr);
        insertItem(db, *tr, 14, "AFTER");
        // The refused insert throws, and the destructor of the savepoint undoes the first row 14
        // on the way out, so the count of AFTER is 0 and not 1.
        insertItem(db, *tr, 14, "AFTER");  // the same key again
        FAIL() << "a duplicate key was accepted";
    } catch (const std::exception&) {
    }
    EXPECT_EQ(countItems(db, *tr, "BEFORE"), 1);
    EXPECT_EQ(countItems(db, *tr, "AFTER"), 0);
}

TEST_F(OnServer, AOneRowIntegerSelectTakesOneRoundTripEvenTheFirstTime)
{
    struct Case {
        const char* sql;
        QVariantMap params;
        // Two kinds of nothing are kept apart: no value means that no row came back, while a null
        // QVariant means one row whose column is null.
        std::optional<QVariant> expected;
    };
    // The third and fourth cases look for the same absent name: the plain select returns no row,
    // while max returns one row holding null. The last case sends a null parameter, and its count
    // has to come back as a real 0.
    const Case cases[] = {
        {"select ITEM_ID from ITEMS where NAME = :N", {{"N", "N3"}}, QVariant(3LL)},
        {"select ITEM_ID from ITEMS where ITEM_ID = :I and NAME = :N", {{"I", 4}, {"N", "N4"}}, QVariant(4LL)},
        {"select ITEM_ID from ITEMS where NAME = :N", {{"N", "nessuno"}}, std::nullopt},
        {"select max(ITEM_ID) from ITEMS where NAME = :N", {{"N", "nessuno"}}, QVariant()},
        {"select count(*) from ITEMS where NAME is not distinct from :N", {{"N", QVariant()}}, QVariant(0LL)},
    };
    for (const Case& c : cases) {
        std::optional<QVariant> got;
        // Exactly one, so preparing, executing and fetching may not be separate exchanges, even
        // for a text seen for the first time.
        EXPECT_EQ(roundTrips([&] { got = Query::singleInteger(db, *tr, c.sql, c.params); }), 1u) << c.sql;
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.sql;
        if (got) {
            EXPECT_EQ(got->isNull(), c.expected->isNull()) << c.sql;
            // A null converts to 0 on both sides, so this line says nothing about nulls; the
            // comparison of isNull does.
            EXPECT_EQ(got->toLongLong(), c.expected->toLongLong()) << c.sql;
        }
    }
    // A sequence's next values, one each time.
    const qlonglong first = Query::singleInteger(db, *tr, "select gen_id(GEN_ITEMS, 1) from RDB$DATABASE")->toLongLong();
    // A difference of exactly one also shows that a call runs its select once: a repeated run
    // would skip a value.
    EXPECT_EQ(Query::singleInteger(db, *tr, "select gen_id(GEN_ITEMS, 1) from RDB$DATABASE")->toLongLong(), first + 1);
    // More than one row is an error, not the first of them.
    EXPECT_THROW(Query::singleInteger(db, *tr, "select ITEM_ID from ITEMS"), std::exception);
}

TEST_F(OnServer, AWriteSentWithItsTextStoresEveryKindOfValueAsAPreparedOneWould)
{
    // The server draws the key from the sequence and hands it back, so the test learns it without
    // another query.
    const QString insert = QStringLiteral(
        "insert into KINDS (KIND_ID, NAME, GIORNO, AT_TIME, AMOUNT, FLAG, NOTE, DATA, DONE) "
        "values (gen_id(GEN_ITEMS, 1), :NAME, :DAY, :AT, :AMOUNT, :FLAG, :NOTE, :DATA, :DONE) returning KIND_ID");
    const QString longNote = QString(20000, QChar(0x00e8));  // 40,000 bytes: a blob of its own
    const QByteArray longData(70000, '\x01');
    struct Case {
        const char* what;
        QVariantMap values;
        // Compared as an upper limit. Values that fit in the statement have to go in one exchange,
        // while long ones may need more for their blobs.
        quint64 roundTrips;  // the most it may take
    };
    const Case cases[] = {
        {"short values",
         {{"NAME", QStringLiteral("perché")},
          {"DAY", QDate(2026, 12, 18)},
          {"AT", QDateTime(QDate(2026, 12, 18), QTime(9, 30, 15))},
          {"AMOUNT", 1234.5},
          {"FLAG", QStringLiteral("S")},
          {"NOTE", QStringLiteral("nota breve")},
          {"DATA", QByteArray("\x00\x01\x02", 3)}},
         1},
        {"nulls", {{"NAME", QVariant()}, {"DAY", QVariant()}, {"AMOUNT", QVariant()}, {"NOTE", QVariant()}}, 1},
        {"a boolean, true", {{"NAME", QStringLiteral("vero")}, {"DONE", true}}, 1},
        {"a boolean, false", {{"NAME", QStringLiteral("falso")}, {"DONE", false}}, 1},
        {"long texts and bytes", {{"NAME", QStringLiteral("lungo")}, {"NOTE", longNote}, {"DATA", longData}}, 40},
    };
    for (const Case& c : cases) {
        std::optional<QVariant> key;
        EXPECT_LE(roundTrips([&] { key = Query::writeWithText(db, *tr, insert, c.values, true); }), c.roundTrips)
            << c.what;
        ASSERT_TRUE(key && !key->isNull()) << c.what;
        // The same values through a prepared statement, for comparison.
        QVariantMap prepared = c.values;
        // The copy gets the negated key, 3 becoming -3, so it can never collide with a key drawn
        // from the sequence.
        prepared.insert("K", -key->toLongLong());
        Query::exec(db, *tr,
                    "insert into KINDS (KIND_ID, NAME, GIORNO, AT_TIME, AMOUNT, FLAG, NOTE, DATA, DONE) "
                    "values (:K, :NAME, :DAY, :AT, :AMOUNT, :FLAG, :NOTE, :DATA, :DONE)",
                    prepared);
        Query q(db, *tr, "select * from KINDS where KIND_ID = :K");
        // Both rows are read through the same select text, with the two queries open at once.
        Query p(db, *tr, "select * from KINDS where KIND_ID = :K");
        q.bind("K", *key).execute();
        p.bind("K", -key->toLongLong()).execute();
        ASSERT_TRUE(q.next()) << c.what;
        ASSERT_TRUE(p.next()) << c.what;
        // Pairs the column with the name of its parameter, as they differ for some: GIORNO is
        // filled from DAY and AT_TIME from AT.
        for (auto [column, name] : {std::pair{"NAME", "NAME"}, {"GIORNO", "DAY"}, {"AT_TIME", "AT"}, {"AMOUNT", "AMOUNT"},
                                    {"FLAG", "FLAG"}, {"NOTE", "NOTE"}, {"DATA", "DATA"}, {"DONE", "DONE"}}) {
            // A name the case leaves out gives an invalid QVariant here, and its column is
            // expected to be null, as for a null that was sent.
            const QVariant sent = c.values.value(name);
            const QVariant stored = q.value(column);
            // Comparing with the prepared row catches a difference between the two ways of
            // writing; the branches below compare with the value sent, in case both are wrong in
            // the same way.
            EXPECT_EQ(stored, p.value(column)) << c.what << " " << column << ": not as the prepared statement stored it";
            if (!sent.isValid() || sent.isNull()) {
                EXPECT_TRUE(stored.isNull()) << c.what << " " << column;
            } else if (sent.typeId() == QMetaType::Double) {
                // AMOUNT is a numeric column, so its value may come back in another type than the
                // double that was sent; the numbers are compared instead.
                EXPECT_DOUBLE_EQ(stored.toDouble(), sent.toDouble()) << c.what;
            } else if (sent.typeId() == QMetaType::QByteArray) {
                EXPECT_EQ(stored.toByteArray(), sent.toByteArray()) << c.what;
            } else {
                EXPECT_EQ(stored, sent) << c.what << " " << column << " " << stored.toString().left(20).toStdString();
            }
        }
        q.close();
        p.close();
    }
    // Without "returning": no value, the row written all the same.
    EXPECT_FALSE(Query::writeWithText(db, *tr, "update KINDS set FLAG = :F", {{"F", "N"}}).has_value());
    // The update has no condition and touches the whole table: two rows for each case, the direct
    // one and its prepared copy, so 10 for the five cases.
    EXPECT_EQ(Query::scalar(db, *tr, "select count(*) from KINDS where FLAG = 'N'").toInt(),
              2 * static_cast<int>(std::size(cases)));
    // A refused write is the server's error.
    EXPECT_THROW(Query::writeWithText(db, *tr, "insert into KINDS (KIND_ID) values (:I)", {{"I", QVariant()}}),
                 std::exception);

    // A data set's new row goes with its text: a boolean into a boolean
    // column as itself, into a flag column as the prepared update sends it.
    DataSet ds(db, *tr);
    ds.setSelectSql("select KIND_ID, DONE, CHECKED from KINDS where KIND_ID = :K");
    ds.setTable("KINDS", "KIND_ID");
    ds.setGenerator("GEN_ITEMS");
    // No row has key 0, since the others are positive or negated, so the set opens empty and is
    // used only to append.
    ds.setParam("K", 0);
    ds.open();
    ds.append();
    ds.setValue("DONE", true);
    ds.setValue("CHECKED", true);
    ds.post();
    // Read after the post, when the new row has its key; the final select needs it to find the
    // row.
    const QVariant added = ds.keyValue();
    // The second post changes the row just added, so this one takes the path of an update.
    ds.edit();
    ds.setValue("DONE", false);
    ds.post();
    // The condition on DONE proves that the update arrived, and the 1 in CHECKED is the true
    // stored by the insert in a smallint column.
    EXPECT_EQ(Query::scalar(db, *tr, "select CHECKED from KINDS where KIND_ID = :K and DONE = false", {{"K", added}}),
              QVariant(1));
}

TEST_F(OnServer, ARowLockedByAOneRowSelectIsFreedWhenItsSavepointIsUndone)
{
    Database other;
    // A second attachment, made straight to the server and not through the relay.
    other.open(server.workstation(path));
    const auto otherWrites = [&] {
        Transaction t(other);
        // Writes the name over itself: the row has to be free for that, but its content stays the
        // same.
        Query::exec(other, t, "update ITEMS set NAME = NAME where ITEM_ID = 2");
        t.commit();
    };
    {
        Savepoint sp(db, *tr);
        // This select locks a row although it changes no data, so the pending savepoint has to
        // reach the server before it as before a write; otherwise the rollback could not free the
        // row.
        ASSERT_EQ(Query::singleInteger(db, *tr, "select ITEM_ID from ITEMS where ITEM_ID = :I with lock", {{"I", 2}}),
                  std::optional<QVariant>(QVariant(2LL)));
        EXPECT_THROW(otherWrites(), std::exception);
        sp.rollback();
    }
    // The main transaction is still open here, so the lock was freed by the savepoint and not by a
    // commit.
    EXPECT_NO_THROW(otherWrites());
    other.close();
}

TEST_F(OnServer, ShortTextsAndBytesTravelInTheStatementAndAllComeBackWhole)
{
    // A short text and short bytes: the insert alone, no blob of their own.
    const quint64 small = roundTrips([&] {
        Query::exec(db, *tr, "insert into TEXTS (TEXT_ID, NOTE, DATA) values (0, :N, :D)",
                    {{"N", QStringLiteral("però così")}, {"D", QByteArray("\x00\x01\xff", 3)}});
    });
    const quint64 large = roundTrips([&] {
        Query::exec(db, *tr, "insert into TEXTS (TEXT_ID, NOTE, DATA) values (-1, :N, :D)",
                    {{"N", QString(20000, QChar(u'è'))}, {"D", QByteArray(40000, 'x')}});
    });
    // The long values have to cost at least three round trips more than the short ones.
    EXPECT_LT(small + 2, large);

    // Sizes on both sides of each limit, two in one statement, text with
    // characters of two bytes, bytes of every value.
    const int sizes[] = {0, 1, 8191, 8192, 16383, 16384, 16385, 20000, 70000};
    // Nine text sizes with four data sizes make 36 rows, keys 1 to 36, clear of the keys 0 and -1
    // used above.
    int id = 1;
    for (const int textChars : sizes)
        for (const int dataBytes : {0, 16384, 16385, 40000}) {
            QString text;
            // Positions 0, 3, 6 and so on get the accented letter, the others a plain one that
            // changes with the position, so a lost or moved piece shows.
            for (int i = 0; i < textChars; ++i)
                text += i % 3 ? QChar(u'a' + i % 26) : QChar(u'à');
            QByteArray data;
            for (int i = 0; i < dataBytes; ++i)
                data += static_cast<char>(i % 256);
            Query::exec(db, *tr, "insert into TEXTS (TEXT_ID, NOTE, DATA) values (:I, :N, :D)",
                        {{"I", id}, {"N", text}, {"D", data}});
            Query q(db, *tr, "select NOTE, DATA from TEXTS where TEXT_ID = :I");
            q.bind("I", id).execute();
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toString(), text) << textChars << " characters";
            EXPECT_EQ(q.value(1).toByteArray(), data) << dataBytes << " bytes";
            ++id;
        }
}

class Embedded : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("reuse.fdb");
        db.create(test::localParams(path));
        schema::runDdl(db, QString::fromUtf8(kDdl));
        tr = std::make_unique<Transaction>(db);
        // Keys 1, 3 and 5 become ODD and 2, 4 and 6 EVEN, three rows for each name.
        for (int i = 1; i <= 6; ++i)
            insertItem(db, *tr, i, i % 2 ? QStringLiteral("ODD") : QStringLiteral("EVEN"));
        tr->commitRetaining();
    }
    void TearDown() override
    {
        tr.reset();
        db.close();
    }
    test::TempDir dir;
    QString path;
    Database db;
    std::unique_ptr<Transaction> tr;
};

TEST_F(Embedded, QueriesOfOneTextOpenAtOnceReadApart)
{
    const QString sql = QStringLiteral("select ITEM_ID from ITEMS where NAME = :N order by ITEM_ID");
    {
        Query warm(db, *tr, sql);  // leaves one statement kept for this text
        warm.bind("N", "ODD").execute();
    }
    // Only one statement is kept for this text, so the second query needs one of its own; sharing
    // it would mix their parameters and cursors.
    Query odd(db, *tr, sql), even(db, *tr, sql);
    odd.bind("N", "ODD").execute();
    even.bind("N", "EVEN").execute();
    QList<int> seen;
    while (true) {
        // Both queries advance on each pass, before either result is looked at, so their fetches
        // alternate. With three rows each they also end on the same pass.
        const bool a = odd.next();
        const bool b = even.next();
        if (!a && !b)
            break;
        if (a)
            seen << odd.value(0).toInt();
        if (b)
            seen << even.value(0).toInt();
    }
    // The order 1, 2, 3 and so on appears only if each query kept its own place.
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Embedded, KeptStatementsAreBoundedAndNotUsedAfterAReconnection)
{
    // The number is part of the text, so these are 200 different statements; with i = 7 and six
    // rows the result is 13.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(Query::scalar(db, *tr, QStringLiteral("select %1 + count(*) from ITEMS").arg(i)).toInt(), i + 6);
    EXPECT_LE(db.statements().size(), StatementCache::kMaxKept);
    // Without this check, a cache that keeps nothing would pass the limit above.
    EXPECT_GT(db.statements().size(), 0u);

    const QString sql = QStringLiteral("select count(*) from ITEMS where NAME = :N");
    // Leaves a statement for this text on the attachment about to be closed.
    EXPECT_EQ(Query::scalar(db, *tr, sql, {{"N", "ODD"}}).toInt(), 3);
    tr->commit();
    // A copy taken while the database is open, to connect again with the same parameters.
    const ConnectParams params = db.params();
    db.close();
    // Prepared statements belong to their attachment, so none may outlive it.
    EXPECT_EQ(db.statements().size(), 0u);
    db.open(params);
    // The same text on the new attachment has to be prepared anew. The transaction object was
    // committed above and is used again without an explicit start.
    EXPECT_EQ(Query::scalar(db, *tr, sql, {{"N", "EVEN"}}).toInt(), 3);
}

} // namespace
