#pragma once
// A statement with named parameters (":NAME"), bound only as values. Values
// travel as QVariant: null, integers, double, QString (UTF-8), QByteArray
// (binary blobs), QDate, QTime, QDateTime, bool.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>
#include <optional>
#include <vector>

namespace qrv::db {

class Database;
class Transaction;

struct Column {
    QString name;      // alias as seen in the result
    QString relation;  // table it comes from (empty for expressions)
    QString field;     // column name in that table
    bool isBlob = false;
    bool isText = false;
    bool isBoolean = false;
};

using Row = QVector<QVariant>;

// A blob value not read yet: its id, whether it is text, and the count of
// ends of the transaction that fetched it (Transaction::generation()). The
// id is only good while that count stands.
struct BlobRef {
    quint32 high = 0;
    quint32 low = 0;
    bool text = false;
    quint64 generation = 0;
};

// Turns ":NAME" into "?" outside literals and comments and lists the names in order.
struct ParsedSql {
    QString sql;
    QStringList names;  // one per "?", upper-cased
    bool locks = false;  // "with lock" outside literals and comments
};
ParsedSql parseNamedParams(const QString& sql);

class Query {
public:
    Query(Database& db, Transaction& tr, const QString& sql = {});
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setSql(const QString& sql);
    // With deferred blobs a fetched blob column holds a BlobRef (read later
    // with readBlob) instead of its content, except the columns named eager.
    void setDeferredBlobs(bool deferred, const QStringList& eagerColumns = {});
    // The content of a blob fetched by this transaction, by its id.
    static QVariant readBlob(Database& db, Transaction& tr, const BlobRef& ref);
    const QString& sql() const { return sql_; }
    // Distinct parameter names, upper-case, in order of appearance.
    QStringList paramNames() const;
    bool hasParam(const QString& name) const;
    Query& bind(const QString& name, const QVariant& value);
    Query& bindAll(const QVariantMap& params);
    void clearBindings();

    // Runs the statement; for a select, opens its cursor. Returns *this.
    Query& execute();
    // Fetches the next row of an open cursor; false at the end. Throws an
    // FbError when the cursor was let go meanwhile for a change of the
    // database's structure (see wasLetGo()).
    bool next();
    // True when the cursor was closed by a change of the database's
    // structure another workstation announced while this one was idle
    // (Database::followChanges): the rows after it were not read; running
    // the query again reads them as they are now.
    bool wasLetGo() const { return cursorLetGo_; }
    void close();

    const std::vector<Column>& columns() const;
    int columnIndex(const QString& name) const;  // -1 when absent
    QVariant value(int i) const;
    QVariant value(const QString& name) const;
    const Row& row() const { return row_; }
    // Rows changed by the last insert, update or delete.
    // (Asked of the server the first time it is wanted.)
    quint64 affectedRows() const;

    // Runs and returns every row.
    std::vector<Row> fetchAll();
    // Runs and returns the first column of the first row (null when none).
    QVariant scalar();

    // One-shot helpers.
    static quint64 exec(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params = {});
    // The same, without asking how many rows changed (one round trip less).
    static void run(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params = {});
    static QVariant scalar(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params = {});
    // A select of at most one row whose one column is an integer (a
    // sequence's next value, a key, a lock probe), in one round trip even
    // the first time: its text travels with its values and the answer comes
    // back with the row (nothing is prepared or kept). No row: no value; a
    // null column: a null QVariant. More than one row is the server's
    // error. Parameters: integers, strings and nulls.
    static std::optional<QVariant> singleInteger(Database& db, Transaction& tr, const QString& sql,
                                                 const QVariantMap& params = {});
    // An insert, update or delete sent the same way, in one round trip even
    // the first time (nothing prepared or kept: for a statement a session
    // runs once or now and then); with returnsInteger, the one integer its
    // "returning" gives. Values as bind() takes them; a text or bytes too
    // long for the message goes as a blob written first. A boolean goes as
    // a boolean, for a BOOLEAN column: the server converts no boolean into
    // a number (a flag of 0 and 1 takes a whole number).
    static std::optional<QVariant> writeWithText(Database& db, Transaction& tr, const QString& sql,
                                                 const QVariantMap& params = {}, bool returnsInteger = false);

private:
    friend class Database;
    struct Impl;
    void prepare();
    // Lets go of the statement and cursor held on the server (a change of
    // structure announced while idle): prepared again at the next run.
    void letGo();
    // True when the attachment the statement was prepared on is gone.
    bool orphaned() const;
    void decodeRow();
    Database& db_;
    Transaction& tr_;
    QString sql_;
    ParsedSql parsed_;
    QVariantMap bindings_;
    std::unique_ptr<Impl> impl_;
    Row row_;
    mutable quint64 affected_ = 0;
    mutable bool affectedAsked_ = true;
    bool deferBlobs_ = false;
    QStringList eagerBlobs_;
    std::vector<bool> deferColumn_;
    quint64 epoch_ = 0;  // Database::epoch() at prepare
    bool cursorLetGo_ = false;
    bool adopted_ = true;  // known to its Database (false once that is gone)
};

} // namespace qrv::db

Q_DECLARE_METATYPE(qrv::db::BlobRef)
