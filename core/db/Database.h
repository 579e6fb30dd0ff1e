#pragma once
// One attachment to a Firebird database, embedded (a plain path, opened in
// process) or on a server ("server:path").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Firebird { class IAttachment; }

namespace qrv::db {

struct ConnectParams {
    QString database;      // path, or "server:path"
    QString userName;
    QString password;
    QString role;
    // The file's "forced writes" (a sync at every write of a page), set by
    // this attachment or creation: Keep leaves it as it is (a new file has
    // them). Off only while a new file is built under a temporary name
    // (NewDatabaseFile.h), which turns them On before naming it.
    enum class ForcedWrites { Keep, Off, On };
    ForcedWrites forcedWrites = ForcedWrites::Keep;
};

// How a workstation listens to what the others change (AttachmentEvents.h).
struct ListeningBounds {
    // How long an open waits for listening to begin, at most: past it the
    // workstation goes on without (it begins later by itself).
    std::chrono::milliseconds setup{2000};
    // A silence after which the channel is checked, and how long the
    // check's answer is awaited: a channel dropped silently is known deaf
    // at most their sum after it was last heard.
    std::chrono::milliseconds silence{20000};
    std::chrono::milliseconds answer{10000};
    // The pause before listening is tried again after it failed or was lost.
    std::chrono::milliseconds retry{30000};
};

class StatementCache;
class AttachmentEvents;
class Query;
class Transaction;

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void open(const ConnectParams& params);
    // Creates a new database file (UTF8, dialect 3) and stays attached to it.
    void create(const ConnectParams& params, int pageSize = 8192);
    void close();
    bool isOpen() const { return attachment_ != nullptr; }
    const ConnectParams& params() const { return params_; }

    // "server:path" -> {"server", "path"}; a plain path gives an empty server.
    static QString composeName(const QString& server, const QString& path);

    Firebird::IAttachment* attachment() const;
    // Counts attaches and detaches: a statement prepared under one count
    // belongs to an attachment that is gone once the count moved on (with
    // the embedded engine, even the engine's code may be gone).
    quint64 epoch() const { return epoch_; }

    // True when the attachment answers; false when it is gone (killed on the
    // server, server restarted, connection lost). Throws FbError for other
    // failures.
    bool isAlive() const;

    // Drops the database file it is attached to, and detaches.
    void drop();

    // The prepared statements kept for reuse on this attachment.
    StatementCache& statements() const { return *statements_; }

    // --- what other attachments change
    // The event the database's trigger after any change of its structure
    // posts (in schema.sql, and added to older databases by a repair).
    static constexpr const char* kStructureEvent = "QRV_STRUTTURA";
    // Listens, from the next open() on, to the change of structure and to
    // these events (posted by triggers of look-up tables). Without it an
    // attachment sees only its own changes of structure.
    //
    // Listening runs on a connection and a thread of its own
    // (AttachmentEvents.h): an open waits for it bounds.setup at most. While
    // this workstation does not hear the others (listening not begun yet,
    // refused, or its channel cut or silent) it keeps nothing: no statement
    // beyond the query that prepared it (those kept when it went deaf are
    // let go), and changes() moves at every call, so look-ups are read at
    // every opening. Heard again, that counts as a change.
    void listenTo(const QList<QByteArray>& events);
    void setListeningBounds(const ListeningBounds& bounds) { bounds_ = bounds; }
    // True when listening was asked for and the others are heard now (no
    // round trip, no wait).
    bool eventsDelivered() const;
    // Why they are not heard (empty when they are).
    QString eventsFailure() const;
    // A number that moves whenever a commit posted the event since this
    // attachment began listening, at every attach and whenever listening
    // begins again; always a new one while the others are not heard
    // (compared with an earlier value of the same name, it tells whether
    // anything may have changed). No round trip.
    quint64 changes(const QByteArray& event) const;
    // Takes in what the events told since the last time, before every
    // statement: the kept statements are let go after a change of structure
    // (also those of queries still alive, prepared again at their next
    // run), and when the workstation stops hearing the others or hears them
    // again. When the thread that made this object is idle (its event loop
    // runs), it is told at once and lets go of everything it holds on the
    // server for a change announced by another workstation: each live
    // query's statement and open cursor (a data set reads on from where it
    // was; any other cursor tells so at its next fetch), and each
    // transaction of this attachment that kept the locks of its writes
    // through a retaining commit with nothing written or locked since (it
    // is committed), so that the change commits within its wait. No round
    // trip unless something is let go.
    void followChanges();

private:
    friend class Query;
    friend class Transaction;
    struct Wake;
    // Live queries and transactions of this attachment, for the let-go.
    void adopt(Query* q);
    void forget(Query* q);
    void adopt(Transaction* t);
    void forget(Transaction* t);
    void followChanges(bool idle);
    void letGo(bool idle);
    void startEvents();
    void waitEvents();
    void stopEvents();
    std::unique_ptr<StatementCache> statements_;
    Firebird::IAttachment* attachment_ = nullptr;
    ConnectParams params_;
    quint64 epoch_ = 0;
    QList<QByteArray> listened_;  // empty: not listening
    ListeningBounds bounds_;
    std::shared_ptr<AttachmentEvents> events_;
    std::shared_ptr<Wake> wake_;
    bool hearingSeen_ = false;   // as followChanges() last saw it
    quint64 sessionSeen_ = 0;
    quint64 structureSeen_ = 0;
    bool letGoWhenIdle_ = false;  // a change taken in before a statement, the rest let go when idle
    mutable quint64 fallbackStamp_ = 0;
    mutable std::mutex liveMutex_;
    // Each with the thread that made it: only those of the thread that lets
    // go are let go.
    std::unordered_map<Query*, std::thread::id> queries_;
    std::unordered_map<Transaction*, std::thread::id> transactions_;
};

// Attaches to the database of `params` (a new attachment of its own, not a
// Database's): for the data layer's own connections.
Firebird::IAttachment* attachDatabase(const ConnectParams& params);

// The embedded engine catches SIGINT and SIGTERM and shuts every connection
// of the process down, while the program goes on without them. This keeps
// the connections through a signal: the program ends in order by itself
// (pending work rolled back, settings written, databases detached). The
// engine's own shutdown at exit is not affected. True when the engine took it.
bool KeepConnectionsOnSignals();

} // namespace qrv::db
