/*
 * Reads ModRR requests by filter and user profile, follows the current one with its acts, fills in
 * new requests and checks them before use. ModRROpen puts the SQL and parameters from
 * BuildModRRQuery into the shared data set "IBttModRR"; ModRRItemsOpen then reads the acts of its
 * current row and has to be called again when that row changes. CheckModRR reads the acts from the
 * database, not from the data set, and renumbers them on the way, so acts must be posted before it
 * runs.
 */
#include "filings/forms/ModRR.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegistry.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "filings/forms/FormsCommon.h"
#include "register/widgets/DialogConventions.h"

#include <QDate>

namespace qrv {

namespace {
// The condition 1=1 holds for every row; it lets the filters be appended as " and ..." in whatever
// combination is set.
const QString kSelect = QStringLiteral(
    "select RR.*, U.USERNAME as LK_UTENTE, UF.DENOMINAZIONE as LK_UFFICIO from MODRR RR "
    "left outer join UTENTI U on U.UTENTE_ID = RR.UTENTE_ID "
    "left outer join UFFICI UF on UF.UFFICIO_ID = RR.UFFICIO_ID where 1=1");
}

ModRRQuery BuildModRRQuery(const QString& stato, int utenteId, int ufficioId, int loggedUserId,
                           const QString& profile)
{
    ModRRQuery q;
    q.sql = kSelect;
    // A clause and its parameter are added together, so ModRROpen() can bind the whole map without
    // meeting a name the SQL lacks. An empty state or an id of 0 means no filter.
    if (!stato.isEmpty()) {
        q.sql += QStringLiteral(" and RR.STATO = :STATO");
        q.params.insert(QStringLiteral("STATO"), stato);
    }
    if (utenteId > 0) {
        q.sql += QStringLiteral(" and RR.UTENTE_ID = :UTENTE");
        q.params.insert(QStringLiteral("UTENTE"), utenteId);
    }
    if (ufficioId > 0) {
        q.sql += QStringLiteral(" and RR.UFFICIO_ID = :UFFICIO");
        q.params.insert(QStringLiteral("UFFICIO"), ufficioId);
    }
    // The profile limit comes on top of the chosen filters and cannot be widened by them. Profile
    // O sees its own requests: with utenteId 7 and logged user 3 the two conditions exclude each
    // other and no row is returned. Profile D sees the requests of the offices linked to the user
    // in UTENTI_UFFICI; other profiles get no further condition.
    if (profile == QLatin1String("O")) {
        q.sql += QStringLiteral(" and RR.UTENTE_ID = :LOGGED");
        q.params.insert(QStringLiteral("LOGGED"), loggedUserId);
    } else if (profile == QLatin1String("D")) {
        q.sql += QStringLiteral(
            " and RR.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU where UU.UTENTE_ID = :LOGGED)");
        q.params.insert(QStringLiteral("LOGGED"), loggedUserId);
    }
    q.sql += QStringLiteral(" order by RR.DATA_COMPILAZIONE desc, RR.MODRR_ID desc");
    return q;
}

db::DataSet* ModRRDataSet()
{
    if (db::DataSet* ds = dm->dataSet(QStringLiteral("IBttModRR")))
        return ds;
    return dm->addDataSet(QStringLiteral("IBttModRR"), kSelect + QStringLiteral(" order by RR.DATA_COMPILAZIONE desc"),
                          QStringLiteral("MODRR"), QStringLiteral("MODRR_ID"));
}

db::DataSet* ModRRItemsDataSet()
{
    if (db::DataSet* ds = dm->dataSet(QStringLiteral("IBttModRRItems")))
        return ds;
    return dm->addDataSet(QStringLiteral("IBttModRRItems"),
                          QStringLiteral("select * from MODRR_ITEMS where MODRR_ID = :MODRR_ID order by NORD"),
                          QStringLiteral("MODRR_ITEMS"), QStringLiteral("MODRR_ITEMS_ID"), ModRRDataSet());
}

bool ModRROpen(const QString& stato, int utenteId, int ufficioId)
{
    ui::WaitCursorGuard wait;
    try {
        db::DataSet* ds = ModRRDataSet();
        // Called for its effect: it creates the acts data set if dm does not hold it yet.
        ModRRItemsDataSet();
        const ModRRQuery q = BuildModRRQuery(stato, utenteId, ufficioId, UserLogged.user_id, UserLogged.profilo);
        // The data set is closed before its SQL is replaced, and the parameters are set after the
        // new text that names them. If a step fails, the exception becomes a warning and a false
        // result.
        ds->close();
        ds->setSelectSql(q.sql);
        for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
            ds->setParam(it.key(), it.value());
        ds->open();
        return true;
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("Errore durante l'apertura di ModRROpen."));
        return false;
    }
}

void ModRRItemsOpen()
{
    db::DataSet* rr = ModRRDataSet();
    db::DataSet* items = ModRRItemsDataSet();
    // The current act is remembered before close() and found again after open(), so a refresh
    // keeps the place. A closed request data set binds 0.
    const QVariant key = items->isActive() && !items->isEmpty() ? items->keyValue() : QVariant();
    items->close();
    items->setParam(QStringLiteral("MODRR_ID"), rr->isActive() ? rr->value(QStringLiteral("MODRR_ID")).toInt() : 0);
    items->open();
    if (key.isValid())
        items->locateKey(key);
}

std::optional<int> ModRR_Get_Num_Ord(int modrrId)
{
    return NextNumOrd(QStringLiteral("MODRR_ITEMS"), QStringLiteral("MODRR_ID"), modrrId);
}

int ModRRRenumber(int modrrId)
{
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;
    db::Query q(d, t,
                QStringLiteral("select MODRR_ITEMS_ID, NORD from MODRR_ITEMS where MODRR_ID = :ID "
                               "order by NORD, MODRR_ITEMS_ID"));
    q.bind(QStringLiteral("ID"), modrrId).execute();
    // The rows are copied out and the query closed before the updates change the column it is
    // ordered by.
    const std::vector<db::Row> rows = q.fetchAll();
    q.close();
    // First every act that moves takes its new number negated (no positive
    // number is touched), then the numbers turn positive: the unique key on
    // (MODRR_ID, NORD) never sees two equal numbers.
    int moved = 0, k = 0;
    // With acts numbered 1, 3 and 4, the first stays, the others become -2 and -3, and the last
    // update turns them into 2 and 3; the result is 2. A null number counts as out of place, and
    // equal numbers are ordered by id.
    for (const db::Row& r : rows) {
        ++k;
        if (r[1].isNull() || r[1].toInt() != k) {
            db::Query::exec(d, t, QStringLiteral("update MODRR_ITEMS set NORD = :N where MODRR_ITEMS_ID = :I"),
                            {{QStringLiteral("N"), -k}, {QStringLiteral("I"), r[0]}});
            ++moved;
        }
    }
    if (moved)
        db::Query::exec(d, t, QStringLiteral("update MODRR_ITEMS set NORD = -NORD where MODRR_ID = :ID and NORD < 0"),
                        {{QStringLiteral("ID"), modrrId}});
    return moved;
}

// Writes into the current row of "IBttModRR", which must already be in edit or insert. Texts are
// cut to the lengths given here, so an address longer than 64 characters loses its end.
void ModRRSegretarioCopiaDati(const TSoggettoInfo& s)
{
    db::DataSet* rr = ModRRDataSet();
    rr->setValue(QStringLiteral("RICHIEDENTE"), (s.cognome + QStringLiteral(" ") + s.nome).left(128));
    rr->setValue(QStringLiteral("INDIRIZZO"), s.indirizzo_resid.left(64));
    rr->setValue(QStringLiteral("NCIVICO"), s.numero_civico_resid.left(8));
    rr->setValue(QStringLiteral("CITTA"), s.citta_resid.left(64));
    rr->setValue(QStringLiteral("CAP"), s.cap_resid.left(8));
    rr->setValue(QStringLiteral("PROV"), s.prov_resid.left(32));
    rr->setValue(QStringLiteral("CODFIS"), s.codfis.left(16));
}

void ModRRInitNewRec(db::DataSet& rr)
{
    rr.setValue(QStringLiteral("DATA_COMPILAZIONE"), QDate::currentDate());
    rr.setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
    // The office is preset when the lookup is open and holds exactly one; with several the field
    // is left for the user, and CheckModRR() refuses a request without it.
    if (db::DataSet* uffici = dm->IBqrUfficiLookup; uffici && uffici->isActive() && uffici->recordCount() == 1)
        rr.setValue(QStringLiteral("UFFICIO_ID"), uffici->valueAt(0, uffici->fieldIndex(QStringLiteral("UFFICIO_ID"))));
    rr.setValue(QStringLiteral("STATO"), QStringLiteral("B"));
    // The copy goes through ModRRDataSet() and not through rr, so rr has to be that same data set.
    // Without a secretary on record (id 0) the applicant fields are left as they are.
    const TSoggettoInfo segretario = dm->GetSegreatarioEnte();
    if (segretario.soggetto_id > 0)
        ModRRSegretarioCopiaDati(segretario);
    if (dm->ConfManager)
        rr.setValue(QStringLiteral("UFFICIO"), dm->ConfManager->UffRegDenominazione.left(64));
}

QStringList CheckModRRItemLines(const QVariantMap& act)
{
    QStringList l;
    // A missing or null number reads as 0 and is refused along with negative ones.
    if (act.value(QStringLiteral("NORD")).toInt() < 1)
        l << QStringLiteral("NUMERO ORDINE non valido;");
    if (!act.value(QStringLiteral("DATA")).toDate().isValid())
        l << QStringLiteral("DATA campo obligatorio;");
    if (act.value(QStringLiteral("NUMERO_CONTRATTO")).toString().trimmed().isEmpty())
        l << QStringLiteral("NUMERO REPERTORIO campo obligatorio;");
    // Compared in cents, so an amount that rounds to 0.00 is refused like a missing one.
    if (!(toCents(act.value(QStringLiteral("IMPORTO_REGISTRO")).toDouble()) > 0))
        l << QStringLiteral("IMPORTO REGISTRO campo obligatorio;");
    return l;
}

QString CheckModRR(const QVariantMap& r)
{
    // A field absent from the map counts as blank, as does one holding just spaces.
    const auto blank = [&r](const char* f) { return r.value(QString::fromLatin1(f)).toString().trimmed().isEmpty(); };
    QStringList l;
    if (r.value(QStringLiteral("UTENTE_ID")).toInt() < 1)
        l << QStringLiteral("UTENTE campo obligatorio");
    if (r.value(QStringLiteral("UFFICIO_ID")).toInt() < 1)
        l << QStringLiteral("UFFICIO campo obligatorio");
    if (blank("UFFICIO"))
        l << QStringLiteral("UFFICIO campo obligatorio;");
    if (blank("RICHIEDENTE"))
        l << QStringLiteral("RICHIEDENTE campo obligatorio;");
    if (blank("CITTA"))
        l << QStringLiteral("DOMICILIO campo obligatorio;");
    if (blank("PROV"))
        l << QStringLiteral("PROVINCIA DOMICILIO campo obligatorio;");
    if (blank("CAP"))
        l << QStringLiteral("CAP DOMICILIO campo obligatorio");
    if (blank("INDIRIZZO"))
        l << QStringLiteral("VIA campo obligatorio");
    if (blank("CODFIS"))
        l << QStringLiteral("CODICE FISCALE campo obligatorio;");
    const int id = r.value(QStringLiteral("MODRR_ID")).toInt();
    // Counts the posted acts in the table; a request without an id reads as 0.
    const int acts = db::Query::scalar(dm->Database, dm->Transaction,
                                       QStringLiteral("select count(*) from MODRR_ITEMS where MODRR_ID = :ID"),
                                       {{QStringLiteral("ID"), id}})
                         .toInt();
    if (acts == 0)
        l << QStringLiteral("Almeno un atto deve essere inserito nella richiesta;");
    // The acts are looked at once the request itself is complete, so a failed first part returns
    // without renumbering.
    if (!l.isEmpty())
        return FormatSegnalazioni(l);

    // Renumbering comes before the select, so the "Num ord." in the messages is the number the act
    // has from now on. It writes to the database even when the checks below then find something.
    ModRRRenumber(id);
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select NORD, DATA, NUMERO_CONTRATTO, IMPORTO_REGISTRO from MODRR_ITEMS "
                               "where MODRR_ID = :ID order by NORD"));
    q.bind(QStringLiteral("ID"), id).execute();
    QString text;
    // An act with faults adds one line per fault, each starting with \r, and then a rule of 58
    // dashes; an act in order adds nothing. If act 2 lacks its date and amount, the text holds two
    // lines for number 2 and one rule.
    while (q.next()) {
        const int k = q.value(0).toInt();
        QString items;
        if (!q.value(1).toDate().isValid())
            items += QStringLiteral("\rNum ord. %1: DATA campo obbligatorio;").arg(k);
        if (q.value(2).toString().trimmed().isEmpty())
            items += QStringLiteral("\rNum ord. %1: NUM. REPERTORIO/CONTROPARTE campo obbligatorio;").arg(k);
        if (!(toCents(q.value(3).toDouble()) > 0))
            items += QStringLiteral("\rNum ord. %1: IMPORTO REGISTRO campo obbligatorio;").arg(k);
        if (!items.isEmpty())
            text += items + QStringLiteral("\r") + QString(58, QLatin1Char('-'));
    }
    q.close();
    // An empty result tells the caller that the request passed; otherwise the heading is put in
    // front of the collected lines.
    if (text.isEmpty())
        return {};
    return QString::fromUtf8(kSegnalazioniHeading) + QStringLiteral("\r") + text;
}

} // namespace qrv
