#pragma once
// Small RAII owners and text helpers over OpenSSL used by the signing code.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qrv::signing {

struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };
struct CmsFree { void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// A failure of a signing step; its text is shown to the user as it stands.
class SignError : public std::runtime_error {
public:
    explicit SignError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// The oldest OpenSSL error of the queue as text (the queue is emptied);
// empty when there is none.
QString OpenSslErrorText();

// Another reference to the certificate.
X509Ptr CopyCert(X509* cert);

// Subject and issuer parts.
QString SubjectCN(const X509* cert);
QString SubjectO(const X509* cert);
QString IssuerCN(const X509* cert);
QString IssuerO(const X509* cert);
// The subject distinguished name as one line ("C=IT, O=..., CN=...").
QString SubjectDN(const X509* cert);

QDateTime NotBefore(const X509* cert);
QDateTime NotAfter(const X509* cert);

// "RSA", "DSA", "DH" or "Unknown", and the key size in bits.
QString KeyAlgorithmName(const X509* cert);
int KeyBits(const X509* cert);

// The certificate in DER.
QByteArray CertDer(X509* cert);

// Escapes a text for rich-text labels (&, <, >, ").
QString HtmlEscape(const QString& text);

} // namespace qrv::signing
