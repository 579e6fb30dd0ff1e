#pragma once
// A savepoint in a transaction: what is done after it is undone by
// rollback(), kept by release(); without either (an exception, an early
// return) the destructor rolls back. Savepoints nest; each has its own name.

#include <QString>

namespace qrv::db {

class Database;
class Transaction;

class Savepoint {
public:
    Savepoint(Database& db, Transaction& tr);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release();
    void rollback();
    // Lets the savepoint go without a word to the database: the transaction
    // or its connection is already gone.
    void forget();

private:
    void run(const QString& verb);
    Database& db_;
    Transaction& tr_;
    QString name_;
    bool active_ = false;
};

} // namespace qrv::db
