#pragma once
// The signature of an update package, checked with the maker's public key
// before anything of the package is read or installed.

#include <QByteArray>
#include <QString>

namespace qrv {

// True when signature is a valid signature of the file's bytes with the
// public key (PEM): RSA or EC with SHA-256, or Ed25519. The file is read in
// pieces (mapped for Ed25519), never held whole in memory. False with the
// reason otherwise.
bool VerifyPackageSignature(const QString& packageFile, const QByteArray& signature, const QString& publicKeyFile,
                            QString* error = nullptr);

} // namespace qrv
