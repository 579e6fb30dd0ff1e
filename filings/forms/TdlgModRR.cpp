/*
 * Edits a registration request together with its list of acts. The constructor builds the groups
 * of widgets, then binds the fields and wires the buttons. LoadRecord prepares the combos and the
 * acts before the fields are shown, and Check stores the fields and validates the request. The
 * acts live in a dataset of their own, reached through ModRRItemsDataSet, which the grid, the act
 * dialog and the contract picker share. Actions that change the acts end by recomputing the footer
 * from that dataset.
 */
#include "filings/forms/TdlgModRR.h"
#include "filings/forms/print/PDFReports.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegistry.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TdlgModRRItems.h"
#include "filings/mui/TdlgSelectContratti.h"
#include "register/widgets/DialogConventions.h"
#include "register/registry/TdlgSelectSoggetti.h"
#include "register/registry/TdlgSelectUffReg.h"
#include "core/ui/ListGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv {

namespace {

// Acts taken from the register on the tooltip colour in maroon.
class AttiModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    // Answers the two colour roles itself and leaves the other roles to the base model. An act
    // counts as imported when its CONTRATTO_ID is above 0, so a null or 0 gives the normal
    // colours.
    QVariant data(const QModelIndex& index, int role) const override
    {
        db::DataSet* ds = dataSet();
        // Rows beyond those already fetched are left to the base class, so valueAt is not asked
        // here for a row that has not been read.
        if (index.isValid() && ds && index.row() < ds->fetchedCount()
            && (role == Qt::BackgroundRole || role == Qt::ForegroundRole)) {
            // The colour depends on the row and not on the column, so an imported act is coloured
            // across its whole width.
            const bool imported =
                ds->valueAt(index.row(), ds->fieldIndex(QStringLiteral("CONTRATTO_ID"))).toInt() > 0;
            if (role == Qt::BackgroundRole)
                return imported ? QApplication::palette().color(QPalette::ToolTipBase)
                                : QApplication::palette().color(QPalette::Base);
            return imported ? QColor(128, 0, 0) : QColor(Qt::black);
        }
        return db::DataSetModel::data(index, role);
    }
};

} // namespace

// The request's editor: the office, the requester, the user and office, the
// list of acts, then the buttons; the fields bound to the request's row and
// the buttons wired to their actions.
TdlgModRR::TdlgModRR(db::DataSet* rr, QWidget* parent)
    : ModelloDialog(QStringLiteral("RR"), rr, parent)
{
    setObjectName(QStringLiteral("dlgModRR"));
    setWindowTitle(QStringLiteral("Modello RR"));
    auto* main = new QVBoxLayout(this);
    // The four build methods create the widgets that bindFields and connectActions use through the
    // member pointers, so both must run after them.
    main->addWidget(buildAgenzia());
    main->addWidget(buildRichiedente());
    main->addWidget(buildUtenteUfficio());
    // The stretch of 1 gives the spare height to the list of acts when the dialog grows.
    main->addWidget(buildAtti(), 1);
    addButtons(main, [] { PrintModRR(FormTemplatePath(QStringLiteral("MODRR.pdf"))); });
    resize(860, 680);
    bindFields();
    connectActions();
}

// "AGENZIA DELL'ENTRATE": the registry office and the request's state.
QGroupBox* TdlgModRR::buildAgenzia()
{
    auto* agenzia = new QGroupBox(QStringLiteral("AGENZIA DELL'ENTRATE"), this);
    auto* ag = new QGridLayout(agenzia);
    eUfficio = FormEdit(agenzia, 64, "eUfficio");
    bUfficio = FormTool(agenzia, QStringLiteral("..."), "bUfficio");
    cbStato = new QComboBox(agenzia);
    cbStato->setObjectName(QStringLiteral("cbStato"));
    // The visible text is separate from the item data, which carries the state codes B and C; the
    // request list tests STATO for the same C.
    cbStato->addItem(QStringLiteral("Bozza"), QStringLiteral("B"));
    cbStato->addItem(QStringLiteral("Completato"), QStringLiteral("C"));
    ag->addWidget(new QLabel(QStringLiteral("Ufficio di:"), agenzia), 0, 0);
    ag->addWidget(eUfficio, 0, 1);
    ag->addWidget(bUfficio, 0, 2);
    ag->addWidget(new QLabel(QStringLiteral("Stato"), agenzia), 0, 3);
    ag->addWidget(cbStato, 0, 4);
    ag->setColumnStretch(1, 1);
    return agenzia;
}

// "Richiedente": who asks, where they live and their fiscal code.
QGroupBox* TdlgModRR::buildRichiedente()
{
    auto* rich = new QGroupBox(QStringLiteral("Richiedente"), this);
    auto* rg = new QGridLayout(rich);
    eRichiedente = FormEdit(rich, 128, "eRichiedente");
    bRichiedente = FormTool(rich, QStringLiteral("..."), "bRichiedente");
    eCitta = FormEdit(rich, 64, "eCitta");
    bCitta = FormTool(rich, QStringLiteral("..."), "bCitta");
    eProv = FormEdit(rich, 32, "eProv");
    eCap = FormEdit(rich, 8, "eCap");
    eIndirizzo = FormEdit(rich, 64, "eIndirizzo");
    eNCivico = FormEdit(rich, 8, "eNCivico");
    eCodFis = FormEdit(rich, 16, "eCodFis");
    rg->addWidget(new QLabel(QStringLiteral("Richiedente:"), rich), 0, 0);
    rg->addWidget(eRichiedente, 0, 1, 1, 3);
    rg->addWidget(bRichiedente, 0, 4);
    rg->addWidget(new QLabel(QStringLiteral("domicilito a:"), rich), 1, 0);
    rg->addWidget(eCitta, 1, 1);
    rg->addWidget(bCitta, 1, 2);
    rg->addWidget(new QLabel(QStringLiteral("Prov.:"), rich), 1, 3);
    rg->addWidget(eProv, 1, 4);
    rg->addWidget(new QLabel(QStringLiteral("C.A.P.:"), rich), 1, 5);
    rg->addWidget(eCap, 1, 6);
    rg->addWidget(new QLabel(QStringLiteral("Via e n. civico:"), rich), 2, 0);
    rg->addWidget(eIndirizzo, 2, 1);
    rg->addWidget(eNCivico, 2, 2);
    rg->addWidget(new QLabel(QStringLiteral("Cod. Fis.:"), rich), 2, 3);
    rg->addWidget(eCodFis, 2, 4, 1, 3);
    rg->setColumnStretch(1, 1);
    return rich;
}

// "UTENTE/UFFICIO": the user and the office.
QGroupBox* TdlgModRR::buildUtenteUfficio()
{
    auto* uu = new QGroupBox(QStringLiteral("UTENTE/UFFICIO"), this);
    auto* ug = new QHBoxLayout(uu);
    cbUtente = new QComboBox(uu);
    cbUtente->setObjectName(QStringLiteral("cbUtente"));
    cbUfficio = new QComboBox(uu);
    cbUfficio->setObjectName(QStringLiteral("cbUfficio"));
    ug->addWidget(new QLabel(QStringLiteral("Utente:"), uu));
    ug->addWidget(cbUtente, 1);
    ug->addWidget(new QLabel(QStringLiteral("Ufficio:"), uu));
    ug->addWidget(cbUfficio, 2);
    return uu;
}

// "Elenco degli atti": the list's buttons, the acts and the footer.
QGroupBox* TdlgModRR::buildAtti()
{
    auto* atti = new QGroupBox(QStringLiteral("Elenco degli atti"), this);
    auto* av = new QVBoxLayout(atti);
    bRimuovi = FormTool(atti, QStringLiteral("Rimuovi"), "bRimuovi");
    bAggiungi = FormTool(atti, QStringLiteral("Aggiungi atto"), "bAggiungi");
    bModifica = FormTool(atti, QStringLiteral("Modifica"), "bModifica");
    bSeleziona = FormTool(atti, QStringLiteral("Seleziona atti..."), "bSeleziona");
    AddToolRow(av, {bRimuovi, bAggiungi, bModifica, bSeleziona});
    dgAtti = new QTableView(atti);
    dgAtti->setObjectName(QStringLiteral("dgAtti"));
    ui::setupListGrid(dgAtti);
    // The view is the model's parent, so the model is destroyed with it.
    auto* model = new AttiModel(ModRRItemsDataSet(), dgAtti);
    model->setColumns({{QStringLiteral("NORD"), QStringLiteral("N. ORD.")},
                       {QStringLiteral("DATA"), QStringLiteral("Data"), db::GridColumn::Format::Date},
                       {QStringLiteral("NUMERO_CONTRATTO"), QStringLiteral("Num. repertorio")},
                       {QStringLiteral("IMPORTO_REGISTRO"), QStringLiteral("Importo registro"),
                        db::GridColumn::Format::Amount}});
    dgAtti->setModel(model);
    ui::followDataSet(dgAtti, ModRRItemsDataSet());
    // Widths are set after setModel, because the view has no columns before it has a model.
    // Columns 1 and 2 are the date and the register number.
    dgAtti->setColumnWidth(1, 110);
    dgAtti->setColumnWidth(2, 260);
    av->addWidget(dgAtti, 1);
    lblFooter = new QLabel(atti);
    lblFooter->setObjectName(QStringLiteral("lblFooter"));
    av->addWidget(lblFooter);
    return atti;
}

// Ties each widget to a field of the request's row. The acts have no binding here, since they are
// edited through RunModRRItemDialog on their own dataset.
void TdlgModRR::bindFields()
{
    binder().bind(eUfficio, QStringLiteral("UFFICIO"));
    binder().bind(cbStato, QStringLiteral("STATO"));
    binder().bind(eRichiedente, QStringLiteral("RICHIEDENTE"));
    binder().bind(eCitta, QStringLiteral("CITTA"));
    binder().bind(eProv, QStringLiteral("PROV"));
    binder().bind(eCap, QStringLiteral("CAP"));
    binder().bind(eIndirizzo, QStringLiteral("INDIRIZZO"));
    binder().bind(eNCivico, QStringLiteral("NCIVICO"));
    binder().bind(eCodFis, QStringLiteral("CODFIS"));
    // Both combos bind to an id, so fillLists gives each entry its id as item data and the name as
    // text.
    binder().bind(cbUtente, QStringLiteral("UTENTE_ID"));
    binder().bind(cbUfficio, QStringLiteral("UFFICIO_ID"));
}

void TdlgModRR::connectActions()
{
    OnClick(bUfficio, this, [this] {
        TUffRegInfo info;
        // Changes just the edit's text; the row gets it at the next StoreRecord, as with a name
        // typed by hand.
        if (PickUfficioRegistro(info, this))
            eUfficio->setText(info.denominazione);
    });
    OnClick(bRichiedente, this, [this] {
        TSoggettoInfo info;
        // Needs both a confirmed choice and a real subject: an id of 0 leaves the request
        // untouched.
        if (SelectSoggetto(QStringLiteral("SEGRET"), false, false, info, this) && info.soggetto_id > 0) {
            // What was typed is stored first, since the reload two lines below shows the row's
            // values again and would otherwise drop unsaved edits.
            StoreRecord();
            ModRRSegretarioCopiaDati(info);
            // The base version is called on purpose: it shows the copied data without refilling
            // the combos or reopening the acts, which have not changed.
            BoundDialog::LoadRecord();
        }
    });
    OnClick(bCitta, this, [this] { PickComune(eCitta, eProv, eCap, this); });
    OnClick(bAggiungi, this, [this] { AggiungiAtto(); });
    OnClick(bModifica, this, [this] { ModificaAtto(); });
    OnClick(bRimuovi, this, [this] { RimuoviAtto(); });
    OnClick(bSeleziona, this, [this] { SelezionaAtti(); });
    OnDoubleClick(dgAtti, this, [this] { ModificaAtto(); });
}

// Rebuilds the user and office combos. The clear calls matter because TfrmModRR keeps one dialog
// and loads it again for each request; without them the entries would pile up.
void TdlgModRR::fillLists()
{
    cbUtente->clear();
    // The null item data lets the user or office be left unset.
    cbUtente->addItem(QString(), QVariant());
    db::Query q(dm->Database, dm->Transaction, QStringLiteral("select UTENTE_ID, USERNAME from UTENTI order by USERNAME"));
    q.execute();
    while (q.next())
        cbUtente->addItem(q.value(1).toString(), q.value(0));
    q.close();
    cbUfficio->clear();
    cbUfficio->addItem(QString(), QVariant());
    // Offices come from a lookup dataset that is already open, with no query here. If it is
    // missing or closed, the combo holds just the blank entry.
    if (db::DataSet* u = dm->IBqrUfficiLookup; u && u->isActive())
        for (int r = 0; r < u->recordCount(); ++r)
            cbUfficio->addItem(u->valueAt(r, u->fieldIndex(QStringLiteral("DENOMINAZIONE"))).toString(),
                               u->valueAt(r, u->fieldIndex(QStringLiteral("UFFICIO_ID"))));
}

// The combos are filled before the base class loads the fields, so the stored user and office ids
// have entries to match. The footer comes last because it sums the acts opened here.
void TdlgModRR::LoadRecord()
{
    fillLists();
    ModRRItemsOpen();
    BoundDialog::LoadRecord();
    UpdateFooter();
}

// Stores the fields, then lets CheckModRR judge the row; an empty text means it passed, and
// anything else is shown as a warning.
bool TdlgModRR::Check()
{
    StoreRecord();
    const QString text = CheckModRR(CurrentRow(*dataSet()));
    // The acts are read again whatever the outcome, because the check may have renumbered them and
    // the grid would show the old order numbers.
    ModRRItemsOpen();
    UpdateFooter();
    if (text.isEmpty())
        return true;
    ui::showWarning(text);
    return false;
}

void TdlgModRR::UpdateFooter()
{
    db::DataSet* items = ModRRItemsDataSet();
    // Amounts are added as whole cents so that rounding errors of doubles do not build up. For
    // 67.00 and 200.50 the sum is 6700 + 20050 = 26750, shown as 267.50. With no acts the count
    // and the total are both zero.
    int64_t cents = 0;
    const int idx = items->fieldIndex(QStringLiteral("IMPORTO_REGISTRO"));
    for (int r = 0; r < items->recordCount(); ++r)
        cents += toCents(items->valueAt(r, idx).toDouble());
    lblFooter->setText(QStringLiteral("Atti: %1    Totale: %2")
                           .arg(items->recordCount())
                           .arg(formatAmountItalian(static_cast<double>(cents) / 100.0)));
}

// The request's fields are stored before the act dialog opens. The footer is refreshed after a
// cancel too, since RunModRRItemDialog reopens the acts in that case as well.
bool TdlgModRR::AggiungiAtto()
{
    StoreRecord();
    const bool ok = RunModRRItemDialog(true, this);
    UpdateFooter();
    return ok;
}

// Also runs on a double click in the grid. With no current act RunModRRItemDialog returns false
// without opening a dialog.
bool TdlgModRR::ModificaAtto()
{
    StoreRecord();
    const bool ok = RunModRRItemDialog(false, this);
    UpdateFooter();
    return ok;
}

bool TdlgModRR::RimuoviAtto()
{
    // The text is the question put to the user; on a false result nothing is recomputed.
    if (!RemoveCurrentRow(ModRRItemsDataSet(), QStringLiteral("Rimuovere l'atto selezionato?")))
        return false;
    UpdateFooter();
    return true;
}

bool TdlgModRR::SelezionaAtti()
{
    StoreRecord();
    db::DataSet* items = ModRRItemsDataSet();
    // The count is taken before the picker opens so that the result can tell whether acts were
    // added: 3 before and 5 after gives true, 3 and 3 gives false.
    const int before = items->recordCount();
    SelectContrattiModRR(items, dataSet()->value(QStringLiteral("MODRR_ID")).toInt(), this);
    // The acts must be read again before the footer and the final count, which both use this
    // dataset.
    ModRRItemsOpen();
    UpdateFooter();
    return items->recordCount() > before;
}

} // namespace qrv
