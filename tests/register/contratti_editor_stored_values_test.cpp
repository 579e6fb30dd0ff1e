// What the contract editor and the attachment dialog do to values they only
// show: a stored code that a combo's list lacks stays until another is
// picked, a lower-case description is saved unchanged, a contract that
// could not be loaded is never saved from the previous one's fields, and
// closing asks about saving only when something was changed.

#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/FileStorageManager.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "contratti_editor_fixture.h"
#include "support/Typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <functional>

using namespace qrv;
using test::typeKeys;

namespace {

// The tests put a contract row in edit with editContratto, drive a dialog on it, and then check
// its widgets, the messages shown, the dataset or the database. StoredValues adds a temporary
// directory and a file-storage transaction, which is begun and ended apart from dm->Transaction.
// Showing the editor loads the row, StoreRecord moves the fields back to the dataset, and post and
// commit must follow before the database holds them. Answers are queued in env.ui.answers before
// the step that asks, and env.ui.shown gathers the messages, so it is cleared before the step
// being judged.
constexpr int kYear = 2024;

// The column name is spliced into the SQL because an identifier cannot be a bound parameter, so
// pass literals here; the contract id is bound.
QVariant stored(const char* column, int contratto)
{
    return test::scalar(QStringLiteral("select %1 from CONTRATTI where CONTRATTO_ID = :I").arg(QLatin1String(column)),
                        {{"I", contratto}});
}

class StoredValues : public test::EditorTest {
protected:
    // The base comes first because the lines after it use dm. A failed ASSERT here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        EditorTest::SetUp();
        LocalSettings.Directory.FileTempDir = tmp.path();
        ASSERT_TRUE(dm->FileStorage->ConnectYear(kYear));
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
    }
    void TearDown() override
    {
        // A test may already have ended the storage transaction itself, or SetUp may have stopped
        // before opening it, so the rollback depends on the counter.
        if (dm->FileStorage->FSInTrans > 0)
            dm->FileStorage->RollbackTrans();
        EditorTest::TearDown();
    }
    // The editor's row posted and committed, as the list does after OK.
    void saveRow()
    {
        // The order matters: fields to dataset, dataset to database, then commit. The post ends
        // the edit, so a test that shows the same row again must call ds().edit() first.
        editor->StoreRecord();
        ds().post();
        dm->Transaction.commitRetaining();
    }
    // The QFile closes when it goes out of scope, so the data is on disk before the caller uses
    // the path. EXPECT is used because ASSERT does not compile in a function that returns a value.
    QString file(const char* name, const QByteArray& data)
    {
        const QString path = tmp.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // Removed with its contents when the fixture is destroyed, which is after TearDown. Each test
    // has its own fixture, so files do not carry over.
    QTemporaryDir tmp;
};

TEST_F(StoredValues, ACodeTheComboDoesNotListStaysUntilTheUserPicksAnother)
{
    // An office no longer linked to the manager, a payment code no longer
    // in the table.
    test::insertUfficio(3, QStringLiteral("UFFICIO TECNICO"));
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into UTENTI (UTENTE_ID, USERNAME, PROFILO, ABILITATO) values (2, 'DIRIG', 'D', 'S')");
    // User 2 is linked here to office 3 while the contracts below belong to office 1, so the
    // lookup opened for this user lacks the stored office.
    test::linkUtenteUfficio(2, 3);
    dm->Transaction.commitRetaining();
    env.loginAs(QStringLiteral("D"), 2, QStringLiteral("DIRIG"));
    dm->OpenUfficiLookup(2, QStringLiteral("D"));

    // The column serves as SQL name, trace label and contract number. The combo is reached through
    // a function because the editor does not exist yet when the table is built.
    struct Case {
        const char* column;
        QVariant value;
        std::function<QComboBox*(TdlgContratti&)> combo;
        QVariantMap more;
    };
    const Case cases[] = {
        {"UFFICIO_ID", 1, [](TdlgContratti& e) { return e.cbUfficio; }, {}},
        // The payment modes show with a telematic registration.
        {"MUI_MODPAG", QStringLiteral("ZZ9"), [](TdlgContratti& e) { return e.cbModPag; },
         {{"PRES_TELEMATICA", "S"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        test::ContrattoRow r;
        r.numero = QString::fromLatin1(c.column);
        r.utente = 2;
        r.ufficio = 1;
        QVariantMap values = c.more;
        values.insert(QString::fromLatin1(c.column), c.value);
        const int id = editContratto(r, values);
        TdlgContratti& e = show();
        QComboBox* combo = c.combo(e);
        // With no list entry to give a name, the combo shows the bare code: "1" for the office,
        // "ZZ9" for the payment mode.
        EXPECT_EQ(combo->currentText(), c.value.toString());
        saveRow();
        EXPECT_EQ(stored(c.column, id).toString(), c.value.toString());

        // Opened again: still there; a pick of the user replaces it.
        e.hide();
        // saveRow posted the row, so it needs a new edit before the editor loads it again.
        ds().edit();
        e.show();
        ASSERT_EQ(combo->currentText(), c.value.toString());
        // Entry 0 may be an empty choice without a code, so entry 1 is preferred when it carries
        // data. With a single entry, or no data in entry 1, entry 0 is picked.
        const int other = combo->count() > 1 && combo->itemData(1).isValid() ? 1 : 0;
        // Setting the index a combo already has changes nothing, so the pick must differ from the
        // current entry for the save below to prove anything.
        ASSERT_NE(combo->currentIndex(), other);
        const QVariant picked = combo->itemData(other);
        combo->setCurrentIndex(other);
        saveRow();
        EXPECT_EQ(stored(c.column, id), picked);
        editor.reset();
    }
}

TEST_F(StoredValues, APaymentModeIsListedWhenTheRegistrationBecomesTelematicAndKeptUntilThen)
{
    // Code and description are read from the table rather than written here, so the test does not
    // depend on its contents. An empty table gives an empty description and stops at the ASSERT.
    const QString code = db::Query::scalar(dm->Database, dm->Transaction,
                                           "select first 1 CODICE from TAB_MUI_MODPAG order by CODICE")
                             .toString();
    const QString description =
        db::Query::scalar(dm->Database, dm->Transaction, "select DESCRIZIONE from TAB_MUI_MODPAG where CODICE = :C",
                          {{"C", code}})
            .toString();
    ASSERT_FALSE(description.isEmpty());
    // Closed on purpose: the isActive check after show can then tell whether the editor opened it.
    dm->IBqrTabMuiModPag->close();
    // A paper registration with a mode stored: the modes are not read, the
    // stored one stays as it is.
    const int id = editContratto({}, {{"PRES_TELEMATICA", "N"}, {"MUI_MODPAG", code}});
    TdlgContratti& e = show();
    EXPECT_FALSE(dm->IBqrTabMuiModPag->isActive());
    EXPECT_EQ(e.cbModPag->currentData().toString(), code);
    EXPECT_EQ(e.cbModPag->currentText(), code);
    // Made telematic: every mode listed (after the empty choice), the stored
    // one shown by its name.
    e.cbTelematico->setChecked(true);
    EXPECT_EQ(e.cbModPag->count(),
              1 + db::Query::scalar(dm->Database, dm->Transaction, "select count(*) from TAB_MUI_MODPAG").toInt());
    EXPECT_EQ(e.cbModPag->currentText(), description);
    EXPECT_EQ(e.cbModPag->currentData().toString(), code);
    saveRow();
    EXPECT_EQ(stored("MUI_MODPAG", id).toString(), code);
}

TEST_F(StoredValues, AnAttachmentDescriptionIsSavedAsStoredAndOnlyTypedTextTurnsToCapitals)
{
    const int id = editContratto({});
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, DESCRIZIONE, FILE_NAME) "
                    "values (gen_id(GEN_CONTRATTI_ALLEGATI_ID, 1), :C, 'relazione del geometra', 'rel.pdf')",
                    {{"C", id}});
    dm->Transaction.commitRetaining();
    db::DataSet* allegati = ContrattiAllegatiDataSet();
    // The row was inserted by plain SQL, past the dataset, which has to be reopened to see it. The
    // count of 1 then ensures that the row put in edit is the one inserted.
    allegati->close();
    allegati->open();
    ASSERT_EQ(allegati->recordCount(), 1);
    allegati->edit();
    TdlgAttach dlg(allegati);
    dlg.LoadRecord();
    EXPECT_EQ(dlg.edDescrizione->toPlainText(), "relazione del geometra");
    // Stored without any typing in between, so a conversion made while loading or storing would
    // show up in the saved text.
    dlg.StoreRecord();
    allegati->post();
    EXPECT_EQ(test::scalar("select DESCRIZIONE from CONTRATTI_ALLEGATI where CONTRATTO_ID = :C", {{"C", id}}).toString(),
              "relazione del geometra");

    // Typed text turns to capitals; what was there stays as it was.
    allegati->edit();
    dlg.LoadRecord();
    // The keys go in at the cursor, so it is moved to the end to have " bis" appended to the
    // stored text.
    dlg.edDescrizione->moveCursor(QTextCursor::End);
    typeKeys(dlg.edDescrizione, " bis");
    EXPECT_EQ(dlg.edDescrizione->toPlainText(), "relazione del geometra BIS");
    allegati->cancel();
}

TEST_F(StoredValues, AContractThatCannotBeLoadedShowsNothingOfThePreviousOneAndIsNotSaved)
{
    test::ContrattoRow a;
    a.numero = QStringLiteral("100");
    a.oggetto = QStringLiteral("FORNITURA DI CARTA");
    a.cig = QStringLiteral("CIGA");
    editContratto(a);
    TdlgContratti& e = show();
    // Proves that the fields really held contract 100; without this, finding them empty later
    // would say nothing about leftovers.
    EXPECT_EQ(e.eNumero->text(), "100");
    e.reject();  // untouched: closes without a question
    ASSERT_FALSE(e.isVisible());
    ds().cancel();

    // The next contract's details cannot be read.
    test::ContrattoRow b;
    b.numero = QStringLiteral("200");
    b.oggetto = QStringLiteral("MANUTENZIONE STRADE");
    const int idB = editContratto(b);
    db::DataSet* soggetti = ContrattiSoggettiDataSet();
    const QString sql = soggetti->selectSql();
    // A table that does not exist makes the read fail while the editor loads. The same dialog
    // object is shown again, so it could still hold the fields of contract 100. The right SQL is
    // put back straight after, for the reload at the end.
    soggetti->setSelectSql(QStringLiteral("select * from TABELLA_CHE_NON_ESISTE"));
    env.ui.clear();
    e.show();
    soggetti->setSelectSql(sql);
    EXPECT_FALSE(env.ui.shown.empty());  // the failure is said
    EXPECT_TRUE(e.LoadFailed());
    EXPECT_EQ(e.eNumero->text(), "");
    EXPECT_EQ(e.mOggetto->toPlainText(), "");
    EXPECT_EQ(e.eCig->text(), "");
    EXPECT_FALSE(e.aSalva->isEnabled());

    env.ui.clear();
    EXPECT_FALSE(e.Salva());
    EXPECT_EQ(env.ui.lastText(), "Il contratto non è stato caricato: non è possibile salvarlo.\r"
                                 "Chiudere la finestra e riaprire il contratto.");
    EXPECT_FALSE(e.CreaPlicoXML());
    // The fields are empty now, so storing them would blank number 200 and its subject. The CIG
    // must stay null too: "CIGA" there would have come from the previous contract.
    e.StoreRecord();
    EXPECT_EQ(ds().asString("NUMERO_CONTRATTO"), "200");
    EXPECT_EQ(ds().asString("OGGETTO_CONTRATTO"), "MANUTENZIONE STRADE");
    EXPECT_TRUE(ds().isNull("NUMERO_CIG"));

    env.ui.clear();
    e.reject();
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(e.result(), QDialog::Rejected);
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_EQ(stored("NUMERO_CONTRATTO", idB).toString(), "200");

    // Loaded again once the details can be read: all as before.
    ds().cancel();
    // The cancel ended the failed edit, so a fresh one is opened before show loads the row again.
    ds().edit();
    e.show();
    EXPECT_FALSE(e.LoadFailed());
    EXPECT_EQ(e.eNumero->text(), "200");
    EXPECT_TRUE(e.aSalva->isEnabled());
}

TEST_F(StoredValues, ClosingAsksAboutSavingOnlyWhenSomethingChanged)
{
    const QString pdf = file("firmato.pdf.p7m", "firmato");
    const int doc = dm->FileStorage->SaveFileToBlob(0, "CONTFIRM", 1, pdf);
    ASSERT_GT(doc, 0);
    // Committed before the loop because each case ends with a storage rollback, which would
    // otherwise remove the signed file that the later cases refer to. It also ends the transaction
    // begun in SetUp, so each case begins its own.
    ASSERT_TRUE(dm->FileStorage->CommitTrans());
    const QString attachment = file("allegato.pdf", "%PDF-1.4 allegato");

    // The act runs between showing the editor and closing it; asks tells whether that close must
    // put the question.
    struct Case {
        const char* what;
        std::function<void(TdlgContratti&)> act;
        bool asks;
    };
    const Case cases[] = {
        {"only looked at", [](TdlgContratti&) {}, false},
        {"a file downloaded",
         [&](TdlgContratti& e) {
             env.ui.fileAnswers = {tmp.filePath("scaricato.p7m")};
             env.ui.answers = {ui::Answer::No};  // not the folder
             EXPECT_FALSE(e.ScaricaFileContratto(kSlotFirmato).isEmpty());
             EXPECT_TRUE(QFile::exists(tmp.filePath("scaricato.p7m")));
         },
         false},
        {"every page visited",
         [](TdlgContratti& e) {
             for (int i = 0; i < e.tvSezioni->topLevelItem(0)->childCount(); ++i)
                 e.SelectNode(e.tvSezioni->topLevelItem(0)->child(i));
         },
         false},
        {"a field typed", [](TdlgContratti& e) { e.eCig->setText("Z123"); }, true},
        {"a party added",
         [&](TdlgContratti&) { test::linkContrattoSoggetto(ds().asInt("CONTRATTO_ID"), segretario); }, true},
        {"a document stored",
         [&](TdlgContratti&) {
             // Like the party above, this changes no field of the editor: the file goes into the
             // storage under the contract's id, and closing must still ask.
             EXPECT_GT(dm->FileStorage->SaveFileToBlob(0, "COAT", ds().asInt("CONTRATTO_ID"), attachment), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dm->FileStorage->BeginTrans());
        test::ContrattoRow r;
        // The position in the array gives each case its own number, from 125 to 130; "a field
        // typed" is at index 3 and gets 128. This needs c to be a reference, since the address of
        // a copy would not lie in the array.
        const QString numero = QString::number(125 + int(&c - cases));
        r.numero = numero;
        r.fileFirmatoId = doc;
        r.fileFirmatoNome = QStringLiteral("firmato.pdf.p7m");
        editContratto(r, test::secretaryOf(segretario));
        TdlgContratti& e = show();
        c.act(e);
        // Drops what the act itself showed or left unanswered, so the count below covers the close
        // alone. "No" discards, so the result is Rejected whether or not the question comes.
        env.ui.clear();
        env.ui.answers = {ui::Answer::No};
        e.reject();
        EXPECT_FALSE(e.isVisible());
        EXPECT_EQ(e.result(), QDialog::Rejected);
        if (c.asks) {
            // Stops the test if there is not exactly one message, before its text is compared.
            ASSERT_EQ(env.ui.shown.size(), 1u);
            EXPECT_EQ(env.ui.lastText(), QStringLiteral("Salvare le modifiche del contratto %1?").arg(numero));
        } else {
            EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
        }
        // The edit is dropped first, then both transactions are rolled back: one undoes the
        // contract and the added party, the other the stored document. The next case starts from
        // the same data.
        if (ds().isEditing())
            ds().cancel();
        dm->Transaction.rollbackRetaining();
        dm->FileStorage->RollbackTrans();
        editor.reset();
    }
}

} // namespace
