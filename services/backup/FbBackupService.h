#pragma once
// The engine's own backup of one database through Firebird's service manager
// (the Services API), as gbak does it: the engine reads the database and
// writes the backup file itself, on the machine of the database server (in
// process with the embedded engine).

#include "core/db/FbService.h"

#include <QString>
#include <functional>

namespace qrv::backup {

// Where the service manager is reached and with which account.
using ServiceAccount = db::ServiceTarget;

// Backs up databaseFile into backupFile (replacing it), verbose: each line
// the service writes is handed to onLine as it arrives. Throws
// db::FbError with the engine's message when the service fails. Any thread;
// each call has its own attachment to the service manager.
void BackupDatabase(const ServiceAccount& account, const QString& databaseFile, const QString& backupFile,
                    const std::function<void(const QString&)>& onLine);

} // namespace qrv::backup
