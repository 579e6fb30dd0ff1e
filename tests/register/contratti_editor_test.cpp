// The contract editor: the header of each contract kind, the section tree,
// the contract's own check with its exact message, the save rule (the
// envelope check for a telematic contract marked ready, however it is
// saved), the close question, "Crea plico XML", the register-number button,
// and a new contract created through the list's flows with a long secretary
// address, whose Dropbox sends act on the saved contract.
#include "contratti_editor_fixture.h"
#include "core/storage/TIBDataSetManager.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contracts/editor/ContrattoValidation.h"
#include "support/Screenshot.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

using namespace qrv;
using test::EditorTest;

namespace {

const QString kHeading = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r");

} // namespace

TEST_F(EditorTest, KindHeaderSectionTreeAndEnvelopeButton)
{
    struct Case {
        const char* tipo;
        const char* date;
        const char* number;
        bool cig;
        bool button;
    };
    for (const Case& c : {Case{"ARC", "Data stipula:", "Numero repertorio:", true, true},
                          Case{"SP", "Data scrittura privata:", "Numero progressivo:", true, false},
                          Case{"A1524190", "Data della convenzione:", "Numero della convenzione:", false, false}}) {
        SCOPED_TRACE(c.tipo);
        test::ContrattoRow r;
        r.tipo = c.tipo;
        editContratto(r);
        TdlgContratti& e = show();
        EXPECT_EQ(e.lblDataContratto->text(), c.date);
        EXPECT_EQ(e.lblNumero->text(), c.number);
        EXPECT_EQ(e.eCig->isVisible(), c.cig);
        EXPECT_EQ(e.bNumRep->isVisible(), c.button);
        EXPECT_EQ(e.lblSezioni->text(), test::scalar("select DESCRIZIONE from TIP_CONTRATTI where TIP_CONTRATTO_COD = :T",
                                                     {{"T", c.tipo}})
                                            .toString());
        EXPECT_EQ(e.lblTipo->text(), "<B>" + e.lblSezioni->text().toHtmlEscaped() + "</B>");
        // Not telematic: no envelope, Mod. 69 instead of deed text and registration.
        EXPECT_EQ(e.TreeNodes(), QStringList({"Dati generali del titolo", "Soggetti Privato/Azienda", "Dati Segretario",
                                              "Dati del Contratto", "Allegati vari", "Compilazione Mod. 69",
                                              "Trascrizione", "Compilazione Mod. F23"}));
        EXPECT_FALSE(e.aCreaPlico->isVisible());
        EXPECT_FALSE(e.pnlMUI->isVisibleTo(&e));
        EXPECT_EQ(e.CurrentPageTitle(), "Dati generali");
        editor.reset();
        ds().cancel();
    }

    // Ticking the telematic box rebuilds the tree and shows the button.
    editContratto(test::ContrattoRow{});
    TdlgContratti& e = show();
    e.SelectSection(Section::Trascrizione);
    e.cbTelematico->setChecked(true);
    EXPECT_EQ(e.TreeNodes(), QStringList({"Dati generali del titolo", "Soggetti Privato/Azienda", "Dati Segretario",
                                          "Dati del Contratto", "Testo dell'atto", "Registrazione e Liquidazione",
                                          "Allegati vari", "Trascrizione", "Compilazione Mod. F23"}));
    EXPECT_EQ(e.CurrentPageTitle(), "Dati generali");
    EXPECT_TRUE(e.aCreaPlico->isVisible());
    EXPECT_TRUE(e.pnlMUI->isVisibleTo(&e));
    EXPECT_EQ(ds().asString("PRES_TELEMATICA"), "S");
    e.cbTelematico->setChecked(false);
    EXPECT_FALSE(e.aCreaPlico->isVisible());
    EXPECT_TRUE(e.TreeNodes().contains("Compilazione Mod. 69"));
    editor.reset();
    ds().cancel();

    // In envelope mode the button stays hidden even for a telematic contract.
    editContratto(test::ContrattoRow{}, {{"PRES_TELEMATICA", "S"}});
    EXPECT_FALSE(show(true).aCreaPlico->isVisible());
}

TEST_F(EditorTest, FixedListsAndCaption)
{
    editContratto(test::readyRow(), {{"PRES_TELEMATICA", "S"}, {"MUI_ELABORAZIONE", "5"}});
    TdlgContratti& e = show();
    QStringList descr;
    for (int i = 0; i < e.cbDescrAtto->count(); ++i)
        descr << e.cbDescrAtto->itemText(i);
    EXPECT_EQ(descr, MuiAttoDescrizioni());
    EXPECT_EQ(descr.size(), 11);
    EXPECT_TRUE(descr.first().isEmpty());
    EXPECT_EQ(e.cbDestinazione->currentText(), "Uffici dell'Entrate e del Libro Fondiario ");
    EXPECT_EQ(e.cbDestinazione->itemText(2), "Solo Uffici del Territorio  (ex T)");
    EXPECT_EQ(e.cbTipoBollo->itemData(1).toString(), "0");
    EXPECT_EQ(e.windowTitle(), "Contratto n° 12");
    e.cbDescrAtto->setCurrentText("ATTO PUBBLICO AMMINISTRATIVO");
    EXPECT_EQ(e.windowTitle(), "ATTO PUBBLICO AMMINISTRATIVO n° 12");
    e.StoreRecord();
    EXPECT_EQ(ds().asString("MUI_ATTO_DESCR_C128T"), "ATTO PUBBLICO AMMINISTRATIVO");
    EXPECT_EQ(ds().asString("MUI_ELABORAZIONE"), "5");
    EXPECT_EQ(ContrattoCaption({}, {}), "Contratto");
}

TEST_F(EditorTest, ValidationMessagesWithTheirLayout)
{
    // A draft needs year, date, number, user and office only.
    test::ContrattoRow draft;
    draft.anno = 0;
    draft.utente = 0;
    editContratto(draft);
    TdlgContratti& e = show();
    EXPECT_FALSE(e.ValidateContratto());
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown.back().title, "Attenzione");
    EXPECT_EQ(env.ui.shown.back().icon, ui::Icon::Warning);
    EXPECT_EQ(env.ui.lastText(), kHeading + "\r- ANNO CONTRATTO campo obligatorio"
                                            "\r- DATA CONTRATTO campo obligatorio"
                                            "\r- NUMERO CONTRATTO campo obligatorio"
                                            "\rUTENTE campo obligatorio"
                                            "\r- Dati generali del contratto->Utente e Ufficio: UFFICIO campo obligatorio");
    // Filled in, the draft passes without secretary, parties or file.
    e.eAnno->setValue(2024);
    e.eDataContratto->setDate(QDate(2024, 5, 2));
    e.eNumero->setText("7");
    e.cbUtente->setCurrentIndex(e.cbUtente->findData(1));
    e.cbUfficio->setCurrentIndex(e.cbUfficio->findData(1));
    env.ui.clear();
    EXPECT_TRUE(e.ValidateContratto());
    EXPECT_TRUE(env.ui.shown.empty());

    // Ready: the secretary, the parties and the file; a number another
    // register act holds in the same year.
    test::ContrattoRow other;
    other.numero = "7";
    test::insertContratto(other);
    e.cbStato->setCurrentIndex(e.cbStato->findData("P"));
    EXPECT_FALSE(e.ValidateContratto());
    EXPECT_EQ(env.ui.lastText(), kHeading + "\r- NUMERO REPERTORIO già presente in archivio"
                                            "\r- SEGRETARIO campo obligatorio;"
                                            "\r- INDIRIZZO SEGRETARIO campo obligatorio;"
                                            "\r- CITTA' SEGRETARIO campo obligatorio;"
                                            "\r- C.A.P. SEGRETARIO campo obligatorio;"
                                            "\r- PROVINCIA SEGRETARIO campo obligatorio;"
                                            "\r- SOGGETTI Privati/Aziende dati obbligatori;"
                                            "\r- Dati del contratto->File del contratto originale: file non allegato;");
}

TEST_F(EditorTest, SaveRuleAndCloseDecisions)
{
    // The decision table.
    EXPECT_EQ(DecideClose(true, false), CloseDecision::CancelNoQuestion);
    EXPECT_EQ(DecideClose(true, true), CloseDecision::CancelNoQuestion);
    EXPECT_EQ(DecideClose(false, true), CloseDecision::CloseNoQuestion);
    EXPECT_EQ(DecideClose(false, false), CloseDecision::Ask);
    EXPECT_EQ(CloseOutcomeOf(ui::Answer::Yes, [] { return true; }), CloseOutcome::Save);
    EXPECT_EQ(CloseOutcomeOf(ui::Answer::Yes, [] { return false; }), CloseOutcome::Stay);
    EXPECT_EQ(CloseOutcomeOf(ui::Answer::No, [] { return true; }), CloseOutcome::Discard);
    EXPECT_EQ(CloseOutcomeOf(ui::Answer::Cancel, [] { return true; }), CloseOutcome::Stay);
    EXPECT_FALSE(NeedsMUICheckDati({{"PRES_TELEMATICA", "S"}, {"STATO", "B"}}));
    EXPECT_FALSE(NeedsMUICheckDati({{"PRES_TELEMATICA", "N"}, {"STATO", "C"}}));
    EXPECT_TRUE(NeedsMUICheckDati({{"PRES_TELEMATICA", "S"}, {"STATO", "C"}}));

    // A telematic contract marked ready that lacks the envelope's data:
    // neither "Salva && Esci" nor "Sì" to the close question saves it.
    const int id = editContratto(test::readyRow(), test::secretaryOf(segretario));
    test::linkContrattoSoggetto(id, segretario);
    TdlgContratti& e = show();
    EXPECT_FALSE(e.Salva());
    EXPECT_TRUE(e.isVisible());
    EXPECT_TRUE(env.ui.lastText().startsWith("Contratto nr. 12, sono state rilevate le seguenti segnalazioni:\r\r"));

    env.ui.clear();
    env.ui.answers = {ui::Answer::Yes};
    e.eCig->setText("CIG1");  // something changed: closing asks
    e.reject();
    ASSERT_EQ(env.ui.shown.size(), 2u);
    EXPECT_EQ(env.ui.shown[0].text, "Salvare le modifiche del contratto 12?");
    EXPECT_EQ(env.ui.shown[0].title, "");
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Information);
    EXPECT_EQ(env.ui.shown[0].buttons, ui::Buttons::YesNoCancel);
    EXPECT_TRUE(env.ui.shown[1].text.startsWith("Contratto nr. 12,"));
    EXPECT_TRUE(e.isVisible());

    // Cancel stays; the close box asks the same question.
    env.ui.answers = {ui::Answer::Cancel};
    e.close();
    EXPECT_TRUE(e.isVisible());

    // Back to draft: "Sì" saves after the contract's own check alone.
    e.cbStato->setCurrentIndex(e.cbStato->findData("B"));
    env.ui.clear();
    env.ui.answers = {ui::Answer::Yes};
    e.reject();
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(e.result(), QDialog::Accepted);
    EXPECT_EQ(env.ui.shown.size(), 1u);

    // A non-telematic contract in state "C" saves after its own check. (The
    // save posted the row; the list would start a new edit to show it again.)
    ds().edit();
    e.show();
    e.cbTelematico->setChecked(false);
    e.cbStato->setCurrentIndex(e.cbStato->findData("C"));
    env.ui.clear();
    EXPECT_TRUE(e.Salva());
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_EQ(e.result(), QDialog::Accepted);

    // "No" discards; closing the program closes without asking.
    ds().edit();
    e.show();
    e.eCig->setText("CIG2");
    env.ui.clear();
    env.ui.answers = {ui::Answer::No};
    e.reject();
    EXPECT_EQ(e.result(), QDialog::Rejected);
    EXPECT_EQ(env.ui.shown.size(), 1u);
    e.show();
    e.eCig->setText("CIG3");
    env.ui.clear();
    QuitWithoutConfirm = true;
    e.reject();
    EXPECT_EQ(e.result(), QDialog::Rejected);
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST_F(EditorTest, CreaPlicoXMLSequence)
{
    const int id = editContratto(test::readyRow(), test::secretaryOf(segretario));
    test::linkContrattoSoggetto(id, segretario);
    TdlgContratti& e = show();
    ASSERT_TRUE(e.aCreaPlico->isVisible());

    // A draft is refused before anything is asked.
    e.cbStato->setCurrentIndex(e.cbStato->findData("B"));
    EXPECT_FALSE(e.CreaPlicoXML());
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.lastText(), "Per inserire il contratto in un plico di trasmissione è necessario che lo stato del "
                                 "contratto sia diverso dallo stato di bozza.");
    EXPECT_EQ(PendingPlicoContrattoID, 0);

    // "No" to the question stops.
    e.cbStato->setCurrentIndex(e.cbStato->findData("P"));
    env.ui.clear();
    env.ui.answers = {ui::Answer::No};
    EXPECT_FALSE(e.CreaPlicoXML());
    EXPECT_EQ(env.ui.lastText(), "Verrà predisposto un plico per l'invio dell'adempimento selezionato. Continuare?");

    // The envelope check fails: the window stays and no envelope is asked for.
    env.ui.clear();
    env.ui.answers = {ui::Answer::Yes};
    EXPECT_FALSE(e.CreaPlicoXML());
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(PendingPlicoContrattoID, 0);

    // With the envelope's data it closes with OK and leaves the contract id.
    e.eRep2->setText("2024");
    e.cbDescrAtto->setCurrentText("ATTO PUBBLICO AMMINISTRATIVO");
    e.cbTipoBollo->setCurrentIndex(e.cbTipoBollo->findData("0"));
    e.cbDestinazione->setCurrentIndex(e.cbDestinazione->findData("1"));
    e.mTestoAtto->setPlainText(QString(80, QLatin1Char('X')));  // the deed text page
    e.StoreRecord();
    const int g = test::scalar("select gen_id(GEN_MUI_GRUPPI_NEGOZI_ID, 1) from RDB$DATABASE").toInt();
    const int n = test::scalar("select gen_id(GEN_MUI_NEGOZI_ID, 1) from RDB$DATABASE").toInt();
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MUI_GRUPPI_NEGOZI (MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR) values (:G, :C, 1)",
                    {{"G", g}, {"C", id}});
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into MUI_NEGOZI (MUI_NEGOZIO_ID, MUI_GRUPPI_NEGOZI_ID, CODICE_NEGOZIO) values (:N, :G, '7003')",
                    {{"N", n}, {"G", g}});
    for (const char* t : {"D", "A"})
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into MUI_NEGOZI_DA (MUI_NEGOZI_DA_ID, TIPO_DA, MUI_NEGOZIO_ID, CONTRATTO_SOGGETTO_ID) "
                        "values (gen_id(GEN_MUI_NEGOZI_DA_ID, 1), :T, :N, 1)",
                        {{"T", t}, {"N", n}});
    env.ui.clear();
    env.ui.answers = {ui::Answer::Yes};
    EXPECT_TRUE(e.CreaPlicoXML());
    EXPECT_EQ(e.result(), QDialog::Accepted);
    EXPECT_EQ(PendingPlicoContrattoID, id);
    EXPECT_EQ(env.ui.shown.size(), 1u);

    // Showing the editor again clears what was left.
    e.show();
    EXPECT_EQ(PendingPlicoContrattoID, 0);
}

TEST_F(EditorTest, RegisterNumberButton)
{
    test::setConf("REPENB", "S");
    test::ContrattoRow old;
    old.numero = "41";
    test::insertContratto(old);
    test::ContrattoRow r;
    r.numero = "5";
    editContratto(r);
    dm->ConfManager->LoadParams();
    TdlgContratti& e = show();
    env.ui.answers = {ui::Answer::No};
    e.AggiornaNumRepertorio();
    EXPECT_EQ(env.ui.lastText(),
              "Attenzione il numero repertorio sarà aggiornato all'ultimo disponibile.\rContinuare comunque?");
    EXPECT_EQ(e.eNumero->text(), "5");
    env.ui.answers = {ui::Answer::Yes};
    e.AggiornaNumRepertorio();
    QString wrong;
    EXPECT_EQ(e.eNumero->text(), dm->GetNumRepertorio(2024, wrong));  // the proposal of the numbering
    EXPECT_NE(e.eNumero->text(), "5");
    EXPECT_EQ(ds().asString("NUMERO_CONTRATTO"), e.eNumero->text());
    e.eAnno->setValue(0);
    e.AggiornaNumRepertorio();
    EXPECT_EQ(env.ui.lastText(), "Imposatre l'anno di gestione.");
}


TEST_F(EditorTest, NewContractThroughTheListWithALongSecretaryAddressSaves)
{
    const QString address = QString(128, QLatin1Char('V'));
    const int longSeg = test::insertSoggetto("SEGRET", "BIANCHI",
                                             {{"INDIRIZZO_RESID", address}, {"CITTA_RESID", "AREZZO"},
                                              {"CAP_RESID", "52100"}, {"PROV_RESID", "AR"}});
    test::setConf("SEGRETARIO_ID", longSeg);
    test::setConf("UFF_REG_PROV", "AREZZO-ENTRATE");  // longer than any province column
    test::setConf("MUI", "S");
    const int shown = test::insertContratto({});
    dm->Transaction.commitRetaining();
    dm->ConfManager->LoadParams();
    ASSERT_TRUE(dm->ContrattiOpenByID(shown));

    const ContrattiHooks hooks = contrattiHooks();
    ASSERT_TRUE(hooks.createEditor);
    std::unique_ptr<QDialog> dlg(hooks.createEditor(nullptr));
    ASSERT_TRUE(qobject_cast<TdlgContratti*>(dlg.get()));
    // The flows go before their dataset manager.
    std::unique_ptr<TIBDataSetManager> dsm(dm->CreateDataSetManager(dm->ContrattiDataSet(), dlg.get(), "CONTRATTO_ID"));
    ContrattiFlows flows(dsm.get(), std::make_unique<test::NullFileStore>());
    flows.hooks = ContrattiHooks();
    std::vector<int> sentFor;
    flows.hooks.sendDropBoxFile = [&](db::DataSet* ds, const QString&, bool) {
        sentFor.push_back(ds->asInt("CONTRATTO_ID"));
    };
    // After the save the list shows another contract (its filters).
    flows.afterSaved = [&] { dm->ContrattiOpenByID(shown); };

    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& e = static_cast<TdlgContratti&>(d);
        e.show();
        EXPECT_EQ(e.ValidateContratto(), false);  // date and office are still missing
        e.eDataContratto->setDate(QDate(2024, 6, 3));
        e.eNumero->setText("100");
        e.cbUfficio->setCurrentIndex(e.cbUfficio->findData(1));
        PendingUploadNFD = true;  // as if the unsigned file had been archived
        e.Salva();
        return e.result();
    });
    const ContrattoFlowResult result = flows.NewContratto("ARC", false);
    ASSERT_GT(result.key, 0) << env.ui.texts().join("|").toStdString();
    EXPECT_TRUE(result.committed);
    auto second = env.openSecond();
    db::Transaction tr(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr, "select SEGRETARIO_INDIRIZZO_RESID from CONTRATTI where CONTRATTO_ID = :I",
                                {{"I", result.key}})
                  .toString(),
              address);
    EXPECT_EQ(db::Query::scalar(*second, tr, "select UFF_REG_PROV from CONTRATTI where CONTRATTO_ID = :I",
                                {{"I", result.key}})
                  .toString(),
              "AREZZO-E");
    // The Dropbox request went to the saved contract, not to the row shown.
    EXPECT_EQ(sentFor, std::vector<int>({result.key}));
}

// Another workstation is saving a contract with the same register number:
// the database refuses the second claim at once, the editor stays open with
// the duplicate line and a new proposal, and the next save goes through.
TEST_F(EditorTest, RegisterNumberHeldByAnotherWorkstationGetsANewProposal)
{
    dm->ConfManager->RepertorioMeccanizzatoEnabled = QStringLiteral("S");
    dm->ConfManager->RepertorioNumDigits = 0;
    dm->ConfManager->RepertorioYearRestart = QStringLiteral("S");
    test::ContrattoRow row;
    row.numero = QStringLiteral("4");
    row.data = QDate(2024, 3, 1);
    row.ufficio = 1;
    const int id = editContratto(row);

    // The other workstation's save of number 5, not yet committed.
    auto other = env.openSecond();
    db::Transaction holder(*other);
    db::Query::exec(*other, holder,
                    "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, "
                    "UTENTE_ID) values (gen_id(GEN_CONTRATTI_ID, 1), 'ARC', 2024, 2024, '5', 'B', 1)");

    TdlgContratti& e = show();
    e.eNumero->setText(QStringLiteral("5"));
    env.ui.clear();
    EXPECT_FALSE(e.Salva());
    EXPECT_TRUE(e.isVisible());
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r"
                                                "- NUMERO REPERTORIO già presente in archivio\r\r"
                                                "Nuovo numero di repertorio proposto: 6"));
    EXPECT_EQ(e.eNumero->text(), QStringLiteral("6"));
    EXPECT_TRUE(ds().isEditing());

    env.ui.clear();
    EXPECT_TRUE(e.Salva());
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
    dm->Transaction.commitRetaining();
    holder.commit();
    EXPECT_EQ(test::scalar("select NUMERO_CONTRATTO from CONTRATTI where CONTRATTO_ID = :I", {{"I", id}}).toString(), "6");
    EXPECT_EQ(test::scalar("select count(*) from CONTRATTI where NUMERO_CONTRATTO = '5'").toInt(), 1);
}
