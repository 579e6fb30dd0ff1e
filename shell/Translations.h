#pragma once
// Qt's own texts (file dialogs, standard buttons, the password prompt) in
// Italian: the translations of Qt installed on the system (Debian's
// qt6-translations-l10n), or a "translations" folder beside the program.
// Without them Qt's texts stay as they are.

namespace qrv {

// Loads the Italian catalogues of Qt into the application; true when at
// least one was found. Calling it again does nothing more.
bool InstallQtTranslations();

} // namespace qrv
