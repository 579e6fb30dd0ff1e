#pragma once
// The zip archive of a backup run: every backup file at the archive's root,
// deflated at the highest level.

#include <QString>
#include <QStringList>
#include <functional>

namespace qrv::backup {

// The bar's scale: processed bytes of the whole archive x kZipScale / total.
inline constexpr int kZipScale = 100000;

// Writes the archive zipFile (replacing it only once it is complete) with
// the files under their own names. progress (any thread) gets the position
// on the 0..kZipScale scale while the archive is written. False with the
// reason in error when a file cannot be read or the archive written; then no
// archive is left behind.
bool ZipFiles(const QStringList& files, const QString& zipFile, const std::function<void(int)>& progress,
              QString* error);

} // namespace qrv::backup
