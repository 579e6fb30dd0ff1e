#pragma once
// Prepared transactions left behind by a crash in the middle of a two-phase
// commit ("limbo" transactions), found through the Services API's repair
// action (the listing gfix shows): for each limbo transaction of a database,
// all the parts of its distributed transaction (database path, transaction
// id, state). The parts are committed when one of them committed and rolled
// back otherwise, each in its own database, so that both databases end the
// same way.

#include "core/db/FbService.h"

#include <QString>
#include <QSet>
#include <QStringList>
#include <functional>
#include <vector>

namespace qrv::db {

struct ConnectParams;

// One part of a distributed transaction as the listing tells it.
struct LimboPart {
    enum class State {
        Missing,     // no record: committed (records of a two-phase commit go
                     // with the commit) or never prepared, by its position
        Limbo,       // prepared, neither committed nor rolled back
        Committed,
        RolledBack,
        Unknown,     // its database could not be reached
    };
    qint64 id = 0;
    State state = State::Missing;
    QString hostSite;
    QString remoteSite;
    QString databasePath;
};

struct LimboTransaction {
    qint64 id = 0;        // in the database listed
    bool multi = false;   // a description of its parts was found
    std::vector<LimboPart> parts;  // in the order of prepare and commit
};

enum class LimboAction { Commit, Rollback, Leave };

// What to do with a limbo transaction, from the states of its parts:
// - a part committed, or a part without record before the first prepared
//   one (the parts are prepared in order and committed in the same order,
//   and a commit takes the record away): commit;
// - a part rolled back, or without record after a prepared one (never
//   prepared, so never committed), or all parts prepared: roll back;
// - a part whose database cannot be reached and nothing else decides:
//   leave it for the next time;
// - a transaction without description: commit. Every prepare here writes
//   the description (the record of its parts), and only the commit removes
//   it, before the transaction is marked committed: a prepared transaction
//   without it was stopped in the middle of its commit.
LimboAction DecideLimbo(const LimboTransaction& transaction);

// The service manager of the database's server with the database's
// account, from a connection's parameters ("server:path" or a path).
ServiceTarget ServiceTargetOf(const ConnectParams& params, QString* databaseFile = nullptr);

// The limbo transactions of a database (the file as the server sees it).
// Throws FbError when the service fails; the reply is bounded in size and time.
std::vector<LimboTransaction> ListLimbo(const ServiceTarget& target, const QString& databaseFile);

// Commits or rolls back one limbo transaction of the database attached (this
// part only; the parts in the other databases are resolved there).
class Database;
void ResolveLimbo(Database& database, qint64 id, bool commit);

// The listing reads a part's state from the record its prepare wrote, which
// stays even when the process died before that part was prepared. A part
// named prepared whose database lists limbo transactions (preparedIn gives
// them; nullptr: that database was not listed) but not this one was never
// prepared: it is taken as rolled back.
void CorrectPartStates(std::vector<LimboTransaction>& limbo,
                       const std::function<const QSet<qint64>*(const QString& databasePath)>& preparedIn);

// What a recovery did.
struct LimboReport {
    int committed = 0;
    int rolledBack = 0;
    int left = 0;           // left in limbo (a part not reachable)
    QStringList failures;   // databases that could not be listed or resolved
};

// Lists every database, then resolves each limbo transaction in its own
// database by DecideLimbo over the corrected part states. Databases that do
// not exist are skipped.
LimboReport RecoverLimbo(const ServiceTarget& target, const QStringList& databaseFiles);

} // namespace qrv::db
