/*
 * Checks a package file against a detached signature with a PEM public key, through OpenSSL's EVP
 * interface. The key is loaded first, then the package is opened, and the key's type picks one of
 * two paths: a one-shot check over the mapped file, or a SHA-256 digest fed block by block. Both
 * paths end in one result code, and every refusal returns false with a message for the user.
 */
#include "shell/UpdateSignature.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace qrv {

namespace {

// Takes the oldest entry of OpenSSL's per-thread error queue, usually the root cause, and drops
// the rest so that they can't be blamed on a later call. Empty when nothing is queued.
QString OpenSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return {};
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

bool VerifyPackageSignature(const QString& packageFile, const QByteArray& signature, const QString& publicKeyFile,
                            QString* error)
{
    // Lets each refusal be a single return statement; the caller may pass no error string.
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile keyFile(publicKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("La chiave pubblica per la verifica degli aggiornamenti (%1) non è leggibile.")
                            .arg(publicKeyFile));
    const QByteArray pem = keyFile.read(1024 * 1024);
    // The BIO reads straight from pem's memory without copying it, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, PKeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        ERR_clear_error();
        return failWith(QStringLiteral("La chiave pubblica per la verifica degli aggiornamenti (%1) non è valida.")
                            .arg(publicKeyFile));
    }
    QFile pkg(packageFile);
    if (!pkg.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
    if (signature.isEmpty())
        return failWith(QStringLiteral("La firma del pacchetto di aggiornamento è vuota."));

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const int type = EVP_PKEY_get_base_id(key.get());
    // These two key types hash internally and accept no separate digest: initialisation needs a
    // null one for them.
    const bool pure = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, pure ? nullptr : EVP_sha256(), nullptr, key.get()) != 1)
        return failWith(QStringLiteral("Impossibile verificare la firma del pacchetto (%1).").arg(OpenSslError()));
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.constData());
    int rc = 0;
    if (pure) {
        // Ed25519 signs the message in one piece: the file is mapped, not read.
        const qint64 size = pkg.size();
        // An empty file can't be mapped. This byte gives it a valid address, so null below means
        // only a failed mapping; with length 0 the byte is never read.
        static const unsigned char empty = 0;
        const uchar* data = size > 0 ? pkg.map(0, size) : &empty;
        if (!data)
            return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
        rc = EVP_DigestVerify(ctx.get(), sig, size_t(signature.size()), data, size_t(size));
        if (size > 0)
            pkg.unmap(const_cast<uchar*>(data));
    } else {
        // Memory use stays at 64 KiB whatever the package's size: 150000 bytes go in as 65536,
        // 65536 and 18928, then a read of 0 ends the loop.
        std::vector<char> buf(1 << 16);
        for (;;) {
            const qint64 got = pkg.read(buf.data(), qint64(buf.size()));
            if (got < 0)
                return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
            if (got == 0)
                break;
            if (EVP_DigestVerifyUpdate(ctx.get(), buf.data(), size_t(got)) != 1)
                return failWith(QStringLiteral("Impossibile verificare la firma del pacchetto (%1).").arg(OpenSslError()));
        }
        rc = EVP_DigestVerifyFinal(ctx.get(), sig, size_t(signature.size()));
    }
    ERR_clear_error();
    // Only 1 means a match; 0 (mismatch) and negative values (errors) are both refused.
    if (rc != 1)
        return failWith(QStringLiteral("La firma del pacchetto di aggiornamento non corrisponde alla chiave del "
                                       "produttore."));
    return true;
}

} // namespace qrv
