/*
 * Turns an envelope and its contracts into an XML file. CreaPlicoXML has ReadPlicoDati load the
 * rows into one PlicoDati, Build walks that in memory to grow the node tree, and the tree is
 * written to disk only when the build succeeded and the checker holds no warnings. The writer
 * keeps state between the steps: pointers to the data being built, the current contract's nodes,
 * and the list that maps parties to their ids in the file. Within a contract the nodes come first,
 * then the parties, then the deals, which look up the parties' ids.
 */
#include "filings/mui/PlicoXML.h"

#include "core/settings/ConfManager.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/vixXMLTree.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <functional>

namespace qrv {

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");
// The stored "yes" of the flag columns. The comparisons with it are exact, so an empty or
// lower-case value counts as no.
const QString kS = QStringLiteral("S");

// Another type, an empty one included, is treated as a natural person.
bool isCompany(const QString& tipo) { return tipo == QLatin1String("AZIENDA") || tipo == QLatin1String("ENTE"); }

// These readers look a field up by its upper-case name, as records() stores it. A name that the
// statement did not select gives an empty string or zero, just as a null does, so a misspelt name
// raises no error: names here and in the select lists must be changed together.
QString str(const PlicoRecord& r, const char* name) { return r.value(QString::fromLatin1(name)).toString(); }
int num(const PlicoRecord& r, const char* name) { return r.value(QString::fromLatin1(name)).toInt(); }
double amount(const PlicoRecord& r, const char* name) { return r.value(QString::fromLatin1(name)).toDouble(); }
QDate date(const PlicoRecord& r, const char* name)
{
    // A date column may arrive as a timestamp, which is cut to its day; a null gives an invalid
    // QDate, left for the date check to judge.
    const QVariant v = r.value(QString::fromLatin1(name));
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
}
bool blank(const QString& s) { return muitext::trimmed(s).isEmpty(); }

// "000" pattern: at least three digits.
QString pad3(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')); }

// The values of a statement, one record per row.
std::vector<PlicoRecord> records(db::Query& q)
{
    std::vector<PlicoRecord> out;
    q.execute();
    // The names are upper-cased on the way in, so a lookup does not depend on the case in which
    // the engine returns them. Aliases such as LK_SEGRETARIO_COGN become keys in the same way. The
    // rows are copied out before the query is closed, so the records outlive it.
    const auto& cols = q.columns();
    while (q.next()) {
        PlicoRecord r;
        r.reserve(static_cast<int>(cols.size()));
        for (int i = 0; i < static_cast<int>(cols.size()); ++i)
            r.insert(cols[static_cast<size_t>(i)].name.toUpper(), q.value(i));
        out.push_back(std::move(r));
    }
    q.close();
    return out;
}

// "in (:C0, :C1, ...)" for the ids, bound on q after setSql.
QString inList(int count)
{
    // The names must stay in step with bindIds: a count of 3 gives "(:C0, :C1, :C2)", filled from
    // ids 0 to 2. A count of 0 would give "()", which is not valid SQL; readChunks avoids it
    // because its loop does not run for an empty list.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral(":C%1").arg(i);
    return QStringLiteral("(") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}
void bindIds(db::Query& q, const std::vector<int>& ids)
{
    for (size_t i = 0; i < ids.size(); ++i)
        q.bind(QStringLiteral("C%1").arg(i), ids[i]);
}

// Runs a read over the contract ids in chunks (the engine caps the size of an
// IN list); each chunk's rows go to sink.
void readChunks(const std::vector<int>& ids, const QString& sqlPattern,
                const std::function<void(PlicoRecord&&)>& sink)
{
    // With 450 ids the loop runs three statements, for 200, 200 and 50 of them. An "order by"
    // therefore holds within one chunk and not across them. That is enough here because the rows
    // are then grouped by contract, group or deal, and an id listed once has its rows in a single
    // chunk.
    constexpr size_t kChunk = 200;
    for (size_t from = 0; from < ids.size(); from += kChunk) {
        const std::vector<int> part(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                    ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + kChunk)));
        // The pattern must hold %1 where the list goes. The main transaction is used, so the reads
        // also see rows posted there and not yet committed.
        db::Query q(dm->Database, dm->Transaction, sqlPattern.arg(inList(static_cast<int>(part.size()))));
        bindIds(q, part);
        for (auto& r : records(q))
            sink(std::move(r));
    }
}

// Adds a value to the tree through its check; when the check itself found
// nothing, the written value is also checked for characters the file
// cannot hold.
class Put {
public:
    explicit Put(MuiChecker& checker) : c_(checker) {}
    // An attribute whose value comes from check().
    template <class Check>
    void attr(TvixXMLNode* node, const QString& name, Check&& check)
    {
        // An attribute takes no line breaks, so a tab or a newline in its value is reported.
        node->AddAttribute(name, checked(name, std::forward<Check>(check), false));
    }
    // A text element whose value comes from check().
    template <class Check>
    TvixXMLNode* text(TvixXMLNode* parent, const QString& name, Check&& check, bool allowLineBreaks = false,
                      const QString& label = {})
    {
        // The label is the name shown in a warning; it is given when that differs from the
        // element's name, and otherwise the element's name serves for both.
        return parent->AddNode(name, checked(label.isEmpty() ? name : label, std::forward<Check>(check), allowLineBreaks));
    }

private:
    template <class Check>
    QString checked(const QString& label, Check&& check, bool allowLineBreaks)
    {
        // The number of warnings before and after tells whether the check complained. If it did,
        // the character test is skipped, so that one bad value does not bring two warnings for the
        // same field.
        const size_t before = c_.warnings.size();
        // The check must run once per value: it may add a warning as a side effect, and a second
        // call would add it again.
        QString v = check();
        if (c_.warnings.size() == before) {
            const QString problem = PlicoCharProblem(v, allowLineBreaks);
            if (!problem.isEmpty())
                c_.AddSegnalazione(label, allowLineBreaks ? QStringLiteral("...") : v, problem);
        }
        // The value goes into the tree even after a warning. The build can then go on and collect
        // more warnings, and CreaPlicoXML refuses to write the file while there are some.
        return v;
    }
    // Held by reference, so the warnings land in the writer's own checker, which must outlive this
    // object.
    MuiChecker& c_;
};

} // namespace

// Scans for the first character that the ISO-8859-1 file cannot hold and describes it; an empty
// result means none was found. "é" (U+00E9) passes because it is not above U+00FF, while "€"
// (U+20AC) is reported as not representable. Later problems in the same text show up once the
// first is corrected.
QString PlicoCharProblem(const QString& text, bool allowLineBreaks)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair is joined so that the warning gives the real code, such as U+1F600, and
        // not half of it. The index need not skip the second half, because a joined code is above
        // U+00FF and ends the scan below. A lone surrogate is above that limit as well and is
        // refused.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        // Printable ASCII leaves here, before the text of the code is built, so the usual
        // character costs only a comparison.
        if (c >= 0x20 && c < 0x7F)
            continue;
        const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        // Tab, carriage return and line feed are control characters too, so they must be dealt
        // with before the general control test below, which would refuse them even where line
        // breaks are allowed.
        if (c == U'\t' || c == U'\r' || c == U'\n') {
            if (!allowLineBreaks)
                return QStringLiteral("Carattere di controllo non ammesso (%1)").arg(code);
            continue;
        }
        // Besides the codes below U+0020 this refuses U+007F and the range U+0080 to U+009F, which
        // would pass the U+00FF limit although they are controls.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            return QStringLiteral("Carattere di controllo non ammesso (%1)").arg(code);
        if (c > 0xFF)
            return QStringLiteral("Carattere non rappresentabile nella codifica ISO-8859-1 (%1)").arg(code);
    }
    return {};
}

// Copies the envelope's current row into a plain struct. The writer then works from this copy and
// does not touch the data set, so it can also be called with a row made in another way.
PlicoRow PlicoRowFrom(const db::DataSet& p)
{
    PlicoRow r;
    r.plicoId = p.asInt(QStringLiteral("PLICHI_MUI_ID"));
    r.progr = p.asInt(QStringLiteral("PROGR"));
    r.pubblicoUfficialeId = p.asInt(QStringLiteral("PUBBLICO_UFFICIALE_ID"));
    r.bancaId = p.asInt(QStringLiteral("BANCA_ID"));
    r.disabilitaPagamento = p.asString(QStringLiteral("DISABILITA_PAGAMENTO_TELEMATICO"));
    r.segretarioAccettazionePec = p.asString(QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC"));
    r.puCodFis = p.asString(QStringLiteral("LK_PU_CODFIS"));
    r.codiceAttoRichiesta = p.asString(QStringLiteral("I_CODICE_ATTO_RICHIESTA"));
    r.importoDebito = p.asFloat(QStringLiteral("I_IMPORTO_DEBITO"));
    r.flagImportiAgg = p.asString(QStringLiteral("I_FLAG_IMPORTI_AGG"));
    r.importoInteressi = p.asFloat(QStringLiteral("I_IMPORTO_INTERESSI"));
    r.importoNotifica = p.asFloat(QStringLiteral("I_IMPORTO_NOTIFICA"));
    r.importoSanzioni = p.asFloat(QStringLiteral("I_IMPORTO_SANZIONI"));
    return r;
}

// ------------------------------------------------------------------ reading

namespace {

// The official (SOGGETTI row) of the envelope.
void ReadPubblicoUfficiale(const PlicoRow& plico, PlicoDati& out)
{
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select SOGGETTO_ID, RAG_SOC, NOME, COD_FIS, PROV_RESID, INDIRIZZO_RESID, "
                               "CITTA_RESID, CAP_RESID, NUMERO_CIVICO_RESID, EMAIL_PEC from SOGGETTI "
                               "where SOGGETTO_ID = :ID"));
    q.bind(QStringLiteral("ID"), plico.pubblicoUfficialeId);
    auto rows = records(q);
    // A missing official is not an error at this point: the flag lets BuildChiaveFile mark the
    // build as failed while the rest of the envelope is still checked.
    out.puFound = !rows.empty();
    if (out.puFound)
        out.pu = std::move(rows.front());
}

// The bank of the envelope's payment.
void ReadBanca(const PlicoRow& plico, PlicoDati& out)
{
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select BANCA_ID, CC, CIN, IBAN, CAB, ABI from BANCHE where BANCA_ID = :ID"));
    q.bind(QStringLiteral("ID"), plico.bancaId);
    auto rows = records(q);
    // With no row the bank stays as ReadPlicoDati reset it, and BuildPagamento recognises that by
    // an id of 0.
    if (!rows.empty()) {
        const PlicoRecord& b = rows.front();
        // The values are placed by position, so their order must follow the fields of TBancaInfo;
        // two swapped text fields would still compile.
        out.banca = {num(b, "BANCA_ID"), str(b, "CC"), str(b, "CIN"), str(b, "IBAN"), str(b, "CAB"), str(b, "ABI")};
    }
}

// The contracts, with their secretary and requester.
void ReadContratti(const std::vector<int>& contratti, PlicoDati& out)
{
    // The outer joins keep a contract whose secretary or requester is gone. LK_SEGRETARIO_TROVATO
    // then tells a missing secretary from one whose fiscal code is empty, which the code alone
    // could not. A contract that has been deleted gives no row, and BuildAdempimenti notices the
    // gap when it looks the id up.
    readChunks(contratti,
               QStringLiteral(
                   "select C.CONTRATTO_ID, C.NUMERO_CONTRATTO, C.DATA_CONTRATTO, C.MUI_REPERTORIO_N2, "
                   "C.MUI_ATTO_DESCR_C128T, C.TESTO_ATTO, C.SEGRETARIO_INDIRIZZO_RESID, C.SEGRETARIO_CITTA_RESID, "
                   "C.SEGRETARIO_CAP_RESID, C.SEGRETARIO_PROV_RESID, C.SEGRETARIO_EMAIL, C.SEGRETARIO_EMAIL_PEC, "
                   "C.SEGRETARIO_ACCETTAZIONE_PEC, C.RICHIEDENTE_ENDIS, C.RICHIEDENTE_INDIRIZZO, "
                   "C.RICHIEDENTE_EMAIL, C.RICHIEDENTE_EMAIL_PEC, C.RICHIEDENTE_ACCETTAZIONE_PEC, "
                   "C.MUI_ELABORAZIONE, C.MUI_TIPO_BOLLO, C.MUI_MODPAG, C.MUI_PRESENT_TITOLO_ORIGINALE, "
                   "C.MUI_RESTITUZIONE_DUPLO_CARTACEO, C.SEGRETARIO_ID, "
                   "S.COD_FIS as LK_SEGRETARIO_COD_FIS, S.RAG_SOC as LK_SEGRETARIO_COGN, "
                   "S.NOME as LK_SEGRETARIO_NOME, R.COD_FIS as LK_RICHIEDENTE_COD_FIS, "
                   "R.RAG_SOC as LK_RICHIEDENTE_COGN, R.NOME as LK_RICHIEDENTE_NOME, "
                   "R.TIPO_SOGGETTO as LK_RICHIEDENTE_TIPO_SOGGETTO, "
                   "case when S.SOGGETTO_ID is null then 0 else 1 end as LK_SEGRETARIO_TROVATO "
                   "from CONTRATTI C left outer join SOGGETTI S on S.SOGGETTO_ID = C.SEGRETARIO_ID "
                   "left outer join SOGGETTI R on R.SOGGETTO_ID = C.RICHIEDENTE_ID "
                   "where C.CONTRATTO_ID in %1"),
               [&](PlicoRecord&& r) { out.contratti.insert(num(r, "CONTRATTO_ID"), std::move(r)); });
}

// The attachments sent to the MUI, counted by kind, of each contract.
void ReadAllegati(const std::vector<int>& contratti, PlicoDati& out)
{
    // Attachments are counted per kind, so three of one kind make one row with the number 3. An
    // attachment without a known kind comes with a null code, and BuildAllegati writes it with its
    // description instead. The full ordering makes two runs over the same data give the same file.
    readChunks(contratti,
               QStringLiteral("select A.CONTRATTO_ID, T.CODICE_MUI, T.DESCRIZIONE, count(*) as NUMERO_ALLEGATI "
                              "from CONTRATTI_ALLEGATI A left outer join TIP_ALLEGATI T "
                              "on T.TIP_ALLEGATO_ID = A.TIP_ALLEGATO_ID "
                              "where A.FLAG_MUI = 'S' and A.CONTRATTO_ID in %1 "
                              "group by A.CONTRATTO_ID, T.CODICE_MUI, T.DESCRIZIONE "
                              "order by A.CONTRATTO_ID, T.CODICE_MUI nulls first, T.DESCRIZIONE nulls first"),
               [&](PlicoRecord&& r) { out.allegati[num(r, "CONTRATTO_ID")].push_back(std::move(r)); });
}

// The parties of each contract.
void ReadSoggetti(const std::vector<int>& contratti, PlicoDati& out)
{
    // The order matters beyond looks: BuildDatiSoggetto numbers the parties by their position in
    // this list, and those numbers become their ids in the file. The outer join keeps a party
    // whose SOGGETTI row is gone, with its personal fields null.
    readChunks(contratti,
               QStringLiteral("select CS.CONTRATTO_SOGGETTO_ID, CS.CONTRATTO_ID, CS.STATO_CIVILE, CS.TIPO_DOMICILIO, "
                              "CS.CITTA_RESID, CS.PROV_RESID, S.PIVA as LK_SOGGETTO_PIVA, "
                              "S.COD_FIS as LK_SOGGETTO_COD_FIS, S.RAG_SOC as LK_SOGGETTO_COGN, "
                              "S.NOME as LK_SOGGETTO_NOME, S.TIPO_SOGGETTO as LK_SOGGETTO_TIPO, "
                              "S.DATA_NASCITA as LK_SOGGETTO_DATA_NASCITA, "
                              "S.CITTA_NASCITA as LK_SOGGETTO_COMUNE_NASCITA, "
                              "S.PROV_NASCITA as LK_SOGGETTO_PROV_NASCITA, S.SESSO as LK_SESSO, "
                              "S.STATO_ESTERO_NASCITA as LK_STATO_ESTERO_NASCITA "
                              "from CONTRATTI_SOGGETTI CS left outer join SOGGETTI S "
                              "on S.SOGGETTO_ID = CS.SOGGETTO_ID where CS.CONTRATTO_ID in %1 "
                              "order by CS.CONTRATTO_SOGGETTO_ID"),
               [&](PlicoRecord&& r) { out.soggetti[num(r, "CONTRATTO_ID")].push_back(std::move(r)); });
}

// The deal groups of each contract.
void ReadGruppiNegozi(const std::vector<int>& contratti, PlicoDati& out)
{
    // Position in this list gives the group its number in IdNegozio, so the order by id keeps that
    // number the same from one run to the next.
    readChunks(contratti,
               QStringLiteral("select MUI_GRUPPI_NEGOZI_ID, CONTRATTO_ID, CODICE_PROGR, ANNOTAZIONI, "
                              "VALORE_COMPLESSIVO from MUI_GRUPPI_NEGOZI where CONTRATTO_ID in %1 "
                              "order by MUI_GRUPPI_NEGOZI_ID"),
               [&](PlicoRecord&& r) { out.gruppi[num(r, "CONTRATTO_ID")].push_back(std::move(r)); });
}

// The deals of each group.
void ReadNegozi(const std::vector<int>& contratti, PlicoDati& out)
{
    // The chunks run over contracts, but the rows are filed under their group, since
    // BuildListaNegozi looks them up by group id.
    readChunks(contratti,
               QStringLiteral("select N.MUI_NEGOZIO_ID, N.MUI_GRUPPI_NEGOZI_ID, N.CODICE_NEGOZIO, "
                              "N.IMPONIBILE_REGISTRO, N.IPONIBILE_IPOCATASTALE, N.ESENTE, N.SOGG_IVA, N.SOSPESO "
                              "from MUI_NEGOZI N join MUI_GRUPPI_NEGOZI G "
                              "on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                              "where G.CONTRATTO_ID in %1 order by N.MUI_NEGOZIO_ID"),
               [&](PlicoRecord&& r) { out.negozi[num(r, "MUI_GRUPPI_NEGOZI_ID")].push_back(std::move(r)); });
}

// The parties of each deal (both kinds).
void ReadNegoziDA(const std::vector<int>& contratti, PlicoDati& out)
{
    // Rows of both TIPO_DA values share one list per deal; BuildIdSoggettiDA picks out the kind it
    // wants, and the order here becomes the order of the ids in the attribute.
    readChunks(contratti,
               QStringLiteral("select D.MUI_NEGOZI_DA_ID, D.MUI_NEGOZIO_ID, D.CONTRATTO_SOGGETTO_ID, D.TIPO_DA "
                              "from MUI_NEGOZI_DA D join MUI_NEGOZI N on N.MUI_NEGOZIO_ID = D.MUI_NEGOZIO_ID "
                              "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                              "where G.CONTRATTO_ID in %1 order by D.MUI_NEGOZI_DA_ID"),
               [&](PlicoRecord&& r) { out.negoziDA[num(r, "MUI_NEGOZIO_ID")].push_back(std::move(r)); });
}

// The tax lines of each deal.
void ReadTassazioni(const std::vector<int>& contratti, PlicoDati& out)
{
    // The tax lines carry no contract number, so the joins climb from deal to group to reach it.
    // The rows are then filed under their deal.
    readChunks(contratti,
               QStringLiteral("select T.MUI_NEGOZI_TASS_ID, T.MUI_NEGOZIO_ID, T.CODICE_TRIBUTO, T.ALIQUOTA, T.IMPOSTA "
                              "from MUI_NEGOZI_TASS T join MUI_NEGOZI N on N.MUI_NEGOZIO_ID = T.MUI_NEGOZIO_ID "
                              "join MUI_GRUPPI_NEGOZI G on G.MUI_GRUPPI_NEGOZI_ID = N.MUI_GRUPPI_NEGOZI_ID "
                              "where G.CONTRATTO_ID in %1 order by T.MUI_NEGOZI_TASS_ID"),
               [&](PlicoRecord&& r) { out.tassazioni[num(r, "MUI_NEGOZIO_ID")].push_back(std::move(r)); });
}

} // namespace

// An envelope's data, read step by step from the main database in one
// transaction: the official; the bank, unless the online payment is off;
// then, unless the envelope only adds to a debt or has no contracts, the
// contracts, their attachments, parties and deal groups, the groups' deals,
// and the deals' parties and tax lines, each read by chunks of contract
// numbers. Failure cases: the first
// read that fails stops the rest, and the message names its step
// ("Errore durante la chiamata GetContratto." and the engine's text); out
// then holds what was read before it.
bool ReadPlicoDati(const PlicoRow& plico, const std::vector<int>& contratti, bool integrazioneDebito,
                   PlicoDati& out)
{
    // Starting from an empty struct keeps rows of an earlier envelope from mixing with this one,
    // as the readers below append to their lists.
    out = PlicoDati();
    // Set before each read, so that the handler can name the one that threw. A read added later
    // needs its own step name, or its failure would be reported under the previous one.
    const char* step = "GetPubblicoUfficiale";
    try {
        ReadPubblicoUfficiale(plico, out);
        // Build makes the same test before it calls BuildPagamento, so a bank left unread here is
        // not asked for there. The two conditions must stay alike, or the build would fail for
        // want of a bank.
        if (plico.disabilitaPagamento != kS) {
            step = "GetBancaInfo";
            ReadBanca(plico, out);
        }
        if (integrazioneDebito || contratti.empty())
            return true;
        step = "GetContratto";
        ReadContratti(contratti, out);
        step = "GetContrattoAllegati";
        ReadAllegati(contratti, out);
        step = "GetContrattoSoggetti";
        ReadSoggetti(contratti, out);
        step = "GetContrattoGruppiNegozi";
        ReadGruppiNegozi(contratti, out);
        step = "BuildListaNegozi";
        ReadNegozi(contratti, out);
        step = "BuildIdSoggettiDA";
        ReadNegoziDA(contratti, out);
        step = "BuildTassazione";
        ReadTassazioni(contratti, out);
        return true;
    } catch (const std::exception& e) {
        // The user is told here, so a caller that gets false has nothing more to show.
        ui::showWarning(QStringLiteral("Errore durante la chiamata %1.\r%2")
                            .arg(QString::fromLatin1(step), QString::fromUtf8(e.what())),
                        kAttenzione);
        return false;
    }
}

// ------------------------------------------------------------------ writer

TPlicoXMLWriter::TPlicoXMLWriter() = default;
TPlicoXMLWriter::~TPlicoXMLWriter() = default;

// The one writer is made on the first call and lives until the program ends. Its warnings and
// party ids stay after a build and are cleared when the next begins, so two builds must not
// overlap on it.
TPlicoXMLWriter& PlicoXMLWriter()
{
    static TPlicoXMLWriter writer;
    return writer;
}

// Appends without looking for an earlier entry of the same party; GetIdSoggetto settles which one
// counts.
void TPlicoXMLWriter::AddIdSoggetto(int key, int k, int i) { idSoggetti_.push_back({key, k, i}); }

QString TPlicoXMLWriter::GetIdSoggetto(int key) const
{
    // The search runs from the end so that the latest entry wins. If party 15 was added with k 0
    // and i 1, and again with k 1 and i 1, the answer is S001001, the id just written for the
    // current contract. An unknown key gives an empty string, which BuildIdSoggettiDA treats as a
    // failure.
    for (auto it = idSoggetti_.rbegin(); it != idSoggetti_.rend(); ++it)
        if (it->key == key)
            return FormatIdSoggetto(it->k, it->i);
    return {};
}

// Joins the contract's position, counted from 0, and the party's, counted from 1: the second party
// of the first contract is S000002. Three digits are a minimum, so a position of 1000 or more
// makes the id longer instead of being cut.
QString TPlicoXMLWriter::FormatIdSoggetto(int k, int i) { return QStringLiteral("S") + pad3(k) + pad3(i); }

QString TPlicoXMLWriter::PlicoControllo() { return QStringLiteral("%1 %2").arg(QStringLiteral("Q.R.V."), QStringLiteral("2.02")); }

QString TPlicoXMLWriter::PlicoProgressivoInvio(int progr)
{
    // Pads to at least four digits: 42 gives 0042, while 12345 stays as it is.
    return QStringLiteral("%1").arg(progr, 4, 10, QLatin1Char('0'));
}

QString TPlicoXMLWriter::PlicoFileName(const QString& folder, int progr)
{
    // Here the number goes unpadded, so sending number 42 gives Plico42.xml although the file's
    // content says 0042. The same number in the same folder gives the same path.
    return QDir(folder).filePath(QStringLiteral("Plico%1.xml").arg(progr));
}

// Builds the envelope's tree in the order of the file: the office code and
// the file key with the official, the telematic payment (unless it is off),
// then either the debt supplement or one "Adempimento" per contract, in the
// envelope's order. Every value goes through its check, so warnings collect
// in checker. Failure cases: a missing official or bank marks the build
// failed and the rest is still built (the contracts stop after the first);
// a contract that is gone, or one whose record or deals cannot be written,
// stops the contracts there. The result is false after any failure.
bool TPlicoXMLWriter::Build(const PlicoRow& p, const std::vector<int>& contratti, bool integrazione,
                            const PlicoDati& d, TvixXMLTree& tree)
{
    // The writer is used again for other envelopes, so warnings, context and party ids left by the
    // last one must go first. A leftover party id could otherwise satisfy a deal of this envelope.
    checker.Clear();
    checker.ResetContext();
    idSoggetti_.clear();
    // The helpers below read the envelope through these borrowed pointers, so they may run only
    // while Build is active and the caller's data is alive.
    dati_ = &d;
    plico_ = &p;
    TConfManager& conf = *dm->ConfManager;

    TvixXMLNode* telematico = tree.AddNode(QStringLiteral("Telematico"));
    TvixXMLNode* datiTel = telematico->AddNode(QStringLiteral("DatiTelematico"));
    // The office code has no check of its own: it is escaped, and Put then looks for characters
    // the file cannot hold.
    Put(checker).attr(datiTel, QStringLiteral("CodUfficioEntrate"), [&] { return XmlEscape(conf.UffRegCodice); });

    // A failure is noted and not returned at once, so the user gets the warnings of the later
    // parts in the same run. The payment is built whatever the result of the file key.
    bool failed = !BuildChiaveFile(datiTel);
    if (p.disabilitaPagamento != kS && !BuildPagamento(datiTel))
        failed = true;
    if (integrazione)
        BuildIntegrazioneDebito(datiTel);
    else if (!BuildAdempimenti(datiTel, contratti, failed))
        failed = true;

    // The data belongs to the caller and the nodes to the tree, and both may be gone once the
    // caller returns, so no pointer to them is kept.
    dati_ = nullptr;
    plico_ = nullptr;
    adempimento_ = datiTitolo_ = nullptr;
    return !failed;
}

// The file key: its control text, the sending number, the official's fiscal
// code and the official's element. False when the official was not found
// (the element then stays empty).
bool TPlicoXMLWriter::BuildChiaveFile(TvixXMLNode* datiTel)
{
    const PlicoRow& p = *plico_;
    Put put(checker);
    TvixXMLNode* chiave = datiTel->AddNode(QStringLiteral("ChiaveFile"));
    // The control text and the padded number are made by the writer itself, from plain ASCII, so
    // they need no check.
    chiave->AddAttribute(QStringLiteral("Controllo"), PlicoControllo());
    chiave->AddAttribute(QStringLiteral("ProgressivoInvio"), PlicoProgressivoInvio(p.progr));
    // The element is called CodiceFiscalePU, but warnings speak of CodiceFiscalePubblicoUfficiale.
    // The last argument gives Put the same label as the check, so both sources of warnings name
    // the field alike.
    put.text(chiave, QStringLiteral("CodiceFiscalePU"), [&] {
        return checker.CheckCodiceFiscale(QStringLiteral("CodiceFiscalePubblicoUfficiale"), p.puCodFis);
    }, false, QStringLiteral("CodiceFiscalePubblicoUfficiale"));
    TvixXMLNode* pu = chiave->AddNode(QStringLiteral("PubblicoUfficiale"));
    if (!dati_->puFound)
        return false;
    BuildPubblicoUfficiale(pu);
    return true;
}

// The official's attributes: province, office e-mail, address, name, town,
// postcode and the certified address when the envelope accepts it.
void TPlicoXMLWriter::BuildPubblicoUfficiale(TvixXMLNode* pu)
{
    const PlicoRow& p = *plico_;
    const PlicoRecord& s = dati_->pu;
    const TConfManager& conf = *dm->ConfManager;
    Put put(checker);
    pu->AddAttribute(QStringLiteral("TipoPU"), QStringLiteral("2"));
    put.attr(pu, QStringLiteral("Provincia"), [&] { return checker.CheckTestoLibero(QStringLiteral("Provincia"), str(s, "PROV_RESID"), 2); });
    put.attr(pu, QStringLiteral("IndirizzoEmail"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmail"), conf.EmailUfficiale, 50); });
    put.attr(pu, QStringLiteral("Indirizzo"), [&] { return checker.CheckTestoLibero(QStringLiteral("Indirizzo"), str(s, "INDIRIZZO_RESID"), 50); });
    // Surname and first name are joined with a blank before the check, so the limit of 50 applies
    // to the two together.
    put.attr(pu, QStringLiteral("DenominazionePU"), [&] {
        return checker.CheckAlfabetico(QStringLiteral("DenominazionePU"), str(s, "RAG_SOC") + QLatin1Char(' ') + str(s, "NOME"), 50);
    });
    put.attr(pu, QStringLiteral("Comune"), [&] { return checker.CheckTestoLibero(QStringLiteral("Comune"), str(s, "CITTA_RESID"), 50); });
    put.attr(pu, QStringLiteral("Cap"), [&] { return checker.CheckTestoLibero(QStringLiteral("Cap"), str(s, "CAP_RESID"), 5); });
    // The official's certified address, when the envelope accepts it.
    const QString pec = str(s, "EMAIL_PEC");
    // Both conditions are needed: with acceptance set but no address on record, the flag is
    // written as 0 and the address is left out, so the file does not announce an address that it
    // lacks.
    const bool usePec = p.segretarioAccettazionePec == kS && !pec.isEmpty();
    pu->AddAttribute(QStringLiteral("AccettazioneUtilizzoPEC"), usePec ? QStringLiteral("1") : QStringLiteral("0"));
    if (usePec)
        put.attr(pu, QStringLiteral("IndirizzoEmailPEC"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmailPEC"), pec, 50); });
}

// The telematic payment from the envelope's bank. False, with nothing
// written, when there is no bank.
bool TPlicoXMLWriter::BuildPagamento(TvixXMLNode* datiTel)
{
    // An id of 0 means that ReadBanca found no row. No warning is added, so if nothing else is
    // wrong the user gets the general message of CreaPlicoXML.
    if (dati_->banca.bid == 0)
        return false;
    const PlicoRow& p = *plico_;
    const TBancaInfo& b = dati_->banca;
    const TConfManager& conf = *dm->ConfManager;
    Put put(checker);
    TvixXMLNode* pag = datiTel->AddNode(QStringLiteral("PagamentoTelematico"));
    put.attr(pag, QStringLiteral("NumeroContoCorrente"), [&] { return checker.CheckTestoLibero(QStringLiteral("NumeroContoCorrente"), b.CC, 12); });
    put.attr(pag, QStringLiteral("NumeroCin"), [&] { return checker.CheckTestoLibero(QStringLiteral("NumeroCin"), b.CIN, 1); });
    put.attr(pag, QStringLiteral("CodiceIBAN"), [&] { return checker.CheckTestoLibero(QStringLiteral("CodiceIBAN"), b.IBAN, 27); });
    put.attr(pag, QStringLiteral("CodiceCAB"), [&] { return checker.CheckTesto(QStringLiteral("CodiceCAB"), b.CAB, 5); });
    put.attr(pag, QStringLiteral("CodiceABI"), [&] { return checker.CheckTesto(QStringLiteral("CodiceABI"), b.ABI, 5); });
    put.attr(pag, QStringLiteral("CodiceFiscale"), [&] { return checker.CheckCodiceFiscale(QStringLiteral("CodicFiscale"), p.puCodFis); });
    put.attr(pag, QStringLiteral("CodiceFiscaleStudio"), [&] { return checker.CheckTestoLibero(QStringLiteral("CodiceFiscaleStudio"), conf.CodFis, 16); });
    return true;
}

// The debt supplement: the request's deed code and the debt, with interest,
// notification and penalty amounts above zero when the envelope adds them.
void TPlicoXMLWriter::BuildIntegrazioneDebito(TvixXMLNode* datiTel)
{
    const PlicoRow& p = *plico_;
    Put put(checker);
    TvixXMLNode* integr = datiTel->AddNode(QStringLiteral("IntegrazioneDebito"));
    put.attr(integr, QStringLiteral("CodiceAttoRichiesta"), [&] { return checker.CheckTestoLibero(QStringLiteral("CodiceAttoRichiesta"), p.codiceAttoRichiesta, 11); });
    put.attr(integr, QStringLiteral("ImportoDebito"), [&] { return checker.CheckImporto(QStringLiteral("ImportoDebito"), p.importoDebito); });
    if (p.flagImportiAgg != kS)
        return;
    // The name serves both as attribute and as label in a warning. With interest 0, notification
    // 8.75 and penalties 30, only ImportoNotifica and ImportoSanzioni are written; an amount of
    // zero leaves its attribute out.
    const std::pair<const char*, double> extra[] = {{"ImportoInteressi", p.importoInteressi},
                                                    {"ImportoNotifica", p.importoNotifica},
                                                    {"ImportoSanzioni", p.importoSanzioni}};
    for (const auto& [name, value] : extra)
        if (value > 0)
            put.attr(integr, QString::fromLatin1(name), [&] { return checker.CheckImporto(QString::fromLatin1(name), value); });
}

// One "Adempimento" per contract, in the envelope's order. A contract that
// is gone or fails stops the list; so does an earlier failure of the build
// (failedBefore), once the first contract is written. False after a failure
// here.
bool TPlicoXMLWriter::BuildAdempimenti(TvixXMLNode* datiTel, const std::vector<int>& contratti, bool failedBefore)
{
    // The position k, from 0, goes into the ids of the contract's parties and deal groups, so the
    // order of the list shapes the file. An empty list writes no "Adempimento" and counts as
    // success.
    for (size_t k = 0; k < contratti.size(); ++k) {
        const auto it = dati_->contratti.constFind(contratti[k]);
        if (it == dati_->contratti.constEnd()) {
            ReportContrattoMancante(contratti[k]);
            return false;
        }
        if (!BuildContratto(datiTel, *it, contratti[k], static_cast<int>(k)))
            return false;
        // The build has already failed, so the first contract's warnings are enough. The result is
        // still true, because nothing failed here and Build keeps the earlier failure itself.
        if (failedBefore)
            break;
    }
    return true;
}

// The contract is gone: the envelope cannot be built. The warning keeps
// the count of errors so far and names only the contract's number.
void TPlicoXMLWriter::ReportContrattoMancante(int contrattoId)
{
    const int count = checker.context.ErrorCount;
    // A fresh context drops the deed, party and deal of the contract before, so the warning cannot
    // seem to be about them.
    checker.context = TCheckInfo();
    checker.context.ErrorCount = count;
    checker.context.RecType = QStringLiteral("ADEMP");
    checker.AddSegnalazione(QStringLiteral("Adempimento"), QString::number(contrattoId),
                            QStringLiteral("Contratto non presente in archivio"));
}

// One contract k of the envelope: its record, attachments, parties, deals
// and deed text. False when the record or the deals could not be written
// (after a failing record nothing more of the contract is written).
bool TPlicoXMLWriter::BuildContratto(TvixXMLNode* datiTel, const PlicoRecord& c, int id, int k)
{
    // The steps depend on one another. BuildAdempimento creates the two nodes that the others
    // fill, so it must come first and succeed; BuildDatiSoggetto records the ids of the parties,
    // which BuildDatiNegozio then looks up.
    adempimento_ = nullptr;
    if (!BuildAdempimento(datiTel, c))
        return false;
    BuildAllegati(id);
    BuildDatiSoggetto(id, k);
    // The result is kept and not returned at once, so that the deed text is checked too and its
    // warnings join the others.
    const bool negoziOk = BuildDatiNegozio(id, k);
    BuildTestoAtto(c);
    return negoziOk;
}

bool TPlicoXMLWriter::BuildAdempimento(TvixXMLNode* datiTel, const PlicoRecord& c)
{
    Put put(checker);
    TCheckInfo& ctx = checker.context;
    // ctx refers to the checker's own context, so what is set here describes the contract in the
    // warnings that follow. The party, deal and tax fields are cleared because they still hold the
    // last values of the contract before.
    ctx.RecType = QStringLiteral("ADEMP");
    ctx.AdempID = num(c, "CONTRATTO_ID");
    ctx.AdempNum = str(c, "NUMERO_CONTRATTO");
    ctx.AdempData = date(c, "DATA_CONTRATTO");
    ctx.AdempDescr = str(c, "MUI_ATTO_DESCR_C128T");
    ctx.AdempTestoAtto = false;
    ctx.SoggID = ctx.GruppoID = ctx.NegozioID = ctx.NegozioTassID = 0;
    ctx.SoggCodFis.clear();
    ctx.GruppoCod.clear();
    ctx.NegozioCod.clear();
    ctx.TributoCod.clear();

    adempimento_ = datiTel->AddNode(QStringLiteral("Adempimento"));
    TvixXMLNode* chiave = adempimento_->AddNode(QStringLiteral("ChiaveAdempimento"));
    put.text(chiave, QStringLiteral("PrimoNumeroRepertorio"), [&] { return checker.CheckTesto(QStringLiteral("PrimoNumeroRepertorio"), str(c, "NUMERO_CONTRATTO"), 7); });
    // The second number is optional: an empty column leaves the element out and raises no warning.
    if (!str(c, "MUI_REPERTORIO_N2").isEmpty())
        put.text(chiave, QStringLiteral("SecondoNumeroRepertorio"), [&] { return checker.CheckTesto(QStringLiteral("SecondoNumeroRepertorio"), str(c, "MUI_REPERTORIO_N2"), 5); });
    put.text(chiave, QStringLiteral("CodiceFiscalePU"), [&] {
        return checker.CheckCodiceFiscale(QStringLiteral("CodiceFiscalePubblicoUfficiale"), str(c, "LK_SEGRETARIO_COD_FIS"));
    }, false, QStringLiteral("CodiceFiscalePubblicoUfficiale"));
    const bool hasSegretario = num(c, "LK_SEGRETARIO_TROVATO") != 0;
    // The secretary's details are written when they differ from the envelope's official, compared
    // by fiscal code. If both have the same code, the code above is enough and the element is left
    // out. A secretary not found in SOGGETTI also gets the element, so that the empty fields pass
    // through their checks.
    if (!hasSegretario || str(c, "LK_SEGRETARIO_COD_FIS") != plico_->puCodFis) {
        TvixXMLNode* pu = chiave->AddNode(QStringLiteral("PubblicoUfficiale"));
        pu->AddAttribute(QStringLiteral("TipoPU"), QStringLiteral("2"));
        put.attr(pu, QStringLiteral("DenominazionePU"), [&] {
            return checker.CheckAlfabetico(QStringLiteral("DenominazionePU"), str(c, "LK_SEGRETARIO_COGN") + QLatin1Char(' ') + str(c, "LK_SEGRETARIO_NOME"), 50);
        });
        put.attr(pu, QStringLiteral("Comune"), [&] { return checker.CheckAlfabetico(QStringLiteral("Comune"), str(c, "SEGRETARIO_CITTA_RESID"), 50); });
        put.attr(pu, QStringLiteral("Provincia"), [&] { return checker.CheckTestoLibero(QStringLiteral("Provincia"), str(c, "SEGRETARIO_PROV_RESID"), 2); });
        put.attr(pu, QStringLiteral("Indirizzo"), [&] { return checker.CheckTestoLibero(QStringLiteral("Indirizzo"), str(c, "SEGRETARIO_INDIRIZZO_RESID"), 50); });
        put.attr(pu, QStringLiteral("Cap"), [&] { return checker.CheckTestoLibero(QStringLiteral("Cap"), str(c, "SEGRETARIO_CAP_RESID"), 5); });
        put.attr(pu, QStringLiteral("IndirizzoEmail"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmail"), str(c, "SEGRETARIO_EMAIL"), 50); });
        // The same rule as for the envelope's official, with the contract's own acceptance flag
        // and address.
        const bool pec = str(c, "SEGRETARIO_ACCETTAZIONE_PEC") == kS && !str(c, "SEGRETARIO_EMAIL_PEC").isEmpty();
        pu->AddAttribute(QStringLiteral("AccettazioneUtilizzoPEC"), pec ? QStringLiteral("1") : QStringLiteral("0"));
        if (pec)
            put.attr(pu, QStringLiteral("IndirizzoEmailPEC"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmailPEC"), str(c, "SEGRETARIO_EMAIL_PEC"), 50); });
    }

    // Kept in a member because BuildAllegati adds the attachments to this node later.
    datiTitolo_ = adempimento_->AddNode(QStringLiteral("DatiTitolo"));
    put.attr(datiTitolo_, QStringLiteral("Elaborazione"), [&] { return checker.CheckTestoLibero(QStringLiteral("Elaborazione"), str(c, "MUI_ELABORAZIONE"), 0); });
    put.attr(datiTitolo_, QStringLiteral("TipoBollo"), [&] { return checker.CheckTestoLibero(QStringLiteral("TipoBollo"), str(c, "MUI_TIPO_BOLLO"), 0); });
    TvixXMLNode* titolo = datiTitolo_->AddNode(QStringLiteral("Titolo"));
    put.attr(titolo, QStringLiteral("Descrizione"), [&] { return checker.CheckTestoLibero(QStringLiteral("Descrizione"), str(c, "MUI_ATTO_DESCR_C128T"), 61); });
    put.attr(titolo, QStringLiteral("DataAtto"), [&] { return checker.CheckData(QStringLiteral("DataAtto"), date(c, "DATA_CONTRATTO")); });
    if (str(c, "RICHIEDENTE_ENDIS") == kS) {
        // Warnings raised from here on carry this place in the form. It is cleared after the
        // requester, so that later warnings do not point there.
        checker.subsection = QStringLiteral("Sezione Dati Segretario => Subsezione Richiedente");
        const bool company = isCompany(str(c, "LK_RICHIEDENTE_TIPO_SOGGETTO"));
        const QString denom = str(c, "LK_RICHIEDENTE_COGN") + QLatin1Char(' ') + str(c, "LK_RICHIEDENTE_NOME");
        // A company's name goes through the alphanumeric check, since it may hold digits, and a
        // person's through the alphabetic one.
        put.attr(titolo, QStringLiteral("DenominazioneRichiedente"), [&] {
            return company ? checker.CheckAlfanumerico(QStringLiteral("DenominazioneRichiedente"), denom, 50)
                           : checker.CheckAlfabetico(QStringLiteral("DenominazioneRichiedente"), denom, 50);
        });
        // A company's number of 11 characters is a VAT number, as for the parties.
        const QString cf = str(c, "LK_RICHIEDENTE_COD_FIS");
        // A company with a code of 11 characters is checked as a VAT number and one with 16 as a
        // fiscal code. A person's code goes to the fiscal code check whatever its length.
        put.attr(titolo, QStringLiteral("CodiceFiscaleRichiedente"), [&] {
            return company && cf.size() == 11 ? checker.CheckPartitaIVA(QStringLiteral("CodiceFiscaleRichiedente"), cf)
                                              : checker.CheckCodiceFiscale(QStringLiteral("CodiceFiscaleRichiedente"), cf);
        });
        put.attr(titolo, QStringLiteral("IndirizzoRichiedente"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoRichiedente"), str(c, "RICHIEDENTE_INDIRIZZO"), 50); });
        put.attr(titolo, QStringLiteral("IndirizzoEmail"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmail"), str(c, "RICHIEDENTE_EMAIL"), 50); });
        const bool pec = str(c, "RICHIEDENTE_ACCETTAZIONE_PEC") == kS && !str(c, "RICHIEDENTE_EMAIL_PEC").isEmpty();
        titolo->AddAttribute(QStringLiteral("AccettazioneUtilizzoPEC"), pec ? QStringLiteral("1") : QStringLiteral("0"));
        if (pec)
            put.attr(titolo, QStringLiteral("IndirizzoEmailPEC"), [&] { return checker.CheckTestoLibero(QStringLiteral("IndirizzoEmailPEC"), str(c, "RICHIEDENTE_EMAIL_PEC"), 100); });
        checker.subsection.clear();
    }
    titolo->AddAttribute(QStringLiteral("AttoEsenteRegistrazione"), QStringLiteral("0"));
    titolo->AddAttribute(QStringLiteral("PresentazioneTitoloInOriginale"),
                         str(c, "MUI_PRESENT_TITOLO_ORIGINALE") == kS ? QStringLiteral("1") : QStringLiteral("0"));
    // The column is tested without its surrounding blanks, so a value of spaces alone leaves the
    // attribute out.
    if (!blank(str(c, "MUI_MODPAG")))
        put.attr(titolo, QStringLiteral("ModalitaPagamentoCorr"), [&] { return checker.CheckTestoLibero(QStringLiteral("ModalitaPagamentoCorr"), str(c, "MUI_MODPAG"), 0); });
    titolo->AddAttribute(QStringLiteral("RestituzioneDuploCartaceo"),
                         str(c, "MUI_RESTITUZIONE_DUPLO_CARTACEO") == kS ? QStringLiteral("1") : QStringLiteral("0"));
    return true;
}

// Adds one node per kind of attachment under the title data, so BuildAdempimento must have run for
// this contract. A contract without attachments for the MUI has no entry and adds nothing.
void TPlicoXMLWriter::BuildAllegati(int contrattoId)
{
    Put put(checker);
    const auto it = dati_->allegati.constFind(contrattoId);
    if (it == dati_->allegati.constEnd())
        return;
    for (const PlicoRecord& a : *it) {
        TvixXMLNode* node = datiTitolo_->AddNode(QStringLiteral("Allegati"));
        const QString codice = str(a, "CODICE_MUI");
        if (!codice.isEmpty()) {
            put.attr(node, QStringLiteral("CodiceAllegato"), [&] { return XmlEscape(codice); });
        } else {
            // A kind without a code is written as 99 and explained by its description; with a
            // code, the description is left out.
            node->AddAttribute(QStringLiteral("CodiceAllegato"), QStringLiteral("99"));
            put.attr(node, QStringLiteral("Descrizione"), [&] { return XmlEscape(str(a, "DESCRIZIONE")); });
        }
        node->AddAttribute(QStringLiteral("NumeroAllegati"), QString::number(num(a, "NUMERO_ALLEGATI")));
    }
}

// Writes the contract's parties and records the id of each for the deals. A party is written
// either as a person or as a company, and the context follows it so that a warning can name it. A
// contract without parties writes nothing, and a deal that names one would then find no id.
void TPlicoXMLWriter::BuildDatiSoggetto(int contrattoId, int k)
{
    Put put(checker);
    const auto it = dati_->soggetti.constFind(contrattoId);
    if (it == dati_->soggetti.constEnd())
        return;
    int i = 0;
    for (const PlicoRecord& s : *it) {
        ++i;
        TCheckInfo& ctx = checker.context;
        ctx.RecType = QStringLiteral("SOGG");
        ctx.SoggID = num(s, "CONTRATTO_SOGGETTO_ID");
        // Recorded under the contract party's key, the same one that the deals store. The
        // attribute below uses the same k and i through the same function, so the references
        // written by the deals match it.
        AddIdSoggetto(ctx.SoggID, k, i);
        TvixXMLNode* dati = adempimento_->AddNode(QStringLiteral("DatiSoggetto"));
        dati->AddAttribute(QStringLiteral("IdSoggetto"), FormatIdSoggetto(k, i));
        const QString codFis = str(s, "LK_SOGGETTO_COD_FIS");
        if (!isCompany(str(s, "LK_SOGGETTO_TIPO"))) {
            ctx.SoggCodFis = codFis;
            TvixXMLNode* f = dati->AddNode(QStringLiteral("SoggettoF"));
            // Birth abroad needs both a foreign state and the province EE. The state then takes
            // the place of the town and the town moves to its own attribute: state Francia and
            // town Lione give ComuneNascita "Francia" and LocalitaEsteraNascita "Lione". With the
            // province alone, the town stays in ComuneNascita.
            const bool estero = !blank(str(s, "LK_STATO_ESTERO_NASCITA"))
                                && str(s, "LK_SOGGETTO_PROV_NASCITA").trimmed() == QLatin1String("EE");
            put.attr(f, QStringLiteral("CodiceFiscale"), [&] { return checker.CheckCodiceFiscale(QStringLiteral("CodiceFiscale"), codFis); });
            put.attr(f, QStringLiteral("Cognome"), [&] { return checker.CheckAlfabetico(QStringLiteral("Cognome"), str(s, "LK_SOGGETTO_COGN"), 50); });
            put.attr(f, QStringLiteral("Nome"), [&] { return checker.CheckAlfabetico(QStringLiteral("Nome"), str(s, "LK_SOGGETTO_NOME"), 50); });
            put.attr(f, QStringLiteral("DataNascita"), [&] { return checker.CheckData(QStringLiteral("DataNascita"), date(s, "LK_SOGGETTO_DATA_NASCITA")); });
            put.attr(f, QStringLiteral("ComuneNascita"), [&] {
                return checker.CheckAlfabetico(QStringLiteral("ComuneNascita"),
                                               estero ? str(s, "LK_STATO_ESTERO_NASCITA") : str(s, "LK_SOGGETTO_COMUNE_NASCITA"), 50);
            });
            if (estero)
                put.attr(f, QStringLiteral("LocalitaEsteraNascita"), [&] { return checker.CheckAlfabetico(QStringLiteral("LocalitaEsteraNascita"), str(s, "LK_SOGGETTO_COMUNE_NASCITA"), 50); });
            put.attr(f, QStringLiteral("Provincia"), [&] { return checker.CheckTestoLibero(QStringLiteral("Provincia"), str(s, "LK_SOGGETTO_PROV_NASCITA"), 2); });
            put.attr(f, QStringLiteral("StatoCivile"), [&] { return checker.CheckTestoLibero(QStringLiteral("StatoCivile"), str(s, "STATO_CIVILE"), 1); });
            put.attr(f, QStringLiteral("Sesso"), [&] { return checker.CheckTestoLibero(QStringLiteral("Sesso"), str(s, "LK_SESSO"), 1); });
        } else {
            // A company without a fiscal code is known by its VAT number, both in the warnings and
            // in the element below.
            ctx.SoggCodFis = blank(codFis) ? str(s, "LK_SOGGETTO_PIVA") : codFis;
            TvixXMLNode* res = dati->AddNode(QStringLiteral("ResidenzaSede"));
            put.attr(res, QStringLiteral("TipoDomicilio"), [&] { return checker.CheckTestoLibero(QStringLiteral("TipoDomicilio"), str(s, "TIPO_DOMICILIO"), 1); });
            TvixXMLNode* ind = res->AddNode(QStringLiteral("IndirizzoAnagrafico"));
            put.attr(ind, QStringLiteral("Comune"), [&] { return checker.CheckAlfanumerico(QStringLiteral("Comune"), str(s, "CITTA_RESID"), 50); });
            put.attr(ind, QStringLiteral("Provincia"), [&] { return checker.CheckTestoLibero(QStringLiteral("Provincia"), str(s, "PROV_RESID"), 2); });
            ind->AddAttribute(QStringLiteral("Stato"), QStringLiteral("Italia"));
            TvixXMLNode* n = dati->AddNode(QStringLiteral("SoggettoN"));
            const QString code = ctx.SoggCodFis;
            // The length decides, not the column the code came from: 11 characters are checked as
            // a VAT number, even when they were stored as the fiscal code, and another length as a
            // fiscal code.
            put.attr(n, QStringLiteral("CodiceFiscale"), [&] {
                return code.size() == 11 ? checker.CheckPartitaIVA(QStringLiteral("PIVA"), code)
                                         : checker.CheckCodiceFiscale(QStringLiteral("CodiceFiscale"), code);
            });
            put.attr(n, QStringLiteral("Denominazione"), [&] { return checker.CheckAlfanumerico(QStringLiteral("Denominazione"), str(s, "LK_SOGGETTO_COGN"), 150); });
        }
    }
}

// Writes one node per deal group, with the deals inside it. A contract without groups is accepted.
// The first group whose deals fail ends the loop with false, and the file is then not written, so
// the half-filled tree does no harm.
bool TPlicoXMLWriter::BuildDatiNegozio(int contrattoId, int k)
{
    Put put(checker);
    const auto it = dati_->gruppi.constFind(contrattoId);
    if (it == dati_->gruppi.constEnd())
        return true;
    int g = 0;
    for (const PlicoRecord& gr : *it) {
        ++g;
        TCheckInfo& ctx = checker.context;
        ctx.RecType = QStringLiteral("GRUPPONEGOZIO");
        ctx.GruppoID = num(gr, "MUI_GRUPPI_NEGOZI_ID");
        // This code is for the warnings and comes from the stored number: 7 gives N00007. The id
        // written to the file is built from positions instead, so the first group of the first
        // contract is N000001 whatever its stored number.
        ctx.GruppoCod = QStringLiteral("N%1").arg(num(gr, "CODICE_PROGR"), 5, 10, QLatin1Char('0'));
        // Cleared so that a warning on the group itself does not name a deal or tax line of the
        // group before.
        ctx.NegozioID = ctx.NegozioTassID = 0;
        TvixXMLNode* dn = adempimento_->AddNode(QStringLiteral("DatiNegozio"));
        const QString note = muitext::trimmed(str(gr, "ANNOTAZIONI"));
        if (!note.isEmpty())
            put.attr(dn, QStringLiteral("Annotazioni"), [&] { return checker.CheckTestoLibero(QStringLiteral("Annotazioni"), note, 100); });
        dn->AddAttribute(QStringLiteral("IdNegozio"), QStringLiteral("N") + pad3(k) + pad3(g));
        const double valore = amount(gr, "VALORE_COMPLESSIVO");
        // A value of zero leaves the attribute out.
        if (valore > 0)
            put.attr(dn, QStringLiteral("ValoreNegozio"), [&] { return checker.CheckImporto(QStringLiteral("ValoreNegozio"), valore); });
        if (!BuildListaNegozi(dn, ctx.GruppoID))
            return false;
    }
    return true;
}

// Writes the deals of one group, each with its parties, taxable amounts, flags and tax lines.
// False means that a deal names a party without an id in the file; a group without deals is
// accepted.
bool TPlicoXMLWriter::BuildListaNegozi(TvixXMLNode* dn, int gruppoId)
{
    Put put(checker);
    const auto it = dati_->negozi.constFind(gruppoId);
    if (it == dati_->negozi.constEnd())
        return true;
    for (const PlicoRecord& n : *it) {
        TCheckInfo& ctx = checker.context;
        // Set again for each deal, because BuildTassazione leaves the context on the last tax
        // line.
        ctx.RecType = QStringLiteral("NEGOZIO");
        ctx.NegozioID = num(n, "MUI_NEGOZIO_ID");
        ctx.NegozioCod = str(n, "CODICE_NEGOZIO");
        ctx.NegozioTassID = 0;
        TvixXMLNode* neg = dn->AddNode(QStringLiteral("Negozio"));
        put.attr(neg, QStringLiteral("CodiceNegozio"), [&] { return checker.CheckTestoLibero(QStringLiteral("CodiceNegozio"), ctx.NegozioCod, 4); });
        neg->AddAttribute(QStringLiteral("GaranziaPerDebitoNonProprio"), QStringLiteral("0"));
        QString aventi, danti;
        // Both lists are resolved before they are written. A deal without parties of a kind gives
        // an empty list, which is written as an empty attribute; a party that cannot be found
        // stops the build.
        if (!BuildIdSoggettiDA(QStringLiteral("A"), ctx.NegozioID, aventi)
            || !BuildIdSoggettiDA(QStringLiteral("D"), ctx.NegozioID, danti))
            return false;
        neg->AddAttribute(QStringLiteral("IdSoggettoAventeCausa"), aventi);
        neg->AddAttribute(QStringLiteral("IdSoggettoDanteCausa"), danti);
        neg->AddAttribute(QStringLiteral("ImmobileStrumentale"), QStringLiteral("0"));
        const double registro = amount(n, "IMPONIBILE_REGISTRO");
        const double ipocat = amount(n, "IPONIBILE_IPOCATASTALE");
        // The element is written when at least one amount is above zero, and then holds just those
        // that are, so an empty "Imponibili" does not appear.
        if (registro > 0 || ipocat > 0) {
            TvixXMLNode* imp = neg->AddNode(QStringLiteral("Imponibili"));
            if (registro > 0)
                put.attr(imp, QStringLiteral("Registro"), [&] { return checker.CheckImporto(QStringLiteral("Registro"), registro); });
            if (ipocat > 0)
                put.attr(imp, QStringLiteral("Ipocatastale"), [&] { return checker.CheckImporto(QStringLiteral("Ipocatastale"), ipocat); });
        }
        TvixXMLNode* info = neg->AddNode(QStringLiteral("InfoTassazione"));
        // The flags go through a static function that adds no warnings, so they are written
        // directly and not through Put.
        info->AddAttribute(QStringLiteral("Esente"), MuiChecker::CheckFlag(str(n, "ESENTE")));
        info->AddAttribute(QStringLiteral("SoggettoIVA"), MuiChecker::CheckFlag(str(n, "SOGG_IVA")));
        info->AddAttribute(QStringLiteral("EffettiSospesi"), MuiChecker::CheckFlag(str(n, "SOSPESO")));
        BuildTassazione(neg, ctx.NegozioID);
    }
    return true;
}

// Collects the ids of the deal's parties of one kind, separated by blanks: parties 1 and 3 of the
// first contract give "S000001 S000003". A deal with none of that kind gives an empty string and
// true.
bool TPlicoXMLWriter::BuildIdSoggettiDA(const QString& tipo, int negozioId, QString& out)
{
    out.clear();
    const auto it = dati_->negoziDA.constFind(negozioId);
    if (it == dati_->negoziDA.constEnd())
        return true;
    for (const PlicoRecord& r : *it) {
        if (str(r, "TIPO_DA") != tipo)
            continue;
        const QString id = GetIdSoggetto(num(r, "CONTRATTO_SOGGETTO_ID"));
        // The id must have been recorded by BuildDatiSoggetto, or the file would refer to a party
        // that it does not describe. No warning is added here, so unless other fields have some,
        // the user sees the general message.
        if (id.isEmpty())
            return false;
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += id;
    }
    return true;
}

void TPlicoXMLWriter::BuildTassazione(TvixXMLNode* neg, int negozioId)
{
    Put put(checker);
    const auto it = dati_->tassazioni.constFind(negozioId);
    if (it == dati_->tassazioni.constEnd())
        return;
    // The context moves to the tax line, so a warning on a rate or an amount can name the tax as
    // well as the deal set by the caller.
    for (const PlicoRecord& t : *it) {
        TCheckInfo& ctx = checker.context;
        ctx.RecType = QStringLiteral("TRIBUTO");
        ctx.NegozioTassID = num(t, "MUI_NEGOZI_TASS_ID");
        ctx.TributoCod = str(t, "CODICE_TRIBUTO");
        TvixXMLNode* tas = neg->AddNode(QStringLiteral("Tassazione"));
        put.attr(tas, QStringLiteral("CodiceTributo"), [&] { return checker.CheckTestoLibero(QStringLiteral("CodiceTributo"), ctx.TributoCod, 4); });
        const double aliquota = amount(t, "ALIQUOTA");
        // A rate of zero is left out, while the amount below is written even when it is zero.
        if (aliquota > 0)
            put.attr(tas, QStringLiteral("Aliquota"), [&] { return checker.CheckAliquota(QStringLiteral("Aliquota"), aliquota); });
        put.attr(tas, QStringLiteral("Importo"), [&] { return checker.CheckImporto(QStringLiteral("Importo"), amount(t, "IMPOSTA")); });
    }
}

void TPlicoXMLWriter::BuildTestoAtto(const PlicoRecord& c)
{
    Put put(checker);
    TCheckInfo& ctx = checker.context;
    // Marks the warnings that follow as belonging to the deed text and not to a party or a deal.
    // BuildAdempimento sets it back for the next contract.
    ctx.AdempTestoAtto = true;
    ctx.SoggID = ctx.GruppoID = ctx.NegozioID = ctx.NegozioTassID = 0;
    TvixXMLNode* testo = adempimento_->AddNode(QStringLiteral("TestoAtto"));
    // The text is checked as stored and escaped afterwards, so the check sees the characters and
    // not their entities. Line breaks are allowed here, unlike in the other values.
    put.text(testo, QStringLiteral("TestoLibero"), [&] { return XmlEscape(checker.CheckTestoAtto(str(c, "TESTO_ATTO"))); },
             true, QStringLiteral("TestoAtto"));
    // The numbers are repeated from the same columns as in ChiaveAdempimento, so the text and the
    // key of a contract agree.
    put.text(testo, QStringLiteral("PrimoNumeroRepertorio"), [&] { return checker.CheckTesto(QStringLiteral("PrimoNumeroRepertorio"), str(c, "NUMERO_CONTRATTO"), 7); });
    if (!str(c, "MUI_REPERTORIO_N2").isEmpty())
        put.text(testo, QStringLiteral("SecondoNumeroRepertorio"), [&] { return checker.CheckTesto(QStringLiteral("SecondoNumeroRepertorio"), str(c, "MUI_REPERTORIO_N2"), 5); });
}

// Reads, builds, checks and writes one envelope, and returns true only when the file has been
// written. The failures shown here end in a message to the user and false, so the caller need not
// explain them. The function that opens a contract is passed on to the list of warnings.
bool TPlicoXMLWriter::CreaPlicoXML(QString& fileName, bool integrazione, const PlicoRow& p,
                                   const std::vector<int>& contratti, OpenAdempimentoFn openAdempimento)
{
    // Build clears these too, but a failed read returns before it, and the warnings of the last
    // envelope would then still be there.
    checker.Clear();
    idSoggetti_.clear();
    // Set before the work starts, so the caller has the path even when the result is false and no
    // file was written.
    fileName = PlicoFileName(LocalSettings.Directory.FilePlichiMUI_XMLDir, p.progr);
    try {
        PlicoDati dati;
        if (!ReadPlicoDati(p, contratti, integrazione, dati))
            return false;
        // This encoding is the reason why PlicoCharProblem refuses characters above U+00FF; a
        // change here must be matched there.
        TvixXMLTree tree(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
        tree.DocType = QStringLiteral("Telematico");
        tree.DTDPath = QStringLiteral("Unico16042008.dtd");
        bool ok = Build(p, contratti, integrazione, dati, tree);
        // A single warning stops the file even when the tree was built to its end, since the
        // refused value is in it.
        if (ok && !checker.warnings.empty())
            ok = false;
        if (!ok) {
            // A build can fail without a warning, as with a missing official or bank or a deal
            // whose party has no id. An empty list would tell the user nothing, so a general
            // message takes its place.
            if (checker.warnings.empty())
                ui::showWarning(QStringLiteral("Impossibile creare il plico."), kAttenzione);
            else
                ShowSegnalazioni(QStringLiteral("Plico n. %1").arg(p.progr), checker.warnings, std::move(openAdempimento));
            return false;
        }
        // The folder is created when it is missing; mkpath also succeeds when it is already there.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QString error;
        if (!tree.CreateDocument(fileName, &error)) {
            ui::showWarning(QStringLiteral("Errore durante la creazione del plico.\r%1").arg(error), kAttenzione);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Exceptions from the build or the writing stop here, so the caller has only the result to
        // test. Those of the reads are caught earlier, in ReadPlicoDati.
        ui::showWarning(QStringLiteral("Errore durante la creazione del plico.\r%1").arg(QString::fromUtf8(e.what())),
                        kAttenzione);
        return false;
    }
}

// Gathers the envelope being edited from the open data sets and passes it to the other overload.
// The envelope's set must be open; a closed set of contracts counts as an empty list.
bool TPlicoXMLWriter::CreaPlicoXML(QString& fileName, bool integrazione, OpenAdempimentoFn openAdempimento)
{
    db::DataSet* plico = dm->dataSet(QStringLiteral("IBttPlicoMUI"));
    db::DataSet* righe = dm->dataSet(QStringLiteral("IBttPlicoMUIContratti"));
    if (!plico || !plico->isActive()) {
        ui::showWarning(QStringLiteral("Impossibile creare il plico."), kAttenzione);
        return false;
    }
    std::vector<std::pair<int, int>> ordered;  // NORD, CONTRATTO_ID
    if (righe && righe->isActive()) {
        const int nord = righe->fieldIndex(QStringLiteral("NORD"));
        const int id = righe->fieldIndex(QStringLiteral("CONTRATTO_ID"));
        for (int r = 0; r < righe->recordCount(); ++r)
            ordered.emplace_back(righe->valueAt(r, nord).toInt(), righe->valueAt(r, id).toInt());
    }
    // The file follows NORD, not the order of the rows. Rows (2, 70), (1, 55), (2, 61) give the
    // contracts 55, 70, 61: the stable sort leaves rows with the same NORD in the order in which
    // they were read.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> contratti;
    for (const auto& [nord, id] : ordered)
        contratti.push_back(id);
    return CreaPlicoXML(fileName, integrazione, PlicoRowFrom(*plico), contratti, std::move(openAdempimento));
}

} // namespace qrv
