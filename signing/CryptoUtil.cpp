/*
 * Reads names, dates, key data and DER bytes out of certificates as Qt values, and turns OpenSSL
 * errors into text. The name and date getters share NameEntry and AsnTime, which return an empty
 * or invalid value when the field is absent or unreadable. Buffers that OpenSSL allocates are
 * copied and freed here, so callers own plain Qt objects.
 */
#include "signing/CryptoUtil.h"

#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <ctime>

namespace qrv::signing {

QString OpenSslErrorText()
{
    // The oldest error is usually the root cause; those after it are added as the failure passes
    // up through the callers.
    const unsigned long first = ERR_get_error();
    if (first == 0)
        return {};
    char buf[256];
    ERR_error_string_n(first, buf, sizeof buf);
    ERR_clear_error();
    return QString::fromUtf8(buf);
}

// Raises the reference count, so a borrowed pointer can be passed and the caller's own reference
// stays valid. Null gives an empty owner.
X509Ptr CopyCert(X509* cert)
{
    if (cert)
        X509_up_ref(cert);
    return X509Ptr(cert);
}

namespace {

QString NameEntry(const X509_NAME* name, int nid)
{
    if (!name)
        return {};
    // The search starts before the first entry (-1), so of several entries of the same kind the
    // first is taken.
    const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    QString out = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return out;
}

QDateTime AsnTime(const ASN1_TIME* t)
{
    struct tm tm {};
    // The null check matters because ASN1_TIME_to_tm reads null as the current time. Years count
    // from 1900 and months from 0: 125 and 0 become January 2025.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

} // namespace

QString SubjectCN(const X509* cert) { return NameEntry(X509_get_subject_name(cert), NID_commonName); }
QString SubjectO(const X509* cert) { return NameEntry(X509_get_subject_name(cert), NID_organizationName); }
QString IssuerCN(const X509* cert) { return NameEntry(X509_get_issuer_name(cert), NID_commonName); }
QString IssuerO(const X509* cert) { return NameEntry(X509_get_issuer_name(cert), NID_organizationName); }

QString SubjectDN(const X509* cert)
{
    BioPtr mem(BIO_new(BIO_s_mem()));
    // Without ESC_MSB, accented letters stay as UTF-8 instead of becoming backslash escapes.
    X509_NAME_print_ex(mem.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The data belongs to the BIO and has no terminator, so the length is needed.
    const long len = BIO_get_mem_data(mem.get(), &data);
    return QString::fromUtf8(data, int(len));
}

QDateTime NotBefore(const X509* cert) { return AsnTime(X509_get0_notBefore(cert)); }
QDateTime NotAfter(const X509* cert) { return AsnTime(X509_get0_notAfter(cert)); }

QString KeyAlgorithmName(const X509* cert)
{
    EVP_PKEY* key = X509_get0_pubkey(cert);
    // A key that cannot be read gives 0 and so "Unknown", as does any type not listed, such as EC.
    switch (key ? EVP_PKEY_get_base_id(key) : 0) {
    case EVP_PKEY_RSA: return QStringLiteral("RSA");
    case EVP_PKEY_DSA: return QStringLiteral("DSA");
    case EVP_PKEY_DH: return QStringLiteral("DH");
    default: return QStringLiteral("Unknown");
    }
}

int KeyBits(const X509* cert)
{
    EVP_PKEY* key = X509_get0_pubkey(cert);
    return key ? EVP_PKEY_get_bits(key) : 0;
}

QByteArray CertDer(X509* cert)
{
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    return out;
}

QString HtmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace qrv::signing
