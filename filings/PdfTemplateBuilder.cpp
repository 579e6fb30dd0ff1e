#include "filings/PdfTemplateBuilder.h"

#include <QFile>
#include <QMap>

#include <podofo/podofo.h>

#include <stdexcept>

namespace qrv {

using namespace PoDoFo;

namespace {

QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 6);
}

PdfArray rectArray(const PdfBox& b)
{
    PdfArray a;
    a.push_back(PdfVariant(b.left));
    a.push_back(PdfVariant(b.bottom));
    a.push_back(PdfVariant(b.left + b.width));
    a.push_back(PdfVariant(b.bottom + b.height));
    return a;
}

PdfString utf8String(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

// The entries of a text field's widget: place, look and behaviour.
void fillWidget(PdfDictionary& d, const PdfReference& pageRef, const PdfBox& box,
                const PdfTemplateBuilder::FieldStyle& style)
{
    d.AddKey(PdfName("Type"), PdfName("Annot"));
    d.AddKey(PdfName("Subtype"), PdfName("Widget"));
    d.AddKey(PdfName("Rect"), rectArray(box));
    d.AddKey(PdfName("P"), pageRef);
    d.AddKey(PdfName("F"), static_cast<pdf_int64>(4)); // printable
    const QColor& tc = style.textColor;
    const QByteArray da = "/Cour " + num(style.textSize) + " Tf " + num(tc.redF()) + ' ' + num(tc.greenF()) + ' ' +
                          num(tc.blueF()) + " rg";
    d.AddKey(PdfName("DA"), PdfString(da.constData()));
    d.AddKey(PdfName("Q"), static_cast<pdf_int64>(style.align));
    d.AddKey(PdfName("Ff"), static_cast<pdf_int64>(style.multiline ? 4096 : 0));
    PdfDictionary mk;
    PdfArray border;
    border.push_back(PdfVariant(0.5));
    border.push_back(PdfVariant(0.5));
    border.push_back(PdfVariant(0.5));
    mk.AddKey(PdfName("BC"), border);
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

PdfTemplateBuilder::Page& PdfTemplateBuilder::page(int number)
{
    if (number < 1 || number > static_cast<int>(pages_.size()))
        throw std::out_of_range("PdfTemplateBuilder: no such page");
    return pages_[static_cast<size_t>(number - 1)];
}

int PdfTemplateBuilder::addPage(double width, double height)
{
    pages_.push_back({width, height, {}, {}});
    return static_cast<int>(pages_.size());
}

void PdfTemplateBuilder::addText(int p, double x, double y, const QString& text, double size, const QColor& color)
{
    page(p).texts.push_back({x, y, size, text, color});
}

void PdfTemplateBuilder::addBox(int p, const PdfBox& box, const QColor& stroke, std::optional<QColor> fill)
{
    page(p).boxes.push_back({box, stroke, fill});
}

void PdfTemplateBuilder::addField(int p, const QString& name, const PdfBox& box, const FieldStyle& style)
{
    page(p); // checks the page number
    fields_.push_back({p, name, box, style});
}

bool PdfTemplateBuilder::save(const QString& path, QString* error) const
{
    try {
        PdfMemDocument doc;
        PdfVecObjects* objects = &doc.GetObjects();
        PdfFont* helvetica = doc.CreateFont("Helvetica", false, false, false,
                                            PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                            PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        PdfFont* courier = doc.CreateFont("Courier", false, false, false,
                                          PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                                          PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
        if (!helvetica || !courier)
            throw std::runtime_error("base fonts not available");

        for (const Page& p : pages_) {
            PdfPage* page = doc.CreatePage(PdfRect(0, 0, p.width, p.height));
            PdfPainter painter;
            painter.SetPage(page);
            for (const Box& b : p.boxes) {
                painter.SetStrokeWidth(0.5);
                painter.SetStrokingColor(b.stroke.redF(), b.stroke.greenF(), b.stroke.blueF());
                painter.Rectangle(b.box.left, b.box.bottom, b.box.width, b.box.height);
                if (b.fill) {
                    painter.SetColor(b.fill->redF(), b.fill->greenF(), b.fill->blueF());
                    painter.FillAndStroke();
                } else {
                    painter.Stroke();
                }
            }
            for (const Text& t : p.texts) {
                helvetica->SetFontSize(static_cast<float>(t.size));
                painter.SetFont(helvetica);
                painter.SetColor(t.color.redF(), t.color.greenF(), t.color.blueF());
                painter.DrawText(t.x, t.y, utf8String(t.text));
            }
            painter.FinishPage();
        }

        PdfArray formFields;
        // Page objects are looked up afresh: the document's page cache owns them.
        std::vector<PdfReference> pageRefs;
        for (int i = 0; i < doc.GetPageCount(); ++i)
            pageRefs.push_back(doc.GetPage(i)->GetObject()->Reference());
        std::vector<PdfArray> annots(pages_.size());
        QMap<QString, PdfObject*> parents; // shared-name fields, by name
        QMap<QString, int> nameCount;
        for (const Field& f : fields_)
            ++nameCount[f.name];

        for (const Field& f : fields_) {
            const PdfReference pageRef = pageRefs[static_cast<size_t>(f.page - 1)];
            PdfObject* widget = objects->CreateObject();
            PdfDictionary& wd = widget->GetDictionary();
            fillWidget(wd, pageRef, f.box, f.style);
            if (separateDuplicates_ || nameCount.value(f.name) == 1) {
                wd.AddKey(PdfName("FT"), PdfName("Tx"));
                wd.AddKey(PdfName("T"), utf8String(f.name));
                formFields.push_back(widget->Reference());
            } else {
                PdfObject* parent = parents.value(f.name);
                if (!parent) {
                    parent = objects->CreateObject();
                    parent->GetDictionary().AddKey(PdfName("FT"), PdfName("Tx"));
                    parent->GetDictionary().AddKey(PdfName("T"), utf8String(f.name));
                    parent->GetDictionary().AddKey(PdfName("Kids"), PdfArray());
                    parents.insert(f.name, parent);
                    formFields.push_back(parent->Reference());
                }
                wd.AddKey(PdfName("Parent"), parent->Reference());
                parent->GetDictionary().GetKey(PdfName("Kids"))->GetArray().push_back(widget->Reference());
            }
            annots[static_cast<size_t>(f.page - 1)].push_back(widget->Reference());
        }
        for (size_t i = 0; i < pageRefs.size(); ++i) {
            if (!annots[i].empty())
                objects->MustGetObject(pageRefs[i])->GetDictionary().AddKey(PdfName("Annots"), annots[i]);
        }

        if (!fields_.empty()) {
            PdfObject* acroForm = objects->CreateObject();
            PdfDictionary& ad = acroForm->GetDictionary();
            ad.AddKey(PdfName("Fields"), formFields);
            ad.AddKey(PdfName("NeedAppearances"), PdfVariant(true));
            ad.AddKey(PdfName("DA"), PdfString("/Helv 0 Tf 0 g"));
            PdfDictionary fonts;
            fonts.AddKey(PdfName("Cour"), courier->GetObject()->Reference());
            fonts.AddKey(PdfName("Helv"), helvetica->GetObject()->Reference());
            PdfDictionary dr;
            dr.AddKey(PdfName("Font"), fonts);
            ad.AddKey(PdfName("DR"), dr);
            doc.GetCatalog()->GetDictionary().AddKey(PdfName("AcroForm"), acroForm->Reference());
        }
        doc.Write(QFile::encodeName(path).constData());
        return true;
    } catch (const PdfError& e) {
        if (error)
            *error = QString::fromLatin1(PdfError::ErrorName(e.GetError()));
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace qrv
