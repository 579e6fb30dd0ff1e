#pragma once
// The data of the M.U.I. envelopes: the data sets IBttPlicoMUI (the list
// and the envelope being edited) and IBttPlicoMUIContratti (its contracts),
// and the data-module routines that open, number and count them.

#include <QString>
#include <QVariantMap>

namespace qrv {

namespace db {
class DataSet;
}

// The data sets, defined on the data module's main connection on first use.
db::DataSet* PlicoMUIDataSet();
db::DataSet* PlicoMUIContrattiDataSet();

// The query of the envelope list: the state when given, the user and the
// office when above 0, and the logged user's profile ("O": own envelopes;
// "D": envelopes of the user's offices); newest sending number first.
struct PlichiQuery {
    QString sql;
    QVariantMap params;
};
PlichiQuery BuildPlichiMUIQuery(const QString& stato, int utenteId, int ufficioId, int loggedUserId,
                                const QString& profile);

// Reopens IBttPlicoMUI with the filters above (wait cursor); on failure
// "Errore durante l'apertura di PlichiMUIOpen." and false.
bool PlichiMUIOpen(const QString& AStato, int AUtente, int AUfficio);

// The next sending number. The number is reserved at once in its own short
// transaction (configuration key PLICHI_MUI_PROGR, beside the highest
// stored PROGR), so two workstations asking at the same time never get the
// same one and a number handed out is never handed out again. A counter
// held by another workstation is waited for at most
// kPlichiProgrLockTimeout seconds. 0 after a warning when it cannot be read.
int PlichiMUI_Get_Num_Prog();
inline constexpr const char* kPlichiProgrKey = "PLICHI_MUI_PROGR";
inline constexpr int kPlichiProgrLockTimeout = 3;

// The next NORD of an envelope's contracts (1 for the first); 0 after a
// warning when it cannot be read. Read in the main transaction, so rows
// posted but not yet committed count.
int PlichiMUI_Num_Ord(int APlicoMUI_ID);

// The envelopes that hold a contract (their sending numbers, ascending).
QList<int> PlichiOfContratto(int contrattoId);

} // namespace qrv
