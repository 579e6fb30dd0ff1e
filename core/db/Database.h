#pragma once
// One attachment to a Firebird database, embedded (a plain path, opened in
// process) or on a server ("server:path").

#include <QString>
#include <QtGlobal>
#include <memory>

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

private:
    std::unique_ptr<StatementCache> statements_;
    Firebird::IAttachment* attachment_ = nullptr;
    ConnectParams params_;
    quint64 epoch_ = 0;
};

// The embedded engine catches SIGINT and SIGTERM and shuts every connection
// of the process down, while the program goes on without them. This keeps
// the connections through a signal: the program ends in order by itself
// (pending work rolled back, settings written, databases detached). The
// engine's own shutdown at exit is not affected. True when the engine took it.
bool KeepConnectionsOnSignals();

} // namespace qrv::db
