/*
 * Checks the text, number and validation helpers of the core utilities against fixed expected
 * values. Many tests are a table of inputs and answers walked by one loop, using EXPECT rather
 * than ASSERT so that one bad row does not hide the rows after it. The amounts table is shared:
 * expectAllAmounts runs it under whichever locale its caller has just set. Locales and
 * ApplicationDir are process-wide, so a test that changes one has to undo it before it ends.
 */
#include "core/Globals.h"
#include "core/util/Utils.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace qrv;

TEST(Utils, FiscalCodeCheckCharacter)
{
    // By the public rule the first code adds up to 122 over its first 15 characters; 122 mod 26 is
    // 18, the letter S, so a final T fails. The accented row still has 16 characters once decoded
    // from UTF-8, so its length alone does not rule it out.
    const struct {
        const char* code;
        bool valid;
    } cases[] = {
        {"RSSMRA85T10A562S", true},
        {"MRTMTT91D08F205J", true},
        {"RSSMRA80A01H501U", true},
        {"RSSMRA85T10A562T", false},   // wrong check letter
        {"RSSMRA85T10A562", false},    // 15 characters
        {"RSSMRA85T10A562SX", false},  // 17 characters
        {"rssmra85t10a562s", false},   // callers pass upper case
        {"RSSMRA85T10A56ÀS", false},   // outside the tables
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidCodiceFiscale(QString::fromUtf8(c.code)), c.valid) << c.code;
}

TEST(Utils, VatNumberCheckDigit)
{
    // For 12345678903 the digits in odd places add up to 25, and those in even places, doubled and
    // less 9 when above 9, to 22. The total 47 needs 3 to reach 50, so a final 3 passes and a
    // final 1 fails. Eleven zeros satisfy the same sum and count as valid.
    const struct {
        const char* number;
        bool valid;
    } cases[] = {
        {"00743110157", true}, {"12345678903", true}, {"01114601006", true}, {"00000000000", true},
        {"00743110158", false}, {"12345678901", false}, {"0074311015", false}, {"007431101570", false},
        {"0074311015A", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidPartitaIVA(c.number), c.valid) << c.number;
}

TEST(Utils, IbanMod97)
{
    EXPECT_EQ(IbanLettersToDigits("IT60X"), "18296033");
    const struct {
        const char* iban;
        bool valid;
    } cases[] = {
        {"IT60X0542811101000000123456", true},
        {"it60x0542811101000000123456", true},   // upper-cased first
        {"IT17X0542811101000000001234", true},
        {"IT60X0542811101000000123457", false},  // one digit changed
        {"IT61X0542811101000000123456", false},
        {"IT60 X054 2811 1010 0000 0123 456", false},  // blanks are not digits
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIBAN(c.iban), c.valid) << c.iban;
    // A good IBAN leaves remainder 1, so 0 can stand for text that is empty or holds a character
    // that is neither letter nor digit.
    EXPECT_EQ(IbanMod97(""), 0);
    EXPECT_EQ(IbanMod97("IT60-X"), 0);
    // The country code and check digits are moved to the end before dividing, so going from 60 to
    // 61 raises the remainder from 1 to 2.
    EXPECT_EQ(IbanMod97("IT61X0542811101000000123456"), 2);  // check digits one higher
}

TEST(Utils, CheckIbanAgainstTheBankCodes)
{
    const QString iban = "IT60X0542811101000000123456";
    // An empty problems text means full agreement. Messages are joined in the order CIN, ABI, CAB,
    // account, and the account matches with or without its leading zeros: 1234 equals
    // 000000001234.
    const struct {
        const char* iban;
        const char* abi;
        const char* cab;
        const char* conto;
        const char* cin;
        const char* problems;
    } cases[] = {
        {"IT60X0542811101000000123456", "05428", "11101", "123456", "X", ""},
        {"IT60X0542811101000000123456", "05428", "11101", "000000123456", "X", ""},
        {"IT17X0542811101000000001234", "05428", "11101", "1234", "X", ""},
        {"IT60X0542811101000000123456", "05428", "11101", "123456", "x",
         "\rCodice CIN incongruente con il codice IBAN;"},
        {"it60x0542811101000000123456", "05428", "11101", "123456", "X",  // compared as given
         "\rCodice CIN incongruente con il codice IBAN;"},
        {"IT60X0542811101000000123456", "03069", "09999", "123457", "Y",
         "\rCodice CIN incongruente con il codice IBAN;\rCodice ABI incongruente con il codice IBAN;"
         "\rCodice CAB incongruente con il codice IBAN;\rC/C incongruente con il codice IBAN;"},
        {"IT60X0542811101000000123457", "05428", "11101", "123457", "X", "\rCodice IBAN errato;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckIBAN(c.iban, c.abi, c.cab, c.conto, c.cin), QString(c.problems)) << c.iban << " " << c.conto;
    (void)iban;
}

namespace {

// Decimals are written as digits, at least two of them: 12.5 gives 50, but 12.345 keeps 345. Tens
// lose their vowel before uno and otto (ventuno, trentotto), while cento keeps its own
// (centootto).
const struct {
    double amount;
    const char* words;
} kAmounts[] = {
    {0, "zero/00"},
    {21, "ventuno/00"},
    {118, "centodiciotto/00"},
    {999.99, "novecentonovantanove/99"},
    {12.5, "dodici/50"},
    {1001, "milleuno/00"},
    {2000, "duemila/00"},
    {21000, "ventunomila/00"},
    {1000000, "unmilione/00"},
    {180, "centoottanta/00"},
    {108, "centootto/00"},
    {12.345, "dodici/345"},
    {0.07, "zero/07"},
    {38, "trentotto/00"},
    {100, "cento/00"},
    {216.1, "duecentosedici/10"},
    {1001000, "unmilionemille/00"},
    {2000000000, "duemiliardi/00"},
    {1000000000, "unmiliardo/00"},
    {999999999999.0, "novecentonovantanovemiliardinovecentonovantanovemilioni"
                     "novecentonovantanovemilanovecentonovantanove/00"},
};

void expectAllAmounts(const char* setting)
{
    for (const auto& c : kAmounts)
        EXPECT_EQ(AmountToWords(",", c.amount), QString(c.words)) << setting << " " << c.amount;
    // The accepted range runs from 0 to below 1e12; outside it the answer is an empty text, not an
    // error.
    EXPECT_EQ(AmountToWords(",", -1), "") << setting;
    EXPECT_EQ(AmountToWords(",", 1e12), "") << setting;
}

} // namespace

TEST(Utils, AmountToWordsIgnoresQtsDefaultLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    expectAllAmounts("Qt C");
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    expectAllAmounts("Qt it_IT");
    QLocale::setDefault(saved);
}

TEST(Utils, AmountToWordsIgnoresTheCLibraryLocale)
{
    // Copied into a string because the buffer returned by setlocale may be overwritten by the next
    // call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    expectAllAmounts("LC_ALL=C");

    // An Italian locale has "," as its decimal point.
    bool italian = false;
    // Locale names differ between systems, and setlocale returns null for one that is not
    // installed. The decimal point is checked too, since a locale that still used a dot would
    // prove nothing here.
    for (const char* name : {"it_IT.UTF-8", "it_IT.utf8", "it_IT", "it_IT@euro"}) {
        if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
            italian = true;
            break;
        }
    }
    if (italian)
        expectAllAmounts("LC_ALL=it_IT");
    // Restored before the skip below, because GTEST_SKIP returns from the test at once.
    std::setlocale(LC_ALL, saved.c_str());
    if (!italian)
        GTEST_SKIP() << "no Italian C locale installed (locale -a): only LC_ALL=C was checked";
}

TEST(Utils, Round2RoundsHalvesAwayFromZero)
{
    // 1.005 and 2.675 are stored slightly below the half, so simply scaling and rounding could
    // give 1.00 and 2.67. 0.125 is an exact half, which rounding to even would turn into 0.12.
    const struct {
        double in, out;
    } cases[] = {{1.005, 1.01}, {2.675, 2.68}, {0.125, 0.13}, {0.285, 0.29}, {1.115, 1.12},
                 {-1.005, -1.01}, {-0.125, -0.13}, {10.0, 10.0}, {0.0049, 0.0}, {1234567.895, 1234567.9}};
    for (const auto& c : cases)
        EXPECT_EQ(Round2(c.in), c.out) << c.in;
}

TEST(Utils, DocumentExtensionInsideSignedEnvelopes)
{
    const struct {
        const char* name;
        const char* ext;
    } cases[] = {
        {"atto.pdf", ".PDF"},
        {"atto.pdf.p7m", ".PDF"},
        {"atto.pdf.p7m.p7m", ".PDF"},
        {"atto.pdf.P7M.p7m.p7m", ".PDF"},  // any depth of envelopes
        {"atto.p7m", ""},
        {"atto.p7m.p7m", ""},
        {"/home/u/dir.v2/atto", ""},       // a dot in the folder is no extension
        {"/home/u/dir.v2/atto.doc.p7m", ".DOC"},
        {"C:\\Atti\\contratto.Rtf", ".RTF"},
        {"atto", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDocumentFileExt(c.name), QString(c.ext)) << c.name;
}

TEST(Utils, TextHelpers)
{
    // Padding does not shorten: 13 characters stay 13 when 12 are asked for.
    EXPECT_EQ(PadLeft("1234", '0', 12), "000000001234");
    EXPECT_EQ(PadLeft("1234567890123", '0', 12), "1234567890123");
    EXPECT_EQ(PadLeft("", '*', 3), "***");

    // An empty text counts as numeric, so a caller that needs at least one digit must check for
    // that itself.
    EXPECT_TRUE(IsNumeric(""));
    EXPECT_TRUE(IsNumeric("0123456789"));
    EXPECT_FALSE(IsNumeric("12a"));
    EXPECT_FALSE(IsNumeric("-1"));
    EXPECT_FALSE(IsNumeric(QString::fromUtf8("١٢")));  // other scripts' digits are not decimal digits here

    EXPECT_EQ(NormalizeSeparators("a,b:c;d e"), "a b c d e");
    EXPECT_EQ(SplitWords("  Rossi,Mario;; via Roma:1\r\nForlì "),
              QStringList({"Rossi", "Mario", "via", "Roma", "1", QString::fromUtf8("Forlì")}));
    EXPECT_TRUE(SplitWords(" ,;: ").isEmpty());

    // The folder is given with its trailing slash. It is a global, cleared below so that later
    // tests in the same process do not inherit it.
    ApplicationDir = "/opt/qrv/";
    EXPECT_EQ(GetBackupZipFileName(42), "/opt/qrv/Database/Backups/BCK_42.zip");
    ApplicationDir.clear();
}

TEST(Utils, XmlEscape)
{
    // The fields are QString so that the embedded zero character survives; a plain char pointer
    // would end there. Input is taken as raw text, so an existing &amp; is escaped again. A lone
    // surrogate is dropped, but the valid pair that makes up an emoji stays.
    const struct {
        QString in, out;
    } cases[] = {
        {"Rossi & Figli <s.r.l.>", "Rossi &amp; Figli &lt;s.r.l.&gt;"},
        {"il \"nuovo\" atto dell'ente", "il &quot;nuovo&quot; atto dell'ente"},
        {QString::fromUtf8("già fatto €"), QString::fromUtf8("già fatto €")},
        {"&amp;", "&amp;amp;"},
        {"riga\tuno\r\nriga due", "riga\tuno\r\nriga due"},
        // Control characters XML does not allow are dropped.
        {QStringLiteral("a\x01" "b\x0b" "c\x1f" "d\x00" "e"), "abcde"},
        {QString("x") + QChar(0xFFFE) + QChar(0xD800) + "y", "xy"},
        {QString::fromUtf8("emoji 😀 ok"), QString::fromUtf8("emoji 😀 ok")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEscape(c.in), c.out) << c.in.toStdString();
}
