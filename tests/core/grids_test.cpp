// The grid services of the list windows: the printout rendered into PDF and
// read back with poppler's tools, the preview wiring, and the spreadsheet
// export read back cell by cell from the workbook's XML parts.
#include "core/settings/ConfManager.h"
#include "core/dm/TdmGrids.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSetModel.h"
#include "core/db/Query.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <zip.h>

// gtest looks this function up through the namespace of the argument's type, and QString lives in
// the global one, so it must stay outside the namespaces below. With it, failed comparisons show
// the text itself.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qrv;
using qrv::db::GridColumn;
using qrv::db::Query;

namespace {

// Returns the standard output, or a null string if the program cannot be started, runs longer than
// 60 seconds or exits with an error. The callers' patterns then simply do not match, so a missing
// tool shows up as a failed expectation.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Gives -1 when no page count can be read, a value that no painted document can have.
int pdfPages(const QString& pdf)
{
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Width and height of the first page in points.
QSizeF pdfPageSize(const QString& pdf)
{
    // A line such as "Page size: 595 x 842 pts" gives 595 and 842.
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// The text of each page (ligatures such as "ffi" spelled out).
QStringList pdfPagesText(const QString& pdf)
{
    // The final "-" sends the text to standard output, and -layout keeps the columns where they
    // stand on the page. KC normalization replaces the ligature characters with plain letters,
    // without which searches for whole words could miss.
    QStringList pages = run("pdftotext", {"-layout", pdf, "-"})
                            .normalized(QString::NormalizationForm_KC)
                            .split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so two pages split into three pieces, the last
    // one empty. A blank final page is dropped as well, and the comparison with the page count
    // would then fail.
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Returns the unpacked bytes of one entry, or an empty array if the archive or the entry cannot be
// opened. The XML reader then finds no elements, and the caller gets no cells.
QByteArray zipEntry(const QString& archive, const char* name)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, name, 0)) {
            // The buffer is sized from the uncompressed length before reading, then cut to the
            // bytes really read; a negative result, which signals an error, leaves it empty.
            out.resize(static_cast<qsizetype>(st.size));
            const zip_int64_t n = zip_fread(f, out.data(), st.size);
            out.resize(n < 0 ? 0 : static_cast<qsizetype>(n));
            zip_fclose(f);
        }
    }
    zip_close(z);
    return out;
}

struct Cell {
    QString value;   // shared strings resolved
    bool isText = false;
    bool styled = false;
};

// "A1" -> cell, read from the first sheet and the shared strings.
std::map<QString, Cell> readSheet(const QString& xlsx)
{
    QStringList shared;
    QXmlStreamReader ss(zipEntry(xlsx, "xl/sharedStrings.xml"));
    while (!ss.atEnd()) {
        // Only this condition advances the reader; the branch below looks at the same token again.
        // Each si element opens one entry, so the position in the list is the index the cells
        // refer to.
        if (ss.readNext() == QXmlStreamReader::StartElement && ss.name() == QLatin1String("si"))
            shared << QString();
        else if (ss.isStartElement() && ss.name() == QLatin1String("t"))
            shared.last() += ss.readElementText();
    }
    std::map<QString, Cell> cells;
    QXmlStreamReader sh(zipEntry(xlsx, "xl/worksheets/sheet1.xml"));
    QString ref;
    // The reference and the cell are kept across loop steps: the c start tag resets them, v fills
    // the value and the c end tag stores the result.
    Cell cell;
    while (!sh.atEnd()) {
        sh.readNext();
        if (sh.isStartElement() && sh.name() == QLatin1String("c")) {
            ref = sh.attributes().value("r").toString();
            cell = Cell();
            // Type "s" means that v holds an index into the shared strings, not the text. A cell
            // B2 of that type with v equal to 5 gets the sixth shared string.
            cell.isText = sh.attributes().value("t") == QLatin1String("s");
            cell.styled = sh.attributes().hasAttribute("s");
        } else if (sh.isStartElement() && sh.name() == QLatin1String("v")) {
            const QString v = sh.readElementText();
            // value() gives an empty string for an index outside the list, so a broken reference
            // fails a comparison and does not stop the test program.
            cell.value = cell.isText ? shared.value(v.toInt()) : v;
        } else if (sh.isEndElement() && sh.name() == QLatin1String("c")) {
            // A cell element without a value is stored too, with empty text. A count of 0 in the
            // tests therefore means that the sheet has no such element at all.
            cells[ref] = cell;
        }
    }
    return cells;
}

// The environment, model and view are held by pointer so that SetUp can create them in order and
// TearDown can release them in reverse. Derived fixtures may put in their own model and grid and
// still use this TearDown.
class GridsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: the dm used on the next line and in all the tests depends on this
        // environment.
        env = std::make_unique<test::TdmEnv>();
        dm->ConfManager->Denominazione = QStringLiteral("COMUNE DI PROVA");
        date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    }
    void TearDown() override
    {
        // The view points to the model and the model to a data set of the environment, so they go
        // in this order. Releasing the environment first would leave the other two with dangling
        // pointers.
        grid.reset();
        model.reset();
        env.reset();
    }

    // The offices list as its window shows it, with one extra hidden column.
    void officesGrid(int count)
    {
        db::Transaction t(dm->Database);
        // The number is padded to three digits, so no name is part of another. Without padding,
        // "UFFICIO 1" would also be found inside "UFFICIO 10", and the check that each row is
        // printed once would fail.
        for (int i = 1; i <= count; ++i)
            Query::exec(dm->Database, t,
                        QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :N)"),
                        {{QStringLiteral("I"), i}, {QStringLiteral("N"), QStringLiteral("UFFICIO %1").arg(i, 3, 10, QLatin1Char('0'))}});
        // The rows are written in a separate transaction, so they must be committed before the
        // data set opens and reads them.
        t.commit();
        dm->IBttUffici->open();
        model = std::make_unique<db::DataSetModel>(dm->IBttUffici);
        model->setColumns({GridColumn{QStringLiteral("DENOMINAZIONE"), QStringLiteral("Denominazione ufficio")},
                           GridColumn{QStringLiteral("UFFICIO_ID"), QStringLiteral("Colonna nascosta")}});
        grid = std::make_unique<QTableView>();
        grid->setModel(model.get());
        // The id column stays in the model and is hidden only in the view; the tests look for its
        // caption to prove that hidden columns are left out.
        grid->setColumnHidden(1, true);
    }

    std::unique_ptr<test::TdmEnv> env;
    std::unique_ptr<db::DataSetModel> model;
    std::unique_ptr<QTableView> grid;
    QString date;
};

TEST_F(GridsTest, PrintoutRendersHeaderPagesAndEveryRowIntoPdf)
{
    officesGrid(150);
    grids::GridPrintout p = grids::collectGrid(*grid);
    ASSERT_EQ(p.captions, QStringList({"Denominazione ufficio"}));
    ASSERT_EQ(p.rows.size(), 150);
    // collectGrid supplies captions and rows from the view; the heading, title and date are filled
    // in here because this test calls paintGrid directly, without PrintGrid.
    p.headerLeft = dm->ConfManager->Denominazione;
    p.title = QStringLiteral("Elenco Uffici");
    p.date = date;

    int portraitPages = 0;
    // Portrait has to run first, because the landscape pass compares its page count with the one
    // saved from portrait.
    for (const bool landscape : {false, true}) {
        const QString pdf = env->folder() + (landscape ? "/landscape.pdf" : "/portrait.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Millimeter);
        const int pages = grids::paintGrid(printer, p);

        // With a single page the checks on repeated titles and page numbers would prove nothing,
        // so the test stops here in that case.
        ASSERT_GT(pages, 1) << "150 rows do not fit one page";
        EXPECT_EQ(pdfPages(pdf), pages);
        const QSizeF size = pdfPageSize(pdf);
        EXPECT_EQ(size.width() > size.height(), landscape);
        const QStringList text = pdfPagesText(pdf);
        ASSERT_EQ(text.size(), pages);
        QString all;
        for (int i = 0; i < pages; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_TRUE(text[i].contains("COMUNE DI PROVA"));
            EXPECT_TRUE(text[i].contains("Elenco Uffici"));
            EXPECT_TRUE(text[i].contains(date));
            // The total already stands on page 1, so paintGrid has to know the number of pages
            // before it finishes drawing the first.
            EXPECT_TRUE(text[i].contains(QStringLiteral("Pagina %1 di %2").arg(i + 1).arg(pages)));
            EXPECT_TRUE(text[i].contains("Denominazione ufficio"));  // titles on every page
            EXPECT_FALSE(text[i].contains("Colonna nascosta"));
            // The pages are joined so that the order is also checked across page breaks, where a
            // row could most easily be lost or printed twice.
            all += text[i];
        }
        // Every row printed once, in order.
        int last = -1;
        for (int i = 1; i <= 150; ++i) {
            const QString name = QStringLiteral("UFFICIO %1").arg(i, 3, 10, QLatin1Char('0'));
            const int at = all.indexOf(name);
            // A missing name gives -1, which is never greater than the previous position, so this
            // line catches both a lost row and a wrong order.
            EXPECT_GT(at, last) << name.toStdString();
            EXPECT_EQ(all.count(name), 1) << name.toStdString();
            last = at;
        }
        if (landscape)
            EXPECT_GT(pages, portraitPages);  // a landscape page holds fewer rows
        else
            portraitPages = pages;
    }
}

TEST_F(GridsTest, LongTextsWrapInsideTheirCellInsteadOfBeingCut)
{
    officesGrid(1);
    grids::GridPrintout p = grids::collectGrid(*grid);
    // The offices grid gives one column, so the second must be added in three places: its caption
    // here, its width on the next line and its text in the row.
    p.captions << QStringLiteral("Note");
    p.widths = {100, 20};  // a narrow second column
    const QString words = QStringLiteral("PRIMA SECONDA TERZA QUARTA QUINTA SESTA SETTIMA OTTAVA NONA DECIMA");
    p.rows[0] << words;
    const QString pdf = env->folder() + "/wrap.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // One row must still fit on one page after wrapping.
    ASSERT_EQ(grids::paintGrid(printer, p), 1);
    const QString text = pdfPagesText(pdf).value(0);
    // Words are searched one by one because wrapping puts them on different lines. If the cell
    // were cut, the last ones, such as DECIMA, would be missing.
    for (const QString& w : words.split(' '))
        EXPECT_TRUE(text.contains(w)) << w.toStdString();
}

TEST_F(GridsTest, PrintGridOpensThePreviewWithTheOrientationAndPrintsThroughIt)
{
    officesGrid(3);
    for (const bool landscape : {true, false}) {
        const QString pdf = env->folder() + (landscape ? "/preview-l.pdf" : "/preview-p.pdf");
        // Without this flag the expectations inside the script would pass unnoticed if no dialog
        // were ever opened.
        bool seen = false;
        // The script captures the loop's variables by reference; that works because PrintGrid is
        // called, and the script run, within the same iteration.
        env->ui.dialogScripts.push_back([&](QDialog& d) {
            auto* preview = qobject_cast<QPrintPreviewDialog*>(&d);
            // EXPECT is used with an explicit return because the ASSERT macros return nothing and
            // would not compile in a function that returns int.
            EXPECT_NE(preview, nullptr);
            if (!preview)
                return int(QDialog::Rejected);
            seen = true;
            QPrinter* printer = preview->printer();
            EXPECT_EQ(printer->pageLayout().orientation(), landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
            const QMarginsF margins = printer->pageLayout().margins(QPageLayout::Millimeter);
            // A small tolerance, since converting margins between units can round them.
            EXPECT_NEAR(margins.left(), 1.0, 0.01);
            EXPECT_NEAR(margins.top(), 1.0, 0.01);
            // "Print" from the preview, into a file.
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            // This is the signal the preview sends when it wants its pages drawn, so it runs the
            // painting that PrintGrid connected. The file must be complete before the script
            // returns, since it is read right after PrintGrid ends.
            emit preview->paintRequested(printer);
            return int(QDialog::Rejected);
        });
        dm->PrintGrid(QStringLiteral("Elenco Uffici"), grid.get(), landscape);
        ASSERT_TRUE(seen);
        EXPECT_EQ(pdfPages(pdf), 1);
        const QSizeF size = pdfPageSize(pdf);
        EXPECT_EQ(size.width() > size.height(), landscape);
        const QString text = pdfPagesText(pdf).value(0);
        // Here the heading was not set by the test: PrintGrid has to take it from ConfManager.
        EXPECT_TRUE(text.contains("COMUNE DI PROVA"));
        EXPECT_TRUE(text.contains("Elenco Uffici")) << text.toStdString();
        EXPECT_TRUE(text.contains("Pagina 1 di 1"));
        EXPECT_TRUE(text.contains("UFFICIO 003"));
    }
}

TEST_F(GridsTest, WorkbookNameKeepsTheListsBaseName)
{
    // Only a final ".xls" is replaced: inner dots and letter case stay, and a name without
    // extension just gets ".xlsx" added.
    const std::vector<std::pair<QString, QString>> cases = {
        {"uffici.xls", "uffici.xlsx"}, {"PLICH_MUI.xls", "PLICH_MUI.xlsx"}, {"contratti", "contratti.xlsx"},
        {"elenco.soggetti.xls", "elenco.soggetti.xlsx"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(grids::workbookFileName(in), out);
}

class ExportTest : public GridsTest {
protected:
    void SetUp() override
    {
        // The base SetUp creates the environment, so nothing that uses dm may come before it.
        GridsTest::SetUp();
        db::Transaction t(dm->Database);
        const QString sql = QStringLiteral(
            "insert into CONTRATTI (CONTRATTO_ID, NUMERO_CONTRATTO, DATA_CONTRATTO, IMPONIBILE_CONTRATTO, "
            "OGGETTO_CONTRATTO) values (:I, :N, :D, :A, :O)");
        // The subject holds characters that must be escaped in XML and an accented letter, so a
        // raw or wrongly encoded write would show when the sheet is read back.
        Query::exec(dm->Database, t, sql,
                    {{"I", 1}, {"N", "12/2024"}, {"D", QDate(2024, 3, 15)}, {"A", 1234.5},
                     {"O", QStringLiteral("Lavori di manutenzione & <riparazione> è urgente")}});
        // The empty QVariants are stored as NULL, which gives the second contract no date, amount
        // or subject.
        Query::exec(dm->Database, t, sql, {{"I", 2}, {"N", "13/2024"}, {"D", QVariant()}, {"A", QVariant()}, {"O", QVariant()}});
        Query::exec(dm->Database, t, sql,
                    {{"I", 3}, {"N", "14/2024"}, {"D", QDate(2025, 1, 2)}, {"A", 0.1}, {"O", QStringLiteral("Fornitura")}});
        t.commit();
        ds = dm->addDataSet(QStringLiteral("GridExportContratti"),
                            QStringLiteral("select * from CONTRATTI order by CONTRATTO_ID"), QStringLiteral("CONTRATTI"),
                            QStringLiteral("CONTRATTO_ID"));
        ds->open();
        model = std::make_unique<db::DataSetModel>(ds);
        model->setColumns({GridColumn{"CONTRATTO_ID", "Id"}, GridColumn{"NUMERO_CONTRATTO", "Numero"},
                           GridColumn{"DATA_CONTRATTO", "Data", GridColumn::Format::Date},
                           GridColumn{"IMPONIBILE_CONTRATTO", "Imponibile", GridColumn::Format::Amount},
                           GridColumn{"OGGETTO_CONTRATTO", "Oggetto"}});
        grid = std::make_unique<QTableView>();
        grid->setModel(model.get());
        // Hiding and moving act on the view only. After the move below the visual order is
        // Imponibile, Id (hidden), Numero, Data, Oggetto, so the sheet's columns A to D must be
        // Imponibile, Numero, Data and Oggetto.
        grid->setColumnHidden(0, true);
        // The user dragged "Imponibile" to the front.
        grid->horizontalHeader()->moveSection(3, 0);
        // Selection does not limit the export.
        grid->selectRow(1);
    }
    // The data set behind the model, kept so that tests can change how it fetches. The fixture
    // does not delete it.
    db::DataSet* ds = nullptr;
};

TEST_F(ExportTest, EveryRowAndVisibleColumnIsWrittenAndTheFileOpened)
{
    const QString chosen = env->folder() + "/contratti";  // typed without extension
    // The queued answer plays the user's choice in the save dialog, so it must be in place before
    // ExportGrid runs.
    env->ui.fileAnswers.push_back(chosen);
    dm->ExportGrid(grid.get(), QStringLiteral("contratti.xls"));

    const QString xlsx = chosen + ".xlsx";
    ASSERT_TRUE(QFile::exists(xlsx));
    EXPECT_EQ(env->ui.fileDialogTitles, std::vector<QString>({"Salva in"}));
    EXPECT_EQ(env->ui.openedFiles, std::vector<QString>({xlsx}));
    EXPECT_TRUE(env->ui.shown.empty());

    const auto cells = readSheet(xlsx);
    // An absent cell and an empty one both read as an empty string here, so the tests for absence
    // count the reference instead.
    const auto text = [&](const char* ref) {
        auto it = cells.find(QString::fromLatin1(ref));
        return it == cells.end() ? QString() : it->second.value;
    };
    // Spreadsheets store a date as a number of days; counted from 30 December 1899, 15 March 2024
    // becomes 45366.
    const auto serial = [](QDate d) { return QString::number(QDate(1899, 12, 30).daysTo(d)); };
    // Title row in the order shown, without the hidden column.
    EXPECT_EQ(text("A1"), "Imponibile");
    EXPECT_EQ(text("B1"), "Numero");
    EXPECT_EQ(text("C1"), "Data");
    EXPECT_EQ(text("D1"), "Oggetto");
    // Four visible columns end at D, so an E1 would mean that the hidden one was written too.
    EXPECT_EQ(cells.count("E1"), 0u);
    // Row 1: typed number and date, text with markup characters and accents intact.
    EXPECT_EQ(text("A2").toDouble(), 1234.5);
    // The amount must be a real number in the sheet, not text, or it could not be used in sums;
    // its look comes from the cell style checked next.
    EXPECT_FALSE(cells.at("A2").isText);
    EXPECT_TRUE(cells.at("A2").styled);
    EXPECT_EQ(text("B2"), "12/2024");
    EXPECT_TRUE(cells.at("B2").isText);
    EXPECT_EQ(text("C2"), serial(QDate(2024, 3, 15)));
    EXPECT_TRUE(cells.at("C2").styled);
    EXPECT_EQ(text("D2"), QStringLiteral("Lavori di manutenzione & <riparazione> è urgente"));
    // Row 2: empty values stay empty cells.
    EXPECT_EQ(cells.count("A3"), 0u);
    EXPECT_EQ(text("B3"), "13/2024");
    EXPECT_EQ(cells.count("C3"), 0u);
    EXPECT_EQ(cells.count("D3"), 0u);
    // Row 3.
    EXPECT_EQ(text("A4").toDouble(), 0.1);
    EXPECT_EQ(text("B4"), "14/2024");
    EXPECT_EQ(text("C4"), serial(QDate(2025, 1, 2)));
    EXPECT_EQ(text("D4"), "Fornitura");
    // Nothing beyond the last row.
    for (const auto& [ref, cell] : cells)
        EXPECT_LE(ref.mid(1).toInt(), 4) << ref.toStdString();
}

TEST_F(ExportTest, APartlyFetchedListIsExportedAndPrintedWhole)
{
    // With packets of one row, the refresh leaves the model holding only the first contract, as in
    // a long list not yet scrolled. Export must fetch the other two itself.
    ds->setFetchPacket(1);
    ds->refresh();
    ASSERT_EQ(model->rowCount(), 1);
    // This name already ends in .xlsx, and reading the same path back proves that the extension is
    // not added twice.
    const QString chosen = env->folder() + "/parziale.xlsx";
    env->ui.fileAnswers.push_back(chosen);
    dm->ExportGrid(grid.get(), QStringLiteral("contratti.xls"));
    const auto cells = readSheet(chosen);
    // Column B holds the contract number, the only visible field filled in all three rows.
    for (const char* ref : {"B2", "B3", "B4"})
        EXPECT_EQ(cells.count(QString::fromLatin1(ref)), 1u) << ref;
    EXPECT_EQ(cells.at("B4").value, "14/2024");

    // The export may have fetched everything, so the list is cut back to one row before
    // collectGrid is tried on it.
    ds->refresh();
    ASSERT_EQ(model->rowCount(), 1);
    const grids::GridPrintout p = grids::collectGrid(*grid);
    ASSERT_EQ(p.rows.size(), 3);
    // Columns follow the order shown, so index 1 is Numero, after the moved Imponibile; row 2 is
    // the third contract.
    EXPECT_EQ(p.rows.at(2).at(1), "14/2024");
}

TEST_F(ExportTest, CancelledSaveDialogWritesAndOpensNothing)
{
    // No answer is queued, which the environment treats as a cancelled dialog. The folder listing
    // is taken first so that a file written under any name would be noticed.
    const QStringList before = QDir(env->folder()).entryList(QDir::Files);
    dm->ExportGrid(grid.get(), QStringLiteral("contratti.xls"));
    EXPECT_EQ(env->ui.fileDialogTitles.size(), 1u);
    EXPECT_TRUE(env->ui.openedFiles.empty());
    EXPECT_TRUE(env->ui.shown.empty());
    EXPECT_EQ(QDir(env->folder()).entryList(QDir::Files), before);
}

TEST_F(ExportTest, AFileThatCannotBeWrittenIsReportedAndNotOpened)
{
    // The parent folder does not exist, so the file cannot be created.
    const QString bad = env->folder() + "/no-such-folder/contratti.xlsx";
    env->ui.fileAnswers.push_back(bad);
    dm->ExportGrid(grid.get(), QStringLiteral("contratti.xls"));
    EXPECT_TRUE(env->ui.openedFiles.empty());
    // The size is asserted because the next lines read the first message, which would be out of
    // range in an empty list.
    ASSERT_EQ(env->ui.shown.size(), 1u);
    EXPECT_EQ(env->ui.shown[0].icon, ui::Icon::Warning);
    EXPECT_TRUE(env->ui.shown[0].text.contains(bad));
    EXPECT_FALSE(QFile::exists(bad));
}

} // namespace
