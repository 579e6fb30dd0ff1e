#pragma once
// What the benchmark programs share: the environment they start in, their
// command-line numbers, a new main database, the logged-in administrator,
// the offices of a register and the median of timed runs.

#include "core/db/Database.h"

#include <QString>
#include <functional>
#include <vector>

namespace qrv::db {
class Transaction;
}

namespace qrv::bench {

// Before the application object: the offscreen platform (when offscreen)
// and the engine's lock folder, unless FIREBIRD_LOCK is set already.
void prepareEnvironment(bool offscreen = true);

// The whole number at argv[index], or fallback when it was not given.
int argument(int argc, char** argv, int index, int fallback);

// A new main database at path (schema, reference data, user ADMIN), for SYSDBA.
db::ConnectParams createDatabase(const QString& path);

// ADMIN (user 1, profile "A") as the logged-in user.
void logInAdmin();

// The offices 1 to 8, "UFFICIO 1" to "UFFICIO 8".
void writeOffices(db::Database& database, db::Transaction& transaction);

// The middle value (the upper of the two middle ones for an even count).
double median(std::vector<double> values);

// The median in milliseconds of runs timed calls of work; with warmUp one
// untimed call first warms the page cache and the statement cache.
double medianMs(int runs, const std::function<void()>& work, bool warmUp = true);

// A number with fixed decimals, the same under every locale.
QString fixed(double value, int decimals);

} // namespace qrv::bench
