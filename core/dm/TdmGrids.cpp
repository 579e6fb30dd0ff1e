/*
 * Prints a table view or exports it as an Excel workbook, after asking its model for the rows not
 * read yet. For printing, the visible cells are copied as text into a GridPrintout, so the preview
 * can repaint as often as it likes without going back to the grid; GridPainter then works out the
 * whole layout before it paints a page. The export reads the model directly and takes the raw
 * values, so that numbers and dates become typed cells instead of text. The TdmGrids methods add
 * the dialogs around this and turn failures into warnings.
 */
#include "core/dm/TdmGrids.h"
#include "core/settings/ConfManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableView>
#include <algorithm>
#include <clocale>
#include <locale.h>
#include <xlsxwriter.h>

namespace qrv {

namespace grids {

namespace {

// A column can be hidden in two places, in the view and in the column description of a
// DataSetModel, and has to be shown by both. An index beyond the described columns counts as
// visible.
bool isVisibleColumn(const QTableView& grid, int logical)
{
    if (grid.isColumnHidden(logical))
        return false;
    if (const auto* m = qobject_cast<const db::DataSetModel*>(grid.model()))
        return logical >= m->columns().size() || m->columns()[logical].visible;
    return true;
}

// The logical columns shown by the grid, in the order the user sees them.
QVector<int> visibleColumns(const QTableView& grid)
{
    QVector<int> out;
    const QHeaderView* header = grid.horizontalHeader();
    // Without a model there are no columns, so the result is empty.
    const int n = grid.model() ? grid.model()->columnCount() : 0;
    for (int v = 0; v < n; ++v) {
        // The header maps screen position to model column: if the user drags column 2 to the front
        // of three, the result is 2, 0, 1.
        const int logical = header ? header->logicalIndex(v) : v;
        if (logical >= 0 && isVisibleColumn(grid, logical))
            out << logical;
    }
    return out;
}

// A grid shows the rows read so far; a printout or an export holds them all.
// Over a data set every row left is read, and a read that fails throws (a
// scroll that failed before only stopped the grid's fetching): nothing is
// printed or exported with rows missing.
void fetchAllRows(QAbstractItemModel* m)
{
    if (auto* rows = qobject_cast<db::DataSetModel*>(m)) {
        rows->fetchAll();
        return;
    }
    // Other models hand out rows in batches, so they are asked until they report no more. A null
    // model skips the loop.
    while (m && m->canFetchMore({})) {
        const int before = m->rowCount();
        m->fetchMore({});
        // Without this exit, a model that keeps announcing rows but adds none would loop forever.
        if (m->rowCount() == before && m->canFetchMore({}))
            break;  // a model that cannot give more now
    }
}

// Converts millimetres to printer dots, with 25.4 mm to the inch: 0.8 mm at 1200 dpi is about 38
// dots.
double mm(const QPrinter& printer, double millimetres) { return millimetres * printer.resolution() / 25.4; }

// Used both for measuring and for painting. If the two differed, text would wrap differently from
// what the row heights allow for.
constexpr int kWrap = Qt::TextWordWrap;

// The print's typeface at a size; only a bold one sets the weight.
QFont arial(double points, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    if (bold)
        font.setBold(true);
    return font;
}

// Paints a printout page by page. Where everything goes is worked out
// first: the columns fitted to the page width in the proportions of the
// screen, each row as high as its most wrapped cell (never more than a
// page's body), and the first row of each page, as many rows as fit below
// the page header and the column titles.
class GridPainter {
public:
    GridPainter(QPrinter& printer, QPainter& painter, const GridPrintout& p);
    int pages() const { return static_cast<int>(pageStart_.size()); }
    // Page header, then (when there are columns) titles and the page's rows.
    void paintPage(int page);

private:
    void fitColumns();
    void paginate();
    double rowHeight(const QStringList& cells, const QFontMetricsF& fm) const;
    void paintHeader(int page);
    void paintTitles(double top);
    void paintRows(int page, double top);

    // The painter and the printout are held by reference and must outlive this object.
    QPainter& painter_;
    const GridPrintout& p_;
    // Members are initialised in the order they are declared, so the fonts have to stay above the
    // metrics built from them.
    const QFont cellFont_ = arial(8, false);
    const QFont titleFont_ = arial(8, true);
    const QFont headerFont_ = arial(9, true);
    const QFontMetricsF cellFm_;
    const QFontMetricsF titleFm_;
    const QFontMetricsF headerFm_;
    const QSizeF page_;  // the printable area
    const double padH_;
    const double padV_;
    const double gap_;
    const int nCols_;
    // colX_ has one entry more than colW_: the last one is the right edge of the table.
    QVector<double> colW_, colX_;
    double headerH_ = 0;
    double titlesH_ = 0;
    // One height per row, stored by paginate and read again by paintRows, so that painting matches
    // the page breaks.
    QVector<double> heights_;
    // Starts with row 0, so a printout without rows still has one page.
    QVector<int> pageStart_{0};
    const QPen linePen_;
};

// The metrics are tied to the printer, so text is measured in the same dots as page_ and the
// paddings.
GridPainter::GridPainter(QPrinter& printer, QPainter& painter, const GridPrintout& p)
    : painter_(painter), p_(p), cellFm_(cellFont_, &printer), titleFm_(titleFont_, &printer),
      headerFm_(headerFont_, &printer),
      page_(printer.pageLayout().paintRectPixels(printer.resolution()).size()), padH_(mm(printer, 0.8)),
      padV_(mm(printer, 0.4)), gap_(mm(printer, 2.0)), nCols_(static_cast<int>(p.captions.size())),
      linePen_(QColor(96, 96, 96), mm(printer, 0.1))
{
    // The order matters: wrapping depends on the column widths, and the room left for rows depends
    // on the heights of the header and the titles.
    fitColumns();
    headerH_ = 2 * headerFm_.height() + gap_;  // date and page number on two lines
    titlesH_ = nCols_ > 0 ? rowHeight(p_.captions, titleFm_) : 0;
    paginate();
}

// Shares the page width in proportion to the screen widths: 100 and 300 on a page of 8000 dots
// become 2000 and 6000, with edges at 0, 2000 and 8000. A column without a width counts as 1.
void GridPainter::fitColumns()
{
    colW_.resize(nCols_);
    colX_.resize(nCols_ + 1);
    double total = 0;
    for (int c = 0; c < nCols_; ++c)
        total += c < p_.widths.size() ? p_.widths[c] : 1.0;
    colX_[0] = 0;
    for (int c = 0; c < nCols_; ++c) {
        const double w = c < p_.widths.size() ? p_.widths[c] : 1.0;
        // With a total of zero the columns get equal shares, which avoids dividing by it.
        colW_[c] = total > 0 ? w / total * page_.width() : page_.width() / nCols_;
        colX_[c + 1] = colX_[c] + colW_[c];
    }
}

double GridPainter::rowHeight(const QStringList& cells, const QFontMetricsF& fm) const
{
    // One line is the minimum, so a row of empty cells still has a height. A row shorter than the
    // caption list is read as if it had empty cells.
    double h = fm.height();
    for (int c = 0; c < nCols_; ++c) {
        const QString text = cells.value(c);
        if (text.isEmpty())
            continue;
        // The width is kept at one dot or more, because the padding could use up a very narrow
        // column. The huge height leaves the wrapped text unbounded, so its full height is
        // measured.
        const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(colW_[c] - 2 * padH_, 1.0), 1e7), kWrap, text);
        h = std::max(h, r.height());
    }
    return h + 2 * padV_;
}

void GridPainter::paginate()
{
    // At least one line with its padding, even if header and titles take up the whole page;
    // otherwise the limit for the rows could be zero or negative.
    const double bodyH = std::max(page_.height() - headerH_ - titlesH_, cellFm_.height() + 2 * padV_);
    heights_.reserve(p_.rows.size());
    double y = 0;
    for (int r = 0; r < p_.rows.size(); ++r) {
        // A row taller than the page body is cut to it and not continued on the next page;
        // paintRows clips its text.
        const double h = std::min(rowHeight(p_.rows[r], cellFm_), bodyH);
        heights_ << h;
        // With a body of 1000 and three rows of 400 the third would reach 1200, so row 2 opens the
        // second page. The test on r keeps a page from being opened twice at the same row.
        if (y + h > bodyH && r > pageStart_.back()) {
            pageStart_ << r;
            y = 0;
        }
        y += h;
    }
}

// Pages count from 0, and the first is page 0. A printout without columns gets just its header.
void GridPainter::paintPage(int page)
{
    paintHeader(page);
    if (nCols_ == 0)
        return;
    paintTitles(headerH_);
    paintRows(page, headerH_ + titlesH_);
}

// Authority left, title centre, date and page number right.
void GridPainter::paintHeader(int page)
{
    painter_.setFont(headerFont_);
    painter_.setPen(Qt::black);
    const double lineH = headerFm_.height();
    // The three areas take 32, 48 and 20 percent of the width, which together fill the line. The
    // left text and the title are shortened with an ellipsis so they cannot run into their
    // neighbours.
    const QRectF leftR(0, 0, page_.width() * 0.32, lineH);
    const QRectF centreR(page_.width() * 0.32, 0, page_.width() * 0.48, lineH);
    const QRectF rightR(page_.width() * 0.80, 0, page_.width() * 0.20, lineH);
    painter_.drawText(leftR, Qt::AlignLeft | Qt::AlignVCenter,
                      headerFm_.elidedText(p_.headerLeft, Qt::ElideRight, leftR.width()));
    painter_.drawText(centreR, Qt::AlignHCenter | Qt::AlignVCenter,
                      headerFm_.elidedText(p_.title, Qt::ElideRight, centreR.width()));
    painter_.drawText(rightR, Qt::AlignRight | Qt::AlignVCenter, p_.date);
    // The total is known already because the constructor has paginated everything. The page number
    // is shown counting from 1.
    painter_.drawText(rightR.translated(0, lineH), Qt::AlignRight | Qt::AlignVCenter,
                      QStringLiteral("Pagina %1 di %2").arg(page + 1).arg(pages()));
}

void GridPainter::paintTitles(double top)
{
    painter_.setFont(titleFont_);
    painter_.setPen(linePen_);
    for (int c = 0; c < nCols_; ++c) {
        const QRectF cell(colX_[c], top, colW_[c], titlesH_);
        // Filled before the frame and the text are drawn, otherwise it would cover them.
        painter_.fillRect(cell, QColor(224, 224, 224));
        painter_.drawRect(cell);
        painter_.setPen(Qt::black);
        painter_.drawText(cell.adjusted(padH_, padV_, -padH_, -padV_), kWrap | Qt::AlignLeft | Qt::AlignVCenter,
                          p_.captions[c]);
        // The text needed a black pen; the next cell's frame needs the thin grey one again.
        painter_.setPen(linePen_);
    }
}

void GridPainter::paintRows(int page, double top)
{
    painter_.setFont(cellFont_);
    const int first = pageStart_[page];
    // The next page's first row ends this page; the last page runs to the end of the rows.
    const int last = page + 1 < pages() ? pageStart_[page + 1] : static_cast<int>(p_.rows.size());
    for (int r = first; r < last; ++r) {
        const double h = heights_[r];
        for (int c = 0; c < nCols_; ++c) {
            const QRectF cell(colX_[c], top, colW_[c], h);
            painter_.setPen(linePen_);
            painter_.drawRect(cell);
            painter_.setPen(Qt::black);
            const Qt::Alignment a = c < p_.alignments.size() ? p_.alignments[c] : Qt::AlignLeft | Qt::AlignVCenter;
            // The clip keeps text that does not fit from spilling into other cells or below the
            // page. Saving and restoring around it ends the clip with the cell; the frame is drawn
            // earlier so that it is not cut.
            painter_.save();
            painter_.setClipRect(cell);
            painter_.drawText(cell.adjusted(padH_, padV_, -padH_, -padV_), kWrap | int(a), p_.rows[r].value(c));
            painter_.restore();
        }
        top += h;
    }
}

} // namespace

// Fills captions, widths, alignments and rows; title, date and left header are left to the caller.
// Cells are taken by display role, so the print shows the same text as the screen. An error while
// fetching passes through to the caller.
GridPrintout collectGrid(const QTableView& grid)
{
    GridPrintout p;
    fetchAllRows(grid.model());
    const QAbstractItemModel* m = grid.model();
    if (!m)
        return p;
    const QVector<int> cols = visibleColumns(grid);
    for (int c : cols) {
        p.captions << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        int w = grid.columnWidth(c);
        // A column without a width of its own takes the header's default. The minimum of 1 keeps
        // each column's share of the page above zero.
        if (w <= 0 && grid.horizontalHeader())
            w = grid.horizontalHeader()->defaultSectionSize();
        p.widths << std::max(w, 1);
        Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter;
        // A column has one alignment in print, taken from the first row that supplies one; without
        // any it stays left aligned.
        for (int r = 0; r < m->rowCount(); ++r) {
            const QVariant v = m->index(r, c).data(Qt::TextAlignmentRole);
            if (v.isValid()) {
                a = Qt::Alignment(v.toInt());
                break;
            }
        }
        p.alignments << a;
    }
    p.rows.reserve(m->rowCount());
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList row;
        for (int c : cols)
            row << m->index(r, c).data(Qt::DisplayRole).toString();
        p.rows << row;
    }
    return p;
}

// Lays the printout out (GridPainter) and paints it page by page; no page
// when the printer cannot be painted on.
int paintGrid(QPrinter& printer, const GridPrintout& p)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return 0;
    GridPainter grid(printer, painter, p);
    const int pages = grid.pages();
    for (int page = 0; page < pages; ++page) {
        // A new page is requested between pages, not after the last one, which would add a blank
        // sheet.
        if (page > 0)
            printer.newPage();
        grid.paintPage(page);
    }
    painter.end();
    return pages;
}

// Drops the folder and replaces just the last extension: "lista.v2.csv" gives "lista.v2.xlsx". A
// name with nothing before its only dot is kept whole, so ".csv" gives ".csv.xlsx", and an empty
// name gives "elenco.xlsx".
QString workbookFileName(const QString& proposed)
{
    const QFileInfo fi(proposed);
    QString base = fi.completeBaseName();
    if (base.isEmpty())
        base = fi.fileName().isEmpty() ? QStringLiteral("elenco") : fi.fileName();
    return base + QStringLiteral(".xlsx");
}

namespace {

// The spreadsheet library writes numbers with the C library's formatting,
// which follows the locale: under it_IT "1234,5" would make every amount
// unreadable. While a workbook is written this thread uses the C locale.
class ThreadCLocale {
public:
    // If the locale cannot be created, the thread keeps the one it has and the destructor does
    // nothing.
    ThreadCLocale() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)))
    {
        if (c_)
            previous_ = uselocale(c_);
    }
    ~ThreadCLocale()
    {
        if (c_) {
            // The old locale goes back first, because a locale still in use by the thread must not
            // be freed.
            uselocale(previous_);
            freelocale(c_);
        }
    }
    // A copy would free the same locale a second time.
    ThreadCLocale(const ThreadCLocale&) = delete;
    ThreadCLocale& operator=(const ThreadCLocale&) = delete;

private:
    locale_t c_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

} // namespace

// Writes the captions and every fetched row to a new workbook. A cell that fails does not stop the
// loop: the first error is remembered, the workbook is still closed, and the error is reported at
// the end.
bool writeGridWorkbook(const QTableView& grid, const QString& path, QString* error)
{
    // Has to stay alive until after workbook_close, which is where the library puts the file
    // together.
    const ThreadCLocale cLocale;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Done before the workbook exists, so a failed read neither leaks one nor leaves an incomplete
    // file.
    try {
        fetchAllRows(grid.model());
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    const QAbstractItemModel* m = grid.model();
    if (!m)
        return fail(QStringLiteral("Nessun elenco da esportare."));
    const QByteArray fileName = QFile::encodeName(path);
    // From here on there must be no return before workbook_close, which releases the workbook with
    // its sheet and formats.
    lxw_workbook* wb = workbook_new(fileName.constData());
    if (!wb)
        return fail(QStringLiteral("Impossibile creare il file %1.").arg(path));
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Foglio1");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "#,##0.00");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* dateTime = workbook_add_format(wb);
    format_set_num_format(dateTime, "dd/mm/yyyy hh:mm");

    const QVector<int> cols = visibleColumns(grid);
    QVector<int> widthChars(cols.size(), 8);
    lxw_error err = LXW_NO_ERROR;
    // Keeps the first error, since later ones may merely follow from it.
    const auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR && err == LXW_NO_ERROR)
            err = e;
    };
    for (int i = 0; i < cols.size(); ++i) {
        const QString caption = m->headerData(cols[i], Qt::Horizontal, Qt::DisplayRole).toString();
        check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), caption.toUtf8().constData(), bold));
        // Widths are counted in characters, with two spare and at least 8. A caption is counted in
        // full, while cell text is capped at 60, so one long text cannot stretch its column
        // without limit.
        widthChars[i] = std::max(widthChars[i], static_cast<int>(caption.size()) + 2);
    }
    for (int r = 0; r < m->rowCount(); ++r) {
        // Row 0 of the sheet holds the captions, so model row 0 goes to sheet row 1.
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (int i = 0; i < cols.size(); ++i) {
            const auto col = static_cast<lxw_col_t>(i);
            const QModelIndex idx = m->index(r, cols[i]);
            // The edit role gives the typed value that decides the kind of cell; the display text
            // serves for the width and for values written as text.
            const QVariant raw = idx.data(Qt::EditRole);
            const QString text = idx.data(Qt::DisplayRole).toString();
            // Skipped only if the raw value is missing and there is no text either, so a text the
            // model supplies for a missing value still counts.
            if ((!raw.isValid() || raw.isNull()) && text.isEmpty())
                continue;
            widthChars[i] = std::max(widthChars[i], std::min(static_cast<int>(text.size()) + 2, 60));
            switch (raw.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
                check(worksheet_write_number(ws, row, col, raw.toDouble(), nullptr));
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                // The format affects the display alone: 1234.567 is shown with two decimals but
                // stored in full.
                check(worksheet_write_number(ws, row, col, raw.toDouble(), amount));
                break;
            case QMetaType::QDate: {
                const QDate d = raw.toDate();
                lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0.0};
                check(worksheet_write_datetime(ws, row, col, &dt, date));
                break;
            }
            case QMetaType::QDateTime: {
                const QDateTime t = raw.toDateTime();
                // Milliseconds go into the fraction of the seconds, so 30 s and 250 ms become
                // 30.25. They are stored even though the format shows no seconds.
                lxw_datetime dt{t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                t.time().minute(), t.time().second() + t.time().msec() / 1000.0};
                check(worksheet_write_datetime(ws, row, col, &dt, dateTime));
                break;
            }
            // Everything else, text included, is written just as the grid shows it.
            default:
                if (!text.isEmpty())
                    check(worksheet_write_string(ws, row, col, text.toUtf8().constData(), nullptr));
                break;
            }
        }
    }
    for (int i = 0; i < cols.size(); ++i)
        worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), widthChars[i], nullptr);
    const lxw_error closed = workbook_close(wb);  // frees the workbook in every case
    // An error from a cell takes precedence over one from closing, as it came first.
    if (err == LXW_NO_ERROR)
        err = closed;
    if (err != LXW_NO_ERROR)
        return fail(QString::fromUtf8(lxw_strerror(err)));
    return true;
}

} // namespace grids

TIBDataSetManager* TdmGrids::CreateDataSetManager(db::DataSet* dataSet, QDialog* formData,
                                                   const QString& keyFieldName)
{
    auto* manager = new TIBDataSetManager(dm);
    manager->IBDataSet = dataSet;
    manager->FormData = formData;
    manager->KeyFieldName = keyFieldName;
    return manager;
}

void TdmGrids::PrintGrid(const QString& title, QTableView* grid, bool landscape)
{
    if (!grid)
        return;
    grids::GridPrintout printout;
    try {
        // The guard lives inside the try block, so the wait cursor is gone before the warning or
        // the preview appears.
        ui::WaitCursorGuard wait;
        printout = grids::collectGrid(*grid);
    } catch (const std::exception& e) {
        ui::showWarning(QStringLiteral("Impossibile stampare l'elenco.\r") + QString::fromUtf8(e.what()));
        return;
    }
    printout.title = title;
    printout.date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    // Without a configuration the left part of the page header stays empty.
    if (dm && dm->ConfManager)
        printout.headerLeft = dm->ConfManager->Denominazione;

    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Millimeter);
    printer.setDocName(title);

    QPrintPreviewDialog preview(&printer, grid->window());
    preview.setWindowTitle(QStringLiteral("Anteprima di stampa"));
    // The preview asks for a repaint whenever its settings change, so the layout is worked out
    // anew for the printer it passes. The printout is captured by reference, which holds because
    // the preview is modal and ends before this method returns.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&printout](QPrinter* target) { grids::paintGrid(*target, printout); });
    ui::runModal(preview);
}

void TdmGrids::ExportGrid(QTableView* grid, const QString& fileName)
{
    if (!grid)
        return;
    // The folder of the given name is dropped, and the dialog starts in the current directory.
    const QString proposed = QDir::current().filePath(grids::workbookFileName(fileName));
    QString path = ui::files().saveFile(QStringLiteral("Salva in"), proposed,
                                        QStringLiteral("XLSX file (*.xlsx);;Tutti i file (*.*)"));
    // An empty path means the user cancelled, so the method ends without a message.
    if (path.isEmpty())
        return;
    // A bare "elenco" becomes "elenco.xlsx"; an extension the user typed is left alone.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".xlsx");
    QString error;
    bool written;
    {
        ui::WaitCursorGuard wait;
        written = grids::writeGridWorkbook(*grid, path, &error);
    }
    if (!written) {
        ui::showWarning(QStringLiteral("Impossibile esportare l'elenco nel file %1.\r%2").arg(path, error));
        return;
    }
    // The workbook is already written at this point, so failing to open it is reported as
    // information and not as a failed export.
    if (!ui::shell().openFile(path))
        ui::showInfo(QStringLiteral("L'elenco è stato esportato nel file %1, che non è stato possibile aprire.")
                         .arg(path));
}

} // namespace qrv
