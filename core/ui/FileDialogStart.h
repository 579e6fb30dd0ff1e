#pragma once
// Where the file dialogs open. Both bindings of the UI seams (QtUi and
// ScriptedUi) pass the folder a caller gives through startFolder: a start
// folder given as "." or empty, or as the program's working folder (which
// is the program's own folder, or a library's), opens the folder last
// chosen for the same kind of file (the same filter), else the user's home.
// The folders chosen are kept in the workstation's settings (qrv.ini), so
// they hold across a restart.
// Qt's save dialog asks before it names a file that exists.

#include <QString>

namespace qrv::ui {

// given is the start folder or the proposed file a caller gives: kept when
// its folder exists and is not the working folder; otherwise the folder
// last chosen for that kind of file or, before any, the user's home takes
// its folder's place (a proposed file name stays).
QString startFolder(const QString& given, const QString& filter);
// Remembers the folder of a file or folder the user chose, for its kind.
void rememberFolder(const QString& chosen, const QString& filter);
// The folder of the current file of a field when that folder exists, else
// empty (a dialog then opens where startFolder says).
QString folderOf(const QString& currentFile);

} // namespace qrv::ui
