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
// - The work folder cannot be made, or the sync or the rename fails:
//   throws NewDatabaseFileError, whose Italian text is the whole message
//   ("Impossibile creare il database <file>: <why>."); the final name was
//   not touched.
//
// A file found under a final name that the program cannot use is never
// removed: SetAsideDatabaseFile() gives it a name that says so, beside it.

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace qrv::db {
struct ConnectParams;
}

namespace qrv {

enum class NewDatabaseResult { Created, Exists };

// A creation that failed outside build(): what() names the database and
// says why, in Italian, and needs nothing before it.
struct NewDatabaseFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// params.database is replaced by the temporary path for build().
NewDatabaseResult CreateDatabaseFile(const QString& finalPath, const db::ConnectParams& params,
                                     const std::function<void(const db::ConnectParams&)>& build);

// Removes the work folders of creations that were cut short in folder (a
// kill, a power cut); a folder still held by a running creation stays.
// Returns the names removed.
QStringList RemoveUnfinishedDatabases(const QString& folder);

// Renames a database file that the program does not use, in its folder, to
// "<name>.non-registrato-<yyyyMMdd-HHmmss>" (with "-2", "-3"... when that is
// taken), never replacing anything, and syncs the folder; the content is not
// touched. Returns the new path; empty when it could not be renamed (*why,
// when given, says why).
QString SetAsideDatabaseFile(const QString& path, QString* why = nullptr);
inline constexpr const char* kSetAsideMark = ".non-registrato-";

// The prefix of the work folders, for tests and for the names that the
// program's folders may never take.
inline constexpr const char* kNewDatabasePrefix = ".qrv-nuovo-";

} // namespace qrv
