// Signing from the main window: "Firma un file digitalmente" in the toolbar
// and the "Utiltà" menu signs a file chosen in the signing dialog with a
// personal certificate (a wrong password is said and asked again), the
// signing dialog's "Impostazioni..." buttons open the settings on their
// page, and the contract list offers the preservation entry only where the
// deployment names the service.

#include "mainwindow_fixture.h"
#include "signing/SigningFixtures.h"

#include "core/settings/Deployment.h"
#include "core/settings/LocalSettings.h"
#include "register/contracts/list/TfrmContratti.h"
#include "shell/TdlgSettings.h"
#include "signing/SignNames.h"
#include "signing/SigningKeys.h"
#include "signing/TdlgPKCS11CertStorage.h"
#include "support/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;
using namespace sigtest;

namespace {

// Runs the signing commands from end to end, with real certificates, a software token and the
// openssl tool, while scripted answers stand in for the user. The fixture points settings and
// folders into a temporary directory; each test prepares its files and then calls start(), which
// logs in as administrator and opens the session. A trigger or click runs the queued dialog
// scripts in order before it returns, so the results can be checked on the next line. Settings and
// deployment are process-wide, which is why SetUp and TearDown reset them.
class MainSigning : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Moves the XDG configuration home into the temporary directory, away from the
        // configuration of whoever runs the tests.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
        // Without a library path no smart card is looked for, and the settings test relies on
        // starting from this state.
        LocalSettings.PKCS11Driver.DLLPath.clear();
        LocalSettings.Directory.FileSignedDir = dir.filePath("firmati");
        QDir().mkpath(LocalSettings.Directory.FileSignedDir);
        // With no prompt of a test's own installed, the password is asked in a QInputDialog, which
        // the scripts below expect.
        signing::SetPasswordPrompt({});
    }
    // Drops the deploy.ini a test may have loaded, so its values do not reach the next test.
    void TearDown() override { Deployment::instance().load({}); }

    // Kept apart from SetUp because a test may have to write files or load a deployment before the
    // window is built.
    void start()
    {
        s.loginAs(QStringLiteral("A"));
        w = s.makeWindow(&WorkspaceRegistry::instance());
        ASSERT_TRUE(w->StartSession());
    }

    // Members are destroyed in reverse order: the window first, then the environment it runs in,
    // and the directory with their files last.
    QTemporaryDir dir;
    ShellEnv s;
    std::unique_ptr<TfrmMain> w;
};

// Strips the markup from a rich-text label, so that the checks compare the words the user reads.
QString PlainText(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

} // namespace

TEST_F(MainSigning, FirmaUnFileSignsAFileChosenInTheSigningDialog)
{
    Pki pki(dir.path());
    const QString store = signing::PersonalStoreDir();
    QDir().mkpath(store);
    // The file name matters: the password box quotes it. The password given here is the one the
    // second script types.
    WriteP12(store + "/mario.p12", pki.userKey.get(), pki.user.get(), pki.ca.get(), "segreta");
    const QString src = dir.filePath("Determina 12.pdf");
    WriteFile(src, "%PDF-1.4 determina da firmare");
    start();

    // The command: a toolbar button and an item of "Utiltà", before the folders.
    ASSERT_NE(w->mmSignFile, nullptr);
    EXPECT_EQ(w->mmSignFile->text(), "Firma un file digitalmente");
    EXPECT_EQ(w->mmSignFile->toolTip(), "Firma un file digitalmente");
    // widgetForAction gives null for an action the toolbar does not hold, so this also proves that
    // the button is there.
    QWidget* button = w->tbMain->widgetForAction(w->mmSignFile);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "bFileSign");
    const QList<QAction*> items = w->mnuUtilita->actions();
    const qsizetype at = items.indexOf(w->mmSignFile);
    // indexOf gives -1 for a missing entry, and items[at - 1] below needs an entry before this
    // one.
    ASSERT_GT(at, 0);
    // For instance, with the backup history at 8 and the separator at 9, the signing entry is at
    // 10.
    EXPECT_EQ(items.indexOf(w->mmBackupDatabasesHistory) + 2, at) << "after the backups and a separator";
    EXPECT_TRUE(items[at - 1]->isSeparator());
    EXPECT_TRUE(items[at + 1]->isSeparator());
    EXPECT_EQ(items[at + 2], w->folderActions.front());

    ui::ScriptedUi& ui = s.env.ui;
    ui.clear();
    // No smart card: the personal store. The first password is wrong: said,
    // and asked again in the same box.
    ui.dialogScripts.push_back([](QDialog& d) {
        auto* box = qobject_cast<QInputDialog*>(&d);
        // The ASSERT macros return void and cannot be used in a lambda that returns int, hence
        // EXPECT followed by an explicit return.
        EXPECT_NE(box, nullptr);
        if (!box)
            return int(QDialog::Rejected);
        EXPECT_EQ(box->labelText(), "Inserire la password del certificato \"mario.p12\":");
        EXPECT_EQ(box->textEchoMode(), QLineEdit::Password);
        box->setTextValue("sbagliata");
        return int(QDialog::Accepted);
    });
    ui.dialogScripts.push_back([](QDialog& d) {
        auto* box = qobject_cast<QInputDialog*>(&d);
        EXPECT_NE(box, nullptr);
        if (!box)
            return int(QDialog::Rejected);
        EXPECT_EQ(box->labelText(), "Password errata per il certificato \"mario.p12\".\nInserire di nuovo la password "
                                    "(Annulla per rinunciare):");
        EXPECT_EQ(box->windowTitle(), "Firma Digitale");
        // Emptied for the screenshot only; the right password is set once the picture is taken.
        box->setTextValue(QString());
        box->resize(box->sizeHint().expandedTo(QSize(440, 0)));
        saveScreenshot(box, "firma-password-errata");
        box->setTextValue("segreta");
        return int(QDialog::Accepted);
    });
    // The wizard opens on its signing page with no file; the file is chosen
    // with "Sfoglia...".
    QString resultText;
    // Captures locals by reference, which is sound because the script runs inside trigger() below,
    // while they still exist.
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto* dlg = qobject_cast<signing::TdlgPKCS11CertStorage*>(&d);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(QDialog::Rejected);
        EXPECT_EQ(dlg->currentPage(), signing::TdlgPKCS11CertStorage::PageFirma);
        EXPECT_TRUE(dlg->editSource->text().isEmpty());
        EXPECT_TRUE(dlg->editDest->text().isEmpty());
        // The answer has to be queued before the click, because the file choice is made during it.
        ui.fileAnswers.push_back(src);
        dlg->btnBrowse->click();
        EXPECT_EQ(dlg->editSource->text(), src);
        // Choosing the source fills in the destination too, with the name that the checks after
        // the wizard use to find the signed file.
        EXPECT_EQ(dlg->editDest->text(), signing::DefaultDestName(src, 0));
        EXPECT_EQ(dlg->cbCerts->currentText(), "MARIO ROSSI");
        // Signs and moves to the result page before click() returns.
        dlg->bNext->click();
        EXPECT_EQ(dlg->currentPage(), signing::TdlgPKCS11CertStorage::PageResult);
        // Copied now, because the dialog is out of reach once the command has ended.
        resultText = PlainText(dlg->lbHTMLResult->text());
        dlg->resize(640, 400);
        saveScreenshot(dlg, "firma-risultato");
        dlg->bNext->click();  // "Fine"
        return dlg->result();
    });
    w->mmSignFile->trigger();

    // A script left in the queue would mean that one of the three dialogs never opened.
    EXPECT_TRUE(ui.dialogScripts.empty()) << "password twice, then the wizard";
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    const QString signedFile = signing::DefaultDestName(src, 0);
    EXPECT_TRUE(resultText.contains("Operazione conclusa")) << resultText.toStdString();
    EXPECT_TRUE(resultText.contains("Il file " + src + " è stato firmato correttamente.")) << resultText.toStdString();
    EXPECT_TRUE(resultText.contains("Salvato in " + signedFile + ".")) << resultText.toStdString();
    EXPECT_TRUE(resultText.contains("Firmato da MARIO ROSSI.")) << resultText.toStdString();
    QByteArray out;
    // An independent check: openssl verifies the signature against the test authority and writes
    // the signed content to back.bin, which must equal the source byte for byte.
    EXPECT_EQ(RunTool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", signedFile, "-CAfile",
                                  pki.caFile, "-purpose", "any", "-out", dir.filePath("back.bin")},
                      &out),
              0)
        << out.constData();
    EXPECT_EQ(ReadFile(dir.filePath("back.bin")), "%PDF-1.4 determina da firmare");

    // Cancelling after a wrong password leaves the certificate out: the box
    // that nothing can sign names the folder of the personal certificates.
    ui.clear();
    ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<QInputDialog&>(d).setTextValue("sbagliata");
        return int(QDialog::Accepted);
    });
    // Rejects the repeated password box, so no certificate is left and the wizard must not open.
    ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
    w->mmSignFile->trigger();
    EXPECT_TRUE(ui.dialogScripts.empty());
    // Fatal, since the next lines read the first message.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.startsWith("Nessun certificato rilevato nel sistema.")) << ui.shown[0].text.toStdString();
    EXPECT_TRUE(ui.shown[0].text.contains(store)) << ui.shown[0].text.toStdString();
}

TEST_F(MainSigning, SigningDialogsSettingsButtonsOpenTheirPage)
{
    start();
    Pki pki(dir.path());
    SoftHsmToken token(dir.path(), pki);
    ASSERT_TRUE(token.error.isEmpty()) << token.error.toStdString();
    ui::ScriptedUi& ui = s.env.ui;
    ui.clear();
    signing::TdlgPKCS11CertStorage dlg;
    dlg.FMode = 0;
    // SetUp cleared the library path, so the wizard has nothing to load.
    EXPECT_FALSE(dlg.FormInitialize()) << "no library set yet";

    // "Impstazioni..." of the device page: the smart-card page. Saved with a
    // library, the wizard loads it and lists its slots.
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto* settings = qobject_cast<TdlgSettings*>(&d);
        EXPECT_NE(settings, nullptr);
        if (!settings)
            return int(QDialog::Rejected);
        EXPECT_EQ(settings->pgMain->currentIndex(), 2);
        settings->edPKCS11DllPath->setText(token.module);
        return int(QDialog::Accepted);
    });
    // The script saves the settings during the click, so the new path must by now be both in
    // LocalSettings and in the wizard's own field.
    dlg.btnOpen->click();
    EXPECT_TRUE(ui.dialogScripts.empty());
    EXPECT_EQ(LocalSettings.PKCS11Driver.DLLPath, token.module);
    EXPECT_EQ(dlg.editDLLPath->text(), token.module);
    // Only a lower bound, because the number of slots is up to the loaded library.
    EXPECT_GE(dlg.cbSlots->count(), 1);

    // "Impostazioni..." of the time stamp: the time-stamp page.
    dlg.cbTimestamp->setChecked(true);
    ui.dialogScripts.push_back([](QDialog& d) {
        auto* settings = qobject_cast<TdlgSettings*>(&d);
        EXPECT_NE(settings, nullptr);
        if (settings) {
            EXPECT_EQ(settings->pgMain->currentIndex(), 1);
        }
        // Rejected, since only the page that opens is of interest here.
        return int(QDialog::Rejected);
    });
    dlg.bTimestamp->click();
    EXPECT_TRUE(ui.dialogScripts.empty());
}

TEST_F(MainSigning, PreservationEntryOnlyWhereTheDeploymentNamesTheService)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "PARER_URL set" : "PARER_URL empty");
        WriteFile(dir.filePath("deploy.ini"),
                  named ? "[DEPLOY]\r\nPARER_URL=https://parer.example.it/sacer/VersamentoSync\r\n" : "[DEPLOY]\r\n");
        // Loaded before start(), so that the list docked at login is built with this deployment.
        Deployment::instance().load(dir.filePath("deploy.ini"));
        start();
        auto* list = qobject_cast<TfrmContratti*>(w->WorkSpaceList());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->mConservazione->isVisible(), named);
        EXPECT_EQ(list->mConservazione->text(), "Invio in conservazione sostitutiva");
        // Closes the window before the next pass loads another deployment and builds a new one.
        w.reset();
    }
}
