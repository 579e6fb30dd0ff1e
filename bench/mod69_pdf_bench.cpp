// Times filling and flattening the three-page Mod. 69 with every field
// set (6 rows of frames B and C, 12 of frame D, 5 delegators): loading the
// template once, then per form setting the values, drawing them into a copy
// of the pages (Execute) and joining into the result file (Finalize).
//
//   mod69_pdf_bench [forms]
#include "bench/BenchSupport.h"
#include "core/ui/ScriptedUi.h"
#include "filings/FPdf.h"
#include "filings/forms/print/FormTemplates.h"
#include "filings/forms/print/PDFReports.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qrv;

namespace {

// Fixed sample data with no input and no clock, so each run of the bench fills the same values.
// The caller turns it into field values once, before any timing starts.
Mod69PrintData fullForm()
{
    Mod69PrintData d;
    d.uffRegDenom = QStringLiteral("DIREZIONE PROVINCIALE DI SIENA");
    d.numeroContratto = QStringLiteral("1234/2024");
    d.tipologiaAtto = QStringLiteral("LOCAZIONE");
    d.richCodFis = QStringLiteral("80012345678");
    d.authorityCodFis = QStringLiteral("80012345678");
    d.dataContratto = QDate(2024, 3, 4);
    d.dataFineProroga = QDate(2028, 3, 3);
    d.usoAbitativo = QStringLiteral("S");
    d.adempimento = QStringLiteral("REG");
    // The row number also feeds the dates and amounts: row 6 gets 6 January 1970 and 1500.0 * 6 =
    // 9000. As the day of the month it must stay within 31 for the date to be valid.
    for (int i = 1; i <= 6; ++i) {
        d.qb.append({QString::number(i), QStringLiteral("RSSMRA70A01H501Z"), QStringLiteral("ROSSI"), QStringLiteral("MARIO"),
                     QStringLiteral("SIENA"), QStringLiteral("SI"), QDate(1970, 1, i), QStringLiteral("M"),
                     QStringLiteral("53100"), QStringLiteral("SIENA"), QStringLiteral("SI"), QStringLiteral("VIA ROMA"),
                     QString::number(i)});
        d.qc.append({QString::number(i), QStringLiteral("S1"), QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("S"),
                     1500.0 * i, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")},
                     {QStringLiteral("5"), QStringLiteral("6")}});
    }
    // The numbers differ from row to row: 101 and 2001 in the first, 112 and 2012 in the last.
    for (int i = 1; i <= 12; ++i)
        d.qd.append({QString::number(i), QStringLiteral("I726"), QStringLiteral("U"), QStringLiteral("I"), QString(),
                     QString::number(100 + i), QString::number(2000 + i), QString(), QString::number(i), QStringLiteral("N")});
    for (int i = 1; i <= 5; ++i)
        d.delegantiCodFis << QStringLiteral("BNCNNA80A41I726X");
    d.delCogn = QStringLiteral("VERDI");
    d.delNome = QStringLiteral("LUIGI");
    d.delCodFis = QStringLiteral("VRDLGU80A01I726Y");
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Lives until the end of main, where its list of opened files decides the exit code.
    ui::ScriptedUi ui;
    // At least one form, so that a zero or negative argument cannot leave the medians without
    // samples.
    const int forms = std::max(1, bench::argument(argc, argv, 1, 20));
    // Declared before the PDF object and so destroyed after it; the folder goes with its files on
    // the early returns too.
    QTemporaryDir dir;
    const QString templatePath = dir.filePath(QStringLiteral("MOD69.pdf"));
    if (!WriteMod69Template(templatePath)) {
        std::fprintf(stderr, "template not written\n");
        return 1;
    }
    const PdfFieldValues values = Mod69FieldValues(fullForm());

    QElapsedTimer load;
    // Started before the object is constructed, so the load time includes the constructor.
    load.start();
    TFPdf pdf;
    pdf.setPDFFormName(templatePath);
    const double loadMs = load.nsecsElapsed() / 1e6;

    pdf.setAction(TActionType::atPreview);
    pdf.setOutDir(dir.path() + QLatin1Char('/'));
    std::vector<double> fill, join;
    for (int i = 0; i < forms; ++i) {
        QElapsedTimer t;
        t.start();
        // A name of its own for each form, so that no result replaces an earlier one. This setup
        // already counts in the fill time.
        pdf.setMergedFileName(dir.filePath(QStringLiteral("MOD69_%1.pdf").arg(i)));
        pdf.Initialize();
        pdf.setUseMergeFiles(true);
        pdf.SetOutPDFFile(QStringLiteral("~MOD69_%1_1.pdf").arg(i), QString());
        for (const auto& [name, value] : values)
            pdf.SetField(name, value);
        if (!pdf.Execute()) {
            std::fprintf(stderr, "fill failed\n");
            return 1;
        }
        fill.push_back(t.nsecsElapsed() / 1e6);
        // Back to zero, so the join time leaves out the fill.
        t.restart();
        if (!pdf.Finalize(true)) {
            std::fprintf(stderr, "join failed\n");
            return 1;
        }
        join.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("Mod. 69, %d fields, %d forms\n", static_cast<int>(values.size()), forms);
    // the same text under every locale
    auto ms = [](double v) { return bench::fixed(v, 2).rightJustified(8).toLatin1(); };
    std::printf("  template load:            %s ms (once)\n", ms(loadMs).constData());
    std::printf("  fill + flatten (median):  %s ms per form\n", ms(bench::median(fill)).constData());
    std::printf("  join + write (median):    %s ms per form\n", ms(bench::median(join)).constData());
    // The sum of two medians, not the median of the sums: fills of 1, 2, 9 and joins of 9, 2, 1
    // give 2 + 2 = 4, while the whole forms took 10, 4, 10, with median 10.
    std::printf("  whole form (median sum):  %s ms per form\n",
                ms(bench::median(fill) + bench::median(join)).constData());
    // Succeeds only if as many files were opened as forms made: 19 opened for 20 forms returns 1,
    // though the times are already printed.
    return ui.openedFiles.size() == static_cast<size_t>(forms) ? 0 : 1;
}
