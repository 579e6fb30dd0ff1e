#pragma once
// Salted, slow password hashes (libsodium's crypto_pwhash_str form).

#include <QString>

namespace qrv {

// The hash of a password, with its random salt, in one text value.
QString hashPassword(const QString& password);
// True when the stored value is a hash of this system's form.
bool isPasswordHash(const QString& stored);
// Checks a password against a stored hash; false for anything else.
bool verifyPassword(const QString& password, const QString& storedHash);

} // namespace qrv
