// Scanning through SANE's "test" backend (a configuration folder whose
// dll.conf lists only "test"): the sources and their colour modes, the
// acquisition loop driven by the answers to "another page?", the pages
// saved as one PDF (read back with poppler) or one TIFF (read back with
// libtiff) at the chosen resolution, no source at all, SANE's errors told
// in Italian with nothing kept, cancelling a running acquisition, the zoom.

#include "register/contracts/scanner/SaneScanner.h"
#include "register/contracts/scanner/ScanOutput.h"
#include "register/contracts/scanner/TfrmTwain.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"

#include "core/ui/ScriptedUi.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QCheckBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>

using namespace qrv;

namespace {

// SANE reads its configuration folder once per process: one folder whose
// dll.conf lists only "test", for the whole test program.
void useTestBackend()
{
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir;
        QFile f(d->filePath("dll.conf"));
        f.open(QIODevice::WriteOnly);
        f.write("test\n");
        f.close();
        qputenv("SANE_CONFIG_DIR", d->path().toLocal8Bit());
        return d;
    }();
    (void)dir;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

int pdfPages(const QString& file)
{
    const auto m = QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {file}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// One line of "pdfimages -list" per image: width, height, colour, bpc, x-ppi, y-ppi.
QList<QStringList> pdfImages(const QString& file)
{
    QList<QStringList> out;
    const QStringList lines = run("pdfimages", {"-list", file}).split('\n', Qt::SkipEmptyParts);
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].simplified().split(' ');
        if (f.size() >= 14)
            out << QStringList{f[3], f[4], f[5], f[7], f[12], f[13]};
    }
    return out;
}

struct TiffDir {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0;
    float xres = 0, yres = 0;
};

QList<TiffDir> tiffDirs(const QString& file)
{
    QList<TiffDir> out;
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return out;
    do {
        TiffDir d;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &d.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &d.compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &d.photometric);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &d.xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &d.yres);
        // Every row must decode.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < d.height; ++y)
            if (TIFFReadScanline(t, row.data(), y, 0) < 0)
                d.width = 0;
        out << d;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

int selectedColour(TfrmTwain& frm)
{
    QListWidgetItem* item = frm.lwColori->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

void chooseColour(TfrmTwain& frm, int code)
{
    for (int i = 0; i < frm.lwColori->count(); ++i)
        if (frm.lwColori->item(i)->data(Qt::UserRole).toInt() == code)
            frm.lwColori->setCurrentRow(i);
}

// A small, quick acquisition: 50 dpi, one inch by one and a half.
void smallArea(TfrmTwain& frm, int dpiX = 50, int dpiY = 50)
{
    frm.cbDpiX->setEditText(QString::number(dpiX));
    frm.cbDpiY->setEditText(QString::number(dpiY));
    frm.chkAbilitata->setChecked(true);
    frm.edSinistra->setText("0");
    frm.edAlto->setText("0,1");  // typed with a comma, as an Italian user does
    frm.edDestra->setText("1");
    frm.edBasso->setText("1.6");
}

class Scanner : public ::testing::Test {
protected:
    Scanner()
    {
        test::ensureApp();
        useTestBackend();
    }
    ui::ScriptedUi ui;
    QTemporaryDir out;
};

} // namespace

TEST(ScanOutputNames, TifAndTiffGiveTiff)
{
    for (const auto& [name, tiff] : std::vector<std::pair<QString, bool>>{{"a.tif", true},
                                                                          {"a.TIF", true},
                                                                          {"a.tiff", true},
                                                                          {"dir.x/a.TiFf", true},
                                                                          {"a.pdf", false},
                                                                          {"a.tif.pdf", false},
                                                                          {"a", false},
                                                                          {"tif", false}})
        EXPECT_EQ(IsTiffName(name), tiff) << name.toStdString();
    EXPECT_EQ(PixelTypeName(0), "Bianco/Nero");
    EXPECT_EQ(PixelTypeName(1), "Scala di grigi");
    EXPECT_EQ(PixelTypeName(2), "RGB");
    EXPECT_EQ(PixelTypeName(9), "LAB");
    EXPECT_EQ(PixelTypeName(10), "");
}

TEST(ScanOutputFiles, OneBitPagesKeepTheirPixels)
{
    test::ensureApp();
    QTemporaryDir dir;
    // A page with a black frame and a black square, set bits black.
    QImage page(64, 40, QImage::Format_Mono);
    page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    page.fill(0);
    for (int x = 0; x < 64; ++x)
        page.setPixel(x, 0, 1), page.setPixel(x, 39, 1);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            page.setPixel(x, y, 1);
    page.setDotsPerMeterX(int(300 / 0.0254 + 0.5));
    page.setDotsPerMeterY(int(300 / 0.0254 + 0.5));
    const QString tif = dir.filePath("p.tif");
    ASSERT_TRUE(SavePagesAsTiff({page, page}, tif));
    const QList<TiffDir> dirs = tiffDirs(tif);
    ASSERT_EQ(dirs.size(), 2);
    EXPECT_EQ(dirs[0].compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(dirs[0].bits, 1);
    EXPECT_FLOAT_EQ(dirs[0].xres, 300);
    // Read back through Qt's own TIFF reading? Not every build has it:
    // through libtiff, a set bit black.
    TIFF* t = TIFFOpen(QFile::encodeName(tif).constData(), "r");
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    int black = 0;
    for (uint32_t y = 0; y < 40; ++y) {
        TIFFReadScanline(t, row.data(), y, 0);
        for (int x = 0; x < 64; ++x)
            black += (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
    }
    TIFFClose(t);
    EXPECT_EQ(black, 64 * 2 + 100);

    // In the PDF the same page renders black where it is black.
    const QString pdf = dir.filePath("p.pdf");
    ASSERT_TRUE(SavePagesAsPdf({page}, pdf));
    run("pdftoppm", {"-r", "300", "-gray", pdf, dir.filePath("r")});
    QImage rendered(dir.filePath("r-1.pgm"));
    ASSERT_FALSE(rendered.isNull());
    EXPECT_EQ(rendered.size(), QSize(64, 40));
    EXPECT_LT(qGray(rendered.pixel(15, 15)), 60);
    EXPECT_GT(qGray(rendered.pixel(40, 25)), 200);
}

TEST_F(Scanner, SourcesAndTheirColourModes)
{
    TfrmTwain frm;
    EXPECT_EQ(frm.windowTitle(), "Acquisizione da scanner");
    frm.show();
    ASSERT_EQ(frm.lwScanner->count(), 2);
    EXPECT_TRUE(frm.lwScanner->item(0)->text().contains("test:0"));
    EXPECT_EQ(frm.lwScanner->currentRow(), 0);
    QStringList colours;
    for (int i = 0; i < frm.lwColori->count(); ++i)
        colours << frm.lwColori->item(i)->text();
    EXPECT_EQ(colours, (QStringList{"Bianco/Nero", "Scala di grigi", "RGB"}));
    EXPECT_EQ(selectedColour(frm), pixeltype::ScalaGrigi);
    EXPECT_FALSE(frm.edSinistra->isEnabled());
    EXPECT_EQ(frm.bChiudi->text(), "2. Chiudi");
    // Negotiation reads back what the source took: the capture area in
    // inches (the test source measures millimetres) and the resolution.
    smallArea(frm, 75, 75);
    EXPECT_TRUE(frm.edSinistra->isEnabled());
    frm.bNegoziazione->click();
    EXPECT_EQ(frm.cbDpiY->currentText(), "75");
    EXPECT_EQ(frm.edBasso->text(), "1.61");  // 41 mm, the nearest the source takes
    EXPECT_EQ(frm.edDestra->text(), "0.98");
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
}

// Three "Yes" give four pages, saved in the format the name asks for.
struct SaveCase {
    int colour;
    const char* fileName;
    bool tiff;
    int bits;
    int samples;
    int dpiX;
    int dpiY;
};

class ScannerSave : public Scanner, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ScannerSave, ThreeYesGiveFourPagesInOneFile)
{
    const SaveCase c = GetParam();
    ui.answers = {ui::Answer::Yes, ui::Answer::Yes, ui::Answer::Yes, ui::Answer::No};
    const QString target = out.filePath(QString::fromLatin1(c.fileName));
    ui.fileAnswers = {target};
    int pagesShown = -1;
    QString closeCaption, proposed;
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& frm = static_cast<TfrmTwain&>(d);
        frm.show();
        proposed = frm.finitdir;
        smallArea(frm, c.dpiX, c.dpiY);
        // After the capture area: showing the parameters again selects grey.
        chooseColour(frm, c.colour);
        frm.bAvvia->click();
        pagesShown = frm.lwPagine->count();
        closeCaption = frm.bChiudi->text();
        frm.bChiudi->click();
        return d.result();
    });
    const QString saved = ScanDocument(out.path(), QString());
    EXPECT_EQ(proposed, out.path());
    EXPECT_EQ(pagesShown, 4);
    EXPECT_EQ(closeCaption, "2. Salva && Chiudi");
    const QString expectedName = QFileInfo(target).suffix().isEmpty() ? target + ".pdf" : target;
    ASSERT_EQ(saved, expectedName);
    ASSERT_TRUE(QFileInfo::exists(saved));

    // What the user was asked and told, in order.
    const QString title = QCoreApplication::applicationName();
    ASSERT_EQ(ui.shown.size(), 6u);
    EXPECT_EQ(ui.shown[0].text, "Inserire una pagina del documento nello scanner selezionato.");
    EXPECT_EQ(ui.shown[0].icon, ui::Icon::Question);
    EXPECT_EQ(ui.shown[0].buttons, ui::Buttons::Ok);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(ui.shown[i].text, "Si vuole acquisire un'altra pagina del documento ?");
        EXPECT_EQ(ui.shown[i].buttons, ui::Buttons::YesNo);
        EXPECT_EQ(ui.shown[i].title, title);
    }
    EXPECT_EQ(ui.shown[5].text, "Acquisizione terminata.");

    // 1 x 1.5 inches at the chosen resolution.
    const int w = int(std::lround(25.0 / 25.4 * c.dpiX));  // 25 mm wide, 41 - 3 = 38 mm high as the source takes
    const int h = int(std::lround(38.0 / 25.4 * c.dpiY));
    if (c.tiff) {
        const QList<TiffDir> dirs = tiffDirs(saved);
        ASSERT_EQ(dirs.size(), 4);
        for (const TiffDir& d : dirs) {
            EXPECT_NEAR(int(d.width), w, 1);
            EXPECT_NEAR(int(d.height), h, 1);
            EXPECT_EQ(d.bits, c.bits);
            EXPECT_EQ(d.samples, c.samples);
            EXPECT_FLOAT_EQ(d.xres, float(c.dpiX));
            EXPECT_FLOAT_EQ(d.yres, float(c.dpiY));
            EXPECT_EQ(d.compression, c.bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE);
        }
    } else {
        EXPECT_EQ(pdfPages(saved), 4);
        const QList<QStringList> images = pdfImages(saved);
        ASSERT_EQ(images.size(), 4);
        for (const QStringList& im : images) {
            EXPECT_NEAR(im[0].toInt(), w, 1);
            EXPECT_NEAR(im[1].toInt(), h, 1);
            EXPECT_EQ(im[3].toInt(), c.bits);
            EXPECT_EQ(im[2], c.samples == 3 ? "rgb" : "gray");
            EXPECT_EQ(im[4].toInt(), c.dpiX);
            EXPECT_EQ(im[5].toInt(), c.dpiY);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ScannerSave,
    ::testing::Values(SaveCase{pixeltype::BiancoNero, "bn.tif", true, 1, 1, 50, 50},
                      SaveCase{pixeltype::BiancoNero, "bn.pdf", false, 1, 1, 50, 50},
                      SaveCase{pixeltype::ScalaGrigi, "grigi.PDF", false, 8, 1, 60, 60},
                      SaveCase{pixeltype::ScalaGrigi, "senza_estensione", false, 8, 1, 50, 50},
                      SaveCase{pixeltype::RGB, "colori.tiff", true, 8, 3, 40, 40}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Scanner, SaneErrorsAreToldInItalianAndNothingIsKept)
{
    const std::vector<std::pair<const char*, QString>> cases = {
        {"SANE_STATUS_DEVICE_BUSY", "Lo scanner è occupato. Riprovare tra qualche istante."},
        {"SANE_STATUS_JAMMED", "Carta inceppata nello scanner. Rimuovere il foglio e riprovare."},
        {"SANE_STATUS_COVER_OPEN", "Il coperchio dello scanner è aperto. Chiuderlo e riprovare."},
        {"SANE_STATUS_NO_DOCS", "Nessun documento nello scanner. Inserire il documento e riprovare."},
        {"SANE_STATUS_IO_ERROR", "Errore di comunicazione con lo scanner."},
    };
    for (const auto& [status, text] : cases) {
        ui.clear();
        ui.answers = {ui::Answer::No};
        ui.fileAnswers = {out.filePath("errore.pdf")};
        int pages = -1;
        ui.dialogScripts.push_back([&](QDialog& d) {
            auto& frm = static_cast<TfrmTwain&>(d);
            frm.show();
            smallArea(frm);
            frm.extraOptions = {{"read-return-value", QString::fromLatin1(status)}};
            frm.bAvvia->click();
            pages = int(frm.pages().size());
            frm.bChiudi->click();
            return d.result();
        });
        EXPECT_EQ(ScanDocument(out.path(), QString()), "") << status;
        EXPECT_EQ(pages, 0) << status;
        const QStringList texts = ui.texts();
        EXPECT_TRUE(texts.contains(text)) << status << ": " << texts.join(" | ").toStdString();
        const auto it = std::find_if(ui.shown.begin(), ui.shown.end(), [&](const auto& m) { return m.text == text; });
        if (it != ui.shown.end()) {
            EXPECT_EQ(it->icon, ui::Icon::Warning);
        }
        EXPECT_FALSE(QFileInfo::exists(out.filePath("errore.pdf"))) << status;
    }
    EXPECT_EQ(SaneStatusText(999), "Errore dello scanner (codice 999).");
}

// A source that fails on its first read is cancelled while the backend's
// reader thread is only starting. Such a thread, stopped in the middle of an
// allocation, used to leave the allocator locked and the program hung within
// a few hundred scans: many in a row must all end, each with its message.
TEST_F(Scanner, ScansFailingAtOnceNeverHangTheProgram)
{
    SaneSession session;
    ASSERT_TRUE(session.ok());
    SaneDevice dev;
    ASSERT_TRUE(dev.open("test:0"));
    ScanSettings s;
    s.dpiX = s.dpiY = 50;
    s.extraOptions = {{"read-return-value", "SANE_STATUS_JAMMED"}};
    ASSERT_TRUE(dev.apply(s));
    const std::atomic<bool> cancel{false};
    int told = 0;
    for (int i = 0; i < 1500; ++i) {
        const ScanPage page = dev.acquire({}, cancel);
        told += page.image.isNull() && !page.cancelled &&
                page.error == "Carta inceppata nello scanner. Rimuovere il foglio e riprovare.";
    }
    EXPECT_EQ(told, 1500);
}

TEST_F(Scanner, ErrorOnTheSecondPageKeepsTheFirst)
{
    ui.fileAnswers = {out.filePath("una.tif")};
    ui.dialogScripts.push_back([&](QDialog& d) {
        auto& frm = static_cast<TfrmTwain&>(d);
        frm.show();
        smallArea(frm);
        frm.ApplyParameters();
        EXPECT_TRUE(frm.AcquireOnce()) << ui.texts().join(" | ").toStdString();
        frm.extraOptions = {{"read-return-value", "SANE_STATUS_JAMMED"}};
        frm.ApplyParameters();
        EXPECT_FALSE(frm.AcquireOnce());
        EXPECT_EQ(frm.pages().size(), 1);
        frm.bChiudi->click();
        return d.result();
    });
    EXPECT_EQ(ScanDocument(out.path(), QString()), out.filePath("una.tif"));
    EXPECT_EQ(tiffDirs(out.filePath("una.tif")).size(), 1);
}

TEST_F(Scanner, RunningAcquisitionCanBeCancelledAndTheWindowWaitsForIt)
{
    TfrmTwain frm;
    frm.show();
    // A slow transfer: the whole area at 300 dpi, one byte a read.
    frm.cbDpiX->setEditText("300");
    frm.cbDpiY->setEditText("300");
    frm.extraOptions = {{"read-limit", "yes"}, {"read-limit-size", "1"}};
    ASSERT_TRUE(frm.ApplyParameters());
    int progressSeen = -1;
    bool closedWhileAcquiring = true;
    QTimer::singleShot(150, &frm, [&] {
        EXPECT_TRUE(frm.acquiring());
        EXPECT_TRUE(frm.bAnnullaAcquisizione->isEnabled());
        EXPECT_FALSE(frm.bAvvia->isEnabled());
        frm.close();  // refused while acquiring: it asks the acquisition to stop
        closedWhileAcquiring = !frm.isVisible();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &frm, [&] { progressSeen = std::max(progressSeen, frm.progress->value()); });
    watch.start(10);
    EXPECT_FALSE(frm.AcquireOnce());
    watch.stop();
    EXPECT_GE(progressSeen, 0);
    EXPECT_FALSE(closedWhileAcquiring);
    EXPECT_TRUE(frm.isVisible());
    EXPECT_TRUE(frm.pages().isEmpty());
    EXPECT_FALSE(frm.acquiring());
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
    // The source works again afterwards.
    frm.extraOptions = {{"read-limit", "no"}};
    smallArea(frm);
    ASSERT_TRUE(frm.ApplyParameters());
    EXPECT_TRUE(frm.AcquireOnce());
    EXPECT_EQ(frm.pages().size(), 1);
}

TEST_F(Scanner, PageListAndZoom)
{
    TfrmTwain frm;
    frm.show();
    smallArea(frm);
    frm.extraOptions = {{"test-picture", "Color pattern"}};
    chooseColour(frm, pixeltype::RGB);
    ASSERT_TRUE(frm.ApplyParameters());
    ASSERT_TRUE(frm.AcquireOnce());
    frm.extraOptions = {{"test-picture", "Grid"}};
    chooseColour(frm, pixeltype::ScalaGrigi);
    ASSERT_TRUE(frm.ApplyParameters());
    ASSERT_TRUE(frm.AcquireOnce());
    ASSERT_EQ(frm.lwPagine->count(), 2);
    const QSize page = frm.pages()[0].size();
    frm.lwPagine->setCurrentRow(0);
    EXPECT_EQ(frm.view->pixmap().size(), page);
    EXPECT_TRUE(frm.view->pixmap().toImage().convertToFormat(QImage::Format_RGB32).allGray() == false);
    frm.ZoomIn();
    frm.ZoomIn();
    EXPECT_EQ(frm.zoom(), 120);
    EXPECT_EQ(frm.view->pixmap().width(), int(std::lround(page.width() * 1.2)));
    frm.Zoom100();
    for (int i = 0; i < 20; ++i)
        frm.ZoomOut();
    EXPECT_EQ(frm.zoom(), 10);  // never below ten
    frm.Zoom100();
    frm.lwPagine->setCurrentRow(0);
    test::saveScreenshot(&frm, "scanner-two-pages");
    frm.lwPagine->setCurrentRow(1);
    EXPECT_TRUE(frm.view->pixmap().toImage().convertToFormat(QImage::Format_RGB32).allGray());
    // Closing without a name saves nothing and closes all the same.
    frm.bChiudi->click();
    EXPECT_FALSE(frm.fsaved);
    EXPECT_FALSE(frm.isVisible());
}
