#pragma once
// Printing the registration forms: the Mod. 69, the F23 and the Mod. RR are
// filled into their templates ("Reports/MOD69.pdf", "Reports/MODF23.pdf",
// "Reports/MODRR.pdf") with the PDF form filler of the data module, written
// into the form's output folder and opened for the user.
//
// Each form is read from the data module's data sets into a plain record;
// the record gives the field values in the order they are set, so the
// values can be checked without a database.

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace qrv {

class TFPdf;

// ---- value formats --------------------------------------------------------
// "RSSMRA" -> "R S S M R A"; empty stays empty (comb fields).
QString PdfSpaced(const QString& text);
// "ddmmyyyy" spaced; '' for a missing date (null, or not after 30/12/1899).
QString PdfSpacedDate(const QDate& date);
// "X" when the text is exactly "S".
QString PdfMark(const QString& text);
// "1234,50": two decimals, decimal comma, no grouping; '' for a value that is
// null, not a number or not finite. Independent of the locale.
QString PdfAmount(const QVariant& amount);
// "1234  5 0": the amount's integer digits, two blanks, the two decimals
// spaced; '' when the amount gives ''.
QString PdfCombAmount(const QVariant& amount);
// "dd mm yy"; '' for a missing date.
QString PdfShortDate(const QDate& date);
// "ddmmyyyy" for file names; a missing date gives the zero date "30121899".
QString PdfFileDate(const QDate& date);
// A text reduced to characters safe in a file name (letters, digits, '-',
// '_'; every other character becomes '_'); "_" when nothing is left.
QString PdfSafeFileName(const QString& text);

using PdfFieldValues = QList<QPair<QString, QString>>;

// ---- Mod. 69 --------------------------------------------------------------
struct Mod69PrintQB {
    QString nord, codFis, denom, nome, comuneNascita, provNascita;
    QDate dataNascita;
    QString sesso, cap, citta, provResid, indirizzo, ncivico;
};
struct Mod69PrintQC {
    QString nord, codiceNegozio, col1, col2, col3;
    QVariant imponibile;
    QStringList danti, aventi; // the NORD of the frame-B rows named
};
struct Mod69PrintQD {
    QString nord, codiceComune, tu, ip, sezione, foglio, particella1, particella2, sub, invia;
};
struct Mod69PrintData {
    QString uffRegDenom, numeroContratto, tipologiaAtto, richCodFis;
    QDate dataContratto, dataFineProroga;
    QString usoAbitativo, adempimento;
    QString authorityCodFis;
    QList<Mod69PrintQB> qb;
    QList<Mod69PrintQC> qc;
    QList<Mod69PrintQD> qd;
    QStringList delegantiCodFis;
    QString delCogn, delNome, delCodFis;
};
// The fields in the order they are filled; the notices of rows left out go
// to *overflow, in order.
PdfFieldValues Mod69FieldValues(const Mod69PrintData& data, QStringList* overflow = nullptr);

// ---- F23 ------------------------------------------------------------------
struct ModF23PrintTributo {
    QString codice, codiceDest;
    QVariant importo;
};
struct ModF23PrintParty {
    QString denom, nome;
    QDate dataNascita;
    QString sesso, comuneNascita, prov, codFis;
};
struct ModF23PrintData {
    QString concessionario, delegaIrrevocabile;
    ModF23PrintParty p4, p5;
    QString ufficioEnteCod, causale, estremiAnno, estremiNum, totaleLettere;
    QList<ModF23PrintTributo> tributi;
};
inline constexpr int kModF23MaxTributi = 8;
// The fields of the three copies; the caller checks the number of lines.
PdfFieldValues ModF23FieldValues(const ModF23PrintData& data);

// ---- Mod. RR --------------------------------------------------------------
struct ModRRPrintAct {
    QDate data;
    QString numero;
    QVariant importo;
};
struct ModRRPrintData {
    QString ufficio, richiedente, citta, prov, indirizzo, codFis;
    QList<ModRRPrintAct> atti;
};
inline constexpr int kModRRMaxAtti = 25;
PdfFieldValues ModRRFieldValues(const ModRRPrintData& data);

// ---- output names -----------------------------------------------------
// Temporary and result file names (without folder). mod69Id > 0 is added
// to the Mod. 69 names when the contract has more than one Mod. 69, so two
// forms of one contract never overwrite each other.
QString Mod69TempName(const QString& numero, const QDate& data, int mod69Id = 0);
QString Mod69ResultName(const QString& numero, const QDate& data, int mod69Id = 0);
QString ModF23TempName(const QString& numero, const QDate& data, int modF23Id = 0);
QString ModF23ResultName(const QString& numero, const QDate& data, int modF23Id = 0);
QString ModRRTempName(int modRRId, const QDate& data);
QString ModRRResultName(int modRRId, const QDate& data);

// The data module's form filler (Tdm::FPdf1), created on first use.
TFPdf& FormFiller();

// The common steps of the three forms. PrepareFormFiller: the output folder
// must exist ("La directory ... non esiste.") and the template must load
// (else loadFailText, or the filler's error); false after the warning.
// FillPreparedForm: fills the loaded template into folder/tempName, joins it
// into folder/resultName and opens it; false when filling, joining or saving
// failed (the filler has said why) and nothing is opened.
bool PrepareFormFiller(const QString& templatePath, const QString& folder, const QString& loadFailText);
bool FillPreparedForm(const QString& folder, const QString& tempName, const QString& resultName,
                      const PdfFieldValues& values);

// The full path of a form template shipped with the program:
// ApplicationDir + "Reports/" + the file name.
QString FormTemplatePath(const QString& fileName);

// Gives the contract editor its "Stampa MOD69" and "Stampa MODF23".
void InstallPrintHooks();

// The entry points: the current Mod. 69 / F23 / Mod. RR row, with the
// template's full path. True when the PDF was written and opened.
bool PrintMod69(const QString& templatePath);
bool PrintModF23(const QString& templatePath);
bool PrintModRR(const QString& templatePath);

} // namespace qrv
