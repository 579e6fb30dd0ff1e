/*
 * Builds a party record from the current row of a data set, and derives a person's fiscal code
 * from name, sex, birth date and birth place. The code is assembled in a fixed order: three
 * letters of the surname, three of the first name, year, month, day, place, then a check character
 * computed from the fifteen before it. CalcCF refuses unusable input with an empty string before
 * it builds anything, so its helpers can rely on the date and place having the right shape.
 */
#include "core/dm/TdmRegistry.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"

namespace qrv {

namespace {

// Knows only plain capitals: anything else, accented letters included, counts as a consonant, so
// foldAccents has to run first.
bool isVowel(QChar c)
{
    return c == QLatin1Char('A') || c == QLatin1Char('E') || c == QLatin1Char('I') || c == QLatin1Char('O') ||
           c == QLatin1Char('U');
}

QString consonantsOf(const QString& s)
{
    QString out;
    for (QChar c : s)
        if (!isVowel(c))
            out += c;
    return out;
}

QString vowelsOf(const QString& s)
{
    QString out;
    for (QChar c : s)
        if (isVowel(c))
            out += c;
    return out;
}

// Consonants, then vowels, then "X", the first three.
QString threeLetters(const QString& s)
{
    // The padding makes the result three long even for short names: FO gives FOX.
    return (consonantsOf(s) + vowelsOf(s) + QStringLiteral("XXX")).left(3);
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Gives -1 unless both characters are digits, which then fails the range tests in CalcCF. Position
// at + 1 must exist, so the text length is checked before the call.
int twoDigits(const QString& s, int at)
{
    if (!isDigit(s[at]) || !isDigit(s[at + 1]))
        return -1;
    return (s[at].unicode() - '0') * 10 + (s[at + 1].unicode() - '0');
}

// Value of a character at an odd position (counted from 1), digits and
// letters sharing one table: 0/A 1, 1/B 0, 2/C 5, ...
int oddValue(QChar c)
{
    static const int table[26] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21, 2, 4, 18,
                                  20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
    const int i = isDigit(c) ? c.unicode() - '0' : c.unicode() - 'A';
    return table[i];
}

int evenValue(QChar c) { return isDigit(c) ? c.unicode() - '0' : c.unicode() - 'A'; }

// "È" -> "E", "Ò" -> "O": the base letter of each accented letter.
QString foldAccents(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out;
}

bool isCodeChar(QChar c) { return isDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }

} // namespace

TSoggettoInfo SoggettoInfoFromRow(const db::DataSet& ds)
{
    TSoggettoInfo info;
    if (!ds.isActive() || ds.recNo() < 0)
        return info;
    // A column the query did not select yields an empty text, so narrower queries can use this
    // function too.
    const auto text = [&ds](const char* field) {
        const QString name = QString::fromLatin1(field);
        return ds.hasField(name) ? ds.asString(name) : QString();
    };
    info.soggetto_id = ds.asInt(QStringLiteral("SOGGETTO_ID"));
    info.rag_soc = text("RAG_SOC");
    info.cognome = info.rag_soc;
    info.nome = text("NOME");
    info.codfis = text("COD_FIS");
    info.piva = text("PIVA");
    info.tipo_soggetto = text("TIPO_SOGGETTO");
    info.email = text("EMAIL");
    info.email_pec = text("EMAIL_PEC");
    info.indirizzo_resid = text("INDIRIZZO_RESID");
    info.numero_civico_resid = text("NUMERO_CIVICO_RESID");
    info.citta_resid = text("CITTA_RESID");
    info.cap_resid = text("CAP_RESID");
    info.prov_resid = text("PROV_RESID");
    info.rp_cogn = text("RP_COGN");
    info.rp_nome = text("RP_NOME");
    info.rp_codfis = text("RP_CODFIS");
    info.stato_civile = text("STATO_CIVILE");
    info.tipo_domicilio = text("TIPO_DOMICILIO");
    return info;
}

QString TdmRegistry::CalcCF(const QString& co, const QString& no, const QString& se, const QString& dn,
                            const QString& cn) const
{
    if (co.size() < 2 || no.size() < 2 || se.isEmpty() || dn.isEmpty() || cn.isEmpty() ||
        dn == QLatin1String("00/00/00"))
        return {};
    // "dd/mm/yy" with one separator between the parts.
    if (dn.size() != 8)
        return {};
    const int day = twoDigits(dn, 0);
    const int month = twoDigits(dn, 3);
    if (day < 1 || day > 31 || month < 1 || month > 12 || twoDigits(dn, 6) < 0)
        return {};
    // The place enters the code unchanged; a code of another length would
    // move the check character out of its place.
    if (cn.size() != 4)
        return {};
    for (QChar c : cn)
        if (!isCodeChar(c))
            return {};

    // Accented letters count as their plain letters ("DÈ" gives "DEX").
    const QString s = Tdm::Compact(foldAccents(co));
    const QString n = Tdm::Compact(foldAccents(no));

    QString cf = threeLetters(s);
    const QString nc = consonantsOf(n);
    // With four or more consonants the second is skipped: FRANCESCA gives FNC. With fewer, the
    // surname rule applies: MARIA gives MRA.
    if (nc.size() >= 4)
        cf += QString(nc[0]) + nc[2] + nc[3];
    else
        cf += threeLetters(n);

    static const char months[] = "ABCDEHLMPRST";
    cf += dn.mid(6, 2);
    cf += QLatin1Char(months[month - 1]);
    // For "M" the two digits stay as typed, leading zero included. Any other sex code adds 40, so
    // day 05 becomes 45 and the part is still two characters wide.
    if (se == QLatin1String("M"))
        cf += dn.mid(0, 2);
    else
        cf += QString::number(day + 40);
    cf += cn;

    int sum = 0;
    // Index 0 is position 1, so even indexes take the odd-position table. RSSMRA80A01H501 sums to
    // 61 + 37 = 98, and 98 % 26 = 20 gives U.
    for (int i = 0; i < 15; ++i)
        sum += (i % 2 == 0) ? oddValue(cf[i]) : evenValue(cf[i]);
    cf += QLatin1Char(static_cast<char>('A' + sum % 26));
    return cf;
}

} // namespace qrv
