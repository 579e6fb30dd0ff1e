#include "filings/FPdf.h"
#include "core/dm/TdmFiles.h"

#include "core/util/TextCodec.h"
#include "core/ui/UiSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <podofo/podofo.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace qrv {

using namespace PoDoFo;

namespace {

// Courier metrics (per unit of font size).
constexpr double kAscent = 0.629;
constexpr double kDescent = 0.157;
constexpr double kAdvance = 0.6;
constexpr double kLinePitch = 1.15;
constexpr double kPadding = 1.0;
constexpr double kEpsilon = 1e-9;

const QString kMergeFailed = QStringLiteral(
    "Impossibile creare il file PDF. Assicurarsi che il file non è utilizzato da altri programmi.");

void letEventsRun()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

QString describe(const PdfError& e)
{
    QString text = QString::fromLatin1(PdfError::ErrorName(e.GetError()));
    for (const PdfErrorInfo& info : e.GetCallstack()) {
        if (!info.GetInformation().empty()) {
            text += QLatin1Char(' ') + QString::fromStdString(info.GetInformation());
            break;
        }
    }
    return text;
}

void quietPoDoFo()
{
    static bool done = false;
    if (!done) {
        PdfError::EnableLogging(false);
        PdfError::EnableDebug(false);
        done = true;
    }
}

QByteArray readFile(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

QByteArray writeToBuffer(PdfMemDocument& doc)
{
    PdfRefCountedBuffer buffer;
    PdfOutputDevice device(&buffer);
    doc.Write(&device);
    return QByteArray(buffer.GetBuffer(), static_cast<qsizetype>(device.Tell()));
}

bool saveFile(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

const PdfObject* resolve(const PdfVecObjects* objects, const PdfObject* obj)
{
    int guard = 0;
    while (obj && obj->IsReference() && ++guard < 32)
        obj = objects->GetObject(obj->GetReference());
    return obj;
}

PdfObject* resolve(PdfVecObjects* objects, PdfObject* obj)
{
    return const_cast<PdfObject*>(resolve(static_cast<const PdfVecObjects*>(objects), obj));
}

const PdfObject* key(const PdfVecObjects* objects, const PdfObject* dict, const char* name)
{
    if (!dict || !dict->IsDictionary())
        return nullptr;
    return resolve(objects, dict->GetDictionary().GetKey(PdfName(name)));
}

double number(const PdfObject* obj, double fallback = 0)
{
    if (!obj)
        return fallback;
    if (obj->IsReal())
        return obj->GetReal();
    if (obj->IsNumber())
        return static_cast<double>(obj->GetNumber());
    return fallback;
}

QString text(const PdfObject* obj)
{
    if (!obj || !obj->IsString())
        return {};
    return QString::fromStdString(obj->GetString().GetStringUtf8());
}

struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb fromComponents(const std::vector<double>& c)
{
    switch (c.size()) {
    case 1: return {c[0], c[0], c[0]};
    case 3: return {c[0], c[1], c[2]};
    case 4: return {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])};
    default: return {};
    }
}

// Size and colour of the default appearance string, e.g. "/Cour 0 Tf 0 0 1 rg".
void parseDefaultAppearance(const QString& da, double& size, Rgb& color)
{
    const QStringList tokens = da.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::vector<double> operands;
    for (const QString& t : tokens) {
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (ok) {
            operands.push_back(v);
            continue;
        }
        if (t == QLatin1String("Tf") && !operands.empty())
            size = operands.back();
        else if (t == QLatin1String("g") && operands.size() >= 1)
            color = fromComponents(std::vector<double>(operands.end() - 1, operands.end()));
        else if (t == QLatin1String("rg") && operands.size() >= 3)
            color = fromComponents(std::vector<double>(operands.end() - 3, operands.end()));
        else if (t == QLatin1String("k") && operands.size() >= 4)
            color = fromComponents(std::vector<double>(operands.end() - 4, operands.end()));
        operands.clear();
    }
}

// A terminal field of the form (one widget) with the chain of its parents.
struct WidgetRef {
    std::vector<const PdfObject*> chain; // the widget first, then its ancestors
    QString name;
};

void collectWidgets(const PdfVecObjects* objects, const PdfObject* node, std::vector<const PdfObject*> ancestors,
                    std::vector<WidgetRef>& out, int depth)
{
    node = resolve(objects, node);
    if (!node || !node->IsDictionary() || depth > 32)
        return;
    ancestors.insert(ancestors.begin(), node);
    const PdfObject* kids = key(objects, node, "Kids");
    if (kids && kids->IsArray() && !kids->GetArray().empty()) {
        for (const PdfObject& kid : kids->GetArray())
            collectWidgets(objects, &kid, ancestors, out, depth + 1);
        return;
    }
    QStringList parts;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const QString partial = text(key(objects, *it, "T"));
        if (!partial.isEmpty())
            parts << partial;
    }
    out.push_back({ancestors, parts.join(QLatin1Char('.'))});
}

// An inheritable field entry: the widget's own, a parent's, or the form's.
const PdfObject* inherited(const PdfVecObjects* objects, const WidgetRef& w, const PdfObject* acroForm,
                           const char* name)
{
    for (const PdfObject* o : w.chain) {
        if (const PdfObject* v = key(objects, o, name))
            return v;
    }
    return key(objects, acroForm, name);
}

PdfObject* makeStream(PdfVecObjects* objects, const char* data)
{
    PdfObject* obj = objects->CreateObject();
    obj->GetStream()->Set(data, static_cast<pdf_long>(std::strlen(data)));
    return obj;
}

// Wraps the page's own content in q ... Q, so whatever graphics state it
// leaves behind cannot move or recolour the values drawn after it.
void isolatePageContent(PdfVecObjects* objects, PdfObject* page)
{
    PdfArray wrapped;
    wrapped.push_back(makeStream(objects, "q\n")->Reference());
    PdfObject* contents = page->GetDictionary().GetKey(PdfName("Contents"));
    if (contents) {
        PdfObject* target = resolve(objects, contents);
        if (target && target->IsArray()) {
            for (const PdfObject& item : target->GetArray())
                wrapped.push_back(item);
        } else if (contents->IsReference()) {
            wrapped.push_back(*contents);
        }
    }
    wrapped.push_back(makeStream(objects, "\nQ\n")->Reference());
    PdfObject* array = objects->CreateObject(PdfVariant(wrapped));
    page->GetDictionary().AddKey(PdfName("Contents"), array->Reference());
}

// Drops every object the document no longer refers to (the removed fields,
// their appearances), so the saved template carries nothing of the form.
void removeUnreachable(PdfVecObjects* objects, const PdfObject* trailer)
{
    std::set<PdfReference> reached;
    std::vector<const PdfObject*> pending{trailer};
    while (!pending.empty()) {
        const PdfObject* obj = pending.back();
        pending.pop_back();
        if (!obj)
            continue;
        if (obj->IsReference()) {
            if (reached.insert(obj->GetReference()).second)
                pending.push_back(objects->GetObject(obj->GetReference()));
        } else if (obj->IsDictionary()) {
            for (const auto& [name, value] : obj->GetDictionary().GetKeys())
                pending.push_back(value);
        } else if (obj->IsArray()) {
            for (const PdfObject& item : obj->GetArray())
                pending.push_back(&item);
        }
    }
    std::vector<PdfReference> unreachable;
    for (const PdfObject* obj : *objects) {
        if (!reached.count(obj->Reference()))
            unreachable.push_back(obj->Reference());
    }
    for (const PdfReference& ref : unreachable)
        delete objects->RemoveObject(ref);
}

// Loads the template file into doc. False when the file cannot be read or
// is not a PDF the library reads.
bool loadTemplate(const QString& path, PdfMemDocument& doc)
{
    bool readOk = false;
    const QByteArray data = readFile(path, &readOk);
    try {
        if (!readOk)
            throw PdfError(ePdfError_FileNotFound);
        doc.LoadFromBuffer(data.constData(), static_cast<long>(data.size()));
    } catch (const PdfError&) {
        return false;
    }
    return true;
}

// The form's terminal fields, in the order of the form's field tree.
std::vector<WidgetRef> formWidgets(const PdfVecObjects* objects, const PdfObject* acroForm)
{
    std::vector<WidgetRef> widgets;
    if (const PdfObject* fields = key(objects, acroForm, "Fields"); fields && fields->IsArray()) {
        for (const PdfObject& f : fields->GetArray())
            collectWidgets(objects, &f, {}, widgets, 0);
    }
    return widgets;
}

// Where each widget lies: its page's annotation list names it (1-based
// page numbers, by the annotation's reference).
std::map<PdfReference, int> annotationPages(PdfMemDocument& doc)
{
    const PdfVecObjects* objects = &doc.GetObjects();
    std::map<PdfReference, int> pageOfAnnot;
    const int pageCount = doc.GetPageCount();
    for (int i = 0; i < pageCount; ++i) {
        const PdfObject* annots = key(objects, doc.GetPage(i)->GetObject(), "Annots");
        if (annots && annots->IsArray()) {
            for (const PdfObject& a : annots->GetArray()) {
                if (a.IsReference())
                    pageOfAnnot.emplace(a.GetReference(), i + 1);
            }
        }
    }
    return pageOfAnnot;
}

// A field's place (rectangle and page), its text alignment, size and
// colour, whether it holds several lines, and its background colour.
TFieldAttribs fieldAttribs(const PdfVecObjects* objects, const PdfObject* acroForm, const WidgetRef& w,
                           const std::map<PdfReference, int>& pageOfAnnot)
{
    const PdfObject* widget = w.chain.front();
    TFieldAttribs f;
    f.Name = w.name;
    if (const PdfObject* rect = key(objects, widget, "Rect"); rect && rect->IsArray() && rect->GetArray().size() == 4) {
        const PdfArray& r = rect->GetArray();
        const double x1 = number(resolve(objects, &r[0])), y1 = number(resolve(objects, &r[1]));
        const double x2 = number(resolve(objects, &r[2])), y2 = number(resolve(objects, &r[3]));
        f.Left = std::min(x1, x2);
        f.Top = std::max(y1, y2);
        f.Width = std::fabs(x2 - x1);
        f.Height = std::fabs(y2 - y1);
    }
    if (widget->Reference().ObjectNumber() != 0) {
        if (auto it = pageOfAnnot.find(widget->Reference()); it != pageOfAnnot.end())
            f.Page = it->second;
    }
    f.TextAlign = static_cast<int>(number(inherited(objects, w, acroForm, "Q")));
    double size = 0;
    Rgb textColor;
    parseDefaultAppearance(text(inherited(objects, w, acroForm, "DA")), size, textColor);
    f.TextSize = size > 0 ? size : 10.0;
    f.TextColorR = textColor.r;
    f.TextColorG = textColor.g;
    f.TextColorB = textColor.b;
    const int flags = static_cast<int>(number(inherited(objects, w, acroForm, "Ff")));
    f.Multiline = (flags & 4096) != 0;
    if (const PdfObject* bg = key(objects, key(objects, widget, "MK"), "BG"); bg && bg->IsArray()) {
        std::vector<double> components;
        for (const PdfObject& c : bg->GetArray())
            components.push_back(number(resolve(objects, &c)));
        const Rgb rgb = fromComponents(components);
        f.BgColorR = rgb.r;
        f.BgColorG = rgb.g;
        f.BgColorB = rgb.b;
    }
    return f;
}

// Each widget's number, 1-based in template order, by its reference.
std::map<PdfReference, int> fieldNumbers(const std::vector<WidgetRef>& widgets)
{
    std::map<PdfReference, int> fieldNumber;
    for (size_t i = 0; i < widgets.size(); ++i) {
        const PdfObject* widget = widgets[i].chain.front();
        if (widget->Reference().ObjectNumber() != 0)
            fieldNumber.emplace(widget->Reference(), static_cast<int>(i) + 1);
    }
    return fieldNumber;
}

// Drops the page's widget annotations (the list goes when nothing else is
// left in it); current follows the number of the last field met.
void removePageWidgets(PdfVecObjects* objects, PdfObject* pageObj, const std::map<PdfReference, int>& fieldNumber,
                       int& current)
{
    PdfObject* annots = resolve(objects, pageObj->GetDictionary().GetKey(PdfName("Annots")));
    if (!annots || !annots->IsArray())
        return;
    PdfArray kept;
    for (const PdfObject& a : annots->GetArray()) {
        if (a.IsReference()) {
            if (auto it = fieldNumber.find(a.GetReference()); it != fieldNumber.end())
                current = it->second;
        }
        const PdfObject* annot = resolve(objects, &a);
        const PdfObject* subtype = key(objects, annot, "Subtype");
        if (!(subtype && subtype->IsName() && subtype->GetName() == PdfName("Widget")))
            kept.push_back(a);
    }
    if (kept.empty())
        pageObj->GetDictionary().RemoveKey(PdfName("Annots"));
    else
        pageObj->GetDictionary().AddKey(PdfName("Annots"), kept);
}

// Removes the interactive form: every widget from its page (each page's own
// content wrapped in q ... Q), then the form itself, then the objects
// nothing refers to any more; returns the document's bytes. Throws PdfError
// with current at the number of the field being removed.
QByteArray removeForm(PdfMemDocument& doc, const std::vector<WidgetRef>& widgets, int& current)
{
    PdfVecObjects* objects = &doc.GetObjects();
    const std::map<PdfReference, int> fieldNumber = fieldNumbers(widgets);
    const int pageCount = doc.GetPageCount();
    for (int i = 0; i < pageCount; ++i) {
        PdfObject* pageObj = doc.GetPage(i)->GetObject();
        removePageWidgets(objects, pageObj, fieldNumber, current);
        isolatePageContent(objects, pageObj);
    }
    doc.GetCatalog()->GetDictionary().RemoveKey(PdfName("AcroForm"));
    removeUnreachable(objects, doc.GetTrailer());
    return writeToBuffer(doc);
}

// The value as Courier with WinAnsi encoding can show it: tabs become
// blanks, line breaks are kept, other control characters are dropped and
// characters outside the code page become "?".
QString drawableText(const QString& value)
{
    const QString mapped = decodeAnsi(encodeAnsi(value));
    QString out;
    out.reserve(mapped.size());
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        const char16_t c = mapped.at(i).unicode();
        if (c == u'\r') {
            out += QLatin1Char('\n');
            if (i + 1 < mapped.size() && mapped.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == u'\t') {
            out += QLatin1Char(' ');
        } else if (c == u'\n' || !(c < 32 || (c >= 127 && c < 160))) {
            out += QChar(c);
        }
    }
    return out;
}

// Breaks one paragraph into lines of at most cap characters, at blanks
// where possible; the blanks at a break are dropped, others are kept.
void wrapParagraph(QString rest, int cap, QStringList& lines)
{
    while (rest.size() > cap) {
        qsizetype cut = -1;
        for (qsizetype i = cap; i > 0; --i) {
            if (rest.at(i) == QLatin1Char(' ')) {
                cut = i;
                break;
            }
        }
        QString line;
        if (cut > 0) {
            line = rest.left(cut);
            while (!line.isEmpty() && line.back() == QLatin1Char(' '))
                line.chop(1);
            rest = rest.mid(cut);
            while (!rest.isEmpty() && rest.front() == QLatin1Char(' '))
                rest.remove(0, 1);
        } else {
            line = rest.left(cap);
            rest = rest.mid(cap);
        }
        if (line.isEmpty()) // only blanks before the break
            continue;
        lines << line;
    }
    lines << rest;
}

double effectiveSize(const TFieldAttribs& f) { return f.TextSize > 0 ? f.TextSize : 10.0; }

void reportSaveFailure(const QString& path)
{
    ui::showWarning(QStringLiteral("Impossibile salvare il file %1.").arg(QDir::toNativeSeparators(path)));
}

} // namespace

std::vector<TFieldLine> LayoutFieldText(const TFieldAttribs& field, const QString& value, bool centre)
{
    std::vector<TFieldLine> out;
    const QString shown = drawableText(value);
    if (shown.isEmpty())
        return out;
    const double size = effectiveSize(field);
    const double w = field.Width;
    const double h = field.Height;
    const double bottom = field.Top - h;
    const double advance = kAdvance * size;
    const double padH = w >= 2 * kPadding + advance ? kPadding : 0.0;
    const int cap = std::max(1, static_cast<int>(std::floor((w - 2 * padH) / advance + kEpsilon)));

    QStringList lines;
    for (const QString& paragraph : shown.split(QLatin1Char('\n')))
        wrapParagraph(paragraph, cap, lines);

    const double textH = (kAscent + kDescent) * size;
    const double pitch = kLinePitch * size;
    const double padV = std::min(kPadding, std::max(0.0, (h - textH) / 2));
    const double avail = h - 2 * padV;
    const int fit = avail + kEpsilon >= textH ? 1 + static_cast<int>(std::floor((avail - textH) / pitch + kEpsilon)) : 1;
    while (lines.size() > fit)
        lines.removeLast();

    const int n = static_cast<int>(lines.size());
    const double blockH = (n - 1) * pitch + textH;
    double first;
    if (centre)
        first = bottom + (h + blockH) / 2 - kAscent * size;
    else if (field.Multiline)
        first = field.Top - padV - kAscent * size;
    else
        first = bottom + padV + kDescent * size + (n - 1) * pitch;

    for (int i = 0; i < n; ++i) {
        const double width = lines[i].size() * advance;
        double x = field.Left + padH;
        if (field.TextAlign == 1)
            x = field.Left + (w - width) / 2;
        else if (field.TextAlign == 2)
            x = field.Left + w - padH - width;
        out.push_back({lines[i], x, first - i * pitch});
    }
    return out;
}

TFPdf::TFPdf(QObject* owner) : QObject(owner) { quietPoDoFo(); }

TFPdf::~TFPdf() = default;

// Loading a template: the file is read, the attributes of every field are
// taken from the form (name, place, alignment, size, colours, several
// lines), then the form is removed and the pages kept as the template's
// bytes. Failure cases: a file that cannot be read or loaded leaves the
// name empty and no fields; a field that cannot be removed leaves the name
// empty and no template, and throws std::runtime_error naming the field's
// number and the file.
void TFPdf::setPDFFormName(const QString& path)
{
    pdfFormName_ = path;
    letEventsRun();
    fieldAttribs_.clear();
    templateData_.clear();

    PdfMemDocument doc;
    if (!loadTemplate(path, doc)) {
        pdfFormName_.clear();
        return;
    }

    const PdfVecObjects* objects = &doc.GetObjects();
    const PdfObject* acroForm = key(objects, doc.GetCatalog(), "AcroForm");
    const std::vector<WidgetRef> widgets = formWidgets(objects, acroForm);
    const std::map<PdfReference, int> pageOfAnnot = annotationPages(doc);
    std::vector<TFieldAttribs> harvested;
    for (const WidgetRef& w : widgets)
        harvested.push_back(fieldAttribs(objects, acroForm, w, pageOfAnnot));

    int current = 1;
    try {
        templateData_ = removeForm(doc, widgets, current);
    } catch (const PdfError&) {
        const QString name = pdfFormName_;
        pdfFormName_.clear();
        templateData_.clear();
        throw std::runtime_error(
            QStringLiteral("Impossibile eliminare il field %1 del documento %2").arg(current).arg(name).toStdString());
    }
    fieldAttribs_ = std::move(harvested);
}

void TFPdf::SetFieldsToEmpty()
{
    for (TFieldAttribs& f : fieldAttribs_)
        f.Value.clear();
}

void TFPdf::ClearOutFiles()
{
    listOutFiles_.clear();
    listOutDescrFiles_.clear();
}

void TFPdf::Initialize()
{
    SetFieldsToEmpty();
    ClearOutFiles();
    fileIncrement_ = 0;
}

void TFPdf::SetOutPDFFile(const QString& fileName, const QString& description)
{
    outFileName_ = fileName;
    outDescrFile_ = description;
    SetFieldsToEmpty();
}

void TFPdf::SetField(const QString& fieldName, const QVariant& value)
{
    const QString wanted = fieldName.trimmed().toUpper();
    bool found = false;
    for (TFieldAttribs& f : fieldAttribs_) {
        if (f.Name.trimmed().toUpper() == wanted) {
            f.Value = value.toString();
            found = true;
        }
    }
    if (!found)
        ui::showWarning(QStringLiteral("Filed %1 non esiste nel file %2.").arg(fieldName, pdfFormName_));
}

bool TFPdf::Execute()
{
    const QString outPath = QDir(outDir_).filePath(outFileName_);
    if (templateData_.isEmpty() || outFileName_.isEmpty()) {
        reportSaveFailure(outPath);
        return false;
    }
    QByteArray pdf;
    try {
        PdfMemDocument doc;
        doc.LoadFromBuffer(templateData_.constData(), static_cast<long>(templateData_.size()));
        PdfFont* courier = doc.CreateFont("Courier", false, false, false,
                                          PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                          PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        if (!courier)
            throw PdfError(ePdfError_InvalidHandle);
        const int pageCount = doc.GetPageCount();
        for (int p = 1; p <= pageCount; ++p) {
            std::unique_ptr<PdfPainter> painter;
            for (const TFieldAttribs& f : fieldAttribs_) {
                if (f.Page != p || f.Value.isEmpty())
                    continue;
                if (!painter) {
                    painter = std::make_unique<PdfPainter>();
                    painter->SetPage(doc.GetPage(p - 1));
                }
                if (f.BgColorR != 0 && f.BgColorG != 0 && f.BgColorB != 0) {
                    painter->SetColor(f.BgColorR, f.BgColorG, f.BgColorB);
                    painter->Rectangle(f.Left, f.Top - f.Height, f.Width, f.Height);
                    painter->Fill();
                }
                courier->SetFontSize(static_cast<float>(effectiveSize(f)));
                painter->SetFont(courier);
                painter->SetColor(f.TextColorR, f.TextColorG, f.TextColorB);
                for (const TFieldLine& line : LayoutFieldText(f, f.Value, drawTextDefaultAlignCenter_)) {
                    const QByteArray utf8 = line.text.toUtf8();
                    painter->DrawText(line.x, line.baseline,
                                      PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData())));
                }
            }
            if (painter)
                painter->FinishPage();
        }
        pdf = writeToBuffer(doc);
    } catch (const PdfError& e) {
        ui::showWarning(QStringLiteral("Exception class name + message = PdfError %1").arg(describe(e)));
        return false;
    }
    if (!saveFile(outPath, pdf)) {
        reportSaveFailure(outPath);
        return false;
    }
    listOutFiles_ << outFileName_;
    listOutDescrFiles_ << outDescrFile_;
    ++fileIncrement_;
    letEventsRun();
    return true;
}

bool TFPdf::mergeOutFiles()
{
    ui::WaitCursorGuard wait;
    if (listOutFiles_.isEmpty())
        return false;

    // The joined document is written into the temporary folder first and
    // moved into place only once it is complete.
    const QString tempDir = !tempPath_.isEmpty() && QFileInfo(tempPath_).isDir() ? tempPath_ : QDir::tempPath();
    QTemporaryFile scratch(QDir(tempDir).filePath(QStringLiteral("qrv_merge_XXXXXX.pdf")));
    if (!scratch.open()) {
        ui::messenger().ask(QStringLiteral("Temp Path Error"), QStringLiteral("Errore"), ui::Icon::Critical,
                            ui::Buttons::Ok);
        return false;
    }
    scratch.close();
    if (IsFileInUse(mergedFileName_)) {
        ui::showWarning(kMergeFailed);
        return false;
    }
    try {
        std::vector<QByteArray> sources; // kept alive while the documents use them
        PdfMemDocument merged;
        for (const QString& name : listOutFiles_) {
            const QString path = QDir(outDir_).filePath(name);
            bool ok = false;
            sources.push_back(readFile(path, &ok));
            if (!ok)
                throw PdfError(ePdfError_FileNotFound, __FILE__, __LINE__, QFile::encodeName(path).constData());
            if (sources.size() == 1) {
                merged.LoadFromBuffer(sources.back().constData(), static_cast<long>(sources.back().size()));
            } else {
                PdfMemDocument part;
                part.LoadFromBuffer(sources.back().constData(), static_cast<long>(sources.back().size()));
                merged.Append(part);
            }
        }
        merged.Write(QFile::encodeName(scratch.fileName()).constData());
    } catch (const PdfError& e) {
        ui::showWarning(QStringLiteral("Exception class name + message = PdfError %1").arg(describe(e)));
        return false;
    }
    bool readOk = false;
    const QByteArray pdf = readFile(scratch.fileName(), &readOk);
    if (!readOk || pdf.isEmpty() || !saveFile(mergedFileName_, pdf)) {
        ui::showWarning(kMergeFailed);
        return false;
    }
    return true;
}

bool TFPdf::Finalize(bool clean)
{
    bool ok = true;
    if (action_ != TActionType::atPrint && useMergeFiles_) {
        const bool joined = mergeOutFiles();
        ok = joined;
        if (joined && action_ == TActionType::atPreview && !ui::shell().openFile(mergedFileName_)) {
            ui::showWarning(QStringLiteral("Impossibile aprire il file %1: nessun programma associato ai file PDF.")
                                .arg(QDir::toNativeSeparators(mergedFileName_)));
        }
    }
    if (clean) {
        for (const QString& name : listOutFiles_) {
            const QString path = QDir(outDir_).filePath(name);
            if (QFileInfo::exists(path))
                QFile::remove(path);
        }
    }
    return ok;
}

bool TFPdf::IsFileInUse(const QString& fileName) { return FileInUse(fileName); }

} // namespace qrv
