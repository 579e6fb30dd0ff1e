#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// This area: the dataset managers of the list windows and the two grid
// services every list window offers, print preview and spreadsheet export.

#include <QString>
#include <QStringList>
#include <QVector>
#include <Qt>

class QDialog;
class QPrinter;
class QTableView;

namespace qrv {

namespace db {
class DataSet;
}
class TIBDataSetManager;

namespace grids {

// What a grid printout shows: the grid's visible columns in the order they
// are shown, every row as the grid shows it, and the page header texts.
struct GridPrintout {
    QString headerLeft;   // the authority's name
    QString title;        // centre of the page header
    QString date;         // first line at the right of the page header
    QStringList captions;
    QVector<double> widths;               // the columns' widths on screen, as proportions
    QVector<Qt::Alignment> alignments;    // per column
    QVector<QStringList> rows;
};

// The visible columns (in visual order) and all rows of the grid.
GridPrintout collectGrid(const QTableView& grid);

// Paints the printout into any printer (preview, PDF, paper) on its page
// layout: header on every page ("Pagina N di M" under the date), column
// titles repeated on each page, columns fitted to the page width, long
// texts wrapped inside their cell. Returns the number of pages.
int paintGrid(QPrinter& printer, const GridPrintout& printout);

// "uffici.xls" -> "uffici.xlsx": the workbook name proposed for a list.
QString workbookFileName(const QString& proposed);

// Writes every row and visible column of the grid as the first sheet of an
// .xlsx workbook: a bold title row with the captions, numbers and dates as
// typed cells, everything else as text. False with the reason on failure.
bool writeGridWorkbook(const QTableView& grid, const QString& path, QString* error = nullptr);

} // namespace grids

class TdmGrids {
public:
    // A manager owned by the data module, for the data set, its data-entry
    // dialog and the key whose value Append and Edit return; every other
    // property keeps its default. The list window that asked deletes it.
    TIBDataSetManager* CreateDataSetManager(db::DataSet* dataSet, QDialog* formData, const QString& keyFieldName);

    // Print preview of the grid: the authority's name, the title, today's
    // date and "Pagina N di M" in the page header, 1 mm margins, fitted to
    // the page width; landscape or portrait.
    void PrintGrid(const QString& title, QTableView* grid, bool landscape);

    // Exports the grid to a workbook the user names (proposed: fileName with
    // the .xlsx extension, in the current folder) and opens it with the
    // program registered for it. Nothing happens when the user cancels.
    void ExportGrid(QTableView* grid, const QString& fileName);
};

} // namespace qrv
