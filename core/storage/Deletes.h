#pragma once
// Guarded and cascading deletes. The delete buttons of the list windows call
// these routines instead of deleting directly: each works on the current row
// of its data module data set, refuses while other data still refer to the
// row, asks for confirmation, probes the row lock so that a row open in
// another workstation's dialog is not removed under it, and deletes the row
// with its detail rows (and stored documents) as one unit, committed or
// rolled back together. Each answers true when the row was deleted.

#include <QString>
#include <QVariant>
#include <optional>

namespace qrv {

namespace db {
class DataSet;
}

// --- guarded deletes of a list window's current row
// IBttContratti; the contract list has asked its own confirmation before.
// Removes the contract's attachments (with their documents), parties, Mod. 69
// forms, deal groups, F23 forms and its four documents, in both databases.
bool DeleteContratto();
bool DeleteAzienda();      // IBttAziende, a SOGGETTI row of type "AZIENDA"
bool DeleteSoggetto();     // IBttPrivati, a SOGGETTI row of type "PRIVATO"
bool DeleteUtente();       // IBttUtenti
bool DeleteUfficio();      // IBttUffici
bool DeleteSegretario();   // IBttSegretari, a SOGGETTI row of type "SEGRET"
bool DeleteBanca();        // IBttBanche
bool DeleteTipAllegato();  // IBttTipAllegati; never a predefined type (CODICE_INTERNO)
bool DeleteModRR();        // IBttModRR, with its MODRR_ITEMS
// IBttPlicoMUI, with its PLICHI_MUI_CONTRATTI rows and its receipt document.
bool DeletePlicoMUI();

// --- cascades the editors also call on their own: they delete, answer true
// on success and false at the first failure, and neither confirm, probe nor
// commit (the caller owns both transactions and has selected the record's
// file-storage year).
// Every MOD69 of the current contract (IBttContratti) with its delegators,
// frames B, C (with both kinds of causa rows) and D and its two receipts.
bool DeleteMod69Details();
// The current MOD69 of IBttMod69 with the same details; false when none.
bool DeleteMod69();
// The current deal of IBttContrattiMuiNegozi with its parties ("D", "A") and
// tax lines; false when there is no current deal.
bool DeleteMuiNegozio();
// The current group of IBttContrattiMuiGruppiNegozi with all its deals as
// above; false when there is no current group.
bool DeleteMuiGruppoNegozi();

// After a delete that failed and was undone the row may already be gone from
// the data set while the database has it back: shows it again (read again
// when it is not found) and makes it current. Failures are logged only.
void RestoreDeletedRow(db::DataSet& ds, const QVariant& key);

// Whether any row of table has column = id. Only the (table, column) pairs
// the guarded deletes test are accepted. When the count cannot be made the
// warning "Errore durante la chiamata CheckIfInUse." is shown and the answer
// is empty: the callers then refuse the delete, since the row may be in use.
std::optional<bool> CheckIfInUse(const QString& table, const QString& column, int id);

} // namespace qrv
