/*
 * Collects pages, labels, boxes and fields in memory and turns them into a PDF with PoDoFo when
 * save is called. A page must be added before anything can be placed on it, as the add methods
 * look up its number. The saving is done by a Writer made afresh for each call: it draws the pages
 * first, because widgets refer to page objects, then creates the fields, and last the form that
 * lists them. The builder itself is not changed by saving, so it can be extended and saved again.
 */
#include "filings/PdfTemplateBuilder.h"

#include <QFile>
#include <QMap>

#include <podofo/podofo.h>

#include <stdexcept>

namespace qrv {

using namespace PoDoFo;

namespace {

// Builds numbers for the appearance string with a point as decimal separator whatever the locale,
// to six significant digits: a third becomes "0.333333".
QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 6);
}

// PDF rectangles hold two corners, not a size: left 50, bottom 700, width 200, height 20 become
// [50 700 250 720].
PdfArray rectArray(const PdfBox& b)
{
    PdfArray a;
    a.push_back(PdfVariant(b.left));
    a.push_back(PdfVariant(b.bottom));
    a.push_back(PdfVariant(b.left + b.width));
    a.push_back(PdfVariant(b.bottom + b.height));
    return a;
}

// The bytes are passed as a zero-terminated string, so text after an embedded NUL would be lost.
PdfString utf8String(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

// The entries of a text field's widget: place, look and behaviour.
void fillWidget(PdfDictionary& d, const PdfReference& pageRef, const PdfBox& box,
                const PdfTemplateBuilder::FieldStyle& style)
{
    // The field type, name and parent are left to addWidget, since they depend on whether the name
    // is shared.
    d.AddKey(PdfName("Type"), PdfName("Annot"));
    d.AddKey(PdfName("Subtype"), PdfName("Widget"));
    d.AddKey(PdfName("Rect"), rectArray(box));
    d.AddKey(PdfName("P"), pageRef);
    d.AddKey(PdfName("F"), static_cast<pdf_int64>(4)); // printable
    const QColor& tc = style.textColor;
    // Black text at 10 points gives "/Cour 10 Tf 0 0 0 rg"; size 0 asks the reader for an
    // automatic size. "Cour" must stay the key under which addForm registers the Courier font.
    const QByteArray da = "/Cour " + num(style.textSize) + " Tf " + num(tc.redF()) + ' ' + num(tc.greenF()) + ' ' +
                          num(tc.blueF()) + " rg";
    d.AddKey(PdfName("DA"), PdfString(da.constData()));
    d.AddKey(PdfName("Q"), static_cast<pdf_int64>(style.align));
    // 4096 is the multi-line flag of a text field, bit 13 counted from 1.
    d.AddKey(PdfName("Ff"), static_cast<pdf_int64>(style.multiline ? 4096 : 0));
    PdfDictionary mk;
    PdfArray border;
    border.push_back(PdfVariant(0.5));
    border.push_back(PdfVariant(0.5));
    border.push_back(PdfVariant(0.5));
    mk.AddKey(PdfName("BC"), border);
    // Without a background the BG entry is left out, which means transparent; writing zeros would
    // mean black.
    if (style.background) {
        PdfArray bg;
        bg.push_back(PdfVariant(style.background->redF()));
        bg.push_back(PdfVariant(style.background->greenF()));
        bg.push_back(PdfVariant(style.background->blueF()));
        mk.AddKey(PdfName("BG"), bg);
    }
    d.AddKey(PdfName("MK"), mk);
}

} // namespace

// Turns the 1-based page number into an index, and throws std::out_of_range for 0 or a number past
// the last page. The reference points into the vector, so it must not be kept across addPage.
PdfTemplateBuilder::Page& PdfTemplateBuilder::page(int number)
{
    if (number < 1 || number > static_cast<int>(pages_.size()))
        throw std::out_of_range("PdfTemplateBuilder: no such page");
    return pages_[static_cast<size_t>(number - 1)];
}

int PdfTemplateBuilder::addPage(double width, double height)
{
    pages_.push_back({width, height, {}, {}});
    // The new size is also the 1-based number of the page just added.
    return static_cast<int>(pages_.size());
}

void PdfTemplateBuilder::addText(int p, double x, double y, const QString& text, double size, const QColor& color)
{
    // Labels and boxes are kept in separate lists, so a label is painted over the boxes of its
    // page even when it was added before them.
    page(p).texts.push_back({x, y, size, text, color});
}

void PdfTemplateBuilder::addBox(int p, const PdfBox& box, const QColor& stroke, std::optional<QColor> fill)
{
    page(p).boxes.push_back({box, stroke, fill});
}

// Fields sit in one list for the whole document, not per page, because a name may be shared across
// pages.
void PdfTemplateBuilder::addField(int p, const QString& name, const PdfBox& box, const FieldStyle& style)
{
    page(p); // checks the page number
    fields_.push_back({p, name, box, style});
}

// Writes one template in the order its objects are numbered: a document
// with the two base fonts, the pages with their boxes and labels, the fields
// with their widgets on their pages, then the form that lists them.
class PdfTemplateBuilder::Writer {
public:
    // Keeps a reference to the builder, which must outlive the writer.
    explicit Writer(const PdfTemplateBuilder& builder);

    // These steps are meant to run once each, in this order: addFields needs the page objects, and
    // addForm the field list that addFields fills.
    void drawPages();
    void addFields();
    void addForm();
    void write(const QString& path) { doc_.Write(QFile::encodeName(path).constData()); }

private:
    PdfFont* baseFont(const char* name);
    void drawPage(const Page& p);
    std::vector<PdfReference> pageReferences();
    QMap<QString, int> nameCounts() const;
    PdfObject* addWidget(const Field& f, const PdfReference& pageRef, bool ownField,
                         QMap<QString, PdfObject*>& parents);
    PdfObject* sharedParent(const QString& name, QMap<QString, PdfObject*>& parents);

    const PdfTemplateBuilder& b_;
    // Must stay declared before the object list and the fonts: members are initialised in
    // declaration order, and those three are obtained from the document.
    PdfMemDocument doc_;
    PdfVecObjects* objects_;
    PdfFont* helvetica_;
    PdfFont* courier_;
    // Top-level fields only; a widget under a shared parent is reached through that parent.
    PdfArray formFields_;
};

// Throws when a base font cannot be made.
PdfTemplateBuilder::Writer::Writer(const PdfTemplateBuilder& builder)
    : b_(builder), objects_(&doc_.GetObjects()), helvetica_(baseFont("Helvetica")), courier_(baseFont("Courier"))
{
    if (!helvetica_ || !courier_)
        throw std::runtime_error("base fonts not available");
}

PdfFont* PdfTemplateBuilder::Writer::baseFont(const char* name)
{
    // The last argument turns embedding off: both fonts belong to the 14 standard ones that
    // readers supply themselves.
    return doc_.CreateFont(name, false, false, false, PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                           PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
}

void PdfTemplateBuilder::Writer::drawPages()
{
    for (const Page& p : b_.pages_)
        drawPage(p);
}

// One page: its boxes (outlined, filled when they have a fill), then its
// labels in Helvetica.
void PdfTemplateBuilder::Writer::drawPage(const Page& p)
{
    PdfPage* page = doc_.CreatePage(PdfRect(0, 0, p.width, p.height));
    PdfPainter painter;
    painter.SetPage(page);
    for (const Box& b : p.boxes) {
        painter.SetStrokeWidth(0.5);
        painter.SetStrokingColor(b.stroke.redF(), b.stroke.greenF(), b.stroke.blueF());
        // Only adds the path; the fill or stroke call below paints it.
        painter.Rectangle(b.box.left, b.box.bottom, b.box.width, b.box.height);
        if (b.fill) {
            // SetColor sets the fill colour, separate from the stroking colour set above.
            painter.SetColor(b.fill->redF(), b.fill->greenF(), b.fill->blueF());
            painter.FillAndStroke();
        } else {
            painter.Stroke();
        }
    }
    for (const Text& t : p.texts) {
        // The size belongs to the font object shared by all labels, so it is set before SetFont
        // selects the font for this one.
        helvetica_->SetFontSize(static_cast<float>(t.size));
        painter.SetFont(helvetica_);
        // Text is painted with the fill colour, which a filled box or an earlier label may have
        // changed.
        painter.SetColor(t.color.redF(), t.color.greenF(), t.color.blueF());
        painter.DrawText(t.x, t.y, utf8String(t.text));
    }
    // Completes the page's content; the painter must finish a page before it is destroyed.
    painter.FinishPage();
}

// Page objects are looked up afresh: the document's page cache owns them.
std::vector<PdfReference> PdfTemplateBuilder::Writer::pageReferences()
{
    std::vector<PdfReference> pageRefs;
    for (int i = 0; i < doc_.GetPageCount(); ++i)
        pageRefs.push_back(doc_.GetPage(i)->GetObject()->Reference());
    return pageRefs;
}

// Counted over all fields beforehand, so that the first place of a repeated name already goes
// under the shared parent. Names are compared exactly: "Nome" and "NOME" are two fields.
QMap<QString, int> PdfTemplateBuilder::Writer::nameCounts() const
{
    QMap<QString, int> nameCount;
    for (const Field& f : b_.fields_)
        ++nameCount[f.name];
    return nameCount;
}

// Each field's widget, in the order the fields were added, then each
// page's list of its widgets.
void PdfTemplateBuilder::Writer::addFields()
{
    const std::vector<PdfReference> pageRefs = pageReferences();
    // One widget list per page, indexed like pageRefs.
    std::vector<PdfArray> annots(b_.pages_.size());
    QMap<QString, PdfObject*> parents; // shared-name fields, by name
    const QMap<QString, int> nameCount = nameCounts();

    for (const Field& f : b_.fields_) {
        // Within range because addField has checked the page number.
        const size_t page = static_cast<size_t>(f.page - 1);
        // For fields A, B, A, B is its own field, while both A widgets become kids of one parent;
        // with separate duplicates there are three independent fields.
        const bool ownField = b_.separateDuplicates_ || nameCount.value(f.name) == 1;
        PdfObject* widget = addWidget(f, pageRefs[page], ownField, parents);
        annots[page].push_back(widget->Reference());
    }
    for (size_t i = 0; i < pageRefs.size(); ++i) {
        // Pages without fields get no Annots entry.
        if (!annots[i].empty())
            objects_->MustGetObject(pageRefs[i])->GetDictionary().AddKey(PdfName("Annots"), annots[i]);
    }
}

// A field's widget: a field of its own, or one more kid of the field that
// holds every place of its name.
PdfObject* PdfTemplateBuilder::Writer::addWidget(const Field& f, const PdfReference& pageRef, bool ownField,
                                                 QMap<QString, PdfObject*>& parents)
{
    PdfObject* widget = objects_->CreateObject();
    PdfDictionary& wd = widget->GetDictionary();
    fillWidget(wd, pageRef, f.box, f.style);
    if (ownField) {
        // Field and widget are merged into one object here, so it carries the type and name itself
        // and is listed in the form.
        wd.AddKey(PdfName("FT"), PdfName("Tx"));
        wd.AddKey(PdfName("T"), utf8String(f.name));
        formFields_.push_back(widget->Reference());
    } else {
        PdfObject* parent = sharedParent(f.name, parents);
        // The link is needed both ways: the widget names its parent, and the parent lists it among
        // its kids. Type and name are inherited from the parent.
        wd.AddKey(PdfName("Parent"), parent->Reference());
        parent->GetDictionary().GetKey(PdfName("Kids"))->GetArray().push_back(widget->Reference());
    }
    return widget;
}

// The field of a shared name, made (and listed in the form) the first time.
PdfObject* PdfTemplateBuilder::Writer::sharedParent(const QString& name, QMap<QString, PdfObject*>& parents)
{
    // A name not met yet gives a null pointer.
    PdfObject* parent = parents.value(name);
    if (!parent) {
        parent = objects_->CreateObject();
        parent->GetDictionary().AddKey(PdfName("FT"), PdfName("Tx"));
        parent->GetDictionary().AddKey(PdfName("T"), utf8String(name));
        // Added empty now, because addWidget looks the array up and appends to it without testing
        // for its presence.
        parent->GetDictionary().AddKey(PdfName("Kids"), PdfArray());
        parents.insert(name, parent);
        formFields_.push_back(parent->Reference());
    }
    return parent;
}

// The interactive form, when there are fields: their list, appearances left
// to the reader, and the two fonts.
void PdfTemplateBuilder::Writer::addForm()
{
    if (b_.fields_.empty())
        return;
    PdfObject* acroForm = objects_->CreateObject();
    PdfDictionary& ad = acroForm->GetDictionary();
    ad.AddKey(PdfName("Fields"), formFields_);
    // The widgets are written without appearance streams, so the reader has to build them from the
    // DA and MK entries.
    ad.AddKey(PdfName("NeedAppearances"), PdfVariant(true));
    // Default for fields without a DA of their own; the widgets written here each have one, in
    // Courier.
    ad.AddKey(PdfName("DA"), PdfString("/Helv 0 Tf 0 g"));
    PdfDictionary fonts;
    // These keys are the names the DA strings use, so both sides have to change together.
    fonts.AddKey(PdfName("Cour"), courier_->GetObject()->Reference());
    fonts.AddKey(PdfName("Helv"), helvetica_->GetObject()->Reference());
    PdfDictionary dr;
    dr.AddKey(PdfName("Font"), fonts);
    ad.AddKey(PdfName("DR"), dr);
    // Readers find the form through the catalog; without this entry the fields would not work as a
    // form.
    doc_.GetCatalog()->GetDictionary().AddKey(PdfName("AcroForm"), acroForm->Reference());
}

// The path is not touched until the last step, so a failure while building leaves an existing file
// there as it was. *error is set only on failure.
bool PdfTemplateBuilder::save(const QString& path, QString* error) const
{
    try {
        Writer writer(*this);
        writer.drawPages();
        writer.addFields();
        writer.addForm();
        writer.write(path);
        return true;
    } catch (const PdfError& e) {
        // PoDoFo errors are reported by the name of their code, other exceptions by their message.
        if (error)
            *error = QString::fromLatin1(PdfError::ErrorName(e.GetError()));
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace qrv
