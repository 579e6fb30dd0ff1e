// The contract editor's detail pages: the parties, the secretary and the
// requester, the deed text, the attachments with the M.U.I. summary, the
// Mod. 69 and the F23 forms.
#include "register/contracts/editor/TdlgContratti.h"
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/registry/TdlgSelectSoggetti.h"
#include "register/registry/TfrmSegretari.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/ContrattiWidgets.h"
#include "register/contracts/editor/ContrattoCopie.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contracts/editor/TdlgContrattiSoggetti.h"
#include "register/mui/MuiWidgets.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

namespace {

using F = db::GridColumn::Format;

// A bar of buttons above a grid.
QHBoxLayout* buttonBar(const QList<QWidget*>& buttons)
{
    // The layout starts without a parent and gets one when the page adds it. The closing stretch
    // takes the spare width, so the buttons stay together at the left.
    auto* h = new QHBoxLayout;
    for (QWidget* b : buttons)
        h->addWidget(b);
    h->addStretch(1);
    return h;
}

// In Qt's format, MM is the month and mm the minutes, so the case of these letters matters.
const QString kDateTimeSeconds = QStringLiteral("dd/MM/yyyy hh:mm:ss");

// The guard the actions use before touching a row. The tests run from left to right, so a null or
// closed dataset is never asked for its position.
bool hasCurrent(const db::DataSet* ds) { return ds && ds->isActive() && !ds->isEmpty() && ds->recNo() >= 0; }

// The Mod. 69 or F23 list, read when an action of its page first needs it.
db::DataSet* modelli(bool mod69)
{
    // Callers get the list already passed through ReadPageList, so they should fetch it from here
    // before testing for a current row.
    db::DataSet* ds = mod69 ? Mod69DataSet() : ModF23DataSet();
    TdlgContratti::ReadPageList(ds);
    return ds;
}

// "Modifica" (and double click) of the Mod. 69 and F23 pages.
bool ModificaModello(TdlgContratti* editor, bool mod69)
{
    // The row test needs the list, so modelli comes first. Without a hook or a current row the
    // method returns false before StoreRecord is reached.
    db::DataSet* ds = modelli(mod69);
    const auto& hook = mod69 ? contrattiModelliHooks().editMod69 : contrattiModelliHooks().editModF23;
    if (!hook || !hasCurrent(ds))
        return false;
    editor->StoreRecord();
    // The first argument tells the hook to edit the current form. NuovoMod69 and NuovoModF23 pass
    // true to the same hooks for a new one.
    return hook(false, editor);
}

} // namespace

// ---------------------------------------------------------------------------
// Building

QWidget* TdlgContratti::buildSoggettiPage()
{
    // newPage hands the page's layout back through this variable, so nothing can be added before
    // that call.
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    bAggiungiSoggetto = NamedPushButton(page, QStringLiteral("Aggiungi soggetto"), "bAggiungiSoggetto");
    bDettaglioSoggetto = NamedPushButton(page, QStringLiteral("Dettaglio soggetto"), "bDettaglioSoggetto");
    bRimuoviSoggetto = NamedPushButton(page, QStringLiteral("Rimuovi soggetto"), "bRimuoviSoggetto");
    v->addLayout(buttonBar({bAggiungiSoggetto, bDettaglioSoggetto, bRimuoviSoggetto}));
    // The columns starting with LK_ show details of the linked person, while SOGGETTO_PRINCIPALE
    // is a flag of the row. The grid is bound to the dataset that the party actions below work on,
    // so they act on its current row.
    dgSoggetti = MakeMuiGrid(page, ContrattiSoggettiDataSet(),
                             {{QStringLiteral("LK_SOGGETTO_TIPO"), QStringLiteral("Tipologia"), F::Text},
                              {QStringLiteral("SOGGETTO_PRINCIPALE"), QStringLiteral("Sogg. Principale"), F::Flag},
                              {QStringLiteral("LK_SOGGETTO"), QStringLiteral("Denominazione o cognome"), F::Text},
                              {QStringLiteral("LK_SOGGETTO_NOME"), QStringLiteral("Nome"), F::Text},
                              {QStringLiteral("LK_SOGGETTO_CODFIS"), QStringLiteral("Codice fiscale"), F::Text},
                              {QStringLiteral("LK_SOGGETTO_PIVA"), QStringLiteral("P.IVA"), F::Text}});
    dgSoggetti->setObjectName(QStringLiteral("dgSoggetti"));
    v->addWidget(dgSoggetti, 1);
    return page;
}

// The page of the secretary and of the requester: the secretary's group,
// the requester's flag, the requester's group.
QWidget* TdlgContratti::buildSegretarioPage()
{
    // The two groups are built by their own methods, which also create the edits that the event
    // filter is installed on further down. The filter must therefore come after both calls.
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    v->addWidget(buildSegretarioGroup(page));
    cbRichiedente = new QCheckBox(QStringLiteral("Richiedente"), page);
    cbRichiedente->setObjectName(QStringLiteral("cbRichiedente"));
    v->addWidget(cbRichiedente);
    v->addWidget(buildRichiedenteGroup(page));
    v->addStretch(1);

    // Enter in a name field opens its picker.
    eSegretario->installEventFilter(this);
    eRichiedente->installEventFilter(this);
    return page;
}

// Builds the secretary's group as a grid of six columns, with labels in the even ones and fields
// in the odd ones. Surname, name and fiscal code are read-only because they come from the registry
// through showPersonLookups. The address and e-mail fields can be typed in.
QGroupBox* TdlgContratti::buildSegretarioGroup(QWidget* page)
{
    auto* segr = new QGroupBox(QStringLiteral("Segretario"), page);
    auto* g = new QGridLayout(segr);
    eSegretario = NamedReadOnlyEdit(segr, "eSegretario");
    bSelSegretario =
        NamedToolButton(segr, QStringLiteral("..."), QStringLiteral("Seleziona segretario"), "bSelSegretario");
    bNuovoSegretario = NamedToolButton(segr, QStringLiteral("+"), QStringLiteral("Nuovo segretario non in anagrafica"),
                                       "bNuovoSegretario");
    bRimuoviSegretario = NamedToolButton(segr, QStringLiteral("X"), QStringLiteral("Rimuovi segretario dal contratto"),
                                         "bRimuoviSegretario");
    eSegretarioNome = NamedReadOnlyEdit(segr, "eSegretarioNome");
    eSegretarioCodFis = NamedReadOnlyEdit(segr, "eSegretarioCodFis");
    eSegretarioEmail = NamedLineEdit(segr, 256, "eSegretarioEmail");
    eSegretarioPec = NamedLineEdit(segr, 256, "eSegretarioPec");
    cbSegretarioAccPec = new QCheckBox(QStringLiteral("Autorizza l'utilizzo dell'account di P.E.C.  (se selezionata, "
                                                      "la P.E.C. sarà inclusa nel modello M.U.I.)"),
                                       segr);
    cbSegretarioAccPec->setObjectName(QStringLiteral("cbSegretarioAccPec"));
    eSegretarioIndirizzo = upperEdit(segr, 128, "eSegretarioIndirizzo");
    eSegretarioCitta = upperEdit(segr, 64, "eSegretarioCitta");
    eSegretarioProv = upperEdit(segr, 2, "eSegretarioProv");
    eSegretarioCap = upperEdit(segr, 8, "eSegretarioCap");
    // The surname and its three buttons share one grid cell, so they need a row layout of their
    // own. The edit has the stretch and the buttons keep their size.
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(2);
    nameRow->addWidget(eSegretario, 1);
    nameRow->addWidget(bSelSegretario);
    nameRow->addWidget(bNuovoSegretario);
    nameRow->addWidget(bRimuoviSegretario);
    g->addWidget(new QLabel(QStringLiteral("Cognome:"), segr), 0, 0);
    g->addLayout(nameRow, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Nome:"), segr), 0, 2);
    g->addWidget(eSegretarioNome, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("Codice fiscale:"), segr), 0, 4);
    g->addWidget(eSegretarioCodFis, 0, 5);
    g->addWidget(new QLabel(QStringLiteral("E-mail:"), segr), 1, 0);
    g->addWidget(eSegretarioEmail, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("E-mail P.E.C.:"), segr), 1, 2);
    // The last two numbers are the row and column spans. Starting at column 3 and spanning 3, the
    // field covers columns 3 to 5 and ends level with the fiscal code above it.
    g->addWidget(eSegretarioPec, 1, 3, 1, 3);
    g->addWidget(cbSegretarioAccPec, 2, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Indirizzo:"), segr), 3, 0);
    g->addWidget(eSegretarioIndirizzo, 3, 1, 1, 5);
    g->addWidget(new QLabel(QStringLiteral("Città:"), segr), 4, 0);
    g->addWidget(eSegretarioCitta, 4, 1);
    g->addWidget(new QLabel(QStringLiteral("Prov.:"), segr), 4, 2);
    g->addWidget(eSegretarioProv, 4, 3);
    g->addWidget(new QLabel(QStringLiteral("C.A.P.:"), segr), 4, 4);
    g->addWidget(eSegretarioCap, 4, 5);
    // Spare width goes to the field columns in the ratio 2:1:1, and the label columns keep their
    // natural width. Column 1 gets the double share because it also holds the buttons beside the
    // surname.
    g->setColumnStretch(1, 2);
    g->setColumnStretch(3, 1);
    g->setColumnStretch(5, 1);
    return segr;
}

// Builds the requester's group on the same six-column plan as the secretary's. The group box
// itself is kept in a member because ShowRichiedente hides and shows it as a whole.
QGroupBox* TdlgContratti::buildRichiedenteGroup(QWidget* page)
{
    pnlRichiedente = new QGroupBox(QStringLiteral("Richiedente"), page);
    pnlRichiedente->setObjectName(QStringLiteral("pnlRichiedente"));
    auto* r = new QGridLayout(pnlRichiedente);
    eRichiedente = NamedReadOnlyEdit(pnlRichiedente, "eRichiedente");
    bSelRichiedente = NamedToolButton(pnlRichiedente, QStringLiteral("..."), QStringLiteral("Seleziona richiedente"),
                                      "bSelRichiedente");
    bRimuoviRichiedente = NamedToolButton(pnlRichiedente, QStringLiteral("X"), QStringLiteral("Rimuovi richiedente"),
                                          "bRimuoviRichiedente");
    eRichiedenteNome = NamedReadOnlyEdit(pnlRichiedente, "eRichiedenteNome");
    eRichiedenteCodFis = NamedReadOnlyEdit(pnlRichiedente, "eRichiedenteCodFis");
    // This field takes street and house number together: SelezionaRichiedente joins the two with
    // RichiedenteIndirizzo before they reach the record.
    eRichiedenteIndirizzo = upperEdit(pnlRichiedente, 146, "eRichiedenteIndirizzo");
    eRichiedenteCitta = upperEdit(pnlRichiedente, 64, "eRichiedenteCitta");
    eRichiedenteCap = upperEdit(pnlRichiedente, 8, "eRichiedenteCap");
    eRichiedenteProv = upperEdit(pnlRichiedente, 2, "eRichiedenteProv");
    eRichiedenteEmail = NamedLineEdit(pnlRichiedente, 256, "eRichiedenteEmail");
    eRichiedentePec = NamedLineEdit(pnlRichiedente, 256, "eRichiedentePec");
    cbRichiedenteAccPec = new QCheckBox(
        QStringLiteral("Accettazione utilizzo P.E.C. per trasmiissione telematica M.U.I."), pnlRichiedente);
    cbRichiedenteAccPec->setObjectName(QStringLiteral("cbRichiedenteAccPec"));
    auto* richRow = new QHBoxLayout;
    richRow->setSpacing(2);
    richRow->addWidget(eRichiedente, 1);
    richRow->addWidget(bSelRichiedente);
    richRow->addWidget(bRimuoviRichiedente);
    r->addWidget(new QLabel(QStringLiteral("Cognome / Denominazione:"), pnlRichiedente), 0, 0);
    r->addLayout(richRow, 0, 1);
    r->addWidget(new QLabel(QStringLiteral("Nome:"), pnlRichiedente), 0, 2);
    r->addWidget(eRichiedenteNome, 0, 3);
    r->addWidget(new QLabel(QStringLiteral("Codice fiscale:"), pnlRichiedente), 0, 4);
    r->addWidget(eRichiedenteCodFis, 0, 5);
    r->addWidget(new QLabel(QStringLiteral("Indirizzo:"), pnlRichiedente), 1, 0);
    r->addWidget(eRichiedenteIndirizzo, 1, 1, 1, 5);
    r->addWidget(new QLabel(QStringLiteral("Città:"), pnlRichiedente), 2, 0);
    r->addWidget(eRichiedenteCitta, 2, 1);
    r->addWidget(new QLabel(QStringLiteral("Prov.:"), pnlRichiedente), 2, 2);
    r->addWidget(eRichiedenteProv, 2, 3);
    r->addWidget(new QLabel(QStringLiteral("C.A.P.:"), pnlRichiedente), 2, 4);
    r->addWidget(eRichiedenteCap, 2, 5);
    r->addWidget(new QLabel(QStringLiteral("E-mail:"), pnlRichiedente), 3, 0);
    r->addWidget(eRichiedenteEmail, 3, 1);
    r->addWidget(new QLabel(QStringLiteral("E-mail P.E.C.:"), pnlRichiedente), 3, 2);
    r->addWidget(eRichiedentePec, 3, 3, 1, 3);
    r->addWidget(cbRichiedenteAccPec, 4, 1, 1, 5);
    r->setColumnStretch(1, 2);
    r->setColumnStretch(3, 1);
    r->setColumnStretch(5, 1);
    return pnlRichiedente;
}

// Builds the page of the deed text. The two buttons are connected in connectPages and work on the
// text in this editor, so what they check or convert includes typing not yet in the record.
QWidget* TdlgContratti::buildTestoAttoPage()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    auto* note = new QLabel(QStringLiteral("Il testo dell'atto può essere incollato da qualsiasi formato (Word, PDF, "
                                           "...) con Ctrl+V."),
                            page);
    note->setWordWrap(true);
    v->addWidget(note);
    bVerificaTesto = NamedPushButton(page, QStringLiteral("Verifica"), "bVerificaTesto");
    bVerificaTesto->setToolTip(QStringLiteral("Controllo validità del testo"));
    bTrasformaTesto = NamedPushButton(page, QStringLiteral("Trasforma"), "bTrasformaTesto");
    bTrasformaTesto->setToolTip(QStringLiteral("Sostituisci i caratteri non ammessi"));
    v->addLayout(buttonBar({bVerificaTesto, bTrasformaTesto}));
    // A plain text editor drops the formatting of pasted text, which is why text can come from a
    // word processor or a PDF.
    mTestoAtto = new QPlainTextEdit(page);
    mTestoAtto->setObjectName(QStringLiteral("mTestoAtto"));
    v->addWidget(mTestoAtto, 1);
    return page;
}

// Builds the attachment list with the M.U.I. summary below it. The list gets twice the stretch of
// the summary, and SetupAllegatiMUI later decides whether the summary is visible.
QWidget* TdlgContratti::buildAllegatiPage()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    bAllegaFile = new QToolButton(page);
    bAllegaFile->setObjectName(QStringLiteral("bAllegaFile"));
    bAllegaFile->setText(QStringLiteral("Allega file..."));
    // This mode splits the button. A click on its face runs NuovoAllegato(0) through connectPages,
    // while the arrow opens the menu, whose entries pass their own type id.
    bAllegaFile->setPopupMode(QToolButton::MenuButtonPopup);
    mnuTipiAllegato = new QMenu(bAllegaFile);
    mnuTipiAllegato->setObjectName(QStringLiteral("mnuTipiAllegato"));
    bAllegaFile->setMenu(mnuTipiAllegato);
    // The entries are read when the menu is about to open, so building the page does not need the
    // attachment types. fillAttachPopup returns at once if they are still current.
    connect(mnuTipiAllegato, &QMenu::aboutToShow, this, [this] { ui::guarded([this] { fillAttachPopup(); }); });
    bDettaglioAllegato = NamedPushButton(page, QStringLiteral("Dettaglio allegato"), "bDettaglioAllegato");
    bRimuoviAllegato = NamedPushButton(page, QStringLiteral("Rimuovi allegato"), "bRimuoviAllegato");
    bVisualizzaAllegato = NamedPushButton(page, QStringLiteral("Visualizza allegato"), "bVisualizzaAllegato");
    v->addLayout(buttonBar({bAllegaFile, bDettaglioAllegato, bRimuoviAllegato, bVisualizzaAllegato}));
    // MakeMuiGrid returns the view and hands the model back through its last argument. The model
    // is needed here to add column formats after the grid is made.
    MuiGridModel* model = nullptr;
    // The band entry {1, 2, ...} gives the first column and the number of columns, counted from 0.
    // It puts one heading over columns 1 and 2, the code and the counting flag. Inserting or
    // moving a column means changing these numbers too.
    dgAllegati = MakeMuiGrid(page, ContrattiAllegatiDataSet(),
                             {{QStringLiteral("LK_TIP_ALLEGATO"), QStringLiteral("Tip. allegato"), F::Text},
                              {QStringLiteral("LK_MUI_COD"), QStringLiteral("Codice"), F::Text},
                              {QStringLiteral("FLAG_MUI"), QStringLiteral("Conteggia"), F::Flag},
                              {QStringLiteral("DATA_CREAZIONE"), QStringLiteral("Creazione"), F::DateTime},
                              {QStringLiteral("DATA_MODIFICA"), QStringLiteral("Ultima mod."), F::DateTime},
                              {QStringLiteral("FILE_NAME"), QStringLiteral("Nome file"), F::Text}},
                             {{1, 2, QStringLiteral("Allegato M.U.I.")}}, &model);
    // Columns 3 and 4 are the creation and modification times, counted from 0. Their own format
    // adds the seconds, and a null date is shown as an empty cell. The numbers must follow any
    // change in the column list above.
    for (int c : {3, 4})
        model->formats.insert(c, [](const QVariant& d) {
            return d.isNull() ? QString() : d.toDateTime().toString(kDateTimeSeconds);
        });
    dgAllegati->setObjectName(QStringLiteral("dgAllegati"));
    v->addWidget(dgAllegati, 2);

    pnlAllegatiMUI = new QGroupBox(QStringLiteral("Riepilogo allegati M.U.I."), page);
    pnlAllegatiMUI->setObjectName(QStringLiteral("pnlAllegatiMUI"));
    auto* m = new QVBoxLayout(pnlAllegatiMUI);
    MuiGridModel* muiModel = nullptr;
    dgAllegatiMUI = MakeMuiGrid(pnlAllegatiMUI, ContrattiAllegatiMUIDataSet(),
                                {{QStringLiteral("CODICE_MUI"), QStringLiteral("Codice"), F::Text},
                                 {QStringLiteral("DESCRIZIONE"), QStringLiteral("Tipologia allegato"), F::Text},
                                 {QStringLiteral("NUM"), QStringLiteral("Num. "), F::Text}},
                                {}, &muiModel);
    // The code in column 0 is converted for display only, so the dataset keeps the raw value.
    muiModel->formats.insert(0, [](const QVariant& c) { return CalcCodiceMui(c.toString()); });
    dgAllegatiMUI->setObjectName(QStringLiteral("dgAllegatiMUI"));
    m->addWidget(dgAllegatiMUI);
    v->addWidget(pnlAllegatiMUI, 1);
    return page;
}

// Builds the Mod. 69 page. The new and delete buttons are members connected in connectPages, while
// edit, registration and print are local to this method and must be connected here.
QWidget* TdlgContratti::buildMod69Page()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    bNuovoMod69 = NamedPushButton(page, QStringLiteral("Nuovo Mod. 69"), "bNuovoMod69");
    bEliminaMod69 = NamedPushButton(page, QStringLiteral("Elimina"), "bEliminaMod69");
    QPushButton* bModificaMod69 = NamedPushButton(page, QStringLiteral("Modifica"), "bModificaMod69");
    QPushButton* bRegistrazioneMod69 = NamedPushButton(page, QStringLiteral("Registrazione"), "bRegistrazioneMod69");
    bRegistrazioneMod69->setToolTip(QStringLiteral("Registrazione ricevuta"));
    QPushButton* bStampaMod69 = NamedPushButton(page, QStringLiteral("Stampa MOD69"), "bStampaMod69");
    v->addLayout(buttonBar({bNuovoMod69, bModificaMod69, bRegistrazioneMod69, bStampaMod69, bEliminaMod69}));
    // The hook is tested before the row, so the list is not read when there is no print function.
    // Printing also needs a current row, otherwise the click does nothing.
    connect(bStampaMod69, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            if (contrattiModelliHooks().stampaMod69 && hasCurrent(modelli(true)))
                contrattiModelliHooks().stampaMod69(this);
        });
    });
    MuiGridModel* mod69Model = nullptr;
    // The three bands cover the seven columns without a gap: 2 from column 0, 3 from column 2 and
    // 2 from column 5. A new column has to be counted in its band and shifts the start of the
    // bands after it.
    dgMod69 = MakeMuiGrid(page, Mod69DataSet(),
                          {{QStringLiteral("DATA_CREAZIONE"), QStringLiteral("Data creazione"), F::Date},
                           {QStringLiteral("DESCRIZIONE"), QStringLiteral("Annotazioni"), F::Text},
                           {QStringLiteral("UFF_REG_DENOM"), QStringLiteral("Ufficio registro"), F::Text},
                           {QStringLiteral("ADEMPIMENTO"), QStringLiteral("Adempimento"), F::Text},
                           {QStringLiteral("USO_ABITATIVO"), QStringLiteral("Uso abit."), F::Flag},
                           {QStringLiteral("UFF_REG_DATA_RICEVUTA"), QStringLiteral("Data"), F::Date},
                           {QStringLiteral("UFF_REG_NUM_RICEVUTA"), QStringLiteral("Numero"), F::Text}},
                          {{0, 2, QStringLiteral("DATI INTERNI")},
                           {2, 3, QStringLiteral("MODELLO 69")},
                           {5, 2, QStringLiteral("REGISTRAZIONE RICEVUTA")}},
                          &mod69Model);
    // The kind of filing by its name, not its code.
    mod69Model->formats.insert(3, [](const QVariant& c) { return AdempimentoMod69Text(c.toString()); });
    dgMod69->setObjectName(QStringLiteral("dgMod69"));
    v->addWidget(dgMod69, 1);
    connect(bModificaMod69, &QPushButton::clicked, this, [this] { ui::guarded([this] { ModificaModello(this, true); }); });
    // A double click on a row takes the same path as the edit button, including its test for a
    // current row.
    connect(dgMod69, &QAbstractItemView::doubleClicked, this,
            [this] { ui::guarded([this] { ModificaModello(this, true); }); });
    connect(bRegistrazioneMod69, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            // StoreRecord runs only once both the hook and a current row are there, so a click
            // that cannot lead to a registration leaves the record alone.
            if (contrattiModelliHooks().registrazioneMod69 && hasCurrent(modelli(true))) {
                StoreRecord();
                contrattiModelliHooks().registrazioneMod69(this);
            }
        });
    });
    return page;
}

// Builds the F23 page on the same plan as the Mod. 69 page, with edit and print connected here and
// new and delete in connectPages. There is no registration button.
QWidget* TdlgContratti::buildModF23Page()
{
    QVBoxLayout* v = nullptr;
    QWidget* page = newPage(v);
    bNuovoModF23 = NamedPushButton(page, QStringLiteral("Nuovo F23"), "bNuovoModF23");
    bEliminaModF23 = NamedPushButton(page, QStringLiteral("Elimina"), "bEliminaModF23");
    QPushButton* bModificaModF23 = NamedPushButton(page, QStringLiteral("Modifica"), "bModificaModF23");
    QPushButton* bStampaModF23 = NamedPushButton(page, QStringLiteral("Stampa MODF23"), "bStampaModF23");
    v->addLayout(buttonBar({bNuovoModF23, bModificaModF23, bStampaModF23, bEliminaModF23}));
    connect(bStampaModF23, &QPushButton::clicked, this, [this] {
        ui::guarded([this] {
            // As on the Mod. 69 page, a missing hook ends the test before the F23 list is read.
            if (contrattiModelliHooks().stampaModF23 && hasCurrent(modelli(false)))
                contrattiModelliHooks().stampaModF23(this);
        });
    });
    // Two bands of two columns each cover the four columns. No column needs a format of its own,
    // so the model is not asked for.
    dgModF23 = MakeMuiGrid(
        page, ModF23DataSet(),
        {{QStringLiteral("DATA_CREAZIONE"), QStringLiteral("Data creazione"), F::Date},
         {QStringLiteral("DESCRIZIONE"), QStringLiteral("Annotazioni"), F::Text},
         {QStringLiteral("CONCESSIONARIO"), QStringLiteral("Versamento diretto al concessionario"), F::Text},
         {QStringLiteral("DELEGA_IRREVOCABILE"), QStringLiteral("Delega irrevecabile a"), F::Text}},
        {{0, 2, QStringLiteral("DATI INTERNI")}, {2, 2, QStringLiteral("MODELLO F23")}});
    dgModF23->setObjectName(QStringLiteral("dgModF23"));
    v->addWidget(dgModF23, 1);
    connect(bModificaModF23, &QPushButton::clicked, this, [this] { ui::guarded([this] { ModificaModello(this, false); }); });
    connect(dgModF23, &QAbstractItemView::doubleClicked, this,
            [this] { ui::guarded([this] { ModificaModello(this, false); }); });
    return page;
}

// Connects the buttons and grids of the pages to their actions. It uses the widget members
// directly, so the pages must have been built before.
void TdlgContratti::connectPages()
{
    // The function moves into the connection, which lives as long as the button and the editor do.
    // The action then runs inside ui::guarded.
    const auto on = [this](QAbstractButton* b, std::function<void()> f) {
        connect(b, &QAbstractButton::clicked, this, [f = std::move(f)] { ui::guarded(f); });
    };
    const auto onDouble = [this](QTableView* grid, std::function<void()> f) {
        connect(grid, &QTableView::doubleClicked, this, [f = std::move(f)] { ui::guarded(f); });
    };
    on(bAggiungiSoggetto, [this] { AggiungiSoggetto(); });
    on(bDettaglioSoggetto, [this] { DettaglioSoggetto(); });
    onDouble(dgSoggetti, [this] { DettaglioSoggetto(); });
    on(bRimuoviSoggetto, [this] { RimuoviSoggetto(); });
    on(bSelSegretario, [this] { SelezionaSegretario(); });
    on(bNuovoSegretario, [this] { NuovoSegretario(); });
    on(bRimuoviSegretario, [this] { RimuoviSegretario(); });
    on(bSelRichiedente, [this] { SelezionaRichiedente(); });
    on(bRimuoviRichiedente, [this] { RimuoviRichiedente(); });
    // The clicked signal comes from the user and not from setChecked. Code that changes the box
    // while loading a record must therefore call ShowRichiedente itself.
    connect(cbRichiedente, &QCheckBox::clicked, this, [this](bool on) { ShowRichiedente(on); });
    on(bVerificaTesto, [this] { VerificaTestoAtto(); });
    on(bTrasformaTesto, [this] { TrasformaTestoAtto(); });
    // The type id 0 means that no type was picked from the menu.
    on(bAllegaFile, [this] { NuovoAllegato(0); });
    on(bDettaglioAllegato, [this] { DettaglioAllegato(); });
    onDouble(dgAllegati, [this] { DettaglioAllegato(); });
    // A double click in the summary opens the current row of the attachment list, because
    // DettaglioAllegato reads that dataset and not the summary's.
    onDouble(dgAllegatiMUI, [this] { DettaglioAllegato(); });
    on(bRimuoviAllegato, [this] { RimuoviAllegato(); });
    on(bVisualizzaAllegato, [this] { VisualizzaAllegato(); });
    on(bNuovoMod69, [this] { NuovoMod69(); });
    on(bEliminaMod69, [this] { EliminaMod69(); });
    on(bNuovoModF23, [this] { NuovoModF23(); });
    on(bEliminaModF23, [this] { EliminaModF23(); });
}

// Catches Enter in the two read-only surname fields and opens the matching picker. Other keys,
// events and widgets go on to QDialog.
bool TdlgContratti::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == eSegretario || watched == eRichiedente)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main key as Key_Return and the one on the numeric pad as Key_Enter, so
        // both are tested.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == eSegretario)
                ui::guarded([this] { SelezionaSegretario(); });
            else
                ui::guarded([this] { SelezionaRichiedente(); });
            // Returning true ends the event here. Otherwise the dialog would receive Enter as well
            // and could press its default button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Parties

bool TdlgContratti::AggiungiSoggetto()
{
    // The contract's own record is stored before a party is added to it. The new row is appended
    // first because the dialog works on the dataset's current row, and the dialog's result is
    // returned.
    StoreRecord();
    db::DataSet* ds = ContrattiSoggettiDataSet();
    AppendContrattoSoggetto(*ds);
    return RunContrattiSoggettiDialog(*ds, this);
}

// Opens the current party in the dialog that AggiungiSoggetto uses. The difference is that the row
// is put into edit mode instead of being appended.
bool TdlgContratti::DettaglioSoggetto()
{
    StoreRecord();
    db::DataSet* ds = ContrattiSoggettiDataSet();
    if (!hasCurrent(ds))
        return false;
    ds->edit();
    return RunContrattiSoggettiDialog(*ds, this);
}

// Removes the current party after two checks: that no deal uses it, and that the user agrees. The
// result is true only if the row was removed.
bool TdlgContratti::RimuoviSoggetto()
{
    db::DataSet* ds = ContrattiSoggettiDataSet();
    if (!hasCurrent(ds))
        return false;
    // A party a deal still names would leave the deal pointing at nothing,
    // and the envelope would fail later without saying why.
    const std::optional<bool> used = SoggettoInNegozi(ds->asInt(QStringLiteral("CONTRATTO_SOGGETTO_ID")));
    // The result has three states. No value means the question could not be answered, so nothing
    // is removed; true means a deal uses the party; only false lets the removal go on.
    if (!used)
        return false;
    if (*used) {
        ui::showInfo(SoggettoInNegoziText());
        return false;
    }
    if (!dm->ShowMessageYesNo(QStringLiteral("Eliminare il soggetto selezionato?")))
        return false;
    ds->remove();
    return true;
}

// ---------------------------------------------------------------------------
// Secretary and requester

void TdlgContratti::loadFields()
{
    // The previous state is put back rather than simply switching events on. If a caller had
    // already turned them off, they are still off after this load.
    const bool evt = EvtEnable;
    EvtEnable = false;
    binder_->load();
    EvtEnable = evt;
}

// Call this after code has changed the record, so that the widgets show it. It passes false
// because the secretary may just have changed, and the names joined to the row would then belong
// to the previous one.
void TdlgContratti::reloadFields()
{
    loadFields();
    showPersonLookups(false);
}

// Fills the read-only name fields of secretary and requester. With true the secretary's names come
// from the contract row, which saves a query; with false they are looked up by id. The requester
// is looked up in both cases.
void TdlgContratti::showPersonLookups(bool secretaryFromRow)
{
    // Surname (or company name), name and fiscal code of a registry row,
    // read on the edit's transaction so that a row added in it is found.
    const auto person = [this](const char* idField, QLineEdit* name, QLineEdit* first, QLineEdit* codFis) {
        // Three empty strings are the starting value. An id of 0, a closed dataset or an id
        // without a registry row therefore clears the fields, and no name of an earlier person
        // stays on screen.
        QStringList v(3);
        const int id = ds_->isActive() ? ds_->asInt(QLatin1String(idField)) : 0;
        if (id > 0) {
            db::Query q(ds_->database(), ds_->transaction(),
                        QStringLiteral("select RAG_SOC, NOME, COD_FIS from SOGGETTI where SOGGETTO_ID = :ID"));
            q.bind(QStringLiteral("ID"), id);
            q.execute();
            if (q.next())
                v = QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
            q.close();
        }
        name->setText(v[0]);
        first->setText(v[1]);
        codFis->setText(v[2]);
    };
    if (secretaryFromRow) {
        // The row was read by its key as this edit began, with the
        // secretary's names joined to it, and nothing in it has changed
        // since: they are as current as a question now would make them.
        eSegretario->setText(ds_->asString(QStringLiteral("LK_SEGRETARIO_RAG_SOC")));
        eSegretarioNome->setText(ds_->asString(QStringLiteral("LK_SEGRETARIO_NOME")));
        eSegretarioCodFis->setText(ds_->asString(QStringLiteral("LK_SEGRETARIO_COD_FIS")));
    } else {
        person("SEGRETARIO_ID", eSegretario, eSegretarioNome, eSegretarioCodFis);
    }
    person("RICHIEDENTE_ID", eRichiedente, eRichiedenteNome, eRichiedenteCodFis);
}

// Takes a secretary from the registry and copies the data into the contract. A cancelled picker or
// a result without a valid id leaves the contract as it is.
void TdlgContratti::SelezionaSegretario()
{
    StoreRecord();
    TSoggettoInfo info;
    if (!SelectSoggetto(QStringLiteral("SEGRET"), false, false, info, this) || info.soggetto_id <= 0)
        return;
    // The order matters: copy the data, fit the copied fields to their columns, then reload. In
    // this way the widgets show the values as they will be kept.
    dm->ContrattoSegretarioCopiaDati(info);
    FitToColumnWidths(*ds_, ContrattoCopiedFields());
    reloadFields();
}

// Creates a secretary who is not yet in the registry and puts him into the contract. The new form
// gives back only an id, so the address is read from the registry row afterwards.
void TdlgContratti::NuovoSegretario()
{
    StoreRecord();
    const int id = NuovoInContratto<TfrmSegretari>();
    if (id <= 0)
        return;
    // The query runs on the edit's own transaction, so it can see a person added within it even
    // though nothing is committed yet.
    db::Query q(ds_->database(), ds_->transaction(),
                QStringLiteral("select INDIRIZZO_RESID, CITTA_RESID, CAP_RESID, PROV_RESID "
                               "from SOGGETTI where SOGGETTO_ID = :ID"));
    q.bind(QStringLiteral("ID"), id);
    q.execute();
    // The id is set whether or not the row is found, while the address fields are written only
    // from a row that was read.
    ds_->setValue(QStringLiteral("SEGRETARIO_ID"), id);
    if (q.next()) {
        ds_->setValue(QStringLiteral("SEGRETARIO_INDIRIZZO_RESID"), q.value(0));
        ds_->setValue(QStringLiteral("SEGRETARIO_CITTA_RESID"), q.value(1));
        ds_->setValue(QStringLiteral("SEGRETARIO_CAP_RESID"), q.value(2));
        ds_->setValue(QStringLiteral("SEGRETARIO_PROV_RESID"), q.value(3));
    }
    q.close();
    FitToColumnWidths(*ds_, ContrattoCopiedFields());
    reloadFields();
}

// Takes the secretary out of the contract after a confirmation. Only fields of the contract are
// cleared, and the person's registry row is not touched.
bool TdlgContratti::RimuoviSegretario()
{
    StoreRecord();
    if (!dm->ShowMessageYesNo(QStringLiteral("Rimuovere il segretario dal contratto corrente?")))
        return false;
    // The id and the copied address go together, otherwise the contract would keep the address of
    // someone it no longer names. The reload then empties the name fields, because the id reads as
    // 0.
    for (const char* f : {"SEGRETARIO_ID", "SEGRETARIO_INDIRIZZO_RESID", "SEGRETARIO_CITTA_RESID",
                          "SEGRETARIO_CAP_RESID", "SEGRETARIO_PROV_RESID"})
        ds_->clearValue(QLatin1String(f));
    reloadFields();
    return true;
}

// Takes a requester from the registry and copies address and e-mail into the contract. The
// contract holds its own copies, so later typing in these fields changes the contract and not the
// registry.
void TdlgContratti::SelezionaRichiedente()
{
    StoreRecord();
    TSoggettoInfo info;
    if (!SelectSoggetto(QString(), false, false, info, this) || info.soggetto_id <= 0)
        return;
    ds_->setValue(QStringLiteral("RICHIEDENTE_ID"), info.soggetto_id);
    ds_->setValue(QStringLiteral("RICHIEDENTE_INDIRIZZO"),
                  RichiedenteIndirizzo(info.indirizzo_resid, info.numero_civico_resid));
    ds_->setValue(QStringLiteral("RICHIEDENTE_CITTA"), info.citta_resid);
    ds_->setValue(QStringLiteral("RICHIEDENTE_CAP"), info.cap_resid);
    ds_->setValue(QStringLiteral("RICHIEDENTE_PROV"), info.prov_resid);
    ds_->setValue(QStringLiteral("RICHIEDENTE_EMAIL"), info.email);
    ds_->setValue(QStringLiteral("RICHIEDENTE_EMAIL_PEC"), info.email_pec);
    // The acceptance flag is set to S only if the contract really received a P.E.C. address, which
    // is why the field is read back after the copying.
    if (!ds_->asString(QStringLiteral("RICHIEDENTE_EMAIL_PEC")).isEmpty())
        ds_->setValue(QStringLiteral("RICHIEDENTE_ACCETTAZIONE_PEC"), QStringLiteral("S"));
    FitToColumnWidths(*ds_, ContrattoCopiedFields());
    reloadFields();
}

// Clears the requester's id together with the copied data, including the P.E.C. acceptance, which
// would mean nothing without a person.
bool TdlgContratti::RimuoviRichiedente()
{
    StoreRecord();
    if (!dm->ShowMessageYesNo(QStringLiteral("Rimuovere il richiedente?")))
        return false;
    for (const char* f : {"RICHIEDENTE_ID", "RICHIEDENTE_INDIRIZZO", "RICHIEDENTE_CITTA", "RICHIEDENTE_CAP",
                          "RICHIEDENTE_PROV", "RICHIEDENTE_EMAIL", "RICHIEDENTE_EMAIL_PEC",
                          "RICHIEDENTE_ACCETTAZIONE_PEC"})
        ds_->clearValue(QLatin1String(f));
    reloadFields();
    return true;
}

// Changes only what is seen. Hiding the group clears no field of the requester; RimuoviRichiedente
// does that.
void TdlgContratti::ShowRichiedente(bool visible) { pnlRichiedente->setVisible(visible); }

// ---------------------------------------------------------------------------
// Deed text

void TdlgContratti::VerificaTestoAtto()
{
    // The check reads the editor and changes nothing. The helper supplies both the text and its
    // kind, so this method only chooses between warning and information.
    const VerificaTesto v = VerificaTestoAttoMessage(mTestoAtto->toPlainText());
    if (v.warning)
        ui::showWarning(v.text);
    else
        ui::showInfo(v.text);
}

// Replaces the characters that are not allowed, after a confirmation. The hook gives the number of
// replacements as its result and the new text through its second argument.
void TdlgContratti::TrasformaTestoAtto()
{
    if (!dm->ShowMessageYesNo(TrasformaTestoAttoQuestion()))
        return;
    StoreRecord();
    const auto& normalize = contrattiEditorHooks().normalizeTestoAtto;
    int count = 0;
    if (normalize) {
        QString normalized;
        count = normalize(mTestoAtto->toPlainText(), normalized);
        // Record and editor get the same text, so a later store cannot write the old text back.
        // When the count is 0 both stay untouched, which also spares the editor's cursor and undo
        // history.
        if (count > 0) {
            ds_->setValue(QStringLiteral("TESTO_ATTO"), normalized);
            mTestoAtto->setPlainText(normalized);
        }
    }
    // The message comes in each case. Without a hook, or with nothing to replace, it reports a
    // count of 0.
    ui::showInfo(TrasformatiText(count));
}

// ---------------------------------------------------------------------------
// Attachments

void TdlgContratti::SetupAllegatiMUI(bool AMUI)
{
    // The summary is visible only for a telematic contract. This is set on each call, whatever the
    // argument says.
    pnlAllegatiMUI->setVisible(IsTelematico());
    // The summary is a dataset of its own and does not follow the attachment list, so it is read
    // again after a change. With false only the visibility is updated.
    if (AMUI)
        ReopenDataSet(ContrattiAllegatiMUIDataSet());
}

// Empties the menu and marks it as out of date without reading the types. The reading waits for
// the next opening, so calling this several times costs little.
void TdlgContratti::SetupAttachPopup()
{
    mnuTipiAllegato->clear();
    attachPopupStale_ = true;
}

// Fills the menu when it opens, if SetupAttachPopup has marked it as out of date. Otherwise the
// present entries are used again.
void TdlgContratti::fillAttachPopup()
{
    if (!attachPopupStale_)
        return;
    mnuTipiAllegato->clear();
    for (const AttachMenuItem& item : AttachMenuItems()) {
        QAction* a = mnuTipiAllegato->addAction(item.caption);
        // The id is copied because the entry outlives the loop, and the reference to the item
        // would no longer be valid when the user clicks.
        const int id = item.tipAllegatoId;
        connect(a, &QAction::triggered, this, [this, id] { ui::guarded([this, id] { NuovoAllegato(id); }); });
    }
    // The mark is cleared last. If reading the types throws, the menu still counts as out of date
    // and the next opening tries again.
    attachPopupStale_ = false;
}

// Adds an attachment of the given type, or with 0 of none chosen beforehand. The row is appended
// before the dialog runs on it, and the result tells whether it was posted.
bool TdlgContratti::NuovoAllegato(int tipAllegatoId)
{
    StoreRecord();
    db::DataSet* ds = ContrattiAllegatiDataSet();
    AppendAllegato(*ds, tipAllegatoId);
    const bool posted = RunAttachDialog(*ds, this);
    // A type the dialog added is offered by the menu from now on.
    SetupAttachPopup();
    // Only a posted row can change the counts, so the summary is left alone after a cancelled
    // dialog. For a contract that is not telematic the argument is false and nothing is read.
    if (posted)
        SetupAllegatiMUI(IsTelematico());
    return posted;
}

// Edits the current attachment in the same dialog. A new type may be added there too, so the menu
// is marked as out of date even when the dialog was cancelled.
bool TdlgContratti::DettaglioAllegato()
{
    StoreRecord();
    db::DataSet* ds = ContrattiAllegatiDataSet();
    if (!hasCurrent(ds))
        return false;
    ds->edit();
    const bool posted = RunAttachDialog(*ds, this);
    SetupAttachPopup();
    if (posted)
        SetupAllegatiMUI(IsTelematico());
    return posted;
}

// Deletes the current attachment after a confirmation. A failure is reported and skips the refresh
// of the summary, which is needed only when a row has gone.
bool TdlgContratti::RimuoviAllegato()
{
    db::DataSet* ds = ContrattiAllegatiDataSet();
    if (!hasCurrent(ds))
        return false;
    if (!dm->ShowMessageYesNo(QStringLiteral("Sei sicuro di voler eliminare l'allegato selezionato?")))
        return false;
    if (!RemoveAllegato(*ds)) {
        ui::showWarning(QStringLiteral("Errore durante l'eliminazione dell'allegato."));
        return false;
    }
    SetupAllegatiMUI(IsTelematico());
    return true;
}

// Opens the file of the current attachment by its id and name. Without a current row it returns
// false silently, and a warning appears only if the opening fails.
bool TdlgContratti::VisualizzaAllegato()
{
    db::DataSet* ds = ContrattiAllegatiDataSet();
    if (!hasCurrent(ds))
        return false;
    if (OpenStoredFile(ds->asInt(QStringLiteral("FILE_ID")), ds->asString(QStringLiteral("FILE_NAME"))))
        return true;
    ui::showWarning(QStringLiteral("Errore durante la visualizzazione del file."));
    return false;
}

// ---------------------------------------------------------------------------
// Mod. 69 and F23

bool TdlgContratti::NuovoMod69()
{
    StoreRecord();
    // The list is read before the hook or AppendMod69 is called, so both find it ready.
    db::DataSet* ds = modelli(true);
    // With a hook, the form is left to it and its result is returned. Otherwise a row is appended
    // directly, and a result above 0 counts as success.
    if (contrattiModelliHooks().editMod69)
        return contrattiModelliHooks().editMod69(true, this);
    return AppendMod69(*ds) > 0;
}

// Deletes the current Mod. 69 after a confirmation. If the deletion fails, the list is read again
// and the cursor goes back to the same form.
bool TdlgContratti::EliminaMod69()
{
    db::DataSet* ds = modelli(true);
    if (!hasCurrent(ds))
        return false;
    if (!dm->ShowMessageYesNo(QStringLiteral("Eliminare il modello 69 selezionato?")))
        return false;
    // The key is taken before the deletion, because the cursor's place is lost when the list is
    // reopened after a failure.
    const QVariant key = ds->value(QStringLiteral("MOD69_ID"));
    if (DeleteMod69())
        return true;
    ReopenDataSet(ds);
    ds->locateKey(key);
    ui::showWarning(QStringLiteral("Errore durante l'eliminazione del modello 69."));
    return false;
}

// Works like NuovoMod69 on the F23 list: the hook if there is one, otherwise a row appended
// directly.
bool TdlgContratti::NuovoModF23()
{
    StoreRecord();
    db::DataSet* ds = modelli(false);
    if (contrattiModelliHooks().editModF23)
        return contrattiModelliHooks().editModF23(true, this);
    return AppendModF23(*ds) > 0;
}

// Deletes the current F23 after a confirmation. DeleteModF23 gets the dataset itself, and after a
// failure this method only warns, without the reopening that EliminaMod69 does.
bool TdlgContratti::EliminaModF23()
{
    db::DataSet* ds = modelli(false);
    if (!hasCurrent(ds))
        return false;
    if (!dm->ShowMessageYesNo(QStringLiteral("Eliminare il modello F23 selezionato?")))
        return false;
    if (DeleteModF23(*ds))
        return true;
    ui::showWarning(QStringLiteral("Errore durante l'eliminazione del modello F23."));
    return false;
}

} // namespace qrv
