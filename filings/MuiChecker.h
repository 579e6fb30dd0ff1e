#pragma once
// Field checks of the M.U.I. registration envelope. Every value on its way
// into the envelope passes one of the validators below: each returns the
// value in its written form and, for each problem, appends a warning to the
// warnings list instead of stopping. The envelope writer keeps one
// MuiChecker per build, sets its context as it enters each contract, party,
// deal group, deal and tax line, and shows the warnings afterwards
// (ShowSegnalazioni in Tdlgsegnalazioni.h).

#include "core/util/MuiText.h"

#include <QDate>
#include <QString>
#include <vector>

namespace qrv {

// One warning, or the context a warning is copied from.
struct TCheckInfo {
    QString RecType;            // "ADEMP", "SOGG", "GRUPPONEGOZIO", "NEGOZIO", "TRIBUTO"
    int AdempID = 0;            // CONTRATTO_ID; 0 for a warning about the envelope itself
    QString AdempNum;           // NUMERO_CONTRATTO
    QDate AdempData;            // DATA_CONTRATTO
    QString AdempDescr;         // MUI_ATTO_DESCR_C128T
    bool AdempTestoAtto = false; // true while the act text is built
    int SoggID = 0;             // CONTRATTO_SOGGETTO_ID of the party being built
    QString SoggCodFis;         // that party's fiscal code or VAT number
    int GruppoID = 0;           // MUI_GRUPPI_NEGOZI_ID
    QString GruppoCod;          // the group's code, "N00000" pattern
    int NegozioID = 0;          // MUI_NEGOZIO_ID
    QString NegozioCod;         // CODICE_NEGOZIO
    int NegozioTassID = 0;      // MUI_NEGOZI_TASS_ID
    QString TributoCod;         // CODICE_TRIBUTO
    int ErrorCount = 0;         // running number of the warning within the build
    QString messaggio;          // the warning text
};

// The warning context, the current subsection text and the warnings list of
// one envelope build, with the validators that fill the list.
class MuiChecker {
public:
    TCheckInfo context;
    // Empty except while the requester attributes of a contract are built.
    QString subsection;
    std::vector<TCheckInfo> warnings;

    // Start of a build: empties the list, clears the subsection and resets
    // the context's ids, date, act-text flag and error count.
    void Clear();
    void ResetContext();

    // Appends one warning: label + ": (" + value + ") - " + message, and
    // " - (" + subsection + ")" when a subsection is set.
    void AddSegnalazione(const QString& label, const QString& value, const QString& message);

    // "ddmmyyyy"; an empty date (or one not after 30/12/1899) warns "Data non valida".
    QString CheckData(const QString& label, const QDate& date);
    // Upper-cased code; warns when it is not a valid 16-character fiscal code.
    QString CheckCodiceFiscale(const QString& label, const QString& text);
    // Upper-cased number; warns when it is not a valid VAT number.
    QString CheckPartitaIVA(const QString& label, const QString& text);
    // Upper-cased and escaped; letters, blank, full stop and apostrophe only.
    QString CheckAlfabetico(const QString& label, const QString& text, int limit);
    // Upper-cased and escaped; letters, digits, blank and some punctuation.
    QString CheckAlfanumerico(const QString& label, const QString& text, int limit);
    // Upper-cased and escaped; length only.
    QString CheckTesto(const QString& label, const QString& text, int limit);
    // Trimmed, upper-cased and escaped; no special or accented characters.
    QString CheckTestoLibero(const QString& label, const QString& text, int limit);
    // Trimmed and upper-cased (the caller escapes it); no special or accented
    // characters, no length limit; reported as "TestoAtto" with the value "...".
    QString CheckTestoAtto(const QString& text);
    // The amount in whole cents as decimal digits; warns above 13 characters.
    QString CheckImporto(const QString& label, double amount);
    // The rate in hundredths, at least four digits; warns above 4 characters.
    QString CheckAliquota(const QString& label, double rate);
    // "1" when the upper-cased text is "S", else "0".
    static QString CheckFlag(const QString& text);

private:
    void checkLength(const QString& label, const QString& value, int limit);
};

// Rewrites a deed text into the accepted form (lower case to upper case,
// accented vowels to the plain vowel and an apostrophe, special characters
// dropped); returns the number of characters changed or dropped.
int NormalizeTestoAtto(const QString& text, QString& normalized);

// Character classes and text rules shared by the checks.
namespace muitext {
// "a" to "z" become "A" to "Z"; every other character is left as it is.
QString upperAscii(const QString& text);
// Removes leading and trailing blanks and control characters.
QString trimmed(const QString& text);
// isAccentedVowel and isSpecial: core/util/MuiText.h.
// Above 160 and neither special nor an accented vowel.
bool isHigh(char32_t c);
} // namespace muitext

} // namespace qrv
