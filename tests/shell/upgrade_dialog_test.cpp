// The upgrade dialog on the data module's database: its log, its outcome
// boxes, "Continua", and at most one run per program run.

#include "core/schema/DbUpgrade.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "shell/TdlgDBUpgrade.h"
#include "support/TdmEnv.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Fixture that puts the database back to version 1, then drives the modal dialog through a script
// queued in env.ui: Execute opens the dialog, and the script activates it, reads its log and
// presses a button. The tests judge a run by what it leaves behind: the log lines, the recorded
// message boxes, the value of Execute and the rows in VERSIONI.
class UpgradeDialogTest : public ::testing::Test {
protected:
    test::TdmEnv env;

    void SetUp() override
    {
        // The flag is static and outlives a dialog, so it also outlives a test in the same
        // process. Without the reset, a later test would find its upgrade refused, as the second
        // run in VersionOneIsUpgradedOnceAndContinues is.
        TdlgDBUpgrade::ResetRunFlag();
        auto& d = *env.data;
        // These columns are taken away so that the upgrade has to add them; a column still in
        // place would be read as already done.
        for (const char* c : {"I_CODICE_ATTO_RICHIESTA", "I_IMPORTO_DEBITO", "I_IMPORTO_NOTIFICA", "I_IMPORTO_SANZIONI",
                              "I_IMPORTO_INTERESSI", "I_FLAG_IMPORTI_AGG", "PLICO_TIPO", "NOTE"}) {
            db::Query::exec(d.Database, d.Transaction, QStringLiteral("ALTER TABLE PLICHI_MUI DROP ") + QLatin1String(c));
            // Firebird completes structural changes at commit, so one drop is finished before the
            // next one touches the same table.
            d.Transaction.commit();
        }
        // With the table emptied first, the row for version 1 is the only one, whatever versions
        // the new database recorded.
        db::Query::exec(d.Database, d.Transaction, QStringLiteral("delete from VERSIONI"));
        db::Query::exec(d.Database, d.Transaction,
                        QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) values (1, 'Versione 1', "
                                       "'2010-03-01')"));
        d.Transaction.commit();
        // The tests need an update that is due. A fatal failure in SetUp makes GoogleTest skip the
        // test body, so none runs on a wrong start.
        ASSERT_TRUE(d.CheckForDatabaseUpdate());
    }

    // Runs the dialog as the login does: first activation, then "Continua".
    QStringList runDialog(std::unique_ptr<DbUpgrade> upgrade, bool* result)
    {
        // The script fills memo by reference while Execute is running, so the list is complete by
        // the time it is returned.
        QStringList memo;
        env.ui.dialogScripts.push_back([&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgDBUpgrade&>(dlg);
            // A null upgrade leaves the dialog with its own steps. A given one passes to the
            // dialog, and must do so before FormActivate, which runs it.
            if (upgrade)
                d.SetUpgrade(std::move(upgrade));
            d.FormActivate();
            // The upgrade has finished when FormActivate returns, so the log is complete here,
            // before the click can close the dialog.
            memo = d.sqlMemo->toPlainText().split(QLatin1Char('\n'));
            d.bContinua->click();
            return d.result();
        });
        *result = TdlgDBUpgrade::Execute();
        return memo;
    }

    // Counts rows instead of testing for one, so that a version recorded twice shows as 2 and one
    // never recorded as 0.
    int versionRows(int v)
    {
        return db::Query::scalar(env.data->Database, env.data->Transaction,
                                 QStringLiteral("select count(*) from VERSIONI where VERSIONE_ID = :V"),
                                 {{QStringLiteral("V"), v}})
            .toInt();
    }
};

} // namespace

TEST_F(UpgradeDialogTest, VersionOneIsUpgradedOnceAndContinues)
{
    bool ok = false;
    const QStringList memo = runDialog(nullptr, &ok);
    EXPECT_TRUE(ok);
    // Eight lines: the start, three of banner, two steps, the end and the outcome. The check is
    // fatal because the indexes below rely on it.
    ASSERT_EQ(memo.size(), 8) << memo.join('|').toStdString();
    // The time of day stands between the two fixed ends, so only these are compared.
    EXPECT_TRUE(memo[0].startsWith(QStringLiteral("Inizio aggiornamento alle ore ")));
    EXPECT_TRUE(memo[0].endsWith(QStringLiteral(" ...")));
    EXPECT_EQ(memo[1], QString(38, QLatin1Char('*')));
    EXPECT_EQ(memo[2], QStringLiteral("* META DATI 2                        *"));
    EXPECT_EQ(memo[3], QString(38, QLatin1Char('*')));
    EXPECT_EQ(memo[4], QStringLiteral("Aggiornamento tabella PLICHI_MUI => OK"));
    EXPECT_EQ(memo[5], QStringLiteral("Impostazione Versione DataBase => OK"));
    EXPECT_TRUE(memo[6].startsWith(QStringLiteral("Fine aggiornamento alle ore ")));
    EXPECT_EQ(memo[7], QStringLiteral("Aggiornamento eseguito con successo."));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Aggiornamento del database alla versione 2\reseguito con successo."));
    EXPECT_EQ(env.ui.shown[0].title, QStringLiteral("Avviso"));
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Information);
    EXPECT_FALSE(env.data->CheckForDatabaseUpdate());
    EXPECT_EQ(env.data->GetDatabaseVersion(), 2);

    // A second activation in the same run does not upgrade again, and does not let the program go on.
    env.ui.clear();
    // SetUp's reset is not repeated here, so the flag of the first run still stands. ok is still
    // true from that run, and must be overwritten with false.
    const QStringList again = runDialog(nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_FALSE(again.join('|').contains(QStringLiteral("META DATI")));
    // Still one row: the first run wrote it and the second added none.
    EXPECT_EQ(versionRows(2), 1);
}

TEST_F(UpgradeDialogTest, FailingStepEndsWithCancelAndNoVersionRow)
{
    // Adding NOTE twice in one statement makes the database refuse it. SetUp has dropped NOTE, so
    // the step is not taken as already done and the statement really runs.
    UpgradeStep bad{QStringLiteral("Aggiornamento tabella PLICHI_MUI"),
                    QStringLiteral("ALTER TABLE PLICHI_MUI ADD NOTE VARCHAR(256), ADD NOTE VARCHAR(10)"),
                    QStringLiteral("PLICHI_MUI"),
                    {QStringLiteral("NOTE")}};
    // Starts as true so that the false expected below can only come from the dialog.
    bool ok = true;
    const QStringList memo = runDialog(
        std::make_unique<DbUpgrade>(env.data->Database, env.data->Transaction, 2, std::vector<UpgradeStep>{bad}), &ok);
    EXPECT_FALSE(ok);
    ASSERT_GE(memo.size(), 2);
    // The database's own error text follows the prefix, so the rest of the line is left out of the
    // comparison.
    EXPECT_TRUE(memo[memo.size() - 2].startsWith(QStringLiteral("Aggiornamento tabella PLICHI_MUI => ERROR ")));
    EXPECT_EQ(memo.last(), QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1)."));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Errore durante l'aggiornamento."));
    EXPECT_EQ(env.ui.shown[0].title, QStringLiteral("Avviso"));
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Critical);
    EXPECT_EQ(versionRows(2), 0);
    // With no row for version 2, the update still reads as due.
    EXPECT_TRUE(env.data->CheckForDatabaseUpdate());
}

TEST_F(UpgradeDialogTest, ContinuaBeforeTheUpgradeRanDoesNotContinue)
{
    // The script skips FormActivate, so the click comes when no upgrade has run, and a plain press
    // of the button must not count as success.
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgDBUpgrade&>(dlg);
        d.bContinua->click();
        return d.result();
    });
    EXPECT_FALSE(TdlgDBUpgrade::Execute());
    EXPECT_EQ(versionRows(2), 0);
}

// Esc (or the window's close) after a good upgrade is "Continua": the login
// goes on to the main window. Before the upgrade ran, or after a failed one,
// it still ends the program.
TEST_F(UpgradeDialogTest, EscapeAfterAGoodUpgradeContinues)
{
    struct Case {
        const char* name;
        bool runUpgrade;
        bool failing;
        bool expected;
    };
    const Case cases[] = {
        {"after a good upgrade", true, false, true},
        {"after a failed upgrade", true, true, false},
        {"before the upgrade ran", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to version 1 for each case (columns already added read as done).
        TdlgDBUpgrade::ResetRunFlag();
        // Without this, the row written by the first case would still be there when the later ones
        // count rows for version 2.
        db::Query::exec(env.data->Database, env.data->Transaction,
                        QStringLiteral("delete from VERSIONI where VERSIONE_ID = 2"));
        env.data->Transaction.commit();
        env.ui.clear();
        // The table does not exist, so the step fails in whichever order the cases run. A step on
        // NOTE of PLICHI_MUI would not do here: the first case has already added that column.
        UpgradeStep bad{QStringLiteral("Aggiornamento tabella PLICHI_MUI"),
                        QStringLiteral("ALTER TABLE NESSUNA_TABELLA ADD NOTE VARCHAR(256)"),
                        QStringLiteral("NESSUNA_TABELLA"),
                        {QStringLiteral("NOTE")}};
        auto upgrade = c.failing ? std::make_unique<DbUpgrade>(env.data->Database, env.data->Transaction, 2,
                                                               std::vector<UpgradeStep>{bad})
                                 : nullptr;
        env.ui.dialogScripts.push_back([&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgDBUpgrade&>(dlg);
            if (upgrade)
                d.SetUpgrade(std::move(upgrade));
            if (c.runUpgrade)
                d.FormActivate();
            // The key goes to the dialog as a person would press it.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers the key before it returns, so the result is settled on the next
            // line and the event can live on the stack.
            QCoreApplication::sendEvent(&d, &esc);
            return d.result();
        });
        EXPECT_EQ(TdlgDBUpgrade::Execute(), c.expected);
        EXPECT_EQ(versionRows(2), c.expected ? 1 : 0);
    }
}

// The amounts the upgrade adds hold cents of large sums, as in a new database.
TEST_F(UpgradeDialogTest, UpgradedAmountColumnsKeepCentsOfLargeSums)
{
    bool ok = false;
    runDialog(nullptr, &ok);
    ASSERT_TRUE(ok);
    auto& d = *env.data;
    // A column's row in the system tables names only the domain behind it; the type is kept with
    // the domain, hence the join.
    for (const char* column : {"I_IMPORTO_DEBITO", "I_IMPORTO_NOTIFICA", "I_IMPORTO_SANZIONI", "I_IMPORTO_INTERESSI"}) {
        SCOPED_TRACE(column);
        // 27 is DOUBLE PRECISION in the system tables, 10 would be FLOAT.
        EXPECT_EQ(db::Query::scalar(d.Database, d.Transaction,
                                    QStringLiteral("select F.RDB$FIELD_TYPE from RDB$RELATION_FIELDS RF "
                                                   "join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                                   "where RF.RDB$RELATION_NAME = 'PLICHI_MUI' "
                                                   "and RF.RDB$FIELD_NAME = :C"),
                                    {{QStringLiteral("C"), QLatin1String(column)}})
                      .toInt(),
                  27);
    }
    // The value needs more digits than a FLOAT has: near 1234567 its steps are 0.125, so
    // 1234567.89 would come back as 1234567.875.
    db::Query::exec(d.Database, d.Transaction,
                    QStringLiteral("insert into PLICHI_MUI (PLICHI_MUI_ID, I_IMPORTO_DEBITO) "
                                   "values (gen_id(GEN_PLICHI_MUI_ID, 1), :V)"),
                    {{QStringLiteral("V"), 1234567.89}});
    EXPECT_DOUBLE_EQ(db::Query::scalar(d.Database, d.Transaction,
                                       QStringLiteral("select max(I_IMPORTO_DEBITO) from PLICHI_MUI"))
                         .toDouble(),
                     1234567.89);
}
