#pragma once
// The read-only grids of the list windows and pickers.

class QTableView;

namespace qrv::db {
class DataSet;
}

namespace qrv::ui {

// Whole rows, one at a time, no editing, alternating colours, compact rows.
void setupListGrid(QTableView* grid);

// Sizes the grid's visible columns to their titles and contents (long
// texts up to a readable limit) and spreads the room left in the window
// over them, so that no short column takes the width a name needs. The
// columns are fitted again when the rows change or the grid is resized; a
// column the user has resized keeps the user's width.
void fitColumnsToContents(QTableView* grid);

// Keeps the grid's current row and the data set's current row together,
// both ways; the grid shows the current row through the given column.
void followDataSet(QTableView* grid, db::DataSet* ds, int column = 0);

// Moves the data set to the row the user chose in a grid. The lists that
// follow its row are read again: a failure (a lost connection) is told
// once the event loop is free, and false is answered; nothing escapes.
bool moveToChosenRow(db::DataSet* ds, int row);

// Moves the grid to the data set's current row.
void showCurrentRow(QTableView* grid, const db::DataSet* ds, int column = 0);

} // namespace qrv::ui
