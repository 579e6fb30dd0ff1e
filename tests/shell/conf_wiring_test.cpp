// The main window's authority-data command and register print, and the
// contract list's wizard and register hooks, on a logged-in window.

#include "core/settings/ConfManager.h"
#include "mainwindow_fixture.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/print/TdlgRegOptions.h"
#include "shell/TdlgConf.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace qrv;

TEST(ConfWiring, AuthorityDataAndRegisterCommands)
{
    test::ShellEnv s;
    s.loginAs("A");
    auto w = s.makeWindow(&WorkspaceRegistry::instance());
    ASSERT_TRUE(w->StartSession());
    ui::ScriptedUi& ui = s.env.ui;

    // The contract list gets the wizard, its copy and the register print.
    const ContrattiHooks& hooks = contrattiHooks();
    EXPECT_TRUE(static_cast<bool>(hooks.execWizard));
    EXPECT_TRUE(static_cast<bool>(hooks.applyWizard));
    EXPECT_TRUE(static_cast<bool>(hooks.stampaRegistro));

    // "Impostazioni dati Ente": loaded, shown, saved.
    ASSERT_NE(w->mmConfig, nullptr);
    EXPECT_TRUE(w->mmConfig->isEnabled());
    ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TdlgConf&>(d);
        dlg.xDenominazione->setText("COMUNE DI VIA MENU");
        dlg.xCodFis->setText("80000000001");
        dlg.bSalva->click();
        return d.result();
    });
    w->mmConfig->trigger();
    EXPECT_EQ(ui.dialogsRun.size(), 1u);
    {
        auto second = s.env.openSecond();
        db::Transaction tr(*second);
        EXPECT_EQ(db::Query::scalar(*second, tr, "select VAL_STR from CONF where PARAM = 'DENOMINAZIONE'").toString(),
                  "COMUNE DI VIA MENU");
    }

    // "Stampa registro contratti" and the list's "Registro" open the options.
    auto* registro = w->findChild<QAction*>("Stamparegistrocontratti1");
    ASSERT_NE(registro, nullptr);
    EXPECT_TRUE(registro->isEnabled());
    QStringList captions;
    const auto cancel = [&](QDialog& d) {
        captions << d.windowTitle();
        static_cast<TdlgRegOptions&>(d).bAnnulla->click();
        return d.result();
    };
    ui.dialogScripts.push_back(cancel);
    registro->trigger();
    ui.dialogScripts.push_back(cancel);
    hooks.stampaRegistro();
    EXPECT_EQ(captions, QStringList({"Stampa registro", "Stampa registro"}));
    EXPECT_TRUE(ui.openedFiles.empty());

    // Not offered to the other profiles.
    w.reset();
    s.loginAs("O");
    w = s.makeWindow(&WorkspaceRegistry::instance());
    ASSERT_TRUE(w->StartSession());
    EXPECT_FALSE(w->mmConfig->isVisible());
    EXPECT_FALSE(w->bConfig->isVisible());
    EXPECT_TRUE(w->findChild<QAction*>("Stamparegistrocontratti1")->isEnabled());
}
