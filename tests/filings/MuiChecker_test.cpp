// Field checks of the M.U.I. envelope: written values and warnings of every
// validator, the warning text, and the deed-text count and normalisation.

#include "filings/MuiChecker.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// Google Test finds PrintTo by argument-dependent lookup, so this overload has to sit in the
// global namespace beside QStringList, not in the anonymous one below. The separator shows where
// one expected warning ends and the next begins, and an empty list prints as [].
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']'; }

using qrv::CountTestoAttoChars;
using qrv::MuiChecker;
using qrv::NormalizeTestoAtto;

namespace {

// Expected when the first offending character is one of the lower-case accented vowels. The same
// text is expected from the free-text, alphabetic, alphanumeric and deed-text checks. The
// comparison is exact, so a change of wording in the checker has to be repeated in these
// constants.
const QString kAccentati = QStringLiteral("Non sono ammessi i caratteri accentati éèòàùì");
const QString kSpeciali =
    QStringLiteral("Non è possibile utilizzare i caratteri speciali (es. |, £, €, ç, °, §, etc..).");
// Expected from CheckAlfabetico for a character outside its set that is not an accented vowel,
// such as the digit in ROSSI2.
const QString kSoloA = QStringLiteral("Sono ammessi solo i caratteri [A..Z] e \"spazio\", \".\" e \"'\"");
// Expected from CheckAlfanumerico for the same situation with its wider set. The seventeen marks
// listed after the blank are the ones the punctuation case below passes through; the at sign and
// the underscore are outside it.
const QString kSoloB = QStringLiteral("Sono ammessi solo i caratteri [A..Z] e \"spazio\" /&-.'\"!%=()?;,:+*");

// The first number is the length found and the second the limit. The warning is due when the
// length exceeds the limit: MIL against 2 gives (Corr. 3 Max 2), while MI against 2 gives none.
QString lengthMsg(int current, int max)
{
    return QStringLiteral("Superamento lunghezza massima (Corr. %1 Max %2)").arg(current).arg(max);
}

// Builds the message as label, value in brackets, then reason, for example Campo: (MIL) -
// Superamento... The value is the upper-cased text before escaping, so A&B appears here with a
// bare ampersand even though the written value holds &amp;. The subsection suffix is not covered,
// because the table cases leave the subsection empty.
QString warning(const QString& label, const QString& value, const QString& message)
{
    return label + QStringLiteral(": (") + value + QStringLiteral(") - ") + message;
}

// Reduces the warnings to their texts in the order they were raised, so one list comparison checks
// wording, number and order together. The other fields of a warning are checked in the
// AddSegnalazione test.
QStringList messages(const MuiChecker& c)
{
    QStringList out;
    for (const auto& w : c.warnings)
        out << w.messaggio;
    return out;
}

// One case of a text validator: input, limit, written value, warnings.
struct TextCase {
    const char* what;
    QString input;
    // Zero means no limit: 300 characters with limit 0 raise no warning.
    int limit;
    // The returned value, which is expected even when the input also raises warnings: a refused
    // text is still written, not replaced by an empty one.
    QString written;
    // Order matters. Where both apply, the character warning comes before the length warning.
    QStringList warnings;
};

using TextCheck = std::function<QString(MuiChecker&, const QString&, int)>;

// Runs a table against one validator. The lambda passed as check adapts the signature: it supplies
// the label and may ignore the limit, so validators with different parameters share this loop.
void runTextCases(const TextCheck& check, const std::vector<TextCase>& cases)
{
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Warnings pile up in the checker, so each case needs its own; a shared one would carry
        // earlier messages into the comparison.
        MuiChecker c;
        // This call is what fills c.warnings, so it has to come before the comparison of messages.
        EXPECT_EQ(check(c, tc.input, tc.limit), tc.written);
        EXPECT_EQ(messages(c), tc.warnings);
    }
}

// Being at namespace scope, the label can be used both in the expected warnings and inside the
// lambdas without a capture.
const QString L = QStringLiteral("Campo");

} // namespace

// The cases fix the order of the steps: trim, upper-case, check characters, check length, escape.
// With limit 3, " a&b " is trimmed to three characters and passes, although the written A&amp;B
// has seven. Upper-casing leaves à and ç as they are, so Città becomes CITTà and is still
// recognised as holding an accented vowel, whereas a capital É counts as a special character.
TEST(MuiChecker, CheckTestoLibero)
{
    // At most one character warning is expected per text, chosen by the first offender, plus one
    // for length. Control characters at the ends are trimmed silently, but an inner \x01 is warned
    // about and dropped from the written value, while \x7f is warned about and kept. The literals
    // holding \x7f are split before the c because C++ would otherwise read that letter as a
    // further hex digit.
    runTextCases([](MuiChecker& c, const QString& t, int limit) { return c.CheckTestoLibero(L, t, limit); },
                 {
                     {"blanks trimmed", QStringLiteral("  via Roma 1  "), 50, QStringLiteral("VIA ROMA 1"), {}},
                     {"accented vowel", QStringLiteral("Città"), 0, QStringLiteral("CITTà"),
                      {warning(L, QStringLiteral("CITTà"), kAccentati)}},
                     {"vertical bar", QStringLiteral("a|b"), 0, QStringLiteral("A|B"),
                      {warning(L, QStringLiteral("A|B"), kSpeciali)}},
                     {"euro sign", QStringLiteral("costo 5 €"), 0, QStringLiteral("COSTO 5 €"),
                      {warning(L, QStringLiteral("COSTO 5 €"), kSpeciali)}},
                     {"upper-case accented letter is high", QStringLiteral("PERCHÉ"), 0, QStringLiteral("PERCHÉ"),
                      {warning(L, QStringLiteral("PERCHÉ"), kSpeciali)}},
                     {"first offending character decides (accented first)", QStringLiteral("è|"), 0,
                      QStringLiteral("è|"), {warning(L, QStringLiteral("è|"), kAccentati)}},
                     {"first offending character decides (special first)", QStringLiteral("|è"), 0,
                      QStringLiteral("|è"), {warning(L, QStringLiteral("|è"), kSpeciali)}},
                     {"length over the limit", QStringLiteral("MIL"), 2, QStringLiteral("MIL"),
                      {warning(L, QStringLiteral("MIL"), lengthMsg(3, 2))}},
                     {"length equal to the limit", QStringLiteral("MI"), 2, QStringLiteral("MI"), {}},
                     {"special and too long: two warnings", QStringLiteral("a°bcd"), 3, QStringLiteral("A°BCD"),
                      {warning(L, QStringLiteral("A°BCD"), kSpeciali), warning(L, QStringLiteral("A°BCD"), lengthMsg(5, 3))}},
                     {"length counted after trimming, before escaping", QStringLiteral(" a&b "), 3,
                      QStringLiteral("A&amp;B"), {}},
                     {"inner control character is special (and cannot be written)", QStringLiteral("via\x01roma"), 0,
                      QStringLiteral("VIAROMA"), {warning(L, QStringLiteral("VIA\x01ROMA"), kSpeciali)}},
                     {"delete character is special", QStringLiteral("ab\x7f" "c"), 0, QStringLiteral("AB\x7f" "C"),
                      {warning(L, QStringLiteral("AB\x7f" "C"), kSpeciali)}},
                     {"tab, CR and LF pass", QStringLiteral("a\tb\r\nc"), 0, QStringLiteral("A\tB\r\nC"), {}},
                     {"code 160 passes, 161 does not", QStringLiteral("a\u00a0b"), 0, QStringLiteral("A\u00a0B"), {}},
                     {"code 161 is high", QStringLiteral("a\u00a1"), 0, QStringLiteral("A\u00a1"),
                      {warning(L, QStringLiteral("A\u00a1"), kSpeciali)}},
                     {"cedilla", QStringLiteral("façade"), 0, QStringLiteral("FAçADE"),
                      {warning(L, QStringLiteral("FAçADE"), kSpeciali)}},
                     {"leading and trailing controls are trimmed", QStringLiteral("\x01 abc \x02"), 0,
                      QStringLiteral("ABC"), {}},
                     {"escaped once", QStringLiteral("\"a\" <b>"), 0, QStringLiteral("&quot;A&quot; &lt;B&gt;"), {}},
                 });
}

// A trailing tab is refused and kept here, whereas the free-text check trims control characters at
// the ends. Escaping applies to refused text too: ROSSI & C is warned about with the bare
// ampersand and written with &amp;.
TEST(MuiChecker, CheckAlfabetico)
{
    runTextCases([](MuiChecker& c, const QString& t, int limit) { return c.CheckAlfabetico(L, t, limit); },
                 {
                     {"apostrophe allowed", QStringLiteral("D'Angelo"), 50, QStringLiteral("D'ANGELO"), {}},
                     {"full stop and blank allowed", QStringLiteral("De Rossi G."), 50, QStringLiteral("DE ROSSI G."), {}},
                     {"digit refused", QStringLiteral("Rossi2"), 50, QStringLiteral("ROSSI2"),
                      {warning(L, QStringLiteral("ROSSI2"), kSoloA)}},
                     {"accented vowel", QStringLiteral("Nicolò"), 50, QStringLiteral("NICOLò"),
                      {warning(L, QStringLiteral("NICOLò"), kAccentati)}},
                     {"51 characters, limit 50", QString(51, QLatin1Char('a')), 50, QString(51, QLatin1Char('A')),
                      {warning(L, QString(51, QLatin1Char('A')), lengthMsg(51, 50))}},
                     {"one character warning and the length", QStringLiteral("Rossi2"), 3, QStringLiteral("ROSSI2"),
                      {warning(L, QStringLiteral("ROSSI2"), kSoloA), warning(L, QStringLiteral("ROSSI2"), lengthMsg(6, 3))}},
                     {"ampersand refused and escaped", QStringLiteral("Rossi & C"), 0, QStringLiteral("ROSSI &amp; C"),
                      {warning(L, QStringLiteral("ROSSI & C"), kSoloA)}},
                     {"control character refused", QStringLiteral("Rossi\t"), 0, QStringLiteral("ROSSI\t"),
                      {warning(L, QStringLiteral("ROSSI\t"), kSoloA)}},
                     {"no limit", QString(300, QLatin1Char('b')), 0, QString(300, QLatin1Char('B')), {}},
                 });
}

// Of the accepted marks, the double quote and the ampersand change in the written value; the
// apostrophe does not. The length is taken before that, so a&b fits limit 3.
TEST(MuiChecker, CheckAlfanumerico)
{
    runTextCases([](MuiChecker& c, const QString& t, int limit) { return c.CheckAlfanumerico(L, t, limit); },
                 {
                     {"company name with ampersand", QStringLiteral("Rossi & Figli s.r.l."), 50,
                      QStringLiteral("ROSSI &amp; FIGLI S.R.L."), {}},
                     {"all seventeen punctuation marks", QStringLiteral("A1 !\"%&'()*+,-./:;=?"), 0,
                      QStringLiteral("A1 !&quot;%&amp;'()*+,-./:;=?"), {}},
                     {"at sign", QStringLiteral("info@ditta"), 0, QStringLiteral("INFO@DITTA"),
                      {warning(L, QStringLiteral("INFO@DITTA"), kSoloB)}},
                     {"underscore", QStringLiteral("a_b"), 0, QStringLiteral("A_B"),
                      {warning(L, QStringLiteral("A_B"), kSoloB)}},
                     {"accented vowel", QStringLiteral("Società"), 0, QStringLiteral("SOCIETà"),
                      {warning(L, QStringLiteral("SOCIETà"), kAccentati)}},
                     {"length counted before escaping", QStringLiteral("a&b"), 3, QStringLiteral("A&amp;B"), {}},
                     {"too long", QStringLiteral("abcd"), 3, QStringLiteral("ABCD"),
                      {warning(L, QStringLiteral("ABCD"), lengthMsg(4, 3))}},
                 });
}

// CheckTesto skips the character check, so città| passes, and it does not trim: " 12 " counts as
// four characters. It still upper-cases and escapes. CheckTestoAtto does the reverse: it trims and
// checks characters but has no limit and does not escape.
TEST(MuiChecker, CheckTestoAndTestoAtto)
{
    runTextCases([](MuiChecker& c, const QString& t, int limit) { return c.CheckTesto(L, t, limit); },
                 {
                     {"length only", QStringLiteral("città|"), 0, QStringLiteral("CITTà|"), {}},
                     {"not trimmed", QStringLiteral(" 12 "), 4, QStringLiteral(" 12 "), {}},
                     {"too long", QStringLiteral("12345678"), 7, QStringLiteral("12345678"),
                      {warning(L, QStringLiteral("12345678"), lengthMsg(8, 7))}},
                     {"escaped", QStringLiteral("a<b"), 0, QStringLiteral("A&lt;B"), {}},
                 });
    // The limit is dropped because CheckTestoAtto takes none. Its warnings use the fixed label
    // TestoAtto and show ... in place of the text, so even a very long deed would give a short
    // message. An inner \x0b is reported yet stays in the returned text.
    runTextCases([](MuiChecker& c, const QString& t, int) { return c.CheckTestoAtto(t); },
                 {
                     {"trimmed and upper-cased, not escaped", QStringLiteral("  atto & patto  "), 0,
                      QStringLiteral("ATTO & PATTO"), {}},
                     {"long text has no limit", QString(5000, QLatin1Char('x')), 0, QString(5000, QLatin1Char('X')), {}},
                     {"accented", QStringLiteral("è vero"), 0, QStringLiteral("è VERO"),
                      {warning(QStringLiteral("TestoAtto"), QStringLiteral("..."), kAccentati)}},
                     {"special", QStringLiteral("100 £"), 0, QStringLiteral("100 £"),
                      {warning(QStringLiteral("TestoAtto"), QStringLiteral("..."), kSpeciali)}},
                     {"control character inside", QStringLiteral("riga\x0bpiena"), 0, QStringLiteral("RIGA\x0bPIENA"),
                      {warning(QStringLiteral("TestoAtto"), QStringLiteral("..."), kSpeciali)}},
                     {"line breaks pass", QStringLiteral("primo\r\nsecondo"), 0, QStringLiteral("PRIMO\r\nSECONDO"), {}},
                 });
}

TEST(MuiChecker, CheckDataCodiceFiscalePartitaIva)
{
    struct Case {
        const char* what;
        // The three validators take different argument types, so each case binds its label and
        // value in a closure and needs just the checker when it runs.
        std::function<QString(MuiChecker&)> run;
        QString written;
        QStringList warnings;
    };
    // The closures capture these labels by reference, so the labels must outlive the loop that
    // calls them.
    const QString D = QStringLiteral("DataAtto");
    const QString CF = QStringLiteral("CodiceFiscale");
    const QString PI = QStringLiteral("PartitaIVA");
    // A null date is written as eight zeros, while 30/12/1899 is written as itself; both give the
    // same warning with 00/00/0000. In the omocodia case the last digit 1 becomes M, and the check
    // character moves with it: in an odd position 1 counts 0 and M counts 18, so U (20) becomes 38
    // mod 26 = 12, which is M. For 06363391001 the odd positions add up to 15 and the doubled even
    // ones to 14; 29 needs 1 to reach 30, so a final 2 fails. Eleven zeros satisfy the same sum.
    const std::vector<Case> cases = {
        {"date", [&](MuiChecker& c) { return c.CheckData(D, QDate(2015, 6, 25)); }, QStringLiteral("25062015"), {}},
        {"first day after the empty date", [&](MuiChecker& c) { return c.CheckData(D, QDate(1899, 12, 31)); },
         QStringLiteral("31121899"), {}},
        {"empty date", [&](MuiChecker& c) { return c.CheckData(D, QDate()); }, QStringLiteral("00000000"),
         {warning(D, QStringLiteral("00/00/0000"), QStringLiteral("Data non valida"))}},
        {"the zero date", [&](MuiChecker& c) { return c.CheckData(D, QDate(1899, 12, 30)); },
         QStringLiteral("30121899"), {warning(D, QStringLiteral("00/00/0000"), QStringLiteral("Data non valida"))}},
        {"valid code in lower case", [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QStringLiteral("rssmra80a01h501u")); },
         QStringLiteral("RSSMRA80A01H501U"), {}},
        {"valid code with omocodia letters",
         [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QStringLiteral("RSSMRA80A01H50MM")); },
         QStringLiteral("RSSMRA80A01H50MM"), {}},
        {"wrong check character", [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QStringLiteral("RSSMRA80A01H501A")); },
         QStringLiteral("RSSMRA80A01H501A"),
         {warning(CF, QStringLiteral("RSSMRA80A01H501A"), QStringLiteral("Codice Fiscale non valido"))}},
        {"company number fails the personal code", [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QStringLiteral("06363391001")); },
         QStringLiteral("06363391001"),
         {warning(CF, QStringLiteral("06363391001"), QStringLiteral("Codice Fiscale non valido"))}},
        {"empty code", [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QString()); }, QString(),
         {warning(CF, QString(), QStringLiteral("Codice Fiscale non valido"))}},
        {"accented letter in a code", [&](MuiChecker& c) { return c.CheckCodiceFiscale(CF, QStringLiteral("RSSMRA80A01H501È")); },
         QStringLiteral("RSSMRA80A01H501È"),
         {warning(CF, QStringLiteral("RSSMRA80A01H501È"), QStringLiteral("Codice Fiscale non valido"))}},
        {"valid VAT number", [&](MuiChecker& c) { return c.CheckPartitaIVA(PI, QStringLiteral("06363391001")); },
         QStringLiteral("06363391001"), {}},
        {"eleven zeros", [&](MuiChecker& c) { return c.CheckPartitaIVA(PI, QStringLiteral("00000000000")); },
         QStringLiteral("00000000000"), {}},
        {"wrong check digit", [&](MuiChecker& c) { return c.CheckPartitaIVA(PI, QStringLiteral("06363391002")); },
         QStringLiteral("06363391002"),
         {warning(PI, QStringLiteral("06363391002"), QStringLiteral("Partita IVA non valida"))}},
        {"ten digits", [&](MuiChecker& c) { return c.CheckPartitaIVA(PI, QStringLiteral("0636339100")); },
         QStringLiteral("0636339100"), {warning(PI, QStringLiteral("0636339100"), QStringLiteral("Partita IVA non valida"))}},
        {"a letter", [&](MuiChecker& c) { return c.CheckPartitaIVA(PI, QStringLiteral("0636339100a")); },
         QStringLiteral("0636339100A"), {warning(PI, QStringLiteral("0636339100A"), QStringLiteral("Partita IVA non valida"))}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        MuiChecker c;
        // Running the closure fills c.warnings, which the next line reads.
        EXPECT_EQ(tc.run(c), tc.written);
        EXPECT_EQ(messages(c), tc.warnings);
    }
}

// Amounts and rates are both written in hundredths without a decimal separator. They differ in
// width: an amount is not padded and may have 13 digits, a rate is padded with zeros to four.
TEST(MuiChecker, CheckImportoAliquotaFlag)
{
    struct Case {
        double value;
        QString written;
        QStringList warnings;
    };
    const QString I = QStringLiteral("ImportoDebito");
    // These values catch careless conversion. In binary, 0.29 * 100 falls just below 29, so
    // truncating would give 28, and 1.005 * 100 falls just below 100.5, so plain rounding would
    // give 100 instead of 101. The last two rows straddle the limit: 13 digits pass, 14 are warned
    // about but still written whole.
    const std::vector<Case> amounts = {
        {0.29, QStringLiteral("29"), {}},
        {19.99, QStringLiteral("1999"), {}},
        {1234.5, QStringLiteral("123450"), {}},
        {0, QStringLiteral("0"), {}},
        {1.005, QStringLiteral("101"), {}},
        {2.675, QStringLiteral("268"), {}},
        {-12.5, QStringLiteral("-1250"), {}},
        {99999999999.99, QStringLiteral("9999999999999"), {}},
        {100000000000.0, QStringLiteral("10000000000000"),
         {warning(I, QStringLiteral("10000000000000"), lengthMsg(14, 13))}},
    };
    for (const Case& tc : amounts) {
        SCOPED_TRACE(tc.value);
        MuiChecker c;
        EXPECT_EQ(c.CheckImporto(I, tc.value), tc.written);
        EXPECT_EQ(messages(c), tc.warnings);
    }

    const QString A = QStringLiteral("Aliquota");
    // 3 gives 300, padded to 0300. 100 needs five digits, so it exceeds the width of four: the
    // value is written uncut, with a length warning.
    const std::vector<Case> rates = {
        {3, QStringLiteral("0300"), {}},
        {12.5, QStringLiteral("1250"), {}},
        {0.29, QStringLiteral("0029"), {}},
        {1.005, QStringLiteral("0101"), {}},
        {0, QStringLiteral("0000"), {}},
        {99.99, QStringLiteral("9999"), {}},
        {100, QStringLiteral("10000"), {warning(A, QStringLiteral("10000"), lengthMsg(5, 4))}},
    };
    for (const Case& tc : rates) {
        SCOPED_TRACE(tc.value);
        MuiChecker c;
        EXPECT_EQ(c.CheckAliquota(A, tc.value), tc.written);
        EXPECT_EQ(messages(c), tc.warnings);
    }

    // Just the single letter s or S gives 1. There is no trimming and no prefix match, so " S" and
    // SI give 0, as does an empty string.
    const std::vector<std::pair<QString, QString>> flags = {
        {QStringLiteral("s"), QStringLiteral("1")}, {QStringLiteral("S"), QStringLiteral("1")},
        {QString(), QStringLiteral("0")},           {QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral(" S"), QStringLiteral("0")}, {QStringLiteral("SI"), QStringLiteral("0")},
    };
    // CheckFlag is static, so there is no checker whose warnings could be compared. The input is
    // added to the failure text because this loop sets no trace.
    for (const auto& [in, out] : flags)
        EXPECT_EQ(MuiChecker::CheckFlag(in), out) << in.toStdString();
}

// Three warnings are raised with the context and subsection changed in between, to show that each
// one keeps the state at the moment it was raised.
TEST(MuiChecker, AddSegnalazioneCopiesTheContextWithTextAndRunningNumber)
{
    MuiChecker c;
    c.context.RecType = QStringLiteral("ADEMP");
    c.context.AdempID = 10;
    c.context.AdempNum = QStringLiteral("12/2015");
    // Raised with no subsection set, so the message ends after the reason.
    c.CheckTestoLibero(QStringLiteral("Cap"), QStringLiteral("1234567"), 5);

    // While this is set, it is appended in brackets to each message. It stays in force until
    // cleared, so a caller leaving a section has to reset it.
    c.subsection = QStringLiteral("Sezione Dati Segretario => Subsezione Richiedente");
    c.CheckAlfabetico(QStringLiteral("DenominazioneRichiedente"), QStringLiteral("Rossi2"), 50);
    c.subsection.clear();
    // Changed after two warnings already exist; they must keep the old value of 0.
    c.context.SoggID = 5;
    c.AddSegnalazione(QStringLiteral("X"), QStringLiteral("v"), QStringLiteral("m"));

    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // vector.
    ASSERT_EQ(c.warnings.size(), 3u);
    EXPECT_EQ(c.warnings[0].messaggio, QStringLiteral("Cap: (1234567) - Superamento lunghezza massima (Corr. 7 Max 5)"));
    EXPECT_EQ(c.warnings[1].messaggio,
              QStringLiteral("DenominazioneRichiedente: (ROSSI2) - ") + kSoloA +
                  QStringLiteral(" - (Sezione Dati Segretario => Subsezione Richiedente)"));
    EXPECT_EQ(c.warnings[2].messaggio, QStringLiteral("X: (v) - m"));
    for (int i = 0; i < 3; ++i) {
        // Numbers start at 1 and follow the order of the warnings, continuing across changes of
        // subsection and subject.
        EXPECT_EQ(c.warnings[i].ErrorCount, i + 1);
        EXPECT_EQ(c.warnings[i].AdempID, 10);
        EXPECT_EQ(c.warnings[i].AdempNum, QStringLiteral("12/2015"));
    }
    // Still 0 although the context now holds 5: the warning owns a copy and does not refer to the
    // live context.
    EXPECT_EQ(c.warnings[1].SoggID, 0);
    EXPECT_EQ(c.warnings[2].SoggID, 5);
    // The context's own counter holds the last number given out, which the next warning would
    // continue from.
    EXPECT_EQ(c.context.ErrorCount, 3);

    // Clear resets the context along with the warnings, so a caller reusing the checker has to
    // fill in the identifiers again, and numbering restarts from 1.
    c.Clear();
    EXPECT_TRUE(c.warnings.empty());
    EXPECT_TRUE(c.subsection.isEmpty());
    EXPECT_EQ(c.context.AdempID, 0);
    EXPECT_EQ(c.context.SoggID, 0);
    EXPECT_EQ(c.context.ErrorCount, 0);
}

// The two functions must agree on which characters need changing: in each case the number changed
// equals lower + accented + special. The mixed text gives 6 + 2 + 7 = 15.
TEST(MuiChecker, CountAndNormalizeTestoAtto)
{
    struct Case {
        const char* what;
        QString text;
        // The groups do not overlap. In città| the letters c, i, t, t count as lower, à as
        // accented and the bar as special. A capital È is special, not accented.
        int lower, accented, special;
        QString normalized;
        // Counts source characters affected, not the change in length: six accented vowels count 6
        // although the result has twelve characters.
        int changed;
    };
    // Lower-case letters are raised, accented vowels become the capital plus an apostrophe, and
    // special characters are removed with nothing in their place. The blanks around them remain,
    // which is why the mixed case ends in two blanks. A lone È therefore normalises to an empty
    // text, which QString compares as equal to the null one given here.
    const std::vector<Case> cases = {
        {"conforming text", QStringLiteral("ATTO N. 12 DEL 25/06/2015, REP. 'A'\r\n\tFINE"), 0, 0, 0,
         QStringLiteral("ATTO N. 12 DEL 25/06/2015, REP. 'A'\r\n\tFINE"), 0},
        {"lower case", QStringLiteral("Abc"), 2, 0, 0, QStringLiteral("ABC"), 2},
        {"upper-case accented letter", QStringLiteral("È"), 0, 0, 1, QString(), 1},
        {"città and a bar", QStringLiteral("città|"), 4, 1, 1, QStringLiteral("CITTA'"), 6},
        {"every accented vowel", QStringLiteral("éèòàùì"), 0, 6, 0, QStringLiteral("E'E'O'A'U'I'"), 6},
        {"mixed, with a control character and the euro",
         QStringLiteral("Città|é{ok}\x01 5€ e ° §"), 6, 2, 7, QStringLiteral("CITTA'E'OK 5 E  "), 15},
        {"leading blanks are kept", QStringLiteral("  a "), 1, 0, 0, QStringLiteral("  A "), 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Starting from -1 shows that the function sets all three outputs, even when a count is
        // zero.
        int lower = -1, accented = -1, special = -1;
        const bool clean = CountTestoAttoChars(tc.text, lower, accented, special);
        EXPECT_EQ(lower, tc.lower);
        EXPECT_EQ(accented, tc.accented);
        EXPECT_EQ(special, tc.special);
        EXPECT_EQ(clean, tc.lower == 0 && tc.accented == 0 && tc.special == 0);

        QString normalized;
        // This call both fills normalized and returns the count, so it has to precede the
        // comparison of the text.
        EXPECT_EQ(NormalizeTestoAtto(tc.text, normalized), tc.changed);
        EXPECT_EQ(normalized, tc.normalized);
        // What the normalisation gives is accepted by the count and by the envelope's check.
        EXPECT_TRUE(CountTestoAttoChars(normalized, lower, accented, special));
        MuiChecker c;
        // The returned text is ignored because this check trims and normalisation does not: "  A "
        // would come back as A. The È case also shows that an empty deed text raises no warning.
        c.CheckTestoAtto(normalized);
        EXPECT_TRUE(c.warnings.empty());
    }
}
