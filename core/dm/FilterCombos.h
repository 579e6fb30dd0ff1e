#pragma once
// The filter combo boxes of the list windows: kind of contract, user, office
// and state. The first item of each stands for "no filter" and carries no
// value; the other items carry the code or id they stand for (item data).
// Filling never fires the box's change signals.

#include <QString>

class QComboBox;

namespace qrv {

// Removes every item together with the value it carries.
void ClearComboObjects(QComboBox* combo);

// "<Filtro Tipologia Atto>", then the kinds of contract by description;
// each item carries its TIP_CONTRATTO_COD.
void FillComboTipologia(QComboBox* combo);
// The code of the selected kind; empty for the first item or no selection.
QString GetSelectedTipologia(const QComboBox* combo);

// "<Filtro Utente>", then the users ("surname name (login)") by surname and
// name, each carrying its UTENTE_ID; a logged manager sees only the
// operators who share an office with him. Selects the user of
// FilterUtenteID, else the first item.
// fromLogin: the users the login read are listed when nothing ended the
// transaction since (a window made in the login's step reads nothing).
void FillComboUtenti(QComboBox* combo, bool fromLogin = false);
// The logged user's own id for the profiles "O" and "D", whatever is
// selected; otherwise the selected user's id, 0 for no filter.
int GetSelectedUtenteID(const QComboBox* combo);

// firstItemText, then the offices by name, each carrying its UFFICIO_ID;
// users of profiles other than "A" and "S" see only their own offices.
void FillComboUffici(QComboBox* combo, const QString& firstItemText);
// The selected office's id, 0 for the first item or no selection.
int GetSelectedUfficioID(const QComboBox* combo);

// "<Filtro Stato>", "Bozze", "Pronti", "Completati" (contracts).
void FillComboStati(QComboBox* combo);
// "B", "P", "C" for the three states, empty otherwise.
QString GetSelectedStato(const QComboBox* combo);

// "<Filtro Stato>", "Bozze", "Completati" (Mod. RR and M.U.I. envelopes).
void FillComboStatiModRR(QComboBox* combo);
void FillComboStatiPlichi(QComboBox* combo);
// "B", "C" for the two states, empty otherwise.
QString GetSelectedStatoBC(const QComboBox* combo);

} // namespace qrv
