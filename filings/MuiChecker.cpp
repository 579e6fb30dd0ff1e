/*
 * Turns raw contract data into the upper-case, checked values of the registration envelope. The
 * character classes at the top feed two scanners, one for restricted alphabets and one for free
 * text, and the validators call them after upper-casing. A problem does not stop a validator: it
 * is recorded through AddSegnalazione, which stamps it with a copy of the shared context, and the
 * value is still returned. The context must therefore describe the current item before a validator
 * runs. NormalizeTestoAtto stands apart: it rewrites a deed text instead of reporting on it.
 */
#include "filings/MuiChecker.h"

#include "core/util/Amounts.h"
#include "core/util/Utils.h"

#include <QStringView>

namespace qrv {

namespace muitext {

// Accented letters keep their case, so the later checks still see them as typed. The length does
// not change, as each letter is replaced in place: "m" (109) becomes "M" (77).
QString upperAscii(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c.unicode() >= u'a' && c.unicode() <= u'z')
            c = QChar(char16_t(c.unicode() - (u'a' - u'A')));
    }
    return out;
}

// Works on code units up to U+0020, so tabs and line ends go too, while a no-break space (160)
// stays. For a text of blanks the first loop reaches the end and the result is empty.
QString trimmed(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}

bool isHigh(char32_t c)
{
    return c > 160 && !isSpecial(c) && !isAccentedVowel(c);
}

} // namespace muitext

namespace {

using namespace muitext;

const QString kAccentati = QStringLiteral("Non sono ammessi i caratteri accentati éèòàùì");
const QString kSpeciali = QStringLiteral(
    "Non è possibile utilizzare i caratteri speciali (es. |, £, €, ç, °, §, etc..).");
const QString kSoloAlfabetico = QStringLiteral(
    "Sono ammessi solo i caratteri [A..Z] e \"spazio\", \".\" e \"'\"");
const QString kSoloAlfanumerico = QStringLiteral(
    "Sono ammessi solo i caratteri [A..Z] e \"spazio\" /&-.'\"!%=()?;,:+*");

bool isLetter(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool alfabeticoAllowed(char32_t c)
{
    return isLetter(c) || c == U' ' || c == U'.' || c == U'\'';
}

// The literal's terminating zero is part of the punct array; the p != 0 test keeps a NUL character
// in the text from matching it.
bool alfanumericoAllowed(char32_t c)
{
    if (isLetter(c) || isDigit(c) || c == U' ')
        return true;
    static constexpr char32_t punct[] = U"!\"%&'()*+,-./:;=?";
    for (char32_t p : punct) {
        if (p != 0 && p == c)
            return true;
    }
    return false;
}

// Character tests A and B: the first offending character decides the message.
QString restrictedProblem(const QString& upper, bool (*allowed)(char32_t), const QString& notAllowedMessage)
{
    // Expects upper-cased text, since a lower-case letter is in neither allowed set. With the
    // alphabetic set, "A1è" gives the not-allowed message because "1" comes before "è". An empty
    // result means no problem, which is also the answer for an empty text.
    for (char32_t c : upper.toUcs4()) {
        if (isAccentedVowel(c))
            return kAccentati;
        if (!allowed(c))
            return notAllowedMessage;
    }
    return {};
}

// Character test C.
QString freeTextProblem(const QString& text)
{
    // isHigh leaves out accented vowels, so they reach the second test and get their own message.
    for (char32_t c : text.toUcs4()) {
        if (isSpecial(c) || isHigh(c))
            return kSpeciali;
        if (isAccentedVowel(c))
            return kAccentati;
    }
    return {};
}

// Counts code points, so a character stored as a surrogate pair counts once.
qsizetype charCount(const QString& text)
{
    return text.toUcs4().size();
}

} // namespace

// The text members of the context (record type, numbers, codes, descriptions) keep their last
// values, so they have to be set again on entering an item.
void MuiChecker::ResetContext()
{
    context.AdempID = 0;
    context.AdempData = QDate();
    context.AdempTestoAtto = false;
    context.SoggID = 0;
    context.GruppoID = 0;
    context.NegozioID = 0;
    context.NegozioTassID = 0;
    context.ErrorCount = 0;
}

void MuiChecker::Clear()
{
    warnings.clear();
    subsection.clear();
    ResetContext();
}

void MuiChecker::AddSegnalazione(const QString& label, const QString& value, const QString& message)
{
    // Counted before the copy below, so the warning carries its own number: the first after a
    // reset is 1.
    ++context.ErrorCount;
    QString text = label + QStringLiteral(": (") + value + QStringLiteral(") - ") + message;
    if (!subsection.isEmpty())
        text += QStringLiteral(" - (") + subsection + QLatin1Char(')');
    // The message goes into the copy, leaving the shared context without it for the next warning.
    TCheckInfo warning = context;
    warning.messaggio = text;
    warnings.push_back(std::move(warning));
}

// The limit is inclusive, and a limit of 0 or less switches the check off.
void MuiChecker::checkLength(const QString& label, const QString& value, int limit)
{
    const qsizetype length = charCount(value);
    if (limit > 0 && length > limit) {
        AddSegnalazione(label, value,
                        QStringLiteral("Superamento lunghezza massima (Corr. %1 Max %2)").arg(length).arg(limit));
    }
}

QString MuiChecker::CheckData(const QString& label, const QDate& date)
{
    // The empty date of the database is 30/12/1899; nothing on or before it is a date.
    static const QDate zeroDate(1899, 12, 30);
    if (!date.isValid() || date <= zeroDate) {
        AddSegnalazione(label, QStringLiteral("00/00/0000"), QStringLiteral("Data non valida"));
        // A valid but too early date still comes back in digits, 30/12/1899 as "30121899"; an
        // invalid one has no digits and becomes eight zeros.
        return date.isValid() ? date.toString(QStringLiteral("ddMMyyyy")) : QStringLiteral("00000000");
    }
    return date.toString(QStringLiteral("ddMMyyyy"));
}

QString MuiChecker::CheckCodiceFiscale(const QString& label, const QString& text)
{
    const QString upper = upperAscii(text);
    if (!qrv::IsValidCodiceFiscale(upper))
        AddSegnalazione(label, upper, QStringLiteral("Codice Fiscale non valido"));
    return upper;
}

QString MuiChecker::CheckPartitaIVA(const QString& label, const QString& text)
{
    const QString upper = upperAscii(text);
    if (!qrv::IsValidPartitaIVA(upper))
        AddSegnalazione(label, upper, QStringLiteral("Partita IVA non valida"));
    return upper;
}

// One value can raise two warnings, one for its characters and one for its length. Escaping comes
// last, so the length is that of the text itself and not of the entities that stand for its
// characters.
QString MuiChecker::CheckAlfabetico(const QString& label, const QString& text, int limit)
{
    const QString upper = upperAscii(text);
    if (const QString problem = restrictedProblem(upper, alfabeticoAllowed, kSoloAlfabetico); !problem.isEmpty())
        AddSegnalazione(label, upper, problem);
    checkLength(label, upper, limit);
    return qrv::XmlEscape(upper);
}

QString MuiChecker::CheckAlfanumerico(const QString& label, const QString& text, int limit)
{
    const QString upper = upperAscii(text);
    if (const QString problem = restrictedProblem(upper, alfanumericoAllowed, kSoloAlfanumerico); !problem.isEmpty())
        AddSegnalazione(label, upper, problem);
    checkLength(label, upper, limit);
    return qrv::XmlEscape(upper);
}

// The text is not trimmed, so leading and trailing blanks count towards the limit.
QString MuiChecker::CheckTesto(const QString& label, const QString& text, int limit)
{
    const QString upper = upperAscii(text);
    checkLength(label, upper, limit);
    return qrv::XmlEscape(upper);
}

QString MuiChecker::CheckTestoLibero(const QString& label, const QString& text, int limit)
{
    // Trimmed before the checks, so outer blanks use up none of the limit.
    const QString value = trimmed(upperAscii(text));
    if (const QString problem = freeTextProblem(value); !problem.isEmpty())
        AddSegnalazione(label, value, problem);
    checkLength(label, value, limit);
    return qrv::XmlEscape(value);
}

QString MuiChecker::CheckTestoAtto(const QString& text)
{
    const QString value = trimmed(upperAscii(text));
    if (const QString problem = freeTextProblem(value); !problem.isEmpty())
        AddSegnalazione(QStringLiteral("TestoAtto"), QStringLiteral("..."), problem);
    return value;
}

// A minus sign takes one of the 13 characters. 12.50 is written "1250".
QString MuiChecker::CheckImporto(const QString& label, double amount)
{
    const QString value = QString::number(toCents(amount));
    checkLength(label, value, 13);
    return value;
}

QString MuiChecker::CheckAliquota(const QString& label, double rate)
{
    const int64_t hundredths = toCents(rate);
    // Padding is applied to the absolute value because arg counts a sign in the width. 0.5 gives
    // 50 and "0050"; -2 gives "-0200", which at five characters also raises the length warning.
    QString value = QStringLiteral("%1").arg(hundredths < 0 ? -hundredths : hundredths, 4, 10, QLatin1Char('0'));
    if (hundredths < 0)
        value.prepend(QLatin1Char('-'));
    checkLength(label, value, 4);
    return value;
}

// The text is not trimmed, so "s" gives "1" but " S" gives "0".
QString MuiChecker::CheckFlag(const QString& text)
{
    return upperAscii(text) == QLatin1String("S") ? QStringLiteral("1") : QStringLiteral("0");
}

// "caffè" becomes "CAFFE'" and returns 5: four letters raised and one vowel rewritten, which
// counts once although it yields two characters. The result is assigned after the loop, so both
// arguments may be the same string.
int NormalizeTestoAtto(const QString& text, QString& normalized)
{
    int changed = 0;
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (c >= U'a' && c <= U'z') {
            out += QChar(char16_t(c - (U'a' - U'A')));
            ++changed;
        } else if (isSpecial(c)) {
            // Nothing is appended, which drops the character.
            ++changed;
        } else if (isAccentedVowel(c)) {
            switch (c) {
            case U'é': case U'è': out += QStringLiteral("E'"); break;
            case U'ò': out += QStringLiteral("O'"); break;
            case U'à': out += QStringLiteral("A'"); break;
            case U'ù': out += QStringLiteral("U'"); break;
            default: out += QStringLiteral("I'"); break;
            }
            // Accented vowels have to be handled before the next branch, which drops what is left
            // above 160.
            ++changed;
        } else if (c > 160) {
            ++changed;
        } else {
            // Only characters up to 160 get here, so each fits in one QChar.
            out += QChar(char16_t(c));
        }
    }
    normalized = out;
    return changed;
}

} // namespace qrv
