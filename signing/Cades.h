#pragma once
// CAdES signatures: a CMS SignedData (SHA-256, RSA PKCS#1 v1.5) whose signed
// attributes are exactly contentType, messageDigest, signingTime and
// signingCertificateV2, with an optional signature time stamp as unsigned
// attribute.

#include "signing/SigningKeys.h"
#include "signing/TimeStampClient.h"

#include <QStringList>

#include <optional>

namespace qrv::signing {

// The signature over the content read from the BIO: attached (the content
// inside the envelope) or detached. With a time-stamp server, its token over
// the signature value is added. The chain of the credential is carried in
// the envelope. Throws SignError.
CmsPtr BuildSignedData(BIO* content, const SigningCredential& cred, bool detached,
                       const std::optional<TimeStampServer>& tsa);

QByteArray CmsToDer(CMS_ContentInfo* cms);

// The ".p7m" envelope of the whole source file written to the destination:
// the envelope goes to a temporary file beside the destination, which then
// takes the destination's name; an existing destination is replaced only
// then, and is left untouched by any failure. Throws SignError.
void WriteCAdESEnvelope(const QString& source, const QString& destination, const SigningCredential& cred,
                        const std::optional<TimeStampServer>& tsa);

} // namespace qrv::signing
