/*
 * Turns a list of page images into one multi-page PDF or TIFF, chosen by the file name's
 * extension. Both writers pass each page through rasterOf, which settles it as one-bit, 8-bit grey
 * or RGB rows without padding, and take its physical size from the resolution stored in the image.
 * The document is built wholly in memory, and writeWhole puts it on disk only once it is complete,
 * so a failure while encoding leaves the target file as it was. Failures come back as false with
 * an Italian text.
 */
#include "register/contracts/scanner/ScanOutput.h"

#include <QBuffer>
#include <QFileInfo>
#include <QSaveFile>

#include <podofo/podofo.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace qrv {

namespace {

// QImage keeps whole dots per metre, so rounding is needed: 300 dpi is stored as 11811, and 11811
// * 0.0254 = 299.9994 would truncate to 299. A zero or negative result gives the fallback.
int dpiOf(int dotsPerMeter, int fallback)
{
    const int dpi = int(std::lround(dotsPerMeter * 0.0254));
    return dpi > 0 ? dpi : fallback;
}

bool isMono(const QImage& img) { return img.format() == QImage::Format_Mono || img.format() == QImage::Format_MonoLSB; }

// A one-bit page as rows of bits, most significant first, a set bit black.
QImage blackIsOne(const QImage& page)
{
    QImage m = page.convertToFormat(QImage::Format_Mono);
    // The colour table decides which bit value is black. With black at index 0 the bits are
    // flipped, so 00001111 becomes 11110000, and the table is swapped with them to keep the
    // picture looking the same.
    if (m.colorCount() == 2 && qGray(m.color(0)) < qGray(m.color(1))) {
        m.invertPixels();
        m.setColorTable({m.color(1), m.color(0)});
    }
    return m;
}

// Grey pages are grey by their format: a colour scan stays in colour even
// when what was scanned has no colour.
bool isGray(const QImage& img)
{
    return img.format() == QImage::Format_Grayscale8 || img.format() == QImage::Format_Grayscale16;
}

// The page's pixels as the files want them: packed rows of one-bit, 8-bit
// grey or 8-bit RGB samples.
struct Raster {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;
    int samples = 1;
    // Bytes that carry pixels, without the padding QImage adds to align its scan lines to four
    // bytes.
    int rowBytes = 0;
    // Must live as long as the pointers row() hands out, which point into it.
    QImage image;  // the converted image the rows come from
    const uchar* row(int y) const { return image.constScanLine(y); }
};

Raster rasterOf(const QImage& page)
{
    Raster r;
    r.width = page.width();
    r.height = page.height();
    if (isMono(page)) {
        r.image = blackIsOne(page);
        r.bitsPerSample = 1;
        // Rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2 bytes, though the scan line
        // occupies 4.
        r.rowBytes = (r.width + 7) / 8;
    } else if (isGray(page)) {
        // 16-bit grey is reduced to 8 bits here.
        r.image = page.convertToFormat(QImage::Format_Grayscale8);
        r.rowBytes = r.width;
    } else {
        r.image = page.convertToFormat(QImage::Format_RGB888);
        r.samples = 3;
        r.rowBytes = r.width * 3;
    }
    return r;
}

// Always returns false, so a caller can set the text and leave in one statement; error may be
// null.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// QSaveFile writes to a temporary file and replaces the target only at commit, so a short write or
// a full disk leaves an existing file intact.
bool writeWhole(const QString& fileName, const char* data, qint64 size, QString* error)
{
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(data, size) != size || !out.commit())
        return fail(error, QStringLiteral("Impossibile scrivere il file %1.").arg(fileName));
    return true;
}

// libtiff writes into a buffer in memory through these.
tsize_t tiffRead(thandle_t h, tdata_t data, tsize_t size)
{
    return static_cast<QBuffer*>(h)->read(static_cast<char*>(data), size);
}
tsize_t tiffWrite(thandle_t h, tdata_t data, tsize_t size)
{
    return static_cast<QBuffer*>(h)->write(static_cast<const char*>(data), size);
}
toff_t tiffSeek(thandle_t h, toff_t off, int whence)
{
    auto* b = static_cast<QBuffer*>(h);
    // The offset is unsigned; the cast brings back a negative step for moves relative to the
    // position or the end.
    qint64 pos = qint64(off);
    if (whence == SEEK_CUR)
        pos += b->pos();
    else if (whence == SEEK_END)
        pos += b->size();
    if (pos > b->size()) {
        // Seeking past the end and writing later leaves zeros between.
        const qint64 grow = pos - b->size();
        // Seeking to 100 in a buffer of 60 bytes appends 40 zeros.
        b->buffer().append(QByteArray(grow, '\0'));
    }
    return b->seek(pos) ? toff_t(pos) : toff_t(-1);
}
// Nothing to close: the buffer belongs to SavePagesAsTiff, which reads it after TIFFClose.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return toff_t(static_cast<QBuffer*>(h)->size()); }
// Zero says that mapping is not available, so libtiff goes through the read callback.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

} // namespace

int PageDpiX(const QImage& page, int fallback) { return dpiOf(page.dotsPerMeterX(), fallback); }
int PageDpiY(const QImage& page, int fallback) { return dpiOf(page.dotsPerMeterY(), fallback); }

bool IsTiffName(const QString& fileName)
{
    // Only the last suffix counts, in any case: "a.Tif" is a TIFF name, "a.tif.pdf" is not.
    const QString ext = QFileInfo(fileName).suffix().toUpper();
    return ext == QLatin1String("TIF") || ext == QLatin1String("TIFF");
}

bool SavePagesAsPdf(const QList<QImage>& pages, const QString& fileName, QString* error)
{
    using namespace PoDoFo;
    if (pages.isEmpty())
        return fail(error, QStringLiteral("Nessuna pagina da salvare."));
    try {
        PdfMemDocument doc;
        for (const QImage& page : pages) {
            const Raster r = rasterOf(page);
            // Rows are packed end to end, since the image stream has no room for QImage's row
            // padding.
            std::vector<char> data(size_t(r.rowBytes) * size_t(r.height));
            for (int y = 0; y < r.height; ++y) {
                char* dst = data.data() + size_t(y) * size_t(r.rowBytes);
                std::memcpy(dst, r.row(y), size_t(r.rowBytes));
                // In a one-bit grey PDF image a set bit is white.
                if (r.bitsPerSample == 1)
                    for (int i = 0; i < r.rowBytes; ++i)
                        dst[i] = char(~uchar(dst[i]));
            }
            PdfImage image(&doc);
            image.SetImageColorSpace(r.samples == 3 ? ePdfColorSpace_DeviceRGB : ePdfColorSpace_DeviceGray);
            PdfMemoryInputStream stream(data.data(), pdf_long(data.size()));
            image.SetImageData(unsigned(r.width), unsigned(r.height), unsigned(r.bitsPerSample), &stream);
            // The page is the scanned area: its size in points from the resolution.
            const double sx = 72.0 / PageDpiX(page), sy = 72.0 / PageDpiY(page);
            // At 300 dpi a point scale of 72 / 300 = 0.24 makes 2480 pixels 595.2 points wide.
            // DrawImage takes the same scales, so the image fills the page exactly.
            PdfPage* pdfPage = doc.CreatePage(PdfRect(0, 0, r.width * sx, r.height * sy));
            PdfPainter painter;
            painter.SetPage(pdfPage);
            painter.DrawImage(0, 0, &image, sx, sy);
            // The painter must finish the page before the document is written.
            painter.FinishPage();
        }
        PdfRefCountedBuffer buffer;
        PdfOutputDevice device(&buffer);
        doc.Write(&device);
        return writeWhole(fileName, buffer.GetBuffer(), qint64(device.GetLength()), error);
    } catch (const PdfError& e) {
        return fail(error, QStringLiteral("Errore durante la creazione del PDF: %1")
                               .arg(QString::fromUtf8(PdfError::ErrorMessage(e.GetError()))));
    }
}

bool SavePagesAsTiff(const QList<QImage>& pages, const QString& fileName, QString* error)
{
    if (pages.isEmpty())
        return fail(error, QStringLiteral("Nessuna pagina da salvare."));
    QBuffer memory;
    // Readable as well as writable, because libtiff goes back over earlier directories to link
    // each new page.
    memory.open(QIODevice::ReadWrite);
    TIFF* tif = TIFFClientOpen("scansione", "w", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                               tiffMap, tiffUnmap);
    if (!tif)
        return fail(error, QStringLiteral("Impossibile creare il file TIFF."));
    bool ok = true;
    const int count = int(pages.size());
    for (int n = 0; n < count && ok; ++n) {
        const QImage& page = pages[n];
        const Raster r = rasterOf(page);
        // The tags are set again for every page, as TIFFWriteDirectory starts an empty directory,
        // and before the first row, which fixes the layout.
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(n), uint16_t(count));
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(r.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(r.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(r.bitsPerSample));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(r.samples));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(PageDpiX(page)));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(PageDpiY(page)));
        if (r.bitsPerSample == 1) {
            // Fax compression for black and white: a set bit is black.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            // The whole page is a single strip.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(r.height));
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, r.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            // Asked for after the size, sample and compression tags, on which the strip size
            // depends.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        }
        std::vector<uchar> row(size_t(r.rowBytes));
        for (int y = 0; y < r.height && ok; ++y) {
            // TIFFWriteScanline takes a writable buffer and may change it, so it gets a copy of
            // the row.
            std::memcpy(row.data(), r.row(y), row.size());
            ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif) != 0;
    }
    // Closes on failure too, and before memory is read, since closing flushes what libtiff still
    // holds.
    TIFFClose(tif);
    if (!ok)
        return fail(error, QStringLiteral("Errore durante la scrittura del file TIFF."));
    return writeWhole(fileName, memory.data().constData(), memory.size(), error);
}

bool SaveScannedPages(const QList<QImage>& pages, const QString& fileName, QString* error)
{
    // Any name without a TIFF suffix, even one with no suffix, gets a PDF; the name itself is not
    // changed.
    return IsTiffName(fileName) ? SavePagesAsTiff(pages, fileName, error) : SavePagesAsPdf(pages, fileName, error);
}

} // namespace qrv
