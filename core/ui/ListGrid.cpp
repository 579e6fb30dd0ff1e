#include "core/ui/ListGrid.h"
#include "core/db/DataSet.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

namespace qrv::ui {

void setupListGrid(QTableView* grid)
{
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(true);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setStretchLastSection(true);
}

void showCurrentRow(QTableView* grid, const db::DataSet* ds, int column)
{
    const int row = ds->isActive() ? ds->recNo() : -1;
    if (!grid->model() || row < 0 || row >= grid->model()->rowCount())
        return;
    if (grid->currentIndex().row() != row)
        grid->setCurrentIndex(grid->model()->index(row, column));
}

void followDataSet(QTableView* grid, db::DataSet* ds, int column)
{
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                     [ds](const QModelIndex& current) {
                         if (current.isValid() && ds->isActive() && !ds->isEditing() && current.row() != ds->recNo())
                             ds->moveTo(current.row());
                     });
    QObject::connect(ds, &db::DataSet::currentChanged, grid, [grid, ds, column] { showCurrentRow(grid, ds, column); });
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, grid,
                     [grid, ds, column] { showCurrentRow(grid, ds, column); });
}

} // namespace qrv::ui
