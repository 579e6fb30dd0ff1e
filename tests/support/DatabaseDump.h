#pragma once
// A database's data as text, to compare two databases (a backup restored
// with the original, say), and the engine's own tool restoring a backup.

#include "core/db/Database.h"

#include <QString>
#include <QStringList>

namespace qrv::test {

// Every row of every user table as text, sorted: two databases with the same
// data give the same list, blobs included. The backup log is left out: a
// run's backup is taken before the run is logged.
QStringList dumpDatabase(const db::ConnectParams& params);
QStringList dumpDatabase(const QString& path);

// The rows only one of two dumps holds (a few of each side); empty when equal.
QString dumpDifference(const QStringList& want, const QStringList& got);

// Restores a backup with the engine's own tool into a new database file; the
// tool's output when it fails, else empty.
QString restoreWithGbak(const QString& fbk, const QString& target);

} // namespace qrv::test
