/*
 * Joins a toolbar, a grid and one data set into a list window that a derived window completes. The
 * constructor builds the widgets and connects the actions, but the captions, columns, bands and
 * dataset manager arrive only with setup(), which must run before an action is used. From then on
 * new, edit and refresh go to the manager, delete to the routine the derived window supplies, and
 * print and export to the data module.
 */
#include "register/widgets/RegistryListFrame.h"
#include "core/ui/ListGrid.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DataEntryDialog.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QToolBar>

namespace qrv {

QVariant RegistryGridModel::data(const QModelIndex& index, int role) const
{
    if (index.isValid()) {
        // Calling an empty std::function throws, so each hook is tested first. The font sets only
        // the bold attribute; Qt's item delegate takes family and size from the view. Rows that
        // are not bold fall through to the base model.
        if (role == Qt::FontRole && boldRow && boldRow(index.row())) {
            QFont f;
            f.setBold(true);
            return f;
        }
        if (role == Qt::TextAlignmentRole && alignment)
            return QVariant::fromValue(alignment(index.column()));
    }
    return db::DataSetModel::data(index, role);
}

RegistryListFrame::RegistryListFrame(const QString& name, db::DataSet* dataSet, QWidget* parent)
    : ui::ListFrame(name, parent), ds_(dataSet)
{
    toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The caption stays empty until setup() fills it in, since it differs for each registry.
    actNuovo = toolbar->addAction(QString());
    actModifica = toolbar->addAction(QStringLiteral("Modifica"));
    actElimina = toolbar->addAction(QStringLiteral("Elimina"));
    toolbar->addSeparator();
    actAggiorna = toolbar->addAction(QStringLiteral("Aggiorna"));
    toolbar->addSeparator();
    actStampa = toolbar->addAction(QStringLiteral("Stampa elenco"));
    actEsporta = toolbar->addAction(QStringLiteral("Esporta XLS"));
    body()->addWidget(toolbar);

    model = new RegistryGridModel(ds_, this);
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    header = new BandedHeaderView(grid);
    grid->setHorizontalHeader(header);
    grid->setModel(model);
    ui::setupListGrid(grid);
    body()->addWidget(grid, 1);

    connect(actNuovo, &QAction::triggered, this, [this] { ui::guarded([this] { Nuovo(); }); });
    connect(actModifica, &QAction::triggered, this, [this] { ui::guarded([this] { Modifica(); }); });
    connect(actElimina, &QAction::triggered, this, [this] { ui::guarded([this] { Elimina(); }); });
    connect(actAggiorna, &QAction::triggered, this, [this] { ui::guarded([this] { Aggiorna(); }); });
    connect(actStampa, &QAction::triggered, this, [this] { ui::guarded([this] { StampaElenco(); }); });
    connect(actEsporta, &QAction::triggered, this, [this] { ui::guarded([this] { EsportaXLS(); }); });
    connect(grid, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { Modifica(); }); });

    // The grid's current row is the data set's current row, both ways.
    ui::followDataSet(grid, ds_);
}

RegistryListFrame::~RegistryListFrame()
{
    // The manager was made with the dialog, so it goes before it. Both are null when setup() never
    // ran, and deleting null does nothing. The data set is not owned and stays.
    delete dsm;
    dsm = nullptr;
    delete dialog_;
    dialog_ = nullptr;
}

void RegistryListFrame::setup(DataEntryDialog* dialog, const RegistryListSetup& setup)
{
    dialog_ = dialog;
    // A copy is kept because the print title and the export file name are needed later, by
    // StampaElenco and EsportaXLS.
    setup_ = setup;
    dsm = dm->CreateDataSetManager(ds_, dialog, setup.keyField);
    actNuovo->setText(setup.newCaption);
    // Escaping makes a title such as "A & B" show literally instead of being read as markup.
    setBandHtml(QStringLiteral("<b>%1</b>").arg(setup.bandTitle.toHtmlEscaped()));
    model->setColumns(setup.columns);
    // A column is hidden by its position in the setup list, so the model must have received the
    // same list first.
    for (int i = 0; i < setup.columns.size(); ++i)
        grid->setColumnHidden(i, !setup.columns[i].visible);
    header->setBands(setup.bands);
    header->setSectionResizeMode(QHeaderView::Interactive);
    fitColumns();
}

void RegistryListFrame::fitColumns()
{
    // The bands come second: fitting the columns sets their widths anew and would undo an
    // adjustment made for the band titles.
    ui::fitColumnsToContents(grid);
    header->fitBands();
}

void RegistryListFrame::OpenData()
{
    // A data set that is already open is not read again, but the widths are fitted on each call,
    // after the rows are there to measure.
    if (!ds_->isActive())
        ds_->open();
    fitColumns();
}

int RegistryListFrame::Nuovo() { return dsm->Append(); }

int RegistryListFrame::Modifica() { return dsm->Edit(); }

// With no routine set, nothing is deleted and the answer is false.
bool RegistryListFrame::Elimina() { return deleteRoutine && deleteRoutine(); }

void RegistryListFrame::Aggiorna() { dsm->RefreshDataSet(true); }

void RegistryListFrame::StampaElenco() { dm->PrintGrid(setup_.printTitle, grid, false); }

void RegistryListFrame::EsportaXLS() { dm->ExportGrid(grid, setup_.exportFile); }

} // namespace qrv
