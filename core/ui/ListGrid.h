#pragma once
// The read-only grids of the list windows and pickers.

class QTableView;

namespace qrv::db {
class DataSet;
}

namespace qrv::ui {

// Whole rows, one at a time, no editing, alternating colours, compact rows.
void setupListGrid(QTableView* grid);

// Keeps the grid's current row and the data set's current row together,
// both ways; the grid shows the current row through the given column.
void followDataSet(QTableView* grid, db::DataSet* ds, int column = 0);

// Moves the grid to the data set's current row.
void showCurrentRow(QTableView* grid, const db::DataSet* ds, int column = 0);

} // namespace qrv::ui
