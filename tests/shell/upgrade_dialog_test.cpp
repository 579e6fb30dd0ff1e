// The upgrade dialog on the data module's database: its log, its outcome
// boxes, "Continua", and at most one run per program run.

#include "core/DbUpgrade.h"
#include "core/Tdm.h"
#include "core/db/Query.h"
#include "shell/TdlgDBUpgrade.h"
#include "support/TdmEnv.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

class UpgradeDialogTest : public ::testing::Test {
protected:
    test::TdmEnv env;

    void SetUp() override
    {
        TdlgDBUpgrade::ResetRunFlag();
        auto& d = *env.data;
        for (const char* c : {"I_CODICE_ATTO_RICHIESTA", "I_IMPORTO_DEBITO", "I_IMPORTO_NOTIFICA", "I_IMPORTO_SANZIONI",
                              "I_IMPORTO_INTERESSI", "I_FLAG_IMPORTI_AGG", "PLICO_TIPO", "NOTE"}) {
            db::Query::exec(d.Database, d.Transaction, QStringLiteral("ALTER TABLE PLICHI_MUI DROP ") + QLatin1String(c));
            d.Transaction.commit();
        }
        db::Query::exec(d.Database, d.Transaction, QStringLiteral("delete from VERSIONI"));
        db::Query::exec(d.Database, d.Transaction,
                        QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) values (1, 'Versione 1', "
                                       "'2010-03-01')"));
        d.Transaction.commit();
        ASSERT_TRUE(d.CheckForDatabaseUpdate());
    }

    // Runs the dialog as the login does: first activation, then "Continua".
    QStringList runDialog(std::unique_ptr<DbUpgrade> upgrade, bool* result)
    {
        QStringList memo;
        env.ui.dialogScripts.push_back([&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgDBUpgrade&>(dlg);
            if (upgrade)
                d.SetUpgrade(std::move(upgrade));
            d.FormActivate();
            memo = d.sqlMemo->toPlainText().split(QLatin1Char('\n'));
            d.bContinua->click();
            return d.result();
        });
        *result = TdlgDBUpgrade::Execute();
        return memo;
    }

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
    ASSERT_EQ(memo.size(), 8) << memo.join('|').toStdString();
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
    const QStringList again = runDialog(nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_FALSE(again.join('|').contains(QStringLiteral("META DATI")));
    EXPECT_EQ(versionRows(2), 1);
}

TEST_F(UpgradeDialogTest, FailingStepEndsWithCancelAndNoVersionRow)
{
    UpgradeStep bad{QStringLiteral("Aggiornamento tabella PLICHI_MUI"),
                    QStringLiteral("ALTER TABLE PLICHI_MUI ADD NOTE VARCHAR(256), ADD NOTE VARCHAR(10)"),
                    QStringLiteral("PLICHI_MUI"),
                    {QStringLiteral("NOTE")}};
    bool ok = true;
    const QStringList memo = runDialog(
        std::make_unique<DbUpgrade>(env.data->Database, env.data->Transaction, 2, std::vector<UpgradeStep>{bad}), &ok);
    EXPECT_FALSE(ok);
    ASSERT_GE(memo.size(), 2);
    EXPECT_TRUE(memo[memo.size() - 2].startsWith(QStringLiteral("Aggiornamento tabella PLICHI_MUI => ERROR ")));
    EXPECT_EQ(memo.last(), QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1)."));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Errore durante l'aggiornamento."));
    EXPECT_EQ(env.ui.shown[0].title, QStringLiteral("Avviso"));
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Critical);
    EXPECT_EQ(versionRows(2), 0);
    EXPECT_TRUE(env.data->CheckForDatabaseUpdate());
}

TEST_F(UpgradeDialogTest, ContinuaBeforeTheUpgradeRanDoesNotContinue)
{
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgDBUpgrade&>(dlg);
        d.bContinua->click();
        return d.result();
    });
    EXPECT_FALSE(TdlgDBUpgrade::Execute());
    EXPECT_EQ(versionRows(2), 0);
}
