// The attachments of a contract on a real database with its yearly file
// storage: the checks and their texts, a file chosen or scanned and stored
// under "COAT", a replaced file and a cancelled dialog (name and document
// always agree, no orphan document), the scanned file gone from the
// temporary folder, a failed scan that stores nothing, and a new
// attachment type selected at once and kept in the contract's transaction.

#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "register/registry/TdlgTipAllegati.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contracts/scanner/TfrmTwain.h"
#include "contratti_fixture.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// The fixture connects the file storage to this year, so the FILES rows counted and read in the
// tests below belong to it.
constexpr int kYear = 2031;
// The heading ends with its own carriage return and each reported line brings another in front of
// it, so the expected text for a missing file is the heading plus "\rCampo FILE obbligatorio",
// with an empty line between the two.
const QString kHeading = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r");

// Opening for writing creates the file or empties an existing one; the file is closed when f goes
// out of scope, so its bytes are on disk before a caller hands over the path.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
}

// SANE's configuration folder, read once per process: only "test".
void useTestBackend()
{
    // The static initialiser runs on the first call only, and later fixtures reuse the same
    // folder. The directory object is never destroyed, so dll.conf stays in place for as long as
    // the process may use SANE.
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        writeFile(d->filePath("dll.conf"), "test\n");
        qputenv("SANE_CONFIG_DIR", d->path().toLocal8Bit());
        return d;
    }();
    (void)dir;
}

// Each test starts with a committed contract and one attachment type, the attachments data set
// open and the file storage already inside a transaction. Dialogs are driven by scripts queued in
// env.ui before RunAttachDialog is called: a script clicks the buttons and returns the dialog's
// result, and file choices come from env.ui.fileAnswers.
class ContrattiAllegati : public ::testing::Test {
protected:
    // The order matters: the login and the tables come before the storage, and the contract must
    // be stored before it can be opened by its id. Contract and type are committed here, so a test
    // that rolls the main transaction back loses only its own work.
    ContrattiAllegati()
    {
        env.loginAs(QStringLiteral("A"));
        dm->OpenTables();
        useTestBackend();
        // Scans go to a folder owned by this fixture, which lets the scan tests require that it is
        // empty at the end.
        LocalSettings.Directory.FileTempDir = temp.path();
        EXPECT_TRUE(dm->FileStorage->ConnectYear(kYear));
        contratto = test::insertContratto({});
        tipo = insertTipo("PLANIMETRIA", "PLN");
        dm->Transaction.commitRetaining();
        EXPECT_TRUE(dm->ContrattiOpenByID(contratto));
        allegati = ContrattiAllegatiDataSet();
        allegati->open();
        // The contract edit's bracket around the file storage.
        EXPECT_TRUE(dm->FileStorage->BeginTrans());
        // The two contents differ only in their last letter, so comparing the stored bytes tells
        // which file a document holds even when its id has not changed.
        fileA = env.folder() + "/perizia.pdf";
        fileB = env.folder() + "/perizia_firmata.pdf";
        writeFile(fileA, "%PDF-1.4 contenuto A");
        writeFile(fileB, "%PDF-1.4 contenuto B");
    }
    // LocalSettings outlives the fixture while temp is deleted with it; without the reset the
    // setting would keep naming a folder that no longer exists.
    ~ContrattiAllegati() override { LocalSettings.Directory.FileTempDir.clear(); }

    // Returns the id drawn from the generator. A type added later through the same generator gets
    // a higher id, which the last test relies on.
    int insertTipo(const char* descrizione, const char* mui)
    {
        // RDB$DATABASE holds exactly one row, so the generator advances once and a single value
        // comes back.
        const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                         "select gen_id(GEN_TIP_ALLEGATI_ID, 1) from RDB$DATABASE")
                           .toInt();
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI) values (:I, :D, :M)",
                        {{"I", id}, {"D", descrizione}, {"M", mui}});
        return id;
    }

    // Documents in the file-storage transaction (pending ones included).
    int files(const QString& where = "1 = 1", const QVariantMap& params = {})
    {
        // The condition is pasted into the statement as it is, so values belong in params. With
        // the default condition every document is counted.
        return db::Query::scalar(dm->FS_Database, dm->FS_Transaction, "select count(*) from FILES where " + where,
                                 params)
            .toInt();
    }
    QByteArray content(int fileId)
    {
        // Reads through the transaction the dialog writes in, so content that is not yet committed
        // is seen as well.
        return db::Query::scalar(dm->FS_Database, dm->FS_Transaction,
                                 "select FILE_DATA from FILES where FILE_ID = :F", {{"F", fileId}})
            .toByteArray();
    }

    // A posted attachment with file A, committed with its document.
    int committedAttachment()
    {
        // The type is given on appending, so the file is all the dialog still needs before it can
        // save.
        AppendAllegato(*allegati, tipo);
        env.ui.fileAnswers = {fileA};
        env.ui.dialogScripts.push_back([](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            dlg.bSfoglia->click();
            dlg.bSalva->click();
            return d.result();
        });
        EXPECT_TRUE(RunAttachDialog(*allegati));
        // The row and its document live in two databases, each with its own commit. The storage
        // transaction is then opened again, so the caller continues as if a new contract edit had
        // just begun, and a later cancel cannot take this document away.
        dm->Transaction.commitRetaining();
        EXPECT_TRUE(dm->FileStorage->CommitTrans());
        EXPECT_TRUE(dm->FileStorage->BeginTrans());
        return allegati->asInt("FILE_ID");
    }

    // Declared first, so it is ready before the other members are built and is destroyed after
    // them.
    test::TdmEnv env;
    QTemporaryDir temp;
    int contratto = 0;
    int tipo = 0;
    db::DataSet* allegati = nullptr;
    QString fileA, fileB;
};

} // namespace

// The check takes a plain map and a lookup function, so it runs here without a database or a
// dialog.
TEST(ContrattiAllegatiChecks, TypeThenFile)
{
    // Stands for the storage lookup, which answers with the id itself when the document exists and
    // 0 when it does not. Only document 7 exists here.
    const auto exists = [](int id) { return id == 7 ? 7 : 0; };
    struct Case {
        const char* name;
        QVariantMap row;
        QStringList lines;
    };
    // A missing name and a missing document give different texts, and the type is reported before
    // the file. With FILE_ID 8 the name is present but the lookup returns 0, so the file counts as
    // not loaded; a row with a name and no FILE_ID ends the same way.
    const std::vector<Case> cases = {
        {"nothing", {}, {"Campo TIPOLOGIA ALLEGATO obbligatorio", "Campo FILE obbligatorio"}},
        {"type only", {{"LK_TIP_ALLEGATO", "PLANIMETRIA"}}, {"Campo FILE obbligatorio"}},
        {"file stored, no type", {{"FILE_NAME", "a.pdf"}, {"FILE_ID", 7}}, {"Campo TIPOLOGIA ALLEGATO obbligatorio"}},
        {"name whose document is gone",
         {{"LK_TIP_ALLEGATO", "PLANIMETRIA"}, {"FILE_NAME", "a.pdf"}, {"FILE_ID", 8}},
         {"FILE non caricato (Riprovare a caricare il file);"}},
        {"name without document", {{"LK_TIP_ALLEGATO", "X"}, {"FILE_NAME", "a.pdf"}},
         {"FILE non caricato (Riprovare a caricare il file);"}},
        {"complete", {{"LK_TIP_ALLEGATO", "X"}, {"FILE_NAME", "a.pdf"}, {"FILE_ID", 7}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckAllegato(c.row, exists), c.lines) << c.name;
}

// One dialog run covers a refused save, the filling of the fields and an accepted save. Values
// seen while the dialog is open are kept in locals and compared after it closes.
TEST_F(ContrattiAllegati, ChosenFileStoredUnderCoatAndChecked)
{
    AppendAllegato(*allegati);
    // The key is assigned on appending, before the row is saved, so the stored document can be
    // matched to it through SOURCE_ID below.
    const int key = allegati->asInt("CONTRATTO_ALLEGATO_ID");
    EXPECT_EQ(allegati->asString("FIRMATO_DIGITALMENTE"), "N");
    QString first, muiCod;
    env.ui.fileAnswers = {fileA};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Allegato");
        EXPECT_EQ(dlg.pages->tabText(0), "Dettaglio");
        EXPECT_EQ(dlg.bSalva->text(), "Salva");
        EXPECT_EQ(dlg.chkMui->text(), "Conteagia come allegato M.U.I.");
        // Saving the empty form must only show the message: the script goes on using the same open
        // dialog afterwards.
        dlg.bSalva->click();
        first = env.ui.lastText();
        EXPECT_EQ(env.ui.shown.back().title, "Informazioni");
        // Choosing the type must also fill in its M.U.I. code, which is read back at once.
        dlg.cbTipAllegato->setCurrentIndex(dlg.cbTipAllegato->findText("PLANIMETRIA"));
        muiCod = dlg.edMuiCod->text();
        // Typed (not loaded) text turns into capitals.
        for (QChar ch : QStringLiteral("planimetria del piano terra")) {
            // The characters are sent as key presses because setText would not go through the
            // typing path. The text travels in the event itself, so the key code can stay unknown.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(dlg.edDescrizione, &press);
        }
        dlg.chkMui->setChecked(true);
        dlg.bSfoglia->click();
        EXPECT_EQ(dlg.edFileName->text(), "perizia.pdf");
        test::saveScreenshot(&dlg, "attachment-dialog");
        dlg.bSalva->click();
        return d.result();
    });
    ASSERT_TRUE(RunAttachDialog(*allegati));
    EXPECT_EQ(first, kHeading + "\rCampo TIPOLOGIA ALLEGATO obbligatorio\rCampo FILE obbligatorio");
    EXPECT_EQ(muiCod, "PLN");
    const int fileId = allegati->asInt("FILE_ID");
    ASSERT_GT(fileId, 0);
    EXPECT_EQ(allegati->asString("FILE_NAME"), "perizia.pdf");
    EXPECT_EQ(allegati->asString("DESCRIZIONE"), "PLANIMETRIA DEL PIANO TERRA");
    EXPECT_EQ(allegati->asString("FLAG_MUI"), "S");
    EXPECT_EQ(allegati->asString("LK_MUI_COD"), "PLN");
    EXPECT_EQ(allegati->asInt("CONTRATTO_ID"), contratto);
    EXPECT_TRUE(allegati->asDateTime("DATA_MODIFICA").isValid());
    // All three conditions must hold on one row: the id kept in the attachment, the tag and the
    // attachment's own key.
    EXPECT_EQ(files("FILE_ID = :F and SOURCE_TAG = 'COAT' and SOURCE_ID = :S", {{"F", fileId}, {"S", key}}), 1);
    EXPECT_EQ(content(fileId), "%PDF-1.4 contenuto A");
    EXPECT_GT(dm->FileStorage->FSInTrans, 0);  // the contract's commit keeps it
}

// Choosing a file writes to the storage before Salva is pressed, so a cancel has to bring back the
// document's bytes as well as the name in the row.
TEST_F(ContrattiAllegati, ReplacedFileOverwritesItsDocumentCancelUndoesIt)
{
    const int fileId = committedAttachment();
    ASSERT_GT(fileId, 0);
    const int before = files();

    // Replace and cancel: the old name and the old content, no new document.
    allegati->edit();
    env.ui.fileAnswers = {fileB};
    QString shownName;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        dlg.bSfoglia->click();
        // Proves that the new name had reached the dialog, so the old name found after the cancel
        // was really restored.
        shownName = dlg.edFileName->text();
        dlg.bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(RunAttachDialog(*allegati));
    EXPECT_EQ(shownName, "perizia_firmata.pdf");
    EXPECT_EQ(allegati->asString("FILE_NAME"), "perizia.pdf");
    EXPECT_EQ(allegati->asInt("FILE_ID"), fileId);
    EXPECT_EQ(content(fileId), "%PDF-1.4 contenuto A");
    EXPECT_EQ(files(), before);
    // The cancelled replacement must leave no storage work pending; after an accepted save the
    // first test expects this counter above zero.
    EXPECT_EQ(dm->FileStorage->FSInTrans, 0);

    // Replace and save: the same document, the new content.
    allegati->edit();
    env.ui.fileAnswers = {fileB};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        dlg.bSfoglia->click();
        dlg.bSalva->click();
        return d.result();
    });
    EXPECT_TRUE(RunAttachDialog(*allegati));
    // The id stays and the total count below does not change: the new bytes went into the existing
    // document, not into a second one.
    EXPECT_EQ(allegati->asInt("FILE_ID"), fileId);
    EXPECT_EQ(allegati->asString("FILE_NAME"), "perizia_firmata.pdf");
    EXPECT_EQ(content(fileId), "%PDF-1.4 contenuto B");
    EXPECT_EQ(files(), before);
}

TEST_F(ContrattiAllegati, NewAttachmentCancelledLeavesNoOrphanDocument)
{
    const int before = files();
    AppendAllegato(*allegati, tipo);
    // The answers are used in order, perizia.pdf for the first click and perizia_firmata.pdf for
    // the second.
    env.ui.fileAnswers = {fileA, fileB};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        dlg.bSfoglia->click();
        dlg.bSfoglia->click();  // chosen twice: still one document
        // Counted while the dialog is still open, in the storage transaction, so the pending
        // document is visible. A second choice that added a document would give before + 2.
        EXPECT_EQ(files(), before + 1);
        dlg.bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(RunAttachDialog(*allegati));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(allegati->recordCount(), 0);
    // Nothing is left for the contract's commit to keep.
    EXPECT_TRUE(dm->FileStorage->CommitTrans());
    // Counted again after the commit, which would have made permanent anything the cancel had left
    // pending.
    EXPECT_EQ(files(), before);
}

TEST_F(ContrattiAllegati, NameWhoseDocumentIsGoneIsRefused)
{
    const int fileId = committedAttachment();
    // Only the document goes: the attachment row still carries its name and id, so the save has to
    // look in the storage to notice.
    ASSERT_EQ(dm->FileStorage->DeleteBlobFile(fileId), 1);
    allegati->edit();
    // Starts at a value no dialog returns here, so the 0 expected below shows that the script ran
    // and that Salva did not accept the dialog. Annulla then closes it.
    int result = -1;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        dlg.bSalva->click();
        result = d.result();
        dlg.bAnnulla->click();
        return d.result();
    });
    EXPECT_FALSE(RunAttachDialog(*allegati));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(env.ui.lastText(), kHeading + "\rFILE non caricato (Riprovare a caricare il file);");
}

// The first round scans into a new attachment, the second replaces the file of the row just saved.
// Both use the same file name.
TEST_F(ContrattiAllegati, ScannedFileStoredAndRemovedFromTheTemporaryFolder)
{
    QStringList folders;
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            allegati->edit();
        else
            AppendAllegato(*allegati, tipo);
        QString scanned;
        env.ui.answers = {ui::Answer::Yes, ui::Answer::No};
        // Scripts are taken in the order they are queued. This one serves the attach dialog; its
        // click on bScanner opens the scanner form, which runs the next script before the click
        // returns.
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            dlg.bScanner->click();
            dlg.bSalva->click();
            return d.result();
        });
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& frm = static_cast<TfrmTwain&>(d);
            frm.show();
            folders << frm.finitdir;
            EXPECT_TRUE(frm.FFileNameDefault.isEmpty());
            // A low resolution and a small area keep the scanned page small.
            frm.cbDpiX->setEditText("50");
            frm.cbDpiY->setEditText("50");
            frm.chkAbilitata->setChecked(true);
            frm.edDestra->setText("1");
            frm.edBasso->setText("1");
            frm.bAvvia->click();
            // The same name both times: each scan has a folder of its own.
            scanned = QDir(frm.finitdir).filePath("scansione.pdf");
            // The answer can only be set here, since the folder is known once the form exists. It
            // must be in place before bChiudi, because closing is what asks for the file name.
            env.ui.fileAnswers = {scanned};
            frm.bChiudi->click();
            return d.result();
        });
        ASSERT_TRUE(RunAttachDialog(*allegati)) << env.ui.texts().join(" | ").toStdString();
        EXPECT_EQ(allegati->asString("FILE_NAME"), "scansione.pdf");
        EXPECT_TRUE(content(allegati->asInt("FILE_ID")).startsWith("%PDF"));
        // The bytes are already in the storage, so both the scanned file and the folder made for
        // it must be gone.
        EXPECT_FALSE(QFileInfo::exists(scanned));
        EXPECT_FALSE(QFileInfo::exists(folders.back()));
        EXPECT_TRUE(folders.back().startsWith(temp.path()));
    }
    ASSERT_EQ(folders.size(), 2);
    EXPECT_NE(folders[0], folders[1]);
    // Checks the whole temporary folder, so leftovers outside the two known scan folders would
    // also be found.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ContrattiAllegati, FailedScanStoresNothing)
{
    const int before = files();
    AppendAllegato(*allegati, tipo);
    QString afterScan;
    env.ui.answers = {ui::Answer::No};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        dlg.bScanner->click();
        // Tried after the failed scan: the type was given on appending, so the message must name
        // the file alone. The text is kept before Annulla closes the dialog.
        dlg.bSalva->click();
        afterScan = env.ui.lastText();
        dlg.bAnnulla->click();
        return d.result();
    });
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& frm = static_cast<TfrmTwain&>(d);
        frm.show();
        // An option of SANE's test backend that makes reading the page end with the paper jam
        // status.
        frm.extraOptions = {{"read-return-value", "SANE_STATUS_JAMMED"}};
        frm.bAvvia->click();
        // Queued although it must not be used: finding it still in the queue at the end proves
        // that closing without a page asked for no file name.
        env.ui.fileAnswers = {QDir(frm.finitdir).filePath("inceppata.pdf")};
        frm.bChiudi->click();
        return d.result();
    });
    EXPECT_FALSE(RunAttachDialog(*allegati));
    EXPECT_TRUE(env.ui.texts().contains("Carta inceppata nello scanner. Rimuovere il foglio e riprovare."));
    EXPECT_EQ(afterScan, kHeading + "\rCampo FILE obbligatorio");
    EXPECT_EQ(env.ui.fileAnswers.size(), 1u);  // no page: no save dialog
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ContrattiAllegati, NewTypeSelectedAtOnceAndKeptInTheContractTransaction)
{
    AppendAllegato(*allegati);
    QString selected, typeDialog;
    env.ui.fileAnswers = {fileA};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgAttach&>(d);
        dlg.show();
        // Opens the type dialog, served by the second script, and returns when that closes. The
        // combo box is read straight after, before the attachment is saved.
        dlg.bNuovaTipologia->click();
        selected = dlg.cbTipAllegato->currentText();
        dlg.bSfoglia->click();
        dlg.bSalva->click();
        return d.result();
    });
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgTipAllegati&>(d);
        // The static_cast checks nothing at run time, so the class name is recorded and compared
        // once the dialogs have closed.
        typeDialog = dlg.metaObject()->className();
        dlg.show();
        // Entered in small letters; the type is expected in capitals both in the combo box and in
        // the attachment row.
        dlg.edDescrizione->setText("verbale di gara");
        dlg.bSalva->click();
        return d.result();
    });
    ASSERT_TRUE(RunAttachDialog(*allegati));
    EXPECT_EQ(typeDialog, "qrv::TdlgTipAllegati");
    EXPECT_EQ(selected, "VERBALE DI GARA");
    EXPECT_EQ(allegati->asString("LK_TIP_ALLEGATO"), "VERBALE DI GARA");
    const int newType = allegati->asInt("TIP_ALLEGATO_ID");
    ASSERT_GT(newType, tipo);
    // Not committed: another workstation does not see it until the contract is.
    auto second = env.openSecond();
    // A transaction on a second connection, so its count cannot include what dm->Transaction has
    // not committed.
    db::Transaction tr2(*second);
    const auto seen = [&] {
        return db::Query::scalar(*second, tr2, "select count(*) from TIP_ALLEGATI where TIP_ALLEGATO_ID = :T",
                                 {{"T", newType}})
            .toInt();
    };
    EXPECT_EQ(seen(), 0);
    dm->Transaction.rollbackRetaining();  // the contract edit cancelled
    // Ends the second connection's transaction, so the next count starts a fresh one instead of
    // relying on what the earlier one could see.
    tr2.commit();
    EXPECT_EQ(seen(), 0);
    // The contract's own connection must not find the type either: had the type dialog committed
    // on its own, the row would have survived the rollback.
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction, "select count(*) from TIP_ALLEGATI where "
                                                               "TIP_ALLEGATO_ID = :T", {{"T", newType}})
                  .toInt(),
              0);
}
