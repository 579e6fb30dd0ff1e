// The settings dialog: every key of the workstation settings through the
// dialog and back to the file (golden files), the checks of "Salva", the
// enabling rules, the folder and library choices (the library test against
// SoftHSM2 while a signing session stays open), the proxy discovery through
// libproxy, and the copy published for the cloud thread.

#include "signing/SigningFixtures.h"

#include "register/widgets/TypingLimit.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/ui/ScriptedUi.h"
#include "shell/TdlgSettings.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file shows up as a difference
// from the text it is compared with, not as an error of its own.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The path starts from QRV_SOURCE_DIR, which the test run has to set; with the variable unset the
// path would begin at the root folder.
QString Golden(const char* name)
{
    return qEnvironmentVariable("QRV_SOURCE_DIR") + "/tests/shell/golden/" + name;
}

// GEST_YEAR is always written as the year of today.
QByteArray WithoutYear(QByteArray ini)
{
    // Both sides of a comparison pass through here. A file with the current year and one with 2010
    // end up with the same marker, so the comparison does not depend on the year in which the test
    // runs.
    ini.replace("GEST_YEAR=" + QByteArray::number(QDate::currentDate().year()), "GEST_YEAR=<anno>");
    ini.replace("GEST_YEAR=2010", "GEST_YEAR=<anno>");
    return ini;
}

// Presses "Salva" in a dialog run by the scripted seam.
int PressSave(QDialog& d)
{
    // click() runs the connected slots before it returns, so result() already holds the outcome:
    // Accepted when the checks passed, still 0 (Rejected) when they kept the dialog open.
    d.findChild<QPushButton*>("bSave")->click();
    return d.result();
}

// Gives each test its own temporary application folder, a known deployment file, default settings
// and an environment without proxies. The settings, the deployment data and the environment belong
// to the whole process, so SetUp and TearDown both reset them; otherwise one test's values would
// reach the next.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        savedAppDir = ApplicationDir;
        // The load and save calls take no path, so this global is what leads them to the temporary
        // folder. It ends in a slash because file names are appended to it directly.
        ApplicationDir = dir.path() + '/';
        sigtest::WriteFile(dir.filePath("deploy.ini"),
                           "[DEPLOY]\r\nCIPHER_KEY=739154826037\r\nDB_USER=SYSDBA\r\nDB_PASSWORD=masterkey\r\n"
                           "PROXY_TEST_URL=https://www.example.org/\r\n");
        Deployment::instance().load(dir.filePath("deploy.ini"));
        // Start from the default values, whatever an earlier test in the same process left in the
        // global.
        LocalSettings = TLocalSettings{};
        // Both spellings go, because a proxy set on the machine running the tests would otherwise
        // change what the discovery test gets as its answer.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "ALL_PROXY", "NO_PROXY"})
            qunsetenv(v);
        // libproxy reads only the environment here, as on a workstation
        // without a desktop proxy configuration.
        qputenv("PX_CONFIG_ORDER", "config_envvar");
    }
    void TearDown() override
    {
        // Takes away what the proxy test and SetUp put in the environment, so that later tests in
        // the process do not find it.
        for (const char* v : {"http_proxy", "https_proxy", "no_proxy", "PX_CONFIG_ORDER"})
            qunsetenv(v);
        Deployment::instance().load({});
        ApplicationDir = savedAppDir;
        LocalSettings = TLocalSettings{};
    }
    QString ini() const { return dir.filePath("qrv.ini"); }
    // Call it once per test: QFile::copy refuses to overwrite an existing target. A failed
    // assertion here returns from this helper only, not from the test that called it.
    void loadGolden()
    {
        ASSERT_TRUE(QFile::copy(Golden("settings_before.ini"), ini()));
        // QFile::copy carries the permissions over, so a golden file that is read-only in the
        // source tree would give a copy that SaveLocalSettings could not rewrite.
        QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner);
        LoadLocalSettings();
    }

    // googletest builds a new fixture object for each test, so the folder is new each time and is
    // deleted with the object.
    QTemporaryDir dir;
    QString savedAppDir;
    // Stands in for the user: dialogScripts drive the dialogs, fileAnswers reply to the file and
    // folder pickers, and shown collects the message boxes for the checks.
    ui::ScriptedUi ui;
};

// One expected text: edit is the Qt object name used for the lookup, value what the control must
// show after loading.
struct EditValue {
    const char* edit;
    QString value;
};

} // namespace

TEST_F(SettingsDialogTest, EveryKeyLoadsIntoItsControlAndSavesBackUnchanged)
{
    // Without the module "Salva" would refuse the library path and the dialog would not be
    // accepted, so the test is skipped and does not fail for a missing package.
    if (!QFile::exists("/usr/lib/softhsm/libsofthsm2.so"))
        GTEST_SKIP() << "the golden file names the SoftHSM2 module as the library";
    loadGolden();
    // Queued before ExecSettings because that call blocks until the dialog ends; the script runs
    // inside it, and the value it returns serves as the dialog's result.
    ui.dialogScripts.push_back([](QDialog& d) {
        auto& s = static_cast<TdlgSettings&>(d);
        EXPECT_EQ(s.windowTitle(), "Configurazione");
        // The opening page is the argument of ExecSettings, 0 here.
        EXPECT_EQ(s.pgMain->currentIndex(), 0);
        // The first five folders exist on an ordinary Linux system because "Salva" examines them.
        // The two under /srv/qrv need not exist, as those entries are not examined.
        const EditValue edits[] = {
            {"edFileTempDir", "/tmp"},
            {"edFileSignedDir", "/usr/share"},
            {"edFileDownloadDir", "/var/tmp"},
            {"edFileMod69Dir", "/usr/lib"},
            {"edFileF23Dir", "/usr/bin"},
            {"edFileModRRDir", "/srv/qrv/modrr"},
            {"edFilePlichiMUI_XMLDir", "/srv/qrv/plichi"},
            {"edTSAServerAddr", "https://tsa.example.it/tsa"},
            {"edTSAUserID", "C0DE15"},
            {"edTSAUserPasswd", "9876:5"},
            {"edPKCS11DllPath", "/usr/lib/softhsm/libsofthsm2.so"},
            {"edProxyAddr", "proxy.ente.local"},
            {"edProxyPort", "3128"},
            {"edProxyUserID", "utente"},
            {"edProxyUserPasswd", "2024-ABC"},
        };
        for (const EditValue& e : edits) {
            // Looked up by object name and not through the member, so a control whose name was
            // lost or changed is noticed as well.
            auto* edit = s.findChild<QLineEdit*>(e.edit);
            // The ASSERT macros return void and cannot be used in a lambda that returns int, hence
            // the EXPECT followed by a guard against the null pointer.
            EXPECT_TRUE(edit) << e.edit;
            if (edit) {
                EXPECT_EQ(edit->text(), e.value) << e.edit;
                EXPECT_EQ(edit->property(kTypingLimitProperty).toInt(), 128) << e.edit;
            }
        }
        EXPECT_EQ(s.edTSAUserPasswd->echoMode(), QLineEdit::Password);
        EXPECT_EQ(s.edProxyUserPasswd->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(s.cbProxyEnabled->isChecked());
        EXPECT_EQ(s.cbProxyAuth->currentIndex(), 2);
        EXPECT_EQ(s.cbProxyAuth->count(), 4);
        EXPECT_TRUE(s.edDropBoxAutorun->isChecked());
        // The two upload boxes have opposite values in the file, so a mix-up between them would
        // show.
        EXPECT_FALSE(s.edAutoUploadNFD->isChecked());
        EXPECT_TRUE(s.edAutoUploadFD->isChecked());
        return PressSave(d);
    });
    EXPECT_TRUE(ExecSettings(0));
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    // The test writes the file itself after the dialog is accepted, and does not count on
    // ExecSettings to do it.
    ASSERT_TRUE(SaveLocalSettings());
    // Compared byte by byte: the order of the keys, the line endings and the encoding must survive
    // too, not just the values.
    EXPECT_EQ(WithoutYear(ReadBytes(ini())), WithoutYear(ReadBytes(Golden("settings_before.ini"))));
}

TEST_F(SettingsDialogTest, EveryControlChangedReachesTheFileAndTheCloudThreadsCopy)
{
    loadGolden();
    const QString temp = dir.filePath("temp"), signedDir = dir.filePath("firmati");
    // Both folders must exist before "Salva" is pressed, or its checks would refuse them.
    QDir().mkpath(temp);
    QDir().mkpath(signedDir);
    const QString lib = dir.filePath("libtoken.so");
    // One byte is enough: "Salva" checks that the library file exists, not that it can be loaded.
    sigtest::WriteFile(lib, "x");
    // Capturing by reference works because the script runs within ExecSettings below, while these
    // locals are still alive.
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& s = static_cast<TdlgSettings&>(d);
        EXPECT_EQ(s.pgMain->currentIndex(), 3);
        s.edFileTempDir->setText(temp);
        s.edFileSignedDir->setText(signedDir);
        s.edFileDownloadDir->setText("");
        // A single space passes the folder check like an empty text, yet it is stored as it
        // stands.
        s.edFileMod69Dir->setText(" ");
        s.edFileF23Dir->setText("");
        // This folder and the next do not exist on purpose; they must be accepted and saved all
        // the same.
        s.edFileModRRDir->setText("/non/esiste/rr");
        s.edFilePlichiMUI_XMLDir->setText("/non/esiste/plichi");
        s.edTSAServerAddr->setText("https://marca.example.it/ts ");
        s.edTSAUserID->setText("marcatore");
        // Accented letters and a space, to prove that the password survives the encoding of the
        // file in both directions.
        s.edTSAUserPasswd->setText("pàss wörd");
        s.edPKCS11DllPath->setText(lib);
        // The golden file has the proxy on, so one click turns it off. Only then is the empty port
        // below accepted; with the proxy on, "Salva" would report it as not set.
        s.cbProxyEnabled->click();  // off
        s.edProxyAddr->setText("10.1.2.3");
        s.edProxyPort->setText("");
        s.edProxyUserID->setText("");
        s.edProxyUserPasswd->setText("");
        // The last of the four entries; its index is what AuthMethod holds afterwards.
        s.cbProxyAuth->setCurrentIndex(3);
        s.edDropBoxAutorun->setChecked(false);
        s.edAutoUploadNFD->setChecked(true);
        s.edAutoUploadFD->setChecked(false);
        return PressSave(d);
    });
    EXPECT_TRUE(ExecSettings(3));
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    // Texts as typed, not trimmed; an empty port is 0.
    EXPECT_EQ(LocalSettings.TSA.ServerAddr, "https://marca.example.it/ts ");
    EXPECT_EQ(LocalSettings.Directory.FileMod69Dir, " ");
    EXPECT_EQ(LocalSettings.Proxy.Port, 0);
    EXPECT_EQ(LocalSettings.Proxy.AuthMethod, 3);
    // The copy the cloud thread reads was published.
    const TCloudSettingsSnapshot copy = PublishedCloudSettings();
    EXPECT_FALSE(copy.Proxy.Enabled);
    EXPECT_EQ(copy.Proxy.ServerAddr, "10.1.2.3");
    EXPECT_EQ(copy.FileTempDir, temp);
    EXPECT_FALSE(copy.Cloud.AutoRun);
    EXPECT_TRUE(copy.Cloud.AutoUploadNFD);

    ASSERT_TRUE(SaveLocalSettings());
    QByteArray written = ReadBytes(ini());
    // The temporary folder has a different name at each run, so it becomes a fixed marker before
    // the text is compared or stored as golden.
    written.replace(dir.path().toUtf8(), "<cartella>");
    // With QRV_WRITE_GOLDEN set the golden file is rewritten first, and the comparison that
    // follows then matches by construction. Look through the changed file before keeping it.
    if (qEnvironmentVariableIsSet("QRV_WRITE_GOLDEN"))
        sigtest::WriteFile(Golden("settings_after.ini"), written);
    EXPECT_EQ(WithoutYear(written), WithoutYear(ReadBytes(Golden("settings_after.ini"))));

    // And back: the file written reads as what was saved.
    const TLocalSettings saved = LocalSettings;
    // Emptied first, so the values checked below can only come from the file and not from what the
    // dialog left in memory.
    LocalSettings = TLocalSettings{};
    LoadLocalSettings();
    EXPECT_EQ(LocalSettings.TSA.UserPasswd, "pàss wörd");
    EXPECT_EQ(LocalSettings.TSA.UserID, "marcatore");
    EXPECT_EQ(LocalSettings.Directory.FileTempDir, saved.Directory.FileTempDir);
    EXPECT_EQ(LocalSettings.PKCS11Driver.DLLPath, lib);
}

TEST_F(SettingsDialogTest, CancelLeavesTheSettingsAsTheyWere)
{
    // Set directly in memory; this test needs no settings file, since it only compares the global
    // before and after.
    LocalSettings.PKCS11Driver.DLLPath = "/old/lib.so";
    LocalSettings.TSA.ServerAddr = "https://tsa/";
    ui.dialogScripts.push_back([](QDialog& d) {
        auto& s = static_cast<TdlgSettings&>(d);
        EXPECT_EQ(s.pgMain->currentIndex(), 2);
        // Ties the number to the page: callers that pass 2 expect the smart card page, so moving
        // the tabs would break them.
        EXPECT_EQ(s.pgMain->currentWidget(), s.pgSmartcard);
        s.edPKCS11DllPath->setText("/new/lib.so");
        s.edTSAServerAddr->setText("https://altro/");
        s.bCancel->click();
        return d.result();
    });
    // ExecSettings returns false on cancel, and neither of the texts typed in the script may have
    // reached LocalSettings.
    EXPECT_FALSE(ExecSettings(2));
    EXPECT_EQ(LocalSettings.PKCS11Driver.DLLPath, "/old/lib.so");
    EXPECT_EQ(LocalSettings.TSA.ServerAddr, "https://tsa/");
    // A closed window is a cancel too.
    ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(ExecSettings(1));
}

// Runs a table of cases, each on a fresh dialog: fill some controls, call CheckSettings, compare
// the lines of the warning. For refused cases it then presses "Salva" to see that the button obeys
// the same checks.
TEST_F(SettingsDialogTest, SaveChecksTheEntriesInOrder)
{
    const QString existing = dir.path();
    const QString lib = dir.filePath("lib.so");
    sigtest::WriteFile(lib, "x");
    struct Case {
        const char* what;
        std::function<void(TdlgSettings&)> set;
        QStringList lines;  // empty: accepted
    } cases[] = {
        {"all blank", [](TdlgSettings&) {}, {}},
        {"existing folders, blank RR and envelope folders are not examined",
         [&](TdlgSettings& s) {
             // Indexes 0 to 4 are the examined folders, from temporary files to Mod. F23; 5 and 6
             // are the RR and envelope folders.
             for (int i = 0; i < 5; ++i)
                 s.folderEdit(i)->setText(existing);
             s.edFileModRRDir->setText("/non/esiste");
             s.edFilePlichiMUI_XMLDir->setText("/non/esiste");
         },
         {}},
        {"every folder missing",
         [](TdlgSettings& s) {
             // All seven entries are wrong but just five lines are expected, as 5 and 6 are
             // skipped.
             for (int i = 0; i < 7; ++i)
                 s.folderEdit(i)->setText("/non/esiste/" + QString::number(i));
         },
         {"La directory dei file temporanei non esiste;", "La directory dei file firmati non esiste;",
          "La directory dei file sacricati non esiste;", "La directory dei Mod. 69 non esiste;",
          "La directory dei Mod. F23 non esiste;"}},
        {"time-stamp user without address",
         [](TdlgSettings& s) { s.edTSAUserID->setText("utente"); },
         {"Indirizzo del Server di marcatura (TSA) non impostato;"}},
        {"time-stamp password alone", [](TdlgSettings& s) { s.edTSAUserPasswd->setText("x"); }, {}},
        {"proxy without address and port",
         [](TdlgSettings& s) { s.cbProxyEnabled->setChecked(true); },
         {"Indirizzo Proxy non impostato;", "Porta Proxy non impostata;"}},
        {"proxy port 0",
         [](TdlgSettings& s) {
             s.cbProxyEnabled->setChecked(true);
             s.edProxyAddr->setText("proxy");
             // A typed 0 counts the same as an empty port: the address is present, so the port
             // line is the only one.
             s.edProxyPort->setText("0");
         },
         {"Porta Proxy non impostata;"}},
        {"proxy off: its fields are not examined",
         [](TdlgSettings& s) { s.edProxyPort->setText("0"); },
         {}},
        {"proxy complete, user without method",
         [](TdlgSettings& s) {
             s.cbProxyEnabled->setChecked(true);
             s.edProxyAddr->setText("proxy");
             s.edProxyPort->setText("8080");
             s.edProxyUserID->setText("u");
         },
         {}},
        {"library missing", [](TdlgSettings& s) { s.edPKCS11DllPath->setText("/non/esiste.so"); },
         {"File DLL del driver Smart Card non esiste;"}},
        {"library present", [&](TdlgSettings& s) { s.edPKCS11DllPath->setText(lib); }, {}},
        {"TSA and library together",
         [](TdlgSettings& s) {
             // Filled in a different order from the expected lines: the report follows the order
             // of the checks (folders, time stamp, library), not that of typing.
             s.edPKCS11DllPath->setText("/non/esiste.so");
             s.edTSAUserID->setText("u");
             s.edFileTempDir->setText("/non/esiste");
         },
         {"La directory dei file temporanei non esiste;", "Indirizzo del Server di marcatura (TSA) non impostato;",
          "File DLL del driver Smart Card non esiste;"}},
    };
    for (const Case& c : cases) {
        // The list of shown boxes grows across cases; without this the count of exactly one below
        // would fail from the second refused case on.
        ui.clear();
        TdlgSettings dlg;
        // LocalSettings holds defaults at this point in each case, so the controls start blank and
        // only the case's own entries count.
        dlg.LoadData();
        c.set(dlg);
        const bool ok = dlg.CheckSettings();
        EXPECT_EQ(ok, c.lines.isEmpty()) << c.what;
        if (c.lines.isEmpty()) {
            EXPECT_TRUE(ui.shown.empty()) << c.what;
            continue;
        }
        // Fatal on failure because the next lines index the first box. All the findings must come
        // in one box, not one box each.
        ASSERT_EQ(ui.shown.size(), 1u) << c.what;
        EXPECT_EQ(ui.shown[0].title, "Attenzione");
        // The lines are joined by a single carriage return after a blank line. With proxy address
        // and port missing: heading, two returns, address line, one return, port line.
        EXPECT_EQ(ui.shown[0].text, "Sono state rilevate le seguenti segnalazioni:\r\r" + c.lines.join("\r")) << c.what;
        // "Salva" keeps the dialog open and copies nothing.
        LocalSettings = TLocalSettings{};
        dlg.bSave->click();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.what;
        // Telling in the cases that type a time-stamp user: had the click copied the controls,
        // "utente" or "u" would be here.
        EXPECT_EQ(LocalSettings.TSA.UserID, "") << c.what;
    }
}

TEST_F(SettingsDialogTest, EnablingRulesOfProxyAndDropbox)
{
    LocalSettings.Proxy.Enabled = false;
    LocalSettings.Proxy.Port = 0;
    LocalSettings.Proxy.AuthMethod = 1;
    LocalSettings.Cloud.AutoRun = false;
    TdlgSettings dlg;
    dlg.LoadData();
    // isVisible() is false for any widget whose window is not shown, so the visibility checks need
    // the dialog on screen.
    dlg.show();
    // The reverse of saving: port 0 means not set and is shown as an empty text.
    EXPECT_EQ(dlg.edProxyPort->text(), "");
    EXPECT_EQ(dlg.cbProxyAuth->currentText(), "Basic (Autenticazione utilizzando UserID e Password)");
    const auto proxyControls = [&dlg] {
        return std::vector<QWidget*>{dlg.edProxyAddr, dlg.edProxyPort, dlg.edProxyUserID, dlg.edProxyUserPasswd,
                                     dlg.cbProxyAuth};
    };
    for (QWidget* w : proxyControls())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(dlg.bProxyDiscovery->isVisible());
    EXPECT_FALSE(dlg.edAutoUploadNFD->isEnabled());
    EXPECT_FALSE(dlg.edAutoUploadFD->isEnabled());

    // A click and not setChecked, so the change goes the way a user's would.
    dlg.cbProxyEnabled->click();
    for (QWidget* w : proxyControls())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // Widgets on a tab that is not current count as not visible, so the page has to be brought
    // forward before the button is checked.
    dlg.pgMain->setCurrentWidget(dlg.pgPrixy);
    EXPECT_TRUE(dlg.bProxyDiscovery->isVisible());
    test::saveScreenshot(&dlg, "settings_proxy");

    dlg.edDropBoxAutorun->click();
    EXPECT_TRUE(dlg.edAutoUploadNFD->isEnabled());
    EXPECT_TRUE(dlg.edAutoUploadFD->isEnabled());
    dlg.pgMain->setCurrentWidget(dlg.pgDropBox);
    test::saveScreenshot(&dlg, "settings_dropbox");
    dlg.pgMain->setCurrentWidget(dlg.pgDir);
    test::saveScreenshot(&dlg, "settings_directory");
    dlg.close();
}

TEST_F(SettingsDialogTest, FolderPickerReplacesTheEditOnlyWhenAFolderIsChosen)
{
    TdlgSettings dlg;
    dlg.LoadData();
    dlg.edFileF23Dir->setText("/prima");
    // One answer for each call below: a chosen folder, then an empty text, which stands for a
    // cancelled picker.
    ui.fileAnswers = {"/scelta/f23", ""};
    dlg.BrowseFolder(4);
    EXPECT_EQ(dlg.edFileF23Dir->text(), "/scelta/f23");
    dlg.BrowseFolder(4);
    EXPECT_EQ(dlg.edFileF23Dir->text(), "/scelta/f23");
    // Two titles prove that the second call did open the picker, so the unchanged text comes from
    // the cancel.
    ASSERT_EQ(ui.fileDialogTitles.size(), 2u);
    EXPECT_EQ(ui.fileDialogTitles[0], "Seleziona la directory di destinazione dei Mod. F23");
}

// In PKCS#11 initialization and login belong to the whole process, not to one user of the library.
// A library test that finalized the module or logged out would end the signing session as well, so
// the test opens such a session first and checks it after each attempt.
TEST_F(SettingsDialogTest, LibraryTestKeepsTheSigningSessionOpen)
{
    // Declared before the objects that use it: destruction runs in reverse, so token and
    // certificates are gone before their folder is removed.
    QTemporaryDir tokenDir;
    sigtest::Pki pki(tokenDir.path());
    sigtest::SoftHsmToken token(tokenDir.path(), pki);
    if (!token.error.isEmpty())
        GTEST_SKIP() << token.error.toStdString();

    // The signing dialog's session: module loaded, user logged in.
    QString error;
    auto module = signing::Pkcs11Registry::Acquire(token.module, &error);
    ASSERT_TRUE(module) << error.toStdString();
    unsigned long slot = 0;
    bool found = false;
    // SoftHSM can also list slots where no token is ready, so the first slot with a token present
    // is taken, not simply the first.
    for (const auto& s : module->slotList())
        if (s.tokenPresent) {
            slot = s.id;
            found = true;
            break;
        }
    ASSERT_TRUE(found);
    ASSERT_TRUE(module->openSession(slot, &error)) << error.toStdString();
    ASSERT_EQ(module->login(slot, token.pin.toUtf8()), signing::PinResult::Ok);
    // Taken while the session's own hold on the module counts; the library test must bring the
    // number back to exactly this.
    const long users = signing::Pkcs11Registry::UseCount(token.module);

    TdlgSettings dlg;
    dlg.LoadData();
    // Browsing must not move the process to the library's folder, since relative paths used
    // elsewhere would then point to other places.
    const QString cwd = QDir::currentPath();
    ui.fileAnswers = {token.module};
    dlg.BrowsePKCS11();
    EXPECT_EQ(dlg.edPKCS11DllPath->text(), token.module);
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    EXPECT_EQ(ui.fileDialogTitles.back(), "Seleziona il file di libreria PKCS #11");
    EXPECT_EQ(QDir::currentPath(), cwd);

    // The session of the signing dialog is still there and still signs.
    EXPECT_TRUE(module->isLoggedIn(slot));
    EXPECT_EQ(signing::Pkcs11Registry::UseCount(token.module), users);
    // Asks for the certificates too, so the proof does not rest on the login state alone.
    EXPECT_FALSE(module->signingCertificates(slot).empty());

    // A file that is no PKCS#11 library: the test's warning, the edit keeps its path.
    const QString notALibrary = tokenDir.filePath("nota.so");
    sigtest::WriteFile(notALibrary, "not a library");
    ui.fileAnswers = {notALibrary};
    dlg.BrowsePKCS11();
    EXPECT_EQ(dlg.edPKCS11DllPath->text(), token.module);
    ASSERT_EQ(ui.shown.size(), 1u);
    // Only the beginning is compared; whatever follows the path is left open.
    EXPECT_TRUE(ui.shown[0].text.startsWith("Errore durante l'apertura di : " + notALibrary));
    EXPECT_TRUE(module->isLoggedIn(slot));
}

TEST_F(SettingsDialogTest, ProxyDiscoveryReportsLibproxysAnswer)
{
    // One environment and what it must give: the return code of GetProxyForUrl and the text made
    // from it. Code 0 means an answer was found, and that includes a direct connection.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, QByteArray>> env;
        int code;
        QString text;
    } cases[] = {
        {"no proxy configured: discovery answers direct", {}, 0,
         "Proxy: nessuno (connessione diretta)\r\nIndirizzi esclusi dal proxy: \r\nRilevato automaticamente: Sì"},
        {"proxy set by hand",
         {{"https_proxy", "http://127.0.0.1:3128"}, {"no_proxy", "localhost,.ente.local"}}, 0,
         "Proxy: http://127.0.0.1:3128\r\nIndirizzi esclusi dal proxy: localhost,.ente.local\r\n"
         "Rilevato automaticamente: No"},
        {"configuration script that cannot be downloaded",
         {{"https_proxy", "pac+http://127.0.0.1:9/proxy.pac"}}, kProxyScriptDownload,
         "Impossibile scaricare lo script di configurazione automatica del proxy"},
        {"WPAD that finds nothing", {{"https_proxy", "wpad://"}}, kProxyWpadFailed,
         "Rilevamento automatico del proxy (WPAD) non riuscito"},
    };
    for (const Case& c : cases) {
        // Cleared before each case, or the no_proxy list of the second case would leak into the
        // ones after it.
        for (const char* v : {"https_proxy", "no_proxy"})
            qunsetenv(v);
        for (const auto& [name, value] : c.env)
            qputenv(name, value);
        TProxyInfo info;
        const int code = GetProxyForUrl("https://www.example.org/", info);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(ProxyDiscoveryText(code, info), c.text) << c.what;
    }
    // These two codes do not come up in the cases above, so they go straight to the text function:
    // 12166 has a message of its own, while 87 falls to the general one, which quotes the number.
    EXPECT_EQ(ProxyDiscoveryText(12166, {}), "Errore nello script di configurazione automatica del proxy");
    EXPECT_EQ(ProxyDiscoveryText(87, {}), "Rilevamento del proxy non riuscito (errore 87)");

    // The button: the answer for the deployment's test address in a plain
    // box; the dialog's proxy fields stay as they were.
    qunsetenv("https_proxy");
    // A different proxy from the one in the settings below (port 8080 against 3128), so the box
    // shows whether the answer came from the environment or from the dialog's fields.
    qputenv("https_proxy", "http://127.0.0.1:8080");
    LocalSettings.Proxy.Enabled = true;
    LocalSettings.Proxy.ServerAddr = "proxy.ente.local";
    LocalSettings.Proxy.Port = 3128;
    TdlgSettings dlg;
    dlg.LoadData();
    ui.clear();
    dlg.bProxyDiscovery->click();
    ASSERT_EQ(ui.shown.size(), 1u);
    // The exclusion list is empty because the last pass of the loop removed no_proxy and did not
    // set it again.
    EXPECT_EQ(ui.shown[0].text, "Proxy: http://127.0.0.1:8080\r\nIndirizzi esclusi dal proxy: \r\nRilevato automaticamente: No");
    EXPECT_EQ(dlg.edProxyAddr->text(), "proxy.ente.local");
    EXPECT_EQ(dlg.edProxyPort->text(), "3128");
}
