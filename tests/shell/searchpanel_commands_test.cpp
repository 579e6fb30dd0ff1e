// The main menu and toolbar commands of the search-panel unit: the
// information box, the manual, the remote-assistance address, the local
// folders and the administrators' commands.
#include "core/settings/ConfManager.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "shell/SearchPanel.h"
#include "shell/TSplashForm.h"
#include "support/TdmEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Rewrites the file from scratch with a single key, then loads it into the shared Deployment
// instance, which outlives the calling test. The ASSERT leaves only this helper: if the file
// cannot be opened, the caller goes on with whatever address was loaded before.
void writeDeployment(const QString& path, const QString& url)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[DEPLOY]\nREMOTE_ASSISTANCE_URL=" + url.toUtf8() + "\n");
    // Closing flushes the buffered text to disk; load opens the file by its path and could
    // otherwise find it still empty.
    f.close();
    Deployment::instance().load(path);
}

TEST(MainCommands, OnlyHttpAndHttpsAddressesAreWebAddresses)
{
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {{"https://assistenza.example.it/qs", true},
                 {"http://example.it", true},
                 {"HTTPS://EXAMPLE.IT/x", true},
                 {"  https://example.it  ", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"ftp://example.it", false},
                 {"smb://server/share", false},
                 {"www.example.it", false},
                 {"http://", false},
                 {"/usr/bin/xterm", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsWebAddress(QString::fromUtf8(c.url)), c.ok) << c.url;
}

TEST(MainCommands, RemoteAssistanceOpensOnlyAWebAddress)
{
    test::TdmEnv env;
    const QString ini = QDir(env.folder()).filePath("deploy.ini");
    writeDeployment(ini, "file:///bin/sh");
    EXPECT_FALSE(ExecAssistenzaRemota());
    EXPECT_TRUE(env.ui.openedUrls.empty());
    EXPECT_TRUE(env.ui.openedFiles.empty());
    EXPECT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");

    // An empty address is refused as well. The message list still holds the first refusal, so only
    // the opened addresses are checked here.
    writeDeployment(ini, "");
    EXPECT_FALSE(ExecAssistenzaRemota());
    EXPECT_TRUE(env.ui.openedUrls.empty());

    writeDeployment(ini, "https://assistenza.example.it/qs");
    EXPECT_TRUE(ExecAssistenzaRemota());
    EXPECT_EQ(env.ui.openedUrls, std::vector<QString>{"https://assistenza.example.it/qs"});
    // The Deployment instance is shared with later tests, hence a last load from a path this test
    // never wrote.
    Deployment::instance().load(QDir(env.folder()).filePath("missing.ini"));
}

TEST(MainCommands, AdministratorCommandsCheckTheProfileWhenTheyRun)
{
    test::TdmEnv env;
    for (const char* profile : {"S", "D", "O", ""}) {
        env.loginAs(profile, 3);
        env.ui.clear();
        // The flags show whether a callback ran. The dialog callback would return true, so a false
        // result cannot be mistaken for a cancelled dialog.
        bool dialog = false, backup = false;
        EXPECT_FALSE(ExecConfigEnte([&] { return dialog = true; })) << profile;
        EXPECT_FALSE(ExecBackupDatabases([&] { backup = true; })) << profile;
        EXPECT_FALSE(dialog) << profile;
        EXPECT_FALSE(backup) << profile;
        // One message for each of the two commands. It must be an ASSERT, because the lines below
        // index the list.
        ASSERT_EQ(env.ui.shown.size(), 2u) << profile;
        EXPECT_EQ(env.ui.shown[0].text, AdminOnlyText());
        EXPECT_EQ(env.ui.shown[0].title, "Attenzione");
    }

    env.loginAs("A", 1);
    env.ui.clear();
    QString seen;
    // The callback stands in for the dialog: it edits the parameters in memory, and its result
    // says whether the user confirmed.
    EXPECT_TRUE(ExecConfigEnte([&] {
        seen = dm->ConfManager->RepertorioYearRestart;  // loaded before the dialog
        dm->ConfManager->Denominazione = "COMUNE DI PROVA";
        return true;
    }));
    EXPECT_EQ(seen, "S");
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
    // Emptying the value in memory makes the reload prove something: without this, the text left
    // by the callback would pass the check even if nothing had been saved.
    dm->ConfManager->Denominazione.clear();
    ASSERT_TRUE(dm->ConfManager->LoadParams());
    EXPECT_EQ(dm->ConfManager->Denominazione, "COMUNE DI PROVA");  // saved

    // Cancelled dialog: nothing saved.
    EXPECT_FALSE(ExecConfigEnte([] {
        dm->ConfManager->Denominazione = "ALTRO";
        return false;
    }));
    // The cancelled callback has already put "ALTRO" in memory, so only a fresh load tells what
    // the database holds.
    ASSERT_TRUE(dm->ConfManager->LoadParams());
    EXPECT_EQ(dm->ConfManager->Denominazione, "COMUNE DI PROVA");

    bool backup = false;
    EXPECT_TRUE(ExecBackupDatabases([&] { backup = true; }));
    EXPECT_TRUE(backup);

    // A configuration that cannot be loaded: the dialog is not shown.
    db::Query::exec(dm->Database, dm->Transaction, "delete from CONF where PARAM = 'DENOMINAZIONE'");
    // This case comes last because it removes a parameter row that the loads above need.
    bool shown = false;
    EXPECT_FALSE(ExecConfigEnte([&] { return shown = true; }));
    EXPECT_FALSE(shown);
    EXPECT_EQ(env.ui.lastText(), "Errore durante il caricamento dei dati.");
}

TEST(MainCommands, ManualAndFolders)
{
    test::TdmEnv env;  // ApplicationDir is the test's folder
    // Must run before the file is created below, while the manual is still missing.
    EXPECT_FALSE(ExecManuale());
    EXPECT_TRUE(env.ui.openedFiles.empty());
    EXPECT_TRUE(env.ui.shown.empty());  // a missing manual does nothing
    QFile manual(ApplicationDir + "manuale.pdf");
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    // An empty file will do: the command is expected to hand over the path, whatever the file
    // holds.
    manual.close();
    EXPECT_TRUE(ExecManuale());
    EXPECT_EQ(env.ui.openedFiles, std::vector<QString>{ApplicationDir + "manuale.pdf"});

    ASSERT_EQ(LocalFolderCommands().size(), 7u);
    // LocalSettings is global, so its folders are put back at the end. Only EXPECTs stand between
    // here and the restore; a failing ASSERT would return early and leave this test's folders to
    // the next ones.
    const TDirectory saved = LocalSettings.Directory;
    LocalSettings.Directory.FileSignedDir = QDir(env.folder()).filePath("Firmati");
    QDir().mkpath(LocalSettings.Directory.FileSignedDir);
    // Named but never created, so opening it must fail with one message.
    LocalSettings.Directory.FileF23Dir = QDir(env.folder()).filePath("nonesiste");
    env.ui.clear();
    EXPECT_TRUE(ExecApriCartella(LocalFolder::Signed));
    EXPECT_EQ(env.ui.openedFiles, std::vector<QString>{LocalSettings.Directory.FileSignedDir});
    EXPECT_FALSE(ExecApriCartella(LocalFolder::F23));
    EXPECT_EQ(env.ui.shown.size(), 1u);
    LocalSettings.Directory = saved;
}

TEST(MainCommands, PasswordUpdateAndInformation)
{
    test::TdmEnv env;
    EXPECT_FALSE(ExecCambioPassword([] { return false; }));
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_TRUE(ExecCambioPassword([] { return true; }));
    EXPECT_EQ(env.ui.lastText(), "La password è stata cambiata.");
    EXPECT_EQ(env.ui.shown.back().title, "Informazioni");

    int reconnects = 0;
    // The reconnect callback depends on this global flag after the update callback has run: left
    // false, the count stays 0; set to true by the callback, it becomes 1.
    QuitWithoutConfirm = false;
    ExecVerificaAggiornamenti([] {}, [&] { ++reconnects; });
    EXPECT_EQ(reconnects, 0);
    ExecVerificaAggiornamenti([] { QuitWithoutConfirm = true; }, [&] { ++reconnects; });
    EXPECT_EQ(reconnects, 1);
    QuitWithoutConfirm = false;

    dm->GetDatabaseVersion();
    QString version, dbVersion;
    bool closable = false;
    // Runs while the box is up and copies the texts out, so nothing reads the form after ExecInfo
    // returns. The cast is unchecked; the class name in dialogsRun confirms the type only
    // afterwards.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& s = static_cast<TSplashForm&>(d);
        version = s.lbVersion->text();
        dbVersion = s.lbDBVersion->text();
        closable = s.IsClosable();
        return int(QDialog::Accepted);
    });
    ExecInfo(nullptr);
    EXPECT_EQ(env.ui.dialogsRun, std::vector<QString>{"qrv::TSplashForm"});
    EXPECT_EQ(version, "Versione 2.02");
    EXPECT_TRUE(dbVersion.startsWith("Versione DB 2 del ")) << dbVersion.toStdString();
    EXPECT_TRUE(closable);
}

} // namespace
