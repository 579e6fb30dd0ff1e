#pragma once
// A new local database file appears under its name only when complete.
//
// The file is built in a work folder of its own beside the final name
// (".qrv-nuovo-<name>-XXXXXX", made owner-only, 0700, before anything is in
// it, so the engine's 0660 file is the owner's alone from its first byte);
// build() creates and completes it there (structure, reference data, first
// account). Then the file is given forced writes (build() works without
// them, ForcedWrites::Off: a build cut short is thrown away), made 0600,
// synced, renamed to its final name without replacing anything there, and
// the folder is synced. While it
// works the creator holds a lock on its work folder.
//
// Failure cases:
// - build() throws: the work folder goes with what is in it, the exception
//   goes on to the caller; the final name was never touched.
// - The final name already exists when the file is ready (another program
//   made it meanwhile): the new file is removed and Exists is returned; the
//   caller uses the one that is there.
// - A kill at any moment leaves at most a work folder, never a file under
//   the final name; RemoveUnfinishedDatabases() removes it at the next start
//   (only the work folders no living creator holds).
// - The sync or the rename fails: throws std::runtime_error (Italian text);
//   the final name was not touched.

#include <QString>
#include <QStringList>

#include <functional>

namespace qrv::db {
struct ConnectParams;
}

namespace qrv {

enum class NewDatabaseResult { Created, Exists };

// params.database is replaced by the temporary path for build().
NewDatabaseResult CreateDatabaseFile(const QString& finalPath, const db::ConnectParams& params,
                                     const std::function<void(const db::ConnectParams&)>& build);

// Removes the work folders of creations that were cut short in folder (a
// kill, a power cut); a folder still held by a running creation stays.
// Returns the names removed.
QStringList RemoveUnfinishedDatabases(const QString& folder);

// The prefix of the work folders, for tests and for the names that the
// program's folders may never take.
inline constexpr const char* kNewDatabasePrefix = ".qrv-nuovo-";

} // namespace qrv
