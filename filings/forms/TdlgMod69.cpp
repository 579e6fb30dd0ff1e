/*
 * Builds the editor of one Mod. 69 row and runs the row actions of its four pages. The general
 * data and the delegate's fields are bound to columns of the row passed to the constructor, while
 * each grid shows a data set of its own for the parties, deals, real estate or delegators. An
 * action first makes sure its frame has been read, then opens a row dialog or asks before it
 * removes. Adding, editing and importing also call StoreRecord first, so that the Mod. 69 row
 * holds what was typed before other rows are written. Widgets must be built before they are bound
 * and connected.
 */
#include "filings/forms/TdlgMod69.h"
#include "filings/forms/print/PDFReports.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/TdlgMod69_Deleganti.h"
#include "filings/forms/TdlgMod69_QB.h"
#include "filings/forms/TdlgMod69_QC.h"
#include "filings/forms/TdlgMod69_QD.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "register/mui/MuiRowDialog.h"
#include "register/contracts/editor/ContrattiPagine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

using F = db::GridColumn::Format;

namespace {

// Puts the tool row above the grid and adds both as one tab. The grid pointer is taken by
// reference, so the caller's member is filled here. The page is returned for a caller that has
// more to place under the grid, as the delegation page does.
QWidget* framePage(QTabWidget* pages, const QString& title, const QList<QToolButton*>& tools, QTableView*& grid,
                   db::DataSet* ds, const QVector<db::GridColumn>& columns, const char* gridName)
{
    auto* w = new QWidget(pages);
    auto* v = new QVBoxLayout(w);
    // The buttons were created with the dialog as parent because the page did not exist yet. From
    // here the page owns them, and they show and hide with it.
    for (QToolButton* t : tools)
        t->setParent(w);
    AddToolRow(v, tools);
    grid = FormGrid(w, ds, columns, gridName);
    // The stretch gives spare height to the grid, so a box added later below it keeps its natural
    // height.
    v->addWidget(grid, 1);
    pages->addTab(w, title);
    return w;
}

// A page's frame, read first when its page was never shown.
db::DataSet* opened(db::DataSet* frame)
{
    // The row actions are public and can run without their tab ever having been selected, so they
    // cannot count on the tab change having read the frame.
    Mod69_OpenDetail(frame);
    return frame;
}

} // namespace

// The Mod. 69 editor: the general data (frame A) above the pages of frames
// B, C, D and the delegation (a page's rows are read when it first shows),
// the buttons, then the fields bound to the row and the buttons wired to
// their actions.
TdlgMod69::TdlgMod69(db::DataSet* mod69, QWidget* parent)
    : ModelloDialog(QStringLiteral("69"), mod69, parent)
{
    setObjectName(QStringLiteral("dlgMod69"));
    setWindowTitle(QStringLiteral("Compilazione Mod69"));
    auto* main = new QVBoxLayout(this);
    main->addWidget(buildDatiGenerali());

    pages = new QTabWidget(this);
    // The order of these four calls fixes the tab indexes: 0 for B, 1 for C, 2 for D and 3 for the
    // delegation. OpenShownFrame picks the data set by the same index, so a page moved or inserted
    // here needs the same change in its array.
    buildPaginaQB();
    buildPaginaQC();
    buildPaginaQD();
    buildPaginaDelega();
    // Pages E and F exist in the paper form; nothing of them is kept here.
    main->addWidget(pages, 1);
    pages->setCurrentIndex(0);
    // Connected only after the tabs exist, because adding the first tab already emits
    // currentChanged. Page B is therefore not read by this signal during construction; its first
    // read comes from a call to OpenShownFrame, from an action on B or from a later return to its
    // tab.
    connect(pages, &QTabWidget::currentChanged, this, [this] { ui::guarded([this] { OpenShownFrame(); }); });

    addButtons(main, [] { PrintMod69(FormTemplatePath(QStringLiteral("MOD69.pdf"))); });
    resize(900, 680);
    // This step and the next use the widget pointers that the build methods assign, including
    // those of the delegation page, so they have to come after all of them.
    bindFields();
    connectActions();
}

// "A - Dati generali": the registry office, the deed, the kind of filing,
// its dates, notes, residential use and the requester's fiscal code.
QGroupBox* TdlgMod69::buildDatiGenerali()
{
    auto* head = new QGroupBox(QStringLiteral("A - Dati generali"), this);
    auto* g = new QGridLayout(head);
    eUffRegDenom = FormEdit(head, 64, "eUffRegDenom");
    bUffReg = FormTool(head, QStringLiteral("..."), "bUffReg");
    eUffRegCodice = FormEdit(head, 8, "eUffRegCodice");
    eUffRegProv = FormEdit(head, 8, "eUffRegProv");
    // This field and the deed date below are read-only and are not bound to a column; LoadRecord
    // fills them from the contract reference.
    eNumRepertorio = FormReadOnlyEdit(head, "eNumRepertorio");
    eDataStipula = FormReadOnlyEdit(head, "eDataStipula");
    cbAdempimento = new QComboBox(head);
    cbAdempimento->setObjectName(QStringLiteral("cbAdempimento"));
    // The user sees the text, while the code goes along as the item's data.
    for (const auto& [code, text] : AdempimentiMod69())
        cbAdempimento->addItem(text, code);
    eDataFineProroga = new NullableDateEdit(head);
    eTipologiaAtto = FormEdit(head, 128, "eTipologiaAtto");
    eDataCreazione = new NullableDateEdit(head);
    eDescrizione = FormEdit(head, 256, "eDescrizione", false);
    chkUsoAbitativo = new QCheckBox(QStringLiteral("Uso abitativo"), head);
    eRichCodFis = FormEdit(head, 16, "eRichCodFis");
    auto* uff = new QHBoxLayout;
    uff->addWidget(eUffRegDenom, 1);
    uff->addWidget(bUffReg);
    g->addWidget(new QLabel(QStringLiteral("Ufficio di:"), head), 0, 0);
    g->addLayout(uff, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Codice"), head), 0, 2);
    g->addWidget(eUffRegCodice, 0, 3);
    g->addWidget(new QLabel(QStringLiteral("Prov."), head), 0, 4);
    g->addWidget(eUffRegProv, 0, 5);
    g->addWidget(new QLabel(QStringLiteral("N. Repertorio"), head), 1, 0);
    g->addWidget(eNumRepertorio, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Data Stipula/Ademp."), head), 1, 2);
    g->addWidget(eDataStipula, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Adempimento:"), head), 2, 0);
    g->addWidget(cbAdempimento, 2, 1);
    auto* lblDataFineProroga = new QLabel(QStringLiteral("Data fine proroga"), head);
    lblDataFineProroga->setBuddy(eDataFineProroga);
    g->addWidget(lblDataFineProroga, 2, 2);
    g->addWidget(eDataFineProroga, 2, 3);
    g->addWidget(new QLabel(QStringLiteral("Tipologia atto:"), head), 3, 0);
    g->addWidget(eTipologiaAtto, 3, 1);
    auto* lblDataCreazione = new QLabel(QStringLiteral("Data creazione"), head);
    lblDataCreazione->setBuddy(eDataCreazione);
    g->addWidget(lblDataCreazione, 3, 2);
    g->addWidget(eDataCreazione, 3, 3);
    g->addWidget(new QLabel(QStringLiteral("Annotazioni "), head), 4, 0);
    g->addWidget(eDescrizione, 4, 1);
    g->addWidget(chkUsoAbitativo, 4, 3);
    g->addWidget(new QLabel(QStringLiteral("Codice fiscale richiedente:"), head), 5, 0);
    g->addWidget(eRichCodFis, 5, 1);
    g->setColumnStretch(1, 1);
    return head;
}

// "B - Soggetti destinatari": the parties.
void TdlgMod69::buildPaginaQB()
{
    // FormTool gets the dialog as a temporary parent here and on the other pages; framePage hands
    // the buttons over to the page.
    bRimuoviQB = FormTool(this, QStringLiteral("Rimuovi"), "bRimuoviQB");
    bAggiungiQB = FormTool(this, QStringLiteral("Aggiungi soggetto"), "bAggiungiQB");
    bModificaQB = FormTool(this, QStringLiteral("Modifica"), "bModificaQB");
    bAttualizzaQB = FormTool(this, QStringLiteral("Attualizza"), "bAttualizzaQB");
    framePage(pages, QStringLiteral("B - Soggetti destinatari"), {bRimuoviQB, bAggiungiQB, bModificaQB, bAttualizzaQB},
              dgQB, Mod69QBDataSet(),
              {{QStringLiteral("NORD"), QStringLiteral("N.ORD."), F::Auto},
               {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale"), F::Text},
               {QStringLiteral("DENOM_COGN"), QStringLiteral("Cognome/Denominazione"), F::Text},
               {QStringLiteral("NOME"), QStringLiteral("Nome"), F::Text},
               {QStringLiteral("DATA_NASCITA"), QStringLiteral("Data nascita"), F::Date}},
              "dgQB");
}

// "C - Dati atto": the deals.
void TdlgMod69::buildPaginaQC()
{
    bRimuoviQC = FormTool(this, QStringLiteral("Rimuovi"), "bRimuoviQC");
    bAggiungiQC = FormTool(this, QStringLiteral("Aggiungi negozio"), "bAggiungiQC");
    bModificaQC = FormTool(this, QStringLiteral("Modifica"), "bModificaQC");
    framePage(pages, QStringLiteral("C - Dati atto"), {bRimuoviQC, bAggiungiQC, bModificaQC}, dgQC, Mod69QCDataSet(),
              {{QStringLiteral("NORD"), QStringLiteral("N.ORD."), F::Auto},
               {QStringLiteral("CODICE_NEGOZIO"), QStringLiteral("Negozio"), F::Text},
               {QStringLiteral("COL1"), QStringLiteral("Sogg. a IVA"), F::Flag},
               {QStringLiteral("COL2"), QStringLiteral("Agevolazioni"), F::Flag},
               {QStringLiteral("COL3"), QStringLiteral("Effetti sosp."), F::Flag},
               {QStringLiteral("IMPONIBILE"), QStringLiteral("Valore"), F::Amount}},
              "dgQC");
}

// "D - Dati immobili": the real estate.
void TdlgMod69::buildPaginaQD()
{
    bRimuoviQD = FormTool(this, QStringLiteral("Rimuovi"), "bRimuoviQD");
    bAggiungiQD = FormTool(this, QStringLiteral("Aggiungi immobile"), "bAggiungiQD");
    bModificaQD = FormTool(this, QStringLiteral("Modifica"), "bModificaQD");
    framePage(pages, QStringLiteral("D - Dati immobili"), {bRimuoviQD, bAggiungiQD, bModificaQD}, dgQD,
              Mod69QDDataSet(),
              {{QStringLiteral("NORD"), QStringLiteral("N.ORD."), F::Auto},
               {QStringLiteral("CODICE_COMUNE"), QStringLiteral("Comune"), F::Text},
               {QStringLiteral("TU"), QStringLiteral("T/U"), F::Text},
               {QStringLiteral("IP"), QStringLiteral("I/P"), F::Text},
               {QStringLiteral("SEZIONE"), QStringLiteral("Sezione"), F::Text},
               {QStringLiteral("FOGLIO"), QStringLiteral("Foglio"), F::Text},
               {QStringLiteral("PARTICELLA_1"), QStringLiteral("Particella"), F::Text},
               {QStringLiteral("PARTICELLA_2"), QStringLiteral("/"), F::Text},
               {QStringLiteral("SUB"), QStringLiteral("Sub."), F::Text},
               {QStringLiteral("INVIAACCATASATMENTO"), QStringLiteral("In accat."), F::Flag}},
              "dgQD");
}

// "Delega": the delegators, then the delegate's data.
void TdlgMod69::buildPaginaDelega()
{
    bRimuoviDelegante = FormTool(this, QStringLiteral("Rimuovi"), "bRimuoviDelegante");
    bAggiungiDelegante = FormTool(this, QStringLiteral("Aggiungi delegante"), "bAggiungiDelegante");
    bModificaDelegante = FormTool(this, QStringLiteral("Modifica"), "bModificaDelegante");
    // The delegators have no NORD column in this grid, unlike the rows of B, C and D, and
    // AggiungiDelegante likewise assigns no order number. The page is kept in a variable because
    // the delegate's box goes under its grid.
    QWidget* delega = framePage(pages, QStringLiteral("Delega"),
                                {bRimuoviDelegante, bAggiungiDelegante, bModificaDelegante}, dgDeleganti,
                                Mod69DelegantiDataSet(),
                                {{QStringLiteral("COGNOME"), QStringLiteral("Cognome"), F::Text},
                                 {QStringLiteral("NOME"), QStringLiteral("Nome"), F::Text},
                                 {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale"), F::Text}},
                                "dgDeleganti");
    // There can be many delegators but one delegate, whose three fields belong to the Mod. 69 row
    // itself and not to the delegators' data set. They are bound with the general data in
    // bindFields.
    auto* delegato = new QGroupBox(QStringLiteral("DATI DEL DELEGATO"), delega);
    auto* dg = new QGridLayout(delegato);
    eDelegatoCogn = FormEdit(delegato, 64, "eDelegatoCogn");
    eDelegatoNome = FormEdit(delegato, 64, "eDelegatoNome");
    eDelegatoCodFis = FormEdit(delegato, 16, "eDelegatoCodFis");
    dg->addWidget(new QLabel(QStringLiteral("Cognome:"), delegato), 0, 0);
    dg->addWidget(eDelegatoCogn, 0, 1);
    dg->addWidget(new QLabel(QStringLiteral("Nome:"), delegato), 0, 2);
    dg->addWidget(eDelegatoNome, 0, 3);
    dg->addWidget(new QLabel(QStringLiteral("Codice fiscale:"), delegato), 1, 0);
    dg->addWidget(eDelegatoCodFis, 1, 1);
    delega->layout()->addWidget(delegato);
}

// Ties the editable widgets to columns of the Mod. 69 row, so loading and storing the record moves
// their values as a whole. A new input field that is not added here would be shown but not kept.
// The two date editors bind themselves through bindTo instead of being passed to the binder.
void TdlgMod69::bindFields()
{
    db::FieldBinder& b = binder();
    b.bind(eUffRegDenom, QStringLiteral("UFF_REG_DENOM"));
    b.bind(eUffRegCodice, QStringLiteral("UFF_REG_CODICE"));
    b.bind(eUffRegProv, QStringLiteral("UFF_REG_PROV"));
    b.bind(cbAdempimento, QStringLiteral("ADEMPIMENTO"));
    eDataFineProroga->bindTo(b, QStringLiteral("DATA_FINE_PROROGA"));
    b.bind(eTipologiaAtto, QStringLiteral("TIPOLOGIA_ATTO"));
    eDataCreazione->bindTo(b, QStringLiteral("DATA_CREAZIONE"));
    b.bind(eDescrizione, QStringLiteral("DESCRIZIONE"));
    b.bind(chkUsoAbitativo, QStringLiteral("USO_ABITATIVO"));
    b.bind(eRichCodFis, QStringLiteral("RICH_CODFIS"));
    b.bind(eDelegatoCogn, QStringLiteral("DELEGATO_COGN"));
    b.bind(eDelegatoNome, QStringLiteral("DELEGATO_NOME"));
    b.bind(eDelegatoCodFis, QStringLiteral("DELEGATO_CODFIS"));
}

// Wires each button to its action and makes a double click on a row do the same as Modifica. The
// bool that the actions return is dropped here; it serves callers that invoke them directly.
void TdlgMod69::connectActions()
{
    OnClick(bAggiungiQB, this, [this] { AggiungiQB(); });
    OnClick(bModificaQB, this, [this] { ModificaQB(); });
    OnClick(bRimuoviQB, this, [this] { RimuoviQB(); });
    OnClick(bAttualizzaQB, this, [this] { AttualizzaQB(); });
    OnClick(bAggiungiQC, this, [this] { AggiungiQC(); });
    OnClick(bModificaQC, this, [this] { ModificaQC(); });
    OnClick(bRimuoviQC, this, [this] { RimuoviQC(); });
    OnClick(bAggiungiQD, this, [this] { AggiungiQD(); });
    OnClick(bModificaQD, this, [this] { ModificaQD(); });
    OnClick(bRimuoviQD, this, [this] { RimuoviQD(); });
    OnClick(bAggiungiDelegante, this, [this] { AggiungiDelegante(); });
    OnClick(bModificaDelegante, this, [this] { ModificaDelegante(); });
    OnClick(bRimuoviDelegante, this, [this] { RimuoviDelegante(); });
    OnDoubleClick(dgQB, this, [this] { ModificaQB(); });
    OnDoubleClick(dgQC, this, [this] { ModificaQC(); });
    OnDoubleClick(dgQD, this, [this] { ModificaQD(); });
    OnDoubleClick(dgDeleganti, this, [this] { ModificaDelegante(); });
    // The chosen office goes into the three widgets and not straight into the row, so it is
    // treated like typed text and reaches the columns when the record is stored. If the choice is
    // abandoned, the three fields stay as they were.
    OnClick(bUffReg, this, [this] {
        TUffRegInfo info;
        if (PickUfficioRegistro(info, this)) {
            eUffRegCodice->setText(info.codice_ufficio);
            eUffRegDenom->setText(info.denominazione);
            eUffRegProv->setText(info.prov);
        }
    });
}

// Key of the Mod. 69 row under which frame rows are numbered and parties imported. A null value
// converts to 0.
int TdlgMod69::mod69Id() const { return dataSet()->value(QStringLiteral("MOD69_ID")).toInt(); }

void TdlgMod69::OpenShownFrame()
{
    // Indexed by tab position, so the order must match the order in which the constructor adds the
    // pages. With the second tab shown, index 1 selects the deals.
    db::DataSet* const frames[] = {Mod69QBDataSet(), Mod69QCDataSet(), Mod69QDDataSet(), Mod69DelegantiDataSet()};
    const int page = pages->currentIndex();
    // The current index is -1 when a tab widget has no page, and the upper bound protects the
    // array should a page without a frame be added.
    if (page >= 0 && page < static_cast<int>(std::size(frames)))
        Mod69_OpenDetail(frames[page]);
}

// The base class fills the bound fields first; the deed's number and date are not bound and need
// the extra call.
void TdlgMod69::LoadRecord()
{
    BoundDialog::LoadRecord();
    ShowContrattoRef(eNumRepertorio, eDataStipula);
}

// The record is stored first because CheckMod69Lines works on the row and would otherwise judge
// the values from before the last typing. The date lines come from the dialog's widgets instead.
// Both lists are joined so the user gets all complaints in one message, and false stops the save.
bool TdlgMod69::Check()
{
    StoreRecord();
    return ShowCheckLines(InvalidDateLines(this) + CheckMod69Lines(CurrentRow(*dataSet())));
}

// Stores the Mod. 69 row, reads the next order number and only then starts the append. Because the
// number is read first, a failed read returns before a new row is begun. If the number read is 4,
// the callback writes NORD 4 and then the frame's own defaults.
bool TdlgMod69::appendNumbered(const QString& table, FormRowDialog& dlg, db::DataSet* ds,
                               const std::function<void()>& defaults)
{
    StoreRecord();
    const std::optional<int> nord = Mod69_Get_Num_Ord(table, mod69Id());
    if (!nord)
        return false;
    // The callback borrows nord and defaults by reference from this call, so it may run only while
    // RunBoundRow is still running and must not be kept for later.
    return RunBoundRow(dlg, RowRun::Append, [&] {
        ds->setValue(QStringLiteral("NORD"), *nord);
        // Calling an empty std::function throws, and defaults is empty when the caller passes
        // none.
        if (defaults)
            defaults();
    });
}

// Counterpart of appendNumbered for an existing row. The optional callback is for changes that
// belong to the same edit, such as the missing order number in ModificaQB.
bool TdlgMod69::runEdit(FormRowDialog& dlg, const std::function<void()>& before)
{
    StoreRecord();
    return RunBoundRow(dlg, RowRun::Edit, before);
}

// A party added by hand starts without a CONTRATTO_SOGGETTO_ID; the number comes from
// appendNumbered.
bool TdlgMod69::AggiungiQB()
{
    db::DataSet* qb = opened(Mod69QBDataSet());
    TdlgMod69_QB dlg(qb, this);
    return appendNumbered(QStringLiteral("MOD69_QB"), dlg, qb,
                          [qb] { qb->clearValue(QStringLiteral("CONTRATTO_SOGGETTO_ID")); });
}

// Edits the current party and also gives it an order number when it has none. A NORD of 0 leads to
// a new number being read, while a NORD of 3 leaves nord empty and the column untouched. The
// number is read before the dialog is built, so a failure ends the action without opening it.
bool TdlgMod69::ModificaQB()
{
    db::DataSet* qb = opened(Mod69QBDataSet());
    if (!HasCurrentRow(qb))
        return false;
    std::optional<int> nord;
    if (qb->asInt(QStringLiteral("NORD")) < 1) {
        nord = Mod69_Get_Num_Ord(QStringLiteral("MOD69_QB"), mod69Id());
        if (!nord)
            return false;
    }
    TdlgMod69_QB dlg(qb, this);
    // The lambda copies nord, and the write happens as part of the edit run and not before it.
    return runEdit(dlg, [qb, nord] {
        if (nord)
            qb->setValue(QStringLiteral("NORD"), *nord);
    });
}

// A party still used by a deal cannot be removed. That test comes before the question, so the user
// is not asked to confirm a removal that would then be refused.
bool TdlgMod69::RimuoviQB()
{
    db::DataSet* qb = opened(Mod69QBDataSet());
    if (!HasCurrentRow(qb))
        return false;
    if (Mod69QBUsedInQC(qb->asInt(QStringLiteral("MOD69_QB_ID")))) {
        ui::showInfo(Mod69QBUsedText());
        return false;
    }
    if (!ui::askYesNo(QStringLiteral("Eliminare il soggetto selezionato?")))
        return false;
    qb->remove();
    return true;
}

// Imports the parties again for this Mod. 69, once the user has agreed. The import is given only
// the id and not the grid's data set, so the typed data is stored before it starts. True means the
// import call was made and returned, not that a party changed.
bool TdlgMod69::AttualizzaQB()
{
    if (!ui::askYesNo(AttualizzaQuestion()))
        return false;
    StoreRecord();
    Mod69_Import_QB(mod69Id());
    return true;
}

bool TdlgMod69::AggiungiQC()
{
    db::DataSet* qc = opened(Mod69QCDataSet());
    TdlgMod69_QC dlg(qc, this);
    return appendNumbered(QStringLiteral("MOD69_QC"), dlg, qc, [qc] {
        // The three flags start as an explicit N instead of null.
        for (const char* f : {"COL1", "COL2", "COL3"})
            qc->setValue(QString::fromLatin1(f), QStringLiteral("N"));
    });
}

// Unlike ModificaQB, this does not fill in a missing order number; the row keeps the NORD it has.
bool TdlgMod69::ModificaQC()
{
    db::DataSet* qc = opened(Mod69QCDataSet());
    if (!HasCurrentRow(qc))
        return false;
    TdlgMod69_QC dlg(qc, this);
    return runEdit(dlg);
}

bool TdlgMod69::RimuoviQC()
{
    if (!HasCurrentRow(opened(Mod69QCDataSet())))
        return false;
    if (!ui::askYesNo(QStringLiteral("Eliminare il negozio selezionato?")))
        return false;
    // Removal goes through Mod69RemoveQC and not through the data set's own remove, as it does for
    // parties. The call takes no argument, so the frame must be open and on the chosen deal, which
    // the first test establishes.
    Mod69RemoveQC();
    return true;
}

bool TdlgMod69::AggiungiQD()
{
    db::DataSet* qd = opened(Mod69QDDataSet());
    TdlgMod69_QD dlg(qd, this);
    // The flag starts as N, like the flags of a new deal.
    return appendNumbered(QStringLiteral("MOD69_QD"), dlg, qd,
                          [qd] { qd->setValue(QStringLiteral("INVIAACCATASATMENTO"), QStringLiteral("N")); });
}

bool TdlgMod69::ModificaQD()
{
    db::DataSet* qd = opened(Mod69QDDataSet());
    if (!HasCurrentRow(qd))
        return false;
    TdlgMod69_QD dlg(qd, this);
    return runEdit(dlg);
}

// RemoveCurrentRow is given the question along with the data set, so there is no separate
// confirmation or row test here.
bool TdlgMod69::RimuoviQD()
{
    return RemoveCurrentRow(opened(Mod69QDDataSet()), QStringLiteral("Eliminare l'immobile selezionato?"));
}

// Delegators carry no order number, so this bypasses appendNumbered and has to store the Mod. 69
// row itself.
bool TdlgMod69::AggiungiDelegante()
{
    StoreRecord();
    db::DataSet* d = opened(Mod69DelegantiDataSet());
    TdlgMod69_Deleganti dlg(d, this);
    return RunBoundRow(dlg, RowRun::Append);
}

// runEdit stores the Mod. 69 row, so only the current row needs testing here.
bool TdlgMod69::ModificaDelegante()
{
    db::DataSet* d = opened(Mod69DelegantiDataSet());
    if (!HasCurrentRow(d))
        return false;
    TdlgMod69_Deleganti dlg(d, this);
    return runEdit(dlg);
}

bool TdlgMod69::RimuoviDelegante()
{
    return RemoveCurrentRow(opened(Mod69DelegantiDataSet()), QStringLiteral("Eliminare il delegante selezionato?"));
}

} // namespace qrv
