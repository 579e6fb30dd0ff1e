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

// The sides of a comparison timed in turn, run by run, the first side of
// each run rotating, so that a change of machine load falls on every side
// alike. Returns the milliseconds of each side, one per run; with warmUp
// each side runs once untimed first.
std::vector<std::vector<double>> alternateMs(int runs, const std::vector<std::function<void()>>& sides,
                                             bool warmUp = true);

// The ratios num[i] / den[i] of the runs of one pair: lowest, median, highest.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};
Spread ratios(const std::vector<double>& num, const std::vector<double>& den);
// "0.98x (0.91-1.09)"
QString spreadText(const Spread& s);

// A number with fixed decimals, the same under every locale.
QString fixed(double value, int decimals);

} // namespace qrv::bench
