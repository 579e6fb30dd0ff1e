#pragma once
// Globals shared by the whole program: the workstation settings that live
// beside the settings record, the list filters of the navigation trees and a
// few program-wide flags. They belong to the user-interface thread; another
// thread gets copies (see TakeCloudSettings in LocalSettings.h).

#include <QString>

namespace qrv {

// The logged-in user; username is also the last login name kept in qrv.ini.
struct TUserLogged {
    int user_id = 0;
    QString username;
    QString cognome;
    QString nome;
    QString profilo;      // "A", "S", "D" or "O"
    QString email;
    QString profilonome;
};
extern TUserLogged UserLogged;

// Program folder with its trailing "/", set at start-up.
extern QString ApplicationDir;

// Database connection (DATABASE section of qrv.ini).
extern QString DatabasePath;
extern QString DatabaseServer;
extern QString DBUserName;
extern QString DBUserPassword;

// Dropbox access tokens (USER_SETTINGS section, kept scrambled).
extern QString DropBoxAuthToken;
extern QString DropBoxAuthTokenSecret;

// User preferences (USER_SETTINGS section).
extern int ApplStyle;               // index of the look-and-feel style
extern int GestYear;                // year shown by the contract list; today's year at start
extern int MailMode;                // carried and written back, unused
extern bool DebugMode;              // read only, never written
extern bool PrimaEsecuzione;        // first-run hint of the login dialog
extern bool PlicoXMLFirmaDigitale;  // last state of the envelope dialog's signing box

// Program-wide flags.
extern bool CloudThreadRunning;     // uploads are queued instead of sent at once
extern bool QuitWithoutConfirm;     // close without the exit question

// List filters set by the navigation trees and read by the list windows;
// at most one office filter is non-zero at a time.
extern QString FilterTipoContratto;
extern int FilterUfficioID;
extern int FilterModRRUfficioID;
extern int FilterPlichiUfficioID;
extern int FilterUtenteID;

// True when the embedded engine lies beside the program (the marker file
// "libfbembed.so" in ApplicationDir); the database is then local and in-process.
bool IsEmbedded();

// The marker file name that IsEmbedded looks for.
inline constexpr const char* kEmbeddedEngineMarker = "libfbembed.so";

} // namespace qrv
