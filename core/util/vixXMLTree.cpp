/*
 * Holds an XML document as a tree and turns it into text, bytes or a file. Nodes own their
 * children and attributes; the tree object is a container whose own name is not written. Render
 * checks every text that will be written, then builds the content, unifies the line ends and
 * encodes it; CreateDocument saves the result. Names and values are written as stored, so markup
 * characters in them must already be entities, except in CDATA values.
 */
#include "core/util/vixXMLTree.h"

#include "core/util/TextCodec.h"

#include <QSaveFile>
#include <optional>

namespace qrv {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

enum class Charset { Latin1, Windows1252, Ascii, Utf8 };

// Blanks around the name and its case do not matter. An empty name means UTF-8, which is also what
// XML assumes without a declaration; an unknown name gives no value, and Render refuses it.
std::optional<Charset> charsetFor(const QString& encoding)
{
    const QString e = encoding.trimmed().toUpper();
    if (e.isEmpty() || e == QLatin1String("UTF-8") || e == QLatin1String("UTF8"))
        return Charset::Utf8;
    if (e == QLatin1String("ISO-8859-1") || e == QLatin1String("ISO8859-1") || e == QLatin1String("ISO_8859-1")
        || e == QLatin1String("LATIN1") || e == QLatin1String("LATIN-1"))
        return Charset::Latin1;
    if (e == QLatin1String("WINDOWS-1252") || e == QLatin1String("CP1252"))
        return Charset::Windows1252;
    if (e == QLatin1String("US-ASCII") || e == QLatin1String("ASCII"))
        return Charset::Ascii;
    return std::nullopt;
}

// Turns the literal characters backslash, "n", blank into a line break and backslash, "t", blank
// into a tab. The check and the writer both call it, so what is checked is what gets written.
QString cdataText(const QString& value)
{
    QString v = value;
    v.replace(QStringLiteral("\\n "), kCrLf);
    v.replace(QStringLiteral("\\t "), QStringLiteral("\t"));
    return v;
}

QString codePoint(char32_t c) { return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper(); }

bool encodable(char32_t c, Charset cs)
{
    switch (cs) {
    case Charset::Utf8: return true;
    case Charset::Ascii: return c < 0x80;
    case Charset::Latin1: return c < 0x100;
    case Charset::Windows1252:
        // The range test must come first: the cast would cut U+120AC down to U+20AC, the euro
        // sign, and accept it.
        return c < 0x10000
            && firstUnencodable(QString(QChar(char16_t(c))), SingleByteCharset::Windows1252) < 0;
    }
    return false;
}

// Checks one text that goes into the file; whereOf() names its place, and is
// only called when there is something to report.
template <typename Where>
bool checkText(const QString& text, Charset cs, const QString& encodingName, const Where& whereOf, QString* error)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        bool allowed = true;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A pair is joined and skipped as one character, so that the message shows the real
            // code point. A lone surrogate is refused.
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            allowed = false;
        } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
            allowed = false;
        }
        if (!allowed) {
            if (error)
                *error = QStringLiteral("Il carattere di controllo %1 non è ammesso in un documento XML (%2).")
                             .arg(codePoint(c), whereOf());
            return false;
        }
        if (!encodable(c, cs)) {
            if (error)
                *error = QStringLiteral("Il carattere \"%1\" (%2) non è rappresentabile nella codifica %3 (%4).")
                             .arg(QString::fromUcs4(&c, 1), codePoint(c), encodingName, whereOf());
            return false;
        }
    }
    return true;
}

// Walks the tree depth first and stops at the first problem, which error describes with the
// element's path, such as "a/b/c". It must follow the same choices as appendDocument, or a text
// could be written unchecked.
bool checkNode(const TvixXMLNode& node, const QString& parentPath, Charset cs, const QString& enc, QString* error)
{
    // The path and the place texts are built only for a message.
    const auto path = [&] { return parentPath.isEmpty() ? node.Name : parentPath + QLatin1Char('/') + node.Name; };
    const auto where = [&] { return QStringLiteral("elemento \"%1\"").arg(path()); };
    if (!checkText(node.Name, cs, enc, where, error))
        return false;
    for (const auto& a : node.Attributes) {
        const auto aw = [&] { return QStringLiteral("attributo \"%1\" dell'elemento \"%2\"").arg(a->Name, path()); };
        if (!checkText(a->Name, cs, enc, aw, error) || !checkText(a->Value, cs, enc, aw, error))
            return false;
    }
    if (!node.Value.isEmpty()) {
        // The value is written and the children are not.
        if (node.ValueType == xvtCDATA) {
            const QString v = cdataText(node.Value);
            // This sequence would end the section early and leave the rest as markup.
            if (v.contains(QStringLiteral("]]>"))) {
                if (error)
                    *error = QStringLiteral("La sequenza \"]]>\" non è ammessa in una sezione CDATA (%1).").arg(where());
                return false;
            }
            return checkText(v, cs, enc, where, error);
        }
        return checkText(node.Value, cs, enc, where, error);
    }
    for (const auto& child : node.Nodes) {
        if (!checkNode(*child, path(), cs, enc, error))
            return false;
    }
    return true;
}

} // namespace

TvixXMLNode::TvixXMLNode(const QString& aName, const QString& aValue, TvixXMLNode* aParent)
    : Name(aName), Value(aValue), parentNode(aParent)
{
}

TvixXMLNode::~TvixXMLNode() = default;

// The node keeps ownership; the returned pointer stays valid while more children are added,
// because each child has its own allocation. Children are written in the order they were added,
// and equal names are allowed.
TvixXMLNode* TvixXMLNode::AddNode(const QString& aName, const QString& aValue)
{
    Nodes.push_back(std::make_unique<TvixXMLNode>(aName, aValue, this));
    return Nodes.back().get();
}

// Adds without looking for an attribute of the same name, so a repeated call writes it twice. The
// node owns the returned object.
TvixXMLAttribute* TvixXMLNode::AddAttribute(const QString& aName, const QString& aValue)
{
    Attributes.push_back(std::make_unique<TvixXMLAttribute>(aName, aValue));
    return Attributes.back().get();
}

QString TvixXMLNode::document(int level) const
{
    QString s;
    appendDocument(s, level);
    return s;
}

// Writes one of three forms: "<a />" when there is nothing inside, "<a>text</a>" on one line for a
// value, or the children on their own lines, two blanks deeper per level. Each form ends with a
// line break, so siblings can simply follow each other.
void TvixXMLNode::appendDocument(QString& s, int level) const
{
    // One growing text for the whole document: no copies per level.
    const qsizetype indent = level > 0 ? 2 * level : 0;
    s.append(QString(indent, QLatin1Char(' ')));
    s += QLatin1Char('<');
    s += Name;
    for (const auto& a : Attributes) {
        s += QLatin1Char(' ');
        s += a->Name;
        s += QLatin1String("=\"");
        s += a->Value;
        s += QLatin1Char('"');
    }
    if (Nodes.empty() && Value.isEmpty()) {
        s += QLatin1String(" />");
        s += kCrLf;
        return;
    }
    s += QLatin1Char('>');
    // A value wins over children: when both are present, the children are left out.
    if (!Value.isEmpty()) {
        if (ValueType == xvtCDATA) {
            s += QLatin1String("<![CDATA[");
            s += cdataText(Value);
            s += QLatin1String("]]>");
        } else {
            s += Value;
        }
        s += QLatin1String("</");
        s += Name;
        s += QLatin1Char('>');
        s += kCrLf;
        return;
    }
    s += kCrLf;
    for (const auto& child : Nodes)
        child->appendDocument(s, level + 1);
    s.append(QString(indent, QLatin1Char(' ')));
    s += QLatin1String("</");
    s += Name;
    s += QLatin1Char('>');
    s += kCrLf;
}

TvixXMLTree::TvixXMLTree(const QString& aName, const QString& aValue, TvixXMLNode* aParent,
                         const QString& aVersion, const QString& aEncoding)
    : TvixXMLNode(aName, aValue, aParent), Version(aVersion), Encoding(aEncoding)
{
}

// Starts from the children at level 0, so the tree's own name, value and attributes do not appear.
QString TvixXMLTree::Text() const
{
    QString s;
    for (const auto& child : Nodes)
        child->appendDocument(s, 0);
    return s;
}

QString TvixXMLTree::Content() const
{
    QString header = QStringLiteral("<?xml version=\"") + Version + QLatin1Char('"');
    if (!Encoding.isEmpty())
        header += QStringLiteral(" encoding=\"") + Encoding + QLatin1Char('"');
    header += QStringLiteral("?>");
    // The DOCTYPE line needs both the type and the path; with one of them empty it is left out.
    if (!DocType.isEmpty() && !DTDPath.isEmpty())
        header += kCrLf + QStringLiteral("<!DOCTYPE ") + DocType + QStringLiteral(" SYSTEM \"") + DTDPath
                  + QStringLiteral("\">");
    return header + kCrLf + Text();
}

// All checks come before any output, so on failure out keeps its former content and error, when
// given, holds the reason.
bool TvixXMLTree::Render(QByteArray& out, QString* error) const
{
    const auto cs = charsetFor(Encoding);
    if (!cs) {
        if (error)
            *error = QStringLiteral("Codifica \"%1\" non supportata per il file XML.").arg(Encoding);
        return false;
    }
    // The messages need a name even when the header declares none.
    const QString enc = Encoding.isEmpty() ? QStringLiteral("UTF-8") : Encoding;
    const auto head = [] { return QStringLiteral("intestazione del documento"); };
    if (!checkText(Version, *cs, enc, head, error) || !checkText(Encoding, *cs, enc, head, error))
        return false;
    // The same condition as in Content: these texts are checked only when they will be written.
    if (!DocType.isEmpty() && !DTDPath.isEmpty()
        && (!checkText(DocType, *cs, enc, head, error) || !checkText(DTDPath, *cs, enc, head, error)))
        return false;
    for (const auto& child : Nodes) {
        if (!checkNode(*child, {}, *cs, enc, error))
            return false;
    }

    // One line per CR, LF or CRLF; every line ends with CRLF, and a final
    // line break does not make an empty last line.
    const QString content = Content();
    QString text;
    text.reserve(content.size() + 16);
    qsizetype start = 0;
    // Content with "a", CR, "b", LF, LF, "c" becomes the four lines "a", "b", an empty one and
    // "c".
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        text += QStringView(content).mid(start, i - start);
        text += kCrLf;
        // Skipping the LF of a CRLF keeps the pair from counting as two line ends.
        if (c == QLatin1Char('\r') && i + 1 < content.size() && content[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < content.size()) {
        text += QStringView(content).mid(start);
        text += kCrLf;
    }

    switch (*cs) {
    case Charset::Utf8: out = text.toUtf8(); break;
    case Charset::Ascii:
    // ASCII can share this encoder because the checks admitted only characters below 0x80, which
    // have the same bytes. After the checks no character can turn into "?", so the encoder's ok
    // result is not needed.
    case Charset::Latin1: out = encodeSingleByte(text, SingleByteCharset::Latin1); break;
    case Charset::Windows1252: out = encodeSingleByte(text, SingleByteCharset::Windows1252); break;
    }
    return true;
}

// The bytes are complete before the file is opened, so a refused document leaves an existing file
// alone.
bool TvixXMLTree::CreateDocument(const QString& aDoc, QString* error) const
{
    QByteArray bytes;
    if (!Render(bytes, error))
        return false;
    QSaveFile f(aDoc);
    // QSaveFile writes to a temporary file and replaces the target only in commit. A failed open,
    // a short write or a failed commit therefore leaves the old file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Impossibile scrivere il file \"%1\": %2").arg(aDoc, f.errorString());
        return false;
    }
    return true;
}

} // namespace qrv
