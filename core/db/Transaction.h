#pragma once
// A transaction with its parameter block. It starts on first use; the
// retaining forms keep it (and the data sets on it) open.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Firebird { class ITransaction; }

namespace qrv::db {

class Database;
class Status;

struct TxOptions {
    enum class Isolation { ReadCommitted, Concurrency, Consistency };
    Isolation isolation = Isolation::ReadCommitted;
    bool recVersion = true;  // read committed: see the newest committed version
    bool wait = false;       // nowait: a locked row fails at once
    bool readOnly = false;
    // With wait: how long a locked row is waited for before the statement
    // fails (lock time-out); 0 waits as long as the lock is held.
    int lockTimeoutSeconds = 0;

    // The program's standard: "read_committed", "rec_version", "nowait".
    static TxOptions standard() { return {}; }
};

class Transaction {
public:
    explicit Transaction(Database& db, TxOptions options = TxOptions::standard());
    ~Transaction();  // rolls back when still active
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();
    bool inTransaction() const { return tra_ != nullptr; }
    // Each throws FbError when the engine refuses. A failed rollback, and any
    // failure on a lost attachment, leaves no transaction behind: the next
    // use starts a new one. A failed commit on a live attachment keeps the
    // transaction, so it can still be rolled back.
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    // Forgets the transaction without ending it (its attachment is gone or
    // going); the engine ends it with the attachment.
    void dropHandle();

    Database& database() const { return db_; }
    const TxOptions& options() const { return options_; }
    // The handle, starting the transaction when needed.
    Firebird::ITransaction* handle();
    // Counts the ends of this transaction (commit, rollback, their retaining
    // forms, a dropped handle): a blob id read under one count is read by
    // key once the count moved on.
    quint64 generation() const { return generation_; }
    // Counts the statements run in this transaction that may write (all but
    // selects and savepoints), since the object was made: with generation()
    // it tells whether anything was written since an earlier look, with no
    // question to the server.
    quint64 writes() const { return writes_; }
    void countWrite()
    {
        ++writes_;
        touched_ = heldSinceEnd_ = true;
    }
    // Whether a statement that may write ran since the transaction (or its
    // handle) last ended, or since the object was made.
    bool writtenSinceEnd() const { return writes_ != writesAtEnd_; }
    // A statement changed the database's structure: what the attachment
    // kept prepared is let go again when this transaction ends.
    void noteStructureChange() { structureChanged_ = true; }

    // Savepoints reach the server only when something is about to be
    // written after them: one undone or let go before any write costs
    // nothing. A savepoint asked for is pending until then.
    void addPendingSavepoint(const QString& name);
    // True when the savepoint was still pending (it is forgotten).
    bool dropPendingSavepoint(const QString& name);
    // Sets the pending savepoints, oldest first: called before a write.
    void setPendingSavepoints();
    // Runs a statement that returns nothing, without preparing it apart.
    void executeImmediate(const QString& sql);

    // Commits a transaction that keeps, through a retaining commit or
    // rollback, the locks its writes took on their tables, when nothing was
    // written or locked since and no savepoint waits: what it wrote is
    // committed already, and the commit only lets the locks go (another
    // workstation's change of those tables' structure waits for them). Its
    // data sets read on as after any commit. True when it was committed.
    bool endIfQuiet();

private:
    friend class Database;
    friend void commitRetainingTogether(Transaction& first, Transaction& second, bool* keptOnFailure);
    [[noreturn]] void finishFailed(Status& st, bool always);
    Database& db_;
    TxOptions options_;
    Firebird::ITransaction* tra_ = nullptr;
    quint64 generation_ = 0;
    quint64 writes_ = 0;
    quint64 writesAtEnd_ = 0;
    bool touched_ = false;         // a write or a lock since the transaction began
    bool heldSinceEnd_ = false;    // a write, a lock or a savepoint set since its last end
    bool structureChanged_ = false;
    bool adopted_ = true;  // known to its Database (false once that is gone)
    QStringList pendingSavepoints_;
    // An end of the transaction (or of its handle): counted, and what was
    // its own (pending savepoints, a change of structure) goes with it.
    void ended();
};

// Rolls back on scope exit unless commit() was called.
class TransactionScope {
public:
    explicit TransactionScope(Transaction& t) : t_(t) { t_.start(); }
    ~TransactionScope();
    void commit();

private:
    Transaction& t_;
    bool done_ = false;
};

} // namespace qrv::db
