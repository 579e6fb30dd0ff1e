/*
 * Draws three fillable A4 PDF forms from coordinates held in code and either saves them or lists
 * their field names. A layout function drives one FormWriter from top to bottom: newPage resets
 * the position, and each frame, note or row draws at y_ and then moves y_ down past it. The same
 * layout functions serve saving and listing, so the two can't drift apart. Printing code fills the
 * forms by name, so a field renamed here needs the same change there. No step starts a new page by
 * itself, so a layout must keep its rows within the page.
 */
#include "filings/forms/print/FormTemplates.h"

#include "filings/PdfTemplateBuilder.h"

#include <QColor>
#include <algorithm>
#include <utility>
#include <vector>

namespace qrv {

namespace {

constexpr double kPageH = PdfTemplateBuilder::kA4Height;
constexpr double kPageW = PdfTemplateBuilder::kA4Width;
constexpr double kMargin = 28;
// Besides setting the label text, this size feeds row()'s estimate of how wide a label is when it
// sizes a comb box.
constexpr double kLabelSize = 5.5;
// The 20 points hold a label with its baseline 6.5 points down and an 11 point field that starts 8
// points down and ends 1 point above the bottom edge, so kBoxH, kFieldH and kLabelSize have to be
// changed together.
constexpr double kBoxH = 20;   // a labelled box: label on top, field below
constexpr double kFieldH = 11;
// Courier has one width for every glyph, 0.6 of the text size; the comb arithmetic in row() relies
// on it to land characters in their cells.
constexpr double kCourierAdvance = 0.6;

const QColor kInk(0, 0, 0);
const QColor kFrame(40, 60, 120);
const QColor kTitleFill(220, 228, 240);
const QColor kComb(150, 150, 150);

// One labelled box of a row: its width in points, or the number of comb
// cells (then the width follows from the cell size).
struct Cell {
    QString label;
    QString field;
    double width = 0;
    // Above 0 it makes row() draw a comb and ignore width; 0 means a plain box.
    int comb = 0;
    int align = 0;
};

// The braces fill Cell by position, so a member added or moved there has to be followed here and
// in comb().
Cell box(const QString& label, const QString& field, double width, int align = 0)
{
    return {label, field, width, 0, align};
}
Cell comb(const QString& label, const QString& field, int cells) { return {label, field, 0, cells, 0}; }

// Writes a form page by page, top down.
class FormWriter {
public:
    // Keeps a reference only, so the builder must outlive the writer; namesOf() and write()
    // declare the builder first.
    explicit FormWriter(PdfTemplateBuilder& b) : b_(b) {}

    // Has to come before any other drawing call, because page_ and y_ are not set for a real page
    // until then. With the 28 point margin the title's baseline lies 40 points below the top edge,
    // the subtitle's 50, and the content starts at 56.
    void newPage(const QString& title, const QString& subtitle)
    {
        page_ = b_.addPage();
        y_ = kMargin;
        // y_ grows downwards from the top edge while PDF heights count from the bottom, hence the
        // subtraction from kPageH in the text calls; PdfBox::fromTop gets kPageH for the same
        // reason.
        b_.addText(page_, kMargin, kPageH - y_ - 12, title, 12, kInk);
        if (!subtitle.isEmpty())
            b_.addText(page_, kMargin, kPageH - y_ - 22, subtitle, 7, kInk);
        y_ += 28;
    }

    // A titled frame: a shaded band with the title.
    void frame(const QString& title)
    {
        // A frame takes 18 points of the page: 4 above the band, 12 for the band and 2 below it.
        y_ += 4;
        b_.addBox(page_, PdfBox::fromTop(kPageH, kMargin, y_, kPageW - 2 * kMargin, 12), kFrame, kTitleFill);
        b_.addText(page_, kMargin + 4, kPageH - y_ - 9, title, 7.5, kInk);
        y_ += 14;
    }

    // Uses size + 4 points of height, so 10 at the default size.
    void note(const QString& text, double size = 6)
    {
        b_.addText(page_, kMargin, kPageH - y_ - size - 1, text, size, kInk);
        y_ += size + 4;
    }

    // A row of labelled boxes from the left margin.
    void row(const std::vector<Cell>& cells, double combCell = 9)
    {
        // Boxes run left to right with a 2 point gap and no check against the right margin, so the
        // widths of a row plus its gaps must stay within kPageW - 2 * kMargin.
        double x = kMargin;
        // With 9 point cells, "SEZ. URBANA" has 3 cells needing 31 points, but its label needs 11
        // * 5.5 * 0.62 + 4, about 41.5, so the label decides. "CODICE FISCALE" with 16 cells gets
        // 148 points from the cells.
        for (const Cell& c : cells) {
            // a comb box is at least as wide as its label
            const double w = c.comb > 0 ? std::max(c.comb * combCell + 4, c.label.size() * kLabelSize * 0.62 + 4) : c.width;
            b_.addBox(page_, PdfBox::fromTop(kPageH, x, y_, w, kBoxH), kFrame);
            if (!c.label.isEmpty())
                b_.addText(page_, x + 2, kPageH - y_ - kLabelSize - 1, c.label, kLabelSize, kInk);
            const double fieldTop = y_ + kBoxH - kFieldH - 1;
            PdfFieldStyle style;
            style.align = c.align;
            if (c.comb > 0) {
                // One character a cell: the value comes spaced, so a
                // character and a blank take one cell.
                for (int i = 1; i < c.comb; ++i) {
                    // Separators stand between cells, so 16 cells get 15 of them. The offset of 2
                    // is half of the 4 points added to the box width, which centres the cells when
                    // they decide the width.
                    const double cx = x + 2 + i * combCell;
                    // A box 0.01 points wide serves as a vertical line.
                    b_.addBox(page_, PdfBox::fromTop(kPageH, cx, fieldTop + 3, 0.01, kFieldH - 3), kComb);
                }
                // Sizes the text so that one character advances half a cell: 9 / 1.2 gives 7.5
                // points, and 7.5 * 0.6 is 4.5. A value sent without blanks between its characters
                // would fall out of step with the separators.
                style.textSize = combCell / (2 * kCourierAdvance);
                const double chars = 2.0 * c.comb;
                // A character takes half a cell, so the start moves right by a quarter cell to
                // centre it. The 0.5 taken from the left and the 1 added to the width give half a
                // point of slack at each side. For 16 cells of 9 points the field starts at x +
                // 3.75 and is 145 wide.
                b_.addField(page_, c.field,
                            PdfBox::fromTop(kPageH, x + 2 + combCell / 4 - 0.5,
                                            fieldTop, chars * style.textSize * kCourierAdvance + 1, kFieldH),
                            style);
            } else {
                style.textSize = 8;
                b_.addField(page_, c.field, PdfBox::fromTop(kPageH, x + 1, fieldTop, w - 2, kFieldH), style);
            }
            // Recorded as the field is added, so names() follows the drawing order and would hold
            // a name twice if a layout used it twice.
            names_ << c.field;
            x += w + 2;
        }
        y_ += kBoxH + 2;
    }

    // A row of printed boxes with their labels only (signatures, stamps).
    void blankRow(const std::vector<std::pair<QString, double>>& boxes, double height = 34)
    {
        // These boxes get no form field and add nothing to names(). At the default height the row
        // takes 36 points.
        double x = kMargin;
        for (const auto& [label, width] : boxes) {
            b_.addBox(page_, PdfBox::fromTop(kPageH, x, y_, width, height), kFrame);
            b_.addText(page_, x + 2, kPageH - y_ - kLabelSize - 1, label, kLabelSize, kInk);
            x += width + 2;
        }
        y_ += height + 2;
    }

    void skip(double h) { y_ += h; }
    const QStringList& names() const { return names_; }

private:
    PdfTemplateBuilder& b_;
    QStringList names_;
    int page_ = 0;
    // Distance in points from the top edge of the page to the next free position.
    double y_ = 0;
};


// ---- Mod. 69 -----------------------------------------------------------

void pageNumbers(FormWriter& w, int page)
{
    // For page 1 the fields are NFPG1 and NFPG1_TOT. The number comes from the caller, not from
    // the writer's page_, so a layout must pass the right one after each newPage.
    w.row({box(QStringLiteral("PAGINA"), QStringLiteral("NFPG%1").arg(page), 40, 1),
           box(QStringLiteral("DI PAGINE"), QStringLiteral("NFPG%1_TOT").arg(page), 40, 1)});
}

// Repeats the contract's data on a later page under names such as COD_FIS_PG2. The suffix is
// needed because PDF fields with the same full name share one value, and page 1 has its own
// COD_FIS.
void pageHeader(FormWriter& w, int page)
{
    const QString s = QStringLiteral("_PG%1").arg(page);
    w.row({box(QStringLiteral("NUMERO CONTRATTO"), QStringLiteral("NUMERO_CONTRATTO") + s, 90),
           box(QStringLiteral("TIPOLOGIA ATTO"), QStringLiteral("TIPOLOGIA_ATTO") + s, 110),
           comb(QStringLiteral("CODICE FISCALE"), QStringLiteral("COD_FIS") + s, 16),
           comb(QStringLiteral("DATA CONTRATTO"), QStringLiteral("DATA_CONTRATTO") + s, 8)},
          8);
}

// Page 3 runs deepest, to 588 points from the top: 56 for the title, 44 for the two header rows,
// 282 for frame D and 206 for the delegation. Added rows have to fit into what is left of kPageH.
void layoutMod69(FormWriter& w)
{
    // Page 1: the request.
    w.newPage(QStringLiteral("MODELLO 69 - RICHIESTA DI REGISTRAZIONE E ADEMPIMENTI SUCCESSIVI"),
              QStringLiteral("Contratti di locazione e affitto di beni immobili"));
    pageNumbers(w, 1);
    w.frame(QStringLiteral("UFFICIO DELLE ENTRATE"));
    w.row({box(QStringLiteral("DENOMINAZIONE UFFICIO"), QStringLiteral("UFF_REG_DENOM"), 300)});
    w.frame(QStringLiteral("QUADRO A - DATI GENERALI"));
    w.row({box(QStringLiteral("NUMERO CONTRATTO"), QStringLiteral("NUMERO_CONTRATTO"), 110),
           box(QStringLiteral("TIPOLOGIA ATTO"), QStringLiteral("TIPOLOGIA_ATTO"), 180)});
    w.row({comb(QStringLiteral("CODICE FISCALE DEL RICHIEDENTE"), QStringLiteral("COD_FIS"), 16),
           comb(QStringLiteral("DATA CONTRATTO"), QStringLiteral("DATA_CONTRATTO"), 8),
           comb(QStringLiteral("DATA FINE PROROGA"), QStringLiteral("DATA_FINE_PROROGA"), 8)});
    w.frame(QStringLiteral("TIPO DI ADEMPIMENTO"));
    w.row({box(QStringLiteral("USO ABITATIVO"), QStringLiteral("USO_ABITATIVO"), 60, 1),
           box(QStringLiteral("REGISTRAZIONE"), QStringLiteral("ADEMPIMENTO_REG"), 60, 1),
           box(QStringLiteral("PROROGA"), QStringLiteral("ADEMPIMENTO_PRO"), 60, 1),
           box(QStringLiteral("CESSIONE"), QStringLiteral("ADEMPIMENTO_CES"), 60, 1),
           box(QStringLiteral("RISOLUZIONE"), QStringLiteral("ADEMPIMENTO_RIS"), 60, 1)});
    w.frame(QStringLiteral("SOTTOSCRIZIONE DEL RICHIEDENTE"));
    w.blankRow({{QStringLiteral("LUOGO E DATA"), 180}, {QStringLiteral("FIRMA"), 250}});

    // Page 2: frames B and C.
    w.newPage(QStringLiteral("MODELLO 69 - QUADRI B E C"), {});
    pageNumbers(w, 2);
    pageHeader(w, 2);
    w.frame(QStringLiteral("QUADRO B - SOGGETTI"));
    // A party takes two rows that share one number, so party 3 goes from QB_NORD3 to
    // QB_NCIVICO_RESID3. The count of six is repeated in the code that fills frame B; the two have
    // to be changed together.
    for (int n = 1; n <= 6; ++n) {
        const QString s = QString::number(n);
        w.row({box(QStringLiteral("N."), QStringLiteral("QB_NORD") + s, 22, 1),
               comb(QStringLiteral("CODICE FISCALE"), QStringLiteral("QB_COD_FIS") + s, 16),
               box(QStringLiteral("COGNOME / DENOMINAZIONE"), QStringLiteral("QB_DENOM") + s, 150),
               box(QStringLiteral("NOME"), QStringLiteral("QB_NOME") + s, 100),
               box(QStringLiteral("SESSO"), QStringLiteral("QB_SESSO") + s, 28, 1)},
              8);
        w.row({box(QStringLiteral("COMUNE DI NASCITA"), QStringLiteral("QB_COMUNE_NASCITA") + s, 90),
               comb(QStringLiteral("PR."), QStringLiteral("QB_PROV_NASCITA") + s, 2),
               comb(QStringLiteral("DATA DI NASCITA"), QStringLiteral("QB_DATA_NASCITA") + s, 8),
               box(QStringLiteral("CAP E COMUNE DI RESIDENZA"), QStringLiteral("QB_CAP_COMUNE_RESID") + s, 110),
               comb(QStringLiteral("PR."), QStringLiteral("QB_PROV_RESID") + s, 2),
               box(QStringLiteral("INDIRIZZO"), QStringLiteral("QB_INDIRIZZO_RESID") + s, 106),
               box(QStringLiteral("N. CIV."), QStringLiteral("QB_NCIVICO_RESID") + s, 30)},
              8);
        // Sets the parties apart: two rows of 22 points and this gap make 47 points each.
        w.skip(3);
    }
    w.frame(QStringLiteral("QUADRO C - NEGOZI"));
    for (int n = 1; n <= 6; ++n) {
        const QString s = QString::number(n);
        std::vector<Cell> cells = {box(QStringLiteral("N."), QStringLiteral("QC_NORD") + s, 20, 1),
                                   box(QStringLiteral("COD. NEG."), QStringLiteral("CODICE_NEGOZIO_") + s, 40),
                                   box(QStringLiteral("COL. 1"), QStringLiteral("COL1_") + s, 22, 1),
                                   box(QStringLiteral("COL. 2"), QStringLiteral("COL2_") + s, 22, 1),
                                   box(QStringLiteral("COL. 3"), QStringLiteral("COL3_") + s, 22, 1),
                                   box(QStringLiteral("VALORE"), QStringLiteral("VALORE_") + s, 70, 2)};
        // The name holds the column before the line, so DC_2_5 is the second box on the fifth
        // line. Just the first of the four boxes has a label, which then stands for the group.
        for (int c = 1; c <= 4; ++c)
            cells.push_back(box(c == 1 ? QStringLiteral("D. CAUSA") : QString(),
                                QStringLiteral("DC_%1_%2").arg(c).arg(n), 28, 1));
        for (int c = 1; c <= 4; ++c)
            cells.push_back(box(c == 1 ? QStringLiteral("A. CAUSA") : QString(),
                                QStringLiteral("AC_%1_%2").arg(c).arg(n), 28, 1));
        w.row(cells);
    }
    w.row({box(QStringLiteral("VALORE TOTALE"), QStringLiteral("VALORE_TOTALE"), 90, 2)});

    // Page 3: frame D and the delegation.
    w.newPage(QStringLiteral("MODELLO 69 - QUADRO D E DELEGA"), {});
    pageNumbers(w, 3);
    pageHeader(w, 3);
    w.frame(QStringLiteral("QUADRO D - DATI DEGLI IMMOBILI"));
    // Twelve lines, the same limit the filling code applies to frame D. The parcel is split over
    // two combs of five cells, the second one without a label.
    for (int n = 1; n <= 12; ++n) {
        const QString s = QString::number(n);
        w.row({box(QStringLiteral("N."), QStringLiteral("QD_NORD") + s, 22, 1),
               comb(QStringLiteral("COD. COMUNE"), QStringLiteral("QD_CODICE_COMUNE") + s, 5),
               box(QStringLiteral("T/U"), QStringLiteral("QD_TU") + s, 24, 1),
               box(QStringLiteral("I/P"), QStringLiteral("QD_IP") + s, 24, 1),
               comb(QStringLiteral("SEZ. URBANA"), QStringLiteral("QD_SEZIONE_URBANA") + s, 3),
               comb(QStringLiteral("FOGLIO"), QStringLiteral("QD_FOGLIO") + s, 5),
               comb(QStringLiteral("PARTICELLA"), QStringLiteral("QD_PARTICELLA1_") + s, 5),
               comb(QString(), QStringLiteral("QD_PARTICELLA2_") + s, 5),
               comb(QStringLiteral("SUBALTERNO"), QStringLiteral("QD_SUBALTERNO") + s, 4),
               box(QStringLiteral("ACCATAST."), QStringLiteral("QD_INVIAACCATASATMENTO") + s, 36, 1)},
              9);
    }
    w.frame(QStringLiteral("DELEGA"));
    w.note(QStringLiteral("I sottoscritti, con codice fiscale:"));
    // The delegating parties use DEL_CODFIS1 to DEL_CODFIS5, while the delegate's field further
    // down is DEL_CODFIS without a number.
    for (int n = 1; n <= 5; ++n)
        w.row({comb(QStringLiteral("CODICE FISCALE DEL DELEGANTE"), QStringLiteral("DEL_CODFIS%1").arg(n), 16)});
    w.note(QStringLiteral("delegano per la presentazione della richiesta:"));
    w.row({box(QStringLiteral("COGNOME"), QStringLiteral("DEL_COGN"), 160),
           box(QStringLiteral("NOME"), QStringLiteral("DEL_NOME"), 120),
           comb(QStringLiteral("CODICE FISCALE DEL DELEGATO"), QStringLiteral("DEL_CODFIS"), 16)},
          8);
    w.blankRow({{QStringLiteral("FIRMA DEI DELEGANTI"), 300}, {QStringLiteral("FIRMA DEL DELEGATO"), 200}});
}

// ---- F23 ---------------------------------------------------------------

void layoutModF23(FormWriter& w)
{
    // Indexed with c - 1 by the loop below, so the number of texts and the loop's bound must
    // agree.
    static const char* const copies[] = {"COPIA PER LA BANCA / POSTE / AGENTE DELLA RISCOSSIONE",
                                         "COPIA PER L'UFFICIO", "COPIA PER IL SOGGETTO CHE EFFETTUA IL VERSAMENTO"};
    // The three pages have the same boxes; they differ in the subtitle and in the copy number
    // carried by the field names, which lets each copy be filled separately.
    for (int c = 1; c <= 3; ++c) {
        const QString s = QString::number(c);
        w.newPage(QStringLiteral("MODELLO F23 - DELEGA IRREVOCABILE"), QString::fromLatin1(copies[c - 1]));
        w.row({box(QStringLiteral("CONCESSIONARIO / BANCA / POSTE"), QStringLiteral("CONCESSIONARIO") + s, 260),
               box(QStringLiteral("DELEGA IRREVOCABILE A"), QStringLiteral("DELEGA_IRREVOCABILE") + s, 260)});
        w.frame(QStringLiteral("4. DATI ANAGRAFICI"));
        for (int p = 4; p <= 5; ++p) {
            // Party first, then copy: DENOM42 is party 4 on copy 2.
            const QString q = QString::number(p) + s;
            w.row({box(QStringLiteral("COGNOME, DENOMINAZIONE O RAGIONE SOCIALE"), QStringLiteral("DENOM") + q, 250),
                   box(QStringLiteral("NOME"), QStringLiteral("NOME") + q, 150),
                   box(QStringLiteral("SESSO"), QStringLiteral("SESSO") + q, 30, 1)});
            w.row({comb(QStringLiteral("DATA DI NASCITA"), QStringLiteral("DATA_NASCITA") + q, 8),
                   box(QStringLiteral("COMUNE (O STATO ESTERO) DI NASCITA"), QStringLiteral("COMUNE_SE_NASCITA") + q, 150),
                   comb(QStringLiteral("PROV."), QStringLiteral("PROV") + q, 2),
                   comb(QStringLiteral("CODICE FISCALE"), QStringLiteral("COD_FIS") + q, 16)},
                  8);
        }
        w.frame(QStringLiteral("DATI DEL VERSAMENTO"));
        w.row({comb(QStringLiteral("6. UFFICIO O ENTE"), QStringLiteral("UFFICIO_ENTE_COD") + s, 3),
               comb(QStringLiteral("9. CAUSALE"), QStringLiteral("CAUSALE") + s, 2),
               comb(QStringLiteral("10. ESTREMI DELL'ATTO - ANNO"), QStringLiteral("ESTREMI_ATTO_ANNO") + s, 4),
               comb(QStringLiteral("NUMERO"), QStringLiteral("ESTREMI_ATTO_NUM") + s, 15)});
        w.frame(QStringLiteral("11. CODICE TRIBUTO - 12. DESCRIZIONE - 13. IMPORTO - 14. CODICE"));
        for (int l = 1; l <= 8; ++l) {
            const QString q = s + QString::number(l);
            w.row({comb(QStringLiteral("COD. TRIBUTO"), QStringLiteral("CODICE_TRIBUTO") + q, 4),
                   box(QStringLiteral("IMPORTO (EURO E CENTESIMI)"), QStringLiteral("IMPORTO") + q, 130, 2),
                   comb(QStringLiteral("CODICE"), QStringLiteral("CODICE_DEST") + q, 4)});
        }
        w.row({box(QStringLiteral("EURO (lettere)"), QStringLiteral("IMPORTO_TOTALE_LETTERE") + s, 300),
               box(QStringLiteral("TOTALE (EURO E CENTESIMI)"), QStringLiteral("IMPORTO_TOTALE") + s, 130, 2)});
        w.blankRow({{QStringLiteral("FIRMA"), 250}, {QStringLiteral("AUTENTICAZIONE DEL RICEVENTE"), 250}});
    }
}

// ---- Mod. RR -----------------------------------------------------------

void applicant(FormWriter& w, const QString& s)
{
    // The suffix is empty on the request page and "1" on the receipt, so UFFICIO and UFFICIO1 are
    // separate fields.
    w.row({box(QStringLiteral("ALL'UFFICIO DI"), QStringLiteral("UFFICIO") + s, 300)});
    w.row({box(QStringLiteral("IL SOTTOSCRITTO"), QStringLiteral("RICHIEDENTE") + s, 260),
           box(QStringLiteral("CODICE FISCALE"), QStringLiteral("CODFIS") + s, 150)});
    w.row({box(QStringLiteral("DOMICILIATO IN"), QStringLiteral("DOMICILIO") + s, 200),
           box(QStringLiteral("INDIRIZZO"), QStringLiteral("INDIRIZZO") + s, 300)});
}

void layoutModRR(FormWriter& w)
{
    w.newPage(QStringLiteral("MODELLO RR - RICHIESTA DI REGISTRAZIONE"),
              QStringLiteral("Elenco degli atti presentati per la registrazione"));
    w.frame(QStringLiteral("RICHIEDENTE"));
    applicant(w, {});
    w.frame(QStringLiteral("ELENCO DEGLI ATTI"));
    // Two acts share a row: n takes 1, 3 and so on up to 25, which gives 13 rows.
    for (int n = 1; n <= 25; n += 2) {
        std::vector<Cell> cells;
        // The upper bound shortens the last row: at n = 25 it is min(26, 25), so act 25 stands
        // alone.
        for (int k = n; k <= std::min(n + 1, 25); ++k) {
            const QString s = QString::number(k);
            cells.push_back(box(QStringLiteral("%1. NUMERO").arg(k), QStringLiteral("NUM") + s, 80));
            cells.push_back(box(QStringLiteral("DATA"), QStringLiteral("DATA_") + s, 60, 1));
            cells.push_back(box(QStringLiteral("IMPOSTA"), QStringLiteral("IMP_") + s, 80, 2));
        }
        w.row(cells);
    }
    w.row({box(QStringLiteral("IMPORTO TOTALE"), QStringLiteral("IMPORTO_TOTALE"), 100, 2)});
    w.blankRow({{QStringLiteral("LUOGO E DATA"), 180}, {QStringLiteral("FIRMA DEL RICHIEDENTE"), 250}});

    w.newPage(QStringLiteral("MODELLO RR - RICEVUTA"), QStringLiteral("Parte riservata all'ufficio"));
    w.frame(QStringLiteral("RICHIEDENTE"));
    applicant(w, QStringLiteral("1"));
    w.frame(QStringLiteral("ATTI PRESENTATI"));
    // Three acts fit in a row here because the tax box is left out; n takes 1, 4 up to 25, which
    // gives 9 rows, the last with act 25 alone.
    for (int n = 1; n <= 25; n += 3) {
        std::vector<Cell> cells;
        for (int k = n; k <= std::min(n + 2, 25); ++k) {
            const QString s = QString::number(k);
            // The ending _F keeps the receipt's fields apart from the request's: act 7 is NUM7
            // there and NUM7_F here.
            cells.push_back(box(QStringLiteral("%1. NUMERO").arg(k), QStringLiteral("NUM%1_F").arg(s), 90));
            cells.push_back(box(QStringLiteral("DATA"), QStringLiteral("DATA%1_F").arg(s), 60, 1));
        }
        w.row(cells);
    }
    w.row({box(QStringLiteral("IMPORTO TOTALE"), QStringLiteral("IMPORTO_TOTALE_F"), 100, 2)});
    w.blankRow({{QStringLiteral("TIMBRO E FIRMA DELL'UFFICIO"), 250}});
}

using Layout = void (*)(FormWriter&);

// Runs the whole layout on a temporary builder that is dropped without a save, just to collect the
// names.
QStringList namesOf(Layout layout)
{
    PdfTemplateBuilder b;
    FormWriter w(b);
    layout(w);
    return w.names();
}

// Lays the form out afresh on each call; the result and the reason of a failure come from save(),
// which gets the error pointer as it is, null included.
bool write(Layout layout, const QString& path, QString* error)
{
    PdfTemplateBuilder b;
    FormWriter w(b);
    layout(w);
    return b.save(path, error);
}

} // namespace

QStringList Mod69TemplateFields() { return namesOf(layoutMod69); }
QStringList ModF23TemplateFields() { return namesOf(layoutModF23); }
QStringList ModRRTemplateFields() { return namesOf(layoutModRR); }

bool WriteMod69Template(const QString& path, QString* error) { return write(layoutMod69, path, error); }
bool WriteModF23Template(const QString& path, QString* error) { return write(layoutModF23, path, error); }
bool WriteModRRTemplate(const QString& path, QString* error) { return write(layoutModRR, path, error); }

} // namespace qrv
