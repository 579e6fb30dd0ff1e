// A working day over the network, counted: the real login dialog and main
// window on a private Firebird server, reached through a relay that counts
// the round trips of every action, and the contract list, editor, Mod. 69
// form and attachment dialog driven as a user drives them. Each action must
// stay within the round trips an office network allows.

#include "../register/contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/dm/Tdm.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/FileStorageManager.h"
#include "filings/forms/FormsHooks.h"
#include "filings/forms/TdlgMod69.h"
#include "register/contracts/ContrattiGrid.h"
#include "register/contracts/TdlgAttach.h"
#include "register/contracts/TdlgContratti.h"
#include "register/contracts/TfrmContratti.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmMain.h"
#include "shell/WorkspaceRegistry.h"
#include "support/FbServer.h"
#include "support/Relay.h"
#include "support/TdmEnv.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace qrv;
using namespace qrv::test;

namespace {

constexpr const char* kAdminPassword = "test-admin-pw";

void processEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The office's register in small: a few contracts of this year, the newest
// ones with parties, attachments, a deal group, Mod. 69 with its frames and
// an F23. Written into the local copy before it goes to the server.
struct Register {
    int tipAllegato = 0;
    std::vector<int> contracts;  // newest last
};

Register writeRegister()
{
    Register r;
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;
    const auto next = [&](const char* gen) {
        return db::Query::scalar(d, t, QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(QLatin1String(gen)))
            .toInt();
    };
    insertUfficio(1, QStringLiteral("UFFICIO CONTRATTI"));
    r.tipAllegato = next("GEN_TIP_ALLEGATI_ID");
    db::Query::exec(d, t, "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI) values (:I, 'PLANIMETRIA', 'A')",
                    {{"I", r.tipAllegato}});
    const int year = QDate::currentDate().year();
    for (int i = 1; i <= 4; ++i) {
        ContrattoRow c;
        c.anno = year;
        c.numero = QString::number(i);
        c.ufficio = 1;
        c.data = QDate(year, 1, i);
        c.oggetto = QStringLiteral("MANUTENZIONE DELLA STRADA N. %1").arg(i);
        c.testo = QStringLiteral("L'anno %1, il giorno %2, sono comparsi i signori... ").arg(year).arg(i).repeated(20);
        c.creazione = QDateTime(QDate(year, 1, i), QTime(9, 0));
        const int id = insertContratto(c);
        r.contracts.push_back(id);
        if (i < 2)
            continue;
        for (int p = 0; p < 3; ++p)
            linkContrattoSoggetto(id, insertSoggetto(QStringLiteral("PRIVATO"), QStringLiteral("ROSSI %1").arg(p)));
        for (int a = 0; a < 2; ++a)
            db::Query::exec(d, t,
                            "insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, TIP_ALLEGATO_ID, "
                            "FILE_NAME) values (gen_id(GEN_CONTRATTI_ALLEGATI_ID, 1), :C, :T, :N)",
                            {{"C", id}, {"T", r.tipAllegato}, {"N", QStringLiteral("ALLEGATO%1.PDF").arg(a)}});
        const int gruppo = next("GEN_MUI_GRUPPI_NEGOZI_ID");
        db::Query::exec(d, t,
                        "insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR) "
                        "values (:G, :C, 1)",
                        {{"G", gruppo}, {"C", id}});
        db::Query::exec(d, t,
                        "insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID) "
                        "values (gen_id(GEN_MUI_NEGOZI_ID, 1), :G)",
                        {{"G", gruppo}});
        for (int m = 0; m < 2; ++m) {
            const int mod69 = next("GEN_MOD69_ID");
            db::Query::exec(d, t, "insert into MOD69 (MOD69_ID, CONTRATTO_ID) values (:M, :C)", {{"M", mod69}, {"C", id}});
            db::Query::exec(d, t,
                            "insert into MOD69_QB (MOD69_QB_ID, MOD69_ID, NORD) values (gen_id(GEN_MOD69_QB_ID, 1), :M, 1)",
                            {{"M", mod69}});
            db::Query::exec(d, t,
                            "insert into MOD69_QC (MOD69_QC_ID, MOD69_ID, NORD) values (gen_id(GEN_MOD69_QC_ID, 1), :M, 1)",
                            {{"M", mod69}});
            db::Query::exec(d, t,
                            "insert into MOD69_QD (MOD69_QD_ID, MOD69_ID, NORD) values (gen_id(GEN_MOD69_QD_ID, 1), :M, 1)",
                            {{"M", mod69}});
        }
        db::Query::exec(d, t, "insert into MODF23 (MODF23_ID, CONTRATTO_ID) values (gen_id(GEN_MODF23_ID, 1), :C)",
                        {{"C", id}});
    }
    t.commit();
    return r;
}

// The round trips allowed to each action.
struct Budget {
    const char* action;
    quint64 limit;
};

class OfficeRoundTrips : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg = writeRegister();
        dm->CloseDatabase();
        dbPath = server.copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB"));
        relay = std::make_unique<Relay>(server.port());
        // Not the embedded engine: the login's connection page is filled in.
        QFile::remove(ApplicationDir + QLatin1String(kEmbeddedEngineMarker));
        DatabaseServer = relay->host();
        DatabasePath = dbPath;
        DBUserName = QStringLiteral("SYSDBA");
        DBUserPassword = server.sysdbaPassword();
        UserLogged.username = QStringLiteral("ADMIN");
        QuitWithoutConfirm = false;
        PrimaEsecuzione = false;
        InstallFormsHooks();
        LocalSettings.Directory.FileTempDir = env.folder() + QLatin1Char('/');
    }

    void TearDown() override
    {
        window.reset();
        QuitWithoutConfirm = false;
        LocalSettings.Directory.FileTempDir.clear();
    }

    // Starts counting an action.
    void begin() { relay->resetCount(); }
    // Ends it: the round trips it took, kept for the report.
    quint64 end(const char* action)
    {
        processEvents();
        const quint64 n = relay->roundTrips();
        counted[action] = n;
        return n;
    }

    // The login dialog filled in as a user does and its "Connetti".
    bool login()
    {
        TdlgUserLogin& dlg = UserLoginDialog();
        dlg.FormShow();
        dlg.edUserName->setText(QStringLiteral("ADMIN"));
        dlg.edUserPasswd->setText(QLatin1String(kAdminPassword));
        dlg.edServerName->setText(relay->host());
        dlg.edDatabasePath->setText(dbPath);
        dlg.edDbUserName->setText(QStringLiteral("SYSDBA"));
        dlg.edDbUserPassword->setText(server.sysdbaPassword());
        if (!dlg.ConnectToDatabase())
            return false;
        dlg.FormToDbParams();
        return true;
    }

    TfrmContratti* list() const { return qobject_cast<TfrmContratti*>(window->WorkSpaceList()); }

    // The grid's row of a contract.
    int rowOf(int contractId) const
    {
        db::DataSet* ds = dm->ContrattiDataSet();
        const int key = ds->fieldIndex(QStringLiteral("CONTRATTO_ID"));
        for (int r = 0; r < ds->fetchedCount(); ++r)
            if (ds->valueAt(r, key).toInt() == contractId)
                return r;
        return -1;
    }

    // A click on the contract's row of the list.
    void click(int contractId)
    {
        const int row = rowOf(contractId);
        ASSERT_GE(row, 0);
        list()->dgContr->setCurrentIndex(list()->model->index(row, 0));
    }

    // Opens the contract in the editor (a double click on its row); work
    // runs in the editor, which then closes through the script's result.
    void edit(int contractId, const char* openAction, const std::function<int(TdlgContratti&)>& work)
    {
        click(contractId);
        processEvents();
        env.ui.dialogScripts.push_back([&, openAction](QDialog& d) {
            auto& e = static_cast<TdlgContratti&>(d);
            e.show();
            end(openAction);
            return work(e);
        });
        begin();
        list()->EditContratto();
    }

    TdmEnv env;
    FbServer server;
    Register reg;
    QString dbPath;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<TfrmMain> window;
    std::map<std::string, quint64> counted;
};

} // namespace

TEST_F(OfficeRoundTrips, EveryActionOfTheDayWithinItsRoundTrips)
{
    // Log in, to the first paint of the main window with its contract list.
    window = std::make_unique<TfrmMain>();
    window->SaveSettings = [] { return true; };
    window->HideLookAndFeel = [] {};
    window->SplashMinimumMs = 0;
    window->Registry = &WorkspaceRegistry::instance();
    bool loggedIn = false;
    window->LoginPrompt = [&] { return loggedIn = login(); };
    begin();
    window->show();
    for (int i = 0; i < 50 && !window->LoggedIn; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(loggedIn) << env.ui.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(window->LoggedIn);
    ASSERT_NE(list(), nullptr);
    window->grab();
    const quint64 withRecovery = end("login");
    // The recovery of interrupted saves, which the login runs too, is not
    // counted here: it is measured alone and taken off.
    begin();
    dm->FileStorage->RecoverInDoubt();
    const quint64 recovery = end("recovery of interrupted saves");
    counted["login"] = withRecovery > recovery ? withRecovery - recovery : 0;
    EXPECT_EQ(dm->ContrattiDataSet()->fetchedCount(), 4);

    // Row clicks before the editor was ever used.
    begin();
    click(reg.contracts[0]);
    click(reg.contracts[1]);
    end("row click, editor never used");

    // The first contract: opened, looked at, closed.
    const int a = reg.contracts[3], b = reg.contracts[2], c = reg.contracts[1];
    edit(a, "open a contract", [&](TdlgContratti& e) {
        EXPECT_EQ(e.dgSoggetti->model()->rowCount(), 3);
        EXPECT_EQ(e.dgAllegati->model()->rowCount(), 2);
        EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
        EXPECT_EQ(e.dgModF23->model()->rowCount(), 1);
        begin();
        e.aAnnulla->trigger();
        return e.result();
    });
    end("back to the list");
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join(QLatin1Char('|')).toStdString();

    // Another row of the list, after the editor was used.
    begin();
    click(reg.contracts[0]);
    end("row click");
    begin();
    click(c);
    end("row click, second");

    // A second contract: the Mod. 69 form opened and cancelled, saved unchanged.
    edit(b, "open a second contract", [&](TdlgContratti& e) {
        EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
        e.dgMod69->setCurrentIndex(e.dgMod69->model()->index(0, 0));
        env.ui.dialogScripts.push_back([](QDialog& d) {
            d.show();
            return static_cast<int>(QDialog::Rejected);
        });
        begin();
        e.findChild<QPushButton*>(QStringLiteral("bModificaMod69"))->click();
        end("open and cancel the Mod. 69 form");
        begin();
        e.Salva();
        return e.result();
    });
    end("save unchanged");

    // A third: a file attached, a field changed, saved.
    const QString file = env.folder() + QStringLiteral("/planimetria.pdf");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 planimetria");
    }
    quint64 attachTrips = 0;
    edit(c, "open a third contract", [&](TdlgContratti& e) {
        env.ui.fileAnswers = {file};
        env.ui.dialogScripts.push_back([](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            dlg.bSfoglia->click();
            dlg.bSalva->click();
            return d.result();
        });
        begin();
        EXPECT_TRUE(e.NuovoAllegato(reg.tipAllegato)) << env.ui.texts().join(QLatin1Char('|')).toStdString();
        attachTrips = end("attach a file");
        EXPECT_EQ(e.dgAllegati->model()->rowCount(), 3);
        e.eCig->setText(QStringLiteral("Z0000000001"));
        begin();
        e.Salva();
        return e.result();
    });
    end("save a change");
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction,
                                "select NUMERO_CIG from CONTRATTI where CONTRATTO_ID = :I", {{"I", c}})
                  .toString(),
              "Z0000000001");

    std::string report;
    for (const auto& [action, n] : counted)
        report += "  " + action + ": " + std::to_string(n) + "\n";
    std::printf("round trips per action:\n%s", report.c_str());

    const Budget budgets[] = {
        {"login", 50},
        {"open a contract", 15},
        {"open a second contract", 15},
        {"open a third contract", 15},
        {"row click, editor never used", 0},
        {"row click", 0},
        {"row click, second", 0},
        {"back to the list", 5},
        // Six and the upload of a small file (one blob of a few segments).
        {"attach a file", 8},
        {"open and cancel the Mod. 69 form", 5},
        {"save unchanged", 10},
        {"save a change", 10},
    };
    for (const Budget& budget : budgets) {
        ASSERT_TRUE(counted.count(budget.action)) << budget.action;
        EXPECT_LE(counted[budget.action], budget.limit) << budget.action;
    }
    (void)attachTrips;
}
