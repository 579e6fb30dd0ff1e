// What each profile sees of the administrators' entries, and the status bar.

#include "mainwindow_fixture.h"
#include "shell/NavBar.h"
#include "shell/NavigationTrees.h"

#include <QAction>
#include <QLabel>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

// Checks what administrators see in the main window and the texts of its status bar. The first
// test reads the bare mapping from administrator or not to the visibility flags. The second logs
// in as four profiles in turn, hangs its own actions on the window and runs StartSession, which
// applies the flags to them. The last passes a hand-filled StatusBarInfo to StatusBarTexts and
// needs no window.
TEST(MainWindowProfile, VisibilityTable)
{
    EXPECT_EQ(VisibilityForProfile(true), (ProfileVisibility{true, true, true, true, true}));
    EXPECT_EQ(VisibilityForProfile(false), (ProfileVisibility{false, false, false, false, false}));
}

TEST(MainWindowProfile, AppliedToTheWindowAfterLogin)
{
    // Only "A" is an administrator, so c.admin doubles as the expected value of the checks that
    // depend on the profile.
    struct Case {
        const char* profile;
        bool admin;
    } cases[] = {{"A", true}, {"S", false}, {"D", false}, {"O", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ShellEnv s;
        s.loginAs(QString::fromLatin1(c.profile));
        // Declared before the window, which receives its address, so that it is destroyed after
        // it.
        WorkspaceRegistry none;
        auto w = s.makeWindow(&none);
        // The entries of the commands that SetProfile governs.
        w->bConfig = new QAction(QStringLiteral("Impostazione dati Ente"), w.get());
        w->AdvToolBarSeparator4 = new QAction(w.get());
        w->mmConfig = new QAction(QStringLiteral("Impostazioni dati Ente"), w.get());
        w->N3 = new QAction(w.get());
        w->mmBackupDatabases = new QAction(QStringLiteral("Backup database"), w.get());
        w->bBackup = new QAction(w.get());
        ASSERT_TRUE(w->StartSession());

        EXPECT_EQ(w->AdvNavBarMain->isTabVisible(0), c.admin);
        EXPECT_TRUE(w->AdvNavBarMain->isTabVisible(1));
        EXPECT_EQ(w->bConfig->isVisible(), c.admin);
        EXPECT_EQ(w->bConfig->isEnabled(), c.admin);
        EXPECT_EQ(w->mmConfig->isVisible(), c.admin);
        EXPECT_EQ(w->mmConfig->isEnabled(), c.admin);
        EXPECT_EQ(w->AdvToolBarSeparator4->isVisible(), c.admin);
        EXPECT_EQ(w->N3->isVisible(), c.admin);
        // The menu entry is checked for being enabled, while the toolbar button bBackup has to
        // disappear for the other profiles.
        EXPECT_EQ(w->mmBackupDatabases->isEnabled(), c.admin);
        EXPECT_EQ(w->bBackup->isVisible(), c.admin);
        // The search panel's tab stays hidden until its form is there.
        EXPECT_FALSE(w->AdvNavBarMain->isTabVisible(2));
    }
}

TEST(MainWindowStatusBar, PanelsOnEachEngine)
{
    StatusBarInfo info;
    // The angle brackets and the ampersand are there to show whether the texts are escaped for
    // HTML.
    info.denominazione = QStringLiteral("Comune di <Borgo> & Valle");
    info.username = QStringLiteral("MARIO<1>");
    info.profilonome = QStringLiteral("Dirigente");
    info.databaseServer = QStringLiteral("srv-db");
    info.databasePath = QStringLiteral("/dati/QRV.FDB");
    info.applicationDir = QStringLiteral("/opt/qrv/");

    info.embedded = false;
    QStringList t = StatusBarTexts(info);
    // Fatal on a wrong size, since the lines below index up to t[10].
    ASSERT_EQ(t.size(), 11);
    EXPECT_EQ(t[3], QStringLiteral("<b>Utente:</b>"));
    EXPECT_EQ(t[4], QStringLiteral("MARIO&lt;1&gt;"));
    EXPECT_EQ(t[5], QStringLiteral("<b>Server:</b>"));
    EXPECT_EQ(t[6], QStringLiteral("srv-db"));
    EXPECT_EQ(t[7], QStringLiteral("<b>Profilo</b>:"));
    EXPECT_EQ(t[8], QStringLiteral("Dirigente"));
    EXPECT_EQ(t[9], QStringLiteral("<b>DataBase:</b>"));
    EXPECT_EQ(t[10], QStringLiteral("/dati/QRV.FDB"));
    EXPECT_TRUE(t[1].isEmpty());
    EXPECT_TRUE(t[2].isEmpty());
    // Reading the panel back as rich text must give the original name; unescaped, <Borgo> would be
    // taken for a tag and lost.
    QTextDocument doc;
    doc.setHtml(t[0]);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Comune di <Borgo> & Valle"));

    info.embedded = true;
    t = StatusBarTexts(info);
    // With the embedded engine the server and path set above are ignored: the path becomes
    // applicationDir, with its closing slash, plus Database/QRV.FDB.
    EXPECT_EQ(t[6], QStringLiteral("localhost*"));
    EXPECT_EQ(t[10], QStringLiteral("/opt/qrv/Database/QRV.FDB"));
}
