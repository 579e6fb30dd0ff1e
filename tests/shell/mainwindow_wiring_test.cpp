// The main window with the program's own list windows and search panel: the
// contracts list docked from the tree (kept across its nodes), the search
// panel docking it from any other window, the menu and toolbar commands each
// profile gets, and those commands run from their actions.

#include "../register/contratti_fixture.h"
#include "mainwindow_fixture.h"
#include "core/settings/Deployment.h"
#include "core/settings/LocalSettings.h"
#include "core/db/DataSet.h"
#include "core/util/PasswordHash.h"
#include "register/contracts/list/TfrmContratti.h"
#include "shell/NavBar.h"
#include "shell/SearchPanel.h"
#include "shell/TSplashForm.h"
#include "shell/TdlgChangePwd.h"
#include "shell/TfrmIdle.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qrv;
using namespace qrv::test;

namespace {

// Drives the main window with the real list windows over a small set of contracts, from login to
// docking, searching and running commands. SetUp inserts the rows, start() logs in, builds the
// window on the program's registry and opens the session, and select() moves the current tree
// node, which docks or refilters a list. The checks then read the docked window, the caption band
// and the contract numbers. Tests that go through several cases drop the window at the end of each
// pass, while the database and the scripted interface in ShellEnv live on.
class Wiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The year the list is expected to open on, so 24/1 shows up only in a search.
        GestYear = 2025;
        // Two years, two kinds, two users.
        add(2024, "24/1", "ARC", "ponte sul fiume", 1);
        // The only row with "S" as its last value, and therefore the only one under the
        // transparency-law node.
        add(2025, "25/1", "ARC", "strada comunale", 1, "S");
        add(2025, "25/2", "SP", "ponte pedonale", 1);
        // The only row of the operator; the others belong to user 1, the administrator.
        add(2025, "25/3", "SP", "ponte di servizio", ShellEnv::kOperatore);
        // Makes the rows permanent yet keeps the transaction open for the queries that follow.
        dm->Transaction.commitRetaining();
    }

    // Sets just the fields the tests tell rows apart by. The texts go through QLatin1String, so
    // they should stay plain ASCII.
    void add(int anno, const char* numero, const char* tipo, const char* oggetto, int utente,
             const char* avcp = "")
    {
        ContrattoRow r;
        r.anno = anno;
        r.numero = QLatin1String(numero);
        r.tipo = QLatin1String(tipo);
        r.oggetto = QLatin1String(oggetto);
        r.utente = utente;
        r.avcp = QLatin1String(avcp);
        insertContratto(r);
    }

    // Logs in with the program's registry of list windows.
    void start(const QString& profile = QStringLiteral("A"))
    {
        // The user has to be logged in before StartSession, which sets up the window for that
        // user's profile.
        s.loginAs(profile);
        w = s.makeWindow(&WorkspaceRegistry::instance());
        ASSERT_TRUE(w->StartSession());
        ASSERT_TRUE(w->LoggedIn);
    }

    // Goes through the tree's current item, as a click would. Selecting the node that is already
    // current changes nothing, so a test has to move away from it first.
    void select(QTreeWidgetItem* node)
    {
        // Stops here on a null node, such as a kind that contractKindNode did not find.
        ASSERT_NE(node, nullptr);
        node->treeWidget()->setCurrentItem(node);
    }

    // Docks an administration list from its panel, as the user does.
    void selectAdmin(QTreeWidgetItem* node)
    {
        w->AdvNavBarMain->setActivePanel(0);
        select(node);
    }

    // Null when some other window is docked, so the tests also use it to ask whether the contract
    // list is there at all.
    TfrmContratti* contratti() const { return qobject_cast<TfrmContratti*>(w->WorkSpaceList()); }

    // Declared before the window so that it outlives it.
    ShellEnv s;
    std::unique_ptr<TfrmMain> w;
};

// ------------------------------------------------------------------ docking

TEST_F(Wiring, TuttiIContrattiDocksTheContractListInPlaceOfAnotherList)
{
    start();
    // The login docks the contracts list at the root.
    ASSERT_NE(contratti(), nullptr);
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);

    selectAdmin(w->ga_NdUffici);
    // A QPointer turns null when its widget is deleted, which lets the test see below that the old
    // list was freed and not just hidden.
    QPointer<QWidget> uffici = w->WorkSpaceList();
    ASSERT_TRUE(uffici);
    EXPECT_EQ(uffici->objectName(), "frmUffici");

    w->AdvNavBarMain->setActivePanel(1);
    select(w->gest_NdContratti);
    TfrmContratti* list = contratti();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(uffici);  // the other list is gone
    EXPECT_EQ(list->objectName(), "frmContratti");
    EXPECT_EQ(list->parentWidget(), w->pnlWorkSpace);
    EXPECT_TRUE(list->isVisibleTo(w.get()));
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdContratti);
    EXPECT_EQ(bandText(*w), "Tutti i contratti");
    EXPECT_TRUE(list->NuovoTipo().isEmpty());  // "Nuovo" offers every kind
    // The year tabs and the rows of the selected year.
    EXPECT_FALSE(list->tsYears->isHidden());
    // Of the four rows 24/1 is missing because of its year; 25/3 is another user's, but an
    // administrator sees it.
    EXPECT_EQ(list->GetYear(), 2025);
    EXPECT_EQ(test::contractNumbers(), (QStringList{"25/1", "25/2", "25/3"}));
}

TEST_F(Wiring, KindAndOfficeNodesKeepTheListAndChangeItsBand)
{
    start();
    select(w->gest_NdContratti);
    // Held by QPointer, so the comparisons below also fail if the list is freed and replaced by a
    // new one.
    QPointer<TfrmContratti> list = contratti();
    ASSERT_TRUE(list);

    QTreeWidgetItem* sp = contractKindNode(*w, "SP");
    ASSERT_NE(sp, nullptr);
    select(sp);
    EXPECT_EQ(contratti(), list.data());  // the same window
    EXPECT_EQ(bandText(*w), "Scritture private");
    EXPECT_EQ(list->NuovoTipo(), "SP");   // its new-contract menu follows the kind
    // Of the 2025 rows, 25/1 is of kind ARC and drops out.
    EXPECT_EQ(test::contractNumbers(), (QStringList{"25/2", "25/3"}));

    // "Contratti degli Uffici": unfiltered, the band keeps the kind's caption.
    select(w->gest_NdUffici);
    EXPECT_EQ(contratti(), list.data());
    EXPECT_EQ(bandText(*w), "Scritture private");
    // 25/1 is back, which shows that the kind filter is gone even though the caption stays.
    EXPECT_EQ(test::contractNumbers(), (QStringList{"25/1", "25/2", "25/3"}));

    // The transparency-law node: the list asks the main window which node is selected.
    select(w->gest_NdAVCP);
    EXPECT_EQ(contratti(), list.data());
    EXPECT_TRUE(list->GetAVCP());
    // The neighbouring filter has to stay off, so the two nodes are not mixed up.
    EXPECT_FALSE(list->GetAPPALTI());
    EXPECT_EQ(test::contractNumbers(), QStringList{"25/1"});
    select(w->gest_NdContratti);
    // Leaving the node must clear its filter, or only 25/1 would remain listed.
    EXPECT_FALSE(list->GetAVCP());
    EXPECT_EQ(test::contractNumbers(), (QStringList{"25/1", "25/2", "25/3"}));
}

// ------------------------------------------------------------------ search

TEST_F(Wiring, SearchDocksTheContractListFromAnyWindowAndRunsTheSearch)
{
    // The starting points differ in what is docked and in which node is current, because the
    // search has to work out for itself whether a contract list must be docked.
    enum class From { AdminList, IdleWindow, KindNode, TuttiSelectedAdminDocked };
    struct Case {
        const char* name;
        From from;
        bool sameWindow;  // the docked contracts list is reused
    } cases[] = {{"administration list", From::AdminList, false},
                 {"idle window", From::IdleWindow, false},
                 {"contracts list on a kind", From::KindNode, true},
                 {"\"Tutti i contratti\" selected, other list docked", From::TuttiSelectedAdminDocked, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        switch (c.from) {
        case From::AdminList: selectAdmin(w->ga_NdBanche); break;
        case From::IdleWindow: selectAdmin(w->ga_NdSoggetti); break;
        case From::KindNode: select(contractKindNode(*w, "ARC")); break;
        // "Tutti i contratti" stays current in its own tree while the offices are docked.
        // Selecting it again would signal no change, so the search cannot count on that to bring
        // the list back.
        case From::TuttiSelectedAdminDocked:
            select(w->gest_NdContratti);
            selectAdmin(w->ga_NdUffici);
            break;
        }
        // Taken from WorkSpaceForm, the docked window of whatever sort, because it need not be a
        // list.
        QPointer<QWidget> before = w->WorkSpaceForm.data();
        ASSERT_TRUE(before);
        // Confirms that the starting point was really reached: a contract list is docked
        // beforehand only in the kind-node case.
        ASSERT_EQ(contratti() != nullptr, c.sameWindow);
        w->AdvNavBarMain->setActivePanel(2);

        s.env.ui.clear();
        // Found in the subjects of 24/1, 25/2 and 25/3, but not in "strada comunale" of 25/1.
        w->searchPanel->edOggetto->setText(QStringLiteral("ponte"));
        w->searchPanel->bSearch->click();
        EXPECT_TRUE(s.env.ui.shown.empty()) << s.env.ui.lastText().toStdString();

        TfrmContratti* list = contratti();
        ASSERT_NE(list, nullptr);
        // When the old window was freed, before is null and differs from the list, as the three
        // cases with sameWindow false expect.
        EXPECT_EQ(list == before.data(), c.sameWindow);
        EXPECT_EQ(bool(before), c.sameWindow);  // a window that was not the list is freed
        EXPECT_EQ(w->WorkSpaceForm.data(), list);
        EXPECT_TRUE(list->InSearchMode());
        EXPECT_TRUE(list->tsYears->isHidden());
        EXPECT_EQ(bandText(*w), "Contratti: pannello di ricerca");
        // Every year and kind the administrator may see.
        EXPECT_EQ(test::contractNumbers(), (QStringList{"24/1", "25/2", "25/3"}));
        EXPECT_EQ(SearchPanelOptions.oggetto, "ponte");
        // The search panel stays the active one.
        EXPECT_EQ(w->AdvNavBarMain->activePanel(), 2);
        // The criteria are also kept in the global SearchPanelOptions, so they are cleared before
        // the next case.
        w->searchPanel->ClearSearchPanel();
        // Destroyed here because the assignment in start() would otherwise build the new window
        // while the old one still exists.
        w.reset();
    }
}

TEST_F(Wiring, SearchOfAnOperatorAndASearchWithoutCriteria)
{
    start(QStringLiteral("O"));
    EXPECT_TRUE(w->AdvNavBarMain->isTabVisible(2));
    ASSERT_NE(contratti(), nullptr);

    // An operator finds only his own contracts.
    w->searchPanel->edOggetto->setText(QStringLiteral("ponte"));
    w->searchPanel->bSearch->click();
    ASSERT_NE(contratti(), nullptr);
    EXPECT_TRUE(contratti()->InSearchMode());
    // Three subjects contain the word, but only 25/3 belongs to the operator.
    EXPECT_EQ(test::contractNumbers(), QStringList{"25/3"});

    // No criterion: the message, and the list is left as it was.
    w->searchPanel->ClearSearchPanel();
    s.env.ui.clear();
    w->searchPanel->bSearch->click();
    EXPECT_EQ(s.env.ui.texts(), QStringList{"Selezionare almeno un criterio di ricerca."});
    // The result of the previous search is still listed: the refused search neither empties the
    // list nor reloads it.
    EXPECT_EQ(test::contractNumbers(), QStringList{"25/3"});

    // Activating the contract panel again restarts the list unfiltered.
    w->AdvNavBarMainChange(1);
    ASSERT_NE(contratti(), nullptr);
    // Search mode hides the year tabs, so both are checked to be sure that the list is back in its
    // normal state.
    EXPECT_FALSE(contratti()->InSearchMode());
    EXPECT_FALSE(contratti()->tsYears->isHidden());
}

// ------------------------------------------------------------------ commands

// The visible entries of a menu or toolbar: object names, "-" for a separator.
QStringList entries(const QList<QAction*>& actions, const QToolBar* bar = nullptr)
{
    // A toolbar button has an object name of its own: the action mmSignFile appears on the toolbar
    // as bFileSign. With a bar given, the names are therefore taken from its widgets. Hidden
    // entries are left out, so one list describes what a profile sees.
    QStringList out;
    for (QAction* a : actions) {
        if (!a->isVisible())
            continue;
        if (a->isSeparator())
            out << QStringLiteral("-");
        else if (bar)
            out << bar->widgetForAction(a)->objectName();
        else
            out << a->objectName();
    }
    return out;
}

// Matches the title exactly, mnemonic "&" included, and gives null when there is no such menu.
QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

TEST_F(Wiring, CommandsOfEachProfile)
{
    // In menu order, because the list is appended as it stands to the expected "Utiltà" entries.
    const QStringList folders = {"Apricartellalocalefiletemporanei1", "Apricartellafilescaricati1",
                                 "ApricartellaFileFirmati1",          "ApricartellaMOD691",
                                 "ApricartellaF231",                  "ApricartellalocaleMODRR1",
                                 "ApricartellalocalePlichiMUIXML1"};
    {
        // Before a login the session's commands are off.
        auto fresh = s.makeWindow(&WorkspaceRegistry::instance());
        // This window never ran StartSession, so it shows the state before any login.
        EXPECT_FALSE(fresh->bChangePwd->isEnabled());
        EXPECT_FALSE(fresh->mLogout->isEnabled());
        EXPECT_FALSE(fresh->mmMainRefresh->isEnabled());
        EXPECT_TRUE(fresh->mInfo->isEnabled());
    }
    struct Case {
        const char* profile;
        bool adminPanel;
    } cases[] = {{"A", true}, {"S", false}, {"D", false}, {"O", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        start(QString::fromLatin1(c.profile));
        QMenuBar* bar = w->menuBar();
        QStringList titles;
        for (QAction* a : bar->actions())
            titles << a->text();
        EXPECT_EQ(titles, (QStringList{"&Gestione", "&Utiltà", "&?"}));

        // The authority's data only for administrators.
        QStringList gestione{"Stamparegistrocontratti1", "-", "mmMainRefresh", "-", "Fiineprogramma1"};
        // The two extra entries go in front, so the rest of the menu is the same for every
        // profile.
        if (c.adminPanel)
            gestione = QStringList{"mmConfig", "-"} + gestione;
        // The backup entry is listed for all profiles, since for the others it is disabled but not
        // hidden.
        EXPECT_EQ(entries(menuTitled(bar, "&Gestione")->actions()), gestione);
        EXPECT_EQ(entries(menuTitled(bar, "&Utiltà")->actions()),
                  QStringList({"ConfigurazioneFirmaDigitale1", "-", "mLogout", "bChangePwd", "-", "mSyncDropBox", "-",
                               "mmBackupDatabases", "mmBackupDatabasesHistory", "-", "mmSignFile", "-"}) +
                      folders);
        EXPECT_EQ(entries(menuTitled(bar, "&?")->actions()),
                  (QStringList{"mInfo", "mHelp", "-", "Verificaaggiornamentipirecenti1", "-",
                               "Programmaassistenzaremota1"}));
        // The backup button is there for administrators only.
        QStringList toolbar{"bmainRefresh", "-",      "bChangePwd",     "bLogout",    "-",         "bSyncDropBox",
                            "bFileSign",    "-",      "bHelp",          "bInfo",      "bRemoteControl", "bWWWUpdate",
                            "bSettings",    "-",      "bClose"};
        if (c.adminPanel) {
            // The order of the inserts matters. bBackup goes in first, at 4, right after bLogout;
            // then bConfig at 2 and its separator at 3 push it along. The result begins
            // bmainRefresh, -, bConfig, -, bChangePwd, bLogout, bBackup.
            toolbar.insert(4, QStringLiteral("bBackup"));
            toolbar.insert(2, QStringLiteral("bConfig"));
            toolbar.insert(3, QStringLiteral("-"));
        }
        EXPECT_EQ(entries(w->tbMain->actions(), w->tbMain), toolbar);
        // Nothing the session offers is disabled but the backup for those
        // who are not administrators.
        QList<QAction*> offered = w->tbMain->actions();
        // Adds the menu entries to the toolbar's, so a command present in both places is simply
        // checked twice.
        for (QAction* m : bar->actions())
            offered += m->menu()->actions();
        for (QAction* a : offered) {
            // Hidden entries (the administrators' ones for the others) count as disabled.
            if (!a->isVisible())
                continue;
            // For an administrator the expected value is true throughout. For the others it is
            // false just for the two backup actions, and as bBackup is hidden and skipped above,
            // mmBackupDatabases is the one found disabled.
            EXPECT_EQ(a->isEnabled(), c.adminPanel || (a != w->mmBackupDatabases && a != w->bBackup))
                << a->objectName().toStdString();
        }

        EXPECT_EQ(w->AdvNavBarMain->isTabVisible(0), c.adminPanel);
        EXPECT_TRUE(w->AdvNavBarMain->isTabVisible(1));
        EXPECT_TRUE(w->AdvNavBarMain->isTabVisible(2));
        w.reset();
    }

    // Captions and hints of the shared commands.
    start();
    // Caption and hint are listed separately because some differ, as with "Disconnetti" and
    // "Disconnetti utente".
    struct Text {
        const char* name;
        const char* caption;
        const char* hint;
    } texts[] = {{"mmMainRefresh", "Aggiorna dati", "Aggiorna dati"},
                 {"Fiineprogramma1", "Fine sessione di lavoro", "Fine sessione di lavoro"},
                 {"mLogout", "Disconnetti", "Disconnetti utente"},
                 {"bChangePwd", "Cambio password", "Cambio password"},
                 {"mInfo", "Informazioni...", "Informazioni su..."},
                 {"mHelp", "Manuale d'Uso", "Manuale d'Uso"},
                 {"Programmaassistenzaremota1", "Programma assistenza remota", "Programma per assistenza remota"}};
    for (const Text& t : texts) {
        // Found by object name, so renaming an action breaks this lookup even if its caption stays
        // the same.
        auto* a = w->findChild<QAction*>(QLatin1String(t.name));
        ASSERT_NE(a, nullptr) << t.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(t.caption)) << t.name;
        EXPECT_EQ(a->toolTip(), QString::fromUtf8(t.hint)) << t.name;
    }
    // Fatal on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(w->folderActions.size(), LocalFolderCommands().size());
    for (size_t i = 0; i < w->folderActions.size(); ++i)
        EXPECT_EQ(w->folderActions[i]->text(), QString::fromUtf8(LocalFolderCommands()[i].caption));
}

TEST_F(Wiring, CambioPasswordChangesThePasswordOfTheLoggedUser)
{
    struct Case {
        const char* profile;
        int userId;
        const char* userName;
    } cases[] = {{"A", 1, "ADMIN"}, {"O", ShellEnv::kOperatore, "OPER"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        start(QString::fromLatin1(c.profile));
        // Reads the password column straight from the table, so the check does not depend on what
        // the dialog reports.
        const auto stored = [](int id) {
            return db::Query::scalar(dm->Database, dm->Transaction,
                                     QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"),
                                     {{QStringLiteral("ID"), id}})
                .toString();
        };
        // The user who is not logged in: the operator when user 1 is, and user 1 otherwise. That
        // row must come out unchanged.
        const int other = c.userId == 1 ? ShellEnv::kOperatore : 1;
        const QString otherBefore = stored(other);

        QString page;
        s.env.ui.clear();
        s.env.ui.dialogScripts.push_back([&](QDialog& d) {
            // A cast to a reference throws if some other dialog opens, so a wrong dialog cannot
            // pass unnoticed.
            auto& dlg = dynamic_cast<TdlgChangePwd&>(d);
            // The first tab carries the name of the logged-in user, compared after the dialog has
            // closed.
            page = dlg.pager->tabText(0);
            dlg.edNewPwd->setText(QStringLiteral("Nuova-123"));
            dlg.edConfirm->setText(QStringLiteral("Nuova-123"));
            return int(QDialog::Accepted);
        });
        w->bChangePwd->trigger();
        EXPECT_EQ(s.env.ui.dialogsRun, std::vector<QString>{"qrv::TdlgChangePwd"});
        EXPECT_EQ(page, QString::fromLatin1(c.userName));
        EXPECT_EQ(s.env.ui.texts(), QStringList{"La password è stata cambiata."});
        // The column holds a hash, so the new password is verified against it and not compared as
        // text.
        EXPECT_TRUE(verifyPassword(QStringLiteral("Nuova-123"), stored(c.userId)));
        EXPECT_EQ(stored(other), otherBefore);

        // Cancelled: no message.
        s.env.ui.clear();
        // No script is queued this time, and the dialog then counts as cancelled.
        w->bChangePwd->trigger();
        EXPECT_EQ(s.env.ui.dialogsRun.size(), 1u);
        EXPECT_TRUE(s.env.ui.shown.empty());
        w.reset();
    }
}

TEST_F(Wiring, CommandsRunTheirTargetsAndCatchErrors)
{
    start();
    // "Informazioni...": the splash window as a closable box.
    bool closable = false;
    s.env.ui.dialogScripts.push_back([&](QDialog& d) {
        // Read while the box is open, since the dialog belongs to the command.
        closable = dynamic_cast<TSplashForm&>(d).IsClosable();
        return int(QDialog::Accepted);
    });
    w->mInfo->trigger();
    EXPECT_EQ(s.env.ui.dialogsRun, std::vector<QString>{"qrv::TSplashForm"});
    EXPECT_TRUE(closable);

    // "Manuale d'Uso": nothing without the file, opened when it is there.
    w->mHelp->trigger();
    // A missing manual is passed over in silence: no file is opened and no message shown.
    EXPECT_TRUE(s.env.ui.openedFiles.empty());
    EXPECT_TRUE(s.env.ui.shown.empty());
    // An empty file will do, as only its presence decides whether the command opens it.
    QFile manual(ApplicationDir + "manuale.pdf");
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.close();
    w->mHelp->trigger();
    EXPECT_EQ(s.env.ui.openedFiles, std::vector<QString>{ApplicationDir + "manuale.pdf"});

    // "Programma assistenza remota": the deployment's address.
    const QString ini = QDir(s.env.folder()).filePath("deploy.ini");
    {
        // The inner block closes the file before load() reads it.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[DEPLOY]\nREMOTE_ASSISTANCE_URL=https://assistenza.example.it/qrv\n");
    }
    Deployment::instance().load(ini);
    w->Programmaassistenzaremota1->trigger();
    // Replaces the settings just loaded, so the test address does not stay in the process-wide
    // deployment.
    Deployment::instance().load(QDir(s.env.folder()).filePath("missing.ini"));
    EXPECT_EQ(s.env.ui.openedUrls, std::vector<QString>{"https://assistenza.example.it/qrv"});

    // A folder command opens its own folder.
    s.env.ui.clear();
    // The folders are global settings too, so they are copied here and put back after the command
    // has run.
    const TDirectory saved = LocalSettings.Directory;
    LocalSettings.Directory.FileMod69Dir = QDir(s.env.folder()).filePath("MOD69");
    // Created beforehand so that the command finds its folder in place.
    QDir().mkpath(LocalSettings.Directory.FileMod69Dir);
    auto* mod69 = w->findChild<QAction*>(QStringLiteral("ApricartellaMOD691"));
    ASSERT_NE(mod69, nullptr);
    mod69->trigger();
    LocalSettings.Directory = saved;
    EXPECT_EQ(s.env.ui.openedFiles, std::vector<QString>{QDir(s.env.folder()).filePath("MOD69")});

    // An error inside a command is reported, never thrown out of the action.
    for (QAction* a : {w->mInfo, w->bChangePwd}) {
        SCOPED_TRACE(a->objectName().toStdString());
        s.env.ui.clear();
        // Throws from inside the running dialog, so the exception travels up through the command's
        // own code.
        s.env.ui.dialogScripts.push_back([](QDialog&) -> int { throw std::runtime_error("finestra non disponibile"); });
        // Exceptions must not leave a slot called by Qt, so each command has to catch its own and
        // show the text of what().
        EXPECT_NO_THROW(a->trigger());
        EXPECT_EQ(s.env.ui.texts(), QStringList{"finestra non disponibile"});
    }
}

} // namespace
