#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// This area: the contract register. The contract query behind the contract
// list and the main window's search (its filters, the word search and the
// profile limits), the register-number proposal and its duplicate test, the
// look-ups of a party or of the authority's secretary, and the pending work
// the contract editor leaves for the list.

#include "core/dm/TdmRegistry.h"  // TSoggettoInfo

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <optional>

namespace qrv {

namespace db {
class DataSet;
}

// --- contract kinds (TIP_CONTRATTI.TIP_CONTRATTO_COD)
inline constexpr const char* kTipoContrattoRepertorio = "ARC";       // acts of the authority's register
inline constexpr const char* kTipoContrattoScrittura = "SP";         // private deeds
inline constexpr const char* kTipoContrattoAccordo = "A1524190";     // agreements, art. 15 L. 241/1990

// --- contract states (CONTRATTI.STATO)
inline constexpr const char* kStatoBozza = "B";
inline constexpr const char* kStatoPronto = "P";
inline constexpr const char* kStatoCompletato = "C";

// The values typed in the filter row of the contract grid.
struct TSearchFieldsContr {
    QString numero;  // filter cell of NUMERO_CONTRATTO
    QString cig;     // filter cell of NUMERO_CIG
};

// The criteria of the main window's search panel.
struct TSearchPanelOptions {
    QString numero;
    QString numero_option;      // "E" exact, otherwise contained
    QString cig;
    QString cig_option;         // "E" exact, otherwise contained
    QString oggetto;            // words searched in OGGETTO_CONTRATTO
    QString oggetto_option;     // "A" at least one word, "T" all the words, other: the whole phrase
    QString nome_file_nfd;      // not used by the query
    QString nome_file_fd;       // not used by the query
    QString testo_atto;         // words searched in TESTO_ATTO
    QString testo_atto_option;  // as oggetto_option
    QString soggetto;           // part of a party's name
    QString descrizione_atto;   // MUI_ATTO_DESCR_C128T
    QDate inizio;               // DATA_CONTRATTO from (invalid: none)
    QDate fine;                 // DATA_CONTRATTO to (invalid: none)
    int anno = 0;               // not used by the query
};

// The last search of the panel (overwritten at every search).
extern TSearchPanelOptions SearchPanelOptions;

// Work the contract editor leaves for the contract list once the editor has
// closed: the contract for which an envelope is to be created (0 none), and
// the unsigned / signed contract file archived while automatic Dropbox
// upload is on. The editor clears them when it is shown, the list after use.
extern int PendingPlicoContrattoID;
extern bool PendingUploadNFD;
extern bool PendingUploadFD;

// Every filter of the contract query. Empty texts and values of 0 or less
// mean "no filter"; searchOptions is set only by the search panel.
struct ContrattiFilter {
    bool flagAppalti = false;      // FLAG_APPALTO = "S"
    bool avcp = false;             // AVCP_L1902012 = "S"
    TSearchFieldsContr searchFields;
    QString stato;
    int utenteId = 0;
    int anno = 0;
    QString tipContratto;
    int ufficioId = 0;
    std::optional<TSearchPanelOptions> searchOptions;
};

// A piece of SQL with the values it binds.
struct SqlCondition {
    QString text;
    QVariantMap params;
};

// The words of a search text: blanks (and other white space), commas,
// colons and semicolons separate them. A part that begins with a single or
// double quote and runs to the same quote is one word, a phrase, kept
// without its quote characters; a quote that is never closed, or one inside
// a word (DELL'ACQUA), is an ordinary character. No empty words.
QStringList SplitSearchWords(const QString& text);

// The condition of a word search on a text column: each word upper-cased
// and bound as a parameter named paramPrefix + "_" + its number; mode "A"
// joins one condition per word with " OR ", "T" with " AND ", both in
// parentheses; any other mode makes one condition of the words joined by
// single blanks. Each condition: the upper-cased first 32000 characters of
// the column contain the value. An empty text when there are no words.
SqlCondition SearchCondition(const QString& columnExpr, const QString& words, const QString& mode,
                             const QString& paramPrefix);

// The select list of the contracts data set: every column of CONTRATTI (C)
// and the look-ups LK_UTENTE, LK_UFFICIO, LK_TIP_CONTRATTO and the
// secretary's LK_SEGRETARIO_RAG_SOC, LK_SEGRETARIO_NOME, LK_SEGRETARIO_COD_FIS.
QString ContrattiSelectHead();

// The contract query of the list and of the search: one condition per
// filter that is set, every value bound, the limits of the logged-in
// profile ("O": own contracts; "D": contracts of the user's offices), newest
// first. The SQL text holds no value that came from the filter.
SqlCondition BuildContrattiQuery(const ContrattiFilter& filter, int userId, const QString& profile);

// The register number n formatted with at least digits digits (leading
// zeros); digits 0 or less writes it plainly.
QString FormatNumRepertorio(qint64 n, int digits);

// The proposal that follows the highest stored number (as text): the
// formatted next number, or, when the stored text is not all digits or
// does not fit a 32-bit integer, an empty proposal and the text in wrongCode.
QString NextNumRepertorio(const QString& highest, int digits, QString& wrongCode);

// True when a database write failed because a register number is already
// held in its numbering sequence: by a stored "ARC" contract, or by one that
// another workstation is saving at this moment. The database itself refuses
// such a write (table CONTRATTI_NUMREP and its triggers), whichever path it
// takes.
bool IsNumRepertorioDuplicate(const std::exception& error);

// The text of that refusal, as the contract check words it.
inline constexpr const char* kNumRepertorioDuplicato = "- NUMERO REPERTORIO già presente in archivio";

class TdmRegister {
public:
    // The contracts data set IBttContratti (created on first use).
    db::DataSet* ContrattiDataSet();

    // Closes and reopens IBttContratti with the contract query.
    void ContrattiOpen(bool AFlagAppalti, bool AVCP_L1902012, const TSearchFieldsContr& ASeachFields,
                       const QString& AStato, int AUtenteID, int AAnno, const QString& ATipContratto, int AUfficioID,
                       const TSearchPanelOptions* ASearchOptions);
    void ContrattiOpen(const ContrattiFilter& filter);
    // Reopens IBttContratti on the one contract with that id; true when it
    // was found. An id of 0 or less finds nothing.
    bool ContrattiOpenByID(int AContrattoID);

    // The register number proposed for year AAnno ("ARC" contracts), or
    // through wrong_code the stored number that prevents a proposal. Neither
    // output is cleared; nothing happens when the numbering is off. A
    // failed read is told with the routine's name; a lost connection is
    // thrown to the caller, whose action tells it as a loss
    // (db/ConnectionLoss.h) rather than as this read's failure.
    QString GetNumRepertorio(int AAnno, QString& wrong_code);
    // Whether another "ARC" contract already has this number (in the year,
    // when the numbering restarts every year). Numbers are compared trimmed,
    // as the database's own guard compares them; a blank number is never
    // taken. True when the test fails; a lost connection is thrown, as
    // above (no number is judged taken on it).
    bool EsisteNumRepertorio(int AContrattoID, int AAnno, const QString& AnumRepertorio);

    // After a contract write was refused because its register number is
    // held in its sequence (IsNumRepertorioDuplicate): shows "Sono state
    // rilevate le seguenti segnalazioni:" with "- NUMERO REPERTORIO già
    // presente in archivio" and, when the numbering can propose one, the new
    // number, and returns it (empty when there is none). The proposal is
    // the next number of the year, and never the refused number or one below
    // it: the refused number may belong to a save another workstation has
    // not committed yet.
    QString NumRepertorioRifiutato(int AAnno, const QString& ANumeroRifiutato);

    // A party by key; soggetto_id 0 when not found. RAG_SOC goes into cognome.
    TSoggettoInfo GetSoggettoInfo(int ASoggettoID);
    // A secretary by key (fewer fields).
    TSoggettoInfo GetSegreatarioInfo(int ASegretarioID);
    // The authority's secretary (the configuration is reloaded first).
    TSoggettoInfo GetSegreatarioEnte();
    // Copies a secretary's data into the current IBttContratti record (in
    // insert or edit state).
    void ContrattoSegretarioCopiaDati(const TSoggettoInfo& segretario);
};

} // namespace qrv
