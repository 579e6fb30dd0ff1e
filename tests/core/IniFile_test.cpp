/*
 * Pins down how ini files are parsed, edited and saved without disturbing what a person wrote in
 * them. Bytes go in through setBytes() or load(), are looked up or changed by section and key, and
 * come out through bytes() or save(). Untouched lines must come out byte for byte, so the edit
 * tests compare whole files and not just single values.
 */
#include "core/settings/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using qrv::IniFile;

namespace {

IniFile fromBytes(const QByteArray& b)
{
    IniFile ini;
    ini.setBytes(b);
    return ini;
}

// The sample repeats [Database], puts blanks around a key and its value, quotes a value with inner
// blanks and holds a hexadecimal number. The expected texts of the reading and editing tests
// depend on it line by line.
const QByteArray kCrLfFile =
    "; workstation settings\r\n"
    "[Database]\r\n"
    "UserName=MROSSI\r\n"
    "  DatabasePath = C:\\QRV\\QRV.FDB  \r\n"
    "Quoted=\"  spaced value \"\r\n"
    "\r\n"
    "; proxy follows\r\n"
    "[proxy]\r\n"
    "Port=8080\r\n"
    "Hex=0x1F\r\n"
    "[Database]\r\n"
    "Late=second section\r\n";

} // namespace

TEST(IniFile, KeepsEveryByteOfTheFile)
{
    const QByteArray cases[] = {
        kCrLfFile,
        "[A]\nx=1\n\n;c\n[B]\ny=2",            // LF, no final line end
        "\r\n\r\n[A]\r\nx = 1 \r\n",            // leading blank lines
        "junk before any section\n[A]\nk\n",    // lines that are neither keys nor sections
        "[A]\r\nx=1\n[B]\r\ny=\"q\"\n",        // mixed line ends
        "",
    };
    for (const QByteArray& c : cases)
        EXPECT_EQ(fromBytes(c).bytes(), c);
}

TEST(IniFile, ReadsLikeTheProfileRoutines)
{
    const IniFile ini = fromBytes(kCrLfFile);
    // Names without regard to case; blanks around the value dropped; one pair of quotes removed.
    EXPECT_EQ(ini.readString("DATABASE", "username"), "MROSSI");
    EXPECT_EQ(ini.readString("database", "DATABASEPATH"), "C:\\QRV\\QRV.FDB");
    EXPECT_EQ(ini.readString("Database", "Quoted"), "  spaced value ");
    EXPECT_EQ(ini.readString("PROXY", "PORT"), "8080");
    // Late stands in the second [Database] block, so a lookup must go on past the first block of
    // that name.
    EXPECT_EQ(ini.readString("Database", "Late"), "second section");
    EXPECT_EQ(ini.readString("Database", "Missing", "def"), "def");
    EXPECT_EQ(ini.readString("Nowhere", "UserName", "def"), "def");
    EXPECT_EQ(ini.readInteger("Proxy", "Port", 0), 8080);
    // 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(ini.readInteger("Proxy", "Hex", 0), 31);
    EXPECT_EQ(ini.readInteger("Database", "UserName", 7), 7);
    EXPECT_TRUE(ini.hasSection("PROXY"));
    EXPECT_FALSE(ini.hasKey("PROXY", "UserName"));
    // A repeated section is listed once, at its first place and in the file's own spelling.
    EXPECT_EQ(ini.sections(), QStringList({"Database", "proxy"}));
}

TEST(IniFile, ParsesIntegersOrGivesNothing)
{
    // Hexadecimal text may fill all 32 bits, so 0xFFFFFFFF becomes -1, while the decimal
    // 2147483648 is one above the largest int and gives nothing. Blanks around a number are
    // ignored; trailing letters or a bare 0x refuse the whole text.
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"10000", 10000}, {" 42 ", 42}, {"-5", -5}, {"+7", 7}, {"0x10", 16}, {"0XfF", 255},
        {"0xFFFFFFFF", -1}, {"2147483647", 2147483647}, {"2147483648", std::nullopt},
        {"abc", std::nullopt}, {"12a", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt},
        {"1.5", std::nullopt}, {"0x1G", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniFile::parseInteger(c.text), c.value) << c.text;
}

TEST(IniFile, ChangesKeysInPlaceAndAppendsNewOnes)
{
    IniFile ini = fromBytes(kCrLfFile);
    ASSERT_TRUE(ini.writeString("DATABASE", "USERNAME", "GBIANCHI"));      // in place, spelling kept
    ASSERT_TRUE(ini.writeString("database", "databasepath", "D:\\X.FDB")); // blanks before the value kept
    ini.writeInteger("PROXY", "PORT", 3128);
    ini.writeInteger("PROXY", "HEX", 31);          // reads the same: line untouched
    ini.writeBool("PROXY", "ENABLE", true);        // new key: after the section's last key
    ASSERT_TRUE(ini.writeString("Database", "SERVER", "srv"));  // first Database section
    ASSERT_TRUE(ini.writeString("TSA", "SERVERADDR", "https://tsa"));  // new section at the end

    // SERVER goes straight after Quoted, before the blank line that ends the block, so the comment
    // below stays with [proxy]. The rewritten DatabasePath line keeps its blanks up to the value
    // but loses those after it.
    const QByteArray expected =
        "; workstation settings\r\n"
        "[Database]\r\n"
        "UserName=GBIANCHI\r\n"
        "  DatabasePath = D:\\X.FDB\r\n"
        "Quoted=\"  spaced value \"\r\n"
        "SERVER=srv\r\n"
        "\r\n"
        "; proxy follows\r\n"
        "[proxy]\r\n"
        "Port=3128\r\n"
        "Hex=0x1F\r\n"
        "ENABLE=1\r\n"
        "[Database]\r\n"
        "Late=second section\r\n"
        "\r\n"
        "[TSA]\r\n"
        "SERVERADDR=https://tsa\r\n";
    EXPECT_EQ(ini.bytes(), expected);
}

TEST(IniFile, NewLinesFollowTheFilesLineEnds)
{
    IniFile lf = fromBytes("[A]\nx=1");  // LF, last line without line end
    ASSERT_TRUE(lf.writeString("A", "y", "2"));
    ASSERT_TRUE(lf.writeString("B", "z", "3"));
    // x=1 had no line end, so one is supplied before y=2 is added; otherwise both would share a
    // line. The new section is set off by a blank line.
    EXPECT_EQ(lf.bytes(), QByteArray("[A]\nx=1\ny=2\n\n[B]\nz=3\n"));

    IniFile empty;
    ASSERT_TRUE(empty.writeString("A", "x", "1"));
    // With no line to copy the style from, CR LF is used, and no blank line precedes the first
    // section.
    EXPECT_EQ(empty.bytes(), QByteArray("[A]\r\nx=1\r\n"));
}

TEST(IniFile, EveryStorableValueReadsBackExactly)
{
    const QByteArray values[] = {
        "", " lead", "trail ", "\ttab\t", "\"quoted\"", "'single'", "\"", "\"half", "a\"b\"",
        "\"\"", "x=y;z", "[notasection]", "\x80\x81\xff", "  ",
    };
    // Reading drops outer blanks and one pair of quotes, so values such as " lead" or "'single'"
    // survive only if the writer protects them. The "<missing>" text tells a lost key from an
    // empty value.
    for (const QByteArray& v : values) {
        IniFile ini;
        ASSERT_TRUE(ini.writeBytes("S", "K", v));
        const IniFile reread = fromBytes(ini.bytes());
        EXPECT_EQ(reread.valueBytes("S", "K").value_or("<missing>"), v) << v.toHex().constData();
    }
    IniFile ini = fromBytes("[S]\r\nK=old\r\n");
    // A line end or NUL inside a value cannot be stored on one line, so the write is refused. The
    // explicit length 3 keeps the NUL and the b after it in the array.
    for (const QByteArray& v : {QByteArray("a\rb"), QByteArray("a\nb"), QByteArray("a\0b", 3)})
        EXPECT_FALSE(ini.writeBytes("S", "K", v));
    EXPECT_FALSE(ini.writeString("S", "K", QString::fromUtf8("\xe4\xb8\xad")));  // outside Windows-1252
    // The refused writes must leave the old value in place.
    EXPECT_EQ(ini.bytes(), QByteArray("[S]\r\nK=old\r\n"));
}

TEST(IniFile, SavesAtomicallyForTheOwnerOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("x.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[A]\r\nold=1\r\n");
    }
    // Starts from a file others may read, so the 0600 found later proves that save() narrows the
    // mode and does not keep the old one.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    IniFile ini;
    ASSERT_TRUE(ini.load(path));
    ini.writeInteger("A", "new", 2);
    ASSERT_TRUE(ini.save(path));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[A]\r\nold=1\r\nnew=2\r\n"));

    // A folder that cannot exist (its parent is a file): failure, reported.
    QString error;
    EXPECT_FALSE(ini.save(path + "/sub/x.ini", &error));
    EXPECT_FALSE(error.isEmpty());

    IniFile missing;
    EXPECT_FALSE(missing.load(dir.filePath("none.ini")));
    EXPECT_TRUE(missing.bytes().isEmpty());
}
