/*
 * Turns a password into one text that carries its own algorithm, cost and salt, and checks
 * passwords against such texts. Both paths initialise libsodium before using it.
 */
#include "core/util/PasswordHash.h"

#include <sodium.h>
#include <stdexcept>

namespace qrv {

namespace {
void initSodium()
{
    // A function-local static runs sodium_init once, also with several threads calling; it returns
    // 1 when the library was already initialised, hence the >= 0.
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw std::runtime_error("libsodium initialisation failed");
}
} // namespace

QString hashPassword(const QString& password)
{
    initSodium();
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing failed (out of memory)");
    return QString::fromLatin1(out);
}

bool isPasswordHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2id$")) || stored.startsWith(QLatin1String("$argon2i$"))
        || stored.startsWith(QLatin1String("$7$"));
}

bool verifyPassword(const QString& password, const QString& storedHash)
{
    // A stored value without a known prefix never matches, even if it equals the password.
    if (!isPasswordHash(storedHash))
        return false;
    initSodium();
    const QByteArray pw = password.toUtf8();
    const QByteArray h = storedHash.toLatin1();
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), static_cast<unsigned long long>(pw.size())) == 0;
}

} // namespace qrv
