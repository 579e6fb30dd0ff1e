#pragma once
// Writes PDF templates with named form fields, the kind the PDF form filler
// fills: pages with printed labels and boxes, and text fields with their
// rectangle, alignment, text size, multi-line flag and colours. The forms
// shipped in "Reports" are made with it, and so are the templates of the
// tests.
//
// Coordinates are PDF points, origin at the bottom-left corner of the page.

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace qrv {

struct PdfBox {
    double left = 0;
    double bottom = 0;
    double width = 0;
    double height = 0;

    // A box given by its distance from the top of a page of that height.
    static PdfBox fromTop(double pageHeight, double left, double top, double width, double height)
    {
        return {left, pageHeight - top - height, width, height};
    }
};

// How a text field shows its value.
struct PdfFieldStyle {
    int align = 0;           // 0 left, 1 centre, 2 right
    double textSize = 0;     // points; 0 is automatic
    bool multiline = false;
    std::optional<QColor> background;
    QColor textColor = QColor(0, 0, 0);
};

class PdfTemplateBuilder {
public:
    using FieldStyle = PdfFieldStyle;

    static constexpr double kA4Width = 595.276;
    static constexpr double kA4Height = 841.89;

    // Adds a page and returns its number (1 for the first).
    int addPage(double width = kA4Width, double height = kA4Height);
    // Printed text in Helvetica with its baseline at (x, y).
    void addText(int page, double x, double y, const QString& text, double size = 8,
                 const QColor& color = QColor(0, 0, 0));
    // A printed rectangle: outlined, and filled when a fill colour is given.
    void addBox(int page, const PdfBox& box, const QColor& stroke, std::optional<QColor> fill = std::nullopt);
    // A text field. Several fields may share a name: they are written as one
    // field with one widget per place, or as separate fields of the same name
    // with setSeparateDuplicateNames(true).
    void addField(int page, const QString& name, const PdfBox& box, const FieldStyle& style = {});
    void setSeparateDuplicateNames(bool on) { separateDuplicates_ = on; }

    int pageCount() const { return static_cast<int>(pages_.size()); }

    // Writes the template; false (with the reason in *error) when it cannot.
    bool save(const QString& path, QString* error = nullptr) const;

private:
    struct Text {
        double x, y, size;
        QString text;
        QColor color;
    };
    struct Box {
        PdfBox box;
        QColor stroke;
        std::optional<QColor> fill;
    };
    struct Field {
        int page;
        QString name;
        PdfBox box;
        FieldStyle style;
    };
    struct Page {
        double width, height;
        std::vector<Box> boxes;
        std::vector<Text> texts;
    };
    Page& page(int number);

    class Writer; // writes one template (PdfTemplateBuilder.cpp)

    std::vector<Page> pages_;
    std::vector<Field> fields_; // in the order they were added
    bool separateDuplicates_ = false;
};

} // namespace qrv
