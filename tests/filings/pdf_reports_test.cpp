// Printing the registration forms: the value formats, the templates' fields
// and every value of a filled form read back with poppler inside its field.

#include "filings/FPdf.h"
#include "filings/PdfTemplateBuilder.h"
#include "filings/forms/print/FormTemplates.h"
#include "filings/forms/print/PDFReports.h"

#include "core/ui/ScriptedUi.h"
#include "support/PdfWords.h"
#include "support/QtApp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>

using namespace qrv;

// googletest finds this by argument-dependent lookup, so it has to stand in the global namespace
// beside QString. Without it a failed comparison would print the string as a container of
// characters instead of readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// ---- formats ------------------------------------------------------------

TEST(PdfFormats, AmountsHaveTwoDecimalsADecimalCommaAndNoGrouping)
{
    // The input is a QVariant so that numbers, numeric text and unset values share one table.
    // 1.005 is stored slightly below its decimal value and 0.29 * 100 gives 28.999999999999996, so
    // plain binary rounding would print 1,00 and truncation 0,28. A value that is unset, not
    // numeric or not finite must give an empty string, not 0,00.
    const struct {
        QVariant in;
        const char* out;
        const char* comb;
    } cases[] = {
        {1234.5, "1234,50", "1234  5 0"},
        {0.0, "0,00", "0  0 0"},
        {1.005, "1,01", "1  0 1"},
        {0.29, "0,29", "0  2 9"},
        {1234567.891, "1234567,89", "1234567  8 9"},
        {-12.3, "-12,30", "-12  3 0"},
        {QVariant(42), "42,00", "42  0 0"},
        {QVariant(QStringLiteral("17.5")), "17,50", "17  5 0"},
        {QVariant(), "", ""},
        {QVariant(QStringLiteral("abc")), "", ""},
        {std::numeric_limits<double>::quiet_NaN(), "", ""},
        {std::numeric_limits<double>::infinity(), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PdfAmount(c.in), QString::fromUtf8(c.out)) << c.in.toString().toStdString();
        // In the comb form two spaces take the place of the comma and one space parts the
        // decimals, while the integer digits stay together: 1234.5 gives "1234", two spaces, then
        // "5 0".
        EXPECT_EQ(PdfCombAmount(c.in), QString::fromUtf8(c.comb)) << c.in.toString().toStdString();
    }
}

TEST(PdfFormats, SpacedMarkAndDates)
{
    // One space goes between neighbouring characters and none at the ends. A space in the input
    // counts as a character, so "A B" ends up with three spaces in the middle, and "à" must be
    // spaced as one letter, not as its two UTF-8 bytes.
    const struct {
        const char* in;
        const char* out;
    } spaced[] = {{"RSSMRA", "R S S M R A"}, {"", ""}, {"A", "A"}, {"à1", "à 1"}, {"A B", "A   B"}};
    for (const auto& c : spaced)
        EXPECT_EQ(PdfSpaced(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // 31 December 1899 is the earliest date here that is printed; the day before, anything older
    // and an invalid date leave the form field blank. The file date follows another rule: it
    // always has eight digits in these cases, an invalid date turning into 30121899 and 1800 being
    // written as it is.
    const struct {
        QDate in;
        const char* spacedDate;
        const char* shortDate;
        const char* fileDate;
    } dates[] = {
        {QDate(2015, 6, 25), "2 5 0 6 2 0 1 5", "25 06 15", "25062015"},
        {QDate(2001, 1, 2), "0 2 0 1 2 0 0 1", "02 01 01", "02012001"},
        {QDate(1899, 12, 31), "3 1 1 2 1 8 9 9", "31 12 99", "31121899"},
        {QDate(1899, 12, 30), "", "", "30121899"},
        {QDate(1800, 1, 1), "", "", "01011800"},
        {QDate(), "", "", "30121899"},
    };
    for (const auto& c : dates) {
        EXPECT_EQ(PdfSpacedDate(c.in), QString::fromLatin1(c.spacedDate)) << c.in.toString().toStdString();
        EXPECT_EQ(PdfShortDate(c.in), QString::fromLatin1(c.shortDate)) << c.in.toString().toStdString();
        EXPECT_EQ(PdfFileDate(c.in), QString::fromLatin1(c.fileDate)) << c.in.toString().toStdString();
    }

    EXPECT_EQ(PdfMark(QStringLiteral("S")), QStringLiteral("X"));
    // The match is exact: lower case, a leading space, a doubled letter and even "X" itself give
    // no mark.
    for (const char* no : {"s", "N", "", " S", "SS", "X"})
        EXPECT_EQ(PdfMark(QString::fromLatin1(no)), QString()) << no;
}

TEST(PdfFormats, OutputNamesAreSafeAndTwoMod69OfOneContractDiffer)
{
    const QDate d(2024, 3, 5);
    // The slash of the contract number would split the path, so it becomes an underscore; the date
    // follows as day, month, year without separators.
    EXPECT_EQ(Mod69ResultName(QStringLiteral("12/2024"), d), QStringLiteral("MOD69_12_2024_05032024.pdf"));
    // The temporary name is the result name with a leading tilde and a numeric suffix, which is 1
    // for this form and 0 for the other two, so it cannot collide with the finished file in the
    // same folder.
    EXPECT_EQ(Mod69TempName(QStringLiteral("12/2024"), d), QStringLiteral("~MOD69_12_2024_05032024_1.pdf"));
    // An invalid date still gives a complete name, through the fallback of the file date format.
    EXPECT_EQ(ModF23ResultName(QStringLiteral("7"), QDate()), QStringLiteral("MODF23_7_30121899.pdf"));
    EXPECT_EQ(ModF23TempName(QStringLiteral("7"), d), QStringLiteral("~MODF23_7_05032024_0.pdf"));
    EXPECT_EQ(ModRRResultName(31, d), QStringLiteral("MODRR_31_05032024.pdf"));
    EXPECT_EQ(ModRRTempName(31, d), QStringLiteral("~MODRR_31_05032024_0.pdf"));
    // These contract numbers hold path separators, characters Windows reserves in file names, only
    // a blank, nothing at all, and a non-ASCII sign.
    for (const char* hostile : {"../../etc/passwd", "a\\b:c*d?e\"f<g>h|i", " ", "", "rep. n° 5"}) {
        const QString name = Mod69ResultName(QString::fromUtf8(hostile), d);
        // The plus sign in the pattern matters: a blank or empty contract number must still leave
        // at least one character between the prefix and the date.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^MOD69_[A-Za-z0-9_-]+_05032024\\.pdf$")).match(name).hasMatch())
            << name.toStdString();
    }
    // Number and date are equal here, so only the third argument can keep the two names apart.
    // Without it the second form would replace the first on disk.
    EXPECT_NE(Mod69ResultName(QStringLiteral("5"), d, 10), Mod69ResultName(QStringLiteral("5"), d, 11));
    EXPECT_NE(Mod69TempName(QStringLiteral("5"), d, 10), Mod69TempName(QStringLiteral("5"), d, 11));
}

// ---- the fields each form must have -------------------------------------

QStringList expectedMod69Fields()
{
    // Written out by hand rather than taken from Mod69TemplateFields(), so that a field dropped
    // from both the template and its list is still noticed. It comes to 310 names; a change to the
    // form has to be repeated here.
    QStringList f;
    for (int p = 1; p <= 3; ++p)
        f << QStringLiteral("NFPG%1").arg(p) << QStringLiteral("NFPG%1_TOT").arg(p);
    f << QStringLiteral("UFF_REG_DENOM") << QStringLiteral("NUMERO_CONTRATTO") << QStringLiteral("TIPOLOGIA_ATTO")
      << QStringLiteral("COD_FIS") << QStringLiteral("DATA_CONTRATTO") << QStringLiteral("DATA_FINE_PROROGA")
      << QStringLiteral("USO_ABITATIVO") << QStringLiteral("ADEMPIMENTO_REG") << QStringLiteral("ADEMPIMENTO_PRO")
      << QStringLiteral("ADEMPIMENTO_CES") << QStringLiteral("ADEMPIMENTO_RIS");
    // Pages 2 and 3 repeat four heading fields under a suffix, for example COD_FIS_PG2. The names
    // have to differ because the pages need not show the same value: COD_FIS and COD_FIS_PG2 come
    // from different members.
    for (const char* s : {"_PG2", "_PG3"})
        for (const char* b : {"NUMERO_CONTRATTO", "TIPOLOGIA_ATTO", "COD_FIS", "DATA_CONTRATTO"})
            f << QString::fromLatin1(b) + QString::fromLatin1(s);
    for (int n = 1; n <= 6; ++n) {
        for (const char* b : {"QB_NORD", "QB_COD_FIS", "QB_DENOM", "QB_NOME", "QB_COMUNE_NASCITA", "QB_PROV_NASCITA",
                              "QB_DATA_NASCITA", "QB_SESSO", "QB_CAP_COMUNE_RESID", "QB_PROV_RESID",
                              "QB_INDIRIZZO_RESID", "QB_NCIVICO_RESID", "QC_NORD"})
            f << QString::fromLatin1(b) + QString::number(n);
        for (const char* b : {"CODICE_NEGOZIO_", "COL1_", "COL2_", "COL3_", "VALORE_"})
            f << QString::fromLatin1(b) + QString::number(n);
        // The column comes first and the row second, so DC_4_2 is the fourth column of row 2.
        for (int c = 1; c <= 4; ++c)
            f << QStringLiteral("DC_%1_%2").arg(c).arg(n) << QStringLiteral("AC_%1_%2").arg(c).arg(n);
    }
    f << QStringLiteral("VALORE_TOTALE");
    // Row numbers reach two digits here. The two PARTICELLA names end in an underscore to keep
    // their own digit apart from the row: row 12 gives QD_PARTICELLA1_12.
    for (int n = 1; n <= 12; ++n)
        for (const char* b : {"QD_NORD", "QD_CODICE_COMUNE", "QD_TU", "QD_IP", "QD_SEZIONE_URBANA", "QD_FOGLIO",
                              "QD_PARTICELLA1_", "QD_PARTICELLA2_", "QD_SUBALTERNO", "QD_INVIAACCATASATMENTO"})
            f << QString::fromLatin1(b) + QString::number(n);
    for (int n = 1; n <= 5; ++n)
        f << QStringLiteral("DEL_CODFIS%1").arg(n);
    // DEL_CODFIS without a number is a field of its own, filled from delCodFis, while DEL_CODFIS1
    // to DEL_CODFIS5 take the entries of delegantiCodFis.
    f << QStringLiteral("DEL_COGN") << QStringLiteral("DEL_NOME") << QStringLiteral("DEL_CODFIS");
    return f;
}

QStringList expectedModF23Fields()
{
    QStringList f;
    // The form carries the same 46 fields three times, once per copy, with the copy number in each
    // name; that makes 138 names.
    for (int c = 1; c <= 3; ++c) {
        const QString s = QString::number(c);
        for (const char* b : {"CONCESSIONARIO", "DELEGA_IRREVOCABILE", "UFFICIO_ENTE_COD", "CAUSALE", "ESTREMI_ATTO_ANNO",
                              "ESTREMI_ATTO_NUM", "IMPORTO_TOTALE", "IMPORTO_TOTALE_LETTERE"})
            f << QString::fromLatin1(b) + s;
        // The block digit comes before the copy digit: DENOM42 is block 4 in copy 2.
        for (const char* p : {"4", "5"})
            for (const char* b : {"DENOM", "NOME", "DATA_NASCITA", "SESSO", "COMUNE_SE_NASCITA", "PROV", "COD_FIS"})
                f << QString::fromLatin1(b) + QString::fromLatin1(p) + s;
        for (int l = 1; l <= 8; ++l)
            for (const char* b : {"CODICE_TRIBUTO", "IMPORTO", "CODICE_DEST"})
                f << QString::fromLatin1(b) + s + QString::number(l);
    }
    return f;
}

QStringList expectedModRRFields()
{
    QStringList f;
    // The first set of heading fields has no suffix and the second ends in 1.
    for (const char* s : {"", "1"})
        for (const char* b : {"UFFICIO", "RICHIEDENTE", "DOMICILIO", "INDIRIZZO", "CODFIS"})
            f << QString::fromLatin1(b) + QString::fromLatin1(s);
    // The naming is uneven and must be matched exactly: the row follows an underscore in DATA_1
    // but not in DATA1_F, and the amount has no _F twin. The 25 rows give 125 of the 137 names.
    for (int n = 1; n <= 25; ++n)
        f << QStringLiteral("DATA_%1").arg(n) << QStringLiteral("DATA%1_F").arg(n) << QStringLiteral("IMP_%1").arg(n)
          << QStringLiteral("NUM%1").arg(n) << QStringLiteral("NUM%1_F").arg(n);
    f << QStringLiteral("IMPORTO_TOTALE") << QStringLiteral("IMPORTO_TOTALE_F");
    return f;
}

// ---- fixtures with a distinct value in every field ---------------------

Mod69PrintData fullMod69()
{
    Mod69PrintData d;
    d.uffRegDenom = QStringLiteral("UFFICIO DI ROMA 2");
    d.numeroContratto = QStringLiteral("REP123");
    d.tipologiaAtto = QStringLiteral("LOCAZIONE");
    d.richCodFis = QStringLiteral("80012345678");
    d.authorityCodFis = QStringLiteral("00987654321");
    d.dataContratto = QDate(2015, 6, 25);
    d.dataFineProroga = QDate(2019, 7, 31);
    d.usoAbitativo = QStringLiteral("S");
    d.adempimento = QStringLiteral("PRO");
    // Six rows fill sections B and C exactly to their limit. The row number is worked into most
    // values, so a value printed in the wrong row shows up; in row 3, for example, the birth date
    // is 13 March 1963.
    for (int i = 1; i <= 6; ++i) {
        const QString k = QString::number(i);
        d.qb.append({QString::number(10 + i), QStringLiteral("RSSMRA7%1A01H50%1Z").arg(i), QStringLiteral("COGNOME") + k,
                     QStringLiteral("NOME") + k, QStringLiteral("NASCITA") + k, QStringLiteral("P%1").arg(i),
                     QDate(1960 + i, i, 10 + i), i % 2 ? QStringLiteral("M") : QStringLiteral("F"),
                     QStringLiteral("0010%1").arg(i), QStringLiteral("CITTA") + k, QStringLiteral("R%1").arg(i),
                     QStringLiteral("VIA") + k, QStringLiteral("%1B").arg(i)});
        // The amounts run from 1000.75 to 6003.25 and add up to 21012.00. The two column lists
        // hold four entries each, the most the form has; row 2 gets 32, 42, 52, 62 and then 72,
        // 82, 92, A2.
        d.qc.append({QString::number(20 + i), QStringLiteral("N%1").arg(i), QStringLiteral("S"),
                     i % 2 ? QStringLiteral("S") : QStringLiteral("N"), QStringLiteral("N"), 1000.5 * i + 0.25,
                     {QStringLiteral("%1").arg(30 + i), QStringLiteral("%1").arg(40 + i), QStringLiteral("%1").arg(50 + i),
                      QStringLiteral("%1").arg(60 + i)},
                     {QStringLiteral("%1").arg(70 + i), QStringLiteral("%1").arg(80 + i), QStringLiteral("%1").arg(90 + i),
                      QStringLiteral("A%1").arg(i)}});
    }
    // Twelve rows are the limit of section D, and they also exercise the field names with a
    // two-digit row.
    for (int i = 1; i <= 12; ++i)
        d.qd.append({QString::number(100 + i), QStringLiteral("H%1").arg(500 + i), QStringLiteral("T"), QStringLiteral("P"),
                     QStringLiteral("S%1").arg(i), QStringLiteral("F%1").arg(i), QStringLiteral("%1").arg(1000 + i),
                     QStringLiteral("%1").arg(2000 + i), QStringLiteral("%1").arg(300 + i), QStringLiteral("S")});
    for (int i = 1; i <= 5; ++i)
        d.delegantiCodFis << QStringLiteral("DLG%1XX00A01H501Y").arg(i);
    d.delCogn = QStringLiteral("DELEGATOCOGN");
    d.delNome = QStringLiteral("DELEGATONOME");
    d.delCodFis = QStringLiteral("VRDLGU80A01H501Z");
    return d;
}

ModF23PrintData fullModF23()
{
    ModF23PrintData d;
    d.concessionario = QStringLiteral("BANCA DI PROVA");
    d.delegaIrrevocabile = QStringLiteral("AGENZIA 12");
    d.p4 = {QStringLiteral("COMUNE DI PROVA"), QStringLiteral("NOMEQ"), QDate(1970, 2, 3), QStringLiteral("M"),
            QStringLiteral("ROMA"), QStringLiteral("RM"), QStringLiteral("80012345678")};
    d.p5 = {QStringLiteral("BIANCHI"), QStringLiteral("LUCA"), QDate(1981, 4, 5), QStringLiteral("F"),
            QStringLiteral("MILANO"), QStringLiteral("MI"), QStringLiteral("BNCLCU81D05F205X")};
    d.ufficioEnteCod = QStringLiteral("TJN");
    d.causale = QStringLiteral("RP");
    d.estremiAnno = QStringLiteral("2024");
    d.estremiNum = QStringLiteral("000000000012345");
    d.totaleLettere = QStringLiteral("TRECENTO/00");
    for (int l = 1; l <= 8; ++l)
        d.tributi.append({QStringLiteral("1%1T").arg(l), QStringLiteral("D%1").arg(l), 100.0 * l + l / 100.0 + 0.004});
    return d;
}

ModRRPrintData fullModRR()
{
    ModRRPrintData d;
    d.ufficio = QStringLiteral("DIREZIONE PROVINCIALE");
    d.richiedente = QStringLiteral("MARIO ROSSI");
    d.citta = QStringLiteral("ROMA");
    d.prov = QStringLiteral("RM");
    d.indirizzo = QStringLiteral("VIA ROMA 1");
    d.codFis = QStringLiteral("RSSMRA70A01H501Z");
    // The day never passes 25, so each date is valid whatever the month. Entry 1 falls on 1
    // February 2020 and entry 12 on 12 January.
    for (int n = 1; n <= 25; ++n)
        d.atti.append({QDate(2020, 1 + n % 12, n), QStringLiteral("R%1").arg(100 + n), 10.0 * n + 0.5});
    return d;
}

// Words read from the page are joined with single spaces, so runs of spaces in the expected value
// have to shrink too: "1234  5 0" is compared as "1234 5 0". The exact gaps are therefore covered
// only by the format tests.
QString collapsed(const QString& s) { return s.simplified(); }

// Fills the template with the values and checks each value inside its
// field (every place of it) on its page.
void fillAndReadBack(const QString& templatePath, const PdfFieldValues& values, int pages)
{
    test::ensureApp();
    ui::ScriptedUi ui;
    // Declared before the TFPdf object, so it is destroyed after it, and the folder with the PDFs
    // outlives the object that writes there.
    QTemporaryDir out;
    TFPdf pdf;
    pdf.setPDFFormName(templatePath);
    ASSERT_FALSE(pdf.PDFFormName().isEmpty());
    pdf.setOutDir(out.path() + QLatin1Char('/'));
    pdf.setMergedFileName(out.filePath(QStringLiteral("result.pdf")));
    pdf.setAction(TActionType::atPreview);
    // The sequence is configure, Initialize, name the output, set the fields, Execute, Finalize.
    // The checks between the steps are ASSERTs because a later step means nothing once an earlier
    // one has failed.
    pdf.Initialize();
    pdf.setUseMergeFiles(true);
    pdf.SetOutPDFFile(QStringLiteral("~form.pdf"), QString());
    for (const auto& [name, value] : values)
        pdf.SetField(name, value);
    ASSERT_TRUE(ui.shown.empty()) << ui.lastText().toStdString(); // no field the template lacks
    ASSERT_TRUE(pdf.Execute());
    ASSERT_TRUE(pdf.Finalize(true));
    // The preview action has to open one document, and the scripted UI records it instead of
    // starting a viewer.
    ASSERT_EQ(ui.openedFiles.size(), 1u);
    // QRV_KEEP_PDF=folder keeps the filled form there, to be looked at.
    if (const QString keep = qEnvironmentVariable("QRV_KEEP_PDF"); !keep.isEmpty())
        QFile::copy(out.filePath(QStringLiteral("result.pdf")),
                    QDir(keep).filePath(QFileInfo(templatePath).completeBaseName() + QStringLiteral("_filled.pdf")));
    const auto read = test::ReadPdfWords(out.filePath(QStringLiteral("result.pdf")));
    ASSERT_EQ(static_cast<int>(read.size()), pages);

    // Keyed by name, so a name given twice counts once, with its last value. The size of this map
    // is what the count at the end is compared with.
    std::map<QString, QString> byName;
    for (const auto& [name, value] : values)
        byName[name] = value;
    int checked = 0;
    for (const TFieldAttribs& f : pdf.FieldAttribs()) {
        const auto it = byName.find(f.Name);
        // A template field without a value is passed over here; that the values cover the whole
        // form is checked by the caller.
        if (it == byName.end())
            continue;
        // Pages count from 1. Both bounds are ASSERTs because the page minus one indexes the
        // vector below.
        ASSERT_GE(f.Page, 1);
        ASSERT_LE(f.Page, pages);
        bool outside = false;
        const QStringList words = test::PdfWordsIn(read[f.Page - 1], f.Left, f.Top, f.Width, f.Height, &outside);
        // An empty value has to read back as no words at all, so stray text in a blank field fails
        // too.
        EXPECT_EQ(words.join(QLatin1Char(' ')), collapsed(it->second)) << f.Name.toStdString();
        // Needed beside the text comparison, since the right words could still run over the edge
        // of the field.
        EXPECT_FALSE(outside) << f.Name.toStdString();
        ++checked;
    }
    // Guards against a loop that passes because it matched nothing: a value whose name has no
    // field in the template leaves the count short.
    EXPECT_EQ(checked, static_cast<int>(byName.size()));
}

// Each test gets a fresh temporary folder for the templates it writes, removed together with the
// fixture.
class PdfTemplates : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }
    QTemporaryDir dir;
};

TEST_F(PdfTemplates, EveryFieldOfEachFormIsInItsTemplateOnce)
{
    // Each row pairs a template writer with two name lists: the one spelled out in this file and
    // the one the program offers. Both must agree with what is read from the written PDF.
    const struct {
        const char* name;
        bool (*write)(const QString&, QString*);
        QStringList expected;
        QStringList listed;
        int pages;
    } forms[] = {{"MOD69.pdf", WriteMod69Template, expectedMod69Fields(), Mod69TemplateFields(), 3},
                 {"MODF23.pdf", WriteModF23Template, expectedModF23Fields(), ModF23TemplateFields(), 3},
                 {"MODRR.pdf", WriteModRRTemplate, expectedModRRFields(), ModRRTemplateFields(), 2}};
    for (const auto& form : forms) {
        const QString path = dir.filePath(QString::fromLatin1(form.name));
        QString error;
        ASSERT_TRUE(form.write(path, &error)) << error.toStdString();
        TFPdf pdf;
        pdf.setPDFFormName(path);
        ASSERT_EQ(pdf.PDFFormName(), path);
        QStringList names;
        for (const TFieldAttribs& f : pdf.FieldAttribs()) {
            names << f.Name;
            EXPECT_GE(f.Page, 1) << f.Name.toStdString();
            EXPECT_LE(f.Page, form.pages) << f.Name.toStdString();
            EXPECT_GT(f.Width, 0);
            // A field that runs past the right edge of the page would lose part of its value in
            // print.
            EXPECT_LE(f.Left + f.Width, PdfTemplateBuilder::kA4Width);
        }
        QStringList expected = form.expected;
        expected.sort();
        // Sorting makes the order of the fields irrelevant, but the lists are not turned into
        // sets, so a field placed twice in a template makes the comparison fail.
        names.sort();
        EXPECT_EQ(names, expected) << form.name;
        QStringList listed = form.listed;
        listed.sort();
        EXPECT_EQ(listed, expected) << form.name;
        EXPECT_EQ(test::ReadPdfWords(path).size(), static_cast<size_t>(form.pages));
    }
}

TEST_F(PdfTemplates, EveryValueOfAFullFormStandsInItsFieldOnItsPage)
{
    // Filled while the table below is being initialised, so it has to exist before it and can be
    // checked only after it.
    QStringList overflow;
    const struct {
        const char* name;
        bool (*write)(const QString&, QString*);
        PdfFieldValues values;
        QStringList expected;
        int pages;
    } forms[] = {
        {"MOD69.pdf", WriteMod69Template, Mod69FieldValues(fullMod69(), &overflow), expectedMod69Fields(), 3},
        {"MODF23.pdf", WriteModF23Template, ModF23FieldValues(fullModF23()), expectedModF23Fields(), 3},
        {"MODRR.pdf", WriteModRRTemplate, ModRRFieldValues(fullModRR()), expectedModRRFields(), 2},
    };
    // The fixture has exactly 6, 6, 12 and 5 rows with four columns per deal, so this also pins
    // the limits as inclusive: reaching one is no overflow.
    EXPECT_TRUE(overflow.isEmpty());
    for (const auto& form : forms) {
        // The helper is shared by the three forms, so its failures would not otherwise say which
        // one they belong to.
        SCOPED_TRACE(form.name);
        const QString path = dir.filePath(QString::fromLatin1(form.name));
        ASSERT_TRUE(form.write(path, nullptr));
        // every field of the form gets a value
        QSet<QString> names;
        for (const auto& v : form.values)
            names.insert(v.first);
        // Only the number of distinct names is compared. That the names are the right ones follows
        // in fillAndReadBack, which fails on a name the template lacks.
        EXPECT_EQ(names.size(), form.expected.size());
        fillAndReadBack(path, form.values, form.pages);
    }
}

// ---- the values of each form ------------------------------------------

QString valueOf(const PdfFieldValues& values, const QString& name)
{
    for (const auto& [n, v] : values)
        if (n == name)
            return v;
    // Separates a missing field from an empty one. The empty string returned below would otherwise
    // satisfy checks that expect a blank value.
    ADD_FAILURE() << "no field " << name.toStdString();
    return {};
}

bool hasField(const PdfFieldValues& values, const QString& name)
{
    // For checks that a field must be absent, where valueOf would report a failure.
    for (const auto& v : values)
        if (v.first == name)
            return true;
    return false;
}

TEST(PdfValues, Mod69FormatsLimitsAndTotals)
{
    Mod69PrintData d = fullMod69();
    PdfFieldValues v = Mod69FieldValues(d);
    EXPECT_EQ(valueOf(v, QStringLiteral("COD_FIS")), QStringLiteral("8 0 0 1 2 3 4 5 6 7 8"));
    // Page 1 shows richCodFis, page 2 authorityCodFis; swapping the two members would be caught
    // here.
    EXPECT_EQ(valueOf(v, QStringLiteral("COD_FIS_PG2")), QStringLiteral("0 0 9 8 7 6 5 4 3 2 1"));
    EXPECT_EQ(valueOf(v, QStringLiteral("DATA_CONTRATTO_PG3")), QStringLiteral("2 5 0 6 2 0 1 5"));
    // Postal code and town share one field, joined by a space.
    EXPECT_EQ(valueOf(v, QStringLiteral("QB_CAP_COMUNE_RESID2")), QStringLiteral("00102 CITTA2"));
    EXPECT_EQ(valueOf(v, QStringLiteral("VALORE_1")), QStringLiteral("1000,75"));
    // 1000.75 + 2001.25 + ... + 6003.25
    EXPECT_EQ(valueOf(v, QStringLiteral("VALORE_TOTALE")), QStringLiteral("21012,00"));
    for (const char* a : {"REG", "CES", "RIS"})
        EXPECT_EQ(valueOf(v, QStringLiteral("ADEMPIMENTO_") + QLatin1String(a)), QString()) << a;
    EXPECT_EQ(valueOf(v, QStringLiteral("ADEMPIMENTO_PRO")), QStringLiteral("X"));

    // a company without birth date, no contract date, an unknown filing code
    d.qb[0].dataNascita = QDate();
    d.dataContratto = QDate();
    d.adempimento = QStringLiteral("XYZ");
    // seven rows of B, C, a deal with five danti causa, thirteen of D, six delegators
    d.qb.append(d.qb.last());
    d.qc.append(d.qc.last());
    // Index 1 is row 2, so the surplus entry would be DC_5_2, and DC_4_2 must keep its 62.
    d.qc[1].danti << QStringLiteral("99");
    d.qd.append(d.qd.last());
    d.delegantiCodFis << QStringLiteral("SESTO");
    QStringList overflow;
    v = Mod69FieldValues(d, &overflow);
    // Each section that is too long reports once, in the order of the form, and the comparison is
    // exact in both text and order.
    EXPECT_EQ(overflow, (QStringList{QStringLiteral("Quadro B: numero massimo righi superati."),
                                     QStringLiteral("Quadro C: numero massimo righi superati."),
                                     QStringLiteral("Quadro C - DANTI CAUSA: numero massimo colonne superati."),
                                     QStringLiteral("Quadro D: numero massimo righi superati."),
                                     QStringLiteral("DELEGA: numero massimo righi superati.")}));
    EXPECT_EQ(valueOf(v, QStringLiteral("QB_DATA_NASCITA1")), QString());
    EXPECT_EQ(valueOf(v, QStringLiteral("DATA_CONTRATTO")), QString());
    // An unknown code leaves all four boxes blank, but the fields are still in the list, otherwise
    // valueOf would fail.
    for (const char* a : {"REG", "PRO", "CES", "RIS"})
        EXPECT_EQ(valueOf(v, QStringLiteral("ADEMPIMENTO_") + QLatin1String(a)), QString()) << a;
    // Surplus rows are cut off rather than written under names the template does not have.
    EXPECT_FALSE(hasField(v, QStringLiteral("QB_NORD7")));
    EXPECT_FALSE(hasField(v, QStringLiteral("QC_NORD7")));
    EXPECT_FALSE(hasField(v, QStringLiteral("DC_5_2")));
    EXPECT_EQ(valueOf(v, QStringLiteral("DC_4_2")), QStringLiteral("62"));
    EXPECT_FALSE(hasField(v, QStringLiteral("QD_NORD13")));
    EXPECT_FALSE(hasField(v, QStringLiteral("DEL_CODFIS6")));
    // The seventh row of C repeats 6003.25; had it been added, the total would read 27015,25.
    EXPECT_EQ(valueOf(v, QStringLiteral("VALORE_TOTALE")), QStringLiteral("21012,00")); // of the six printed
    EXPECT_EQ(valueOf(v, QStringLiteral("DEL_CODFIS")), QStringLiteral("V R D L G U 8 0 A 0 1 H 5 0 1 Z"));
}

TEST(PdfValues, ModF23TotalIsTheSumOfTheLinesAsPrinted)
{
    ModF23PrintData d;
    // stored 0.005 three times: each prints 0,01, so the total is 0,03 (not 0,02)
    for (int i = 0; i < 3; ++i)
        d.tributi.append({QStringLiteral("109T"), QString(), 0.005});
    const PdfFieldValues v = ModF23FieldValues(d);
    // The three copies have to carry the same content.
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(valueOf(v, QStringLiteral("IMPORTO_TOTALE%1").arg(c)), QStringLiteral("0  0 3"));
        EXPECT_EQ(valueOf(v, QStringLiteral("IMPORTO") + QString::number(c) + QLatin1Char('3')), QStringLiteral("0  0 1"));
        EXPECT_EQ(valueOf(v, QStringLiteral("CODICE_TRIBUTO") + QString::number(c) + QLatin1Char('1')), QStringLiteral("1 0 9 T"));
        // An unset date still yields its field with an empty value, whereas a line without data,
        // as checked next, yields no field.
        EXPECT_EQ(valueOf(v, QStringLiteral("DATA_NASCITA4%1").arg(c)), QString());
        EXPECT_FALSE(hasField(v, QStringLiteral("IMPORTO") + QString::number(c) + QLatin1Char('4')));
    }
    const PdfFieldValues full = ModF23FieldValues(fullModF23());
    EXPECT_EQ(valueOf(full, QStringLiteral("CODICE_TRIBUTO18")), QStringLiteral("1 8 T"));
    EXPECT_EQ(valueOf(full, QStringLiteral("CODICE_TRIBUTO38")), QStringLiteral("1 8 T"));
}

TEST(PdfValues, ModRRShortDatesAmountsAndTotal)
{
    ModRRPrintData d = fullModRR();
    // Index 1 is row 2. Its date goes blank, while its amount still counts in the total checked at
    // the end.
    d.atti[1].data = QDate();
    const PdfFieldValues v = ModRRFieldValues(d);
    EXPECT_EQ(valueOf(v, QStringLiteral("DOMICILIO")), QStringLiteral("ROMA(RM)"));
    EXPECT_EQ(valueOf(v, QStringLiteral("DOMICILIO1")), QStringLiteral("ROMA(RM)"));
    // Entry 1 is dated 1 February 2020, so day and month differ and a swap of the two would show.
    EXPECT_EQ(valueOf(v, QStringLiteral("DATA_1")), QStringLiteral("01 02 20"));
    EXPECT_EQ(valueOf(v, QStringLiteral("DATA1_F")), QStringLiteral("01 02 20"));
    EXPECT_EQ(valueOf(v, QStringLiteral("DATA_2")), QString());
    EXPECT_EQ(valueOf(v, QStringLiteral("NUM25")), QStringLiteral("R125"));
    EXPECT_EQ(valueOf(v, QStringLiteral("NUM25_F")), QStringLiteral("R125"));
    EXPECT_EQ(valueOf(v, QStringLiteral("IMP_3")), QStringLiteral("30,50"));
    // 10 * (1 + ... + 25) + 25 * 0.5
    EXPECT_EQ(valueOf(v, QStringLiteral("IMPORTO_TOTALE")), QStringLiteral("3262,50"));
    // The second total field repeats the first, although the single amounts are printed only once.
    EXPECT_EQ(valueOf(v, QStringLiteral("IMPORTO_TOTALE_F")), QStringLiteral("3262,50"));
}

} // namespace
