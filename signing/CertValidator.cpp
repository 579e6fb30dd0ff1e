/*
 * Builds and checks a signing certificate's chain with OpenSSL and turns the errors into a
 * validity, reason flags and log lines. ValidateSigner points tResults at a local map, runs the
 * verification, and VerifyCallback files each error under its chain depth, where 0 is the signer.
 * The per-depth results are then logged and merged, with WorseOf choosing the validity and the
 * reasons OR-ed together. CertificatePeriodError is independent of this and compares only the
 * dates.
 */
#include "signing/CertValidator.h"

#include "signing/HttpsClient.h"

#include <QFile>
#include <QLocale>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <map>

namespace qrv::signing {

QString ValidityToText(int validity)
{
    switch (validity) {
    case kValidityOK: return QStringLiteral("OK");
    case kValiditySelfSigned: return QStringLiteral("Self-signed");
    case kValidityInvalid: return QStringLiteral("Invalid");
    case kValidityStorageError: return QStringLiteral("Storage error");
    case kValidityChainUnvalidated: return QStringLiteral("Chain unvalidated");
    default: return QStringLiteral("Unknown");
    }
}

// Texts come in table order, whatever the order in which flags were set. For 0x028 (0x020 | 0x008)
// the loop gives "Expired, Unknown CA, " and the chop removes the last comma and space. With no
// flag set the text is empty and the chop does nothing.
QString ReasonsToText(unsigned reasons)
{
    static const std::pair<unsigned, const char*> kTexts[] = {
        {kReasonBadData, "Bad data, "}, {kReasonRevoked, "Revoked, "}, {kReasonNotYetValid, "Not yet valid, "},
        {kReasonExpired, "Expired, "}, {kReasonInvalidSignature, "Invalid signature, "},
        {kReasonUnknownCA, "Unknown CA, "}, {kReasonCAUnauthorized, "CA Unauthorized, "},
        {kReasonCRLNotVerified, "CRL not verified, "}, {kReasonOCSPNotVerified, "OCSP not verified, "},
        {kReasonIdentityMismatch, "Identity mismatch, "}, {kReasonNoKeyUsage, "No key usage, "},
        {kReasonBlocked, "Blocked, "}};
    QString out;
    for (const auto& [flag, text] : kTexts)
        if (reasons & flag)
            out += QString::fromLatin1(text);
    out.chop(2);
    return out;
}

namespace {

// What was found for one certificate of the chain; the defaults stand for no error.
struct PerCert {
    int validity = kValidityOK;
    unsigned reasons = 0;
};

// The enum values are not in order of severity, so they cannot be compared directly. For
// kValidityChainUnvalidated (4) and kValidityInvalid (2) the ranks are 2 and 4, so
// kValidityInvalid wins.
int WorseOf(int a, int b)
{
    // Invalid outranks an unvalidated chain, which outranks self-signed.
    auto rank = [](int v) {
        switch (v) {
        case kValidityInvalid: return 4;
        case kValidityStorageError: return 3;
        case kValidityChainUnvalidated: return 2;
        case kValiditySelfSigned: return 1;
        default: return 0;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

// Carries the result map to the callback. It is set only around X509_verify_cert, and being per
// thread it keeps validations on different threads apart.
thread_local std::map<int, PerCert>* tResults = nullptr;

// Returns 1 even for an error, so that OpenSSL goes on and reports further problems instead of
// stopping at the first.
int VerifyCallback(int ok, X509_STORE_CTX* ctx)
{
    if (ok || !tResults)
        return 1;
    // The first error at a depth creates its entry; later ones at the same depth add their reasons
    // and can only worsen the validity.
    PerCert& r = (*tResults)[X509_STORE_CTX_get_error_depth(ctx)];
    switch (X509_STORE_CTX_get_error(ctx)) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonExpired;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonNotYetValid;
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        r.validity = WorseOf(r.validity, kValiditySelfSigned);
        r.reasons |= kReasonUnknownCA;
        break;
    // A missing issuer leaves the chain unproven rather than disproven, hence the milder validity.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        r.validity = WorseOf(r.validity, kValidityChainUnvalidated);
        r.reasons |= kReasonUnknownCA;
        break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonInvalidSignature;
        break;
    case X509_V_ERR_CERT_REVOKED:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonRevoked;
        break;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonCAUnauthorized;
        break;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonNoKeyUsage;
        break;
    // An error not listed above counts as invalid, so a new OpenSSL code is not passed over.
    default:
        r.validity = WorseOf(r.validity, kValidityInvalid);
        r.reasons |= kReasonBadData;
        break;
    }
    return 1;
}

} // namespace

ValidationResult ValidateSigner(X509* cert, const std::vector<X509Ptr>& others, QStringList& log, bool finished)
{
    ValidationResult total;
    log << QStringLiteral("Certificate validator prepared for validation of ") + SubjectDN(cert);

    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    const QString ca = DefaultCaFile();
    if (!ca.isEmpty())
        X509_STORE_load_file(store, QFile::encodeName(ca).constData());
    X509_STORE_set_verify_cb(store, &VerifyCallback);
    // The stack only borrows the certificates of others, so it is later released with
    // sk_X509_free, which leaves them alone.
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const auto& c : others)
        sk_X509_push(untrusted, c.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    std::map<int, PerCert> results;
    std::vector<X509Ptr> chain;
    if (X509_STORE_CTX_init(ctx, store, cert, untrusted) == 1) {
        tResults = &results;
        // The return value is not used: the callback overrides every error, so the outcome is read
        // from results.
        X509_verify_cert(ctx);
        tResults = nullptr;
        // This chain holds its own references. CopyCert takes further ones, so the whole stack can
        // be freed with its certificates.
        STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(ctx);
        for (int i = 0; built && i < sk_X509_num(built); ++i)
            chain.push_back(CopyCert(sk_X509_value(built, i)));
        sk_X509_pop_free(built, X509_free);
    } else {
        total.validity = kValidityStorageError;
    }
    // Without a built chain the signer alone is reported, so the log still has its pair of lines.
    if (chain.empty())
        chain.push_back(CopyCert(cert));
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    // Errors queued here, for example by a CA file that did not load, would otherwise surface in a
    // later signing failure.
    ERR_clear_error();

    for (size_t depth = 0; depth < chain.size(); ++depth) {
        const QString cn = SubjectCN(chain[depth].get());
        log << QStringLiteral("Validating certificate: ") + cn;
        // A depth without an entry had no error and counts as OK.
        const PerCert r = results.count(int(depth)) ? results[int(depth)] : PerCert{};
        log << QStringLiteral("Validation done for ") + cn + QStringLiteral(": validity: ") + ValidityToText(r.validity) +
                   QStringLiteral(", reason: ") + ReasonsToText(r.reasons);
        total.validity = WorseOf(total.validity, r.validity);
        total.reasons |= r.reasons;
    }
    // Errors found above the built chain (a missing issuer) count too.
    for (const auto& [depth, r] : results)
        if (size_t(depth) >= chain.size()) {
            total.validity = WorseOf(total.validity, r.validity);
            total.reasons |= r.reasons;
        }
    if (finished)
        log << QStringLiteral("Certificate validator finished validating ") + SubjectDN(cert) +
                   QStringLiteral(", validity: ") + ValidityToText(total.validity) + QStringLiteral(", reason: ") +
                   ReasonsToText(total.reasons);
    return total;
}

// Both bounds are inclusive: a time equal to either is within the period. The comparison is
// between instants; only the date shown is local. An end of 31/12 at 23:30 UTC reads as 01/01
// where local time is an hour ahead.
QString CertificatePeriodError(const X509* cert, const QDateTime& now)
{
    const QLocale c = QLocale::c();
    const QDateTime from = NotBefore(cert);
    const QDateTime to = NotAfter(cert);
    if (from.isValid() && now < from)
        return QStringLiteral("Il certificato di firma non è ancora valido: la sua validità inizia il %1.")
            .arg(c.toString(from.toLocalTime().date(), QStringLiteral("dd/MM/yyyy")));
    if (to.isValid() && now > to)
        return QStringLiteral("Il certificato di firma è scaduto il %1: impossibile firmare.")
            .arg(c.toString(to.toLocalTime().date(), QStringLiteral("dd/MM/yyyy")));
    return {};
}

} // namespace qrv::signing
