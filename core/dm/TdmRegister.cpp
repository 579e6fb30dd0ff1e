/*
 * Builds and runs the contract list's query, works out repertorio numbers and reads the subjects
 * tied to a contract. BuildContrattiQuery turns a ContrattiFilter into condition text and bound
 * values, gathered side by side in one SqlCondition, and ContrattiOpen puts both on the data set
 * IBttContratti. ContrattiOpenByID and ContrattoSegretarioCopiaDati work on that same set, so
 * opening one contract replaces the list's select. GetNumRepertorio proposes a number,
 * EsisteNumRepertorio looks for it on other contracts, and NumRepertorioRifiutato proposes another
 * after a refusal.
 */
#include "core/dm/TdmRegister.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "core/util/Utils.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"

#include <limits>

namespace qrv {

// The query routines below do not read this global: panel criteria reach them only through the
// filter's searchOptions.
TSearchPanelOptions SearchPanelOptions;
int PendingPlicoContrattoID = 0;
bool PendingUploadNFD = false;
bool PendingUploadFD = false;

namespace {

// ContrattiDataSet both looks the set up and registers it under this name; with two different
// names each call would add another set.
const QString kContrattiName = QStringLiteral("IBttContratti");
// The leading blank is needed, as the text is appended straight to a select or to its last
// condition.
const QString kOrderBy = QStringLiteral(" order by C.DATA_CREAZIONE desc");

// Other marks do not part words: a full stop, a hyphen or a slash stays inside, so 12/2020 is one
// word.
bool isSeparator(QChar c)
{
    return c.isSpace() || c == QLatin1Char(',') || c == QLatin1Char(':') || c == QLatin1Char(';');
}

bool isQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// Each condition brings its own leading "and", which works because the where clause already opens
// with 1 = 1.
void addCondition(SqlCondition& q, const QString& text) { q.text += QStringLiteral(" and ") + text; }

} // namespace

// ---------------------------------------------------------------------------
// Word search

QStringList SplitSearchWords(const QString& text)
{
    // One pass gathers characters in current until a separator ends the word; runs of separators
    // give no empty words, and repeated words are kept. The text strada, "via Roma" 12 gives three
    // entries: strada, via Roma and 12.
    QStringList words;
    QString current;
    const int n = static_cast<int>(text.size());
    int i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (isSeparator(c)) {
            if (!current.isEmpty())
                words << current;
            current.clear();
            ++i;
            continue;
        }
        // A quote opens a phrase only at the start of a word, so the apostrophe in dell'atto is an
        // ordinary character.
        if (current.isEmpty() && isQuote(c)) {
            // A phrase: from the quote to the same quote that ends a word.
            int close = -1;
            for (int j = i + 1; j < n; ++j) {
                // The closing quote must stand before a separator or the end of the text. In
                // 'dell'atto pubblico' the inner apostrophe is followed by a letter, so the phrase
                // runs on to the last quote.
                if (text.at(j) == c && (j + 1 == n || isSeparator(text.at(j + 1)))) {
                    close = j;
                    break;
                }
            }
            // A closing quote lies at i + 1 or later, so above 0 means found. Without one the
            // opening quote falls through and becomes part of the word.
            if (close > 0) {
                // Runs of blanks inside the phrase shrink to one; a phrase of blanks alone is
                // dropped.
                const QString phrase = text.mid(i + 1, close - i - 1).simplified();
                if (!phrase.isEmpty())
                    words << phrase;
                i = close + 1;
                continue;
            }
        }
        current += c;
        ++i;
    }
    // No separator follows the last word, so it is added here.
    if (!current.isEmpty())
        words << current;
    return words;
}

SqlCondition SearchCondition(const QString& columnExpr, const QString& words, const QString& mode,
                             const QString& paramPrefix)
{
    SqlCondition out;
    const QStringList list = SplitSearchWords(words);
    // An empty text tells the caller that there is nothing to search for; it must be tested before
    // an "and" is put in front.
    if (list.isEmpty())
        return out;
    // Only the first 32000 characters of the column are searched. The column expression goes into
    // the SQL as it stands, so it must come from the code and not from user input; the words
    // themselves are bound.
    const QString column = QStringLiteral("upper(substring(%1 from 1 for 32000))").arg(columnExpr);
    const auto condition = [&](int index, const QString& value) {
        // Names run prefix_1, prefix_2 and so on. Two searches in one select need different
        // prefixes, or one's values would replace the other's in the map.
        const QString name = QStringLiteral("%1_%2").arg(paramPrefix).arg(index);
        out.params.insert(name, value);
        return QStringLiteral("%1 containing :%2").arg(column, name);
    };
    // A asks for at least one of the words, T for all of them. The brackets keep the OR from
    // mixing with the conditions around it: mode A with the words strada ponte and the prefix
    // OGGETTO gives two tests joined by OR, on OGGETTO_1 = STRADA and OGGETTO_2 = PONTE.
    if (mode == QLatin1String("A") || mode == QLatin1String("T")) {
        QStringList parts;
        for (int i = 0; i < list.size(); ++i)
            parts << condition(i + 1, list.at(i).toUpper());
        const QString glue = mode == QLatin1String("A") ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
        out.text = QLatin1Char('(') + parts.join(glue) + QLatin1Char(')');
    } else {
        // Any other mode looks for the words as one run of text. They are joined again with single
        // blanks, so strada, ponte is searched as STRADA PONTE, without the comma.
        out.text = condition(1, list.join(QLatin1Char(' ')).toUpper().trimmed());
    }
    return out;
}

// ---------------------------------------------------------------------------
// Contract query

QString ContrattiSelectHead()
{
    // Outer joins keep a contract in the list when its user, office, kind or secretary is missing.
    // The text stops before the where clause so that each caller can add its own, and conditions
    // must name the contract's columns through the alias C.
    return QStringLiteral(
        "select C.*, U.USERNAME as LK_UTENTE, UF.DENOMINAZIONE as LK_UFFICIO, "
        "TC.DESCRIZIONE as LK_TIP_CONTRATTO, SG.RAG_SOC as LK_SEGRETARIO_RAG_SOC, "
        "SG.NOME as LK_SEGRETARIO_NOME, SG.COD_FIS as LK_SEGRETARIO_COD_FIS "
        "from CONTRATTI C "
        "left outer join UTENTI U on U.UTENTE_ID = C.UTENTE_ID "
        "left outer join UFFICI UF on UF.UFFICIO_ID = C.UFFICIO_ID "
        "left outer join TIP_CONTRATTI TC on TC.TIP_CONTRATTO_COD = C.TIPO_CONTRATTO_COD "
        "left outer join SOGGETTI SG on SG.SOGGETTO_ID = C.SEGRETARIO_ID");
}

namespace {

void bindValue(SqlCondition& q, const QString& name, const QVariant& value) { q.params.insert(name, value); }

// "<column> = :<param>", the value bound.
void addEquals(SqlCondition& q, const QString& column, const QString& param, const QVariant& value)
{
    addCondition(q, QStringLiteral("%1 = :%2").arg(column, param));
    bindValue(q, param, value);
}

// The column's upper-cased text contains the text (a like pattern with its
// wildcards escaped).
void addContains(SqlCondition& q, const QString& column, const QString& param, const QString& text)
{
    // The column is upper-cased and the escape character is a backslash, so LikeContainsPattern
    // has to return an upper-case pattern escaped in the same way.
    addCondition(q, QStringLiteral("upper(%1) like :%2 escape '\\'").arg(column, param));
    bindValue(q, param, LikeContainsPattern(text));
}

// A search panel field: the column's upper-cased text equal to it (option
// "E") or containing it.
void addExactOrContains(SqlCondition& q, const QString& column, const QString& param, const QString& text,
                        const QString& option)
{
    // An option other than "E", an empty one included, means contains.
    if (option == QLatin1String("E")) {
        addEquals(q, QStringLiteral("upper(%1)").arg(column), param, text.toUpper());
        return;
    }
    addContains(q, column, param, text);
}

// A word search of the panel on a text column (see SearchCondition); no
// condition for an empty text or one without words.
void addWordSearch(SqlCondition& q, const QString& column, const QString& text, const QString& mode,
                   const char* prefix)
{
    if (text.isEmpty())
        return;
    const SqlCondition c = SearchCondition(column, text, mode, QLatin1String(prefix));
    // A text such as a lone comma is not empty yet holds no words; adding its empty condition
    // would leave a dangling "and" in the select.
    if (c.text.isEmpty())
        return;
    addCondition(q, c.text);
    for (auto it = c.params.cbegin(); it != c.params.cend(); ++it)
        q.params.insert(it.key(), it.value());
}

// The filters of the contract grid: flags, number and CIG, state, year,
// kind, office and user.
void addGridFilters(SqlCondition& q, const ContrattiFilter& f)
{
    // A filter left false, empty or at 0 adds no condition. The two flags can only narrow the list
    // to the contracts marked "S", not to the unmarked ones.
    if (f.flagAppalti)
        addEquals(q, QStringLiteral("C.FLAG_APPALTO"), QStringLiteral("FLAG_APPALTO"), QStringLiteral("S"));
    if (f.avcp)
        addEquals(q, QStringLiteral("C.AVCP_L1902012"), QStringLiteral("AVCP_L1902012"), QStringLiteral("S"));
    if (!f.searchFields.numero.isEmpty())
        addContains(q, QStringLiteral("C.NUMERO_CONTRATTO"), QStringLiteral("NUMERO_CONTRATTO"),
                    f.searchFields.numero);
    if (!f.searchFields.cig.isEmpty())
        addContains(q, QStringLiteral("C.NUMERO_CIG"), QStringLiteral("NUMERO_CIG"), f.searchFields.cig);
    if (!f.stato.isEmpty())
        addEquals(q, QStringLiteral("C.STATO"), QStringLiteral("STATO"), f.stato);
    if (f.anno > 0)
        addEquals(q, QStringLiteral("C.ANNO"), QStringLiteral("ANNO"), f.anno);
    if (!f.tipContratto.isEmpty())
        addEquals(q, QStringLiteral("C.TIPO_CONTRATTO_COD"), QStringLiteral("TIPO_CONTRATTO_COD"), f.tipContratto);
    if (f.ufficioId > 0)
        addEquals(q, QStringLiteral("C.UFFICIO_ID"), QStringLiteral("UFFICIO_ID"), f.ufficioId);
    if (f.utenteId > 0)
        addEquals(q, QStringLiteral("C.UTENTE_ID"), QStringLiteral("UTENTE_ID"), f.utenteId);
}

// The criteria of the search panel: number and CIG, words of the subject
// and of the act's text, a party's name, the act's description and the
// contract's dates.
void addPanelSearches(SqlCondition& q, const TSearchPanelOptions& o)
{
    // The PANEL_ names keep these values apart from the grid's NUMERO_CONTRATTO and NUMERO_CIG,
    // since both searches can stand in one select and a shared name would hold only one value.
    if (!o.numero.isEmpty())
        addExactOrContains(q, QStringLiteral("C.NUMERO_CONTRATTO"), QStringLiteral("PANEL_NUMERO"), o.numero,
                           o.numero_option);
    if (!o.cig.isEmpty())
        addExactOrContains(q, QStringLiteral("C.NUMERO_CIG"), QStringLiteral("PANEL_CIG"), o.cig, o.cig_option);
    addWordSearch(q, QStringLiteral("C.OGGETTO_CONTRATTO"), o.oggetto, o.oggetto_option, "OGGETTO");
    addWordSearch(q, QStringLiteral("C.TESTO_ATTO"), o.testo_atto, o.testo_atto_option, "TESTO_ATTO");
    if (!o.soggetto.isEmpty()) {
        // An exists rather than a join, so that a contract with two matching parties is still
        // listed once.
        addCondition(q, QStringLiteral(
                            "exists (select 1 from CONTRATTI_SOGGETTI CS "
                            "join SOGGETTI S on S.SOGGETTO_ID = CS.SOGGETTO_ID "
                            "where CS.CONTRATTO_ID = C.CONTRATTO_ID and upper(S.RAG_SOC) like :SOGGETTO escape '\\')"));
        bindValue(q, QStringLiteral("SOGGETTO"), LikeContainsPattern(o.soggetto));
    }
    // Compared whole and as typed, without the upper-casing the other text criteria use.
    if (!o.descrizione_atto.isEmpty())
        addEquals(q, QStringLiteral("C.MUI_ATTO_DESCR_C128T"), QStringLiteral("DESCRIZIONE_ATTO"), o.descrizione_atto);
    // Each date works alone: with only one of them valid the period stays open on the other side.
    if (o.inizio.isValid()) {
        addCondition(q, QStringLiteral("C.DATA_CONTRATTO >= :DATA_INIZIO"));
        bindValue(q, QStringLiteral("DATA_INIZIO"), o.inizio);
    }
    if (o.fine.isValid()) {
        addCondition(q, QStringLiteral("C.DATA_CONTRATTO <= :DATA_FINE"));
        bindValue(q, QStringLiteral("DATA_FINE"), o.fine);
    }
}

// The limits of the profile: an operator ("O") sees the contracts he made,
// a manager ("D") those of his offices; any other profile sees all.
void addProfileLimit(SqlCondition& q, int userId, const QString& profile)
{
    // The parameter has its own name so that the limit stands beside the grid's UTENTE_ID filter
    // instead of overwriting its value. An operator with id 7 who filters on user 9 gets both
    // conditions, hence an empty list.
    if (profile == QLatin1String("O")) {
        addEquals(q, QStringLiteral("C.UTENTE_ID"), QStringLiteral("PROFILO_UTENTE_ID"), userId);
    } else if (profile == QLatin1String("D")) {
        // The offices are looked up when the query runs; a manager without rows in UTENTI_UFFICI
        // gets an empty list.
        addCondition(q, QStringLiteral("C.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU "
                                       "where UU.UTENTE_ID = :PROFILO_UTENTE_ID)"));
        bindValue(q, QStringLiteral("PROFILO_UTENTE_ID"), userId);
    }
}

} // namespace

// The select of the contract list: its head, "where 1 = 1", then one
// condition per filter asked in a fixed order (the grid's filters, the
// search panel's criteria, the profile's limit), every value bound, and
// the newest contracts first. Never fails.
SqlCondition BuildContrattiQuery(const ContrattiFilter& f, int userId, const QString& profile)
{
    SqlCondition q;
    q.text = ContrattiSelectHead() + QStringLiteral(" where 1 = 1");
    addGridFilters(q, f);
    if (f.searchOptions)
        addPanelSearches(q, *f.searchOptions);
    // The limits of the profile hold whatever the other filters ask.
    addProfileLimit(q, userId, profile);
    // The order can be added only now, as the conditions before it are appended to the end of the
    // text.
    q.text += kOrderBy;
    return q;
}

// ---------------------------------------------------------------------------
// Numbering

QString FormatNumRepertorio(qint64 n, int digits)
{
    // Zeros only fill up, they do not cut: with 4 digits 45 becomes 0045 and 12345 stays 12345.
    // With 0 digits or less the number stays plain.
    const QString plain = QString::number(n);
    return digits > 0 ? plain.rightJustified(digits, QLatin1Char('0')) : plain;
}

// Gives the number after highest, so 0099 with 4 digits becomes 0100. When highest cannot be
// counted on, the answer is empty and highest goes back in wrongCode, which is otherwise left
// untouched.
QString NextNumRepertorio(const QString& highest, int digits, QString& wrongCode)
{
    bool ok = !highest.isEmpty() && IsNumeric(highest);
    qint64 n = 0;
    if (ok) {
        n = highest.toLongLong(&ok);
        // toLongLong clears ok when the digits do not fit in 64 bits, and this line also refuses
        // values above 2147483647. The sum below is done in 64 bits, so adding 1 to that limit
        // does not overflow.
        ok = ok && n <= std::numeric_limits<qint32>::max();
    }
    if (!ok) {
        wrongCode = highest;
        return {};
    }
    return FormatNumRepertorio(n + 1, digits);
}

// ---------------------------------------------------------------------------
// Data module routines

db::DataSet* TdmRegister::ContrattiDataSet()
{
    // Made on first use and found by name afterwards, so the routines here share one set with its
    // select and its current row.
    if (db::DataSet* ds = dm->dataSet(kContrattiName))
        return ds;
    db::DataSet* ds = dm->addDataSet(kContrattiName, ContrattiSelectHead() + kOrderBy, QStringLiteral("CONTRATTI"),
                                     QStringLiteral("CONTRATTO_ID"));
    // A contract read again (opened in the editor, saved) brings its subject
    // and deed with it: an office's subject is a few lines, a deed 1-4 KB.
    // With the row's own 14 KB the read stays within 46 KB.
    ds->setInlineTexts({{QStringLiteral("OGGETTO_CONTRATTO"), 2048}, {QStringLiteral("TESTO_ATTO"), 6000}});
    return ds;
}

void TdmRegister::ContrattiOpen(bool AFlagAppalti, bool AVCP_L1902012, const TSearchFieldsContr& ASeachFields,
                                const QString& AStato, int AUtenteID, int AAnno, const QString& ATipContratto,
                                int AUfficioID, const TSearchPanelOptions* ASearchOptions)
{
    ContrattiFilter f;
    f.flagAppalti = AFlagAppalti;
    f.avcp = AVCP_L1902012;
    f.searchFields = ASeachFields;
    f.stato = AStato;
    f.utenteId = AUtenteID;
    f.anno = AAnno;
    f.tipContratto = ATipContratto;
    f.ufficioId = AUfficioID;
    // The options are copied into the filter, so the caller's object is not needed after the call.
    // A null pointer leaves searchOptions unset and no panel criterion is applied.
    if (ASearchOptions)
        f.searchOptions = *ASearchOptions;
    ContrattiOpen(f);
}

void TdmRegister::ContrattiOpen(const ContrattiFilter& filter)
{
    ui::WaitCursorGuard wait;
    // A save another workstation held when this one's recovery ran is
    // looked at again first, so that the list does not stop at its records
    // (nothing is asked of the server when nothing was held).
    if (dm && dm->FileStorage)
        dm->FileStorage->RecoverHeldSaves();
    db::DataSet* ds = ContrattiDataSet();
    ds->close();
    // User and profile come from the login, not from the filter, so a caller cannot widen the list
    // beyond what the profile allows.
    const SqlCondition q = BuildContrattiQuery(filter, UserLogged.user_id, UserLogged.profilo);
    // The select is replaced while the set is closed, and the values follow it because their names
    // belong to the new text.
    ds->setSelectSql(q.text);
    for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
        ds->setParam(it.key(), it.value());
    ds->open();
}

// Uses the list's own data set, so the list is gone until ContrattiOpen runs again. The select
// asks for the key alone: filters and the profile's limit take no part.
bool TdmRegister::ContrattiOpenByID(int AContrattoID)
{
    db::DataSet* ds = ContrattiDataSet();
    ds->close();
    ds->setSelectSql(ContrattiSelectHead() + QStringLiteral(" where C.CONTRATTO_ID = :CONTRATTO_ID"));
    // An id of 0 or less names no contract: the set opens empty.
    ds->setParam(QStringLiteral("CONTRATTO_ID"), AContrattoID > 0 ? AContrattoID : 0);
    ds->open();
    // For an id of 0 or less the answer is false, yet the set has been opened, so a caller that
    // reads it finds it empty rather than closed.
    return AContrattoID > 0 && ds->recordCount() == 1;
}

// Returns the proposed number, or an empty string in two cases: wrong_code holds the code that
// cannot be counted on, or it is untouched because mechanised numbering is off or the read failed.
// A caller that wants to tell them apart must pass wrong_code in empty.
QString TdmRegister::GetNumRepertorio(int AAnno, QString& wrong_code)
{
    QString result;
    const TConfManager& conf = *dm->ConfManager;
    if (conf.RepertorioMeccanizzatoEnabled != QLatin1String("S"))
        return result;
    // With the yearly restart only the contracts of AAnno count, so the first of a new year gets
    // 1; otherwise AAnno plays no part.
    const bool yearly = conf.RepertorioYearRestart == QLatin1String("S");
    try {
        // Contracts still without a number do not count.
        QString sql = QStringLiteral(
            "select NUMERO_CONTRATTO from CONTRATTI where TIPO_CONTRATTO_COD = :TIPO "
            "and NUMERO_CONTRATTO is not null and trim(NUMERO_CONTRATTO) <> ''");
        QVariantMap params{{QStringLiteral("TIPO"), QString::fromLatin1(kTipoContrattoRepertorio)}};
        if (yearly) {
            sql += QStringLiteral(" and ANNO = :ANNO");
            params.insert(QStringLiteral("ANNO"), AAnno);
        }
        db::Query q(dm->Database, dm->Transaction, sql);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            q.bind(it.key(), it.value());
        q.execute();
        // The highest number is taken by its value ("10" comes after "9",
        // "0012" after "11"); a code that is not all digits is reported when
        // it is the greatest text, as it always was.
        QString greatestText;
        // Kept as written, while highestValue holds its value. For 9, 10 and 0012 the greatest
        // text is 9 but the highest number is 0012, so the next one is 13.
        QString highestNumber;
        // Starts below 0 so that a stored number 0 can become the highest.
        qint64 highestValue = -1;
        bool any = false;
        while (q.next()) {
            const QString v = q.value(0).toString();
            any = true;
            if (greatestText.isNull() || v > greatestText)
                greatestText = v;
            if (!IsNumeric(v))
                continue;
            bool ok = false;
            const qint64 n = v.toLongLong(&ok);
            if (!ok) {
                // More digits than any integer holds: it is the highest.
                highestNumber = v;
                // No number that fits in 64 bits can exceed this, so the long one stays the
                // highest. If it is then passed to NextNumRepertorio, it is refused there and ends
                // up in wrong_code.
                highestValue = std::numeric_limits<qint64>::max();
            } else if (n > highestValue) {
                highestValue = n;
                highestNumber = v;
            }
        }
        q.close();
        // No contract has a number yet, so the series starts at 1, padded like the others.
        if (!any)
            return FormatNumRepertorio(1, conf.RepertorioNumDigits);
        // Only the greatest text decides whether a code with other characters matters. With 12 and
        // A7 it is A7, which is reported as wrong; with 9 and 12/B it is 9, so 12/B is passed over
        // and the next number is 10.
        const QString highest = IsNumeric(greatestText) ? highestNumber : greatestText;
        QString wrong;
        const QString next = NextNumRepertorio(highest, conf.RepertorioNumDigits, wrong);
        if (next.isEmpty())
            wrong_code = wrong;
        else
            result = next;
    } catch (const std::exception& e) {
        // A lost connection is left to the caller; other errors end in a warning and an empty
        // result.
        if (db::IsConnectionLost(e))
            throw;
        dm->ShowWarning(QStringLiteral("Errore durante l'apertura di GetNumRepertorio."));
    }
    return result;
}

// Looks for another contract of the same kind with this number. The contract's own row is left
// out, so one already saved does not clash with itself. Both sides are trimmed but compared as
// text, so 12 and 0012 are different numbers here.
bool TdmRegister::EsisteNumRepertorio(int AContrattoID, int AAnno, const QString& AnumRepertorio)
{
    try {
        // Blank numbers may be stored many times.
        if (AnumRepertorio.trimmed().isEmpty())
            return false;
        QString sql = QStringLiteral(
            "select NUMERO_CONTRATTO from CONTRATTI where TIPO_CONTRATTO_COD = :TIPO "
            "and CONTRATTO_ID <> :CONTRATTO_ID and trim(NUMERO_CONTRATTO) = :NUMERO");
        QVariantMap params{{QStringLiteral("TIPO"), QString::fromLatin1(kTipoContrattoRepertorio)},
                           {QStringLiteral("CONTRATTO_ID"), AContrattoID},
                           {QStringLiteral("NUMERO"), AnumRepertorio.trimmed()}};
        // When numbering restarts each year, the same number may stand once in every year, so only
        // AAnno is searched.
        if (dm->ConfManager->RepertorioYearRestart == QLatin1String("S")) {
            sql += QStringLiteral(" and ANNO = :ANNO");
            params.insert(QStringLiteral("ANNO"), AAnno);
        }
        db::Query q(dm->Database, dm->Transaction, sql);
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            q.bind(it.key(), it.value());
        q.execute();
        return q.next();
    } catch (const std::exception& e) {
        if (db::IsConnectionLost(e))
            throw;
        dm->ShowWarning(QStringLiteral("Errore durante l'apertura di EsisteNumRepertorio."));
        // A number that could not be checked counts as taken, so a failed read does not pass for a
        // free number.
        return true;
    }
}

// Tells a save refused for its repertorio number from any other failure. The match rests on names
// in the server's message, so renaming the exception or the key in the database means changing
// them here too.
bool IsNumRepertorioDuplicate(const std::exception& error)
{
    // The cast on the address gives null for an error of another type, where a cast on the
    // reference would throw.
    const auto* fb = dynamic_cast<const db::FbError*>(&error);
    if (!fb)
        return false;
    // The guard's own exception, or the claims' key when a claim is written
    // some other way.
    return fb->message().contains(QLatin1String("E_NUMERO_REPERTORIO_DUPLICATO")) ||
           (fb->isDuplicateKey() && fb->message().contains(QLatin1String("PK_CONTRATTI_NUMREP")));
}

// Shows the refusal in one warning, with a new number when there is one, and returns that number
// or an empty string. GetNumRepertorio may already have shown a warning of its own if its read
// failed.
QString TdmRegister::NumRepertorioRifiutato(int AAnno, const QString& ANumeroRifiutato)
{
    QString wrong;
    QString proposta = GetNumRepertorio(AAnno, wrong);
    const QString rifiutato = ANumeroRifiutato.trimmed();
    if (!proposta.isEmpty() && IsNumeric(rifiutato)) {
        bool ok = false;
        const qint64 n = rifiutato.toLongLong(&ok);
        // The refused number is taken even when its save is not committed yet.
        if (ok && n < std::numeric_limits<qint32>::max() && proposta.toLongLong() <= n)
            proposta = FormatNumRepertorio(n + 1, dm->ConfManager->RepertorioNumDigits);
    }
    QString text = QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r") +
                   QString::fromUtf8(kNumRepertorioDuplicato);
    if (!proposta.isEmpty())
        text += QStringLiteral("\r\rNuovo numero di repertorio proposto: %1").arg(proposta);
    dm->ShowWarning(text);
    return proposta;
}

namespace {

// Reads one SOGGETTI row by key; the fields of the full or the short form.
TSoggettoInfo readSoggetto(int id, bool full, const QString& errorText)
{
    TSoggettoInfo info;
    // An id of 0 means no subject: a default TSoggettoInfo comes back without a query. A key that
    // finds no row gives the same, also without a warning.
    if (id == 0)
        return info;
    try {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select * from SOGGETTI where SOGGETTO_ID = :SOGGETTO_ID"));
        q.bind(QStringLiteral("SOGGETTO_ID"), id);
        const std::vector<db::Row> rows = q.fetchAll();
        if (rows.size() != 1)
            return info;
        // A column the result does not have gives an empty text instead of an error.
        const auto text = [&](const char* column) {
            const int i = q.columnIndex(QLatin1String(column));
            return i < 0 ? QString() : rows.front().at(i).toString();
        };
        info.soggetto_id = rows.front().at(q.columnIndex(QStringLiteral("SOGGETTO_ID"))).toInt();
        info.codfis = text("COD_FIS");
        info.indirizzo_resid = text("INDIRIZZO_RESID");
        info.citta_resid = text("CITTA_RESID");
        info.cap_resid = text("CAP_RESID");
        info.prov_resid = text("PROV_RESID");
        // The surname is taken from RAG_SOC, the same column the panel's search for a party looks
        // in.
        info.cognome = text("RAG_SOC");
        info.nome = text("NOME");
        info.email = text("EMAIL");
        info.email_pec = text("EMAIL_PEC");
        // The short form leaves these fields at their defaults, so they must not be read from a
        // secretary's record.
        if (full) {
            info.numero_civico_resid = text("NUMERO_CIVICO_RESID");
            info.rp_cogn = text("RP_COGN");
            info.rp_nome = text("RP_NOME");
            info.rp_codfis = text("RP_CODFIS");
            info.stato_civile = text("STATO_CIVILE");
            info.tipo_domicilio = text("TIPO_DOMICILIO");
        }
    } catch (const std::exception&) {
        // Drops what was read before the failure, so the caller gets a complete record or a
        // default one, not a half-filled one. Unlike in the number routines, a lost connection
        // also ends here as a warning.
        info = TSoggettoInfo();
        dm->ShowWarning(errorText);
    }
    return info;
}

} // namespace

TSoggettoInfo TdmRegister::GetSoggettoInfo(int ASoggettoID)
{
    return readSoggetto(ASoggettoID, true, QStringLiteral("Errore durante l'apertura di GetSoggettoInfo."));
}

TSoggettoInfo TdmRegister::GetSegreatarioInfo(int ASegretarioID)
{
    return readSoggetto(ASegretarioID, false, QStringLiteral("Errore durante l'apertura di GetSegreatarioInfo."));
}

TSoggettoInfo TdmRegister::GetSegreatarioEnte()
{
    // The parameters are loaded first, so that SegretarioID below is the one just read and not one
    // left from an earlier load.
    dm->ConfManager->LoadParams();
    return GetSegreatarioInfo(dm->ConfManager->SegretarioID);
}

// Writes the secretary's id, address and mail fields into the current row of the shared contract
// set; nothing is posted here. Name and tax code are not copied, as the list's select takes them
// from SOGGETTI through SEGRETARIO_ID.
void TdmRegister::ContrattoSegretarioCopiaDati(const TSoggettoInfo& segretario)
{
    db::DataSet* ds = ContrattiDataSet();
    ds->setValue(QStringLiteral("SEGRETARIO_ID"), segretario.soggetto_id);
    ds->setValue(QStringLiteral("SEGRETARIO_INDIRIZZO_RESID"), segretario.indirizzo_resid);
    ds->setValue(QStringLiteral("SEGRETARIO_CITTA_RESID"), segretario.citta_resid);
    ds->setValue(QStringLiteral("SEGRETARIO_CAP_RESID"), segretario.cap_resid);
    ds->setValue(QStringLiteral("SEGRETARIO_PROV_RESID"), segretario.prov_resid);
    ds->setValue(QStringLiteral("SEGRETARIO_EMAIL"), segretario.email);
    ds->setValue(QStringLiteral("SEGRETARIO_EMAIL_PEC"), segretario.email_pec);
    // Derived from the address alone: "S" when there is a certified mail address, "N" when there
    // is none. It replaces whatever the row held before.
    ds->setValue(QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC"),
                 segretario.email_pec.isEmpty() ? QStringLiteral("N") : QStringLiteral("S"));
}

} // namespace qrv
