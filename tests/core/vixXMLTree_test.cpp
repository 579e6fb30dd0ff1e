/*
 * Checks an XML writer down to the byte: each test builds a tree in memory, writes it with
 * CreateDocument or Render, and compares the result with a stored file or a literal. The tree
 * object is only a container, and the node added to it becomes the document's root element.
 * Content that cannot be represented must make the call return false with an explanation, and a
 * file already at the target path must survive. Output goes to a temporary directory that belongs
 * to the running test.
 */
#include "core/util/Utils.h"
#include "core/util/vixXMLTree.h"
#include "support/FileBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Opened without text mode, so line ends arrive unchanged and CRLF counts in the comparison. A
// missing file records a failure and yields an empty array, and the test goes on. QRV_SOURCE_DIR
// must be a string literal, as it is joined to the path at compile time.
QByteArray golden(const char* name)
{
    QFile f(QStringLiteral(QRV_SOURCE_DIR "/tests/core/golden/xml/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

using test::readAll;

// The directory is removed when the fixture is destroyed. A failed assertion in SetUp keeps the
// test body from running without it.
class XmlTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(XmlTreeTest, EnvelopeWithDoctypeNestingAttributesAndLatin1)
{
    TvixXMLTree tree("", "", nullptr, "1.0", "ISO-8859-1");
    // DocType and DTDPath must both be set for a DOCTYPE line; the next test shows that one alone
    // has no effect.
    tree.DocType = "Telematico";
    tree.DTDPath = "Unico16042008.dtd";
    TvixXMLNode* root = tree.AddNode("Telematico");
    TvixXMLNode* head = root->AddNode("Intestazione");
    head->AddNode("CodiceFiscale", "RSSMRA85T10A562S");
    TvixXMLNode* office = head->AddNode("Ufficio");
    office->AddAttribute("Codice", "T6P");
    office->AddAttribute("Tipo", "E");
    TvixXMLNode* deed = root->AddNode("Atto");
    deed->AddAttribute("Numero", "12");
    deed->AddAttribute("Serie", "1T");
    // The writer does not escape, so the caller passes the "&" through XmlEscape first.
    deed->AddNode("Descrizione", XmlEscape(QString::fromUtf8("Compravendita città di Forlì & C.")));
    deed->AddNode("Vuoto");
    deed->AddNode("Note", "prima riga\nseconda riga");
    // AddNode returns the new node, so chained calls nest instead of adding siblings. The three
    // characters are U+00B0, U+00E9 and U+00FF, the last being the highest Latin-1 can hold.
    deed->AddNode("Livello1")->AddNode("Livello2")->AddNode("Livello3", QString::fromUtf8("° é ÿ"));

    const QString path = dir.filePath("Plico1.xml");
    QString error;
    ASSERT_TRUE(tree.CreateDocument(path, &error)) << error.toStdString();
    EXPECT_EQ(readAll(path), golden("envelope.xml"));
}

TEST_F(XmlTreeTest, RootOnlyAndHalfSetDoctypeWriteTheDeclarationAlone)
{
    // Variant 0 sets neither part, 1 only DocType and 2 only DTDPath; all three must give the same
    // bytes.
    for (int variant = 0; variant < 3; ++variant) {
        TvixXMLTree tree("Radice", "ignored", nullptr, "1.0", "ISO-8859-1");
        tree.AddAttribute("ignored", "too");  // the root's own parts are never written
        if (variant == 1)
            tree.DocType = "Telematico";
        if (variant == 2)
            tree.DTDPath = "Unico16042008.dtd";
        const QString path = dir.filePath(QStringLiteral("h%1.xml").arg(variant));
        ASSERT_TRUE(tree.CreateDocument(path));
        EXPECT_EQ(readAll(path), golden("header_only.xml")) << variant;
    }
}

TEST_F(XmlTreeTest, NoEncodingMeansUtf8AndValuesAreWrittenAsGiven)
{
    TvixXMLTree tree("", "", nullptr, "1.0", "");
    TvixXMLNode* req = tree.AddNode("Richiesta");
    req->AddNode("Nome", QString::fromUtf8("Società €"));
    // The doubled backslashes put a backslash and a letter into the value, two characters each,
    // not a real line feed or tab.
    TvixXMLNode* text = req->AddNode("Testo", "uno\\n due\\t fine");
    text->ValueType = xvtCDATA;
    TvixXMLNode* both = req->AddNode("Figli", "solo valore");
    both->AddAttribute("valore", "x");
    both->AddNode("Perso", "non scritto");  // a value wins over the children
    req->AddNode("Grezzo", "x & y")->AddAttribute("attr", "a&b<c");  // no escaping by the writer

    const QString path = dir.filePath("req.xml");
    ASSERT_TRUE(tree.CreateDocument(path));
    EXPECT_EQ(readAll(path), golden("utf8_no_doctype.xml"));
}

TEST_F(XmlTreeTest, RefusesWhatTheEncodingOrXmlCannotHold)
{
    // A case puts its bad character in either the value or the attribute, and mentions is the text
    // the error must contain: "€" is U+20AC, beyond Latin-1's U+00FF, so the message must name
    // U+20AC. The literal "a\x01" "b" is split because b is a hex digit and would otherwise join
    // the escape.
    const struct {
        const char* what;
        QString value;
        QString attribute;
        const char* encoding;
        const char* mentions;
    } cases[] = {
        {"euro in Latin-1", QString::fromUtf8("1.000 €"), {}, "ISO-8859-1", "U+20AC"},
        {"CJK in Latin-1 attribute", {}, QString::fromUtf8("名"), "ISO-8859-1", "U+540D"},
        {"accent in ASCII", QString::fromUtf8("è"), {}, "US-ASCII", "U+00E8"},
        {"control character", QStringLiteral("a\x01" "b"), {}, "ISO-8859-1", "U+0001"},
        {"control character in UTF-8", QStringLiteral("a\x1f"), {}, "UTF-8", "U+001F"},
        {"lone surrogate", QString(QChar(0xD800)), {}, "UTF-8", "U+D800"},
        {"unknown encoding", QStringLiteral("x"), {}, "EBCDIC", "EBCDIC"},
    };
    for (const auto& c : cases) {
        TvixXMLTree tree("", "", nullptr, "1.0", c.encoding);
        TvixXMLNode* leaf = tree.AddNode("Telematico")->AddNode("Importo", c.value);
        if (!c.attribute.isEmpty())
            leaf->AddAttribute("Nome", c.attribute);
        const QString path = dir.filePath("refused.xml");
        QFile::remove(path);
        {
            // The inner block closes the file, so "previous" is on disk before CreateDocument runs
            // on the same path.
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("previous");
        }
        QString error;
        EXPECT_FALSE(tree.CreateDocument(path, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.mentions))) << c.what << ": " << error.toStdString();
        // An unknown encoding is not tied to a node, so only the other cases must give the path of
        // the offending element.
        if (QLatin1String(c.mentions) != QLatin1String("EBCDIC")) {
            EXPECT_TRUE(error.contains("Telematico/Importo")) << c.what;
        }
        EXPECT_EQ(readAll(path), QByteArray("previous")) << c.what;  // the old file is left as it was
    }

    // Tab, line feed and carriage return are allowed; Latin-1 holds every character up to U+00FF.
    TvixXMLTree fine("", "", nullptr, "1.0", "ISO-8859-1");
    fine.AddNode("A", QStringLiteral("\t\xa0\xff"));
    QByteArray bytes;
    EXPECT_TRUE(fine.Render(bytes));
    // Each of the three characters takes one byte in Latin-1, and the element line ends with CRLF.
    EXPECT_TRUE(bytes.endsWith("<A>\t\xa0\xff</A>\r\n"));
}

TEST_F(XmlTreeTest, CdataEndInsideAValueIsRefused)
{
    TvixXMLTree tree("", "", nullptr, "1.0", "UTF-8");
    // A CDATA section ends at its first "]]>", so this value would close it after "a" and leave
    // "b" outside. The writer refuses it rather than splitting the section.
    TvixXMLNode* n = tree.AddNode("Testo", "a]]>b");
    n->ValueType = xvtCDATA;
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(tree.Render(bytes, &error));
    EXPECT_TRUE(error.contains("]]>"));
}

TEST_F(XmlTreeTest, WriteErrorIsReported)
{
    QFile f(dir.filePath("plainfile"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TvixXMLTree tree("", "", nullptr, "1.0", "ISO-8859-1");
    tree.AddNode("A", "x");
    QString error;
    // A regular file stands where the path needs a directory, so the write fails whatever the
    // user's permissions are.
    EXPECT_FALSE(tree.CreateDocument(dir.filePath("plainfile/Plico1.xml"), &error));
    EXPECT_TRUE(error.startsWith("Impossibile scrivere il file")) << error.toStdString();
}
