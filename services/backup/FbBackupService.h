#pragma once
// The engine's own backup of one database through Firebird's service manager
// (the Services API), as gbak does it. With the embedded engine the engine,
// in this process, writes the backup file itself. With a server the backup
// is streamed to the program (backup file "stdout"), which writes it: the
// server needs no access to the program's files, whatever operating-system
// user it runs as and wherever it is.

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

// How long a streamed backup may go without one byte from the server.
inline constexpr qint64 kBackupStallMillis = 120000;

// Streams the backup of databaseFile (a path on the server) into the open
// file descriptor `fd`, handing the running total of bytes written to
// onBytes (may be empty). Throws db::FbError with the engine's message when
// the service fails, and with an Italian message when the file cannot be
// written or the server stalls (stallMillis without a byte) or sends a
// malformed reply. Any thread; each call has its own attachment.
void StreamBackup(const ServiceAccount& account, const QString& databaseFile, int fd,
                  const std::function<void(qint64)>& onBytes, qint64 stallMillis = kBackupStallMillis,
                  int replyBytes = 0);

} // namespace qrv::backup
