/*
 * Signs content into a CMS envelope and writes it out as a file. BuildSignedData runs in a fixed
 * order: open the structure, add the signer, add the chain, compute the signature, then request a
 * time stamp over the finished signature value. WriteCAdESEnvelope feeds it the source file and
 * streams the result through a QSaveFile. Failures are thrown as SignError, with the OpenSSL
 * detail where one is queued.
 */
#include "signing/Cades.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/err.h>

namespace qrv::signing {

namespace {

// OpenSslErrorText empties the queue, so the detail can be read only once per failure.
[[noreturn]] void Fail(const QString& what)
{
    const QString detail = OpenSslErrorText();
    throw SignError(detail.isEmpty() ? what : what + QStringLiteral(" (") + detail + QLatin1Char(')'));
}

} // namespace

QByteArray CmsToDer(CMS_ContentInfo* cms)
{
    // A null pointer makes OpenSSL allocate the buffer, which is copied and then freed here.
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    if (len <= 0)
        Fail(QStringLiteral("Impossibile codificare la busta di firma"));
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

CmsPtr BuildSignedData(BIO* content, const SigningCredential& cred, bool detached,
                       const std::optional<TimeStampServer>& tsa)
{
    if (!cred.cert || !cred.key)
        throw SignError(QStringLiteral("Chiave privata del certificato non disponibile."));
    // Errors left by earlier calls would otherwise appear as the detail of a failure in this
    // signature.
    ERR_clear_error();
    unsigned flags = CMS_PARTIAL | CMS_BINARY;
    if (detached)
        flags |= CMS_DETACHED;
    // CMS_PARTIAL keeps the structure open so that the signer can be added with its own digest and
    // flags; CMS_final closes it below.
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        Fail(QStringLiteral("Impossibile creare la busta di firma"));
    // CMS_CADES adds the signingCertificateV2 attribute and CMS_NOSMIMECAP leaves out the S/MIME
    // capabilities. The returned signer belongs to cms and must not be freed.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cred.cert.get(), cred.key.get(), EVP_sha256(),
                                         CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES);
    if (!si)
        Fail(QStringLiteral("Impossibile aggiungere il firmatario"));
    // CMS_add1_signer has already put the signer's own certificate in the envelope, so it is
    // skipped here.
    for (const auto& c : cred.chain)
        if (X509_cmp(c.get(), cred.cert.get()) != 0)
            CMS_add1_cert(cms.get(), c.get());
    if (CMS_final(cms.get(), content, nullptr, flags & ~CMS_PARTIAL) != 1)
        Fail(QStringLiteral("Errore durante il calcolo della firma"));
    // The signature value exists only after CMS_final. The token goes in as an unsigned attribute,
    // so adding it does not alter what was signed.
    if (tsa) {
        const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
        const QByteArray value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig));
        const QByteArray token = RequestTimeStamp(*tsa, value);
        if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                          token.constData(), int(token.size())) != 1)
            Fail(QStringLiteral("Impossibile aggiungere la marca temporale alla firma"));
    }
    return cms;
}

void WriteCAdESEnvelope(const QString& source, const QString& destination, const SigningCredential& cred,
                        const std::optional<TimeStampServer>& tsa)
{
    BioPtr in(BIO_new_file(QFile::encodeName(source).constData(), "rb"));
    if (!in) {
        ERR_clear_error();
        throw SignError(QStringLiteral("Impossibile leggere il file da firmare '%1'.").arg(source));
    }
    CmsPtr cms = BuildSignedData(in.get(), cred, false, tsa);
    in.reset();

    QSaveFile out(destination);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        throw SignError(QStringLiteral("Impossibile scrivere il file '%1' (%2).").arg(destination, out.errorString()));
    // A signed contract holds personal data: its owner's only.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Straight into the temporary file, through a buffer.
    out.flush();
    // BIO_NOCLOSE leaves the descriptor to the QSaveFile, which still needs it for the commit.
    BioPtr file(BIO_new_fd(out.handle(), BIO_NOCLOSE));
    BioPtr buffered(BIO_push(BIO_new(BIO_f_buffer()), file.release()));
    BIO_set_write_buffer_size(buffered.get(), 1 << 20);
    // The flush result counts: up to 1 MiB can still be in the buffer, and a full disk may show
    // only now.
    const bool written = i2d_CMS_bio(buffered.get(), cms.get()) == 1 && BIO_flush(buffered.get()) == 1;
    buffered.reset();
    if (!written) {
        // Called just to empty the error queue; the text is dropped.
        OpenSslErrorText();
        out.cancelWriting();
        throw SignError(QStringLiteral("Impossibile scrivere il file '%1'.").arg(destination));
    }
    if (!out.commit())
        throw SignError(QStringLiteral("Impossibile scrivere il file '%1' (%2).").arg(destination, out.errorString()));
}

} // namespace qrv::signing
