// The contract editor's documents and detail pages on a real database with
// its yearly file storage: the ".p7m" layers and the signing questions, the
// four slots with a scripted signer (a signed copy, "NODETECT", nothing),
// an unsigned file kept out of the signed slot unless confirmed, a failed
// store after a scan, the button states, the safe hand-over of a stored
// file to the desktop, the secretary and the requester, a party that a deal
// still names, the deed-text checks, the attachment-type menu and the
// M.U.I. summary, the Mod. 69 and F23 rows; and a picture of every page.
#include "contratti_editor_fixture.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/util/MuiText.h"
#include "filings/MuiChecker.h"
#include "register/widgets/PickerDialog.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/editor/ContrattoFiles.h"
#include "register/contracts/scanner/TfrmTwain.h"
#include "support/Screenshot.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <deque>

using namespace qrv;
using ui::Answer;

namespace {

// Runs the contract editor against a real database and a yearly file storage, with the user and
// the signer played by queues. A test writes files into `tmp`, fills ui() with chosen files,
// answers and dialog scripts, calls a method or clicks a button, and then compares the texts
// shown, the columns of ds() and the number of stored documents. The queues are used up in order,
// so they must be filled before the call and match the questions asked. The first four tests need
// no editor and check the plain functions behind the pages.
constexpr int kYear = 2024;
// Just enough for IsSignedFile to take a file as signed whatever follows; there is no real
// signature behind it.
const QByteArray kCmsHead = QByteArray::fromHex("3080" "06092a864886f70d010702" "a080");
// Shown when the signer answers "NODETECT". It is compared character for character with the box,
// so it has to stay equal to the editor's text.
const QString kNoCert =
    QStringLiteral("Nessun certificato per la firma digitale è stato rilevato nel sitema. Operazione annullata.");

// An ASSERT that fails here leaves only this function, not the test that called it: the failure is
// recorded and the test goes on without the file.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

void saveScreenshotOfPage(TdlgContratti& e, Section s, const QString& name)
{
    e.SelectSection(s);
    // Lets the pending layout and paint events of the new page run before the picture is taken.
    QCoreApplication::processEvents();
    test::saveScreenshot(&e, name);
}

// Keeps a storage transaction open during the test and plays the signer. signedPaths records what
// the signer was asked to sign, so a test can prove that it was not called.
class Pagine : public test::EditorTest {
protected:
    // The base fixture comes first, since dm and its storage are used right after it. The
    // temporary folder of the settings is put inside `tmp`, so scan folders land there and are
    // deleted with it.
    void SetUp() override
    {
        EditorTest::SetUp();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
        LocalSettings.Directory.FileTempDir = tmp.filePath(QStringLiteral("temp"));
        QDir().mkpath(LocalSettings.Directory.FileTempDir);
        // Gives the queued results one by one. An empty queue means an empty path, the same as a
        // signing that was cancelled. The lambda holds `this`, so it must not outlive the fixture.
        contrattiEditorHooks().signFileAuto = [this](const QString& path) {
            signedPaths.push_back(path);
            if (signerResults.empty())
                return QString();
            QString r = signerResults.front();
            signerResults.pop_front();
            return r;
        };
        contrattiEditorHooks().normalizeTestoAtto = NormalizeTestoAtto;
        CloudThreadRunning = false;
    }
    // The hooks are emptied first because they hold this fixture. The storage is rolled back
    // before the base class takes its environment down.
    void TearDown() override
    {
        contrattiEditorHooks() = {};
        dm->FileStorage->RollbackTrans();
        EditorTest::TearDown();
    }
    QString file(const QString& name, const QByteArray& data)
    {
        const QString p = tmp.filePath(name);
        writeFile(p, data);
        return p;
    }
    // The query does not look at the contract, so tests either start from none or compare with a
    // count taken before.
    int storedCount(const QString& tag)
    {
        return db::Query::scalar(dm->FS_Database, dm->FS_Transaction,
                                 QStringLiteral("select count(*) from FILES where SOURCE_TAG = :T"), {{"T", tag}})
            .toInt();
    }
    ui::ScriptedUi& ui() { return env.ui; }

    QTemporaryDir tmp;
    std::deque<QString> signerResults;
    std::vector<QString> signedPaths;
};

} // namespace

// The ".p7m" endings are counted from the end of the name, in upper or lower case:
// "atto.pdf.P7m.p7M" gives 2, "atto.p7m.pdf" gives 0, and so does "p7m" without its dot. No layer
// asks to sign, one asks to countersign, two ask nothing.
TEST(ContrattoFiles, P7mLayersAndQuestions)
{
    struct Case {
        const char* name;
        int layers;
        const char* question;  // start of the question, "" for none
    };
    for (const Case& c : {Case{"/x/atto.pdf", 0, "Firmare digitalmente il file:"},
                          Case{"/x/atto.PDF.P7M", 1, "Controfirmare digitalmente il file:"},
                          Case{"/x/atto.pdf.p7m", 1, "Controfirmare digitalmente il file:"},
                          Case{"/x/atto.pdf.P7m.p7M", 2, ""},
                          Case{"/x/atto.p7m.pdf", 0, "Firmare digitalmente il file:"},
                          Case{"/x/p7m", 0, "Firmare digitalmente il file:"},
                          Case{"/x/.p7m", 1, "Controfirmare digitalmente il file:"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P7mLayers(c.name), c.layers);
        const QString q = SignQuestion(c.name);
        if (c.layers == 2)
            EXPECT_TRUE(q.isEmpty());
        else
            EXPECT_EQ(q, QString::fromUtf8(c.question) + "\r\r" + c.name + "\r\rprima di archiviarlo?");
    }
}

// A signed file is known by its content: "fake.p7m" with plain text is refused, and a missing file
// counts as unsigned. Runnable files are caught in two ways, by the ending of the name and by what
// the file holds, because one of the two may give no sign.
TEST(ContrattoFiles, SignedFilesAndRunnableDocuments)
{
    QTemporaryDir d;
    const auto w = [&](const char* n, const QByteArray& b) {
        writeFile(d.filePath(n), b);
        return d.filePath(n);
    };
    EXPECT_TRUE(IsSignedFile(w("a.p7m", kCmsHead + QByteArray(100, 'x'))));
    EXPECT_TRUE(IsSignedFile(w("b.p7m", "-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n")));
    // Base64 without the BEGIN and END lines must be recognised as well.
    EXPECT_TRUE(IsSignedFile(w("c.p7m", (kCmsHead + QByteArray(60, '\1')).toBase64())));
    // A PDF carries its signature inside, so the signature entry and its byte range tell it from
    // the unsigned one below.
    EXPECT_TRUE(IsSignedFile(w("s.pdf", "%PDF-1.7\n1 0 obj << /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>")));
    EXPECT_FALSE(IsSignedFile(w("u.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog >>")));
    EXPECT_FALSE(IsSignedFile(w("fake.p7m", "just a text with a p7m name")));
    EXPECT_FALSE(IsSignedFile(d.filePath("missing.p7m")));

    for (const char* n : {"avvio.desktop", "x.SH", "prog.exe", "a.py", "installa.AppImage", "m.jar", "r.bat"})
        EXPECT_TRUE(IsRunnableName(n)) << n;
    for (const char* n : {"atto.pdf", "atto.pdf.p7m", "nota.txt", "foto.jpg", "desktop"})
        EXPECT_FALSE(IsRunnableName(n)) << n;
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_TRUE(IsRunnableContent(w("e", "\x7f" "ELF\2\1\1")));
    EXPECT_TRUE(IsRunnableContent(w("s", "#!/bin/sh\nrm -rf ~\n")));
    // The section header comes after a comment line, so looking at the first characters only would
    // miss it.
    EXPECT_TRUE(IsRunnableContent(w("de", "# note\n[Desktop Entry]\nExec=x\n")));
    EXPECT_FALSE(IsRunnableContent(w("p", "%PDF-1.4")));
}

// For the original and the signed file, view and remove need an id above 0, so -1 counts as empty;
// the Dropbox button also needs its automatic upload to be off. With id 3 and autoNFD on, the
// original can be viewed and removed but has no Dropbox button. The two receipts have only a view
// button here.
TEST(ContrattoFiles, ButtonStateTable)
{
    struct Case {
        int orig, firm, nfd, fd;
        bool autoNFD, autoFD;
        SlotButtons want;
    };
    // The eight flags go in the order of the fields of SlotButtons: original, signed, then the two
    // receipts.
    const auto B = [](bool vo, bool ro, bool dbo, bool sf, bool rf, bool dbf, bool vn, bool vf) {
        return SlotButtons{vo, ro, dbo, sf, rf, dbf, vn, vf};
    };
    for (const Case& c : {Case{0, 0, 0, 0, false, false, B(false, false, false, false, false, false, false, false)},
                          Case{3, 0, 0, 0, false, false, B(true, true, true, false, false, false, false, false)},
                          Case{3, 0, 0, 0, true, false, B(true, true, false, false, false, false, false, false)},
                          Case{0, 4, 0, 0, false, false, B(false, false, false, true, true, true, false, false)},
                          Case{0, 4, 0, 0, false, true, B(false, false, false, true, true, false, false, false)},
                          Case{3, 4, 5, 6, true, true, B(true, true, false, true, true, false, true, true)},
                          Case{-1, 0, 5, 0, false, false, B(false, false, false, false, false, false, true, false)}}) {
        const SlotButtons b = SlotButtonsOf(c.orig, c.firm, c.nfd, c.fd, c.autoNFD, c.autoFD);
        EXPECT_EQ(b.visualizzaOriginale, c.want.visualizzaOriginale);
        EXPECT_EQ(b.rimuoviOriginale, c.want.rimuoviOriginale);
        EXPECT_EQ(b.dropboxOriginale, c.want.dropboxOriginale);
        EXPECT_EQ(b.scaricaFirmato, c.want.scaricaFirmato);
        EXPECT_EQ(b.rimuoviFirmato, c.want.rimuoviFirmato);
        EXPECT_EQ(b.dropboxFirmato, c.want.dropboxFirmato);
        EXPECT_EQ(b.visualizzaRicevutaNFD, c.want.visualizzaRicevutaNFD);
        EXPECT_EQ(b.visualizzaRicevutaFD, c.want.visualizzaRicevutaFD);
    }
}

// The comma is put in for the house number, so an empty street still gives ", 3". An attachment
// without a code counts as "99". The deed message must repeat the counts of CountTestoAttoChars,
// so they are taken from it; only the accented count, 1 for "Città € |", is fixed by hand.
TEST(ContrattoPagine, RequesterAddressAndDeedMessages)
{
    EXPECT_EQ(RichiedenteIndirizzo("VIA ROMA", "12/A"), "VIA ROMA, 12/A");
    EXPECT_EQ(RichiedenteIndirizzo("VIA ROMA", ""), "VIA ROMA");
    EXPECT_EQ(RichiedenteIndirizzo("", "3"), ", 3");
    EXPECT_EQ(AttachMenuCaption("PLANIMETRIA", "015"), "PLANIMETRIA - Cod. M.U.I.: 015");
    EXPECT_EQ(AttachMenuCaption("NOTA", ""), "NOTA");
    EXPECT_EQ(CalcCodiceMui(""), "99");
    EXPECT_EQ(CalcCodiceMui("007"), "007");
    const VerificaTesto ok = VerificaTestoAttoMessage("IL COMUNE DI SIENA CEDE L'AREA.");
    EXPECT_FALSE(ok.warning);
    EXPECT_EQ(ok.text, "Non sono stati rilevati caratteri non ammmessi. Il testo dell'atto è OK.");
    const QString testo = QStringLiteral("Città € |");
    int lower = 0, accented = 0, special = 0;
    // False means that characters not allowed were found, and the three counters then say how many
    // there are of each sort.
    ASSERT_FALSE(CountTestoAttoChars(testo, lower, accented, special));
    const VerificaTesto bad = VerificaTestoAttoMessage(testo);
    EXPECT_TRUE(bad.warning);
    EXPECT_EQ(bad.text, QString("Sono stati rilevati le seguenti tipologie di caratteri non ammessi:\r"
                                "Numero occorrenze di caratteri minuscoli: %1\r"
                                "Numero occorrenze di caratteri accentati: %2\r"
                                "Nemro di occorrenze di caratteri speciali: %3")
                            .arg(lower)
                            .arg(accented)
                            .arg(special));
    EXPECT_EQ(accented, 1);
    EXPECT_GT(lower, 0);
    EXPECT_GT(special, 0);
}

// The signed slot from a folder, with the signer scripted.
TEST_F(Pagine, SignedSlotFromFolderWithScriptedSigner)
{
    const QString pdf = file("atto.pdf", "%PDF-1.4 unsigned");
    // The copy must exist on disk, since the editor stores the file at the path that the signer
    // returns.
    const QString signedCopy = file("atto.pdf.p7m", kCmsHead + "payload");
    const QString twice = file("atto2.pdf.p7m.p7m", kCmsHead + "payload");
    // One row is one whole dialogue: the file picked, the answers and signer results it uses, the
    // name stored and every box in order.
    struct Case {
        const char* label;
        QString chosen;
        std::vector<Answer> answers;
        std::vector<QString> signer;
        QString storedName;  // empty: nothing stored
        QStringList texts;   // every box shown, in order
    };
    const QString signQ = "Firmare digitalmente il file:\r\r" + pdf + "\r\rprima di archiviarlo?";
    const QString unsignedQ = "Il file:\r\r" + pdf + "\r\rnon risulta firmato digitalmente.\rArchiviarlo comunque tra "
                                                      "i file firmati?";
    const auto done = [](const QString& p) { return "Il file:\r\r" + p + "\r\rè stato archiviato correttamente."; };
    // In "not signed, confirmed" the No turns down signing and the Yes then lets the unsigned file
    // in. "NODETECT" and an empty result stop everything: a signing that gave no file does not
    // fall through to the unsigned question.
    const std::vector<Case> cases = {
        {"signed by the signer", pdf, {Answer::Yes}, {signedCopy}, "atto.pdf.p7m", {signQ, done(signedCopy)}},
        {"no certificate", pdf, {Answer::Yes}, {"NODETECT"}, "", {signQ, kNoCert}},
        {"signing cancelled", pdf, {Answer::Yes}, {""}, "", {signQ}},
        {"not signed, confirmed", pdf, {Answer::No, Answer::Yes}, {}, "atto.pdf", {signQ, unsignedQ, done(pdf)}},
        {"not signed, refused", pdf, {Answer::No, Answer::No}, {}, "", {signQ, unsignedQ}},
        {"countersign declined", signedCopy, {Answer::No}, {}, "atto.pdf.p7m",
         {"Controfirmare digitalmente il file:\r\r" + signedCopy + "\r\rprima di archiviarlo?", done(signedCopy)}},
        {"two layers, no question", twice, {}, {}, "atto2.pdf.p7m.p7m", {done(twice)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        editContratto(test::ContrattoRow{});
        TdlgContratti& e = show();
        // Emptied after show(), so that ui().texts() holds just the boxes of this case.
        ui().clear();
        ui().fileAnswers = {c.chosen};
        ui().answers.assign(c.answers.begin(), c.answers.end());
        signerResults.assign(c.signer.begin(), c.signer.end());
        // Earlier cases have stored documents under this tag too, so the growth is checked and not
        // the total.
        const int before = storedCount("CONTFIRM");
        const QString stored = e.AllegaFileContratto(kSlotFirmato, true);
        EXPECT_EQ(ui().texts(), c.texts);
        if (c.storedName.isEmpty()) {
            EXPECT_TRUE(stored.isEmpty());
            EXPECT_EQ(ds().asInt("FILE_FIRMATO_CONTRATTO_ID"), 0);
            EXPECT_EQ(storedCount("CONTFIRM"), before);
        } else {
            EXPECT_EQ(QFileInfo(stored).fileName(), c.storedName);
            EXPECT_EQ(ds().asString("FILE_FIRMATO_CONTRATTO_NOME"), c.storedName);
            EXPECT_GT(ds().asInt("FILE_FIRMATO_CONTRATTO_ID"), 0);
            EXPECT_EQ(storedCount("CONTFIRM"), before + 1);
        }
        // Closes the window before the edit is cancelled, and leaves the data set ready for the
        // next case's new contract.
        editor.reset();
        ds().cancel();
    }
}

TEST_F(Pagine, SlotsReplaceInPlaceFlagUploadsAndRefreshButtons)
{
    editContratto(test::ContrattoRow{});
    TdlgContratti& e = show();
    e.FAutoUploadNFDEnabled = true;
    e.FAutoUploadFDEnabled = true;
    // The buttons have to be worked out again because the two upload flags were set from outside
    // after the editor was shown.
    e.AggiornaPulsantiFile();
    EXPECT_FALSE(e.bVisualizzaOriginale->isEnabled());
    EXPECT_FALSE(e.bRimuoviOriginale->isEnabled());

    // The unsigned file through its button: stored, flagged, buttons on,
    // Dropbox hidden while its automatic upload runs.
    ui().fileAnswers = {file("bozza.odt", "odt")};
    e.bAllegaOriginale->click();
    EXPECT_EQ(e.eFileOriginale->text(), "bozza.odt");
    // Kept to see that the second file takes the place of the first: same id, new name and still
    // one document in storage.
    const int first = ds().asInt("FILE_ORIGINALE_CONTRATTO_ID");
    EXPECT_GT(first, 0);
    EXPECT_TRUE(PendingUploadNFD);
    EXPECT_FALSE(PendingUploadFD);
    EXPECT_TRUE(e.bVisualizzaOriginale->isEnabled());
    EXPECT_TRUE(e.bRimuoviOriginale->isEnabled());
    EXPECT_TRUE(e.bDropBoxOriginale->isHidden());
    // Again: the same stored document, replaced.
    ui().fileAnswers = {file("finale.odt", "odt2")};
    e.bAllegaOriginale->click();
    EXPECT_EQ(ds().asInt("FILE_ORIGINALE_CONTRATTO_ID"), first);
    EXPECT_EQ(ds().asString("FILE_ORIGINALE_CONTRATTO_NOME"), "finale.odt");
    EXPECT_EQ(storedCount("CONTORIG"), 1);

    // The signed receipt of the transcription never offers signing, but an
    // unsigned file needs the user's word.
    ui().clear();
    const QString ricevuta = file("ricevuta.pdf", "%PDF-1.4");
    ui().fileAnswers = {ricevuta};
    ui().answers = {Answer::Yes};
    // The one Yes answers the question about the unsigned file; the second box comes after it.
    // signedPaths stays empty because this slot does not call the signer.
    e.bAllegaRicevutaFD->click();
    ASSERT_EQ(ui().shown.size(), 2u);
    EXPECT_TRUE(ui().shown[0].text.contains("non risulta firmato digitalmente"));
    EXPECT_TRUE(signedPaths.empty());
    EXPECT_EQ(ds().asString("TRASCR_RICEVUTA_FILE_FD_NOME"), "ricevuta.pdf");
    EXPECT_TRUE(e.bVisualizzaRicevutaFD->isEnabled());
    EXPECT_FALSE(e.bVisualizzaRicevutaNFD->isEnabled());
    EXPECT_FALSE(PendingUploadFD);  // only the contract's signed file is uploaded

    // Remove: asked, slot emptied, document gone; on an empty slot nothing.
    ui().clear();
    ui().answers = {Answer::Yes};
    // Removal works on both sides: the columns of the contract are emptied and the document leaves
    // the storage. The second call below finds id 0 and returns false before asking anything.
    EXPECT_TRUE(e.RimuoviFileContratto(kSlotOriginale));
    EXPECT_EQ(ui().texts(), QStringList({"Sei sicuro di voler eliminare l'allegato selezionato?"}));
    EXPECT_EQ(ds().asInt("FILE_ORIGINALE_CONTRATTO_ID"), 0);
    EXPECT_TRUE(ds().asString("FILE_ORIGINALE_CONTRATTO_NOME").isEmpty());
    EXPECT_EQ(storedCount("CONTORIG"), 0);
    EXPECT_FALSE(e.bRimuoviOriginale->isEnabled());
    ui().clear();
    EXPECT_FALSE(e.RimuoviFileContratto(kSlotOriginale));
    EXPECT_TRUE(ui().shown.empty());
}

// Three scans in a row on one contract, so each part starts from what the one before left: the
// signed slot already holds scan.pdf.p7m when the second scan is refused.
TEST_F(Pagine, ScannedSignedFileAndFailedScanStore)
{
    editContratto(test::ContrattoRow{});
    TdlgContratti& e = show();
    e.FAutoUploadFDEnabled = true;
    // Builds a script that acts as the scanner window: it writes the file into the window's own
    // folder and sets the name and the saved flag. Name and data are captured by copy, because the
    // script runs after scanTo has returned.
    const auto scanTo = [this](const QString& name, const QByteArray& data) {
        return [=, this](QDialog& d) {
            auto& frm = static_cast<TfrmTwain&>(d);
            frm.ffilename = QDir(frm.finitdir).filePath(name);
            writeFile(frm.ffilename, data);
            frm.fsaved = true;
            return int(QDialog::Accepted);
        };
    };
    // Countersigned: the signer's copy is stored and the scan folder goes.
    QString scanFolder;
    // Wraps the scanner script to note the folder while the window still exists; after the store
    // the folder must be gone.
    ui().dialogScripts.push_back([&, inner = scanTo("scan.pdf", "%PDF-1.4 scan")](QDialog& d) {
        scanFolder = static_cast<TfrmTwain&>(d).finitdir;
        return inner(d);
    });
    const QString countersigned = file("scan.pdf.p7m", kCmsHead + "x");
    signerResults = {countersigned};
    ui().answers = {Answer::Yes};
    e.bScannerFirmato->click();
    EXPECT_EQ(ds().asString("FILE_FIRMATO_CONTRATTO_NOME"), "scan.pdf.p7m");
    EXPECT_TRUE(PendingUploadFD);
    EXPECT_TRUE(e.bScaricaFirmato->isEnabled());
    EXPECT_TRUE(scanFolder.startsWith(LocalSettings.Directory.FileTempDir));
    EXPECT_FALSE(QFileInfo::exists(scanFolder));
    EXPECT_EQ(ui().texts(), QStringList({"Si desidera controfirmare digitalmente il file acquisito?"}));

    // Not countersigned and not confirmed as unsigned: nothing changes.
    ui().clear();
    // Reset, or the true left by the first scan would make the check below fail.
    PendingUploadFD = false;
    ui().dialogScripts.push_back(scanTo("scan2.pdf", "%PDF-1.4"));
    ui().answers = {Answer::No, Answer::No};
    e.bScannerFirmato->click();
    EXPECT_EQ(ds().asString("FILE_FIRMATO_CONTRATTO_NOME"), "scan.pdf.p7m");
    EXPECT_FALSE(PendingUploadFD);

    // A store that fails after a scan is told, the slot stays empty, no
    // document stays behind and the scanned pages are kept.
    ui().clear();
    ui().dialogScripts.push_back(scanTo("ricevuta.pdf", "%PDF-1.4 receipt"));
    // Counted while the storage is still connected, and compared after it is connected again.
    const int before = storedCount("TRASCRNFD");
    // The open transaction is rolled back and the storage closed; without a connection the store
    // of the scanned receipt must fail.
    dm->FileStorage->RollbackTrans();
    dm->FileStorage->Disconnect();
    EXPECT_TRUE(e.AcquisisciFileContratto(kSlotRicevutaNFD).isEmpty());
    ASSERT_EQ(ui().shown.size(), 1u);
    EXPECT_TRUE(ui().shown[0].text.startsWith("Errore durante l'archiviazione del file.\rIl file acquisito è stato "
                                              "conservato in:\r"));
    // The path is the third part between the \r marks, index 2: the error, the line announcing the
    // place, then the path.
    const QString kept = ui().shown[0].text.section('\r', 2);
    EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_EQ(ds().asInt("TRASCR_RICEVUTA_FILE_NFD_ID"), 0);
    ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
    EXPECT_EQ(storedCount("TRASCRNFD"), before);
    // TearDown rolls back the storage, so a transaction is opened again for it.
    ASSERT_TRUE(dm->FileStorage->BeginTrans());
}

// The desktop gets a copy in ViewFolder, with the folder part of the stored name cut off. A file
// that looks like a program by its name or its content is not opened but saved where the user
// chooses, and the method still returns true.
TEST_F(Pagine, StoredFilesOpenSafelyAndSaveWhereAsked)
{
    editContratto(test::ContrattoRow{});
    TdlgContratti& e = show();
    const int doc = dm->FileStorage->SaveFileToBlob(0, "CONTORIG", 1, file("atto.pdf", "%PDF-1.4 atto"));
    // A PDF by name and a shell script by content, to show that the name alone does not decide.
    const int script = dm->FileStorage->SaveFileToBlob(0, "TRASCRNFD", 1, file("ricevuta.pdf", "#!/bin/sh\necho\n"));
    ASSERT_GT(doc, 0);
    ds().setValue("FILE_ORIGINALE_CONTRATTO_ID", doc);
    // A stored name that tries to leave its folder.
    ds().setValue("FILE_ORIGINALE_CONTRATTO_NOME", "../../../home/atto.pdf");
    ASSERT_TRUE(e.VisualizzaFileContratto(kSlotOriginale));
    ASSERT_EQ(ui().openedFiles.size(), 1u);
    const QFileInfo opened(ui().openedFiles[0]);
    EXPECT_EQ(opened.fileName(), "atto.pdf");
    // The closing slash matters: without it a neighbour folder whose name starts the same would
    // pass.
    EXPECT_TRUE(opened.absoluteFilePath().startsWith(QDir(ViewFolder()).absolutePath() + "/"));
    EXPECT_EQ(opened.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), QFile::Permissions());
    EXPECT_EQ(opened.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

    // A desktop entry or a script is never opened, only saved where asked.
    for (const auto& [name, id] : {std::pair<QString, int>{"avvio.desktop", doc}, {"ricevuta.pdf", script}}) {
        // The first file is held back for its name although its content is a plain PDF, the second
        // for its content.
        SCOPED_TRACE(name.toStdString());
        ui().clear();
        ds().setValue("TRASCR_RICEVUTA_FILE_NFD_ID", id);
        ds().setValue("TRASCR_RICEVUTA_FILE_NFD_NOME", name);
        const QString dest = tmp.filePath("salvato-" + name);
        ui().fileAnswers = {dest};
        EXPECT_TRUE(e.VisualizzaFileContratto(kSlotRicevutaNFD));
        EXPECT_TRUE(ui().openedFiles.empty());
        EXPECT_TRUE(QFileInfo::exists(dest));
        EXPECT_EQ(QFileInfo(dest).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
                  QFile::Permissions());
        ASSERT_EQ(ui().shown.size(), 1u);
        EXPECT_TRUE(ui().shown[0].text.contains("potrebbe essere eseguito come programma"));
    }

    // "Scarica": where the user says, then the folder on Yes.
    ui().clear();
    ds().setValue("FILE_FIRMATO_CONTRATTO_ID", doc);
    ds().setValue("FILE_FIRMATO_CONTRATTO_NOME", "atto.pdf.p7m");
    ui().fileAnswers = {tmp.filePath("copia.p7m")};
    ui().answers = {Answer::Yes};
    EXPECT_EQ(e.ScaricaFileContratto(kSlotFirmato), tmp.filePath("copia.p7m"));
    EXPECT_EQ(ui().shownInFolder, std::vector<QString>({tmp.filePath("copia.p7m")}));
    // Cancelled save dialog: no message.
    ui().clear();
    // No file answer is queued, which the scripted save dialog takes as cancelled.
    EXPECT_TRUE(e.ScaricaFileContratto(kSlotFirmato).isEmpty());
    EXPECT_TRUE(ui().shown.empty());
    // A document that is gone: the error.
    ds().setValue("FILE_ORIGINALE_CONTRATTO_ID", 99999);
    EXPECT_FALSE(e.VisualizzaFileContratto(kSlotOriginale));
    EXPECT_EQ(ui().lastText(), "Errore durante la visualizzazione del file.");
}

// The two removals differ and must stay apart: taking out the secretary keeps the e-mails and the
// PEC flag, while taking out the requester empties those columns too.
TEST_F(Pagine, SecretaryRemovalAndRequesterPick)
{
    const int richiedente = test::insertSoggetto(
        "PRIVATO", "BIANCHI",
        {{"NOME", "ANNA"}, {"COD_FIS", "BNCNNA80A41I726X"}, {"INDIRIZZO_RESID", "VIA DEI MILLE"},
         {"NUMERO_CIVICO_RESID", "7/B"}, {"CITTA_RESID", "AREZZO"}, {"CAP_RESID", "52100"}, {"PROV_RESID", "AR"},
         {"EMAIL", "anna@example.org"}, {"EMAIL_PEC", "anna@pec.example.org"}});
    dm->Transaction.commitRetaining();
    QVariantMap more = test::secretaryOf(segretario);
    more.insert("SEGRETARIO_EMAIL", "segr@example.org");
    more.insert("SEGRETARIO_EMAIL_PEC", "segr@pec.example.org");
    more.insert("SEGRETARIO_ACCETTAZIONE_PEC", "S");
    more.insert("RICHIEDENTE_ENDIS", "S");
    editContratto(test::ContrattoRow{}, more);
    TdlgContratti& e = show();
    e.SelectSection(Section::DatiSegretario);
    EXPECT_EQ(e.eSegretario->text(), "ROSSI");
    EXPECT_TRUE(e.pnlRichiedente->isVisible());

    // Secretary: No keeps everything; Yes empties the id and the address,
    // keeps the e-mails and the PEC flag.
    ui().answers = {Answer::No};
    EXPECT_FALSE(e.RimuoviSegretario());
    EXPECT_EQ(ds().asInt("SEGRETARIO_ID"), segretario);
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.RimuoviSegretario());
    struct Col {
        const char* field;
        const char* value;
    };
    for (const Col& c : {Col{"SEGRETARIO_ID", ""}, Col{"SEGRETARIO_INDIRIZZO_RESID", ""},
                         Col{"SEGRETARIO_CITTA_RESID", ""}, Col{"SEGRETARIO_CAP_RESID", ""},
                         Col{"SEGRETARIO_PROV_RESID", ""}, Col{"SEGRETARIO_EMAIL", "segr@example.org"},
                         Col{"SEGRETARIO_EMAIL_PEC", "segr@pec.example.org"}, Col{"SEGRETARIO_ACCETTAZIONE_PEC", "S"}})
        EXPECT_EQ(ds().asString(c.field), c.value) << c.field;
    EXPECT_TRUE(e.eSegretario->text().isEmpty());
    EXPECT_TRUE(e.eSegretarioIndirizzo->text().isEmpty());
    EXPECT_EQ(e.eSegretarioEmail->text(), "segr@example.org");
    EXPECT_EQ(ui().texts().last(), "Rimuovere il segretario dal contratto corrente?");

    // Enter in the requester's field opens the party picker (not the
    // secretaries'); the address takes the house number.
    QString pickerKind;
    // Plays the user in the picker: searches, finds the row by the party's id, since a name may
    // belong to several parties, selects it and presses the button. The dialog's own result is
    // returned, so the caller sees the choice as the button left it.
    ui().dialogScripts.push_back([&](QDialog& d) {
        auto& p = static_cast<PickerDialog&>(d);
        pickerKind = d.windowTitle();
        p.edSearch->setText("BIANCHI");
        p.OpenDataset();
        db::DataSet& list = p.list();
        for (int r = 0; r < p.RowCount(); ++r)
            if (list.valueAt(r, list.fieldIndex("SOGGETTO_ID")).toInt() == richiedente)
                p.SetCurrentRow(r);
        p.bSeleziona->click();
        return d.result();
    });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key at once, so the picker has been opened, used and closed when it
    // returns.
    QCoreApplication::sendEvent(e.eRichiedente, &enter);
    // An empty queue proves that a dialog was in fact opened.
    EXPECT_TRUE(ui().dialogScripts.empty());
    EXPECT_FALSE(pickerKind.contains("egretar", Qt::CaseInsensitive)) << pickerKind.toStdString();
    EXPECT_EQ(ds().asInt("RICHIEDENTE_ID"), richiedente);
    EXPECT_EQ(ds().asString("RICHIEDENTE_INDIRIZZO"), "VIA DEI MILLE, 7/B");
    EXPECT_EQ(ds().asString("RICHIEDENTE_CITTA"), "AREZZO");
    EXPECT_EQ(ds().asString("RICHIEDENTE_CAP"), "52100");
    EXPECT_EQ(ds().asString("RICHIEDENTE_PROV"), "AR");
    EXPECT_EQ(ds().asString("RICHIEDENTE_EMAIL_PEC"), "anna@pec.example.org");
    EXPECT_EQ(ds().asString("RICHIEDENTE_ACCETTAZIONE_PEC"), "S");
    EXPECT_EQ(e.eRichiedente->text(), "BIANCHI");
    EXPECT_EQ(e.eRichiedenteIndirizzo->text(), "VIA DEI MILLE, 7/B");
    saveScreenshotOfPage(e, Section::DatiSegretario, "pagina-segretario");

    // The checkbox hides the block at once; removal empties every column.
    e.cbRichiedente->click();
    EXPECT_FALSE(e.pnlRichiedente->isVisible());
    e.cbRichiedente->click();
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.RimuoviRichiedente());
    for (const char* f : {"RICHIEDENTE_ID", "RICHIEDENTE_INDIRIZZO", "RICHIEDENTE_CITTA", "RICHIEDENTE_CAP",
                          "RICHIEDENTE_PROV", "RICHIEDENTE_EMAIL", "RICHIEDENTE_EMAIL_PEC",
                          "RICHIEDENTE_ACCETTAZIONE_PEC"})
        EXPECT_TRUE(ds().asString(f).isEmpty()) << f;
    EXPECT_TRUE(e.eRichiedenteCodFis->text().isEmpty());
    // The secretary's dialog saves the contract without them.
    EXPECT_EQ(ui().texts().last(), "Rimuovere il richiedente?");
}

// A deal names a party through its link to the contract, so the rows go group 71, deal 72, then 73
// with the CONTRATTO_SOGGETTO_ID. No deal names the link of `libero`, which can therefore be
// removed.
TEST_F(Pagine, PartyNamedByADealIsNotRemoved)
{
    const int id = editContratto(test::ContrattoRow{});
    const int usato = test::insertSoggetto("PRIVATO", "VERDI", {{"NOME", "LUCA"}});
    const int libero = test::insertSoggetto("AZIENDA", "EDILNORD SRL", {{"PIVA", "01234567890"}});
    test::linkContrattoSoggetto(id, usato);
    test::linkContrattoSoggetto(id, libero);
    const int csUsato = test::scalar("select CONTRATTO_SOGGETTO_ID from CONTRATTI_SOGGETTI where SOGGETTO_ID = :S",
                                     {{"S", usato}})
                            .toInt();
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR) values (71, :C, 1)",
                    {{"C", id}});
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID, CODICE_NEGOZIO) values (72, 71, '1001')");
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, TIPO_DA, MUI_NEGOZIO_ID, CONTRATTO_SOGGETTO_ID) "
                    "values (73, 'D', 72, :CS)",
                    {{"CS", csUsato}});
    dm->Transaction.commitRetaining();
    TdlgContratti& e = show();
    db::DataSet* soggetti = ContrattiSoggettiDataSet();
    ASSERT_EQ(soggetti->recordCount(), 2);
    saveScreenshotOfPage(e, Section::SoggettiPrivatoAzienda, "pagina-soggetti");

    // Named by the deal: refused with the reason, no question, row kept.
    ASSERT_TRUE(soggetti->locate("SOGGETTO_ID", usato));
    ui().clear();
    // This Yes must stay unused: the refusal comes without a question, so the only text is the
    // reason.
    ui().answers = {Answer::Yes};
    EXPECT_FALSE(e.RimuoviSoggetto());
    EXPECT_EQ(ui().texts(), QStringList({SoggettoInNegoziText()}));
    EXPECT_EQ(soggetti->recordCount(), 2);
    // Not named: asked, removed.
    ASSERT_TRUE(soggetti->locate("SOGGETTO_ID", libero));
    ui().clear();
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.RimuoviSoggetto());
    EXPECT_EQ(ui().texts(), QStringList({"Eliminare il soggetto selezionato?"}));
    EXPECT_EQ(soggetti->recordCount(), 1);
    // Once the deal no longer names it, the first one goes too.
    db::Query::exec(dm->Database, dm->Transaction, "delete from MUI_NEGOZI_DA where MUI_NEGOZI_DA_ID = 73");
    // No locate is needed, as the party that the deal named is the only row left.
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.RimuoviSoggetto());
    EXPECT_TRUE(soggetti->isEmpty());
    // On an empty grid nothing happens.
    ui().clear();
    EXPECT_FALSE(e.RimuoviSoggetto());
    EXPECT_FALSE(e.DettaglioSoggetto());
    EXPECT_TRUE(ui().shown.empty());
}

// The expected text and count come from NormalizeTestoAtto, the same function the fixture puts in
// the hook, so the test checks how the editor uses them and not the conversion itself. The first
// case gives 0: the message is shown all the same and the text is left as it was.
TEST_F(Pagine, DeedTextCheckAndTransformCounts)
{
    QVariantMap more = test::secretaryOf(segretario);
    editContratto(test::ContrattoRow{}, more);
    TdlgContratti& e = show();
    struct Case {
        QString text;
        bool changes;
    };
    for (const Case& c : {Case{"IL COMUNE CEDE L'AREA.", false}, Case{QStringLiteral("Città di Siena"), true},
                          Case{QStringLiteral("PREZZO € 100 | SALDO"), true}}) {
        SCOPED_TRACE(c.text.toStdString());
        ds().setValue("TESTO_ATTO", c.text);
        // setValue changes only the data set's side; loading the record brings the text to the
        // page, so both agree before the method is called.
        e.LoadRecord();
        QString expected;
        const int n = NormalizeTestoAtto(c.text, expected);
        ui().clear();
        ui().answers = {Answer::Yes};
        e.TrasformaTestoAtto();
        ASSERT_EQ(ui().shown.size(), 2u);
        EXPECT_EQ(ui().shown[0].text, TrasformaTestoAttoQuestion());
        EXPECT_EQ(ui().shown[1].text, QString("Sono stati trasformati %1 caratteri.").arg(n));
        EXPECT_EQ(n > 0, c.changes);
        EXPECT_EQ(ds().asString("TESTO_ATTO"), n > 0 ? expected : c.text);
        EXPECT_EQ(e.mTestoAtto->toPlainText(), ds().asString("TESTO_ATTO"));
        // After the transformation the check passes.
        ui().clear();
        e.VerificaTestoAtto();
        EXPECT_EQ(ui().lastText(), "Non sono stati rilevati caratteri non ammmessi. Il testo dell'atto è OK.");
        EXPECT_EQ(ui().shown.back().title, "Informazioni");
    }
    // No to the question changes nothing and shows nothing more.
    ds().setValue("TESTO_ATTO", QStringLiteral("àèì"));
    e.LoadRecord();
    ui().clear();
    ui().answers = {Answer::No};
    e.TrasformaTestoAtto();
    EXPECT_EQ(ui().shown.size(), 1u);
    EXPECT_EQ(ds().asString("TESTO_ATTO"), QStringLiteral("àèì"));
    ui().clear();
    e.VerificaTestoAtto();
    EXPECT_EQ(ui().shown.back().title, "Attenzione");
    // One for each of the three letters of "àèì".
    EXPECT_TRUE(ui().lastText().contains("accentati: 3"));
    ds().setValue("TESTO_ATTO", QStringLiteral("IL COMUNE DI SIENA CEDE ALLA SOCIETA' EDILNORD L'AREA DI VIA ROMA.\r"
                                               "IL PREZZO E' FISSATO IN EURO CENTOMILA."));
    e.LoadRecord();
    saveScreenshotOfPage(e, Section::TestoAtto, "pagina-testo-atto");
}

TEST_F(Pagine, AttachmentMenuSummaryAndRemoval)
{
    // AAA sorts these types ahead, and the two digits keep them in order; unpadded, TIPO 10 would
    // come before TIPO 2. Odd numbers get the code "0" plus i % 5, so 1 gives 01, and even ones
    // get null.
    for (int i = 1; i <= 51; ++i)
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI) values "
                        "(gen_id(GEN_TIP_ALLEGATI_ID, 1), :D, :C)",
                        {{"D", QString("AAA TIPO %1").arg(i, 2, 10, QChar('0'))},
                         {"C", i % 2 ? QVariant(QString("0%1").arg(i % 5)) : QVariant()}});
    dm->Transaction.commitRetaining();
    const int id = editContratto(test::ContrattoRow{}, test::secretaryOf(segretario));
    TdlgContratti& e = show();
    // The menu is built when it is opened.
    emit e.mnuTipiAllegato->aboutToShow();
    // The signal above is sent by hand, which fills the menu without opening it on screen.
    const QList<QAction*> actions = e.mnuTipiAllegato->actions();
    // The assert comes before the entries are read by position, up to 49.
    ASSERT_EQ(actions.size(), kMaxAttachMenuItems);
    EXPECT_EQ(actions[0]->text(), "AAA TIPO 01 - Cod. M.U.I.: 01");
    EXPECT_EQ(actions[1]->text(), "AAA TIPO 02");
    EXPECT_EQ(actions[49]->text(), "AAA TIPO 50");

    // Three attachments: two of one coded type, one without a code; one not counted.
    const int doc = dm->FileStorage->SaveFileToBlob(0, "COAT", 1, file("planimetria.pdf", "%PDF"));
    // The ids come from a generator, so the types are found again by name.
    const auto tipo = [](const char* d) {
        return test::scalar("select TIP_ALLEGATO_ID from TIP_ALLEGATI where DESCRIZIONE = :D", {{"D", d}}).toInt();
    };
    int n = 0;
    // The summary keeps the rows with FLAG_MUI "S" and groups them: TIPO 01 twice gives code 01
    // with 2, TIPO 02 has no code and comes under 99, TIPO 03 is left out.
    for (const auto& [t, flag] : {std::pair<int, const char*>{tipo("AAA TIPO 01"), "S"}, {tipo("AAA TIPO 01"), "S"},
                                  {tipo("AAA TIPO 02"), "S"}, {tipo("AAA TIPO 03"), "N"}})
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, TIP_ALLEGATO_ID, "
                        "FILE_NAME, FILE_ID, FLAG_MUI, DATA_CREAZIONE, DATA_MODIFICA) values "
                        "(gen_id(GEN_CONTRATTI_ALLEGATI_ID, 1), :C, :T, :N, :F, :M, :D, :D)",
                        {{"C", id}, {"T", t}, {"N", QString("allegato%1.pdf").arg(++n)}, {"F", doc}, {"M", flag},
                         {"D", QDateTime(QDate(2024, 3, 2), QTime(10, 11, 12))}});
    // The rows were inserted by SQL behind the editor's back, so it has to load them.
    e.LoadRecord();
    e.SelectSection(Section::AllegatiVari);
    EXPECT_TRUE(e.pnlAllegatiMUI->isVisible());
    db::DataSet* mui = ContrattiAllegatiMUIDataSet();
    ASSERT_EQ(mui->recordCount(), 2);
    auto* model = e.dgAllegatiMUI->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "01");
    EXPECT_EQ(model->index(0, 2).data().toString(), "2");
    EXPECT_EQ(model->index(1, 0).data().toString(), "99");
    EXPECT_EQ(model->index(1, 1).data().toString(), "AAA TIPO 02");
    EXPECT_EQ(e.dgAllegati->model()->index(0, 3).data().toString(), "02/03/2024 10:11:12");
    saveScreenshotOfPage(e, Section::AllegatiVari, "pagina-allegati");

    // Removal: the document first; a failed delete keeps the row.
    db::DataSet* allegati = ContrattiAllegatiDataSet();
    allegati->first();
    ui().clear();
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.RimuoviAllegato());
    EXPECT_EQ(ui().texts(), QStringList({"Sei sicuro di voler eliminare l'allegato selezionato?"}));
    EXPECT_EQ(allegati->recordCount(), 3);
    // The row removed was one of the two of TIPO 01, so its count falls from 2 to 1: the summary
    // is refreshed along with the list.
    EXPECT_EQ(model->index(0, 2).data().toString(), "1");
    // Not a telematic contract: no summary.
    ds().setValue("PRES_TELEMATICA", "N");
    e.SetupAllegatiMUI(false);
    EXPECT_FALSE(e.pnlAllegatiMUI->isVisible());
}

TEST_F(Pagine, Mod69AndF23RowsWithTheirDefaults)
{
    db::Query::exec(dm->Database, dm->Transaction,
                    "update CONF set VAL_STR = :V where PARAM = :P", {{"V", "TGS"}, {"P", "UFF_REG_CODICE"}});
    db::Query::exec(dm->Database, dm->Transaction,
                    "update CONF set VAL_STR = :V where PARAM = :P", {{"V", "SIENA"}, {"P", "UFF_REG_DENOM"}});
    db::Query::exec(dm->Database, dm->Transaction,
                    "update CONF set VAL_STR = :V where PARAM = :P", {{"V", "SI"}, {"P", "UFF_REG_PROV"}});
    dm->Transaction.commitRetaining();
    // The parameters were written straight into CONF, so ConfManager has to read them again;
    // otherwise the new rows would get the values loaded before.
    dm->ConfManager->LoadParams();
    const int id = editContratto(test::ContrattoRow{});
    TdlgContratti& e = show();
    db::DataSet* mod69 = Mod69DataSet();
    // Two rows are made, so that the removal further down can show that it takes just the selected
    // one.
    ASSERT_TRUE(e.NuovoMod69());
    ASSERT_TRUE(e.NuovoMod69());
    ASSERT_EQ(mod69->recordCount(), 2);
    for (int r = 0; r < 2; ++r) {
        mod69->moveTo(r);
        EXPECT_EQ(mod69->asInt("CONTRATTO_ID"), id);
        EXPECT_EQ(mod69->asString("UFF_REG_CODICE"), "TGS");
        EXPECT_EQ(mod69->asString("UFF_REG_DENOM"), "SIENA");
        EXPECT_EQ(mod69->asString("UFF_REG_PROV"), "SI");
        EXPECT_EQ(mod69->asString("USO_ABITATIVO"), "N");
        EXPECT_EQ(mod69->asString("ADEMPIMENTO"), "REG");
        EXPECT_EQ(mod69->asDate("DATA_CREAZIONE"), QDate::currentDate());
    }
    saveScreenshotOfPage(e, Section::Modello69, "pagina-mod69");
    // Deleting one of two deletes only the selected one.
    mod69->first();
    // The id of the first row is noted and the cursor then moved to the last, which is the one
    // deleted. The table is asked directly afterwards, as the data set alone could show a removal
    // that did not reach it.
    const int keep = mod69->asInt("MOD69_ID");
    mod69->last();
    ui().clear();
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.EliminaMod69());
    EXPECT_EQ(ui().texts(), QStringList({"Eliminare il modello 69 selezionato?"}));
    EXPECT_EQ(test::scalar("select count(*) from MOD69 where CONTRATTO_ID = :C", {{"C", id}}).toInt(), 1);
    EXPECT_EQ(test::scalar("select MOD69_ID from MOD69 where CONTRATTO_ID = :C", {{"C", id}}).toInt(), keep);

    db::DataSet* f23 = ModF23DataSet();
    ASSERT_TRUE(e.NuovoModF23());
    EXPECT_EQ(f23->asString("CAUSALE"), "RP");
    EXPECT_EQ(f23->asDate("DATA_CREAZIONE"), QDate::currentDate());
    EXPECT_EQ(f23->asInt("CONTRATTO_ID"), id);
    // A child row is added by hand, so that the removal of the F23 has to take it along. The count
    // afterwards is over the whole table.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MODF23_TRIBUTI (MODF23_TRIBUTI_ID, MODF23_ID) values (gen_id(GEN_MODF23_TRIBUTI_ID, 1), :F)",
                    {{"F", f23->asInt("MODF23_ID")}});
    saveScreenshotOfPage(e, Section::ModF23, "pagina-f23");
    ui().answers = {Answer::Yes};
    EXPECT_TRUE(e.EliminaModF23());
    EXPECT_TRUE(f23->isEmpty());
    EXPECT_EQ(test::scalar("select count(*) from MODF23_TRIBUTI").toInt(), 0);
    // Cancelling the editor takes the rows away with the transaction.
    e.reject();
}

// One stored document serves both the unsigned slot and the unsigned receipt, and the signed slots
// stay empty, so each page shows an enabled view or download button beside a disabled one.
TEST_F(Pagine, PicturesOfTheFilePages)
{
    QVariantMap more = test::secretaryOf(segretario);
    const int doc = dm->FileStorage->SaveFileToBlob(0, "CONTORIG", 1, file("atto.pdf", "%PDF"));
    more.insert("FILE_ORIGINALE_CONTRATTO_ID", doc);
    more.insert("FILE_ORIGINALE_CONTRATTO_NOME", "ATTO.PDF");
    more.insert("TRASCR_RICEVUTA_FILE_NFD_ID", doc);
    more.insert("TRASCR_RICEVUTA_FILE_NFD_NOME", "RICEVUTA.PDF");
    more.insert("ENTE_PROTO", "COMUNE DI SIENA");
    more.insert("TRASCR_UFFICIO_DENOMINAZIONE", "SIENA");
    editContratto(test::ContrattoRow{}, more);
    TdlgContratti& e = show();
    e.SelectSection(Section::DatiContratto);
    EXPECT_TRUE(e.bVisualizzaOriginale->isEnabled());
    EXPECT_FALSE(e.bScaricaFirmato->isEnabled());
    EXPECT_FALSE(e.bDropBoxFirmato->isVisible());
    EXPECT_TRUE(e.bDropBoxOriginale->isVisible());
    EXPECT_EQ(e.eFileOriginale->text(), "ATTO.PDF");
    saveScreenshotOfPage(e, Section::DatiContratto, "pagina-dati-contratto");
    e.SelectSection(Section::Trascrizione);
    EXPECT_TRUE(e.bVisualizzaRicevutaNFD->isEnabled());
    EXPECT_FALSE(e.bVisualizzaRicevutaFD->isEnabled());
    // SlotButtons has no remove flag for the receipts, so this button is on even though the slot
    // is empty.
    EXPECT_TRUE(e.bRimuoviRicevutaFD->isEnabled());
    saveScreenshotOfPage(e, Section::Trascrizione, "pagina-trascrizione");
    saveScreenshotOfPage(e, Section::DatiGenerali, "pagina-dati-generali");
    saveScreenshotOfPage(e, Section::RegLiq, "pagina-registrazione");
}
