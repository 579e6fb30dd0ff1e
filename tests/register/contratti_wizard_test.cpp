// The new-contract wizard: its start values, each step and refusal, the
// final check's texts, the parties it adds, and the whole road through the
// contract list's flow to a saved contract with its parties, deal group,
// deal, tax lines and danti / aventi causa, on a real database.

#include "contratti_fixture.h"
#include "core/settings/ConfManager.h"
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/util/MuiText.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "filings/MuiChecker.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/list/TfrmContratti.h"
#include "register/contracts/editor/ContrattoFiles.h"
#include "register/contracts/editor/TdlgContratti.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/contracts/wizard/TdlgContrattiWizard.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Passes the final check as it stands: 103 characters, above the 64 that still count as not set,
// and without lower-case, accented or special characters. Cases that need a bad text append to it.
const QString kTesto = QStringLiteral(
    "IL SEGRETARIO COMUNALE ROGA IL PRESENTE CONTRATTO DI APPALTO PER I LAVORI DI MANUTENZIONE DELLE STRADE.");


// The tests share one set of wizard tables, reached through ContrattiWizard(). make() fills it,
// the dialog writes the user's input back to it, and the assertions read it directly, so two
// dialogs in one test work on the same rows.
class Wizard : public ::testing::Test {
protected:
    // As a member it is built before the constructor body, which already needs dm, and destroyed
    // only after the destructor body has emptied the wizard tables.
    test::TdmEnv env;
    Wizard()
    {
        env.loginAs(QStringLiteral("A"), 1);
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        contrattiEditorHooks().normalizeTestoAtto = NormalizeTestoAtto;
    }
    // The tables outlive the fixture object, so they are emptied here; otherwise the rows of one
    // test would still be there when the next one starts.
    ~Wizard() override { ContrattiWizard() = {}; }

    // Reads through a second connection and a new transaction per call. Work still pending in
    // dm->Transaction is not visible there, so a value found this way proves that the code under
    // test really committed it.
    QVariant committed(const QString& sql, const QVariantMap& p = {})
    {
        auto second = env.openSecond();
        db::Transaction tr(*second);
        return db::Query::scalar(*second, tr, sql, p);
    }
    // A wizard shown on freshly initialised tables.
    std::unique_ptr<TdlgContrattiWizard> make(int anno = 2025, const QString& numero = "12")
    {
        // Must come before LoadFromTables, which copies these rows into the widgets. An anno of 0
        // stands for the current year, and an empty numero leaves the number field blank.
        InitWizard(ContrattiWizard(), anno, numero);
        auto dlg = std::make_unique<TdlgContrattiWizard>(ContrattiWizard());
        dlg->LoadFromTables();
        dlg->ShowWizardStep(0);
        return dlg;
    }
    // Supplies the two values the first page insists on before "Avanti" moves on. The fraction in
    // 15000.5 lets later comparisons notice a value cut to whole units.
    static void fillFirstPage(TdlgContrattiWizard& w)
    {
        w.eDataContratto->setDate(QDate(2025, 4, 7));
        w.eImponibile->setValue(15000.5);
    }
};

} // namespace

// Builds the wizard twice, before and after authority parties exist, because the dante row is
// chosen while the tables are initialised and not when the dialog is shown.
TEST_F(Wizard, StartsWithTheDefaultsAndTheAuthorityAsDante)
{
    // Without an authority party the list starts empty.
    auto plain = make(0, "");
    EXPECT_TRUE(ContrattiWizard().soggetti.empty());
    EXPECT_EQ(ContrattiWizard().contratto.value("ANNO").toInt(), QDate::currentDate().year());

    // Two authorities are inserted, yet one row is expected below: the first is taken and the
    // second ignored.
    const int ente = test::insertSoggetto("ENTE", "COMUNE DI PROVA", {{"COD_FIS", "80012345678"}});
    test::insertSoggetto("ENTE", "SECONDO ENTE");
    // Initialises the same tables again while the first dialog still exists, so the checks from
    // here on describe this second start. The year differs from the current one on purpose, to
    // tell the two apart.
    auto w = make(2024, "0042");
    const QVariantMap& c = ContrattiWizard().contratto;
    EXPECT_EQ(c.value("ANNO").toInt(), 2024);
    EXPECT_EQ(c.value("NUMERO_CONTRATTO").toString(), "0042");
    // The second part of the repertory number follows today's date, not the management year: it is
    // the current year here although ANNO is 2024.
    EXPECT_EQ(c.value("MUI_REPERTORIO_N2").toString(), QString::number(QDate::currentDate().year()));
    EXPECT_DOUBLE_EQ(c.value("REGISTRO_IMPORTO").toDouble(), 200.0);
    EXPECT_DOUBLE_EQ(c.value("BOLLO_IMPORTO").toDouble(), 45.0);
    ASSERT_EQ(ContrattiWizard().soggetti.size(), 1u);
    const QVariantMap& s = ContrattiWizard().soggetti[0];
    EXPECT_EQ(s.value("SOGGETTO_ID").toInt(), ente);
    EXPECT_EQ(s.value("TIPO").toString(), "ENTE");
    EXPECT_EQ(s.value("CODFIS").toString(), "80012345678");
    EXPECT_EQ(s.value("DANTI_CAUSA").toString(), "S");
    EXPECT_EQ(s.value("AVENTI_CAUSA").toString(), "N");

    // The widgets show the defaults with their descriptions.
    EXPECT_TRUE(w->cbPresTelematica->isChecked());
    // The tables hold codes; the texts checked here come from looking those codes up, so an empty
    // combo text would mean that a default code has no entry in its list.
    EXPECT_EQ(w->cbDescrAtto->currentText(), "ATTO PUBBLICO AMMINISTRATIVO");
    EXPECT_EQ(w->eNumeroContratto->text(), "0042");
    EXPECT_EQ(w->cbModPag->currentData().toString(), "B");
    EXPECT_EQ(w->cbModPag->currentText(), "MODALITA' DI PAGAMENTO B");
    EXPECT_EQ(w->cbCodiceNegozio->currentText(), "7003");
    EXPECT_EQ(w->cbDescrNegozio->currentText(), "NEGOZIO 7003");
    EXPECT_EQ(w->cbRegistroTributo->currentText(), "9814 - IMPOSTA DI REGISTRO");
    EXPECT_EQ(w->cbBolloTributo->currentText(), "9802 - IMPOSTA DI BOLLO");
    EXPECT_EQ(w->gridSoggetti->rowCount(), 1);
    EXPECT_TRUE(w->gridSoggetti->item(0, 0)->font().bold());
}

// Walks the four steps, 0 to 3, forwards and back. FWizardAction and the current page index have
// to move together, and a refused step must leave both unchanged.
TEST_F(Wizard, StepsAndTheRefusalOfTheFirstPage)
{
    auto w = make();
    EXPECT_EQ(w->FWizardAction, 0);
    EXPECT_FALSE(w->bIndietro->isEnabled());
    EXPECT_EQ(w->bAvanti->text(), "Avanti  ->");

    w->bAvanti->click();
    // The message is a heading, a blank line, then one line per problem, separated by \r and in
    // the order of the checks. Both problems are reported at once, not one per click.
    EXPECT_EQ(env.ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\r\rData stipula non impostata;\r"
                                 "Imponibile contratto non impostato;");
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");
    EXPECT_EQ(w->FWizardAction, 0);
    EXPECT_EQ(w->pages->currentIndex(), 0);

    // With the date filled in, only its own line disappears. The taxable value alone is still
    // enough to hold the wizard on step 0.
    w->eDataContratto->setDate(QDate(2025, 4, 7));
    w->bAvanti->click();
    EXPECT_EQ(env.ui.lastText(), "Sono state rilevate le seguenti segnalazioni:\r\rImponibile contratto non impostato;");
    EXPECT_EQ(w->FWizardAction, 0);

    w->eImponibile->setValue(15000.5);
    // Forgets the two refusals above, so that the empty list checked after the click proves that
    // the accepted step showed no message.
    env.ui.clear();
    w->bAvanti->click();  // the second page, not a later one
    EXPECT_EQ(w->FWizardAction, 1);
    EXPECT_EQ(w->pages->currentIndex(), 1);
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_DOUBLE_EQ(w->eImponibileNegozio->value(), 15000.5);  // takes the contract's taxable value
    EXPECT_TRUE(w->bIndietro->isEnabled());

    // Clearing the box locks the code and amount of that tax, and leaves "N" in REGISTRO_FLAG once
    // the steps below have stored the page.
    w->cbRegistro->setChecked(false);
    EXPECT_FALSE(w->cbRegistroTributo->isEnabled());
    EXPECT_FALSE(w->eRegistroImporto->isEnabled());
    w->bAvanti->click();
    EXPECT_EQ(w->FWizardAction, 2);
    // This step goes through although no party was added. Missing parties hold nothing up here;
    // they are reported by the final check behind "Fine".
    w->bAvanti->click();
    EXPECT_EQ(w->FWizardAction, 3);
    EXPECT_EQ(w->bAvanti->text(), "Fine");
    w->bIndietro->click();
    EXPECT_EQ(w->FWizardAction, 2);
    EXPECT_EQ(w->bAvanti->text(), "Avanti  ->");
    // Values typed so far are kept in the row.
    EXPECT_EQ(ContrattiWizard().contratto.value("REGISTRO_FLAG").toString(), "N");
    EXPECT_EQ(ContrattiWizard().contratto.value("DATA_CONTRATTO").toDate(), QDate(2025, 4, 7));
    // A step past the end is not refused: the call returns true and shows the last page, so 7
    // becomes 3.
    EXPECT_TRUE(w->ShowWizardStep(7));
    EXPECT_EQ(w->FWizardAction, 3);  // clamped
}

// Changes one thing at a time in a complete set of tables and compares the whole list of lines, so
// a superfluous line or a different order fails just like a missing one.
TEST_F(Wizard, FinalCheckLinesTable)
{
    using Tables = ContrattiWizardTables;
    // Works on a local set of tables, not the shared one. InitWizard supplies the deed
    // description, deal code and tax defaults; the assignments after it stand for what the user
    // would type.
    const auto base = [] {
        Tables t;
        InitWizard(t, 2025, "12");
        t.contratto["DATA_CONTRATTO"] = QDate(2025, 1, 2);
        t.contratto["IMPONIBILE_CONTRATTO"] = 10.0;
        t.contratto["TESTO_ATTO"] = kTesto;
        // Replaces whatever parties InitWizard found with exactly one on each side, "D" then "A".
        // The cases below rely on that order when they remove the first or the last row to lose
        // one side.
        t.soggetti = {WizardSoggettoRow(1, "A", "ENTE", "1", "", "D"), WizardSoggettoRow(2, "B", "AZIENDA", "2", "", "A")};
        return t;
    };
    // The unchanged base must give no lines; only then can a line in a case below be put down to
    // that case's change.
    EXPECT_EQ(CheckWizardLines(base()), QStringList());
    int lower = 0, accented = 0, special = 0;
    // The expected text takes its numbers from the same counter the check reports, so this table
    // tests the wording and not the counting. The product is above zero only if all three kinds
    // were found, which keeps a zero from slipping into the message.
    CountTestoAttoChars(kTesto + " perché è così | €", lower, accented, special);
    EXPECT_GT(lower * accented * special, 0);
    const QString bad = QStringLiteral("TESTO DELL'ATTO: Testo dell'atto, caratteri non ammessi (%1 minuscoli, %2 "
                                       "Accentati e %3 Speciali)")
                            .arg(lower)
                            .arg(accented)
                            .arg(special);
    // The lines of a case are in the order expected. Having no parties at all gives one general
    // line, not one per side as well. The deed text is measured without trailing blanks: 64
    // letters plus three spaces count as not set, 65 letters pass.
    const struct {
        std::function<void(Tables&)> change;
        QStringList lines;
    } cases[] = {
        {[](Tables& t) { t.contratto["MUI_ATTO_DESCR_C128T"] = ""; }, {"DESCRIZIONE ATTO non impostato;"}},
        {[](Tables& t) { t.contratto["ANNO"] = 0; }, {"ANNO GESTIONE non impostato;"}},
        {[](Tables& t) { t.contratto["DATA_CONTRATTO"] = QVariant(); }, {"DATA STIPULA non impostata;"}},
        {[](Tables& t) { t.contratto["NUMERO_CONTRATTO"] = ""; }, {"NUMERO CONTR./REPERTORIO non impostato;"}},
        {[](Tables& t) { t.contratto["IMPONIBILE_CONTRATTO"] = 0.0; }, {"IMPONIBILE CONTRATTO non impostato;"}},
        {[](Tables& t) { t.contratto["CODICE_NEGOZIO"] = ""; }, {"CODICE NEGOZIO non impostato;"}},
        {[](Tables& t) {
             // Code and amount are tested separately, so emptying both gives two lines, with the
             // code's first.
             t.contratto["REGISTRO_CODICE_TRIBUTO"] = "";
             t.contratto["REGISTRO_IMPORTO"] = 0.0;
         },
         {"CODICE TRIBUTO per imposta di registro non impostato;", "IMPORTO per imposta di registro non impostato;"}},
        {[](Tables& t) {
             t.contratto["BOLLO_CODICE_TRIBUTO"] = "";
             // A negative amount is treated like a missing one, where the registration tax case
             // above uses zero.
             t.contratto["BOLLO_IMPORTO"] = -1.0;
         },
         {"CODICE TRIBUTO per imposta di bollo non impostato;", "IMPORTO per imposta di bollo non impostato;"}},
        // Both boxes cleared: neither tax is tested.
        {[](Tables& t) {
             // The flags decide before the values: a zero amount and an empty code, which gave
             // lines in the two cases above, are ignored once the flags are "N".
             t.contratto["REGISTRO_FLAG"] = "N";
             t.contratto["BOLLO_FLAG"] = "N";
             t.contratto["REGISTRO_IMPORTO"] = 0.0;
             t.contratto["BOLLO_CODICE_TRIBUTO"] = "";
         },
         {}},
        {[](Tables& t) { t.soggetti.clear(); }, {"SOGGETTI non impostati;"}},
        {[](Tables& t) { t.soggetti.erase(t.soggetti.begin()); }, {"SOGGETTO DANTI CAUSA non presente;"}},
        {[](Tables& t) { t.soggetti.pop_back(); }, {"SOGGETTO AVENTI CAUSA non presente;"}},
        {[](Tables& t) { t.contratto["TESTO_ATTO"] = QString(64, 'A') + "   "; }, {"TESTO DELL'ATTO non impostato;"}},
        {[](Tables& t) { t.contratto["TESTO_ATTO"] = QString(65, 'A'); }, {}},
        {[](Tables& t) { t.contratto["TESTO_ATTO"] = kTesto + " perché è così | €"; }, {bad}},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Starts from a new base for every case, so changes do not add up. The number printed on
        // failure counts from 0: the first tax case is 6, the 64-letter text 12.
        Tables t = base();
        c.change(t);
        EXPECT_EQ(CheckWizardLines(t), c.lines) << "case " << i;
        ++i;
    }
}

// Adds the same party on both sides through a replaced selection, then removes the authority's
// row. Row 0 is the authority, which InitWizard put there, so the added rows are 1 and 2.
TEST_F(Wizard, PartiesAddedOnEachSideAndRemoved)
{
    test::insertSoggetto("ENTE", "COMUNE DI PROVA");
    auto w = make();
    TSoggettoInfo picked;
    picked.soggetto_id = 77;
    picked.rag_soc = "ALFA SRL";
    picked.cognome = "ALFA SRL";
    // The tax code and the VAT number differ on purpose, prefix included, so the stored CODFIS
    // shows which of the two was taken.
    picked.codfis = "01234567890";
    picked.piva = "IT01234567890";
    picked.tipo_soggetto = "AZIENDA";
    // Stands in for the party selection dialog. Returning true means a party was chosen and info
    // is filled in; false means cancelled, and then info must not be used.
    w->selectSoggetto = [&](TSoggettoInfo& info) {
        info = picked;
        return true;
    };
    // Party 77 goes in twice, once per side, and both rows stay: the same party may appear as
    // dante and as avente causa.
    w->bAddDanti->click();
    w->bAddAventi->click();
    // A reference to the live list, not a copy, so the size checks further down follow every later
    // add and remove.
    auto& s = ContrattiWizard().soggetti;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].value("DA").toString(), "D");
    EXPECT_EQ(s[1].value("DANTI_CAUSA").toString(), "S");
    EXPECT_EQ(s[2].value("AVENTI_CAUSA").toString(), "S");
    EXPECT_EQ(s[2].value("DANTI_CAUSA").toString(), "N");
    EXPECT_EQ(s[2].value("CODFIS").toString(), "IT01234567890");  // the VAT number when there is one
    EXPECT_EQ(w->gridSoggetti->rowCount(), 3);
    EXPECT_EQ(w->gridSoggetti->item(2, 4)->checkState(), Qt::Checked);

    // Nothing chosen: nothing added.
    w->selectSoggetto = [](TSoggettoInfo&) { return false; };
    w->bAddDanti->click();
    EXPECT_EQ(s.size(), 3u);

    // "Rimuovi" asks; No keeps the row, Yes removes it (the authority's too).
    w->gridSoggetti->setCurrentCell(0, 0);
    // The answer is queued before the click, because the question is asked and answered inside it.
    env.ui.answers = {ui::Answer::No};
    w->bRimuovi->click();
    EXPECT_EQ(env.ui.lastText(), "Rimuovere il soggetto selezionato?");
    EXPECT_EQ(s.size(), 3u);
    env.ui.answers = {ui::Answer::Yes};
    w->bRimuovi->click();
    ASSERT_EQ(s.size(), 2u);
    // With the authority gone, the party added first moves up to index 0, which shows that the
    // selected row was the one removed.
    EXPECT_EQ(s[0].value("SOGGETTO_ID").toInt(), 77);
}

// Covers the number button, the two deed text buttons and the question behind "Fine" on one
// dialog, so the order matters: the text left by the transformation is the one the final check
// later finds too short.
TEST_F(Wizard, NumberButtonTextButtonsAndTheFinalQuestion)
{
    // An existing numeric repertory contract for 2025, so the next number is worked out from real
    // data instead of an empty table.
    test::insertContratto({.tipo = "ARC", .anno = 2025, .numero = "41"});
    // Updates the parameter if it is there and inserts it if not. The settings are kept in memory,
    // so LoadParams has to run again before the change counts.
    db::Query::exec(dm->Database, dm->Transaction, "update or insert into CONF (PARAM, VAL_STR) values ('REPENB', 'S') "
                    "matching (PARAM)");
    ASSERT_TRUE(dm->ConfManager->LoadParams());
    ASSERT_EQ(dm->ConfManager->RepertorioMeccanizzatoEnabled, "S");
    auto w = make(2025, "");
    w->bNumRep->click();
    QString wrong;
    // Asking again gives the same number as the click did, so the button only proposes a number
    // and reserves nothing.
    EXPECT_EQ(w->eNumeroContratto->text(), dm->GetNumRepertorio(2025, wrong));
    EXPECT_FALSE(w->eNumeroContratto->text().isEmpty());
    w->eAnno->setValue(0);
    w->bNumRep->click();
    EXPECT_EQ(env.ui.lastText(), "Imposatre l'anno di gestione.");
    w->eAnno->setValue(2025);
    // One non-numeric number in the same year is enough to stop automatic numbering. The "5" typed
    // next shows that a refusal leaves the field as the user had it.
    test::insertContratto({.tipo = "ARC", .anno = 2025, .numero = "A7"});
    w->eNumeroContratto->setText("5");
    w->bNumRep->click();
    EXPECT_EQ(env.ui.lastText(), "Il numero di repertorio non può essere meccanizzato perchè sono presenti codici non "
                                 "numerici.");
    EXPECT_EQ(w->eNumeroContratto->text(), "5");

    // Deed text: check, then transform.
    w->mTestoAtto->setPlainText("testo è");
    w->bVerifica->click();
    // In "testo è" the five letters of "testo" are lower case, and "è" counts as accented only,
    // not as lower case too: 5, 1 and 0.
    EXPECT_EQ(env.ui.lastText(), "Sono stati rilevati le seguenti tipologie di caratteri non ammessi:\r"
                                 "Numero occorrenze di caratteri minuscoli: 5\r"
                                 "Numero occorrenze di caratteri accentati: 1\r"
                                 "Nemro di occorrenze di caratteri speciali: 0");
    // The transformation asks before it changes the text, so a Yes has to be waiting.
    env.ui.answers = {ui::Answer::Yes};
    w->bTrasforma->click();
    // Letters go to upper case and an accented one becomes its plain capital plus an apostrophe.
    // The apostrophe is itself admitted, as the clean result of the next check shows.
    EXPECT_EQ(w->mTestoAtto->toPlainText(), "TESTO E'");
    EXPECT_TRUE(env.ui.lastText().startsWith("Sono stati trasformati ")) << env.ui.lastText().toStdString();
    w->bVerifica->click();
    EXPECT_EQ(env.ui.lastText(), "Non sono stati rilevati caratteri non ammmessi. Il testo dell'atto è OK.");

    // "Fine" with problems asks; No keeps the wizard open, Yes closes it.
    fillFirstPage(*w);
    // Goes straight to the last page, past the "Avanti" checks, so that "Fine" is tested on its
    // own.
    w->ShowWizardStep(3);
    // Sets a known starting result, so Accepted at the end can only come from the wizard closing
    // after the Yes.
    w->setResult(QDialog::Rejected);
    env.ui.answers = {ui::Answer::No};
    w->bAvanti->click();
    EXPECT_TRUE(env.ui.lastText().endsWith("\r\rCreare comunque l'adempimento?"));
    // No authority was inserted in this test, so the party list is empty; the text is still "TESTO
    // E'", 8 characters long.
    EXPECT_TRUE(env.ui.lastText().contains("\rSOGGETTI non impostati;"));
    EXPECT_TRUE(env.ui.lastText().contains("\rTESTO DELL'ATTO non impostato;"));
    EXPECT_EQ(w->result(), QDialog::Rejected);
    env.ui.answers = {ui::Answer::Yes};
    w->bAvanti->click();
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

// Runs the flow as the list does, with scripts playing the user in the two dialogs, then reads the
// saved rows over the second connection. The order of the scripts must match the order in which
// the dialogs open.
TEST_F(Wizard, ThroughTheContractListToASavedContract)
{
    const int ente = test::insertSoggetto("ENTE", "COMUNE DI PROVA", {{"COD_FIS", "80012345678"},
                                                                      {"INDIRIZZO_RESID", "PIAZZA GRANDE"},
                                                                      {"CITTA_RESID", "ROMA"}});
    const int ditta = test::insertSoggetto("AZIENDA", "ALFA SRL", {{"PIVA", "01234567890"}, {"CITTA_RESID", "MILANO"}});
    db::Query::exec(dm->Database, dm->Transaction, "update or insert into CONF (PARAM, VAL_STR) values ('REPENB', 'S') "
                    "matching (PARAM)");
    // Makes the parties and the setting permanent while the transaction stays usable, so a
    // rollback later in the flow cannot take them away.
    dm->Transaction.commitRetaining();
    ASSERT_TRUE(dm->ConfManager->LoadParams());
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    QDialog editor;
    // The returned manager is owned here. It is declared after the editor and before the flows,
    // which hold a bare pointer to it, so destruction runs in the right order: flows, manager,
    // editor.
    std::unique_ptr<TIBDataSetManager> dsm(dm->CreateDataSetManager(dm->ContrattiDataSet(), &editor, "CONTRATTO_ID"));
    ContrattiFlows flows(dsm.get(), std::make_unique<test::NullFileStore>());
    flows.hooks = ContrattiHooks();
    // num and anno are passed on by reference, so the number and year settled in the wizard get
    // back to the flow that creates the contract.
    flows.hooks.execWizard = [](const QString& tipo, bool rep, QString& num, int& anno) {
        return ExecContrattiWizard(tipo, QString(), rep, num, anno);
    };
    // Runs on the wizard tables as "Fine" left them and carries them into the data module's data
    // sets, where the editor then finds them.
    flows.hooks.applyWizard = [] { ApplyContrattoWizard(ContrattiWizard(), DmWizardTargets()); };

    QString proposed;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        // Casting to a reference throws if another dialog opens first, so a wrong order ends here
        // instead of driving the wrong widgets.
        auto& w = dynamic_cast<TdlgContrattiWizard&>(d);
        EXPECT_TRUE(w.bNumRep->isVisibleTo(&w));
        proposed = w.eNumeroContratto->text();
        EXPECT_FALSE(proposed.isEmpty());
        test::saveScreenshot(&w, "wizard_page0");
        fillFirstPage(w);
        w.bAvanti->click();
        test::saveScreenshot(&w, "wizard_page1");
        w.bAvanti->click();
        w.selectSoggetto = [&](TSoggettoInfo& info) {
            // Looks the company up by id and then fills in the fields used for the party row that
            // the lookup is not relied on to provide. The authority is already there as dante, so
            // one avente completes the two sides.
            info = dm->GetSoggettoInfo(ditta);
            info.rag_soc = info.cognome;
            info.piva = "01234567890";
            info.tipo_soggetto = "AZIENDA";
            return true;
        };
        w.bAddAventi->click();
        test::saveScreenshot(&w, "wizard_page2");
        w.bAvanti->click();
        w.mTestoAtto->setPlainText(kTesto);
        test::saveScreenshot(&w, "wizard_page3");
        w.bAvanti->click();  // "Fine": no problems, no question
        return d.result();
    });
    // The editor opens on the new contract with the wizard's data.
    int seenParties = -1;
    env.ui.dialogScripts.push_back([&](QDialog&) {
        db::DataSet& c = *dm->ContrattiDataSet();
        EXPECT_EQ(c.asString("NUMERO_CONTRATTO"), proposed);
        EXPECT_EQ(c.asDate("DATA_CONTRATTO"), QDate(2025, 4, 7));
        seenParties = DmWizardTargets().soggetti->recordCount();
        c.setValue("OGGETTO_CONTRATTO", "LAVORI STRADALI");
        return int(QDialog::Accepted);
    });
    // Both scripts run inside this call: first the wizard, then the editor on the new contract. A
    // positive key means it was saved.
    const ContrattoFlowResult r = flows.NewContratto("ARC", true);
    ASSERT_GT(r.key, 0) << env.ui.texts().join("|").toStdString();
    EXPECT_EQ(seenParties, 2);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join("|").toStdString();

    const QVariantMap k{{"K", r.key}};
    EXPECT_EQ(committed("select MUI_ATTO_DESCR_C128T from CONTRATTI where CONTRATTO_ID = :K", k).toString(),
              "ATTO PUBBLICO AMMINISTRATIVO");
    EXPECT_DOUBLE_EQ(committed("select IMPONIBILE_CONTRATTO from CONTRATTI where CONTRATTO_ID = :K", k).toDouble(),
                     15000.5);
    EXPECT_EQ(committed("select MUI_MODPAG from CONTRATTI where CONTRATTO_ID = :K", k).toString(), "B");
    EXPECT_EQ(committed("select PRES_TELEMATICA from CONTRATTI where CONTRATTO_ID = :K", k).toString(), "S");
    EXPECT_EQ(committed("select cast(TESTO_ATTO as varchar(200)) from CONTRATTI where CONTRATTO_ID = :K", k).toString(),
              kTesto);
    // The coalesce calls matter: joining text with a null gives null, and list() leaves nulls out,
    // so a party with an empty field would vanish from the result instead of showing up as wrong.
    // The inner order by fixes the sequence.
    EXPECT_EQ(committed("select list(SOGGETTO_ID || ':' || coalesce(SOGGETTO_PRINCIPALE, '') || ':' || "
                        "coalesce(CITTA_RESID, ''), ',') from (select * from CONTRATTI_SOGGETTI "
                        "where CONTRATTO_ID = :K order by CONTRATTO_SOGGETTO_ID)",
                        k)
                  .toString(),
              QStringLiteral("%1:S:ROMA,%2:S:MILANO").arg(ente).arg(ditta));
    EXPECT_EQ(committed("select count(*) || ':' || max(CODICE_PROGR) from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :K", k)
                  .toString(),
              "1:1");
    // Cut to 9 characters, the length of "7003:S:15", so the number of decimals the database
    // prints for 15000.5 does not matter.
    EXPECT_EQ(committed("select N.CODICE_NEGOZIO || ':' || N.SOGG_IVA || ':' || N.IMPONIBILE_REGISTRO from MUI_NEGOZI N "
                        "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                        "where G.CONTRATTO_ID = :K",
                        k)
                  .toString()
                  .left(9),
              "7003:S:15");
    // The cast drops the decimals, so 200 and 45 compare as plain text. Ordering by key shows that
    // the registration tax line was created before the stamp duty one.
    EXPECT_EQ(committed("select list(T.CODICE_TRIBUTO || '=' || cast(T.IMPOSTA as integer), ',') from (select T.* from "
                        "MUI_NEGOZI_TASS T join MUI_NEGOZI N on N.MUI_NEGOZIO_ID = T.MUI_NEGOZIO_ID "
                        "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                        "where G.CONTRATTO_ID = :K order by T.MUI_NEGOZI_TASS_ID) T",
                        k)
                  .toString(),
              "9814=200,9802=45");
    EXPECT_EQ(committed("select list(DA.TIPO_DA || ':' || CS.SOGGETTO_ID, ',') from (select DA.* from MUI_NEGOZI_DA DA "
                        "order by DA.MUI_NEGOZI_DA_ID) DA join CONTRATTI_SOGGETTI CS "
                        "on CS.CONTRATTO_SOGGETTO_ID = DA.CONTRATTO_SOGGETTO_ID where CS.CONTRATTO_ID = :K",
                        k)
                  .toString(),
              QStringLiteral("D:%1,A:%2").arg(ente).arg(ditta));

    // A cancelled wizard creates nothing.
    const int before = committed("select count(*) from CONTRATTI").toInt();
    // The second run ends at the wizard: key 0, the same number of contracts, and the wizard
    // tables emptied, so no values linger for a later run.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<TdlgContrattiWizard&>(d).bAnnulla->click();
        return d.result();
    });
    EXPECT_EQ(flows.NewContratto("SP", true).key, 0);
    EXPECT_EQ(committed("select count(*) from CONTRATTI").toInt(), before);
    EXPECT_TRUE(ContrattiWizard().contratto.isEmpty());
}

// Takes the same road from the list's own menu instead of calling the flow directly, and checks
// that the real editor opens with parties, group and deal already loaded.
TEST_F(Wizard, ProceduraGuidataOfTheListEndsInTheContractEditor)
{
    const int ente = test::insertSoggetto("ENTE", "COMUNE DI PROVA", {{"COD_FIS", "80012345678"}});
    const int ditta = test::insertSoggetto("AZIENDA", "BETA SPA", {{"PIVA", "09876543210"}});
    dm->Transaction.commitRetaining();
    // The filters and the year are globals, so they are set here instead of relying on what an
    // earlier test left in them.
    FilterTipoContratto.clear();
    FilterUfficioID = 0;
    FilterUtenteID = 0;
    GestYear = QDate::currentDate().year();
    // A copy, not a reference: the hooks are shared, and the originals are put back once the frame
    // is gone.
    const ContrattiHooks saved = contrattiHooks();
    contrattiHooks().isAppaltiNode = [] { return false; };
    contrattiHooks().isAvcpNode = [] { return false; };
    contrattiHooks().execWizard = [](const QString& tipo, bool rep, QString& num, int& anno) {
        return ExecContrattiWizard(tipo, QString(), rep, num, anno);
    };
    contrattiHooks().applyWizard = [] { ApplyContrattoWizard(ContrattiWizard(), DmWizardTargets()); };
    {
        TfrmContratti frame(nullptr, std::make_unique<test::NullFileStore>());
        frame.OpenData();
        ASSERT_TRUE(frame.bWizard->isEnabled());
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& w = dynamic_cast<TdlgContrattiWizard&>(d);
            // A fixed number typed by hand; the saved contract is looked up by it at the end.
            w.eNumeroContratto->setText("77");
            fillFirstPage(w);
            w.bAvanti->click();
            w.bAvanti->click();
            w.selectSoggetto = [&](TSoggettoInfo& info) {
                info = dm->GetSoggettoInfo(ditta);
                info.rag_soc = info.cognome;
                info.tipo_soggetto = "AZIENDA";
                return true;
            };
            w.bAddAventi->click();
            w.bAvanti->click();
            w.mTestoAtto->setPlainText(kTesto);
            w.bAvanti->click();
            return d.result();
        });
        int editorParties = -1;
        int editorGroups = -1;
        int editorDeals = -1;
        QString editorClass;
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            editorClass = QString::fromLatin1(d.metaObject()->className());
            // Casting a pointer gives null for another kind of dialog. The party count then stays
            // -1 and the checks after the flow report it, together with the class name recorded
            // above.
            auto* editor = dynamic_cast<TdlgContratti*>(&d);
            if (editor && editor->dgSoggetti->model())
                editorParties = editor->dgSoggetti->model()->rowCount();
            // The counts are taken while the editor is open, when the data sets are on the new
            // contract.
            editorGroups = MuiGruppiNegoziDataSet()->recordCount();
            editorDeals = MuiNegoziDataSet()->recordCount();
            d.show();
            test::saveScreenshot(&d, "wizard_editor");
            d.hide();
            dm->ContrattiDataSet()->setValue("OGGETTO_CONTRATTO", "MANUTENZIONE STRADE");
            return int(QDialog::Accepted);
        });
        // Triggering the entry runs the wizard and the editor before it returns, so the recorded
        // values can be checked right after. If no entry has this text nothing runs, and the empty
        // class name fails the first check.
        for (QAction* a : frame.bWizard->menu()->actions())
            if (a->text() == "Atti repertorio comunale")
                a->trigger();
        EXPECT_EQ(editorClass, "qrv::TdlgContratti");
        EXPECT_EQ(editorParties, 2);
        EXPECT_EQ(editorGroups, 1);
        EXPECT_EQ(editorDeals, 1);
    }
    contrattiHooks() = saved;
    const QVariant id = committed("select CONTRATTO_ID from CONTRATTI where NUMERO_CONTRATTO = '77'");
    ASSERT_FALSE(id.isNull()) << env.ui.texts().join("|").toStdString();
    const QVariantMap k{{"K", id}};
    EXPECT_EQ(committed("select count(*) from CONTRATTI_SOGGETTI where CONTRATTO_ID = :K", k).toInt(), 2);
    EXPECT_EQ(committed("select count(*) from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :K", k).toInt(), 1);
    // Only the number of entries is compared, since this query sets no order. An empty result
    // would split into one part, not two, so it cannot pass.
    EXPECT_EQ(committed("select list(DA.TIPO_DA || ':' || CS.SOGGETTO_ID, ',') from MUI_NEGOZI_DA DA "
                        "join CONTRATTI_SOGGETTI CS on CS.CONTRATTO_SOGGETTO_ID = DA.CONTRATTO_SOGGETTO_ID "
                        "where CS.CONTRATTO_ID = :K",
                        k)
                  .toString()
                  .split(',')
                  .size(),
              2);
    (void)ente;
}
