// The data-access layer against real embedded databases.
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "support/DdlDb.h"
#include "support/TestDb.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace qrv::db;
using qrv::test::TempDir;

namespace {

// The unique index on NAME makes a second row with the same name fail, so a test that posts
// several named rows needs distinct names. DETAILS declares no foreign key to MASTERS, so a detail
// row can be written before its master row exists.
const char* kDdl = R"(
create table MASTERS (MASTER_ID integer not null primary key, NAME varchar(64), AMOUNT double precision,
  BORN date, STAMP timestamp, FLAG varchar(1), NOTE blob sub_type text, DATA blob sub_type binary);
create generator GEN_MASTERS_ID;
create table DETAILS (DETAIL_ID integer not null primary key, MASTER_ID integer, DESCR varchar(32));
create generator GEN_DETAILS_ID;
create unique index UX_MASTERS_NAME on MASTERS (NAME);
)";

// The tests write through the fixture's transaction tr, while count() looks at the same database
// from a transaction of its own. Comparing the two views tells rows that are merely written from
// rows that are committed.
class ScratchDb : public qrv::test::DdlDbTest {
protected:
    void SetUp() override
    {
        create("scratch.fdb", kDdl);
    }
    std::unique_ptr<DataSet> masters()
    {
        auto ds = std::make_unique<DataSet>(db, *tr);
        ds->setSelectSql("select * from MASTERS order by MASTER_ID");
        ds->setTable("MASTERS", "MASTER_ID");
        return ds;
    }
    // The parameter :MASTER_ID is filled from the current record of the master set. The join adds
    // the master's NAME under the alias LK_NAME, which is not a column of DETAILS and so must be
    // treated as a lookup field, not written back.
    std::unique_ptr<DataSet> details(DataSet* master)
    {
        auto ds = std::make_unique<DataSet>(db, *tr);
        ds->setSelectSql("select d.*, m.NAME as LK_NAME from DETAILS d left join MASTERS m on m.MASTER_ID = d.MASTER_ID "
                         "where d.MASTER_ID = :MASTER_ID order by d.DETAIL_ID");
        ds->setTable("DETAILS", "DETAIL_ID");
        ds->setMaster(master);
        return ds;
    }
    // A fresh transaction cannot see what tr has written but not committed, so a count of 0 right
    // after a post is correct until tr commits.
    int count(const QString& sql)
    {
        Transaction t(db);
        return Query::scalar(db, t, sql).toInt();
    }
};

TEST_F(ScratchDb, AppendTakesKeyFromGeneratorBeforePost)
{
    auto m = masters();
    m->open();
    m->append();
    // The key is already readable in the unposted record, which lets detail rows refer to it
    // before the master is saved.
    const int first = m->asInt("MASTER_ID");
    EXPECT_GT(first, 0);
    EXPECT_EQ(m->state(), DsState::Insert);
    EXPECT_EQ(count("select count(*) from MASTERS"), 0);  // nothing written yet
    m->setValue("NAME", "PRIMO");
    m->post();
    // The second append draws the next generator value, first + 1. Cancelling then drops the
    // record from the set, leaving the one posted row.
    m->append();
    EXPECT_EQ(m->asInt("MASTER_ID"), first + 1);
    m->cancel();
    EXPECT_EQ(m->recordCount(), 1);
    tr->commit();
    EXPECT_EQ(count("select count(*) from MASTERS where NAME = 'PRIMO'"), 1);
}

TEST_F(ScratchDb, DetailUnderUnpostedMasterCarriesNewKeyAndShowsLookup)
{
    auto m = masters();
    auto d = details(m.get());
    m->open();
    d->open();
    m->append();
    const QVariant newKey = m->value("MASTER_ID");
    m->setValue("NAME", "CAPOFILA");
    // The new detail takes its MASTER_ID from the master's current record, although that record
    // exists only in memory at this point.
    d->append();
    EXPECT_EQ(d->value("MASTER_ID").toInt(), newKey.toInt());
    d->setValue("DESCR", "RIGA");
    d->post();  // the master row is still unposted
    m->post();
    // The join found no master row when the detail was posted. Running the select again after the
    // master's post, in the same transaction, is what fills LK_NAME.
    d->refresh();
    ASSERT_EQ(d->recordCount(), 1);
    EXPECT_EQ(d->asString("LK_NAME"), "CAPOFILA");
    EXPECT_TRUE(d->isLookupField("LK_NAME"));
    tr->commit();
    EXPECT_EQ(count("select count(*) from DETAILS where MASTER_ID = " + newKey.toString()), 1);
}

TEST_F(ScratchDb, PostWritesOnlyFieldsThatChangeAndNothingWhenNoneDoes)
{
    Query::exec(db, *tr,
                "insert into MASTERS (MASTER_ID, NAME, AMOUNT, BORN, NOTE) values (1, 'UNO', 12.5, '2020-02-29', "
                "'testo della nota')");
    // The row has to be committed before the second attachment further down can see and update it.
    // Retaining keeps tr usable for the data set opened next.
    tr->commitRetaining();
    auto m = masters();
    m->open();
    // A window writes every field back from its editors, unchanged: the
    // text left in the database at fetch included.
    m->edit();
    m->setValue("NAME", QStringLiteral("UNO"));
    // The value is given as a 64-bit integer for an INTEGER column: a difference in variant type
    // alone must not count as a change. The null given to FLAG likewise equals the null already
    // there.
    m->setValue("MASTER_ID", qlonglong(1));
    m->setValue("AMOUNT", 12.5);
    m->setValue("BORN", QDate(2020, 2, 29));
    m->setValue("NOTE", m->value("NOTE").toString());
    m->setValue("FLAG", QVariant());
    // The counter is read after the assignments and before the post, so any statement sent by the
    // post shows up as a difference.
    const quint64 before = tr->writes();
    m->post();
    EXPECT_EQ(tr->writes(), before) << "an update was sent for a record that did not change";

    // Changed and given back within one edit: nothing either; a real change
    // writes that field only, so a field another workstation changed
    // meanwhile keeps its new value.
    m->edit();
    // Change is judged by comparing the final value with the fetched one, not by whether setValue
    // was called: UNO to ALTRO and back to UNO sends nothing.
    m->setValue("NAME", QStringLiteral("ALTRO"));
    m->setValue("NAME", QStringLiteral("UNO"));
    m->post();
    EXPECT_EQ(tr->writes(), before);
    {
        // A separate attachment plays the other workstation. It commits and closes inside this
        // block, so its lock on the row is gone before the next edit posts.
        Database other;
        other.open(qrv::test::localParams(path));
        Transaction t(other);
        Query::exec(other, t, "update MASTERS set FLAG = 'S' where MASTER_ID = 1");
        t.commit();
    }
    m->edit();
    m->setValue("NAME", QStringLiteral("UNO"));
    m->setValue("AMOUNT", 13.0);
    m->setValue("NOTE", QStringLiteral("nota nuova"));
    m->post();
    // AMOUNT and NOTE changed, NAME did not, and both changes travel in one update, hence exactly
    // one more write. FLAG was fetched as null, so an update carrying the whole row would erase
    // the 'S' that the count below looks for.
    EXPECT_EQ(tr->writes(), before + 1);
    tr->commit();
    EXPECT_EQ(count("select count(*) from MASTERS where NAME = 'UNO' and AMOUNT = 13 and FLAG = 'S' and "
                    "NOTE = 'nota nuova'"),
              1);
}

TEST_F(ScratchDb, CommitRetainingKeepsDataSetOpenAndRollbackRetainingUndoes)
{
    auto m = masters();
    m->open();
    m->append();
    m->setValue("NAME", "UNO");
    m->post();
    tr->commitRetaining();
    EXPECT_TRUE(tr->inTransaction());
    EXPECT_TRUE(m->isActive());
    m->edit();
    m->setValue("NAME", "DUE");
    m->post();
    // This goes back to the last commitRetaining, undoing the change to DUE but not the insert of
    // UNO. The data set's own copy of the record is then stale, so it is read again before NAME is
    // checked.
    tr->rollbackRetaining();
    m->refreshRecord();
    EXPECT_EQ(m->asString("NAME"), "UNO");
    EXPECT_EQ(count("select count(*) from MASTERS where NAME = 'UNO'"), 1);
}

TEST_F(ScratchDb, SecondAttachmentProbeFailsAtOnceOnLockedRow)
{
    // The row is committed first because the second attachment must be able to read it. The later
    // uncommitted update then locks it against writers, while readers still get the committed
    // version.
    Query::exec(db, *tr, "insert into MASTERS (MASTER_ID, NAME) values (1, 'BLOCCATO')");
    tr->commit();

    auto m = masters();
    m->open();
    m->edit();
    m->setValue("NAME", "IN MODIFICA");
    m->post();  // holds the row, not committed

    auto other = Database();
    other.open(qrv::test::localParams(path));
    Transaction tr2(other);
    DataSet m2(other, tr2);
    m2.setSelectSql("select * from MASTERS");
    m2.setTable("MASTERS", "MASTER_ID");
    m2.open();
    try {
        // The probe must raise an error at once instead of waiting for the other transaction to
        // end, otherwise this test would hang, since the holder is released further down in the
        // same thread.
        m2.lockCurrentRow();
        FAIL() << "the probe did not fail";
    } catch (const FbError& e) {
        EXPECT_TRUE(e.isLockConflict());
        // One error carries several codes. The leading one may be either of these two, while
        // update_conflict is expected in both cases.
        EXPECT_TRUE(e.hasCode(gds::deadlock) || e.hasCode(gds::lock_conflict)) << e.gdsCode();
        EXPECT_TRUE(e.hasCode(gds::update_conflict));
        EXPECT_NE(e.sqlCode(), 0);
    }
    tr2.rollback();
    tr->commit();
    // Once released, the same probe succeeds.
    m2.lockCurrentRow();
    tr2.rollback();
}

TEST_F(ScratchDb, HostileTextTravelsOnlyAsBoundValue)
{
    // The samples hold a lone quote, a statement terminator with a comment, a named-parameter
    // marker and a positional marker. Each would alter the statement if it were pasted into the
    // SQL text.
    const QStringList hostile = {"O'BRIEN", "'; drop table MASTERS; --", "100% :NAME %", "\"QUOTED\" ?"};
    auto m = masters();
    m->open();
    for (const QString& s : hostile) {
        m->append();
        m->setValue("NAME", s);
        m->post();
    }
    tr->commit();
    Query q(db, *tr, "select NAME from MASTERS where NAME = :N");
    for (const QString& s : hostile) {
        q.bind("N", s);
        q.execute();
        ASSERT_TRUE(q.next()) << s.toStdString();
        EXPECT_EQ(q.value(0).toString(), s);
        // The cursor is closed before the same prepared query is bound and executed with the next
        // value.
        q.close();
    }
    // The count also proves that the table is still there after the text containing a drop
    // statement went through.
    EXPECT_EQ(count("select count(*) from MASTERS"), hostile.size());
    EXPECT_EQ(m->recordCount(), hostile.size());
}

TEST_F(ScratchDb, OverLongParameterIsRefusedNeverCut)
{
    {
        Query ins(db, *tr, "insert into MASTERS (MASTER_ID, NAME) values (1, '123')");
        ins.execute();
        tr->commit();
    }
    // Lengths just past the two-byte length word and past the largest VARCHAR.
    for (const qsizetype n : {qsizetype(65536), qsizetype(65536 * 2 + 3), qsizetype(32766)}) {
        // With a two-byte length, 65536 + 4 characters would wrap to 4 and a short piece of the
        // name would be stored without an error.
        const QString longName = QString(n, QLatin1Char('Q')) + QStringLiteral("ACME");
        Query ins(db, *tr, "insert into MASTERS (MASTER_ID, NAME) values (2, :N)");
        ins.bind("N", longName);
        EXPECT_THROW(ins.execute(), FbError) << n;
        tr->rollback();

        // An exact search with an over-long value finds nothing by accident.
        Query q(db, *tr, "select MASTER_ID from MASTERS where NAME = :N");
        // For n = 65536 the value has 65539 characters. Cut to two bytes the length would be 3,
        // leaving "123", which is the name of the stored row, so a false match would be found.
        q.bind("N", QStringLiteral("123") + QString(n, QLatin1Char('Q')));
        EXPECT_THROW(q.execute(), FbError) << n;
        tr->rollback();

        // Through a data set the post fails and the row stays unsaved.
        auto m = masters();
        m->open();
        m->append();
        m->setValue("NAME", longName);
        EXPECT_THROW(m->post(), FbError) << n;
        m->cancel();
        tr->rollback();
    }
    EXPECT_EQ(count("select count(*) from MASTERS"), 1);

    // The largest value a parameter carries still travels whole into a blob.
    const QString big(100000, QLatin1Char('Z'));
    // The same kind of parameter is accepted here because its target is a blob: 100000 characters
    // are far above the VARCHAR limit, and char_length confirms that none were lost.
    Query ins(db, *tr, "insert into MASTERS (MASTER_ID, NOTE) values (3, :N)");
    ins.bind("N", big);
    ins.execute();
    tr->commit();
    Transaction t(db);
    EXPECT_EQ(Query::scalar(db, t, "select char_length(NOTE) from MASTERS where MASTER_ID = 3").toInt(), 100000);
}

TEST_F(ScratchDb, AccentedTextBlobsDatesAndAmountsRoundTrip)
{
    // The 102400 random bytes exceed 64 KB and cover zero and non-text values, so a length limit
    // or a text conversion on the way would show up.
    QByteArray blob(100 * 1024, '\0');
    auto* rng = QRandomGenerator::global();
    for (auto& b : blob)
        b = static_cast<char>(rng->bounded(256));
    const QString text = QString::fromUtf8("àèéìòù ÀÈÉÌÒÙ «perché» €");
    // The sample has 24 characters, so 2000 repeats give 48000, or 82000 bytes in UTF-8.
    const QString longText = text.repeated(2000);
    auto m = masters();
    m->open();
    m->append();
    const QVariant key = m->value("MASTER_ID");
    m->setValue("NAME", text);
    m->setValue("AMOUNT", 1234.56);
    m->setValue("BORN", QDate(1985, 12, 10));
    m->setValue("STAMP", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    m->setValue("NOTE", longText);
    m->setValue("DATA", blob);
    m->post();
    tr->commit();

    // Reading through a new transaction and a plain query checks what the database holds, not what
    // the data set kept in memory.
    Transaction t(db);
    Query q(db, t, "select * from MASTERS where MASTER_ID = :K");
    q.bind("K", key).execute();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value("NAME").toString(), text);
    EXPECT_DOUBLE_EQ(q.value("AMOUNT").toDouble(), 1234.56);
    EXPECT_EQ(q.value("BORN").toDate(), QDate(1985, 12, 10));
    EXPECT_EQ(q.value("STAMP").toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(q.value("NOTE").toString(), longText);
    EXPECT_EQ(q.value("DATA").toByteArray(), blob);
    EXPECT_TRUE(q.value("FLAG").isNull());
}

TEST_F(ScratchDb, DuplicateKeyErrorKeepsCodesAndRowStaysInInsert)
{
    auto m = masters();
    m->open();
    m->append();
    m->setValue("NAME", "DOPPIO");
    m->post();
    m->append();
    // The generator gives this record a new primary key, so the failure comes from the unique
    // index on NAME. The record stays in Insert, where the user could correct it or, as here,
    // cancel.
    m->setValue("NAME", "DOPPIO");
    try {
        m->post();
        FAIL() << "duplicate accepted";
    } catch (const FbError& e) {
        EXPECT_TRUE(e.isDuplicateKey()) << e.message().toStdString();
    }
    EXPECT_EQ(m->state(), DsState::Insert);
    m->cancel();
    EXPECT_EQ(m->recordCount(), 1);
}

TEST_F(ScratchDb, EditCancelDeleteLocateAndModel)
{
    auto m = masters();
    m->open();
    for (const char* n : {"ALFA", "BETA", "GAMMA"}) {
        m->append();
        m->setValue("NAME", n);
        m->setValue("AMOUNT", 1000.5);
        m->post();
    }
    DataSetModel model(m.get());
    model.setColumns({{"NAME", "Nome"}, {"AMOUNT", "Importo"}});
    EXPECT_EQ(model.rowCount(), 3);
    // Rows and columns count from 0, so this is the AMOUNT of BETA: 1000.5 shown with a dot for
    // thousands, a decimal comma and two decimals.
    EXPECT_EQ(model.displayText(1, 1), "1.000,50");
    ASSERT_TRUE(m->locate("NAME", "beta", true));
    m->edit();
    m->setValue("NAME", "ZETA");
    m->cancel();
    EXPECT_EQ(m->asString("NAME"), "BETA");
    // The locate above left BETA current, and cancel kept it so. The model reads from the data
    // set, so its row count falls without a reload.
    m->remove();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(m->locate("NAME", "BETA"));
    // The last argument accepts the start of a value, so GAM finds GAMMA; the third, used above
    // with "beta", ignores case.
    EXPECT_TRUE(m->locate("NAME", "GAM", false, true));
    tr->commit();
    EXPECT_EQ(count("select count(*) from MASTERS"), 2);
}

TEST_F(ScratchDb, PostSucceedsWhenTheRowCannotBeReadBackByKey)
{
    // Two columns named MASTER_ID: the select works, a re-read through a
    // derived table does not; the post must still count as done.
    auto d = std::make_unique<DataSet>(db, *tr);
    d->setSelectSql("select d.*, m.MASTER_ID from DETAILS d left join MASTERS m on m.MASTER_ID = d.MASTER_ID");
    d->setTable("DETAILS", "DETAIL_ID");
    d->open();
    d->append();
    d->setValue("DESCR", "RIGA");
    EXPECT_NO_THROW(d->post());
    EXPECT_EQ(d->state(), DsState::Browse);
    // With no fresh copy to load, the record keeps the values that were set before the post.
    EXPECT_EQ(d->asString("DESCR"), "RIGA");
    tr->commit();
    EXPECT_EQ(count("select count(*) from DETAILS where DESCR = 'RIGA'"), 1);
}

TEST(NamedParams, OnlyOutsideLiteralsAndComments)
{
    const auto p = parseNamedParams("select ':X', \"A:B\" from T -- :C\n where A = :A and B = :b /* :D */ and C = :A");
    // Names are upper-cased and listed once per occurrence, so A appears twice and each entry
    // matches one question mark by position. X, B within the quoted name, C and D sit in a
    // literal, a quoted identifier or a comment and are skipped.
    EXPECT_EQ(p.names, (QStringList{"A", "B", "A"}));
    EXPECT_EQ(p.sql.count('?'), 3);
    EXPECT_TRUE(p.sql.contains("':X'"));
}

} // namespace
