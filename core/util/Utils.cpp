/*
 * Stateless checks and converters that take text or numbers and return a verdict or a new text.
 * The IBAN routines build on each other: letters become digits, the digits give a remainder, and
 * the remainder decides validity before CheckIBAN compares the parts. AmountToWords splits a
 * number into groups of three digits, which groupWords spells. Bad input gives false, 0 or an
 * empty text instead of an exception.
 */
#include "core/util/Utils.h"

#include "core/Globals.h"
#include "core/util/Amounts.h"

#include <QSysInfo>

#include <array>
#include <cmath>

namespace qrv {

// --- Fiscal code, VAT number, IBAN ------------------------------------------

namespace {

// Values of the characters "0"-"9" and "A"-"Z" at odd positions (1, 3, ...) of a fiscal code.
constexpr std::array<int, 36> kCfOdd = {
    1, 0, 5, 7, 9, 13, 15, 17, 19, 21,                      // 0-9
    1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18, 20, 11, 3, // A-P
    6, 8, 12, 14, 16, 10, 22, 25, 24, 23,                   // Q-Z
};

// The value of c at an odd or even position; the characters between "9" and
// "A" count 0; -1 outside "0"-"Z".
int cfValue(QChar c, bool odd)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return odd ? kCfOdd[u - '0'] : u - '0';
    if (u >= 'A' && u <= 'Z')
        return odd ? kCfOdd[10 + u - 'A'] : u - 'A';
    if (u > '9' && u < 'A')
        return 0;
    return -1;
}

} // namespace

// Adds the values of the first 15 characters and compares the sum modulo 26, as a letter, with the
// last one. A sum of 53 leaves 1, so the last character must be "B". Lower-case letters fail, so
// the caller has to upper-case first.
bool IsValidCodiceFiscale(const QString& code)
{
    if (code.size() != 16)
        return false;
    int sum = 0;
    for (int i = 0; i < 15; ++i) {
        // The index is zero-based and the positions count from 1, so an even index is an odd
        // position.
        const int v = cfValue(code[i], i % 2 == 0);  // position i + 1
        if (v < 0)
            return false;
        sum += v;
    }
    return code[15] == QChar(char16_t('A' + sum % 26));
}

// Digits at even indexes count as they are; the others are doubled, less 9 when the result has two
// digits. For 1234567890 the sum is 1+4+3+8+5+3+7+7+9+0 = 47, so the check digit is 3 and
// 12345678903 is valid.
bool IsValidPartitaIVA(const QString& number)
{
    // IsNumeric admits "0" to "9" only, which the subtractions of '0' below rely on.
    if (number.size() != 11 || !IsNumeric(number))
        return false;
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
        const int d = number[i].unicode() - '0';
        if (i % 2 == 0) {
            sum += d;
        } else {
            const int twice = 2 * d;
            sum += twice > 9 ? twice - 9 : twice;
        }
    }
    // The outer % 10 turns 10 into 0 when the sum is a multiple of 10.
    return number[10].unicode() - '0' == (10 - sum % 10) % 10;
}

// Each letter becomes two digits, so "IT60" gives "182960". Other characters, lower-case letters
// included, pass through unchanged and are left for IbanMod97 to refuse.
QString IbanLettersToDigits(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            out += QString::number(c.unicode() - 'A' + 10);
        else
            out += c;
    }
    return out;
}

// Moves the country code and check digits to the end, turns letters into digits and takes the
// remainder by 97. A valid IBAN leaves 1, so the 0 returned for unusable input can never pass for
// valid.
int IbanMod97(const QString& iban)
{
    if (iban.isEmpty())
        return 0;
    const QString upper = iban.toUpper();
    const QString digits = IbanLettersToDigits(upper.mid(4) + upper.left(4));
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    // Nine digits at a time, carrying the remainder in front of the next ones.
    qsizetype pos = std::min<qsizetype>(9, digits.size());
    // The number is too long for a 64-bit integer, so it is reduced in pieces. For 1234567890 the
    // first nine digits leave 39; "39" is put before the remaining "0", and 390 leaves 2, the
    // remainder of the whole.
    long long rem = digits.left(pos).toLongLong() % 97;
    while (pos < digits.size()) {
        const QString head = QString::number(rem);
        // The remainder has one or two digits, so each round takes at least seven new ones and the
        // loop ends.
        const qsizetype take = 9 - head.size();
        rem = (head + digits.mid(pos, take)).toLongLong() % 97;
        pos += take;
    }
    return int(rem);
}

bool IsValidIBAN(const QString& iban) { return IbanMod97(iban) == 1; }

// An invalid IBAN gives only its own message, since its parts would mean nothing. Otherwise each
// part is compared separately and the messages add up. After the country code and two check digits
// come CIN (1 character), ABI (5), CAB (5) and account (12).
QString CheckIBAN(const QString& iban, const QString& abi, const QString& cab, const QString& conto,
                  const QString& cin)
{
    if (!IsValidIBAN(iban))
        return QStringLiteral("\rCodice IBAN errato;");
    QString out;
    if (iban.mid(4, 1) != cin)
        out += QStringLiteral("\rCodice CIN incongruente con il codice IBAN;");
    if (iban.mid(5, 5) != abi)
        out += QStringLiteral("\rCodice ABI incongruente con il codice IBAN;");
    if (iban.mid(10, 5) != cab)
        out += QStringLiteral("\rCodice CAB incongruente con il codice IBAN;");
    // The IBAN holds the account filled with zeros to 12 characters, so a record with "123456"
    // matches "000000123456".
    if (iban.mid(15, 12) != PadLeft(conto, QLatin1Char('0'), 12))
        out += QStringLiteral("\rC/C incongruente con il codice IBAN;");
    return out;
}

// --- Text helpers --------------------------------------------------------------

QString PadLeft(const QString& text, QChar ch, int length)
{
    // A text that is already long enough is returned whole, never cut.
    if (text.size() >= length)
        return text;
    return QString(length - text.size(), ch) + text;
}

QString LikeContainsPattern(const QString& text)
{
    QString v = text.toUpper();
    // The backslash goes first: done later, it would double the backslashes just put before "%"
    // and "_". "a_5%" becomes "%A\_5\%%".
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    v.replace(QLatin1String("%"), QLatin1String("\\%"));
    v.replace(QLatin1String("_"), QLatin1String("\\_"));
    return QLatin1Char('%') + v + QLatin1Char('%');
}

// An empty text counts as blank. The category test catches what isSpace does not, such as NUL and
// the zero-width space.
bool IsBlankText(const QString& text)
{
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            return false;
        }
    }
    return true;
}

// Compares with the ASCII range; QChar::isDigit would also accept digits of other scripts, which
// the arithmetic on '0' elsewhere cannot handle.
bool IsNumeric(const QString& text)
{
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Replaces one character by one, so the length and all positions stay the same.
QString NormalizeSeparators(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char(',') || c == QLatin1Char(':') || c == QLatin1Char(';'))
            c = QLatin1Char(' ');
    }
    return out;
}

QStringList SplitWords(const QString& text)
{
    QStringList words;
    QString word;
    for (QChar c : NormalizeSeparators(text)) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // Neighbouring separators, as in "Roma, 1", close a word only once.
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no separator after it to close it.
    if (!word.isEmpty())
        words << word;
    return words;
}

// Escapes in one pass, so the ampersands it adds are not escaped again. A second call on the
// result would do that: "&amp;" becomes "&amp;amp;".
QString XmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A proper pair is copied whole here, before the next test, which would drop both halves.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            continue;  // not allowed anywhere in an XML document
        switch (u) {
        case '"': out += QStringLiteral("&quot;"); break;
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

double Round2(double value) { return round2(value); }

// --- Amounts in words --------------------------------------------------------------

namespace {

const char* const kUnits[10] = {"zero", "uno", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove"};
const char* const kTeens[10] = {"dieci",       "undici",   "dodici",     "tredici", "quattordici",
                                "quindici",    "sedici",   "diciassette", "diciotto", "diciannove"};
// The stems lack their final vowel because it falls away before "uno" and "otto": 21 is "ventuno"
// and 28 "ventotto", but 22 is "ventidue". The first two entries are never read.
const char* const kTensStems[10] = {"", "", "vent", "trent", "quarant", "cinquant", "sessant", "settant", "ottant",
                                    "novant"};

// The words of a group of at most three digits.
QString groupWords(const QString& group)
{
    // Missing digits count as 0, so groups of one or two digits need no padding.
    auto digitAt = [&](int fromRight) {
        const qsizetype i = group.size() - 1 - fromRight;
        return i >= 0 ? group[i].unicode() - '0' : 0;
    };
    const int u = digitAt(0), t = digitAt(1), h = digitAt(2);
    QString hundreds, tens, units;
    if (t == 1) {
        tens = QLatin1String(kTeens[u]);
    } else {
        if (t >= 2) {
            tens = QLatin1String(kTensStems[t]);
            if (u != 1 && u != 8)
                tens += QLatin1Char(t == 2 ? 'i' : 'a');
        }
        // Only the lone group "0" is spelled "zero"; in "100" or "000" a zero adds no word.
        if (u != 0 || group == QLatin1String("0"))
            units = QLatin1String(kUnits[u]);
    }
    if (h == 1)
        hundreds = QStringLiteral("cento");
    else if (h >= 2)
        hundreds = QLatin1String(kUnits[h]) + QStringLiteral("cento");
    return hundreds + tens + units;
}

} // namespace

// Spells the integer part from the right, three digits at a time. 1001.5 becomes "1001,5": the
// group "001" gives "uno", the group "1" gives "mille", and the result is "milleuno/50". Decimals
// beyond the second are kept, so 0.125 gives "zero/125".
QString AmountToWords(const QString& separators, double amount)
{
    if (!std::isfinite(amount) || amount < 0 || amount >= 1e12)
        return {};
    // The amount with four decimals, as the currency type holds it, in its
    // shortest form; the separator is the caller's, never the locale's.
    const QChar separator = separators.isEmpty() ? QLatin1Char(',') : separators[0];
    QString text = QString::number(amount, 'f', 4);
    // The text always has a point and four decimals here, so the loop stops at the point at the
    // latest and cannot eat the zeros of 100.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.replace(QLatin1Char('.'), separator);

    QString intPart = text, decimals;
    qsizetype sepPos = -1;
    for (qsizetype i = text.size() - 1; i >= 0 && sepPos < 0; --i) {
        if (separators.contains(text[i]))
            sepPos = i;
    }
    if (sepPos >= 0) {
        intPart = text.left(sepPos);
        decimals = text.mid(sepPos + 1);
        if (decimals.size() == 1)
            decimals += QLatin1Char('0');
    }
    // Twelve digits fill four groups, so the default case below only ever sees the milliards.
    if (intPart.size() > 12)
        return {};

    QString words;
    int groupNo = 0;
    for (qsizetype end = intPart.size(); end > 0; end -= 3, ++groupNo) {
        const qsizetype start = std::max<qsizetype>(0, end - 3);
        const QString group = intPart.mid(start, end - start);
        const int value = group.toInt();
        QString part;
        switch (groupNo) {
        case 0: part = groupWords(group); break;
        case 1:
            // One thousand is "mille", not "unomila", and an empty group adds nothing: 1000005 is
            // "unmilionecinque".
            if (value == 1)
                part = QStringLiteral("mille");
            else if (value != 0)
                part = groupWords(group) + QStringLiteral("mila");
            break;
        case 2:
            if (value == 1)
                part = QStringLiteral("unmilione");
            else if (value != 0)
                part = groupWords(group) + QStringLiteral("milioni");
            break;
        default:
            if (value == 1)
                part = QStringLiteral("unmiliardo");
            else if (value != 0)
                part = groupWords(group) + QStringLiteral("miliardi");
            break;
        }
        // Groups come lowest first, so each goes in front of the words so far.
        words = part + words;
    }
    return words + QLatin1Char('/') + (sepPos >= 0 ? decimals : QStringLiteral("00"));
}

// --- Files and system -----------------------------------------------------------------

namespace {

// Position of the extension's dot in the name, -1 when there is none.
qsizetype extensionDot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot before the last path separator belongs to a folder: "v1.2/atto" has no extension.
    const qsizetype sep = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return dot > sep ? dot : -1;
}

} // namespace

QString GetDocumentFileExt(const QString& fileName)
{
    QString name = fileName;
    // Each round strips one ".p7m" in any case, so the name gets shorter until another extension,
    // or none, is left.
    for (;;) {
        const qsizetype dot = extensionDot(name);
        if (dot < 0)
            return {};
        const QString ext = name.mid(dot).toUpper();
        if (ext != QLatin1String(".P7M"))
            return ext;
        name.truncate(dot);
    }
}

// Only builds the path. ApplicationDir is joined as it is, so it must end with a separator.
QString GetBackupZipFileName(int logBckId)
{
    return ApplicationDir + QStringLiteral("Database/Backups/BCK_%1.zip").arg(logBckId);
}

QString GetLocalComputerName() { return QSysInfo::machineHostName().left(15); }

} // namespace qrv
