/*
 * Runs pdftotext, turns its -bbox output into pages of words with boxes, and picks the words
 * standing in a rectangle. ReadPdfWords gets its text through RunPdfTool, whose failure gives
 * empty output and so no pages. PdfWordsIn then works on one of those pages.
 */
#include "support/PdfWords.h"

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace qrv::test {

QByteArray RunPdfTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot be started also ends here, as does one still running after 120 s.
    // ADD_FAILURE marks the test as failed but lets it go on, so callers must cope with the empty
    // result.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

namespace {
QString unescaped(QString s)
{
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // The ampersand comes last: "&amp;lt;" must become "&lt;" and not "<".
    s.replace(QStringLiteral("&apos;"), QStringLiteral("'")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}
} // namespace

std::vector<PdfPageWords> ReadPdfWords(const QString& pdf)
{
    const QString html = QString::fromUtf8(RunPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    static const QRegularExpression pageRe(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
    static const QRegularExpression wordRe(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">(.*?)</word>"));
    std::vector<PdfPageWords> pages;
    for (const QString& line : html.split(QLatin1Char('\n'))) {
        // A word belongs to the last page line seen before it; words ahead of the first page are
        // ignored.
        if (const auto m = pageRe.match(line); m.hasMatch())
            pages.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), {}});
        else if (const auto w = wordRe.match(line); w.hasMatch() && !pages.empty())
            pages.back().words.push_back({unescaped(w.captured(5)), w.captured(1).toDouble(), w.captured(2).toDouble(),
                                          w.captured(3).toDouble(), w.captured(4).toDouble()});
    }
    return pages;
}

QStringList PdfWordsIn(const PdfPageWords& page, double left, double top, double width, double height, bool* outside,
                       double tolerance)
{
    std::vector<const PdfWord*> inside;
    // Turns the bottom-left origin into the words' top-left one. On a page 842 high, top 800 and
    // height 20 give upper 42 and lower 62.
    const double upper = page.height - top;
    const double lower = upper + height;
    for (const PdfWord& w : page.words) {
        const double cx = (w.xMin + w.xMax) / 2, cy = (w.yMin + w.yMax) / 2;
        if (cx <= left || cx >= left + width || cy <= upper || cy >= lower)
            continue;
        // The flag is only ever set, not cleared, so the caller must start it at false and can
        // gather it over several calls.
        if (outside && (w.xMin < left - tolerance || w.xMax > left + width + tolerance || w.yMin < upper - tolerance
                        || w.yMax > lower + tolerance))
            *outside = true;
        inside.push_back(&w);
    }
    // reading order: lines top down, words left to right (pdftotext's own
    // order may put a word of a field after text around it)
    std::sort(inside.begin(), inside.end(), [](const PdfWord* a, const PdfWord* b) {
        if (std::abs(a->yMax - b->yMax) > 2)
            return a->yMax < b->yMax;
        return a->xMin < b->xMin;
    });
    QStringList out;
    for (const PdfWord* w : inside)
        out << w->text;
    return out;
}

} // namespace qrv::test
