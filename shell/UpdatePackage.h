#pragma once
// An update package: its signature checked with the maker's public key, and
// its files installed into the program folder all or nothing.

#include <QByteArray>
#include <QString>

#include <functional>

namespace qrv {

// True when signature is a valid signature of the file's bytes with the
// public key (PEM): RSA or EC with SHA-256, or Ed25519. The file is read in
// pieces (mapped for Ed25519), never held whole in memory. False with the
// reason otherwise.
bool VerifyPackageSignature(const QString& packageFile, const QByteArray& signature, const QString& publicKeyFile,
                            QString* error = nullptr);

// Why a package's entry name is refused (empty when it is acceptable as the
// only entry): a name that leaves the folder, holds a control character or
// a backslash, or is a file or folder the package may never write (the
// workstation's settings, the deployment file, the databases, in any case).
QString RefusedEntryName(const QString& name);

// Installs the files of the zip archive into the program folder, all or
// nothing. Every entry is checked first (names as RefusedEntryName, no
// member twice in any case, no file where the folder has or the package
// makes a folder, nor the other way round), then every file is written into
// a staging folder beside the program's files; only then the files take
// their places one by one, each replaced file kept aside, and any failure
// puts every replaced file back and removes what was added. The running
// program keeps the copy it started with. False with the reason; then the
// program folder is as it was.
bool InstallPackage(const QString& zipFile, const QString& programDir, QString* error = nullptr);

// The rename the installation moves files with (rename(2)); tests replace
// it to make a step fail.
extern std::function<int(const QByteArray& from, const QByteArray& to)> InstallRename;

} // namespace qrv
