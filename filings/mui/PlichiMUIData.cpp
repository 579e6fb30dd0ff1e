/*
 * Reads the MUI envelopes and their contracts through two linked data sets of the data module, and
 * hands out the numbers they need. The list is opened by building a filtered select, putting it
 * into the envelope data set and binding its parameters; the contracts' data set takes its
 * envelope from that one. Numbers for new envelopes come from a counter row in CONF, taken in a
 * transaction of their own, while the other reads use the data module's shared transaction. The
 * functions that show a warning on failure then return false or 0, so callers must test the
 * result.
 */
#include "filings/mui/PlichiMUIData.h"

#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/ui/UiSeams.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace qrv {

namespace {

// Left joins keep an envelope in the list even when its user, office, bank or public official is
// missing; the LK_ column is then null. The SEGRET test belongs to the join condition for the same
// reason: in a where clause it would drop envelopes without such a subject. The text ends before
// any where or order by, since both are appended later.
const QString kPlicoSelect = QStringLiteral(
    "select P.*, U.USERNAME as LK_UTENTE, F.DENOMINAZIONE as LK_UFFICIO, B.DENOMINAZIONE as LK_BANCA, "
    "S.COD_FIS as LK_PU_CODFIS from PLICHI_MUI P "
    "left outer join UTENTI U on U.UTENTE_ID = P.UTENTE_ID "
    "left outer join UFFICI F on F.UFFICIO_ID = P.UFFICIO_ID "
    "left outer join BANCHE B on B.BANCA_ID = P.BANCA_ID "
    "left outer join SOGGETTI S on S.SOGGETTO_ID = P.PUBBLICO_UFFICIALE_ID and S.TIPO_SOGGETTO = 'SEGRET'");

// One envelope's contracts in NORD order. The parameter has the name of the envelope's key column,
// through which the rows are tied to the master data set.
const QString kContrattiSelect = QStringLiteral(
    "select PC.*, C.NUMERO_CONTRATTO as LK_NUMERO_CONTRATTO, C.DATA_CONTRATTO as LK_DATA_CONTRATTO, "
    "T.DESCRIZIONE as LK_TIP_CONTRATTO, C.MUI_ATTO_DESCR_C128T as LK_ATTO_DESCR, "
    "C.IMPONIBILE_CONTRATTO as LK_IMPONIBILE_CONTRATTO from PLICHI_MUI_CONTRATTI PC "
    "left outer join CONTRATTI C on C.CONTRATTO_ID = PC.CONTRATTO_ID "
    "left outer join TIP_CONTRATTI T on T.TIP_CONTRATTO_COD = C.TIPO_CONTRATTO_COD "
    "where PC.PLICHI_MUI_ID = :PLICHI_MUI_ID order by PC.NORD");

} // namespace

// Starts with the unfiltered list, highest PROGR first; PlichiMUIOpen replaces this select with
// the filtered one before it opens the data set.
db::DataSet* PlicoMUIDataSet()
{
    return dm->addDataSet(QStringLiteral("IBttPlicoMUI"), kPlicoSelect + QStringLiteral(" order by P.PROGR desc"),
                          QStringLiteral("PLICHI_MUI"), QStringLiteral("PLICHI_MUI_ID"));
}

// Passes the envelope data set as master, so asking for the contracts also sets up the envelopes.
db::DataSet* PlicoMUIContrattiDataSet()
{
    return dm->addDataSet(QStringLiteral("IBttPlicoMUIContratti"), kContrattiSelect,
                          QStringLiteral("PLICHI_MUI_CONTRATTI"), QStringLiteral("PLICHI_MUI_CONTRATTI_ID"),
                          PlicoMUIDataSet());
}

// Builds the list's select without touching the database. An empty stato and ids of 0 or less add
// no condition; the others are joined with "and", their values passed as parameters rather than
// written into the SQL. For example, ufficioId 3 with profile "D" and no other filter gives "where
// P.UFFICIO_ID = :UFFICIO and P.UFFICIO_ID in (...)", with UFFICIO = 3 and LOGGED = the logged
// user.
PlichiQuery BuildPlichiMUIQuery(const QString& stato, int utenteId, int ufficioId, int loggedUserId,
                                const QString& profile)
{
    QStringList where;
    PlichiQuery q;
    if (!stato.isEmpty()) {
        where << QStringLiteral("P.STATO = :STATO");
        q.params.insert(QStringLiteral("STATO"), stato);
    }
    if (utenteId > 0) {
        where << QStringLiteral("P.UTENTE_ID = :UTENTE");
        q.params.insert(QStringLiteral("UTENTE"), utenteId);
    }
    if (ufficioId > 0) {
        where << QStringLiteral("P.UFFICIO_ID = :UFFICIO");
        q.params.insert(QStringLiteral("UFFICIO"), ufficioId);
    }
    // The profile narrows the chosen filters and does not replace them: "O" sees the user's own
    // envelopes, "D" those of the offices linked to the user. An "O" user who filters by someone
    // else therefore gets an empty list. Other profiles add no restriction.
    if (profile == QLatin1String("O")) {
        where << QStringLiteral("P.UTENTE_ID = :LOGGED");
        q.params.insert(QStringLiteral("LOGGED"), loggedUserId);
    } else if (profile == QLatin1String("D")) {
        where << QStringLiteral("P.UFFICIO_ID in (select UU.UFFICIO_ID from UTENTI_UFFICI UU where UU.UTENTE_ID = :LOGGED)");
        q.params.insert(QStringLiteral("LOGGED"), loggedUserId);
    }
    q.sql = kPlicoSelect;
    if (!where.isEmpty())
        q.sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    q.sql += QStringLiteral(" order by P.PROGR desc");
    return q;
}

bool PlichiMUIOpen(const QString& AStato, int AUtente, int AUfficio)
{
    ui::WaitCursorGuard wait;
    try {
        db::DataSet* ds = PlicoMUIDataSet();
        PlicoMUIContrattiDataSet();
        const PlichiQuery q = BuildPlichiMUIQuery(AStato, AUtente, AUfficio, UserLogged.user_id, UserLogged.profilo);
        // The old result is closed before the select changes, and the parameters follow the new
        // text because their names depend on the filters in use.
        ds->close();
        ds->setSelectSql(q.sql);
        for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
            ds->setParam(it.key(), it.value());
        // The envelopes' contracts are not shown by the list: they are read
        // when the envelope editor opens (and follow the list from then on),
        // not at every open and row click of the list.
        ds->open();
        return true;
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("Errore durante l'apertura di PlichiMUIOpen."));
        return false;
    }
}

// Returns the next envelope number, or 0 after a warning. The number is committed here, before any
// envelope uses it, so an envelope that is then not saved leaves a gap in the sequence.
int PlichiMUI_Get_Num_Prog()
{
    db::TxOptions options;
    options.wait = true;  // workstations asking together queue on the counter row
    // ... but never longer than a few seconds: a workstation stuck between
    // its update and its commit must not freeze the others.
    options.lockTimeoutSeconds = kPlichiProgrLockTimeout;
    const QString key = QString::fromLatin1(kPlichiProgrKey);
    QString lastError;
    QElapsedTimer waited;
    // Started once, outside the loop, so the time-out test below counts the waiting of all
    // attempts together.
    waited.start();
    for (int attempt = 0; attempt < 50; ++attempt) {
        db::Transaction tr(dm->Database, options);
        try {
            // Takes the counter row first: the next asker waits here.
            const quint64 locked = db::Query::exec(dm->Database, tr,
                                                   QStringLiteral("update CONF set VAL_INT = VAL_INT where PARAM = :P"),
                                                   {{QStringLiteral("P"), key}});
            // No row updated means the counter does not exist yet. Two workstations may both get
            // here; the one whose insert fails as a duplicate goes round again and finds the row.
            if (locked == 0)
                db::Query::exec(dm->Database, tr,
                                QStringLiteral("insert into CONF (PARAM, VAL_INT) values (:P, 0)"),
                                {{QStringLiteral("P"), key}});
            const int last = db::Query::scalar(dm->Database, tr,
                                               QStringLiteral("select VAL_INT from CONF where PARAM = :P"),
                                               {{QStringLiteral("P"), key}})
                                 .toInt();
            const int highest = db::Query::scalar(dm->Database, tr,
                                                  QStringLiteral("select coalesce(max(PROGR), 0) from PLICHI_MUI"))
                                    .toInt();
            // The larger of counter and table wins, so a counter that is new or behind cannot
            // repeat a number in use: last 0 and highest 41 give 42, last 45 and highest 41 give
            // 46.
            const int next = std::max(last, highest) + 1;
            db::Query::exec(dm->Database, tr, QStringLiteral("update CONF set VAL_INT = :V where PARAM = :P"),
                            {{QStringLiteral("V"), next}, {QStringLiteral("P"), key}});
            tr.commit();
            return next;
        } catch (const db::FbError& e) {
            try {
                // A failing rollback is swallowed so that the first error still decides between
                // retrying and giving up.
                tr.rollback();
            } catch (...) {
            }
            lastError = e.message();
            // A counter held longer than the time-out (the engine reports the
            // expired wait as a conflict, or as a lock time-out): give up
            // with a word rather than keep this workstation waiting.
            if (e.hasCode(db::gds::lock_timeout)
                || (e.isLockConflict() && waited.hasExpired(kPlichiProgrLockTimeout * 1000))) {
                ui::showWarning(QStringLiteral("Il numero progressivo di invio è in uso da un'altra postazione, che "
                                               "non lo ha ancora rilasciato.\rRiprovare tra qualche istante."));
                return 0;
            }
            // Another workstation took or created the counter meanwhile: ask again.
            if (e.isLockConflict() || e.isDuplicateKey() || e.hasCode(db::gds::deadlock)
                || e.hasCode(db::gds::update_conflict)) {
                // The pause grows by 5 ms per attempt, from 5 ms to 250 ms at the fiftieth, so
                // colliding workstations drift apart.
                QThread::msleep(static_cast<unsigned long>(5 + attempt * 5));
                continue;
            }
            break;
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
            break;
        }
    }
    ui::showWarning(QStringLiteral("Errore durante la chiamata PlichiMUI_Get_Num_Prog.\r%1").arg(lastError));
    return 0;
}

// Next position within one envelope: 1 when it has no contracts, otherwise one above the highest,
// so NORD 1, 2 and 5 give 6 and gaps stay unfilled. 0 means the read failed.
int PlichiMUI_Num_Ord(int APlicoMUI_ID)
{
    try {
        return db::Query::scalar(dm->Database, dm->Transaction,
                                 QStringLiteral("select coalesce(max(NORD), 0) + 1 from PLICHI_MUI_CONTRATTI "
                                                "where PLICHI_MUI_ID = :ID"),
                                 {{QStringLiteral("ID"), APlicoMUI_ID}})
            .toInt();
    } catch (const std::exception& e) {
        ui::showWarning(QStringLiteral("Errore durante la chiamata PlichiMUI_Num_Ord.\r%1").arg(QString::fromUtf8(e.what())));
        return 0;
    }
}

// Numbers of the envelopes that contain the contract, ascending, each once even if the contract is
// listed twice in one envelope; empty when there are none. Database errors are not caught here and
// reach the caller.
QList<int> PlichiOfContratto(int contrattoId)
{
    QList<int> out;
    db::Query q(dm->Database, dm->Transaction,
                QStringLiteral("select distinct P.PROGR from PLICHI_MUI_CONTRATTI PC join PLICHI_MUI P "
                               "on P.PLICHI_MUI_ID = PC.PLICHI_MUI_ID where PC.CONTRATTO_ID = :ID order by 1"));
    q.bind(QStringLiteral("ID"), contrattoId);
    for (const auto& r : q.fetchAll())
        out << r.value(0).toInt();
    return out;
}

} // namespace qrv
