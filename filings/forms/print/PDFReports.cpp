/*
 * Turns the stored registration requests into filled PDF files. A print runs in one order:
 * formToPrint checks the output folder, loads the template and finds the form's current row; the
 * entry point copies rows into a plain data struct; a FieldValues function turns that into name
 * and value pairs; FillPreparedForm writes and joins the output. The filler object is shared
 * through dm, so what PrepareFormFiller loads stays in place for FillPreparedForm, and no other
 * print may come between. Field names have to match those the templates declare.
 */
#include "filings/forms/print/PDFReports.h"

#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "filings/FPdf.h"
#include "filings/forms/Mod69.h"
#include "filings/forms/ModF23.h"
#include "filings/forms/ModRR.h"
#include "register/contracts/editor/ContrattiPagine.h"

#include <QDir>
#include <algorithm>
#include <iterator>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qrv {

namespace {

// Day zero of the OLE and Delphi date count, so a stored zero reads as this date.
const QDate kZeroDate(1899, 12, 30);

// Invalid dates and day zero or earlier count as no date; 31 December 1899 is the first day that
// prints.
bool missing(const QDate& d) { return !d.isValid() || d <= kZeroDate; }

QString num(int n) { return QString::number(n); }

// Adds an amount, as printed (rounded to the cent), to a total in cents;
// a missing or unreadable amount adds nothing.
void addCents(int64_t& totalCents, const QVariant& amount)
{
    bool ok = false;
    const double a = amount.toDouble(&ok);
    // Rounding before adding keeps the total equal to the sum of the printed lines: three amounts
    // of 0.333 add 33 cents each and give 0.99, where a sum of the raw values would round to 1.00.
    if (ok && std::isfinite(a))
        totalCents += toCents(a);
}

double fromCents(int64_t cents) { return static_cast<double>(cents) / 100.0; }

} // namespace

// ---- value formats ----------------------------------------------------------

QString PdfSpaced(const QString& text)
{
    // A text of n characters gives 2n - 1, so "ABC" becomes "A B C" with no blank at the end. In a
    // comb field a character and its blank advance one cell. A blank inside the text is kept as a
    // character and takes a cell of its own, so what follows stays in place.
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        out += text.at(i);
    }
    return out;
}

QString PdfSpacedDate(const QDate& date)
{
    // 5 March 2024 becomes "0 5 0 3 2 0 2 4", which fills the eight cells of a date comb; a
    // missing date leaves them empty.
    return missing(date) ? QString() : PdfSpaced(date.toString(QStringLiteral("ddMMyyyy")));
}

// The match is exact: a lower case "s", an "N" or an empty text gives no mark.
QString PdfMark(const QString& text) { return text == QLatin1String("S") ? QStringLiteral("X") : QString(); }

QString PdfAmount(const QVariant& amount)
{
    // Tested before the conversion, because a null number can convert to 0 and would then print as
    // a zero amount instead of a blank.
    if (amount.isNull() || !amount.isValid())
        return {};
    bool ok = false;
    const double v = amount.toDouble(&ok);
    // Text that is no number, infinities, NaN and magnitudes above 1e15 print as a blank.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e15)
        return {};
    QString text = formatAmountPlain(v);
    // Replaces every point, so the formatted text must hold no grouping points, just the decimal
    // one.
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString PdfCombAmount(const QVariant& amount)
{
    const QString text = PdfAmount(amount);
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // A blank amount has no comma and is passed through as it is.
    if (comma < 0)
        return text;
    // "1234,50" becomes "1234  5 0": the comma gives way to two blanks and the cents are spaced,
    // while the euros stay together.
    return text.left(comma) + QStringLiteral("  ") + PdfSpaced(text.mid(comma + 1));
}

QString PdfShortDate(const QDate& date)
{
    // Two digits for the year: 5 March 2024 prints as "05 03 24".
    return missing(date) ? QString() : date.toString(QStringLiteral("dd MM yy"));
}

QString PdfFileDate(const QDate& date)
{
    // A file name needs some date, so an invalid one becomes "30121899" instead of an empty part.
    return (date.isValid() ? date : kZeroDate).toString(QStringLiteral("ddMMyyyy"));
}

QString PdfSafeFileName(const QString& text)
{
    QString out;
    for (const QChar c : text.trimmed()) {
        // Just ASCII letters, digits, hyphen and underscore pass, which keeps path separators and
        // wildcards out of the name: "12/2024 bis" becomes "12_2024_bis". Accented letters are
        // replaced too.
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
        out += safe ? c : QLatin1Char('_');
    }
    // An empty or blank number still has to give a non-empty part of the name.
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// ---- Mod. 69 ----------------------------------------------------------------

namespace {

// The values of a Mod. 69 print, added in the form's order, with the notes
// of the rows a frame has no line for.
class Mod69Fields {
public:
    // Keeps a reference to d and a plain pointer to overflow, so both must outlive this object.
    // With a null overflow the notes are dropped.
    Mod69Fields(const Mod69PrintData& d, QStringList* overflow) : d_(d), overflow_(overflow) {}

    PdfFieldValues values() const { return v_; }

    // Page 1: the office, the deed and the request's kind.
    void frontespizio()
    {
        pageNumbers(1);
        set(QStringLiteral("UFF_REG_DENOM"), d_.uffRegDenom);
        set(QStringLiteral("NUMERO_CONTRATTO"), d_.numeroContratto);
        set(QStringLiteral("TIPOLOGIA_ATTO"), d_.tipologiaAtto);
        set(QStringLiteral("COD_FIS"), PdfSpaced(d_.richCodFis));
        set(QStringLiteral("DATA_CONTRATTO"), PdfSpacedDate(d_.dataContratto));
        set(QStringLiteral("DATA_FINE_PROROGA"), PdfSpacedDate(d_.dataFineProroga));
        set(QStringLiteral("USO_ABITATIVO"), PdfMark(d_.usoAbitativo));
        static const char* const adempimenti[] = {"REG", "PRO", "CES", "RIS"};
        // The four boxes are all set, three of them to an empty text, so at most one carries the
        // X. A code outside the list leaves the four empty.
        for (const char* code : adempimenti)
            set(QStringLiteral("ADEMPIMENTO_") + QLatin1String(code),
                d_.adempimento == QLatin1String(code) ? QStringLiteral("X") : QString());
    }

    // Page 2, frame B: the parties, six lines.
    void quadroB()
    {
        // Page 2's numbers are set here and its header in quadroC(), so both calls are needed to
        // complete that page.
        pageNumbers(2);
        const int qbLines = lines(d_.qb.size(), 6, QStringLiteral("Quadro B: numero massimo righi superati."));
        for (int i = 0; i < qbLines; ++i) {
            const Mod69PrintQB& r = d_.qb.at(i);
            const QString n = num(i + 1);
            set(QStringLiteral("QB_NORD") + n, r.nord);
            set(QStringLiteral("QB_COD_FIS") + n, PdfSpaced(r.codFis));
            set(QStringLiteral("QB_DENOM") + n, r.denom);
            set(QStringLiteral("QB_NOME") + n, r.nome);
            set(QStringLiteral("QB_COMUNE_NASCITA") + n, r.comuneNascita);
            set(QStringLiteral("QB_PROV_NASCITA") + n, PdfSpaced(r.provNascita));
            set(QStringLiteral("QB_DATA_NASCITA") + n, PdfSpacedDate(r.dataNascita));
            set(QStringLiteral("QB_SESSO") + n, r.sesso);
            set(QStringLiteral("QB_CAP_COMUNE_RESID") + n, r.cap + QLatin1Char(' ') + r.citta);
            set(QStringLiteral("QB_PROV_RESID") + n, PdfSpaced(r.provResid));
            set(QStringLiteral("QB_INDIRIZZO_RESID") + n, r.indirizzo);
            set(QStringLiteral("QB_NCIVICO_RESID") + n, r.ncivico);
        }
    }

    // Page 2's header, then frame C: the deals, six lines, each with up to
    // four parties of each side, and the total of their values.
    void quadroC()
    {
        pageHeader(2);
        const int qcLines = lines(d_.qc.size(), 6, QStringLiteral("Quadro C: numero massimo righi superati."));
        // Covers the printed lines only, so a seventh deal is left out of the total as well. With
        // no deals the total is still set and shows a zero amount, not a blank.
        int64_t totalCents = 0;
        for (int i = 0; i < qcLines; ++i) {
            const Mod69PrintQC& r = d_.qc.at(i);
            const QString n = num(i + 1);
            set(QStringLiteral("QC_NORD") + n, r.nord);
            set(QStringLiteral("CODICE_NEGOZIO_") + n, r.codiceNegozio);
            set(QStringLiteral("COL1_") + n, PdfMark(r.col1));
            set(QStringLiteral("COL2_") + n, PdfMark(r.col2));
            set(QStringLiteral("COL3_") + n, PdfMark(r.col3));
            set(QStringLiteral("VALORE_") + n, PdfAmount(r.imponibile));
            addCents(totalCents, r.imponibile);
            // Checked for each deal, so the note is added once per deal with too many parties; two
            // such deals give the same text twice.
            const int danti =
                lines(r.danti.size(), 4, QStringLiteral("Quadro C - DANTI CAUSA: numero massimo colonne superati."));
            // The name holds the column before the line: the first party of the third deal goes to
            // DC_1_3.
            for (int c = 0; c < danti; ++c)
                set(QStringLiteral("DC_%1_%2").arg(c + 1).arg(i + 1), r.danti.at(c));
            const int aventi =
                lines(r.aventi.size(), 4, QStringLiteral("Quadro C - AVENTI CAUSA: numero massimo colonne superati."));
            for (int c = 0; c < aventi; ++c)
                set(QStringLiteral("AC_%1_%2").arg(c + 1).arg(i + 1), r.aventi.at(c));
        }
        set(QStringLiteral("VALORE_TOTALE"), PdfAmount(fromCents(totalCents)));
    }

    // Frame D: the land registry units, twelve lines.
    void quadroD()
    {
        // Sets no page numbers or header for page 3; delega() adds those.
        const int qdLines = lines(d_.qd.size(), 12, QStringLiteral("Quadro D: numero massimo righi superati."));
        for (int i = 0; i < qdLines; ++i) {
            const Mod69PrintQD& r = d_.qd.at(i);
            const QString n = num(i + 1);
            set(QStringLiteral("QD_NORD") + n, r.nord);
            set(QStringLiteral("QD_CODICE_COMUNE") + n, PdfSpaced(r.codiceComune));
            set(QStringLiteral("QD_TU") + n, r.tu);
            set(QStringLiteral("QD_IP") + n, r.ip);
            set(QStringLiteral("QD_SEZIONE_URBANA") + n, PdfSpaced(r.sezione));
            set(QStringLiteral("QD_FOGLIO") + n, PdfSpaced(r.foglio));
            set(QStringLiteral("QD_PARTICELLA1_") + n, PdfSpaced(r.particella1));
            set(QStringLiteral("QD_PARTICELLA2_") + n, PdfSpaced(r.particella2));
            set(QStringLiteral("QD_SUBALTERNO") + n, PdfSpaced(r.sub));
            set(QStringLiteral("QD_INVIAACCATASATMENTO") + n, PdfMark(r.invia));
        }
    }

    // Page 3: its header, then the delegation: up to five delegating
    // parties and the delegate.
    void delega()
    {
        pageHeader(3);
        pageNumbers(3);
        // The count limits the numbered fields DEL_CODFIS1 to DEL_CODFIS5; the delegate's own code
        // goes to DEL_CODFIS without a number.
        const int delLines = lines(d_.delegantiCodFis.size(), 5, QStringLiteral("DELEGA: numero massimo righi superati."));
        for (int i = 0; i < delLines; ++i)
            set(QStringLiteral("DEL_CODFIS") + num(i + 1), PdfSpaced(d_.delegantiCodFis.at(i)));
        set(QStringLiteral("DEL_COGN"), d_.delCogn);
        set(QStringLiteral("DEL_NOME"), d_.delNome);
        set(QStringLiteral("DEL_CODFIS"), PdfSpaced(d_.delCodFis));
    }

private:
    // Appends without looking for an earlier entry, so the order of the calls is the order in
    // which the filler gets the values.
    void set(const QString& name, const QString& value) { v_.append({name, value}); }

    void note(const QString& text)
    {
        if (overflow_)
            *overflow_ << text;
    }

    // The total of "3" is fixed text and has to follow the number of pages that layoutMod69 draws.
    void pageNumbers(int page)
    {
        set(QStringLiteral("NFPG%1").arg(page), num(page));
        set(QStringLiteral("NFPG%1_TOT").arg(page), QStringLiteral("3"));
    }

    // How many of size rows the frame has lines for; the note when some are left out.
    int lines(qsizetype size, int max, const QString& text)
    {
        // With 8 rows and 6 lines the note is added and 6 comes back; exactly 6 rows give no note.
        if (size > max)
            note(text);
        // The smaller value is taken before the cast, so a large size can't overflow the int.
        return static_cast<int>(std::min<qsizetype>(size, max));
    }

    // The tax code here is authorityCodFis, unlike page 1's COD_FIS, which holds the applicant's
    // richCodFis.
    void pageHeader(int page)
    {
        const QString s = QStringLiteral("_PG%1").arg(page);
        set(QStringLiteral("NUMERO_CONTRATTO") + s, d_.numeroContratto);
        set(QStringLiteral("TIPOLOGIA_ATTO") + s, d_.tipologiaAtto);
        set(QStringLiteral("COD_FIS") + s, PdfSpaced(d_.authorityCodFis));
        set(QStringLiteral("DATA_CONTRATTO") + s, PdfSpacedDate(d_.dataContratto));
    }

    const Mod69PrintData& d_;
    QStringList* overflow_;
    PdfFieldValues v_;
};

} // namespace

// The form's values page by page: the front page, frame B, page 2's header
// and frame C with its total, frame D, page 3's header and the delegation.
// Rows beyond a frame's lines are left out, each frame's note going to
// overflow (when given).
PdfFieldValues Mod69FieldValues(const Mod69PrintData& d, QStringList* overflow)
{
    Mod69Fields fields(d, overflow);
    fields.frontespizio();
    fields.quadroB();
    fields.quadroC();
    fields.quadroD();
    fields.delega();
    return fields.values();
}

// ---- F23 --------------------------------------------------------------------

PdfFieldValues ModF23FieldValues(const ModF23PrintData& d)
{
    PdfFieldValues v;
    auto set = [&v](const QString& name, const QString& value) { v.append({name, value}); };
    // PrintModF23 refuses a longer list before it gets here; for another caller the lines beyond
    // the limit are left out of both the form and the total.
    const int tributi = static_cast<int>(std::min<qsizetype>(d.tributi.size(), kModF23MaxTributi));
    int64_t totalCents = 0;
    // Added up once before the copies are filled, so the three copies show the same total. The
    // total in words is not derived from it but taken from d as given.
    for (int i = 0; i < tributi; ++i)
        addCents(totalCents, d.tributi.at(i).importo); // each line as printed

    // The copy number ends or starts the numeric part of each name and has to follow the scheme of
    // layoutModF23.
    for (int c = 1; c <= 3; ++c) {
        const QString s = num(c);
        set(QStringLiteral("CONCESSIONARIO") + s, d.concessionario);
        set(QStringLiteral("DELEGA_IRREVOCABILE") + s, d.delegaIrrevocabile);
        for (int p = 4; p <= 5; ++p) {
            const ModF23PrintParty& party = p == 4 ? d.p4 : d.p5;
            // Party, then copy: party 5 on copy 2 fills DENOM52.
            const QString q = num(p) + s;
            set(QStringLiteral("DENOM") + q, party.denom);
            set(QStringLiteral("NOME") + q, party.nome);
            set(QStringLiteral("DATA_NASCITA") + q, PdfSpacedDate(party.dataNascita));
            set(QStringLiteral("SESSO") + q, party.sesso);
            set(QStringLiteral("COMUNE_SE_NASCITA") + q, party.comuneNascita);
            set(QStringLiteral("PROV") + q, PdfSpaced(party.prov));
            set(QStringLiteral("COD_FIS") + q, PdfSpaced(party.codFis));
        }
        set(QStringLiteral("UFFICIO_ENTE_COD") + s, PdfSpaced(d.ufficioEnteCod));
        set(QStringLiteral("CAUSALE") + s, PdfSpaced(d.causale));
        set(QStringLiteral("ESTREMI_ATTO_ANNO") + s, PdfSpaced(d.estremiAnno));
        set(QStringLiteral("ESTREMI_ATTO_NUM") + s, PdfSpaced(d.estremiNum));
        for (int l = 0; l < tributi; ++l) {
            const ModF23PrintTributo& t = d.tributi.at(l);
            // Copy, then line, the reverse of the party fields: the third line on copy 2 fills
            // CODICE_TRIBUTO23.
            const QString q = s + num(l + 1);
            set(QStringLiteral("CODICE_TRIBUTO") + q, PdfSpaced(t.codice));
            set(QStringLiteral("IMPORTO") + q, PdfCombAmount(t.importo));
            set(QStringLiteral("CODICE_DEST") + q, PdfSpaced(t.codiceDest));
        }
        set(QStringLiteral("IMPORTO_TOTALE") + s, PdfCombAmount(fromCents(totalCents)));
        set(QStringLiteral("IMPORTO_TOTALE_LETTERE") + s, d.totaleLettere);
    }
    return v;
}

// ---- Mod. RR ----------------------------------------------------------------

PdfFieldValues ModRRFieldValues(const ModRRPrintData& d)
{
    PdfFieldValues v;
    auto set = [&v](const QString& name, const QString& value) { v.append({name, value}); };
    // Gives "Roma(RM)", with no blank before the bracket. The brackets are added without a test,
    // so an empty city and province give "()".
    const QString domicilio = d.citta + QLatin1Char('(') + d.prov + QLatin1Char(')');
    // The empty suffix fills the request page and "1" the receipt, both with the same applicant.
    for (const QString& s : {QString(), QStringLiteral("1")}) {
        set(QStringLiteral("UFFICIO") + s, d.ufficio);
        set(QStringLiteral("RICHIEDENTE") + s, d.richiedente);
        set(QStringLiteral("DOMICILIO") + s, domicilio);
        set(QStringLiteral("INDIRIZZO") + s, d.indirizzo);
        set(QStringLiteral("CODFIS") + s, d.codFis);
    }
    int64_t totalCents = 0;
    // An act goes to both pages, so act 7 fills NUM7 on the request and NUM7_F on the receipt. The
    // template has 25 lines written as a plain number, so a change of kModRRMaxAtti has to be
    // matched there.
    for (int i = 0; i < std::min<qsizetype>(d.atti.size(), kModRRMaxAtti); ++i) {
        const ModRRPrintAct& a = d.atti.at(i);
        const QString n = num(i + 1);
        set(QStringLiteral("DATA_") + n, PdfShortDate(a.data));
        set(QStringLiteral("DATA%1_F").arg(n), PdfShortDate(a.data));
        set(QStringLiteral("IMP_") + n, PdfAmount(a.importo));
        set(QStringLiteral("NUM") + n, a.numero);
        set(QStringLiteral("NUM%1_F").arg(n), a.numero);
        addCents(totalCents, a.importo);
    }
    const QString total = PdfAmount(fromCents(totalCents));
    set(QStringLiteral("IMPORTO_TOTALE"), total);
    set(QStringLiteral("IMPORTO_TOTALE_F"), total);
    return v;
}

// ---- output names -----------------------------------------------------------

namespace {
// Key 7 gives "_7"; 0 or a negative key adds nothing, which is how idInName() asks for the plain
// name.
QString withId(int id) { return id > 0 ? QStringLiteral("_%1").arg(id) : QString(); }
} // namespace

// Number "12/A", 5 March 2024 and key 0 give "~MOD69_12_A_05032024_1.pdf". The leading tilde and
// the ending _1 keep this working file apart from the result, "MOD69_12_A_05032024.pdf".
QString Mod69TempName(const QString& numero, const QDate& data, int mod69Id)
{
    return QStringLiteral("~MOD69_%1_%2%3_1.pdf").arg(PdfSafeFileName(numero), PdfFileDate(data), withId(mod69Id));
}
QString Mod69ResultName(const QString& numero, const QDate& data, int mod69Id)
{
    // With key 7 the sample name ends in "_05032024_7.pdf", so a later form of the same contract
    // and date does not take the first one's name.
    return QStringLiteral("MOD69_%1_%2%3.pdf").arg(PdfSafeFileName(numero), PdfFileDate(data), withId(mod69Id));
}
QString ModF23TempName(const QString& numero, const QDate& data, int modF23Id)
{
    return QStringLiteral("~MODF23_%1_%2%3_0.pdf").arg(PdfSafeFileName(numero), PdfFileDate(data), withId(modF23Id));
}
QString ModF23ResultName(const QString& numero, const QDate& data, int modF23Id)
{
    return QStringLiteral("MODF23_%1_%2%3.pdf").arg(PdfSafeFileName(numero), PdfFileDate(data), withId(modF23Id));
}
// The request's key is a fixed part of the name, so two requests of the same day get different
// files without a look-up.
QString ModRRTempName(int modRRId, const QDate& data)
{
    return QStringLiteral("~MODRR_%1_%2_0.pdf").arg(modRRId).arg(PdfFileDate(data));
}
QString ModRRResultName(int modRRId, const QDate& data)
{
    return QStringLiteral("MODRR_%1_%2.pdf").arg(modRRId).arg(PdfFileDate(data));
}

// ---- the filler ---------------------------------------------------------------

TFPdf& FormFiller()
{
    // Created at the first print and then kept in dm, so the later prints reuse one filler with
    // its settings.
    if (!dm->FPdf1)
        dm->FPdf1 = std::make_shared<TFPdf>();
    // The cast is not checked at run time, so FPdf1 must hold nothing but a TFPdf.
    return *static_cast<TFPdf*>(dm->FPdf1.get());
}

// Must return true before FillPreparedForm is called. On each false a warning has already been
// shown, so callers just leave.
bool PrepareFormFiller(const QString& templatePath, const QString& folder, const QString& loadFailText)
{
    // Trimming serves this test only; the folder is used later exactly as given.
    if (folder.trimmed().isEmpty() || !QDir(folder).exists()) {
        dm->ShowWarning(QStringLiteral("La directory ") + folder + QStringLiteral(" non esiste."));
        return false;
    }
    TFPdf& pdf = FormFiller();
    pdf.setAction(TActionType::atPreview);
    try {
        // Loads the template into the shared filler. An exception is turned into a warning here
        // and does not reach the form that asked for the print.
        pdf.setPDFFormName(templatePath);
    } catch (const std::exception& e) {
        dm->ShowWarning(QString::fromUtf8(e.what()));
        return false;
    }
    // A load can also fail without an exception; an empty form name is the sign of that, and the
    // caller's own text is shown.
    if (pdf.PDFFormName().isEmpty()) {
        dm->ShowWarning(loadFailText);
        return false;
    }
    return true;
}

// Works on the template PrepareFormFiller left in the filler, and expects the same folder that was
// checked there. tempName is the filled form, resultName the joined file.
bool FillPreparedForm(const QString& folder, const QString& tempName, const QString& resultName,
                      const PdfFieldValues& values)
{
    TFPdf& pdf = FormFiller();
    const QDir dir(folder);
    // The folder and the merged name are set before Initialize, the merge switch and the output
    // file after it, and the values last, just ahead of Execute. Keep this order, since the calls
    // build on the filler's state.
    pdf.setOutDir(dir.path() + QLatin1Char('/'));
    pdf.setMergedFileName(dir.filePath(resultName));
    pdf.Initialize();
    pdf.setUseMergeFiles(true);
    pdf.SetOutPDFFile(tempName, QString());
    // Fields of the template that are not in values are not touched here.
    for (const auto& [name, value] : values)
        pdf.SetField(name, value);
    const bool written = pdf.Execute();
    // Finalize joins only what Execute wrote: after a failed fill nothing
    // is joined and nothing stale is opened.
    const bool finalized = pdf.Finalize(true);
    // Finalize has run even when Execute failed; the print counts as done only when both
    // succeeded.
    return written && finalized;
}

// ---- entry points -----------------------------------------------------------

namespace {

// When any of the sets is closed, opens them with the form's own opener
// (which binds the current form's key) and closes at the end those it found
// closed: a frame a form shows stays open under it.
class OpenedForPrint {
public:
    template <typename Opener>
    OpenedForPrint(std::initializer_list<db::DataSet*> sets, Opener&& open)
    {
        // The closed sets are noted before the opener runs; afterwards they would look like sets
        // that a form had open. The pointers are used without a test, so none may be null.
        std::copy_if(sets.begin(), sets.end(), std::back_inserter(sets_),
                     [](db::DataSet* ds) { return !ds->isActive(); });
        // One closed set is enough to run the opener, which may serve sets that were already open.
        // With qb open and qc closed the opener runs, and at the end only qc is closed.
        if (!sets_.empty())
            open();
    }
    ~OpenedForPrint()
    {
        // Each close has its own try, so a failure does not keep the next set from being closed,
        // and no exception leaves the destructor, which would end the program.
        for (db::DataSet* ds : sets_)
            try {
                ds->close();
            } catch (...) {
            }
    }
    // A copy would close the same sets a second time.
    OpenedForPrint(const OpenedForPrint&) = delete;
    OpenedForPrint& operator=(const OpenedForPrint&) = delete;

private:
    std::vector<db::DataSet*> sets_;
};

// Walks every row of a data set and puts its current row back afterwards.
template <typename F>
void eachRow(db::DataSet* ds, F&& f)
{
    // Remembered because the rows are walked with the data set's own cursor, which a grid on a
    // form may share.
    const int saved = ds->recNo();
    for (int i = 0; i < ds->recordCount(); ++i) {
        ds->moveTo(i);
        // The callback gets the data set itself, placed on row i, so it has to copy what it needs
        // before it returns.
        f(*ds);
    }
    // Skipped when there was no current row or the count has shrunk below it. From row 3 of 5 the
    // walk visits 0 to 4 and goes back to 3.
    if (saved >= 0 && saved < ds->recordCount())
        ds->moveTo(saved);
}

QString text(const db::DataSet& ds, const QString& name) { return ds.asString(name); }
QString text(const db::DataSet& ds, const char* name) { return text(ds, QLatin1String(name)); }
// A null column gives an invalid date, which the Pdf date formats print as a blank.
QDate date(const db::DataSet& ds, const QString& name) { return ds.isNull(name) ? QDate() : ds.asDate(name); }
QDate date(const db::DataSet& ds, const char* name) { return date(ds, QLatin1String(name)); }

// The line numbers of a deal's parties on one side, "D" when danti is true and "A" otherwise. The
// order follows the link's key and decides which column of frame C a party gets. The outer join
// keeps a link whose party row is gone, as an empty entry that still takes a column.
QStringList causaNords(int qcId, bool danti)
{
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select QB.NORD from MOD69_QC_DA_CAUSA DC "
                               "left outer join MOD69_QB QB on QB.MOD69_QB_ID = DC.MOD69_QB_ID "
                               "where DC.MOD69_QC_ID = :ID and DC.TIPO_DA = :TIPO order by DC.MOD69_QC_DA_CAUSA_ID"));
    q.bind(QStringLiteral("ID"), qcId).bind(QStringLiteral("TIPO"), danti ? QStringLiteral("D") : QStringLiteral("A"));
    q.execute();
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

db::DataSet* contratti() { return dm->dataSet(QStringLiteral("IBttContratti")); }

// Says whether a print reads the contract's row; a Mod. RR does not, so it can print with no
// contract open.
enum class Contract { Needed, NotNeeded };

// Loads the template for the form's folder (see PrepareFormFiller) and gives
// the form's data set, or nullptr when there is nothing to print: no form
// row, or no contract row when the form needs one.
db::DataSet* formToPrint(const QString& templatePath, const QString& folder, const QString& loadFailText,
                         db::DataSet* (*formDataSet)(), Contract contract)
{
    // The template comes first, so a problem with the folder or the template is reported even when
    // there is no row to print.
    if (!PrepareFormFiller(templatePath, folder, loadFailText))
        return nullptr;
    db::DataSet* form = formDataSet();
    // Ends without a message, unlike the failures above.
    if (!form || !form->isActive() || form->isEmpty())
        return nullptr;
    if (contract == Contract::Needed) {
        // Tested here so that the entry points can use contratti() afterwards without a test of
        // their own.
        db::DataSet* contr = contratti();
        if (!contr || contr->isEmpty())
            return nullptr;
    }
    return form;
}

// Whether the form has lines for every detail row; when not, says so.
bool fitsForm(db::DataSet* details, int maxLines, const QString& tooManyText)
{
    // A full form is fine: a count equal to maxLines passes. F23 and Mod. RR give up the print
    // when this fails, whereas Mod. 69 prints what fits and shows notes.
    if (details->recordCount() <= maxLines)
        return true;
    dm->ShowInfo(tooManyText);
    return false;
}

// The form's key in the output names: the contract's first form (the lowest
// key) prints under the plain name, every other form under a name with its
// key, however many forms the contract has at print time.
int idInName(const db::DataSet& form, const char* key)
{
    const int id = form.asInt(QLatin1String(key));
    // The key's name and the table's name become part of the SQL text and must be plain
    // identifiers from the code; the contract's key is bound as a parameter.
    const QVariant first = db::Query::scalar(
        form.database(), form.transaction(),
        QStringLiteral("select min(%1) from %2 where CONTRATTO_ID = :C").arg(QLatin1String(key), form.tableName()),
        {{QStringLiteral("C"), form.value(QStringLiteral("CONTRATTO_ID"))}});
    // With forms 5 and 9 on a contract the lowest key is 5: form 5 gets 0 and the plain name, form
    // 9 gets 9. No row found for the contract also gives 0.
    return first.isNull() || first.toInt() >= id ? 0 : id;
}

} // namespace

bool PrintMod69(const QString& templatePath)
{
    ui::WaitCursorGuard wait;
    const QString folder = LocalSettings.Directory.FileMod69Dir;
    db::DataSet* mod69 = formToPrint(templatePath, folder,
                                     QStringLiteral("Impossibile caricare il template PDF del Mod69."), &Mod69DataSet,
                                     Contract::Needed);
    if (!mod69)
        return false;
    // Known to be there and to have a row, because formToPrint was called with Contract::Needed.
    db::DataSet* contr = contratti();

    Mod69PrintData d;
    d.numeroContratto = text(*contr, "NUMERO_CONTRATTO");
    d.dataContratto = date(*contr, "DATA_CONTRATTO");
    d.uffRegDenom = text(*mod69, "UFF_REG_DENOM");
    d.tipologiaAtto = text(*mod69, "TIPOLOGIA_ATTO");
    d.richCodFis = text(*mod69, "RICH_CODFIS");
    d.dataFineProroga = date(*mod69, "DATA_FINE_PROROGA");
    d.usoAbitativo = text(*mod69, "USO_ABITATIVO");
    d.adempimento = text(*mod69, "ADEMPIMENTO");
    d.delCogn = text(*mod69, "DELEGATO_COGN");
    d.delNome = text(*mod69, "DELEGATO_NOME");
    d.delCodFis = text(*mod69, "DELEGATO_CODFIS");
    // Without a configuration manager the tax code in the headers of pages 2 and 3 stays blank and
    // the print goes on.
    if (dm->ConfManager)
        d.authorityCodFis = dm->ConfManager->CodFis;
    {
        // The inner block ends the life of opened, so the detail sets that were closed before are
        // closed again before the notes are shown and the PDF is written.
        db::DataSet* qb = Mod69QBDataSet();
        db::DataSet* qc = Mod69QCDataSet();
        db::DataSet* qd = Mod69QDDataSet();
        db::DataSet* del = Mod69DelegantiDataSet();
        // Has to come before the walks below, which read rows from the four sets.
        OpenedForPrint opened({qb, qc, qd, del}, [] { Mod69_RefreshDetails(); });
        eachRow(qb, [&](db::DataSet& r) {
            // The values go by position into Mod69PrintQB, so their order must follow its members;
            // the same holds for the other append calls.
            d.qb.append({text(r, "NORD"), text(r, "COD_FIS"), text(r, "DENOM_COGN"), text(r, "NOME"),
                         text(r, "COMUNE_SE_NASCITA"), text(r, "PROV_NASCITA"), date(r, "DATA_NASCITA"),
                         text(r, "SESSO"), text(r, "CAP_RESID"), text(r, "CITTA_RESID"), text(r, "PROV_RESID"),
                         text(r, "INDIRIZZO_RESID"), text(r, "NCIVICO_RESID")});
        });
        eachRow(qc, [&](db::DataSet& r) {
            // Read from the current deal and used for two queries, one for each side of the deal.
            const int id = r.asInt(QStringLiteral("MOD69_QC_ID"));
            d.qc.append({text(r, "NORD"), text(r, "CODICE_NEGOZIO"), text(r, "COL1"), text(r, "COL2"), text(r, "COL3"),
                         r.value(QStringLiteral("IMPONIBILE")), causaNords(id, true), causaNords(id, false)});
        });
        eachRow(qd, [&](db::DataSet& r) {
            d.qd.append({text(r, "NORD"), text(r, "CODICE_COMUNE"), text(r, "TU"), text(r, "IP"), text(r, "SEZIONE"),
                         text(r, "FOGLIO"), text(r, "PARTICELLA_1"), text(r, "PARTICELLA_2"), text(r, "SUB"),
                         text(r, "INVIAACCATASATMENTO")});
        });
        eachRow(del, [&](db::DataSet& r) { d.delegantiCodFis << text(r, "COD_FIS"); });
    }
    QStringList overflow;
    const PdfFieldValues values = Mod69FieldValues(d, &overflow);
    // The user sees what was left out before the file is written; the print is not stopped.
    for (const QString& msg : overflow)
        dm->ShowInfo(msg);
    const int id = idInName(*mod69, "MOD69_ID");
    return FillPreparedForm(folder, Mod69TempName(d.numeroContratto, d.dataContratto, id),
                            Mod69ResultName(d.numeroContratto, d.dataContratto, id), values);
}

bool PrintModF23(const QString& templatePath)
{
    ui::WaitCursorGuard wait;
    const QString folder = LocalSettings.Directory.FileF23Dir;
    db::DataSet* f23 = formToPrint(templatePath, folder,
                                   QStringLiteral("Impossibile caricare il template PDF del ModF23."), &ModF23DataSet,
                                   Contract::Needed);
    if (!f23)
        return false;
    db::DataSet* contr = contratti();
    db::DataSet* tributi = ModF23TributiDataSet();
    // Lives until the function returns, so the set is closed again on the early return below as
    // well.
    OpenedForPrint opened({tributi}, [] { ModF23TributiOpen(); });
    // Needs the open set, as the check counts its rows. The whole print is refused, so no F23
    // comes out with a total that leaves lines out.
    if (!fitsForm(tributi, kModF23MaxTributi, QStringLiteral("Elenco tributi: numero massimo righi superati.")))
        return false;
    ModF23PrintData d;
    d.concessionario = text(*f23, "CONCESSIONARIO");
    d.delegaIrrevocabile = text(*f23, "DELEGA_IRREVOCABILE");
    // The columns carry the party's number, as in DENOM4 and DENOM5, so one loop fills both
    // parties.
    for (int p = 4; p <= 5; ++p) {
        ModF23PrintParty& party = p == 4 ? d.p4 : d.p5;
        const QString s = num(p);
        auto col = [&](const char* name) { return QLatin1String(name) + s; };
        party.denom = text(*f23, col("DENOM"));
        party.nome = text(*f23, col("NOME"));
        party.dataNascita = date(*f23, col("DATA_NASCITA"));
        party.sesso = text(*f23, col("SESSO"));
        party.comuneNascita = text(*f23, col("COMUNE_SE_NASCITA"));
        party.prov = text(*f23, col("PROV"));
        party.codFis = text(*f23, col("COD_FIS"));
    }
    d.ufficioEnteCod = text(*f23, "UFFICIO_ENTE_COD");
    d.causale = text(*f23, "CAUSALE");
    d.estremiAnno = text(*f23, "ESTREMI_ATTO_ANNO");
    d.estremiNum = text(*f23, "ESTREMI_ATTO_NUM");
    d.totaleLettere = text(*f23, "IMPORTO_TOTALE_LETTERE");
    eachRow(tributi, [&](db::DataSet& r) {
        d.tributi.append({text(r, "CODICE"), text(r, "CODICE_DEST"), r.value(QStringLiteral("IMPORTO"))});
    });
    // The contract's number and date serve the file names only; they are not among the form's
    // values.
    const QString numero = text(*contr, "NUMERO_CONTRATTO");
    const QDate data = date(*contr, "DATA_CONTRATTO");
    const int id = idInName(*f23, "MODF23_ID");
    return FillPreparedForm(folder, ModF23TempName(numero, data, id), ModF23ResultName(numero, data, id),
                            ModF23FieldValues(d));
}

bool PrintModRR(const QString& templatePath)
{
    ui::WaitCursorGuard wait;
    const QString folder = LocalSettings.Directory.FileModRRDir;
    db::DataSet* rr = formToPrint(templatePath, folder,
                                  QStringLiteral("Impossibile caricare il template PDF del MOD. RR."), &ModRRDataSet,
                                  Contract::NotNeeded);
    if (!rr)
        return false;
    db::DataSet* items = ModRRItemsDataSet();
    // Opened before the count below is taken, and closed at the end only if it was closed before.
    OpenedForPrint opened({items}, [] { ModRRItemsOpen(); });
    if (!fitsForm(items, kModRRMaxAtti, QStringLiteral("Elenco atti: numero massimo righi superati.")))
        return false;
    ModRRPrintData d;
    d.ufficio = text(*rr, "UFFICIO");
    d.richiedente = text(*rr, "RICHIEDENTE");
    d.citta = text(*rr, "CITTA");
    d.prov = text(*rr, "PROV");
    d.indirizzo = text(*rr, "INDIRIZZO");
    d.codFis = text(*rr, "CODFIS");
    eachRow(items, [&](db::DataSet& r) {
        d.atti.append({date(r, "DATA"), text(r, "NUMERO_CONTRATTO"), r.value(QStringLiteral("IMPORTO_REGISTRO"))});
    });
    // Used in the file names as it is, without idInName(), since a request is not tied to one
    // contract here.
    const int id = rr->asInt(QStringLiteral("MODRR_ID"));
    // When the column is null the names carry "30121899".
    const QDate data = date(*rr, "DATA_COMPILAZIONE");
    return FillPreparedForm(folder, ModRRTempName(id, data), ModRRResultName(id, data), ModRRFieldValues(d));
}

QString FormTemplatePath(const QString& fileName)
{
    // Joins the path without looking whether the file exists; a missing template shows up when
    // PrepareFormFiller loads it.
    return QDir(ApplicationDir).filePath(QStringLiteral("Reports/") + fileName);
}

// Has to run before the contract pages use these two hooks. Mod. RR gets no hook here, and its
// print is called directly through PrintModRR.
void InstallPrintHooks()
{
    // A reference to the shared hooks, so the assignments below take effect for whoever reads them
    // later.
    ContrattiModelliHooks& h = contrattiModelliHooks();
    // The widget passed in is not used. The template's path is worked out at each print, so a
    // later value of ApplicationDir is respected.
    h.stampaMod69 = [](QWidget*) { return PrintMod69(FormTemplatePath(QStringLiteral("MOD69.pdf"))); };
    h.stampaModF23 = [](QWidget*) { return PrintModF23(FormTemplatePath(QStringLiteral("MODF23.pdf"))); };
}

} // namespace qrv
