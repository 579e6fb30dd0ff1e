#pragma once
// One attachment to a Firebird database, embedded (a plain path, opened in
// process) or on a server ("server:path").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <memory>

class QObject;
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

class StatementCache;
class AttachmentEvents;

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
    void listenTo(const QList<QByteArray>& events);
    // True when listening was asked for and the server delivers the events.
    // False after a failure (a server whose auxiliary port cannot be
    // reached): then no statement is kept beyond its query, and changes()
    // moves at every call.
    bool eventsDelivered() const { return events_ != nullptr; }
    // Why the server could not deliver them (empty when it does).
    const QString& eventsFailure() const { return eventsFailure_; }
    // A number that moves whenever a commit posted the event since this
    // attachment began listening, and at every attach; always a new one
    // when no event can tell (compared with an earlier value of the same
    // name, it tells whether anything may have changed). No round trip.
    quint64 changes(const QByteArray& event) const;
    // Takes in what the events told since the last time: the kept
    // statements are let go after a change of structure (also those of
    // queries still alive, at their next execute), and the events are
    // queued again. Run before every statement, and when an idle
    // attachment is told of a change (through the event loop of the thread
    // that made this object): costs a round trip only after an event came.
    void followChanges();

private:
    // False when listening was asked for and failed.
    bool startEvents();
    void stopEvents();
    std::unique_ptr<StatementCache> statements_;
    Firebird::IAttachment* attachment_ = nullptr;
    ConnectParams params_;
    quint64 epoch_ = 0;
    QList<QByteArray> listened_;  // empty: not listening
    AttachmentEvents* events_ = nullptr;
    QString eventsFailure_;
    quint64 structureSeen_ = 0;
    mutable quint64 fallbackStamp_ = 0;
    std::unique_ptr<QObject> wakeContext_;  // where an idle attachment's wake-up runs
};

// The embedded engine catches SIGINT and SIGTERM and shuts every connection
// of the process down, while the program goes on without them. This keeps
// the connections through a signal: the program ends in order by itself
// (pending work rolled back, settings written, databases detached). The
// engine's own shutdown at exit is not affected. True when the engine took it.
bool KeepConnectionsOnSignals();

} // namespace qrv::db
