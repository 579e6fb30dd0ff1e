// The login cycle of the main window: the login request posted on the first
// activation, the start-up after a successful login, a cancelled login, a
// failed start-up that offers the login again, and logging out and in as
// another user.

#include "mainwindow_fixture.h"
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "shell/NavBar.h"
#include "shell/TSplashForm.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmIdle.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

namespace {

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeWindow();
        w->HideLookAndFeel = [this] { ++lookAndFeelHidden; };
    }

    // A main window whose login prompt runs the script's steps, then cancels.
    void makeWindow()
    {
        w = s.makeWindow(&registry);
        w->LoginPrompt = [this] {
            ++prompts;
            if (script.empty())
                return false;
            auto step = std::move(script.front());
            script.pop_front();
            return step();
        };
    }

    // A login step that succeeds as a user of the profile.
    std::function<bool()> loginAs(const QString& profile)
    {
        return [this, profile] {
            if (!dm->Database.isOpen())
                dm->Database.open(localParams(s.env.dbPath()));
            s.loginAs(profile);
            dm->GetDatabaseVersion();
            return true;
        };
    }

    void runEvents()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    int warnings(const QString& text) const
    {
        int n = 0;
        for (const auto& m : s.env.ui.shown)
            n += m.text == text && m.title == QStringLiteral("Attenzione");
        return n;
    }

    ShellEnv s;
    WorkspaceRegistry registry;
    std::unique_ptr<TfrmMain> w;
    std::deque<std::function<bool()>> script;
    int prompts = 0;
    int lookAndFeelHidden = 0;
};

} // namespace

TEST_F(Login, RequestIsPostedOnFirstActivationOnly)
{
    script = {loginAs(QStringLiteral("A"))};
    w->show();
    EXPECT_EQ(prompts, 0);  // posted, not called from the activation
    runEvents();
    EXPECT_EQ(prompts, 1);
    w->hide();
    w->show();
    w->activateWindow();
    runEvents();
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(w->LoggedIn);
}

TEST_F(Login, StartUpAfterLogin)
{
    TSplashForm splash;
    w->SplashForm = &splash;
    w->SplashMinimumMs = 1000;
    bool splashShownWhileWaiting = false;
    script = {[&] {
        const bool ok = loginAs(QStringLiteral("A"))();
        // Runs during the splash pause only if the pause keeps the event loop going.
        QTimer::singleShot(20, [&] { splashShownWhileWaiting = splash.isVisible(); });
        return ok;
    }};
    s.setEmbedded(true);
    dm->ConfManager->Denominazione = QStringLiteral("Comune di <Prova> & C.");
    w->show();
    runEvents();

    EXPECT_TRUE(splashShownWhileWaiting);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(splash.lbDBVersion->text(), TSplashForm::DatabaseVersionText(DBVersion, DBVersionDate));
    EXPECT_TRUE(w->LoggedIn);
    EXPECT_FALSE(PrimaEsecuzione);
    EXPECT_TRUE(w->AdvNavBarMain->isVisible());
    EXPECT_EQ(w->AdvNavBarMain->activePanel(), 1);
    EXPECT_EQ(w->AdvNavBarMain->caption(1), QStringLiteral("Gestione"));
    EXPECT_EQ(w->gTree->currentItem(), w->gest_NdRoot);
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);
    EXPECT_TRUE(w->mLogout->isEnabled());
    EXPECT_TRUE(w->mmMainRefresh->isEnabled());
    EXPECT_EQ(s.env.ui.waitDepth, 0);
    // Status bar.
    EXPECT_EQ(w->statusPanels[6]->text(), QStringLiteral("localhost*"));
    EXPECT_EQ(w->statusPanels[4]->text(), QStringLiteral("ADMIN"));
    EXPECT_EQ(w->statusPanels[8]->text(), QStringLiteral("Amministratore"));
    EXPECT_TRUE(w->statusPanels[0]->text().contains(QStringLiteral("Comune di &lt;Prova&gt; &amp; C.")));
    EXPECT_EQ(w->statusPanels[10]->text(), (ApplicationDir + QStringLiteral("Database/QRV.FDB")).toHtmlEscaped());
    // The work folders exist and the file storage's work folder is the download folder.
    EXPECT_EQ(dm->FileStorage->FSWorkDir, LocalSettings.Directory.FileDownloadDir);
}

TEST_F(Login, CancelledLoginEndsWithoutTheExitQuestion)
{
    w->show();
    runEvents();
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(QuitWithoutConfirm);
    EXPECT_TRUE(w->IsShutDown());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(s.env.ui.shown.empty());
    EXPECT_EQ(s.saves, 1);  // a login given up still writes the settings
}

// "Fine sessione" at the first login: the program ends without the exit
// question, and the settings file is written with the look chosen in the
// login window (the rest of the file kept).
TEST(LoginGivenUp, TheLookChosenInTheLoginWindowIsKept)
{
    ShellEnv s;
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    w->LoginPrompt = [] { return ShowUserLogin(); };
    w->SaveSettings = [] { return SaveLocalSettings(); };
    ApplStyle = 2;
    TdlgUserLogin::ApplyStyle = nullptr;
    QFile ini(LocalSettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[USER_SETTINGS]\r\nAPPL_STYLE=2\r\n; a comment\r\n[OTHER]\r\nKEY=VALUE\r\n");
    ini.close();
    s.env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& login = dynamic_cast<TdlgUserLogin&>(d);
        login.cbLookAndFeel->setCurrentIndex(6);
        emit login.cbLookAndFeel->activated(6);
        login.bFineSessione->click();
        return d.result();
    });
    w->show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(w->IsShutDown());
    EXPECT_TRUE(s.env.ui.shown.empty());  // no exit question
    EXPECT_EQ(ApplStyle, 6);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("APPL_STYLE=6")) << text.constData();
    EXPECT_TRUE(text.contains("; a comment")) << text.constData();
    EXPECT_TRUE(text.contains("KEY=VALUE")) << text.constData();
    EXPECT_TRUE(text.contains("[DATABASE]")) << text.constData();
    ApplStyle = 0;
}

TEST_F(Login, FailedStartUpIsReportedAndTheLoginOfferedAgain)
{
    QString reported;
    script = {[&] {
        s.loginAs(QStringLiteral("A"));
        // The shared tables cannot be opened: the connection is gone.
        dm->CloseDatabase();
        try {
            dm->OpenTables();
        } catch (const std::exception& e) {
            reported = StartupErrorText(e, QStringLiteral("ADMIN"));
        }
        return true;
    }};
    w->show();
    runEvents();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(warnings(reported), 1);
    EXPECT_FALSE(w->LoggedIn);
    EXPECT_FALSE(w->AdvNavBarMain->isVisible());
    EXPECT_EQ(prompts, 2);  // offered again; the script then cancels
    EXPECT_TRUE(w->IsShutDown());
    EXPECT_EQ(s.saves, 0);  // a start that failed writes no settings
    EXPECT_EQ(s.env.ui.waitDepth, 0);
}

TEST_F(Login, AStartThatFailsLeavesTheSettingsFileAsItWas)
{
    struct Case {
        const char* what;
        std::deque<std::function<bool()>> logins;
    };
    const QDateTime long_ago(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    const QByteArray text = "[DATABASE]\r\nUSERNAME=MARIO\r\n; a comment\r\n[USERSETTINGS]\r\nAPPL_STYLE=2\r\n";
    for (const bool startUpFails : {false, true}) {
        SCOPED_TRACE(startUpFails ? "the start-up after the login failed" : "the login failed");
        makeWindow();
        w->SaveSettings = [] { return SaveLocalSettings(); };
        // The login meets an error that ends the program (an upgrade
        // refused, the file storage not connected).
        if (!startUpFails)
            w->LoginEndedInError = [] { return true; };
        if (startUpFails)
            script = {[this] {
                s.loginAs(QStringLiteral("A"));
                dm->CloseDatabase();  // the shared tables cannot be opened
                return true;
            }};
        QFile ini(LocalSettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(text);
        ASSERT_TRUE(ini.flush());
        ASSERT_TRUE(ini.setFileTime(long_ago, QFileDevice::FileModificationTime));
        ini.close();
        w->show();
        runEvents();
        EXPECT_TRUE(w->IsShutDown());
        EXPECT_FALSE(w->LoggedIn);
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_EQ(ini.readAll(), text);
        EXPECT_EQ(QFileInfo(ini).lastModified().toUTC(), long_ago) << "the file was written again";
        ini.close();
    }
}

TEST_F(Login, LogoutAndLoginAsAnotherUser)
{
    script = {loginAs(QStringLiteral("A")), loginAs(QStringLiteral("O"))};
    w->show();
    runEvents();
    ASSERT_TRUE(w->LoggedIn);
    EXPECT_TRUE(w->AdvNavBarMain->isTabVisible(0));
    EXPECT_EQ(w->gest_ModRR->childCount(), 3);

    w->mLogout->trigger();
    // Logged out at once: database closed, navigation hidden, idle workspace.
    EXPECT_FALSE(dm->Database.isOpen());
    EXPECT_FALSE(w->AdvNavBarMain->isVisible());
    EXPECT_NE(qobject_cast<TfrmIdle*>(w->WorkSpaceForm.data()), nullptr);
    EXPECT_EQ(lookAndFeelHidden, 1);
    EXPECT_FALSE(w->mLogout->isEnabled());
    EXPECT_EQ(prompts, 1);  // the new login is posted
    runEvents();
    EXPECT_EQ(prompts, 2);
    ASSERT_TRUE(w->LoggedIn);
    EXPECT_FALSE(w->AdvNavBarMain->isTabVisible(0));
    EXPECT_EQ(childCaptions(w->gest_ModRR), QStringList({QStringLiteral("RAGIONERIA")}));
    EXPECT_EQ(w->statusPanels[4]->text(), QStringLiteral("OPER"));
    EXPECT_TRUE(s.env.ui.shown.empty());
}

// The attachment removed under a running session (server restart, an
// administrator): "Aggiorna dati" attaches again and goes on; after a second
// removal, logout and login give a working session.
TEST_F(Login, AfterALostConnectionRefreshAndLoginWorkAgain)
{
    const auto killMain = [] {
        db::Transaction own(dm->Database);
        const qlonglong id = db::Query::scalar(dm->Database, own,
                                               QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE"))
                                 .toLongLong();
        own.commit();
        db::Database other;
        other.open(dm->Database.params());
        db::Transaction tr(other);
        db::Query::exec(other, tr, QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID"),
                        {{QStringLiteral("ID"), id}});
        tr.commit();
    };
    const auto officeCount = [] {
        return db::Query::scalar(dm->Database, dm->Transaction, QStringLiteral("select count(*) from UFFICI")).toInt();
    };
    script = {loginAs(QStringLiteral("A")), loginAs(QStringLiteral("A"))};
    w->show();
    runEvents();
    ASSERT_TRUE(w->LoggedIn);
    const int offices = officeCount();
    // A contract was opened: its parties and attachments follow the list.
    dm->ContrattiOpenByID(0);  // open, with no row
    ContrattiSoggettiDataSet()->open();
    ContrattiAllegatiDataSet()->open();

    killMain();
    EXPECT_TRUE(dm->ConnectionLost());
    w->mmMainRefresh->trigger();
    EXPECT_TRUE(s.env.ui.shown.empty()) << s.env.ui.shown.front().text.toStdString();
    EXPECT_FALSE(dm->ConnectionLost());
    EXPECT_EQ(w->gest_ModRR->childCount(), 3);
    s.addOffice(QStringLiteral("DOPO L'AGGIORNAMENTO"));
    EXPECT_EQ(officeCount(), offices + 1);

    killMain();
    w->mLogout->trigger();
    EXPECT_FALSE(dm->Database.isOpen());
    runEvents();
    ASSERT_TRUE(w->LoggedIn);
    EXPECT_EQ(prompts, 2);
    s.addOffice(QStringLiteral("DOPO IL NUOVO ACCESSO"));
    EXPECT_EQ(officeCount(), offices + 2);
    EXPECT_TRUE(s.env.ui.shown.empty());
}

TEST(StartupError, Messages)
{
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    const db::FbError noPriv(QStringLiteral("no permission for SELECT access to TABLE UTENTI"),
                             {db::gds::no_priv, 335544352}, -551);
    const db::FbError otherRole(QStringLiteral("role error"), {335544353}, -551);
    const db::FbError otherDb(QStringLiteral("Unable to complete network request to host"),
                              {db::gds::network_error}, -902);
    const std::runtime_error plain("Impossibile creare la cartella");
    EXPECT_EQ(StartupErrorText(noPriv, QStringLiteral("MARIO")),
              QStringLiteral("L'utente MARIO non possiede i privilegi per accedere all'applicazione."));
    EXPECT_EQ(StartupErrorText(otherRole, QStringLiteral("MARIO")), QStringLiteral("Interbase error335.544.353 -551"));
    EXPECT_EQ(StartupErrorText(otherDb, QStringLiteral("MARIO")),
              QStringLiteral("Unable to complete network request to host"));
    EXPECT_EQ(StartupErrorText(plain, QStringLiteral("MARIO")), QStringLiteral("Impossibile creare la cartella"));
    QLocale::setDefault(QLocale::c());
}
