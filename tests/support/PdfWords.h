#pragma once
// Reading a written PDF back with poppler: the words of each page with their
// boxes (pdftotext -bbox), and the words that stand inside a rectangle.

#include <QString>
#include <QStringList>
#include <vector>

namespace qrv::test {

struct PdfWord {
    QString text;
    double xMin, yMin, xMax, yMax; // points from the top-left corner of the page
};

struct PdfPageWords {
    double width = 0, height = 0;
    std::vector<PdfWord> words;
};

// The pages of the file; empty (after a test failure) when pdftotext fails.
std::vector<PdfPageWords> ReadPdfWords(const QString& pdf);

// The words whose centre lies in the rectangle (PDF points, origin at the
// bottom-left corner, top = upper edge), in reading order; *outside is set
// when such a word reaches beyond the rectangle by more than the tolerance.
QStringList PdfWordsIn(const PdfPageWords& page, double left, double top, double width, double height,
                       bool* outside = nullptr, double tolerance = 0.5);

// Runs a tool and returns its standard output; empty (after a test
// failure) when it fails.
QByteArray RunPdfTool(const QString& program, const QStringList& args);

} // namespace qrv::test
