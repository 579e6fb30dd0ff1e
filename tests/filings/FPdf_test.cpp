// The PDF form filler on templates made by the template builder; what it
// writes is read back with poppler's pdftotext, pdfinfo and pdftoppm.

#include "filings/FPdf.h"
#include "filings/PdfTemplateBuilder.h"

#include "core/ui/ScriptedUi.h"
#include "support/PdfWords.h"
#include "support/QtApp.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <unistd.h>

using qrv::LayoutFieldText;
using qrv::PdfBox;
using qrv::PdfFieldStyle;
using qrv::PdfTemplateBuilder;
using qrv::TActionType;
using qrv::TFieldAttribs;
using qrv::TFPdf;

// googletest finds PrintTo by argument-dependent lookup, which searches the namespace of the Qt
// types, the global one. Both overloads therefore stand before the unnamed namespace; inside it
// they would not be found and failures would print raw bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']'; }

namespace {

// Two uses depend on this text: the message shown must start with it, and the failed-join test
// picks the case that needs a lock by comparing with it.
const QString kMergeFailed = QStringLiteral(
    "Impossibile creare il file PDF. Assicurarsi che il file non è utilizzato da altri programmi.");

// ---- reading PDFs back with poppler ----------------------------------------

int pageCount(const QString& pdf)
{
    // The count comes from pdfinfo's "Pages:" line; the multiline option lets ^ match at the start
    // of that line, which is not the first one. Without a match the result is -1, which no
    // expected count equals.
    const QString info = QString::fromUtf8(qrv::test::RunPdfTool(QStringLiteral("pdfinfo"), {pdf}));
    const auto m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

using Word = qrv::test::PdfWord;
using Page = qrv::test::PdfPageWords;

// The words shown inside the rectangle, in reading order.
QStringList wordsIn(const Page& page, const TFieldAttribs& f, double tolerance = 0.25)
{
    // A word belongs to the field when its centre is inside. Its edges are then expected inside
    // too, within the tolerance, so a value that sticks out fails here, while a word centred
    // elsewhere is passed over.
    QStringList out;
    // PDF heights grow upwards from the foot of the page, poppler's word boxes downwards from its
    // head. On a page 842 points high a field with Top 716 and Height 16 runs from 126 to 142.
    const double top = page.height - f.Top;        // upper edge from the top of the page
    const double bottom = top + f.Height;
    for (const Word& w : page.words) {
        const double cx = (w.xMin + w.xMax) / 2, cy = (w.yMin + w.yMax) / 2;
        const bool centreInside = cx > f.Left && cx < f.Left + f.Width && cy > top && cy < bottom;
        if (!centreInside)
            continue;
        EXPECT_GE(w.xMin, f.Left - tolerance) << w.text.toStdString();
        EXPECT_LE(w.xMax, f.Left + f.Width + tolerance) << w.text.toStdString();
        EXPECT_GE(w.yMin, top - tolerance) << w.text.toStdString();
        EXPECT_LE(w.yMax, bottom + tolerance) << w.text.toStdString();
        out << w.text;
    }
    return out;
}

// Gives the first word that equals the text exactly, or null. The pointer goes into page.words, so
// the page must outlive it.
const Word* findWord(const Page& page, const QString& text)
{
    for (const Word& w : page.words) {
        if (w.text == text)
            return &w;
    }
    return nullptr;
}

// Cuts at runs of blanks and drops empty parts, to give the same list of words that wordsIn reads
// back from the page.
QStringList split(const QString& s)
{
    return s.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// At 72 dpi one pixel is one PDF point, so positions need no scaling. With -singlefile pdftoppm
// adds no page number to the prefix, which is why the name read back is the prefix plus ".png". If
// nothing was rendered the image is null.
QImage renderPage(const QString& pdf, int page, const QString& dir)
{
    const QString prefix = QDir(dir).filePath(QStringLiteral("render%1").arg(page));
    qrv::test::RunPdfTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QString::number(page),
                                         QStringLiteral("-l"), QString::number(page), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

// The colour at a point given in PDF coordinates (72 dpi rendering).
QColor colourAt(const QImage& img, double pageHeight, double x, double y)
{
    return img.pixelColor(static_cast<int>(x), static_cast<int>(pageHeight - y));
}

// Counts the pixels that satisfy pred, leaving out a rim of one pixel so that the field's edges
// and what is printed around it do not count. For a field at Left 300 and Width 150 the columns
// are 301 to 448.
int pixelsIn(const QImage& img, double pageHeight, const TFieldAttribs& f, const std::function<bool(QColor)>& pred)
{
    int n = 0;
    for (int x = static_cast<int>(f.Left) + 1; x < static_cast<int>(f.Left + f.Width) - 1; ++x) {
        for (int y = static_cast<int>(pageHeight - f.Top) + 1; y < static_cast<int>(pageHeight - f.Top + f.Height) - 1; ++y) {
            if (pred(img.pixelColor(x, y)))
                ++n;
        }
    }
    return n;
}

bool near(double a, double b, double tol = 0.01) { return std::abs(a - b) <= tol; }

// ---- the template -----------------------------------------------------------

// Two A4 pages: NOME twice (page 1 left, automatic size; page 2 centred, 12
// points, blue), a multi-line NOTE, a right-aligned IMPORTO with a yellow
// background over a printed blue box, a white BIANCO over printed red text,
// an empty VUOTO over printed text, a narrow single-line LUNGO, and DATA.
struct Template {
    // A box is left, bottom, width and height, while TFieldAttribs::Top is the upper edge: this
    // one, with bottom 700 and height 16, must read back as Top 716.
    PdfBox nome1{50, 700, 200, 16};
    PdfBox nome2{100, 500, 150, 16};
    PdfBox note{50, 560, 180, 60};
    PdfBox importo{300, 700, 120, 16};
    // Five points larger than importo on every side. The rim shows whether the field's background
    // stays within the field.
    PdfBox printedBox{295, 695, 130, 26};
    PdfBox bianco{300, 640, 150, 16};
    PdfBox vuoto{300, 600, 150, 16};
    // Room for 20 characters of Courier at 10 points: 20 times 6, plus a margin of one point on
    // each side, is 122. "PRIMA RIGA DEL CAMPO" is exactly that long.
    PdfBox lungo{50, 450, 122, 14};
    PdfBox data{50, 700, 100, 16};

    bool write(const QString& path, bool separateDuplicates = false) const
    {
        PdfTemplateBuilder b;
        // Chooses how the two NOME places are stored: as one form field with two widgets, or as
        // two fields that share a name. The loaded order differs between the two.
        b.setSeparateDuplicateNames(separateDuplicates);
        const int p1 = b.addPage();
        const int p2 = b.addPage();
        b.addText(p1, 50, 720, QStringLiteral("COGNOME E NOME"), 8);
        b.addBox(p1, printedBox, QColor(0, 0, 0), QColor(200, 220, 255));
        // This text starts inside bianco and the next inside vuoto. The first has to vanish under
        // the white background, the second has to stay readable because its field is left empty.
        b.addText(p1, 305, 645, QStringLiteral("NASCOSTO"), 10, QColor(255, 0, 0));
        b.addText(p1, 305, 605, QStringLiteral("STAMPATO"), 10);
        b.addText(p2, 50, 720, QStringLiteral("SECONDA PAGINA"), 8);

        // The order of the addField calls is the order the loading test expects. This field sets
        // no style, so it has the automatic size, no background and black text.
        b.addField(p1, QStringLiteral("NOME"), nome1);
        PdfFieldStyle multi;
        multi.multiline = true;
        multi.textSize = 10;
        b.addField(p1, QStringLiteral("NOTE"), note, multi);
        PdfFieldStyle amount;
        // Alignment is a number: 0 left, 1 centred, 2 right.
        amount.align = 2;
        amount.textSize = 11;
        amount.background = QColor(255, 255, 153);
        b.addField(p1, QStringLiteral("IMPORTO"), importo, amount);
        PdfFieldStyle white;
        white.background = QColor(255, 255, 255);
        b.addField(p1, QStringLiteral("BIANCO"), bianco, white);
        b.addField(p1, QStringLiteral("VUOTO"), vuoto);
        PdfFieldStyle single;
        single.textSize = 10;
        b.addField(p1, QStringLiteral("LUNGO"), lungo, single);
        PdfFieldStyle centred;
        centred.align = 1;
        centred.textSize = 12;
        centred.textColor = QColor(0, 0, 255);
        b.addField(p2, QStringLiteral("NOME"), nome2, centred);
        b.addField(p2, QStringLiteral("DATA"), data);
        QString error;
        const bool ok = b.save(path, &error);
        // The builder's own error text goes into the failure message. The result is returned as
        // well, so that callers can stop with an ASSERT instead of going on without a template.
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
};

// Finds one place of a field by exact name and page, unlike SetField, which ignores case and outer
// blanks. It gives null when there is none, and many callers dereference the result at once, so
// ask only for places the template has. The pointer is to an element of the form's list and is no
// longer good once another template is loaded.
const TFieldAttribs* field(const TFPdf& pdf, const QString& name, int page)
{
    for (const TFieldAttribs& f : pdf.FieldAttribs()) {
        if (f.Name == name && f.Page == page)
            return &f;
    }
    return nullptr;
}

class FPdfTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder and a freshly built template. A fatal failure here
    // keeps the test body from running.
    void SetUp() override
    {
        qrv::test::ensureApp();
        ASSERT_TRUE(dir.isValid());
        templatePath = dir.filePath(QStringLiteral("MODELLO.pdf"));
        // The closing slash is needed: the tests build output paths by plain concatenation, outDir
        // + name.
        outDir = dir.filePath(QStringLiteral("out")) + QLatin1Char('/');
        QDir().mkpath(outDir);
        // In the same folder as the outputs. Only the "~" in front of their names keeps the joined
        // file apart from the temporary one, and the cleaning checks rely on the two being
        // different files.
        merged = dir.filePath(QStringLiteral("out/MODELLO_1.pdf"));
        ASSERT_TRUE(tpl.write(templatePath));
    }

    // The callers' order: action, template, folders, Initialize, merging, output name.
    void prepare(TFPdf& pdf, const QString& out = QStringLiteral("~MODELLO_1.pdf"))
    {
        pdf.setAction(TActionType::atPreview);
        pdf.setPDFFormName(templatePath);
        // setPDFFormName returns nothing here; a template that did not load shows as an empty
        // name. An ASSERT in this helper leaves the helper only, not the test that called it.
        ASSERT_EQ(pdf.PDFFormName(), templatePath);
        pdf.setOutDir(outDir);
        pdf.setMergedFileName(merged);
        pdf.Initialize();
        pdf.setUseMergeFiles(true);
        // Opening an output also blanks the fields, so tests set their values after prepare, not
        // before.
        pdf.SetOutPDFFile(out, QString());
    }

    QTemporaryDir dir;
    Template tpl;
    QString templatePath, outDir, merged;
    qrv::ui::ScriptedUi ui;
};

// Holds a lock on a file the way another program would.
struct FileLock {
    int fd = -1;
    explicit FileLock(const QString& path, bool useFlock)
    {
        // Opened without O_CREAT: the file must already be there. Write access is needed for the
        // exclusive record lock below.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
        if (useFlock) {
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        } else {
            // Zeroed on purpose: start 0 and length 0 cover the whole file, and a lock of the open
            // file description requires l_pid to be 0.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            // This kind of lock belongs to the open file and not to the process. A classic F_SETLK
            // lock would not conflict with another descriptor of the same process, and the code
            // under test runs in this one.
            EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        }
    }
    // No other descriptor shares this open file, so closing it releases either kind of lock.
    ~FileLock() { ::close(fd); }
};

// Replaces what the file held. The data is on disk on return, because QFile closes when it goes
// out of scope. ASSERT needs the void result.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, so a search that finds nothing in the result means
// something only after the file has been shown to be readable.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(FPdfTest, LoadingTakesOverEveryFieldInTemplateOrder)
{
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "duplicates as separate fields" : "duplicates as one field with two widgets");
        ASSERT_TRUE(tpl.write(templatePath, separate));
        TFPdf pdf;
        pdf.setPDFFormName(templatePath);
        ASSERT_EQ(pdf.PDFFormName(), templatePath);
        const auto& fields = pdf.FieldAttribs();
        QStringList names;
        for (const auto& f : fields)
            names << QStringLiteral("%1@%2").arg(f.Name).arg(f.Page);
        if (separate) {
            // As separate fields both NOME entries keep the place in which they were added, so the
            // second comes after the whole of page 1.
            EXPECT_EQ(names, QStringList({"NOME@1", "NOTE@1", "IMPORTO@1", "BIANCO@1", "VUOTO@1", "LUNGO@1", "NOME@2", "DATA@2"}));
        } else {
            // A shared name is one field of the form; its places follow one another.
            EXPECT_EQ(names, QStringList({"NOME@1", "NOME@2", "NOTE@1", "IMPORTO@1", "BIANCO@1", "VUOTO@1", "LUNGO@1", "DATA@2"}));
        }

        // What one place must read back as. Colours run from 0 to 1, and a field with no
        // background reads as 0, 0, 0.
        struct Expect {
            QString name;
            int page;
            PdfBox box;
            int align;
            double size;
            bool multiline;
            double bg[3];
            double text[3];
        };
        // The yellow's last component is 153 / 255 = 0.6; the builder takes colours from 0 to 255,
        // the loaded fields give fractions.
        const std::vector<Expect> expected = {
            {"NOME", 1, tpl.nome1, 0, 10, false, {0, 0, 0}, {0, 0, 0}}, // automatic size reads as 10
            {"NOME", 2, tpl.nome2, 1, 12, false, {0, 0, 0}, {0, 0, 1}},
            {"NOTE", 1, tpl.note, 0, 10, true, {0, 0, 0}, {0, 0, 0}},
            {"IMPORTO", 1, tpl.importo, 2, 11, false, {1, 1, 0.6}, {0, 0, 0}},
            {"BIANCO", 1, tpl.bianco, 0, 10, false, {1, 1, 1}, {0, 0, 0}},
        };
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.name.toStdString() + " page " + std::to_string(e.page));
            const TFieldAttribs* f = field(pdf, e.name, e.page);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(near(f->Left, e.box.left));
            EXPECT_TRUE(near(f->Top, e.box.bottom + e.box.height));
            EXPECT_TRUE(near(f->Width, e.box.width));
            EXPECT_TRUE(near(f->Height, e.box.height));
            EXPECT_EQ(f->TextAlign, e.align);
            EXPECT_TRUE(near(f->TextSize, e.size));
            EXPECT_EQ(f->Multiline, e.multiline);
            EXPECT_TRUE(near(f->BgColorR, e.bg[0]) && near(f->BgColorG, e.bg[1]) && near(f->BgColorB, e.bg[2]));
            EXPECT_TRUE(near(f->TextColorR, e.text[0]) && near(f->TextColorG, e.text[1]) && near(f->TextColorB, e.text[2]));
            EXPECT_TRUE(f->Value.isEmpty());
        }
    }
}

TEST_F(FPdfTest, TemplatesThatCannotBeLoadedLeaveTheNameEmpty)
{
    TFPdf pdf;
    // A good template is loaded first, so that the empty name and list below show that a failed
    // load also drops the former fields.
    pdf.setPDFFormName(templatePath);
    ASSERT_FALSE(pdf.FieldAttribs().empty());

    const QString notPdf = dir.filePath(QStringLiteral("testo.pdf"));
    writeFile(notPdf, "questo non e' un PDF");
    for (const QString& path : {dir.filePath(QStringLiteral("manca.pdf")), notPdf}) {
        pdf.setPDFFormName(path);
        EXPECT_TRUE(pdf.PDFFormName().isEmpty()) << path.toStdString();
        EXPECT_TRUE(pdf.FieldAttribs().empty());
    }
    // Nothing to draw into: reported, nothing listed, nothing opened.
    pdf.setOutDir(outDir);
    pdf.setMergedFileName(merged);
    pdf.setUseMergeFiles(true);
    pdf.SetOutPDFFile(QStringLiteral("~x.pdf"), QString());
    EXPECT_FALSE(pdf.Execute());
    EXPECT_TRUE(pdf.ListOutFiles().isEmpty());
    EXPECT_FALSE(pdf.Finalize(true));
    EXPECT_TRUE(ui.openedFiles.empty());
    // One message for the whole sequence: two loads, Execute and Finalize all failed, yet the user
    // is told once.
    EXPECT_EQ(ui.shown.size(), 1u);

    // The same object recovers after failed loads. The size is 8 for seven names, because NOME
    // counts once for each of its two places.
    pdf.setPDFFormName(templatePath);
    EXPECT_EQ(pdf.PDFFormName(), templatePath);
    EXPECT_EQ(pdf.FieldAttribs().size(), 8u);
}

TEST_F(FPdfTest, SetFieldMatchesNamesIgnoringCaseAndBlanksAndReportsUnknownOnes)
{
    TFPdf pdf;
    prepare(pdf);
    pdf.SetField(QStringLiteral("  nome "), QStringLiteral("MARIO ROSSI"));
    // One call fills every place that bears the name, on both pages.
    EXPECT_EQ(field(pdf, QStringLiteral("NOME"), 1)->Value, QStringLiteral("MARIO ROSSI"));
    EXPECT_EQ(field(pdf, QStringLiteral("NOME"), 2)->Value, QStringLiteral("MARIO ROSSI"));
    // A number is accepted as a value and stored as its text.
    pdf.SetField(QStringLiteral("Data"), 25);
    EXPECT_EQ(field(pdf, QStringLiteral("DATA"), 2)->Value, QStringLiteral("25"));
    EXPECT_TRUE(ui.shown.empty());

    pdf.SetField(QStringLiteral("NESSUNO"), QStringLiteral("x"));
    pdf.SetField(QStringLiteral("NESSUNO"), QStringLiteral("y"));
    const QString msg = QStringLiteral("Filed NESSUNO non esiste nel file %1.").arg(templatePath);
    // An unknown name is reported at each call, not once per name, and the message carries the
    // template's full path.
    EXPECT_EQ(ui.texts(), (QStringList{msg, msg}));

    // A new output file starts from a blank form.
    pdf.SetOutPDFFile(QStringLiteral("~altro.pdf"), QString());
    for (const auto& f : pdf.FieldAttribs())
        EXPECT_TRUE(f.Value.isEmpty()) << f.Name.toStdString();
}

TEST_F(FPdfTest, OutputKeepsEveryPageHoldsNoFormAndShowsEachValueInsideItsField)
{
    TFPdf pdf;
    prepare(pdf);
    const QString note = QStringLiteral(
        "Questa è una nota piuttosto lunga che deve andare a capo più volte dentro il riquadro del campo, "
        "fino a superarne l'altezza: queste ultime parole restano fuori dal modulo stampato");
    pdf.SetField(QStringLiteral("NOME"), QStringLiteral("MARIO ROSSI"));
    pdf.SetField(QStringLiteral("NOTE"), note);
    pdf.SetField(QStringLiteral("IMPORTO"), QStringLiteral("1.234,50 €"));
    pdf.SetField(QStringLiteral("BIANCO"), QStringLiteral("VISIBILE"));
    pdf.SetField(QStringLiteral("LUNGO"), QStringLiteral("PRIMA RIGA DEL CAMPO SECONDA RIGA PERDUTA"));
    pdf.SetField(QStringLiteral("DATA"), QStringLiteral("2 5 0 6 2 0 1 5"));
    ASSERT_TRUE(pdf.Execute());
    // The list holds the names as given to SetOutPDFFile, without the folder; whoever needs a path
    // puts outDir in front.
    EXPECT_EQ(pdf.ListOutFiles(), QStringList{QStringLiteral("~MODELLO_1.pdf")});
    EXPECT_EQ(pdf.FileIncrement(), 1);
    const QString output = outDir + QStringLiteral("~MODELLO_1.pdf");
    ASSERT_TRUE(QFile::exists(output));

    // The output: every template page, no interactive form left.
    EXPECT_EQ(pageCount(output), 2);
    const QByteArray bytes = readAll(output);
    for (const char* marker : {"/AcroForm", "/Widget", "/FT", "/Annots"})
        EXPECT_FALSE(bytes.contains(marker)) << marker;

    const std::vector<Page> pages = qrv::test::ReadPdfWords(output);
    ASSERT_EQ(pages.size(), 2u);
    const Page& p1 = pages[0];
    const Page& p2 = pages[1];

    EXPECT_EQ(wordsIn(p1, *field(pdf, "NOME", 1)), split(QStringLiteral("MARIO ROSSI")));
    EXPECT_EQ(wordsIn(p2, *field(pdf, "NOME", 2)), split(QStringLiteral("MARIO ROSSI")));
    EXPECT_EQ(wordsIn(p1, *field(pdf, "IMPORTO", 1)), split(QStringLiteral("1.234,50 €")));
    EXPECT_EQ(wordsIn(p2, *field(pdf, "DATA", 2)), split(QStringLiteral("2 5 0 6 2 0 1 5")));

    // The multi-line value wraps inside its field and keeps the lines that fit, from the first.
    const QStringList noteWords = wordsIn(p1, *field(pdf, "NOTE", 1));
    const QStringList allNoteWords = split(note);
    // NOTE is 180 wide, room for 29 characters a line, and 60 high, room for 5 lines: 2 + 7.86 + 4
    // * 11.5 = 55.86, where a sixth would need 67.36. That is 145 characters at most, and the
    // value has about 180, so it must both wrap and lose its end.
    ASSERT_GT(noteWords.size(), 10);
    EXPECT_LT(noteWords.size(), allNoteWords.size());
    EXPECT_EQ(noteWords, allNoteWords.mid(0, noteWords.size()));
    EXPECT_EQ(findWord(p1, QStringLiteral("stampato")), nullptr);

    // A single-line value longer than its field keeps its first line only.
    EXPECT_EQ(wordsIn(p1, *field(pdf, "LUNGO", 1)), split(QStringLiteral("PRIMA RIGA DEL CAMPO")));
    EXPECT_EQ(findWord(p1, QStringLiteral("PERDUTA")), nullptr);

    // An empty field leaves the template's own printing visible.
    EXPECT_EQ(wordsIn(p1, *field(pdf, "VUOTO", 1)), QStringList{QStringLiteral("STAMPATO")});

    // Courier at 10 points for the automatic size, at 12 where the field says so:
    // every character is 0.6 of the size wide.
    const Word* small = findWord(p1, QStringLiteral("MARIO"));
    const Word* large = findWord(p2, QStringLiteral("MARIO"));
    ASSERT_TRUE(small && large);
    EXPECT_NEAR(small->xMax - small->xMin, 5 * 0.6 * 10, 0.1);
    EXPECT_NEAR(large->xMax - large->xMin, 5 * 0.6 * 12, 0.1);

    // Alignment: left against the left edge, right against the right edge, centred in the middle.
    const TFieldAttribs& nome1 = *field(pdf, "NOME", 1);
    // The margin is one point on either side. MARIO starts at 51 on page 1, the euro sign ends at
    // 419, and the centred value has its middle at 175.
    EXPECT_NEAR(small->xMin, nome1.Left + 1, 0.1);
    const TFieldAttribs& importo = *field(pdf, "IMPORTO", 1);
    const Word* euro = findWord(p1, QStringLiteral("€"));
    ASSERT_NE(euro, nullptr);
    EXPECT_NEAR(euro->xMax, importo.Left + importo.Width - 1, 0.1);
    const TFieldAttribs& nome2 = *field(pdf, "NOME", 2);
    const Word* rossi2 = findWord(p2, QStringLiteral("ROSSI"));
    ASSERT_NE(rossi2, nullptr);
    EXPECT_NEAR((large->xMin + rossi2->xMax) / 2, nome2.Left + nome2.Width / 2, 0.1);
    // Single-line values sit against the bottom of the field.
    EXPECT_NEAR(p1.height - nome1.Top + nome1.Height - small->yMax, 1.0, 0.3);

    // Colours, seen on the rendered pages.
    const QImage img1 = renderPage(output, 1, dir.path());
    const QImage img2 = renderPage(output, 2, dir.path());
    ASSERT_FALSE(img1.isNull());
    ASSERT_FALSE(img2.isNull());
    // The yellow background covers the field's rectangle and only that.
    EXPECT_EQ(colourAt(img1, p1.height, importo.Left + 3, importo.Top - importo.Height / 2), QColor(255, 255, 153));
    // The point 297, 697 lies in the rim of the printed box outside the field, where the
    // template's own blue must have survived.
    EXPECT_EQ(colourAt(img1, p1.height, tpl.printedBox.left + 2, tpl.printedBox.bottom + 2), QColor(200, 220, 255));
    // The white background hides the red printing under the value.
    auto red = [](QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
    auto dark = [](QColor c) { return c.red() < 100 && c.green() < 100 && c.blue() < 100; };
    EXPECT_EQ(pixelsIn(img1, p1.height, *field(pdf, "BIANCO", 1), red), 0);
    // Dark pixels show that the value was drawn after the background; without this check a field
    // painted plain white would also pass.
    EXPECT_GT(pixelsIn(img1, p1.height, *field(pdf, "BIANCO", 1), dark), 0);
    // The blue text colour of the second NOME.
    auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 100 && c.green() < 100; };
    EXPECT_GT(pixelsIn(img2, p2.height, nome2, blue), 0);
    // The two places share name and value but not style: the blue belongs to the place on page 2.
    EXPECT_EQ(pixelsIn(img1, p1.height, nome1, blue), 0);

    // Joined and opened; the temporary output is deleted.
    EXPECT_TRUE(pdf.Finalize(true));
    EXPECT_EQ(ui.openedFiles, std::vector<QString>{merged});
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(pageCount(merged), 2);
    const std::vector<Page> joined = qrv::test::ReadPdfWords(merged);
    ASSERT_EQ(joined.size(), 2u);
    // The rectangles of the template still serve on the joined file, because joining keeps each
    // page as it was.
    EXPECT_EQ(wordsIn(joined[0], nome1), split(QStringLiteral("MARIO ROSSI")));
    EXPECT_TRUE(ui.shown.empty()) << ui.lastText().toStdString();
}

TEST_F(FPdfTest, JoiningNOutputsGivesTheSumOfTheirPagesInOrder)
{
    // The same template produced more than once; the first, blank run shows
    // the template printing only.
    TFPdf pdf;
    prepare(pdf, QStringLiteral("~A.pdf"));
    ASSERT_TRUE(pdf.Execute());
    const QStringList names = {QStringLiteral("PRIMO"), QStringLiteral("SECONDO"), QStringLiteral("TERZO")};
    for (const QString& n : names) {
        // The order within a round matters: SetOutPDFFile blanks the form, the values come next,
        // and Execute writes them. A value set before SetOutPDFFile would be lost.
        pdf.SetOutPDFFile(QStringLiteral("~%1.pdf").arg(n), QString());
        pdf.SetField(QStringLiteral("DATA"), n);
        if (n == names.front())
            pdf.SetField(QStringLiteral("LUNGO"), QStringLiteral("SOLO NEL PRIMO"));
        ASSERT_TRUE(pdf.Execute());
    }
    EXPECT_EQ(pdf.FileIncrement(), 4);
    EXPECT_EQ(pdf.ListOutFiles().size(), 4);
    int sum = 0;
    for (const QString& f : pdf.ListOutFiles())
        sum += pageCount(outDir + f);
    // Four outputs, the blank one and three named, of two pages each.
    EXPECT_EQ(sum, 8);

    ASSERT_TRUE(pdf.Finalize(true));
    EXPECT_EQ(pageCount(merged), sum);
    const std::vector<Page> pages = qrv::test::ReadPdfWords(merged);
    ASSERT_EQ(pages.size(), 8u);
    const TFieldAttribs& data = *field(pdf, "DATA", 2);
    const TFieldAttribs& lungo = *field(pdf, "LUNGO", 1);
    EXPECT_TRUE(wordsIn(pages[1], data).isEmpty());
    for (int i = 0; i < 3; ++i) {
        // The blank run takes pages 0 and 1, so output i starts at 2 + 2 * i: for i = 2 these are
        // pages 6 and 7. LUNGO is on the first page of each pair, DATA on the second.
        EXPECT_EQ(wordsIn(pages[2 + 2 * i + 1], data), QStringList{names[i]});
        // Each output file starts from a blank form.
        EXPECT_EQ(wordsIn(pages[2 + 2 * i], lungo).isEmpty(), i != 0);
    }
    for (const QString& f : pdf.ListOutFiles())
        EXPECT_FALSE(QFile::exists(outDir + f));
    EXPECT_EQ(ui.openedFiles, std::vector<QString>{merged});

    // Initialize starts a new series.
    pdf.Initialize();
    EXPECT_TRUE(pdf.ListOutFiles().isEmpty());
    EXPECT_EQ(pdf.FileIncrement(), 0);
}

TEST_F(FPdfTest, AFailedJoinIsReportedAndNothingStaleIsOpened)
{
    // One way for the join to fail. The trouble comes between Execute and Finalize, so that the
    // output was written properly and only the joining can go wrong.
    struct Case {
        const char* what;
        std::function<void(TFPdf&)> spoil; // after Execute, before Finalize
        QString message;
        bool keepsOldMerged;
    };
    // The first spoil is empty because its trouble is the lock taken in the loop. /proc exists but
    // takes no new files, whoever runs the test, which makes it an unusable temporary folder
    // without changing permissions.
    const std::vector<Case> cases = {
        {"joined file locked with a record lock",
         [&](TFPdf&) {}, kMergeFailed, true},
        {"output file gone before joining",
         [&](TFPdf& pdf) { QFile::remove(outDir + pdf.ListOutFiles().front()); },
         QStringLiteral("Exception class name + message = PdfError"), true},
        {"temporary folder unusable",
         [&](TFPdf& pdf) { pdf.setTempPath(QStringLiteral("/proc")); }, QStringLiteral("Temp Path Error"), true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        ui.clear();
        // Written again in each round, so that the final comparison shows the old print untouched
        // by this round's failure. It also gives FileLock the existing file it needs.
        writeFile(merged, "contenuto di una stampa precedente");
        TFPdf pdf;
        prepare(pdf);
        pdf.SetField(QStringLiteral("NOME"), QStringLiteral("NUOVO"));
        ASSERT_TRUE(pdf.Execute());
        tc.spoil(pdf);
        std::unique_ptr<FileLock> lock;
        // Taken as late as possible, so that only Finalize meets it.
        if (tc.message == kMergeFailed)
            lock = std::make_unique<FileLock>(merged, false);
        EXPECT_FALSE(pdf.Finalize(true));
        lock.reset();
        ASSERT_EQ(ui.shown.size(), 1u);
        // Only the beginning is compared; what follows the fixed part of a message is left free.
        EXPECT_TRUE(ui.shown[0].text.startsWith(tc.message)) << ui.shown[0].text.toStdString();
        EXPECT_TRUE(ui.openedFiles.empty());
        EXPECT_EQ(readAll(merged), QByteArray("contenuto di una stampa precedente"));
        // The temporary output is deleted all the same.
        EXPECT_FALSE(QFile::exists(outDir + QStringLiteral("~MODELLO_1.pdf")));
    }
}

TEST_F(FPdfTest, AFailedSaveIsReportedAndNothingStaleIsOpened)
{
    writeFile(merged, "contenuto di una stampa precedente");
    TFPdf pdf;
    prepare(pdf);
    // Changed after prepare, so the template is loaded and only the folder for the output is
    // missing.
    pdf.setOutDir(dir.filePath(QStringLiteral("non/esiste/")));
    pdf.SetField(QStringLiteral("NOME"), QStringLiteral("NUOVO"));
    EXPECT_FALSE(pdf.Execute());
    EXPECT_TRUE(pdf.ListOutFiles().isEmpty());
    // The counter and the list move only when an output was saved, so a failed Execute leaves
    // nothing to join or delete.
    EXPECT_EQ(pdf.FileIncrement(), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_TRUE(ui.shown[0].text.startsWith(QStringLiteral("Impossibile salvare il file "))) << ui.shown[0].text.toStdString();
    EXPECT_FALSE(pdf.Finalize(true));
    EXPECT_TRUE(ui.openedFiles.empty());
    EXPECT_EQ(readAll(merged), QByteArray("contenuto di una stampa precedente"));
}

TEST_F(FPdfTest, PrintActionNeitherJoinsNorOpensButCleans)
{
    TFPdf pdf;
    prepare(pdf);
    pdf.setAction(TActionType::atPrint);
    ASSERT_TRUE(pdf.Execute());
    // True although there is no joined file: when printing, not joining is the expected course and
    // no failure. The argument asks for the cleaning.
    EXPECT_TRUE(pdf.Finalize(true));
    EXPECT_FALSE(QFile::exists(merged));
    EXPECT_FALSE(QFile::exists(outDir + QStringLiteral("~MODELLO_1.pdf")));
    EXPECT_TRUE(ui.openedFiles.empty());

    // atNone joins without opening; without cleaning the output stays.
    pdf.setAction(TActionType::atNone);
    // Empties the list of outputs, so that the join below takes the new file alone and not the
    // name of the one just deleted.
    pdf.Initialize();
    pdf.SetOutPDFFile(QStringLiteral("~MODELLO_1.pdf"), QString());
    ASSERT_TRUE(pdf.Execute());
    EXPECT_TRUE(pdf.Finalize(false));
    EXPECT_EQ(pageCount(merged), 2);
    EXPECT_TRUE(QFile::exists(outDir + QStringLiteral("~MODELLO_1.pdf")));
    EXPECT_TRUE(ui.openedFiles.empty());
}

TEST_F(FPdfTest, IsFileInUse)
{
    const QString path = dir.filePath(QStringLiteral("f.pdf"));
    // A file that does not exist is not in use, so a first print is not held up.
    EXPECT_FALSE(TFPdf::IsFileInUse(path));
    writeFile(path, "x");
    EXPECT_FALSE(TFPdf::IsFileInUse(path));
    {
        // The two kinds of lock are tried apart because on Linux a record lock and a flock lock do
        // not see each other on a local file: testing for one does not reveal the other. Each
        // block ends the lock's life.
        FileLock lock(path, false);
        EXPECT_TRUE(TFPdf::IsFileInUse(path));
    }
    {
        FileLock lock(path, true);
        EXPECT_TRUE(TFPdf::IsFileInUse(path));
    }
    EXPECT_FALSE(TFPdf::IsFileInUse(path));
}

TEST(FPdfLayout, ValuesAreWrappedPlacedAndCutToTheirField)
{
    // Courier at 10 points: 6 points a character; a width of 2 + 6n holds n characters.
    auto fieldOf = [](double width, double height, int align, bool multiline) {
        // Every field starts at Left 100 and Top 500, so the expected positions follow from width,
        // height and alignment alone.
        TFieldAttribs f;
        f.Left = 100;
        f.Top = 500;
        f.Width = width;
        f.Height = height;
        f.TextAlign = align;
        f.TextSize = 10;
        f.Multiline = multiline;
        return f;
    };
    // A value, its field and the lines that must come out. The flag centre asks for the block to
    // be centred in height and is apart from the field's own alignment, which is horizontal.
    struct Case {
        const char* what;
        TFieldAttribs field;
        QString value;
        bool centre;
        QStringList lines;
    };
    // Heights follow one rule: 2 of margin, 7.86 for the first line, 11.5 for each further one. A
    // height of 21.36 thus holds two lines and drops the third, which needs 32.86. In the control
    // character case the literal is split because B and C are hexadecimal digits and would
    // otherwise join the escapes before them.
    const std::vector<Case> cases = {
        {"fits on one line", fieldOf(2 + 6 * 20, 14, 0, false), QStringLiteral("MARIO ROSSI"), false, {"MARIO ROSSI"}},
        {"wrapped at blanks, first line kept", fieldOf(2 + 6 * 7, 14, 0, false), QStringLiteral("AAA BBB CCC"), false, {"AAA BBB"}},
        {"wrapped, every line fits", fieldOf(2 + 6 * 7, 40, 0, true), QStringLiteral("AAA BBB CCC"), false, {"AAA BBB", "CCC"}},
        {"lines beyond the height dropped from the end", fieldOf(2 + 6 * 3, 2 + 7.86 + 11.5, 0, true),
         QStringLiteral("AAA BBB CCC DDD"), false, {"AAA", "BBB"}},
        {"a long word is cut", fieldOf(2 + 6 * 4, 60, 0, true), QStringLiteral("ABCDEFGHIJ"), false, {"ABCD", "EFGH", "IJ"}},
        {"blanks inside a line are kept", fieldOf(2 + 6 * 20, 14, 2, false), QStringLiteral("1234,  5 0"), false, {"1234,  5 0"}},
        {"line breaks kept, tab becomes a blank", fieldOf(2 + 6 * 20, 60, 0, true), QStringLiteral("UNO\r\nDUE\tTRE\rQUATTRO\nCINQUE"),
         false, {"UNO", "DUE TRE", "QUATTRO", "CINQUE"}},
        {"control characters dropped", fieldOf(2 + 6 * 20, 14, 0, false), QStringLiteral("A\x01" "B\x7f" "C"), false, {"ABC"}},
        {"outside the code page becomes ?", fieldOf(2 + 6 * 20, 14, 0, false), QStringLiteral("Łódź €"), false, {"?ód? €"}},
        {"a rectangle lower than a line still shows the first", fieldOf(2 + 6 * 20, 5, 0, false), QStringLiteral("A B"), false, {"A B"}},
        {"empty value draws nothing", fieldOf(100, 14, 0, false), QString(), false, {}},
        {"centred block", fieldOf(2 + 6 * 3, 60, 1, true), QStringLiteral("AAA BBB"), true, {"AAA", "BBB"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto lines = LayoutFieldText(tc.field, tc.value, tc.centre);
        QStringList texts;
        for (const auto& l : lines)
            texts << l.text;
        EXPECT_EQ(texts, tc.lines);
        const TFieldAttribs& f = tc.field;
        for (size_t i = 0; i < lines.size(); ++i) {
            const double width = lines[i].text.size() * 6.0;
            EXPECT_GE(lines[i].x, f.Left - 1e-6);
            EXPECT_LE(lines[i].x + width, f.Left + f.Width + 1e-6);
            if (f.TextAlign == 0) {
                EXPECT_NEAR(lines[i].x, f.Left + 1, 1e-6);
            } else if (f.TextAlign == 2) {
                EXPECT_NEAR(lines[i].x + width, f.Left + f.Width - 1, 1e-6);
            } else {
                EXPECT_NEAR(lines[i].x + width / 2, f.Left + f.Width / 2, 1e-6);
            }
            if (i > 0) {
                // Lines are 1.15 times the size apart, and baselines fall because PDF heights grow
                // upwards.
                EXPECT_NEAR(lines[i - 1].baseline - lines[i].baseline, 11.5, 1e-6);
            }
        }
        // The empty value gives no lines, and front() and back() below must not be called on an
        // empty list.
        if (lines.empty())
            continue;
        // At 10 points the letters reach 6.29 above the baseline and 1.57 below it, together the
        // 7.86 counted for one line in the cases.
        const double glyphTop = lines.front().baseline + 6.29;
        const double glyphBottom = lines.back().baseline - 1.57;
        if (tc.centre) {
            // For the centred case the middle is 500 - 30 = 470. The two lines take 19.36, so they
            // run from 479.68 down to 460.32, with the first baseline at 473.39.
            EXPECT_NEAR((glyphTop + glyphBottom) / 2, f.Top - f.Height / 2, 1e-6);
        } else if (f.Multiline) {
            // Multi-line text hangs from the top: the first baseline is at 500 - 1 - 6.29 =
            // 492.71, whatever the number of lines.
            EXPECT_NEAR(glyphTop, f.Top - 1, 1e-6);
        } else if (f.Height > 10) {
            // Single-line text stands on the bottom: in a field 14 high the letters end at 487, so
            // the baseline is at 488.57.
            EXPECT_NEAR(glyphBottom, f.Top - f.Height + 1, 1e-6);
        }
        // The field 5 points high is left out: a line of 7.86 cannot lie within it, and the line
        // is shown all the same.
        if (f.Height > 10) {
            EXPECT_LE(glyphTop, f.Top + 1e-6);
            EXPECT_GE(glyphBottom, f.Top - f.Height - 1e-6);
        }
    }
}
