#pragma once
// Prepared transactions left behind when a two-phase commit (TwoPhase.h) was
// cut off between its phases ("limbo" transactions), found and resolved over
// the program's own attachments, never through the service manager (on a
// server its repair listing asks the server to attach by itself to every
// database of the description, and it cannot):
// - each database tells its limbo transactions (the records still marked
//   prepared, and the transaction inventory; nothing else is read when it
//   has none). The records of what earlier recoveries ended stay for good
//   (the engine refuses their deletion) and are never read again: a login
//   costs the same after years of history;
// - the description each prepare wrote (RDB$TRANSACTIONS) names the parts:
//   database path and transaction id, in the order of prepare and commit;
//   only the records in limbo are read whole, and the record of a partner
//   that is not in limbo is read by its id;
// - a part's state is read from its own database over an attachment the
//   program opens with its own account;
// - the parts are committed when one of them committed and rolled back
//   otherwise (DecideLimbo), each reconnected in its own database, the
//   first part (the main database's, prepared first) ended last, so that a
//   recovery cut off in between leaves a record in limbo there, where every
//   login looks;
// - a part the recovery reconnected and does not end (its partners not all
//   known, one held by a live attachment, the time up) is let go by
//   detaching the recovery's attachment with the part still open: it stays
//   prepared. (Releasing the reconnected transaction, or disconnecting it,
//   would roll it back.)
// - a database may keep notes of its partners (TWO_PHASE_PARTNERS: the
//   name of a database in which a save prepared its other part, written in
//   the save's own transaction by NotePartner). They are read with the
//   first look, in the same statement; each database named is looked at
//   too, and its notes are removed once it holds nothing prepared. So a save
//   cut off after this database committed, which leaves a prepared part only
//   in the other database (no record here names it), is found all the same.
//   The note of a save cut off before that commit is itself in limbo: it is
//   passed over (the records of that save's prepare name its partner), never
//   stopped at. When the program's transaction stops at it, the look is run
//   again in a transaction of the recovery's own that passes over records
//   in limbo; when the program's attachment cannot tell at all, the database
//   is examined all the same over the recovery's own attachment. Every read
//   of the recovery reads system records or passes over records in limbo.
// A prepared transaction that a live attachment still holds (another
// workstation in the middle of its commit) is left alone, without waiting.
// A database that cannot be reached holds back only the transactions with a
// part there. The whole recovery has a time limit: what it could not decide
// waits for a later run.

#include "core/db/Database.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace qrv::db {

class Transaction;

// One part of a distributed transaction.
struct LimboPart {
    enum class State {
        Missing,     // no record: committed (the commit of a two-phase part
                     // takes its record away) or never prepared, by its position
        Limbo,       // prepared, neither committed nor rolled back
        Committed,
        RolledBack,  // rolled back, or never got to the end of its prepare
        Unknown,     // its database could not be reached
    };
    qint64 id = 0;
    State state = State::Missing;
    QString hostSite;
    QString remoteSite;
    QString databasePath;  // the file as its server names it
};

struct LimboTransaction {
    qint64 id = 0;        // in the database where it was found
    bool multi = false;   // a description of its parts was found
    // Without description: its own database was read and holds no record
    // of it (not merely a record left unread).
    bool recordAbsent = false;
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
// - a transaction without description whose own database was read and
//   holds no record of it: commit. Every prepare here writes the record
//   with the description, and the engine erases it only while committing,
//   before it marks the transaction committed: such a transaction was
//   stopped in the middle of its commit;
// - a transaction without description whose record was not read: leave it
//   (its partners are not known, and nothing is decided on a guess).
// A part is missing only when its record was read and is not there; a part
// whose record could not be read is unknown.
LimboAction DecideLimbo(const LimboTransaction& transaction);

// A part's state from what its database tells: whether the part is
// prepared now (the transaction inventory), and the state of the record its
// prepare wrote (RDB$TRANSACTION_STATE: 1 prepared, 2 committed, 3 rolled
// back; nullopt: no record). The record is written before the inventory
// marks the part prepared, and stays when the process dies in between: a
// record still marked prepared for a part that is not prepared was never
// prepared, and counts as rolled back.
LimboPart::State PartState(bool prepared, std::optional<int> recordState);

// The parts named by a transaction description (RDB$TRANSACTION_DESCRIPTION,
// as the distributed transaction coordinator writes it): a version byte,
// then items of a tag byte, a length byte and the value (host site, then
// for each part its database path and its transaction id, maybe a remote
// site). Every length is checked against what remains; nullopt when the
// description is malformed (unknown version or item, a length past the end,
// an id of no or more than eight bytes, a part without path or id).
std::optional<std::vector<LimboPart>> ParseLimboDescription(const QByteArray& description);

// A database the recovery looks at. The attachment, when the program holds
// one, answers the first question (which transactions are in limbo); the
// recovery opens its own attachments for everything else.
struct LimboDatabase {
    ConnectParams params;                          // how the program attaches to it
    Firebird::IAttachment* attachment = nullptr;    // the program's, or none
    Firebird::ITransaction* transaction = nullptr;  // an active one of that attachment, or none
    // It keeps notes of its partners (read over the attachment, with the
    // first look).
    bool partnerNotes = false;
};

// Notes, in a transaction of a database that keeps notes of its partners,
// that this transaction's save prepares a part in another database (named
// as the program attaches to it): one statement, one round trip, committed
// or undone with the transaction.
void NotePartner(Transaction& transaction, const QString& partnerDatabase);

// What a recovery did.
struct LimboReport {
    int committed = 0;
    int rolledBack = 0;
    int busy = 0;           // held by a live attachment: another workstation is committing it (once a save)
    int left = 0;           // waiting for a database that could not be reached
    int uncertain = 0;      // left prepared: their partners are not known for certain
                            // (description unreadable or not found); failures say which
    QStringList unreachable;  // those databases, as named in the descriptions
    QStringList failures;     // databases that could not be checked or resolved, with why
    bool timedOut = false;    // the time ran out: the rest waits for a later run
};

// Finds and resolves the limbo transactions of the databases given, in a
// worker thread, within the time limit: the caller waits at most that long
// (painting windows meanwhile when called from the window's thread). A part
// named by a description in a database not given here is reached on the
// same server as the first database, with its account.
LimboReport RecoverLimbo(const std::vector<LimboDatabase>& databases,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// The limbo transactions of one attached database, as the transaction
// inventory tells them (ids only; one request).
QSet<qint64> LimboIds(Firebird::IAttachment* attachment);

} // namespace qrv::db
