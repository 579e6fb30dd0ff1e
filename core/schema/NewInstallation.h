#pragma once

#include <QString>

namespace qrv {

// Path of the embedded main database: "Database/QRV.FDB" in the program folder.
QString EmbeddedDatabasePath();

// On the embedded engine, a missing main database is created with the
// schema, the reference data and the first administrator account of the
// deployment settings. Returns true when it created the file; throws with
// the reason when it could not.
bool CreateDatabaseIfMissing();

} // namespace qrv
