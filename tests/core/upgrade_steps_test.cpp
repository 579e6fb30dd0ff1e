// The version upgrade on a real database built at version 1: the log, the new
// columns, the version row; a second run; failing steps.

#include "core/schema/DbUpgrade.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "support/TestDb.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// The columns that makeVersion1 drops by default and the upgrade must bring back. The list has to
// name every column that the real step adds: if one stayed in the table, the whole ALTER would
// fail, as in the "partly there" case below.
const QStringList kNewColumns = {"I_CODICE_ATTO_RICHIESTA", "I_IMPORTO_DEBITO",    "I_IMPORTO_NOTIFICA",
                                 "I_IMPORTO_SANZIONI",      "I_IMPORTO_INTERESSI", "I_FLAG_IMPORTI_AGG",
                                 "PLICO_TIPO",              "NOTE"};

// The static helpers take the database as an argument so that a test can build several. The
// overloads without it work on t, which is new for each test, so schema changes don't carry over.
class UpgradeTest : public ::testing::Test {
protected:
    test::TestDb t;

    // The expected error lines show engine codes grouped with dots, as in 335.544.569, which is
    // the Italian form. The default locale is global to the process, so TearDown sets it back to C
    // for the tests that follow.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The same schema as a database of the first version: the envelope
    // columns of version 2 are missing and VERSIONI holds row 1 only.
    static void makeVersion1(test::TestDb& d, const QStringList& drop = kNewColumns)
    {
        // Column names can't be bound as parameters, so they are joined into the statement. Each
        // drop is committed before the next one.
        for (const QString& c : drop) {
            db::Query::exec(d.db, *d.tr, QStringLiteral("ALTER TABLE PLICHI_MUI DROP ") + c);
            d.tr->commit();
        }
        // Emptying the table first means that a row for version 2 found later can only come from
        // the run under test.
        db::Query::exec(d.db, *d.tr, QStringLiteral("delete from VERSIONI"));
        db::Query::exec(d.db, *d.tr,
                        QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) "
                                       "values (1, 'Versione 1', '2010-03-01')"));
        d.tr->commit();
    }
    void makeVersion1(const QStringList& drop = kNewColumns) { makeVersion1(t, drop); }

    static int versionRows(test::TestDb& d, int id)
    {
        // count(*) returns a row even when nothing matches, so a missing version gives 0 and not a
        // null.
        return db::Query::scalar(d.db, *d.tr, QStringLiteral("select count(*) from VERSIONI where VERSIONE_ID = :V"),
                                 {{QStringLiteral("V"), id}})
            .toInt();
    }
    int versionRows(int id) { return versionRows(t, id); }

    static bool columnsThere(test::TestDb& d, const QStringList& cols)
    {
        return DbUpgrade::ColumnsExist(d.db, *d.tr, QStringLiteral("PLICHI_MUI"), cols);
    }
    bool columnsThere(const QStringList& cols) { return columnsThere(t, cols); }

    // Checks the log line by line; "%T" stands for a time hh:mm:ss.
    static void expectLog(const QStringList& log, const QStringList& expected)
    {
        // The loop indexes expected by the size of log, so a length mismatch must stop here. The
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(log.size(), expected.size()) << log.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < log.size(); ++i) {
            QString line = expected[i];
            // The time mark becomes a word of plain letters before escaping, because escape()
            // would put a backslash before "%" and spoil the later replacement. The other
            // characters must be escaped, since the log lines hold "*", "(" and ".". So "ore %T"
            // passes through "ore TIMEHHMMSS" and ends up matching "ore 09:15:00".
            line.replace(QStringLiteral("%T"), QStringLiteral("TIMEHHMMSS"));
            QString pattern = QRegularExpression::escape(line);
            pattern.replace(QStringLiteral("TIMEHHMMSS"), QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
            // The anchors make the whole line count: without "$", an expected "=> OK" would also
            // accept "=> OK*".
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(log[i]).hasMatch())
                << "line " << i << ": " << log[i].toStdString();
        }
    }
};

const QString kStars(38, QLatin1Char('*'));

} // namespace

TEST_F(UpgradeTest, VersionOneDatabaseIsUpgraded)
{
    makeVersion1();
    ASSERT_FALSE(columnsThere({QStringLiteral("NOTE")}));
    DbUpgrade up(t.db, *t.tr);
    QStringList streamed;
    // Connected before the run, so that the streamed lines can be compared with the complete log,
    // order included.
    up.onLog = [&](const QString& s) { streamed << s; };
    EXPECT_TRUE(up.RunUpgrade(1));
    EXPECT_EQ(up.sqlError(), 0);
    expectLog(up.log(), {QStringLiteral("Inizio aggiornamento alle ore %T ..."), kStars,
                         QStringLiteral("* META DATI 2                        *"), kStars,
                         QStringLiteral("Aggiornamento tabella PLICHI_MUI => OK"),
                         QStringLiteral("Impostazione Versione DataBase => OK"),
                         QStringLiteral("Fine aggiornamento alle ore %T"),
                         QStringLiteral("Aggiornamento eseguito con successo.")});
    EXPECT_EQ(streamed, up.log());
    t.tr->commit();
    EXPECT_TRUE(columnsThere(kNewColumns));
    db::Query q(t.db, *t.tr, QStringLiteral("select COMMENTO, DATA from VERSIONI where VERSIONE_ID = 2"));
    q.execute();
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("Versione 2"));
    EXPECT_EQ(q.value(1).toDate(), QDate::currentDate());
    q.close();
    // The new columns take values.
    db::Query::exec(t.db, *t.tr,
                    QStringLiteral("insert into PLICHI_MUI (PLICHI_MUI_ID, NOTE, PLICO_TIPO, I_IMPORTO_DEBITO) "
                                   "values (1, 'nota', 'X', 12.5)"));
    EXPECT_EQ(db::Query::scalar(t.db, *t.tr, QStringLiteral("select NOTE from PLICHI_MUI where PLICHI_MUI_ID = 1"))
                  .toString(),
              QStringLiteral("nota"));
}

TEST_F(UpgradeTest, SecondRunFindsEverythingDone)
{
    makeVersion1();
    // Nothing is committed between the two runs; the second sees the first one's work because both
    // use the same transaction.
    ASSERT_TRUE(DbUpgrade(t.db, *t.tr).RunUpgrade(1));
    DbUpgrade again(t.db, *t.tr);
    EXPECT_TRUE(again.RunUpgrade(2));
    // The star after OK marks a step whose result was already there. The run still counts as a
    // success, and the version row is not inserted twice.
    expectLog(again.log(), {QStringLiteral("Inizio aggiornamento alle ore %T ..."), kStars,
                            QStringLiteral("* META DATI 2                        *"), kStars,
                            QStringLiteral("Aggiornamento tabella PLICHI_MUI => OK*"),
                            QStringLiteral("Impostazione Versione DataBase => OK*"),
                            QStringLiteral("Fine aggiornamento alle ore %T"),
                            QStringLiteral("Aggiornamento eseguito con successo.")});
    EXPECT_EQ(versionRows(2), 1);
}

TEST_F(UpgradeTest, FailingStepsWriteNoVersionRow)
{
    struct Case {
        const char* what;
        QStringList dropFirst;  // columns missing before the run
        UpgradeStep step;
        // The full log line: the step's title, then the engine code and the SQL code, for example
        // 335544569 and -104.
        QString errorLine;
    };
    const std::vector<Case> cases = {
        // A plain error of the engine (syntax).
        {"syntax error", kNewColumns,
         {QStringLiteral("Passo guasto"), QStringLiteral("ALTER TABLE PLICHI_MUI ADDD X INTEGER"),
          QStringLiteral("PLICHI_MUI"), {QStringLiteral("X")}},
         QStringLiteral("Passo guasto => ERROR 335.544.569 -104")},
        // "Unsuccessful metadata update" for a table that does not exist is not "already done".
        {"missing table", kNewColumns,
         {QStringLiteral("Tabella assente"), QStringLiteral("ALTER TABLE NON_ESISTE ADD X INTEGER"),
          QStringLiteral("NON_ESISTE"), {QStringLiteral("X")}},
         QStringLiteral("Tabella assente => ERROR 335.544.351 -607")},
        // One column already there makes the whole statement fail: the others are still missing.
        {"partly there", {QStringLiteral("PLICO_TIPO"), QStringLiteral("I_IMPORTO_DEBITO")},
         UpgradeStepsVersion2().front(),
         QStringLiteral("Aggiornamento tabella PLICHI_MUI => ERROR 335.544.351 -607")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case alters the schema, so it gets its own database; dropping the same columns
        // again in a shared one would fail.
        test::TestDb d;
        makeVersion1(d, c.dropFirst);
        DbUpgrade up(d.db, *d.tr, 2, {c.step});
        EXPECT_FALSE(up.RunUpgrade(1));
        // The result is 1 whatever the engine code was, and the last log line repeats it.
        EXPECT_EQ(up.sqlError(), 1);
        // Six lines instead of the eight of a good run: after the failed step there is no line for
        // the version row and none for the end time.
        expectLog(up.log(), {QStringLiteral("Inizio aggiornamento alle ore %T ..."), kStars,
                             QStringLiteral("* META DATI 2                        *"), kStars, c.errorLine,
                             QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1).")});
        // Committing first means that a version row left pending by the failed run would show up
        // in the count.
        d.tr->commit();
        EXPECT_EQ(versionRows(d, 2), 0);
        EXPECT_EQ(versionRows(d, 1), 1);
    }
}

TEST_F(UpgradeTest, EarlierStepsStayWhenALaterOneFails)
{
    // The columns that went through are kept, so the next run finds them ("OK*")
    // and completes the version row.
    makeVersion1();
    // The broken step goes after the real ones, so they have already run when it fails.
    std::vector<UpgradeStep> steps = UpgradeStepsVersion2();
    steps.push_back({QStringLiteral("Passo guasto"), QStringLiteral("ALTER TABLE NON_ESISTE ADD X INTEGER"),
                     QStringLiteral("NON_ESISTE"), {QStringLiteral("X")}});
    DbUpgrade failing(t.db, *t.tr, 2, steps);
    EXPECT_FALSE(failing.RunUpgrade(1));
    // contains() on a string list compares whole entries, so "=> OK*" would not satisfy this
    // check.
    EXPECT_TRUE(failing.log().contains(QStringLiteral("Aggiornamento tabella PLICHI_MUI => OK")));
    t.tr->commit();
    EXPECT_EQ(versionRows(2), 0);
    EXPECT_TRUE(columnsThere(kNewColumns));

    DbUpgrade next(t.db, *t.tr);
    // Starts from 1 again, since the failed run left no row for version 2. The columns now give
    // "OK*", but the version row gives a plain "OK" because it is written only now.
    EXPECT_TRUE(next.RunUpgrade(1));
    EXPECT_TRUE(next.log().contains(QStringLiteral("Aggiornamento tabella PLICHI_MUI => OK*")));
    EXPECT_TRUE(next.log().contains(QStringLiteral("Impostazione Versione DataBase => OK")));
    EXPECT_EQ(versionRows(2), 1);
}
