#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).

#include <QString>

namespace qrv {

// Profile letters of the application's users.
inline constexpr const char* kProfileAdmin = "A";
inline constexpr const char* kProfileSecretary = "S";
inline constexpr const char* kProfileManager = "D";
inline constexpr const char* kProfileOperator = "O";

// The display name of a profile letter ("Amministratore", "Segretario",
// "Dirigente", "Operatore"); empty for any other letter.
QString ProfileDisplayName(const QString& profile);

// The message of a login refused because a password kept in clear could not
// be replaced by its hash.
QString LegacyPasswordNotStoredText(const QString& userName, const QString& reason);

// The database version this program works with.
inline constexpr int kCurrentDatabaseVersion = 2;

class TdmUsers {
public:
    // Validates an application user against UTENTI and, on success, fills
    // UserLogged and FilterUtenteID. The user is looked up by his exact name;
    // a disabled user, a wrong password or an unknown profile letter fail.
    // A password still stored in clear that matches is replaced by its hash
    // and committed before the user is let in; when the hash cannot be
    // written it throws std::runtime_error with LegacyPasswordNotStoredText.
    bool ValidateUser(const QString& uName, const QString& uPwd);

    // True when VERSIONI has no row of the current version, that is when the
    // database must be upgraded.
    bool CheckForDatabaseUpdate();
};

} // namespace qrv
