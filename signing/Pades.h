#pragma once
// PAdES signatures: an incremental update of the PDF that adds a visible
// signature field whose value is a detached CAdES signature
// (/SubFilter ETSI.CAdES.detached) over the byte ranges, with room reserved
// for the certificate chain and the time stamp.

#include "signing/SigningKeys.h"
#include "signing/TimeStampClient.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>
#include <optional>

namespace qrv::signing {

// A failure while opening: missing source, destination that exists or
// cannot be created, a file that is not a PDF.
class PdfOpenError : public SignError {
public:
    using SignError::SignError;
};

struct PadesOptions {
    std::optional<TimeStampServer> tsa;
    QString signerName;                                   // shown in the field
    QDateTime signingTime = QDateTime::currentDateTimeUtc();
};

// Signs a copy of the source into the destination. The destination is never
// overwritten and appears only once it holds the signed document: any failure
// leaves nothing behind. Throws SignError with the message to show:
// "Il file da firmare '%s' non esiste." for a missing source,
// "Errore durante la creazione del file: '%s'" for a destination that exists
// or cannot be created, the reader's own message for a file that is not a PDF.
void SignPdfFile(const QString& source, const QString& destination, const SigningCredential& cred,
                 const PadesOptions& options);

// Puts a finished file at the destination without ever replacing a file
// there: a hard link (then the temporary name goes), or where the file
// system has no hard links (vfat, exFAT, some shares) a rename that refuses
// an existing destination, or at last an exclusive create of the destination
// filled with the bytes (removed again when that fails). Throws SignError
// "Errore durante la creazione del file: '%s'" when the destination exists
// or cannot be made.
void PlaceWithoutOverwrite(const QString& temp, const QString& destination);

// The system calls PlaceWithoutOverwrite goes through: link(2) and
// renameat2(2) with RENAME_NOREPLACE; tests replace them to act as a file
// system without them.
struct PlaceCalls {
    using Call = std::function<int(const QByteArray& from, const QByteArray& to)>;
    Call link;
    Call renameNoReplace;
};
PlaceCalls& PlaceSystemCalls();

} // namespace qrv::signing
