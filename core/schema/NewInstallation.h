#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace qrv {

// Path of the embedded main database: "Database/QRV.FDB" in the program folder.
QString EmbeddedDatabasePath();

// The databases of the program in a folder: the main database (QRV.FDB) and
// the yearly document archives (QRVFS_<n>.FDB), in any case of letters.
QStringList ProgramDatabasesIn(const QString& folder);

// The main database is missing from a folder that holds databases of the
// program (a used installation): the text names the file and what to do.
struct MissingMainDatabase : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// On the embedded engine, a missing main database is created with the
// schema, the reference data and the first administrator account of the
// deployment settings, but only in a new installation: a folder that holds
// no database of the program, of a program whose settings show no login to
// that database. A used installation without it (a database beside it, or
// the settings' record of a login there: a folder empty or missing, as a
// network share not mounted) throws MissingMainDatabase and nothing is
// created. The file is built under a
// temporary name and appears under its own only when complete
// (NewDatabaseFile.h); what a creation cut short left is removed first.
// Returns true when it created the file; throws with the reason when it
// could not.
bool CreateDatabaseIfMissing();

// The start's step for the main database (CreateDatabaseIfMissing): the
// message to show, with what to do, when the program cannot go on; empty
// when it can.
QString PrepareMainDatabaseAtStart();

} // namespace qrv
