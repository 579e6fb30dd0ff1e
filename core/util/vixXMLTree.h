#pragma once
// A small XML tree written in one go: the document is itself the unnamed root
// element; only the root's children are written, after the XML declaration
// and an optional DOCTYPE line, indented by two blanks per level, with CRLF
// line ends. Names and values are written as given, with no escaping: callers
// escape text with XmlEscape first. The file is encoded in the encoding the
// declaration names (ISO-8859-1, windows-1252, US-ASCII or UTF-8; UTF-8 when
// none is named); a character that encoding cannot hold, or a control
// character XML does not allow, makes the writer refuse the whole document.

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace qrv {

enum TvixXMLValueType { xvtString, xvtCDATA };

class TvixXMLAttribute {
public:
    TvixXMLAttribute(const QString& aName, const QString& aValue) : Name(aName), Value(aValue) {}
    QString Name;
    QString Value;
};

class TvixXMLNode {
public:
    TvixXMLNode(const QString& aName, const QString& aValue, TvixXMLNode* aParent);
    virtual ~TvixXMLNode();
    TvixXMLNode(const TvixXMLNode&) = delete;
    TvixXMLNode& operator=(const TvixXMLNode&) = delete;

    // Appends a child element (string value, no children, no attributes) and returns it.
    TvixXMLNode* AddNode(const QString& aName, const QString& aValue = {});
    // Appends an attribute after the existing ones and returns it; repeated names are not checked.
    TvixXMLAttribute* AddAttribute(const QString& aName, const QString& aValue);

    // The element's text at the given level (0 for the root's children).
    QString document(int level) const;
    // The same, appended to s.
    void appendDocument(QString& s, int level) const;

    QString Name;
    QString Value;
    TvixXMLValueType ValueType = xvtString;
    std::vector<std::unique_ptr<TvixXMLNode>> Nodes;
    std::vector<std::unique_ptr<TvixXMLAttribute>> Attributes;
    TvixXMLNode* parentNode = nullptr;
};

class TvixXMLTree : public TvixXMLNode {
public:
    TvixXMLTree(const QString& aName, const QString& aValue, TvixXMLNode* aParent,
                const QString& aVersion, const QString& aEncoding);

    // The element texts of the root's children; empty when there are none.
    QString Text() const;
    // Declaration, DOCTYPE line when both DocType and DTDPath are set, and Text().
    QString Content() const;

    // The bytes of the file: Content() split into lines, each ended by CRLF,
    // in the declared encoding. False, with the reason in *error, when the
    // document holds a character it cannot write.
    bool Render(QByteArray& out, QString* error = nullptr) const;
    // Renders the document and replaces the file aDoc with it. False, with
    // the reason in *error, when the document is refused or the file cannot be written.
    bool CreateDocument(const QString& aDoc, QString* error = nullptr) const;

    QString Version;
    QString Encoding;
    QString DocType;
    QString DTDPath;
};

} // namespace qrv
