#pragma once
// The Mod. RR requests of registration: the list's data set and its query
// with the filters and the profile restriction, the acts of a request, their
// order numbers and renumbering, the applicant copied from a party, the
// defaults of a new request and the checks of the editor and of an act.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace qrv {

namespace db {
class DataSet;
}
struct TSoggettoInfo;

// "IBttModRR" (with LK_UTENTE, LK_UFFICIO) and "IBttModRRItems" (the acts
// of the current request ordered by NORD); created on first use.
db::DataSet* ModRRDataSet();
db::DataSet* ModRRItemsDataSet();

// The list query: "select * from MODRR RR where 1=1" with one bound
// condition per filter and the profile restriction of the logged user.
struct ModRRQuery {
    QString sql;
    QVariantMap params;
};
ModRRQuery BuildModRRQuery(const QString& stato, int utenteId, int ufficioId, int loggedUserId,
                           const QString& profile);
// Reopens the list; false (after "Errore durante l'apertura di ModRROpen.")
// when it cannot be opened.
bool ModRROpen(const QString& stato, int utenteId, int ufficioId);
// Reopens the acts of the current request (also one being appended).
void ModRRItemsOpen();

// The next NORD of a request's acts; empty (after a warning) when the
// query fails.
std::optional<int> ModRR_Get_Num_Ord(int modrrId);

// Numbers the request's acts 1..n in their order, never two acts with the
// same number at any moment; the number of acts renumbered.
int ModRRRenumber(int modrrId);

// Copies a person into the applicant columns of the current request.
void ModRRSegretarioCopiaDati(const TSoggettoInfo& soggetto);
// The defaults of a new request (today, the logged user, the only office of
// the office look-up, "B", the authority's secretary, the revenue office).
void ModRRInitNewRec(db::DataSet& rr);

// The act dialog's items, in their order.
QStringList CheckModRRItemLines(const QVariantMap& act);
// The editor's request items (step 1), then the act pass (step 2) on the
// acts as stored, renumbering them first. Empty when the request may be
// saved; otherwise the full warning text.
QString CheckModRR(const QVariantMap& request);

} // namespace qrv
