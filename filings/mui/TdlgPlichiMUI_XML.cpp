/*
 * Edits one M.U.I. envelope, whose row and contracts live in data sets shared with the rest of the
 * program. PrepareShow must run before the dialog is shown: it fills the combos, binds the
 * controls to the row and loads them. From then on storeControls carries the controls back into
 * the row, CheckPlico validates and posts it, and the creation and save buttons both start from
 * CheckPlico. Files written in between are tracked in writtenFiles_ and originals_, so that
 * FinishEditing can keep them with a saved envelope or put the folder back when the editing is
 * dropped. RefreshControls decides what is visible from the state and type of the envelope.
 */
#include "filings/mui/TdlgPlichiMUI_XML.h"
#include "core/ui/FieldView.h"

#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "register/widgets/TypingLimit.h"
#include "register/widgets/DialogConventions.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/PlicoEditorLogic.h"
#include "filings/mui/PlicoXML.h"
#include "filings/mui/TdlgSelectContratti.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/list/TfrmContratti.h"
#include "signing/SignFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdio>
#include <QtDebug>

namespace qrv {

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");

// Amounts run from 0 to 9999999999.99, so a negative debt cannot be entered.
AmountEdit* amountEdit(QWidget* parent) { return new AmountEdit(0, 9999999999.99, false, parent); }

} // namespace

// The hook is returned by reference, so a caller can put another editor in its place or empty it.
// bModClick calls whatever is set at that moment and shows a message when nothing is.
EditContrattoFn& PlicoEditContrattoHook()
{
    // The contract list in envelope mode: its editor without "Crea plico XML"
    // and without a file-storage transaction of its own.
    static EditContrattoFn hook = [](int contrattoId) {
        TfrmContratti frame(nullptr);
        // The mode has to be set before EditContratto runs, because the flow is started on this
        // frame and works under the mode it finds.
        frame.flows().PlicoXMLMode = true;
        if (!dm->ContrattiOpenByID(contrattoId))
            return false;
        frame.flows().EditContratto();
        return true;
    };
    return hook;
}

// The envelope editor: three pages (the envelope with its contracts or its
// debt, the receipt, the result of a creation) above the buttons, the
// contracts' list set up with its footer, the buttons and controls wired to
// their actions.
TdlgPlichiMUI_XML::TdlgPlichiMUI_XML(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPlichiMUI_XML"));
    setWindowTitle(QStringLiteral("Plico M.U.I."));
    // Room for the window's title bar and the desktop's panel on a screen
    // of 768 pixels.
    resize(900, 680);
    auto* layout = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    pages->setUsesScrollButtons(false);
    layout->addWidget(pages, 1);
    pages->addTab(buildPaginaPlico(), QStringLiteral("Plico M.U.I."));
    pages->addTab(buildPaginaRicevuta(), QStringLiteral("Ricevuta"));
    pages->addTab(buildPaginaEsito(), QStringLiteral("Esito creazione plico"));
    layout->addWidget(buildBottoni());
    // These two calls use the grid, the footer label and the buttons, so they must stay after the
    // three pages and the button row have been built.
    setupGridContratti();
    connectActions();
    // The column holds 256 characters; a stored note stays whole.
    LimitTyping(edNote, 256);
}

// "Plico M.U.I.": the bank and the internal data side by side, the public
// official, then either the contracts or the debt to integrate.
QWidget* TdlgPlichiMUI_XML::buildPaginaPlico()
{
    pagePlico = new QWidget(pages);
    auto* pl = new QVBoxLayout(pagePlico);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(buildBanca(), 1);
    row1->addWidget(buildDatiInterni(), 1);
    pl->addLayout(row1);
    pl->addWidget(buildPubblicoUfficiale());
    // The stack must exist before its two pages, which take it as their parent. Their order is
    // fixed too: RefreshControls selects index 1 for a debt integration and index 0 for a list of
    // contracts.
    inner = new QStackedWidget(pagePlico);
    inner->addWidget(buildAdempimenti());
    inner->addWidget(buildIntegrazione());
    pl->addWidget(inner, 1);
    return pagePlico;
}

// "CONVENZIONE BANCARIA": the bank and its IBAN.
QGroupBox* TdlgPlichiMUI_XML::buildBanca()
{
    // The box is kept as a member because cbDisabilitaPagamentoClick hides it whole, captions
    // included, when the telematic payment is turned off.
    pnlBanca = new QGroupBox(QStringLiteral("CONVENZIONE BANCARIA"), pagePlico);
    auto* bl = new QFormLayout(pnlBanca);
    cbBanca = new QComboBox(pnlBanca);
    edIBAN = new QLineEdit(pnlBanca);
    edIBAN->setReadOnly(true);
    bl->addRow(QStringLiteral("Banca:"), cbBanca);
    bl->addRow(QStringLiteral("IBAN:"), edIBAN);
    return pnlBanca;
}

// "DATI INTERNI": user, office, state, sending number and the two options.
QGroupBox* TdlgPlichiMUI_XML::buildDatiInterni()
{
    auto* interni = new QGroupBox(QStringLiteral("DATI INTERNI"), pagePlico);
    auto* il = new QFormLayout(interni);
    edUtente = new QLineEdit(interni);
    edUtente->setReadOnly(true);
    cbUfficio = new QComboBox(interni);
    cbStato = new QComboBox(interni);
    // The one-letter code travels as item data and the text is only for display. RefreshControls
    // reads the code through currentData, and bSalvaClick compares the stored STATO with the same
    // letters.
    cbStato->addItem(QStringLiteral("Bozza"), QStringLiteral("B"));
    cbStato->addItem(QStringLiteral("Completato"), QStringLiteral("C"));
    edProgr = new QSpinBox(interni);
    // The sending number has at most eight digits. 0 can be shown here, and it is for the checks
    // in CheckPlico to judge it.
    edProgr->setRange(0, 99999999);
    edProgr->setButtonSymbols(QAbstractSpinBox::NoButtons);
    bProgr = new QPushButton(QStringLiteral("..."), interni);
    bProgr->setToolTip(QStringLiteral("Nuovo numero progressivo di invio"));
    auto* progrRow = new QHBoxLayout;
    progrRow->addWidget(edProgr, 1);
    progrRow->addWidget(bProgr);
    cbDisabilitaPagamento = new QCheckBox(QStringLiteral("Disabilita pagamento telematico"), interni);
    cbFirma = new QCheckBox(QStringLiteral("Firma digitalmente il plico dopo la creazione"), interni);
    il->addRow(QStringLiteral("Utente:"), edUtente);
    il->addRow(QStringLiteral("Ufficio:"), cbUfficio);
    il->addRow(QStringLiteral("Stato:"), cbStato);
    il->addRow(QStringLiteral("Progr. invio:"), progrRow);
    il->addRow(cbDisabilitaPagamento);
    il->addRow(cbFirma);
    return interni;
}

// "PUBBLICO UFFICIALE": the official's fiscal code, names, addresses and
// the certified address's consent.
QGroupBox* TdlgPlichiMUI_XML::buildPubblicoUfficiale()
{
    auto* pu = new QGroupBox(QStringLiteral("PUBBLICO UFFICIALE"), pagePlico);
    auto* pul = new QFormLayout(pu);
    cbPU = new QComboBox(pu);
    edPUCognome = new QLineEdit(pu);
    edPUNome = new QLineEdit(pu);
    edPUEmail = new QLineEdit(pu);
    edPUPec = new QLineEdit(pu);
    // These four fields are never typed in: loadPU fills them from the official chosen in cbPU.
    for (QLineEdit* e : {edPUCognome, edPUNome, edPUEmail, edPUPec}) {
        e->setReadOnly(true);
        ui::showTextFromStart(e);
    }
    cbAccettazionePec = new QCheckBox(
        QStringLiteral("Autorizza l'utilizzo dell'account di P.E.C.  (se selezionata, la P.E.C. sarà inclusa nel "
                       "modello M.U.I.)"),
        pu);
    // Two fields a row, so the window fits a screen of 768 pixels.
    const auto pair = [pu](QLineEdit* left, const QString& caption, QLineEdit* right) {
        auto* row = new QHBoxLayout;
        row->addWidget(left, 1);
        row->addWidget(new QLabel(caption, pu));
        row->addWidget(right, 1);
        return row;
    };
    pul->addRow(QStringLiteral("Codice fiscale:"), cbPU);
    pul->addRow(QStringLiteral("Cognome:"), pair(edPUCognome, QStringLiteral("Nome:"), edPUNome));
    pul->addRow(QStringLiteral("E-mail:"), pair(edPUEmail, QStringLiteral("E-mail (P.E.C.):"), edPUPec));
    pul->addRow(cbAccettazionePec);
    return pu;
}

// "ELENCO ADEMPIMENTI DA TRASMETTERE": the list's toolbar, the contracts
// and the footer.
QGroupBox* TdlgPlichiMUI_XML::buildAdempimenti()
{
    auto* adempimenti = new QGroupBox(QStringLiteral("ELENCO ADEMPIMENTI DA TRASMETTERE"), inner);
    auto* al = new QVBoxLayout(adempimenti);
    tbContratti = new QToolBar(adempimenti);
    actRimuovi = tbContratti->addAction(QStringLiteral("Rimuovi"));
    actSeleziona = tbContratti->addAction(QStringLiteral("Seleziona adempimenti"));
    // The separator is kept as a member so that RefreshControls can hide it together with
    // "Modifica"; otherwise it would be left dangling at the end of the toolbar.
    sepModifica = tbContratti->addSeparator();
    actModifica = tbContratti->addAction(QStringLiteral("Modifica"));
    al->addWidget(tbContratti);
    gridContratti = new QTableView(adempimenti);
    ui::setupListGrid(gridContratti);
    al->addWidget(gridContratti, 1);
    lbFooter = new QLabel(adempimenti);
    al->addWidget(lbFooter);
    return adempimenti;
}

// "INTEGRAZIONE DEBITO": the request's deed code, the debt with the
// additional amounts beside it, and the notes.
QGroupBox* TdlgPlichiMUI_XML::buildIntegrazione()
{
    auto* integrazione = new QGroupBox(QStringLiteral("INTEGRAZIONE DEBITO"), inner);
    auto* igl = new QVBoxLayout(integrazione);
    edCodiceAtto = new QLineEdit(integrazione);
    LimitTyping(edCodiceAtto, 11);
    edImportoDebito = amountEdit(integrazione);
    cbFlagImportiAggiuntivi = new QCheckBox(QStringLiteral("Abilita importi aggiuntivi"), integrazione);
    edImportoNotifica = amountEdit(integrazione);
    edImportoSanzioni = amountEdit(integrazione);
    edImportoInteressi = amountEdit(integrazione);
    edNote = new QPlainTextEdit(integrazione);
    edNote->setMaximumHeight(70);
    // The additional amounts beside the debt that enables them, so the
    // window fits a screen of 768 pixels.
    auto* debito = new QFormLayout;
    debito->addRow(QStringLiteral("Codice atto richiesta:"), edCodiceAtto);
    debito->addRow(QStringLiteral("Importo debito:"), edImportoDebito);
    debito->addRow(cbFlagImportiAggiuntivi);
    auto* aggiuntivi = new QFormLayout;
    aggiuntivi->addRow(QStringLiteral("Importo notifica:"), edImportoNotifica);
    aggiuntivi->addRow(QStringLiteral("Importo sanzioni:"), edImportoSanzioni);
    aggiuntivi->addRow(QStringLiteral("Importo interessi:"), edImportoInteressi);
    auto* importi = new QHBoxLayout;
    importi->addLayout(debito, 1);
    importi->addSpacing(12);
    importi->addLayout(aggiuntivi, 1);
    igl->addLayout(importi);
    auto* note = new QFormLayout;
    note->addRow(QStringLiteral("Note:"), edNote);
    igl->addLayout(note);
    igl->addStretch(1);
    return integrazione;
}

// "Ricevuta": the agency portal's receipt and its buttons.
QWidget* TdlgPlichiMUI_XML::buildPaginaRicevuta()
{
    pageRicevuta = new QWidget(pages);
    auto* rl = new QVBoxLayout(pageRicevuta);
    rl->addWidget(new QLabel(QStringLiteral("Caricare la ricevuta del portale SISTER"), pageRicevuta));
    edRicevuta = new QLineEdit(pageRicevuta);
    edRicevuta->setReadOnly(true);
    rl->addWidget(edRicevuta);
    auto* rb = new QHBoxLayout;
    bAllega = new QPushButton(QStringLiteral("Allega ricevuta"), pageRicevuta);
    bVisualizza = new QPushButton(QStringLiteral("Visualizza..."), pageRicevuta);
    bRimuoviRicevuta = new QPushButton(QStringLiteral("Rimuovi ricevuta"), pageRicevuta);
    rb->addWidget(bAllega);
    rb->addWidget(bVisualizza);
    rb->addWidget(bRimuoviRicevuta);
    rb->addStretch();
    rl->addLayout(rb);
    rl->addStretch();
    return pageRicevuta;
}

// "Esito creazione plico": the result of a creation, with its links.
QWidget* TdlgPlichiMUI_XML::buildPaginaEsito()
{
    pageEsito = new QWidget(pages);
    auto* el = new QVBoxLayout(pageEsito);
    lbHTMLResult = new QLabel(pageEsito);
    lbHTMLResult->setTextFormat(Qt::RichText);
    lbHTMLResult->setWordWrap(true);
    lbHTMLResult->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The label does not open links by itself: a click or the keyboard raises linkActivated, and
    // lbHTMLResultAnchorClick decides what the link does.
    lbHTMLResult->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    el->addWidget(lbHTMLResult, 1);
    return pageEsito;
}

QDialogButtonBox* TdlgPlichiMUI_XML::buildBottoni()
{
    // With ActionRole the button box emits neither accepted nor rejected for these buttons,
    // "Annulla" included. The dialog closes only through the slots in connectActions, which lets a
    // failed check keep it open.
    auto* buttons = new QDialogButtonBox(this);
    bCreaPlico = buttons->addButton(QStringLiteral("Crea plico XML"), QDialogButtonBox::ActionRole);
    bSalva = buttons->addButton(QStringLiteral("Salva"), QDialogButtonBox::ActionRole);
    bAnnulla = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::ActionRole);
    return buttons;
}

// The contracts' columns, the grid following the data set, and the footer
// that counts them.
void TdlgPlichiMUI_XML::setupGridContratti()
{
    model_ = new db::DataSetModel(PlicoMUIContrattiDataSet(), this);
    model_->setColumns({{QStringLiteral("NORD"), QStringLiteral("#")},
                        {QStringLiteral("LK_NUMERO_CONTRATTO"), QStringLiteral("Nr. atto")},
                        {QStringLiteral("LK_DATA_CONTRATTO"), QStringLiteral("Data atto"), db::GridColumn::Format::Date},
                        {QStringLiteral("LK_TIP_CONTRATTO"), QStringLiteral("Tipologia atto")},
                        {QStringLiteral("LK_ATTO_DESCR"), QStringLiteral("Descrizione atto")},
                        {QStringLiteral("LK_IMPONIBILE_CONTRATTO"), QStringLiteral("Imponibile atto"),
                         db::GridColumn::Format::Amount}});
    gridContratti->setModel(model_);
    ui::followDataSet(gridContratti, PlicoMUIContrattiDataSet());
    ui::fitColumnsToContents(gridContratti);
    // Counts the data set, reading what the grid has not; the slot lets no
    // read failure out (the grid tells it) and then counts the rows read.
    auto updateFooter = [this] {
        db::DataSet* ds = model_->dataSet();
        // A data set that is closed or absent counts as 0, so the footer still shows "Atti: 0"
        // after a reset.
        int count = 0;
        if (ds && ds->isActive()) {
            try {
                count = ds->recordCount();
            } catch (const std::exception& e) {
                qWarning("envelope: contracts not counted: %s", e.what());
                count = ds->fetchedCount();
            }
        }
        lbFooter->setText(QStringLiteral("Atti: %1").arg(count));
    };
    connect(model_, &QAbstractItemModel::modelReset, this, updateFooter);
    connect(model_, &QAbstractItemModel::rowsInserted, this, updateFooter);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, updateFooter);
}

void TdlgPlichiMUI_XML::connectActions()
{
    connect(bCreaPlico, &QPushButton::clicked, this, [this] { ui::guarded([this] { bCreaPlicoClick(); }); });
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { bSalvaClick(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, [this] { bAnnullaClick(); });
    connect(bProgr, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            // A result of 0 or less means that no number was obtained, and the one already in the
            // field stays.
            if (const int n = PlichiMUI_Get_Num_Prog(); n > 0)
                edProgr->setValue(n);
        });
    });
    // The clicked signal comes from the user and not from setChecked, so loading a row does not
    // run these two handlers. PrepareShow calls them itself once the row is loaded.
    connect(cbDisabilitaPagamento, &QCheckBox::clicked, this, [this] { cbDisabilitaPagamentoClick(); });
    connect(cbFlagImportiAggiuntivi, &QCheckBox::clicked, this, [this] { cbFlagImportiAggiuntiviClick(); });
    // The activated signal is raised by a choice of the user and not by a change made in code, so
    // loading the state from the row does not refresh the controls halfway through PrepareShow.
    connect(cbStato, &QComboBox::activated, this, [this] { ui::guarded([this] { RefreshControls(); }); });
    // Every page change refreshes the controls.
    connect(pages, &QTabWidget::currentChanged, this, [this] { ui::guarded([this] { RefreshControls(); }); });
    // This signal also fires when code changes the index, so the IBAN follows a bank loaded from
    // the row. The empty first item has no list stored under this role, and value(0) then gives an
    // empty text.
    connect(cbBanca, &QComboBox::currentIndexChanged, this, [this] {
        const QStringList parts = cbBanca->currentData(Qt::UserRole + 1).toStringList();
        edIBAN->setText(parts.value(0));
    });
    connect(cbPU, &QComboBox::currentIndexChanged, this, [this] { ui::guarded([this] { loadPU(); }); });
    connect(lbHTMLResult, &QLabel::linkActivated, this, [this](const QString& a) { lbHTMLResultAnchorClick(a); });
    connect(actSeleziona, &QAction::triggered, this, [this] { ui::guarded([this] { bSelezionaClick(); }); });
    connect(actRimuovi, &QAction::triggered, this, [this] { ui::guarded([this] { bRimuoviClick(); }); });
    connect(actModifica, &QAction::triggered, this, [this] { ui::guarded([this] { bModClick(); }); });
    connect(gridContratti, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { bModClick(); }); });
    connect(bAllega, &QPushButton::clicked, this, [this] { ui::guarded([this] { AllegaFile(); }); });
    connect(bRimuoviRicevuta, &QPushButton::clicked, this, [this] { ui::guarded([this] { RimuoviFile(); }); });
    connect(bVisualizza, &QPushButton::clicked, this, [this] { ui::guarded([this] { VisualizzaFile(); }); });
}

TdlgPlichiMUI_XML::~TdlgPlichiMUI_XML() = default;

// Both data sets are asked for on each use instead of being held here, so the dialog has no rows
// of its own: what it changes is changed in the envelope and contract sets themselves.
db::DataSet* TdlgPlichiMUI_XML::plico() const { return PlicoMUIDataSet(); }
db::DataSet* TdlgPlichiMUI_XML::righe() const { return PlicoMUIContrattiDataSet(); }

void TdlgPlichiMUI_XML::fillLookups()
{
    // Clearing and refilling a combo changes its index. Without the blockers cbPU would run the
    // query of loadPU, and cbBanca would rewrite the IBAN, for positions nobody chose. The caller
    // must therefore bring the dependent fields up to date afterwards, as PrepareShow does.
    const QSignalBlocker b1(cbBanca), b2(cbPU), b3(cbUfficio);
    cbBanca->clear();
    // The empty item with value 0 stands for no choice. It sits at index 0, which
    // cbDisabilitaPagamentoClick relies on when it drops the bank; the official and office combos
    // start the same way.
    cbBanca->addItem(QString(), 0);
    db::Query banche(dm->Database, dm->Transaction,
                     QStringLiteral("select BANCA_ID, DENOMINAZIONE, IBAN from BANCHE order by DENOMINAZIONE"));
    for (const auto& r : banche.fetchAll()) {
        cbBanca->addItem(r.value(1).toString() + QStringLiteral("  ") + r.value(2).toString(), r.value(0).toInt());
        // The IBAN goes under a second role of the item just added, because the first one holds
        // the bank's id. With the empty item at 0, the second bank read sits at index 2, which is
        // count() - 1 at that moment.
        cbBanca->setItemData(cbBanca->count() - 1, QStringList{r.value(2).toString()}, Qt::UserRole + 1);
    }
    cbPU->clear();
    cbPU->addItem(QString(), 0);
    db::Query sogg(dm->Database, dm->Transaction,
                   QStringLiteral("select SOGGETTO_ID, COD_FIS, RAG_SOC, NOME from SOGGETTI order by RAG_SOC"));
    for (const auto& r : sogg.fetchAll())
        cbPU->addItem(QStringLiteral("%1  %2 %3").arg(r.value(1).toString(), r.value(2).toString(), r.value(3).toString()),
                      r.value(0).toInt());
    cbUfficio->clear();
    cbUfficio->addItem(QString(), 0);
    // The offices come from a look-up already open in dm, not from a query of their own. When it
    // is closed the combo offers only the empty item.
    if (db::DataSet* uff = dm->IBqrUfficiLookup; uff && uff->isActive()) {
        for (int i = 0; i < uff->recordCount(); ++i)
            cbUfficio->addItem(uff->valueAt(i, uff->fieldIndex(QStringLiteral("DENOMINAZIONE"))).toString(),
                               uff->valueAt(i, uff->fieldIndex(QStringLiteral("UFFICIO_ID"))).toInt());
    }
}

void TdlgPlichiMUI_XML::loadPU()
{
    // An id of 0, or one that finds no row, leaves the four texts empty, so the fields are cleared
    // and do not go on showing the previous official. The certified address set here is also what
    // CheckPlico later examines.
    const int id = cbPU->currentData().toInt();
    QString cogn, nome, email, pec;
    if (id > 0) {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select RAG_SOC, NOME, EMAIL, EMAIL_PEC from SOGGETTI where SOGGETTO_ID = :ID"));
        q.bind(QStringLiteral("ID"), id);
        const auto rows = q.fetchAll();
        if (!rows.empty()) {
            cogn = rows[0].value(0).toString();
            nome = rows[0].value(1).toString();
            email = rows[0].value(2).toString();
            pec = rows[0].value(3).toString();
        }
    }
    edPUCognome->setText(cogn);
    edPUNome->setText(nome);
    edPUEmail->setText(email);
    edPUPec->setText(pec);
}

void TdlgPlichiMUI_XML::PrepareShow()
{
    // While loading_ is set the two check box handlers return at once, so they cannot blank the
    // bank or the amounts of a row that is only half loaded. The combos are filled before the load
    // because a stored id can only be selected among items that are already there.
    loading_ = true;
    fillLookups();
    // The binder is made once and survives between showings, since the controls and the field
    // names do not change. Later showings only load it again, which is why the binding must not
    // depend on the row of the moment.
    if (!binder_) {
        binder_ = std::make_unique<db::FieldBinder>(*plico());
        binder_->bind(cbBanca, QStringLiteral("BANCA_ID"));
        binder_->bind(cbUfficio, QStringLiteral("UFFICIO_ID"));
        binder_->bind(cbStato, QStringLiteral("STATO"));
        binder_->bind(edProgr, QStringLiteral("PROGR"));
        binder_->bind(cbDisabilitaPagamento, QStringLiteral("DISABILITA_PAGAMENTO_TELEMATICO"));
        binder_->bind(cbPU, QStringLiteral("PUBBLICO_UFFICIALE_ID"));
        binder_->bind(cbAccettazionePec, QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC"));
        binder_->bind(edCodiceAtto, QStringLiteral("I_CODICE_ATTO_RICHIESTA"));
        edImportoDebito->bindTo(*binder_, QStringLiteral("I_IMPORTO_DEBITO"));
        binder_->bind(cbFlagImportiAggiuntivi, QStringLiteral("I_FLAG_IMPORTI_AGG"));
        edImportoNotifica->bindTo(*binder_, QStringLiteral("I_IMPORTO_NOTIFICA"));
        edImportoSanzioni->bindTo(*binder_, QStringLiteral("I_IMPORTO_SANZIONI"));
        edImportoInteressi->bindTo(*binder_, QStringLiteral("I_IMPORTO_INTERESSI"));
        binder_->bind(edNote, QStringLiteral("NOTE"));
        binder_->bind(edUtente, QStringLiteral("LK_UTENTE"));
        binder_->setReadOnly(QStringLiteral("LK_UTENTE"));
        binder_->bind(edRicevuta, QStringLiteral("FILE_RICEVUTA_NOME"));
        binder_->setReadOnly(QStringLiteral("FILE_RICEVUTA_NOME"));
    }
    binder_->load();
    if (plico()->isEditing() && plico()->value(QStringLiteral("LK_UTENTE")).isNull()) {
        // A new row has no look-up yet: the logged user.
        edUtente->setText(UserLogged.username);
    }
    // The call is explicit because the index signal may not come. If the row has no official, cbPU
    // is already at 0 after fillLookups, nothing changes, and the names of the envelope edited
    // before would stay on view.
    loadPU();
    loading_ = false;
    StatoCompletoPending = false;
    XMLFileName.clear();
    XMLFileNameSigned.clear();
    FDSubject.clear();
    // Whatever an earlier editing left is settled as not saved.
    if (!writtenFiles_.isEmpty() || !originals_.isEmpty())
        FinishEditing(false);
    pages->setCurrentIndex(0);
    cbFirma->setChecked(PlicoXMLFirmaDigitale);
    // Both handlers must come after loading_ is back to false, or they would do nothing. They
    // bring the bank box and the additional amounts in line with the check boxes just loaded.
    cbFlagImportiAggiuntiviClick();
    cbDisabilitaPagamentoClick();
    refreshRicevutaButtons();
    RefreshControls();
}

void TdlgPlichiMUI_XML::RefreshControls()
{
    db::DataSet* p = plico();
    // The state is taken from the combo and not from the row, so choosing another state changes
    // the controls at once, before anything is stored. The envelope type has no control here and
    // comes from the row.
    const QString stato = cbStato->currentData().toString();
    const PlicoControls c = RefreshControlsState(stato, p->asString(QStringLiteral("PLICO_TIPO")), FileStorageActive);
    inner->setCurrentIndex(c.integrazione ? 1 : 0);
    setWindowTitle(c.caption);
    // The result page is shown only by the creation of the envelope; while
    // it is the page shown, its tab stays.
    if (pages->currentWidget() != pageEsito)
        pages->setTabVisible(pages->indexOf(pageEsito), false);
    pages->setTabVisible(pages->indexOf(pageRicevuta), c.ricevutaPage);
    actModifica->setVisible(c.modificaVisible);
    sepModifica->setVisible(c.modificaVisible);
    bCreaPlico->setVisible(c.creaPlico);
    bCreaPlico->setEnabled(c.creaPlico);
    tbContratti->setVisible(c.contrattiToolbar);
    // These are the fields that stop accepting changes when RefreshControlsState reports the data
    // as locked. The state combo is not among them, so the user can still choose another state and
    // unlock them.
    for (QWidget* w : std::initializer_list<QWidget*>{edProgr, bProgr, cbDisabilitaPagamento, cbBanca, cbPU})
        w->setEnabled(!c.datiBloccati);
}

void TdlgPlichiMUI_XML::refreshRicevutaButtons()
{
    // A receipt exists when its file id is above 0; the name alone does not count. AllegaFile and
    // RimuoviFile change the row and not the controls, so they call this to bring the buttons and
    // the name up to date.
    const bool has = plico()->asInt(QStringLiteral("FILE_RICEVUTA_ID")) > 0;
    bVisualizza->setEnabled(has);
    bRimuoviRicevuta->setEnabled(has);
    edRicevuta->setText(plico()->asString(QStringLiteral("FILE_RICEVUTA_NOME")));
}

void TdlgPlichiMUI_XML::cbDisabilitaPagamentoClick()
{
    if (loading_)
        return;
    const bool disabled = cbDisabilitaPagamento->isChecked();
    pnlBanca->setVisible(!disabled);
    if (disabled) {
        // With the signal blocked the slot that follows the bank does not run, hence the IBAN is
        // cleared by hand. Index 0 is the empty item added by fillLookups.
        const QSignalBlocker block(cbBanca);
        cbBanca->setCurrentIndex(0);
        edIBAN->clear();
        // The value is written at once only if the row is already being edited; ticking the box
        // does not open an edit by itself. Otherwise the bank reaches the row with the next
        // storeControls.
        if (plico()->isEditing())
            plico()->setValue(QStringLiteral("BANCA_ID"), 0);
    }
}

void TdlgPlichiMUI_XML::cbFlagImportiAggiuntiviClick()
{
    if (loading_)
        return;
    const bool on = cbFlagImportiAggiuntivi->isChecked();
    for (AmountEdit* e : {edImportoNotifica, edImportoSanzioni, edImportoInteressi}) {
        e->setEnabled(on);
        // Turning the option off discards the amounts, so that no hidden figure is stored with the
        // debt. With 50.00 typed as sanctions, unticking sets 0, and ticking again gives back an
        // enabled field that still holds 0.
        if (!on)
            e->setValue(0);
    }
}

void TdlgPlichiMUI_XML::storeControls()
{
    // Before the first PrepareShow there is no binder, and a closed data set has no row to write
    // to. In both cases there is nothing to store.
    if (!binder_ || !plico()->isActive())
        return;
    // "Crea plico XML" posts the row; what is changed afterwards (a new
    // sending number) is written into it again, never dropped.
    if (!plico()->isEditing()) {
        if (plico()->isEmpty())
            return;
        plico()->edit();
    }
    binder_->store();
}

bool TdlgPlichiMUI_XML::CheckPlico()
{
    // The controls are stored first, so the checks below read from the row the same values that
    // will be posted. True means that the checks passed and no edit is left open; callers must
    // stop on false, when the user has already been told why.
    storeControls();
    db::DataSet* p = plico();
    PlicoCheckInput in;
    in.progr = p->asInt(QStringLiteral("PROGR"));
    in.utenteId = p->asInt(QStringLiteral("UTENTE_ID"));
    in.ufficioId = p->asInt(QStringLiteral("UFFICIO_ID"));
    in.pagamentoDisabilitato = p->asString(QStringLiteral("DISABILITA_PAGAMENTO_TELEMATICO")) == QLatin1String("S");
    in.bancaId = p->asInt(QStringLiteral("BANCA_ID"));
    in.accettazionePec = p->asString(QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC")) == QLatin1String("S");
    // The certified address comes from the field filled by loadPU, so it is the one on view for
    // the official now selected.
    in.pecUfficiale = edPUPec->text();
    in.integrazione = p->asString(QStringLiteral("PLICO_TIPO")) == QLatin1String("I");
    in.codiceAttoRichiesta = p->asString(QStringLiteral("I_CODICE_ATTO_RICHIESTA"));
    in.importoDebito = p->asFloat(QStringLiteral("I_IMPORTO_DEBITO"));
    in.importiAggiuntivi = p->asString(QStringLiteral("I_FLAG_IMPORTI_AGG")) == QLatin1String("S");
    in.importoNotifica = p->asFloat(QStringLiteral("I_IMPORTO_NOTIFICA"));
    in.importoSanzioni = p->asFloat(QStringLiteral("I_IMPORTO_SANZIONI"));
    in.importoInteressi = p->asFloat(QStringLiteral("I_IMPORTO_INTERESSI"));
    in.stato = p->asString(QStringLiteral("STATO"));
    in.contratti = righe()->isActive() ? righe()->recordCount() : 0;
    // An amount typed that cannot be read is told first, and alone.
    QStringList lines = InvalidAmountLines(this);
    if (lines.isEmpty())
        lines = CheckPlicoLines(in);
    if (!lines.isEmpty()) {
        ui::showWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + QStringLiteral("\r")
                            + lines.join(QStringLiteral("\r")),
                        kAttenzione);
        return false;
    }
    if (!p->isEditing())
        return true;
    try {
        p->post();
        return true;
    } catch (const std::exception& e) {
        // The uniqueness of the sending number is settled by the post itself, not by a search
        // beforehand. A number already taken gets its own message, and other refusals show the
        // database's reason. In both cases the result is false and the caller goes no further.
        if (IsProgrDuplicate(e))
            ui::showWarning(QStringLiteral("Numero progressivo invio già presente in archivio."), kAttenzione);
        else
            ui::showWarning(QStringLiteral("Impossibile salvare il plico.\r") + PostErrorText(e), kAttenzione);
        return false;
    }
}

void TdlgPlichiMUI_XML::bCreaPlicoClick()
{
    // The outcome of an earlier creation is forgotten first. If this attempt stops halfway,
    // "Salva" will not offer to mark the envelope as completed on the strength of the previous
    // one.
    XMLFileName.clear();
    XMLFileNameSigned.clear();
    StatoCompletoPending = false;
    if (!CheckPlico())
        return;
    const bool integrazione = plico()->asString(QStringLiteral("PLICO_TIPO")) == QLatin1String("I");
    if (!integrazione && righe()->recordCount() == 0) {
        ui::showWarning(QStringLiteral("Per creare il plico di trasmissione è necessario inserire almeno un adempimento."),
                        kAttenzione);
        return;
    }
    // The writer replaces an existing file, so the copy has to be made before it is called. The
    // path is worked out from the number CheckPlico has just posted; if the copy fails nothing is
    // written.
    if (!keepOriginal(TPlicoXMLWriter::PlicoFileName(LocalSettings.Directory.FilePlichiMUI_XMLDir,
                                                     plico()->asInt(QStringLiteral("PROGR")))))
        return;
    // The function passed here lets the warnings dialog open a contract for correction. bModClick
    // works on the current row, so the contract is located first; false tells the dialog that it
    // is not in this envelope.
    const bool written = PlicoXMLWriter().CreaPlicoXML(XMLFileName, integrazione, [this](int contrattoId) {
        if (!righe()->locate(QStringLiteral("CONTRATTO_ID"), contrattoId))
            return false;
        bModClick();
        return true;
    });
    if (!written)
        return;
    noteWritten(XMLFileName);
    StatoCompletoPending = true;
    if (cbFirma->isChecked()) {
        // The signed file may replace an older one too, so signing is given keepOriginal to call
        // with the path concerned.
        const QString result = signing::SignFileAuto(XMLFileName, true,
                                                     [this](const QString& path) { return keepOriginal(path); });
        // A missing certificate does not undo the creation: the user is told, the unsigned XML
        // stays, and the result page appears without a signed file. An empty result is likewise
        // treated as no signed file, so it is neither labelled nor noted.
        if (result == QLatin1String(signing::kNoDetect)) {
            ui::showInfo(QStringLiteral("Impossibile firmare digitalmente il plico XML. Nessun certificato è stato "
                                        "rilevato nel sistema.\rSarà creato solo il plico xml non firmato."));
            XMLFileNameSigned.clear();
        } else {
            XMLFileNameSigned = result;
            if (!result.isEmpty()) {
                FDSubject = SignerLabel(result);
                noteWritten(result);
            }
        }
    }
    ShowEsito();
}

void TdlgPlichiMUI_XML::ShowEsito()
{
    // The order counts. The tab must be visible before it can become the current one, and the page
    // change runs RefreshControls, which sets the visibility of bCreaPlico again. Hiding the
    // button before that call would be undone by it.
    pages->setTabVisible(pages->indexOf(pageEsito), true);
    pages->setCurrentWidget(pageEsito);
    bCreaPlico->setVisible(false);
    lbHTMLResult->setText(EsitoHtml(XMLFileName, XMLFileNameSigned, FDSubject, SisterPortalUrl()));
}

void TdlgPlichiMUI_XML::lbHTMLResultAnchorClick(const QString& anchor)
{
    // The names are matched against the links of the result text, so they must change together
    // with those EsitoHtml writes. A name not listed here does nothing.
    if (anchor == QLatin1String("apridest"))
        ui::shell().showInFolder(XMLFileName);
    else if (anchor == QLatin1String("apridest1"))
        ui::shell().showInFolder(XMLFileNameSigned);
    else if (anchor == QLatin1String("back")) {
        pages->setCurrentIndex(0);
        // With the first page current again, this call hides the result tab and restores the
        // creation button according to the state.
        RefreshControls();
    } else if (anchor == QLatin1String("sister"))
        ui::shell().openUrl(SisterPortalUrl());
}

void TdlgPlichiMUI_XML::bSalvaClick()
{
    if (dm->RefuseSaveWhileDisconnected() || !CheckPlico())
        return;
    db::DataSet* p = plico();
    // The question comes only after a creation in this editing and only for a draft. CheckPlico
    // has already posted the row, so answering yes opens it again with STATO "C", to be posted
    // further down.
    if (StatoCompletoPending && p->asString(QStringLiteral("STATO")) == QLatin1String("B")
        && ui::askYesNo(QStringLiteral("Impostare lo stato del plico come \"Completato\"?"))) {
        if (!p->isEditing())
            p->edit();
        p->setValue(QStringLiteral("STATO"), QStringLiteral("C"));
    }
    PlicoXMLFirmaDigitale = cbFirma->isChecked();
    // Without a commit function the dialog only closes as accepted. Whoever opened it commits and
    // then calls FinishEditing with the outcome; until then the list of written files and the
    // copies must be left alone.
    if (!CommitSave) {
        // The written files wait for the commit (FinishEditing).
        accept();
        return;
    }
    if (p->isEditing()) {
        try {
            p->post();
        } catch (const std::exception& e) {
            ui::showWarning(SaveRefusedText(e));
            return;
        }
    }
    // The dialog closes only when the outcome is final. After Kept it stays open with the tracked
    // files untouched, so a second attempt starts from the same situation; after Lost it goes
    // through reject, which clears the files.
    switch (CommitSave()) {
    case SaveCommit::Committed:
        accept();  // the list keeps the files of the saved number
        return;
    case SaveCommit::Kept:
        // Everything is still pending: the row goes back to editing.
        p->edit();
        return;
    case SaveCommit::Lost:
        reject();  // nothing is stored: the files this editing wrote go
        return;
    }
}

void TdlgPlichiMUI_XML::FinishEditing(bool kept)
{
    // A kept envelope keeps the files of the number it was saved under
    // (the XML and its signed copies, named after it); a file of a number
    // changed afterwards, or of an envelope not saved, goes, so that the
    // envelope folder holds no file of a number that was never stored.
    const QString keep = kept ? QFileInfo(TPlicoXMLWriter::PlicoFileName(
                                              QString(), plico()->asInt(QStringLiteral("PROGR"))))
                                    .fileName()
                              : QString();
    const auto ofKept = [&keep](const QString& f) {
        const QString name = QFileInfo(f).fileName();
        // The dot after the full name admits signed copies, such as "Plico12.xml" followed by a
        // further extension, while a file of another number does not match.
        return !keep.isEmpty() && (name == keep || name.startsWith(keep + QLatin1Char('.')));
    };
    for (const QString& f : std::as_const(writtenFiles_))
        if (!ofKept(f))
            QFile::remove(f);
    writtenFiles_.clear();
    // A file the envelope had before: the saved envelope keeps what this
    // editing wrote; otherwise the copy takes its place again.
    for (const Original& o : std::as_const(originals_)) {
        if (ofKept(o.path)) {
            // The saved envelope has replaced this file for good, so the copy is no longer needed.
            // In the other case rename puts the copy over the new file in one step, which
            // QFile::rename would refuse because the destination exists. If it fails the copy
            // stays on disk and the message gives its name.
            QFile::remove(o.copy);
        } else if (::rename(QFile::encodeName(o.copy).constData(), QFile::encodeName(o.path).constData()) != 0) {
            qWarning("envelope: %s not put back from %s", qPrintable(o.path), qPrintable(o.copy));
            ui::showWarning(QStringLiteral("Il file %1 non è stato ripristinato com'era prima della modifica del "
                                           "plico: la sua copia è %2.")
                                .arg(QDir::toNativeSeparators(o.path), QDir::toNativeSeparators(o.copy)),
                            kAttenzione);
        }
    }
    originals_.clear();
}

bool TdlgPlichiMUI_XML::keepOriginal(const QString& path)
{
    // Nothing has to be copied if the path is free or if the file there was created by this
    // editing. Without the first test a second creation would take the output of the first one for
    // a file the envelope had before.
    if (writtenFiles_.contains(path) || !QFileInfo(path).isFile())
        return true;
    // The copy is made once per path. On a second creation the file on disk is already the new
    // one, and copying it again would lose track of the original.
    for (const Original& o : std::as_const(originals_))
        if (o.path == path)
            return true;
    // Beside the file, hidden, so that putting it back is one rename.
    const QFileInfo fi(path);
    QString copy;
    // The empty name makes the loop run at least once, then i grows until a free name is found:
    // ".Plico12.xml.prima-0", then ".Plico12.xml.prima-1". The link test is separate because
    // exists() is false for a link whose target is gone, although the name is taken.
    for (int i = 0; copy.isEmpty() || QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++i)
        copy = fi.absoluteDir().filePath(QStringLiteral(".%1.prima-%2").arg(fi.fileName()).arg(i));
    if (!QFile::copy(path, copy)) {
        ui::showWarning(QStringLiteral("Impossibile fare una copia del file %1 prima di sostituirlo: il file non è "
                                       "stato modificato. Verificare lo spazio libero e i permessi della cartella %2.")
                            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(fi.absolutePath())),
                        kAttenzione);
        return false;
    }
    originals_.append({path, copy});
    return true;
}

void TdlgPlichiMUI_XML::noteWritten(const QString& path)
{
    // A path belongs to one list only: originals_ if the file was there before, writtenFiles_ if
    // this editing created it. FinishEditing depends on this, since it deletes the files of one
    // list and restores those of the other. For this reason keepOriginal has to be called before
    // the writing and this after it.
    if (writtenFiles_.contains(path))
        return;
    for (const Original& o : std::as_const(originals_))
        if (o.path == path)
            return;
    writtenFiles_ << path;
}

void TdlgPlichiMUI_XML::bAnnullaClick() { reject(); }

void TdlgPlichiMUI_XML::reject()
{
    // The Escape key and the window's close button also end in QDialog's reject, so settling the
    // files here covers them as well as "Annulla" and a lost commit. It is done before the dialog
    // closes, while the envelope row is still the current one.
    FinishEditing(false);
    QDialog::reject();
}

void TdlgPlichiMUI_XML::bSelezionaClick()
{
    // A hidden toolbar means that RefreshControls does not allow the contract list to change in
    // this state. isHidden tells whether the bar itself was hidden, and stays false when it is
    // merely on a page not on view.
    if (tbContratti->isHidden())
        return;
    // The pending values go into the row before the selection dialog opens, so it works beside an
    // up to date envelope. Without a positive id there is no envelope to attach contracts to, and
    // nothing opens.
    storeControls();
    const int id = plico()->asInt(QStringLiteral("PLICHI_MUI_ID"));
    if (id > 0)
        SelectContrattiPlicoMUI(id, this);
}

void TdlgPlichiMUI_XML::bRimuoviClick()
{
    if (tbContratti->isHidden())
        return;
    db::DataSet* r = righe();
    if (!r->isActive() || r->isEmpty() || r->recNo() < 0)
        return;
    if (!ui::askYesNo(QStringLiteral("Rimuovere l'atto selezionato dal plico corrente?")))
        return;
    // The removal acts on the data set's current row, which is why the tests above require an
    // open, non-empty set with a valid position.
    r->remove();
}

void TdlgPlichiMUI_XML::bModClick()
{
    // The double click and the warnings dialog call this method without passing through the
    // action, so its state has to be tested here. The action is also disabled while the contract
    // is open, and this same test then turns away a second call.
    if (!actModifica->isVisible() || !actModifica->isEnabled() || tbContratti->isHidden())
        return;
    db::DataSet* r = righe();
    if (!r->isActive() || r->isEmpty() || r->recNo() < 0)
        return;
    const int contrattoId = r->asInt(QStringLiteral("CONTRATTO_ID"));
    // The key is taken before the editor opens. The refresh reads the rows again to show what was
    // changed in the contract, and locateKey then brings the selection back to the same one.
    const QVariant key = r->keyValue();
    ui::WaitCursorGuard wait;
    actModifica->setEnabled(false);
    const EditContrattoFn& edit = PlicoEditContrattoHook();
    if (edit)
        edit(contrattoId);
    else
        ui::showWarning(QStringLiteral("Il contratto non può essere modificato da qui."));
    r->refresh();
    r->locateKey(key);
    actModifica->setEnabled(true);
}

void TdlgPlichiMUI_XML::AllegaFile()
{
    db::DataSet* p = plico();
    const QString file = dm->FileStorage->DialogFileToOpen();
    if (file.isEmpty())
        return;
    const int id = dm->FileStorage->SaveFileToBlob(p->asInt(QStringLiteral("FILE_RICEVUTA_ID")), QStringLiteral("PLCMUINFD"),
                                                   p->asInt(QStringLiteral("PLICHI_MUI_ID")), file);
    // The file is stored first and the row changed only when a valid id comes back, so a failure
    // leaves the previous reference as it was. The new id and name are still pending in the row
    // until it is posted.
    if (id < 1)
        return;
    if (!p->isEditing())
        p->edit();
    p->setValue(QStringLiteral("FILE_RICEVUTA_NOME"), QFileInfo(file).fileName());
    p->setValue(QStringLiteral("FILE_RICEVUTA_ID"), id);
    refreshRicevutaButtons();
}

void TdlgPlichiMUI_XML::RimuoviFile()
{
    db::DataSet* p = plico();
    const int id = p->asInt(QStringLiteral("FILE_RICEVUTA_ID"));
    if (id <= 0 || !ui::askYesNo(QStringLiteral("Sei sicuro di voler eliminare l'allegato selezionato?")))
        return;
    // The stored file is deleted before the row lets go of it. If the deletion fails, the row
    // keeps id and name, so the receipt can still be opened or removed later.
    if (dm->FileStorage->DeleteBlobFile(id) < 0) {
        ui::showWarning(QStringLiteral("Errore durante l'eliminazione dell'allegato."), kAttenzione);
        return;
    }
    if (!p->isEditing())
        p->edit();
    p->clearValue(QStringLiteral("FILE_RICEVUTA_ID"));
    p->clearValue(QStringLiteral("FILE_RICEVUTA_NOME"));
    refreshRicevutaButtons();
}

void TdlgPlichiMUI_XML::VisualizzaFile()
{
    db::DataSet* p = plico();
    // A new envelope not yet posted may leave the data set empty while its row is being edited,
    // and its receipt can be shown all the same. Only an empty set with no edit open is turned
    // away.
    if (!p->isActive() || (p->isEmpty() && !p->isEditing()))
        return;
    if (!dm->FileStorage->ShowFile(p->asInt(QStringLiteral("FILE_RICEVUTA_ID")), p->asString(QStringLiteral("FILE_RICEVUTA_NOME"))))
        ui::showWarning(QStringLiteral("Errore durante la visualizzazione del file."), kAttenzione);
}


} // namespace qrv
