#pragma once
// Writing scanned pages as one document: a multi-page PDF (each page as
// large as the scanned area, the image at its own resolution) or a
// multi-page TIFF (one directory a page; one-bit pages compressed CCITT
// Group 4, grey and colour pages with Deflate). The file is written whole
// or not at all.

#include <QImage>
#include <QList>
#include <QString>

namespace qrv {

// The resolution of a page in dots per inch (the given default when the
// image carries none).
int PageDpiX(const QImage& page, int fallback = 200);
int PageDpiY(const QImage& page, int fallback = 200);

// True when the name asks for a TIFF file: extension "tif" or "tiff" in
// any case.
bool IsTiffName(const QString& fileName);

// Each writes every page into one file; false with the reason in error.
bool SavePagesAsPdf(const QList<QImage>& pages, const QString& fileName, QString* error = nullptr);
bool SavePagesAsTiff(const QList<QImage>& pages, const QString& fileName, QString* error = nullptr);
// TIFF or PDF after the name.
bool SaveScannedPages(const QList<QImage>& pages, const QString& fileName, QString* error = nullptr);

} // namespace qrv
