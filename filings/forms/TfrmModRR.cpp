/*
 * Shows the list of registration requests and runs the actions on it. The grid, the editor dialog
 * and the dataset manager all work on the one dataset from ModRRDataSet. New and edit go through
 * runRestricted to the manager, whose callbacks load the dialog once the row is ready. Changes to
 * the user and state filters lead to reopen, which opens the dataset again with the chosen values.
 */
#include "filings/forms/TfrmModRR.h"
#include "filings/forms/print/PDFReports.h"
#include "core/settings/ConfManager.h"
#include "core/storage/Deletes.h"
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/FilingLists.h"
#include "filings/forms/FormsCommon.h"
#include "filings/forms/ModRR.h"
#include "filings/forms/TdlgModRR.h"

#include <QComboBox>
#include <QTableView>
#include <QToolBar>

namespace qrv {

namespace {

// The state as an image.
class ModRRGridModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    // Treats the STATO column apart: StatoCellData is asked for the role, and where it has no
    // answer the base model supplies the cell. Its second argument is true for a state of C.
    QVariant data(const QModelIndex& index, int role) const override
    {
        db::DataSet* ds = dataSet();
        // The validity and row tests come first, since the column lookup and valueAt need an index
        // that exists.
        if (index.isValid() && ds && index.row() < ds->fetchedCount()
            && columns().at(index.column()).field == QLatin1String("STATO")) {
            const QString stato = ds->valueAt(index.row(), ds->fieldIndex(QStringLiteral("STATO"))).toString();
            if (std::optional<QVariant> v = StatoCellData(stato, stato == QLatin1String("C"), role))
                return *v;
        }
        return db::DataSetModel::data(index, role);
    }
};

} // namespace

TfrmModRR::TfrmModRR(QWidget* parent) : ui::ListFrame(QStringLiteral("frmModRR"), parent)
{
    setBandHtml(QStringLiteral("<b>Richieste di registrazione (MOD. RR)</b>"));
    if (dm->ConfManager)
        dm->ConfManager->LoadParams();
    db::DataSet* rr = ModRRDataSet();
    ModRRItemsDataSet();

    toolbar = new QToolBar(this);
    actElimina = toolbar->addAction(QStringLiteral("Elimina"));
    actNuovo = toolbar->addAction(QStringLiteral("Nuovo MOD. RR"));
    actModifica = toolbar->addAction(QStringLiteral("Modifica"));
    actAggiorna = toolbar->addAction(QStringLiteral("Aggiorna"));
    QAction* actStampa = toolbar->addAction(QStringLiteral("Stampa elenco"));
    QAction* actEsporta = toolbar->addAction(QStringLiteral("Esporta XLS"));
    QAction* actStampaModRR = toolbar->addAction(QStringLiteral("Stampa MOD. RR"));
    AddUserStateFilters(toolbar, cbUtenti, cbStati);
    body()->addWidget(toolbar);

    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    ui::setupListGrid(grid);
    model = new ModRRGridModel(rr, this);
    model->setColumns({{QStringLiteral("STATO"), QStringLiteral("St.")},
                       {QStringLiteral("LK_UTENTE"), QStringLiteral("Utente")},
                       {QStringLiteral("LK_UFFICIO"), QStringLiteral("Ufficio")},
                       {QStringLiteral("DATA_COMPILAZIONE"), QStringLiteral("Data compilazione"),
                        db::GridColumn::Format::Date},
                       {QStringLiteral("UFFICIO"), QStringLiteral("Ufficio Agenzia Entrate")},
                       {QStringLiteral("RICHIEDENTE"), QStringLiteral("Richiedente")},
                       {QStringLiteral("TOTALE"), QStringLiteral("Totale"), db::GridColumn::Format::Amount}});
    grid->setModel(model);
    ui::followDataSet(grid, rr);
    body()->addWidget(grid, 1);

    // One dialog serves all requests. It is created before the manager, which receives it, and has
    // the frame as parent, so it lives as long as the list.
    dlg = new TdlgModRR(rr, this);
    dsmModRR = dm->CreateDataSetManager(rr, dlg, QStringLiteral("MODRR_ID"));
    // The frame becomes the owner, so the manager is destroyed with it and its callbacks do not
    // outlive the members they use.
    dsmModRR->setParent(this);
    dsmModRR->OnCreateDialog = [](TIBDataSetManager&, db::DataSet*) { ReloadUtenti(); };
    // The new row gets its initial values before LoadRecord, because the dialog shows what the row
    // holds at that moment.
    dsmModRR->OnAfterAppend = [this](TIBDataSetManager&, db::DataSet* ds) {
        ModRRInitNewRec(*ds);
        dlg->LoadRecord();
    };
    // An existing row needs no initial values, so the dialog is just loaded from it.
    dsmModRR->OnAfterEdit = [this](TIBDataSetManager&, db::DataSet*) { dlg->LoadRecord(); };

    // The state combo is filled through the function given here, and a filter change runs reopen.
    FollowUserStateFilters(cbUtenti, cbStati, FillComboStatiModRR, this, [this] { reopen(); });

    // Each action runs inside ui::guarded, and the results of the methods are dropped because a
    // signal has no use for them.
    connect(actElimina, &QAction::triggered, this, [this] { ui::guarded([this] { Elimina(); }); });
    connect(actNuovo, &QAction::triggered, this, [this] { ui::guarded([this] { Nuovo(); }); });
    connect(actModifica, &QAction::triggered, this, [this] { ui::guarded([this] { Modifica(); }); });
    connect(grid, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { Modifica(); }); });
    connect(actAggiorna, &QAction::triggered, this, [this] { ui::guarded([this] { Aggiorna(); }); });
    // Printing and exporting the list work from the grid, while the request's own print below
    // works from the dataset's current row.
    connect(actStampa, &QAction::triggered, this,
            [this] { ui::guarded([this] { dm->PrintGrid(QStringLiteral("MODELLI RR"), grid, true); }); });
    connect(actEsporta, &QAction::triggered, this,
            [this] { ui::guarded([this] { dm->ExportGrid(grid, QStringLiteral("ModRR.xls")); }); });
    connect(actStampaModRR, &QAction::triggered, this, [] {
        ui::guarded([] {
            db::DataSet* rr = ModRRDataSet();
            // Without an open dataset and a current row there is no request to print, and the
            // action does nothing.
            if (rr->isActive() && !rr->isEmpty() && rr->recNo() >= 0)
                PrintModRR(FormTemplatePath(QStringLiteral("MODRR.pdf")));
        });
    });
}

TfrmModRR::~TfrmModRR() = default;

// The state is read from the combo, while the user and the office come from shared filter
// variables. Columns are fitted only when ModRROpen reports success.
void TfrmModRR::reopen()
{
    if (ModRROpen(GetSelectedStatoBC(cbStati), FilterUtenteID, FilterModRRUfficioID))
        ui::fitColumnsToContents(grid);
}

void TfrmModRR::OpenData() { reopen(); }

// Runs the manager's append or edit and returns its key. Profiles A and S run it directly; any
// other profile runs the same call inside WithUserUffici.
int TfrmModRR::runRestricted(bool append)
{
    const bool all = UserLogged.profilo == QLatin1String("A") || UserLogged.profilo == QLatin1String("S");
    const auto run = [this, append] { return append ? dsmModRR->Append() : dsmModRR->Edit(); };
    const int key = all ? run() : WithUserUffici(QStringLiteral("A"), run);
    // The acts are read again after the dialog has closed, so that their dataset fits the request
    // that is now current.
    ModRRItemsOpen();
    return key;
}

int TfrmModRR::Nuovo() { return runRestricted(true); }

int TfrmModRR::Modifica()
{
    // With no current request the result is 0 and the manager is not called. This also covers a
    // double click on the grid.
    if (!HasCurrentRow(ModRRDataSet()))
        return 0;
    return runRestricted(false);
}

bool TfrmModRR::Elimina() { return DeleteModRR(); }

// Goes through the manager instead of reopen, so the filter combo is not read here and the columns
// are not fitted again.
void TfrmModRR::Aggiorna() { dsmModRR->RefreshDataSet(true); }

} // namespace qrv
