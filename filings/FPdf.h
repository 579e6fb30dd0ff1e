#pragma once
// The PDF form filler: turns a template with form fields into a flat,
// printable PDF. Loading a template takes over its fields (rectangle, page,
// alignment, size, colours) and removes them from the template; each Execute
// draws the values set by SetField into a copy of the template's pages in
// Courier and saves one output file; Finalize joins the output files into
// one document and opens it for the user.
//
// Coordinates are PDF points on the field's page, origin at the bottom-left
// corner of the page: Left is the left edge, Top the upper edge.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace qrv {

struct TFieldAttribs {
    QString Name;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    int Page = 0;            // 1-based; 0 when the field is on no page
    int TextAlign = 0;       // 0 left, 1 centre, 2 right
    double TextSize = 10;    // points; an automatic size is read as 10
    QString Value;           // the text to draw; empty when unset
    bool Multiline = false;
    double BgColorR = 0, BgColorG = 0, BgColorB = 0;       // 0..1; all 0 without a background
    double TextColorR = 0, TextColorG = 0, TextColorB = 0; // 0..1
};

enum class TActionType { atPreview, atPrint, atAdobeReader, atNone };

// One line of a value laid out in its field: text and baseline origin.
struct TFieldLine {
    QString text;
    double x = 0;
    double baseline = 0;
};

// Lays out a value in its field's rectangle the way Execute draws it:
// Courier at the field's size, wrapped to the width at blanks (a longer word
// is cut), explicit line breaks kept; centred vertically when centre is set,
// otherwise from the top for multi-line fields and against the bottom for
// single-line ones; lines that do not fit the height are dropped from the
// end (the first line is always kept).
std::vector<TFieldLine> LayoutFieldText(const TFieldAttribs& field, const QString& value, bool centre);

class TFPdf : public QObject {
    Q_OBJECT
public:
    explicit TFPdf(QObject* owner = nullptr);
    ~TFPdf() override;

    // Assignment loads the template and takes over its fields; when the file
    // cannot be loaded the name stays empty and there are no fields. Throws
    // std::runtime_error "Impossibile eliminare il field %d del documento %s"
    // when a field cannot be removed.
    void setPDFFormName(const QString& path);
    QString PDFFormName() const { return pdfFormName_; }

    // Output folder, with its trailing separator.
    void setOutDir(const QString& dir) { outDir_ = dir; }
    QString OutDir() const { return outDir_; }

    void setAction(TActionType action) { action_ = action; }
    TActionType Action() const { return action_; }

    void setUseMergeFiles(bool on) { useMergeFiles_ = on; }
    bool UseMergeFiles() const { return useMergeFiles_; }

    void setMergedFileName(const QString& path) { mergedFileName_ = path; }
    QString MergedFileName() const { return mergedFileName_; }

    // Folder for the temporary file while joining; the system's when empty.
    void setTempPath(const QString& path) { tempPath_ = path; }
    QString TempPath() const { return tempPath_; }

    void setDrawTextDefaultAlignCenter(bool on) { drawTextDefaultAlignCenter_ = on; }
    bool DrawTextDefaultAlignCenter() const { return drawTextDefaultAlignCenter_; }

    const QStringList& ListOutFiles() const { return listOutFiles_; }
    const QStringList& ListOutDescrFiles() const { return listOutDescrFiles_; }
    int FileIncrement() const { return fileIncrement_; }
    const std::vector<TFieldAttribs>& FieldAttribs() const { return fieldAttribs_; }

    // Empties every value and both output lists.
    void Initialize();
    // Name and description of the next output file; empties every value.
    void SetOutPDFFile(const QString& fileName, const QString& description);
    // Every field whose name matches (trimmed, upper-cased) takes the value;
    // an unknown name is reported and ignored.
    void SetField(const QString& fieldName, const QVariant& value);
    // Draws the values into a copy of the template's pages and saves it as
    // OutDir + the output name. A failure is reported and the file is not
    // listed; the result tells whether the file was written.
    bool Execute();
    // Joins the output files into MergedFileName (when UseMergeFiles) and,
    // for atPreview, opens it; only a file joined by this call is opened.
    // With clean, deletes the output files. True when nothing failed.
    bool Finalize(bool clean);

    // True when the file exists and another program holds it (it cannot be
    // opened for reading and writing, or a lock is held on it).
    static bool IsFileInUse(const QString& fileName);

private:
    void SetFieldsToEmpty();
    void ClearOutFiles();
    bool mergeOutFiles();

    QString pdfFormName_;
    QByteArray templateData_;    // the template without its fields, as saved PDF
    int fileIncrement_ = 0;
    QString outFileName_;
    QString outDescrFile_;
    std::vector<TFieldAttribs> fieldAttribs_;
    QString outDir_;
    TActionType action_ = TActionType::atPreview;
    QStringList listOutFiles_;
    QStringList listOutDescrFiles_;
    bool useMergeFiles_ = false;
    QString mergedFileName_;
    QString tempPath_;
    bool drawTextDefaultAlignCenter_ = false;
};

} // namespace qrv
