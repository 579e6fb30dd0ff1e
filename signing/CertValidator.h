#pragma once
// Check of the signing certificate's chain, written to the signing log.
// A chain that does not validate does not stop a signature; a certificate
// outside its validity period does (CertificatePeriodError).

#include "signing/CryptoUtil.h"

#include <QDateTime>
#include <QStringList>

#include <vector>

namespace qrv::signing {

enum CertValidity { kValidityOK = 0, kValiditySelfSigned = 1, kValidityInvalid = 2, kValidityStorageError = 3,
                    kValidityChainUnvalidated = 4 };

enum CertReason : unsigned {
    kReasonBadData = 0x001, kReasonRevoked = 0x002, kReasonNotYetValid = 0x004, kReasonExpired = 0x008,
    kReasonInvalidSignature = 0x010, kReasonUnknownCA = 0x020, kReasonCAUnauthorized = 0x040,
    kReasonCRLNotVerified = 0x080, kReasonOCSPNotVerified = 0x100, kReasonIdentityMismatch = 0x200,
    kReasonNoKeyUsage = 0x400, kReasonBlocked = 0x800
};

QString ValidityToText(int validity);
QString ReasonsToText(unsigned reasons);

struct ValidationResult {
    int validity = kValidityOK;
    unsigned reasons = 0;
};

// Validates the certificate against the system's trusted authorities (and
// the default CA file of the HTTPS client), with the other certificates as
// intermediates, adding the log lines: prepared, one pair per certificate of
// the chain, and, with finished set, the closing line.
ValidationResult ValidateSigner(X509* cert, const std::vector<X509Ptr>& others, QStringList& log, bool finished);

// The refusal of a certificate that is expired or not yet valid at the
// given time; empty when it is within its period.
QString CertificatePeriodError(const X509* cert, const QDateTime& now);

} // namespace qrv::signing
