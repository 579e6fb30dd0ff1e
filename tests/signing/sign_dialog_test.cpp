// The signing wizard: default names, the signing-page checks, the entry
// points without any certificate, a whole run with a SoftHSM2 token and one
// with the personal store, and the module registry shared with the library
// test of the settings.

#include "SigningFixtures.h"
#include "support/QtApp.h"

#include "core/settings/LocalSettings.h"
#include "core/ui/ScriptedUi.h"
#include "signing/HttpsClient.h"
#include "signing/SignFile.h"
#include "signing/SignNames.h"
#include "signing/TdlgPKCS11CertStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::signing;
using namespace sigtest;

namespace {

// Saves a picture of the widget as name.png, and does so only when QRV_SCREENSHOT_DIR is set, so
// an ordinary run writes nothing. The result of the save is not looked at: the folder has to exist
// already, and a picture that cannot be written does not fail the test.
void Shot(QWidget& w, const char* name)
{
    const QByteArray dir = qgetenv("QRV_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

struct Fixture : ::testing::Test {
    // Googletest builds a new fixture for each test, so this folder, with the store, tokens and
    // files put in it, starts empty each time and is removed after the test body has ended.
    QTemporaryDir dir;
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, and the tests build
        // the wizard in their bodies, so this comes first.
        test::ensureApp();
        // An empty personal store of our own.
        UseOwnSigningSettings(dir);
    }
};

} // namespace

TEST(SignNames, DefaultDestNameTable)
{
    struct Case {
        const char* source;
        int kind;
        const char* dest;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"", 1, ""},
        {"/atti/Contratto.pdf", 0, "/firmati/Contratto.pdf.p7m"},
        {"/atti/Contratto.pdf", 1, "/firmati/Contratto.firmato.pdf"},
        {"/atti/Atto.PDF", 1, "/firmati/Atto.firmato.PDF"},
        {"/atti/a.pdf.pdf", 1, "/firmati/a.firmato.pdf"},
        {"/atti/A.Pdf.pdf", 1, "/firmati/A.firmato.pdf"},
        {"/atti/Contratto.pdf.p7m", 0, "/firmati/Contratto.pdf.p7m.p7m"},
        {"/atti/senza", 1, "/firmati/senza.firmato"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultDestName(c.source, c.kind, "/firmati"), QString::fromUtf8(c.dest)) << c.source;
    // No signed-files folder: beside the source.
    EXPECT_EQ(DefaultDestName("/atti/x.pdf", 0, ""), "/atti/x.pdf.p7m");
}

// The check sorts its findings into two texts: hard ones name what is missing for signing, soft
// ones can be passed over by answering the question. Both are compared whole, so the order of the
// lines and the place of each \r count as part of the result.
TEST(SignNames, CheckSignPageTable)
{
    QTemporaryDir d;
    const QString file = d.filePath("x.pdf");
    WriteFile(file, "x");
    // Builds an input that passes without any finding. Each case calls it anew and spoils its own
    // copy, so a change made by one case cannot reach the next, and the file has to exist on disk
    // for that.
    auto base = [&] {
        SignPageInput in;
        in.source = file;
        in.kind = 0;
        in.timestamp = false;
        in.timestampKind = 0;
        in.certificate = true;
        return in;
    };
    struct Case {
        const char* name;
        std::function<void(SignPageInput&)> change;
        const char* hard;
        const char* soft;
    };
    const Case cases[] = {
        {"all set", [](SignPageInput&) {}, "", ""},
        {"no file, no certificate", [](SignPageInput& in) { in.source = "/manca.pdf"; in.certificate = false; },
         "\rSelezionare un file da firmare;\rSelezionare un certificato;", ""},
        {"no kind", [](SignPageInput& in) { in.kind = -1; }, "Selezionare la tipologia di firma con cui firmare il file;\r", ""},
        {"time stamp without server, proxy without address and port",
         [](SignPageInput& in) {
             // With no server set, the missing account is a hard line and its user and password
             // are not mentioned among the soft ones. The next case sets the server and gets
             // exactly those two soft lines instead. The proxy works otherwise: its user and
             // password are reported even while its address and port are missing.
             in.timestamp = true;
             in.proxy.Enabled = true;
             in.source.clear();
         },
         "Porta Proxy per marca temporale non impostato;\rIndirizzo Proxy per marca temporale non impostato;\r"
         "Account per marca temporale non impostata;\r\rSelezionare un file da firmare;",
         "Proxy per marcatura temporale, Password non impostata;\rProxy per marcatura temporale, Utente ID non impostato;\r"},
        {"time stamp without account",
         [](SignPageInput& in) {
             in.timestamp = true;
             in.tsa.ServerAddr = "https://tsa";
         },
         "",
         "Account per marcatura temporale, password non impostata;\rAccount per marcatura temporale, User ID non impostato;\r"},
        {"time stamp kind missing",
         [](SignPageInput& in) {
             // The account is complete here, so the missing kind stands alone in the hard text and
             // the soft text stays empty.
             in.timestamp = true;
             in.timestampKind = -1;
             in.tsa = {"https://tsa", "u", "p"};
         },
         "Selezionare la tipologia di marcatura temporale che si vuole applicare;\r", ""},
        {"proxy complete", [](SignPageInput& in) {
             in.timestamp = true;
             in.tsa = {"https://tsa", "u", "p"};
             in.proxy = {true, "proxy", 0, 8080, "pu", "pp"};
         }, "", ""},
        {"proxy off is not checked", [](SignPageInput& in) { in.proxy.Enabled = false; in.proxy.Port = 0; }, "", ""},
    };
    for (const Case& c : cases) {
        SignPageInput in = base();
        c.change(in);
        const SignPageProblems p = CheckSignPageProblems(in);
        EXPECT_EQ(p.hard, QString::fromUtf8(c.hard)) << c.name;
        EXPECT_EQ(p.soft, QString::fromUtf8(c.soft)) << c.name;
    }
    // The soft text ends its list with one more \r before the question, which leaves a blank line
    // between them: "B;\r" becomes "B;\r\rContinuare comunque?". The hard text asks nothing and
    // ends with the list itself.
    SignPageProblems p{"A;\r", "B;\r"};
    EXPECT_EQ(HardProblemsText(p), "Sono state rilevate le seguenti segnalazioni:\rA;\r");
    EXPECT_EQ(SoftProblemsText(p), "Sono state rilevate le seguenti segnalazioni:\rB;\r\rContinuare comunque?");
}

// The page is rich text, so a file name or a certificate holder containing < or & would be read as
// markup and vanish or change the page. All three arguments carry such characters here.
TEST(SignNames, ResultPageEscapesNames)
{
    const QString html = SignResultHtml("/a/<b>.pdf", "/f/x&y.p7m", "ROSSI <script>");
    EXPECT_TRUE(html.contains("Il file <b>/a/&lt;b&gt;.pdf</b> è stato firmato correttamente.<br>"));
    // The link's target is the fixed word apridest and the path is just its visible, escaped text.
    // The wizard reacts to that word, as the end of the token test shows.
    EXPECT_TRUE(html.contains("<li>Salvato in <a href=\"apridest\">/f/x&amp;y.p7m</a>.</li>"));
    EXPECT_TRUE(html.contains("<li>Firmato da <b>ROSSI &lt;script&gt;</b>.</li>"));
    EXPECT_TRUE(html.startsWith("<b><FONT size=\"13\">Operazione conclusa</b></FONT><br><br>"));
}

// With no certificate to be found the answer is NODETECT in both passes; the quiet flag decides
// only whether the user sees a box. No dialog may be run in either pass.
TEST_F(Fixture, SignFileAutoWithNothingShowsOneBox)
{
    ui::ScriptedUi ui;
    for (bool quiet : {false, true}) {
        ui.clear();
        EXPECT_EQ(SignFileAuto(QString(), quiet), "NODETECT");
        if (quiet) {
            EXPECT_TRUE(ui.shown.empty());
        } else {
            // An assertion that ends the test, because the lines after it read shown[0], which
            // does not exist when the list is empty.
            ASSERT_EQ(ui.shown.size(), 1u);
            // The box names the folder the personal certificates go in, and
            // the folder is there for the user to find, its owner's only.
            EXPECT_EQ(ui.shown[0].text, "Nessun certificato rilevato nel sistema.\r\rPer firmare con un certificato "
                                        "personale, copiarne il file (.p12 o .pfx) nella cartella:\r" +
                                            PersonalStoreDir());
            EXPECT_EQ(ui.shown[0].title, "Informazioni");
            EXPECT_TRUE(QFileInfo(PersonalStoreDir()).isDir());
            // Masks the two read bits out of the folder's permissions and expects nothing left, so
            // neither the group nor others can list the certificate files.
            EXPECT_EQ(QFile::permissions(PersonalStoreDir()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                      QFileDevice::Permissions());
        }
        EXPECT_TRUE(ui.dialogsRun.empty());
    }
    // A library path that does not exist counts as none and is cleared.
    LocalSettings.PKCS11Driver.DLLPath = dir.filePath("manca.so");
    ui.clear();
    EXPECT_EQ(SignFile(0, QString(), true), "NODETECT");
    EXPECT_TRUE(ui.shown.empty());
}

// A path with no file is refused silently, while a file that exists but cannot be loaded is
// refused with one box naming it.
TEST_F(Fixture, LibraryTestAndSharedModule)
{
    ui::ScriptedUi ui;
    EXPECT_FALSE(TestPKCS11Library(dir.filePath("manca.so")));
    EXPECT_TRUE(ui.shown.empty());
    const QString notModule = dir.filePath("finto.so");
    WriteFile(notModule, "not a library");
    EXPECT_FALSE(TestPKCS11Library(notModule));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.startsWith("Errore durante l'apertura di : " + notModule + "\r\n"));
    EXPECT_EQ(ui.shown[0].title, "Attenzione");
    // A failed load must not leave a use counted, or the registry would go on treating the file as
    // a module in use.
    EXPECT_EQ(Pkcs11Registry::UseCount(notModule), 0);
}

// One dialog goes through the whole run, so the steps build on each other: the PIN opens the
// session, the session fills the certificate list, and the choices made on the signing page decide
// what the signing writes. Moving a step changes what the later ones start from.
TEST_F(Fixture, WizardWithSoftHsmToken)
{
    Pki pki(dir.path());
    SetDefaultCaFile(pki.caFile);
    SoftHsmToken token(dir.path(), pki);
    ASSERT_TRUE(token.error.isEmpty()) << token.error.toStdString();
    // Set before FormInitialize, which takes the module named here: the use count of 1 checked
    // below is the dialog's own.
    LocalSettings.PKCS11Driver.DLLPath = token.module;
    // The angle brackets are legal in the file name and are there for the result page, which has
    // to show them as &lt;1&gt;.
    const QString src = dir.filePath("Contratto <1>.pdf");
    WriteFile(src, "contenuto del contratto");

    ui::ScriptedUi ui;
    TdlgPKCS11CertStorage dlg;
    dlg.FMode = 0;
    ASSERT_TRUE(dlg.FormInitialize());
    EXPECT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageInit);
    EXPECT_TRUE(dlg.pages->isTabVisible(0));
    EXPECT_FALSE(dlg.pages->isTabVisible(1));
    EXPECT_FALSE(dlg.bPrev->isEnabled());
    ASSERT_GE(dlg.cbSlots->count(), 1);
    EXPECT_EQ(dlg.cbSigLevel->count(), 2);
    EXPECT_EQ(dlg.cbSigLevel->itemText(1), "Aggiungi firma al PDF (PAdES)");
    EXPECT_EQ(Pkcs11Registry::UseCount(token.module), 1);
    dlg.setSourceAndDest(src, DefaultDestName(src, 0));
    dlg.resize(640, 420);
    Shot(dlg, "pagina-dispositivo");

    // Empty PIN: one box with the lines.
    dlg.bNext->click();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Sono state rilevate le seguenti segnalazioni:\r\rImpostare il codice PIN del dispositivo;");
    // Wrong PIN: told by the return code; the field is emptied.
    ui.clear();
    dlg.editPin->setText("0000");
    dlg.bNext->click();
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Codice PIN incorretto!");
    EXPECT_TRUE(dlg.editPin->text().isEmpty());
    EXPECT_FALSE(dlg.sessionOpen());
    EXPECT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageInit);

    ui.clear();
    dlg.editPin->setText("1234");
    dlg.bNext->click();
    EXPECT_TRUE(ui.shown.empty());
    ASSERT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageFirma);
    EXPECT_TRUE(dlg.sessionOpen());
    // The PIN is wiped after a success as well as after a failure, which is why going back and
    // forth below has to type it again.
    EXPECT_TRUE(dlg.editPin->text().isEmpty());
    ASSERT_EQ(dlg.cbCerts->count(), 1);  // the authority's certificate has no key
    EXPECT_EQ(dlg.cbCerts->itemText(0), "MARIO ROSSI");
    // Only the start and the end of the text are compared, since the validity dates between them
    // depend on the day the test runs.
    EXPECT_TRUE(dlg.lbCertInfo->text().startsWith("<b>Ente Certificatore:</b> QRV Test CA<br><b>Validità:</b> dal "));
    EXPECT_TRUE(dlg.lbCertInfo->text().endsWith("<b>Algoritmo:</b> RSA (2048 bits) (priv)<br>"));

    // The settings' library test on the same module keeps our session.
    const long users = Pkcs11Registry::UseCount(token.module);
    EXPECT_GE(users, 1);
    // The library test shares the loaded module through the registry and gives its use back, so
    // the count returns to what it was. In PKCS#11 a C_Finalize ends the sessions of the whole
    // process, so finalizing the module here would log the wizard out.
    EXPECT_TRUE(TestPKCS11Library(token.module));
    EXPECT_EQ(Pkcs11Registry::UseCount(token.module), users);
    // A poll that finds the token still in place must leave the login alone, which the next line
    // asks of the module itself and not of the dialog.
    dlg.PollSlots();
    EXPECT_TRUE(dlg.module()->isLoggedIn(dlg.cbSlots->currentData().toULongLong()));

    // Back and forth: the session is replaced.
    dlg.bPrev->click();
    EXPECT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageInit);
    dlg.editPin->setText("1234");
    dlg.bNext->click();
    ASSERT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageFirma);
    dlg.cbTimestamp->setChecked(true);
    // isVisibleTo judges the box's own state within the dialog, whether or not the dialog is on
    // the screen.
    EXPECT_TRUE(dlg.cbTimestampType->isVisibleTo(&dlg));
    Shot(dlg, "pagina-firma");
    // Switched off again because no time stamp server is set, and the page check treats that as a
    // hard problem.
    dlg.cbTimestamp->setChecked(false);

    // Switching to PAdES after a chosen destination asks first.
    ui.clear();
    // Answers are queued before the action that needs them: the file dialog and the questions open
    // inside the click or the index change, which returns only after they are answered.
    ui.fileAnswers.push_back(dir.filePath("scelto.p7m"));
    dlg.Button1->click();
    EXPECT_EQ(dlg.editDest->text(), dir.filePath("scelto.p7m"));
    // No keeps the name the user picked, even though it ends in .p7m and the kind is now PAdES.
    ui.answers.push_back(ui::Answer::No);
    dlg.cbSigLevel->setCurrentIndex(1);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Impostare il nome del file da firmare?");
    EXPECT_EQ(dlg.editDest->text(), dir.filePath("scelto.p7m"));
    ui.answers.push_back(ui::Answer::Yes);
    // Back to kind 0, this time with Yes: the default name replaces the chosen one. The signing
    // below relies on both, as it looks for a CAdES envelope under that name.
    dlg.cbSigLevel->setCurrentIndex(0);
    EXPECT_EQ(dlg.editDest->text(), DefaultDestName(src, 0));

    // Sign: CAdES envelope, result page with escaped names.
    ui.clear();
    dlg.bNext->click();
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    ASSERT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageResult);
    EXPECT_TRUE(dlg.FFileSigned);
    EXPECT_EQ(dlg.bNext->text(), "Fine");
    EXPECT_FALSE(dlg.bPrev->isVisible());
    EXPECT_TRUE(dlg.lbHTMLResult->text().contains("Contratto &lt;1&gt;.pdf"));
    // An independent tool checks the envelope against the test authority. The purpose any keeps
    // openssl from also demanding a certificate meant for S/MIME. The content it extracts is then
    // compared with the source, so a valid signature over other bytes would fail too.
    EXPECT_EQ(RunTool("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", DefaultDestName(src, 0),
                                  "-CAfile", pki.caFile, "-purpose", "any", "-out", dir.filePath("back.bin")}),
              0);
    EXPECT_EQ(ReadFile(dir.filePath("back.bin")), "contenuto del contratto");
    Shot(dlg, "pagina-risultato");

    // The log and the folder from the result page's links.
    emit dlg.lbHTMLResult->linkActivated("log");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.startsWith("Certificate validator prepared for validation of "));
    EXPECT_TRUE(ui.shown[0].text.contains("Validation done for MARIO ROSSI: validity: OK, reason: "));
    // The handler receives the link's word and not a path, so the file shown in the folder comes
    // from the wizard's own destination.
    emit dlg.lbHTMLResult->linkActivated("apridest");
    ASSERT_EQ(ui.shownInFolder.size(), 1u);
    EXPECT_EQ(ui.shownInFolder[0], DefaultDestName(src, 0));
}

TEST_F(Fixture, PersonalStoreAsksThePasswordAndRefusesAnExpiredCertificate)
{
    Pki pki(dir.path());
    SetDefaultCaFile(pki.caFile);
    const QString store = PersonalStoreDir();
    // Stops before anything is written if the store does not lie in the test's folder, so that the
    // certificates of the person running the tests are left alone.
    ASSERT_TRUE(store.startsWith(dir.path()));
    QDir().mkpath(store);
    WriteP12(store + "/mario.p12", pki.userKey.get(), pki.user.get(), pki.ca.get(), "segreta");
    // An expired one too.
    PKeyPtr oldKey = MakeKey(1024);
    // The two offsets are seconds from now: valid from ten days ago (-864000) until one day ago
    // (-86400), so it has expired whenever the test runs.
    X509Ptr old = MakeCert(oldKey.get(), {"VECCHIO", "", -10L * 86400, -86400}, pki.ca.get(), pki.caKey.get());
    WriteP12(store + "/vecchio.p12", oldKey.get(), old.get(), nullptr, "");

    std::vector<QString> prompts;
    std::deque<QByteArray> passwords{"segreta"};
    // Stands in for the user at the password prompt. It records each prompt and hands out one
    // queued password; with the queue empty it returns false, as for a prompt given up. One
    // password is queued, so a second prompt would go unanswered as well as show up in the count.
    SetPasswordPrompt([&](const QString& prompt, QByteArray* pw) {
        prompts.push_back(prompt);
        if (passwords.empty())
            return false;
        *pw = passwords.front();
        passwords.pop_front();
        return true;
    });
    const QString src = dir.filePath("atto.txt");
    WriteFile(src, "atto");

    ui::ScriptedUi ui;
    // The store wizard: signing page first, no device tab.
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& w = static_cast<TdlgPKCS11CertStorage&>(d);
        EXPECT_EQ(w.currentPage(), TdlgPKCS11CertStorage::PageFirma);
        EXPECT_FALSE(w.pages->isTabVisible(0));
        EXPECT_FALSE(w.bPrev->isEnabled());
        EXPECT_EQ(w.editSource->text(), src);
        // Both certificates are listed, the expired one included: it is refused when the user goes
        // on, not when the list is filled.
        EXPECT_EQ(w.cbCerts->count(), 2);
        // The expired certificate is refused with a message.
        w.cbCerts->setCurrentIndex(w.cbCerts->findText("VECCHIO"));
        w.bNext->click();
        EXPECT_EQ(w.currentPage(), TdlgPKCS11CertStorage::PageFirma);
        EXPECT_TRUE(ui.lastText().startsWith("Il certificato di firma è scaduto il ")) << ui.lastText().toStdString();
        EXPECT_FALSE(QFile::exists(DefaultDestName(src, 0)));
        // The refusal leaves the wizard usable, and the same dialog goes on to sign with the valid
        // certificate.
        w.cbCerts->setCurrentIndex(w.cbCerts->findText("MARIO ROSSI"));
        w.bNext->click();
        EXPECT_EQ(w.currentPage(), TdlgPKCS11CertStorage::PageResult);
        w.bNext->click();  // "Fine"
        return w.result();
    });
    const QString signedFile = SignFileAuto(src, false);
    EXPECT_EQ(signedFile, DefaultDestName(src, 0));
    EXPECT_TRUE(QFile::exists(signedFile));
    // The password was asked once, when listing (the file's certificates are protected).
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Inserire la password del certificato \"mario.p12\":");

    // Closing with the window's box after signing gives no result.
    passwords = {"segreta"};
    ui.answers.push_back(ui::Answer::Yes);  // overwrite
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& w = static_cast<TdlgPKCS11CertStorage&>(d);
        w.cbCerts->setCurrentIndex(w.cbCerts->findText("MARIO ROSSI"));
        w.bNext->click();
        EXPECT_EQ(w.currentPage(), TdlgPKCS11CertStorage::PageResult);
        // Rejected is returned although the signing has succeeded, and the caller then gets an
        // empty name: the path is handed back for an accepted dialog only.
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(SignFile(1, src, false), "");
}

namespace {

// Runs a step while a question is open, as the slot watch's timer can.
struct UiWithEvents : ui::ScriptedUi {
    // Called with the question's text before the answer is given. While empty it is skipped, since
    // calling an empty std::function throws.
    std::function<void(const QString& text)> whileAsked;
    ui::Answer ask(const QString& text, const QString& title, ui::Icon icon, ui::Buttons buttons) override
    {
        if (whileAsked)
            whileAsked(text);
        // The base class records the question and takes the queued answer after the step has run,
        // so the dialog receives a Yes that was given to a state already gone.
        return ScriptedUi::ask(text, title, icon, buttons);
    }
};

} // namespace

// The token is pulled out while the overwrite question is open: the slot
// watch empties the lists inside the question's event loop, and the answer
// Yes then finds no certificate: the user is told, nothing is written.
TEST_F(Fixture, TokenRemovedWhileTheOverwriteQuestionIsOpen)
{
    Pki pki(dir.path());
    SetDefaultCaFile(pki.caFile);
    SoftHsmToken token(dir.path(), pki);
    ASSERT_TRUE(token.error.isEmpty()) << token.error.toStdString();
    LocalSettings.PKCS11Driver.DLLPath = token.module;
    const QString src = dir.filePath("contratto.pdf");
    WriteFile(src, "contenuto");
    const QString dest = DefaultDestName(src, 0);
    // Known old content, so that the last comparison can tell an untouched file from one that was
    // emptied or rewritten.
    WriteFile(dest, "BUSTA PRECEDENTE");

    UiWithEvents ui;
    TdlgPKCS11CertStorage dlg;
    dlg.FMode = 0;
    ASSERT_TRUE(dlg.FormInitialize());
    dlg.editPin->setText("1234");
    dlg.bNext->click();
    ASSERT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageFirma);
    dlg.setSourceAndDest(src, dest);
    ASSERT_EQ(dlg.cbCerts->count(), 1);

    // A copy of the real slot list with the tokens marked absent. Handing it to ApplySlots plays
    // the removal without touching the token itself.
    std::vector<SlotInfo> pulled = dlg.module()->slotList();
    for (SlotInfo& s : pulled)
        s.tokenPresent = false;
    // Acts on the overwrite question alone, which begins with "Il file "; the notice that follows
    // begins otherwise and does not apply the list again.
    ui.whileAsked = [&](const QString& text) {
        if (text.startsWith("Il file "))
            dlg.ApplySlots(pulled);
    };
    ui.answers.push_back(ui::Answer::Yes);
    dlg.bNext->click();
    EXPECT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageFirma);
    EXPECT_FALSE(dlg.FFileSigned);
    EXPECT_EQ(dlg.cbCerts->count(), 0);
    EXPECT_EQ(dlg.cbSlots->count(), 0);
    // Two boxes in this order, the question and then the notice. The count also shows that no
    // signing error was raised on top of them.
    ASSERT_EQ(ui.shown.size(), 2u) << ui.texts().join(" | ").toStdString();
    EXPECT_EQ(ui.shown[0].text, "Il file " + dest + " esiste già. Vuoi sovrascriverlo?");
    EXPECT_EQ(ui.shown[1].text, "Il dispositivo di firma è stato rimosso o il certificato scelto non è più "
                                "disponibile: operazione annullata.");
    EXPECT_EQ(ui.shown[1].title, "Attenzione");
    EXPECT_EQ(ReadFile(dest), "BUSTA PRECEDENTE");

    // Another "Avanti >" with nothing listed: the page's own check.
    ui.clear();
    ui.whileAsked = nullptr;
    dlg.bNext->click();
    EXPECT_EQ(dlg.currentPage(), TdlgPKCS11CertStorage::PageFirma);
    // A single box means that the missing certificate stops the page before the overwrite
    // question, although the destination file still exists.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.contains("Selezionare un certificato;")) << ui.shown[0].text.toStdString();
}
