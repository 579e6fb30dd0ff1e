#pragma once
// What the lists of the filings (Mod. RR requests, M.U.I. envelopes) share:
// the state column drawn as an image, the user table refreshed before the
// editor opens, the office look-up restricted while a row is edited, and the
// user and state filters at the end of the toolbar.

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QComboBox;
class QObject;
class QToolBar;

namespace qrv {

// The state cell for role: the state's image, no text, "Completato" or
// "Bozza" as tooltip; nothing for the other roles.
std::optional<QVariant> StatoCellData(const QString& stato, bool completato, int role);

// Reads the users' table again (the editor's user list).
void ReloadUtenti();

// Runs run with the office look-up restricted to the logged user's offices,
// then (also when run throws) opens it again for everybody with
// restoreProfile. Answers what run answers.
int WithUserUffici(const QString& restoreProfile, const std::function<int()>& run);

// A separator, then the user and the state filter at the end of the toolbar.
void AddUserStateFilters(QToolBar* toolbar, QComboBox*& cbUtenti, QComboBox*& cbStati);
// Fills the filters (the states through fillStati, with their images) and
// follows them: a change of user sets FilterUtenteID, either change calls
// reopen.
void FollowUserStateFilters(QComboBox* cbUtenti, QComboBox* cbStati, void (*fillStati)(QComboBox*),
                            QObject* context, const std::function<void()>& reopen);

} // namespace qrv
