#pragma once
// An editable, buffered data set over one table: a select with named
// parameters, fields by name with null, the states browse/edit/insert, and
// append/edit/post/cancel/delete through generated insert/update/delete
// statements. Columns that come from other tables of the select's joins are
// look-ups: shown, never written.

#include "core/db/Query.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Firebird { class ITransaction; }

namespace qrv::db {

class Database;
class Transaction;

enum class DsState { Inactive, Browse, Edit, Insert };

// A row asked for again by key (a text left in the database at fetch) was
// changed or deleted by another workstation after the list read it: the
// list now shows the row as it is (a deleted row leaves the list as soon as
// the event loop runs), and what() tells the user so.
class RowChangedElsewhere : public std::runtime_error {
public:
    RowChangedElsewhere(bool deleted, const QString& key, const QString& text)
        : std::runtime_error(text.toStdString()), deleted_(deleted), key_(key) {}
    bool deleted() const { return deleted_; }
    const QString& key() const { return key_; }

private:
    bool deleted_;
    QString key_;
};

class DataSet : public QObject {
    Q_OBJECT
public:
    DataSet(Database& db, Transaction& tr, QObject* parent = nullptr);
    ~DataSet() override;

    // --- definition
    void setSelectSql(const QString& sql);
    const QString& selectSql() const { return selectSql_; }
    // The table written by post and delete, and its integer or code key.
    void setTable(const QString& table, const QString& keyField);
    const QString& tableName() const { return table_; }
    const QString& keyField() const { return keyField_; }
    // The generator that fills the key at append: "GEN_<TABLE>_ID" unless
    // changed; an empty name means the key is typed by the user (code keys).
    void setGenerator(const QString& name) { generator_ = name; }
    const QString& generator() const { return generator_; }
    // Master data set: its same-named fields fill this set's parameters, and
    // a new row of this set takes them into its own same-named empty fields.
    void setMaster(DataSet* master);
    DataSet* master() const { return master_; }
    Database& database() const { return db_; }
    Transaction& transaction() const { return tr_; }

    // --- fetching
    // Blob contents are read when a value is first asked for (the row keeps
    // the blob id while the transaction that fetched it lives, and reads the
    // blob by key after that); the fields named here are read with the row.
    void setEagerBlobFields(const QStringList& fields) { eagerBlobs_ = fields; }
    const QStringList& eagerBlobFields() const { return eagerBlobs_; }
    // Texts read with their row when short: a row read again by its key
    // (refreshRecord, a text asked for after its transaction ended) brings
    // each text column named here inside the row when it has at most
    // `chars` characters, and leaves its blob to be read only when longer.
    // In the row such a text takes 4 bytes a character (UTF8), and a row
    // stays under 64 KB: the sum of the texts' chars and the row's own
    // width must keep to it. The rows of open() and fetchMore() read texts
    // as before (when asked for).
    struct InlineText {
        QString field;
        int chars = 0;
    };
    void setInlineTexts(const std::vector<InlineText>& texts) { inlineTexts_ = texts; }
    const std::vector<InlineText>& inlineTexts() const { return inlineTexts_; }
    // Rows read at open and by each fetchMore(); 0 reads every row at open.
    // The rest are read as they are needed: by a grid that scrolls, and by
    // everything that walks the set (recordCount, locate, last, next).
    void setFetchPacket(int rows) { fetchPacket_ = std::max(0, rows); }
    int fetchPacket() const { return fetchPacket_; }
    static constexpr int kDefaultFetchPacket = 100;
    // Rows read so far; recordCount() reads them all.
    int fetchedCount() const { return static_cast<int>(rows_.size()); }
    bool canFetchMore() const { return cursor_ != nullptr; }
    // Reads up to rows more rows (a packet when 0); returns how many came.
    int fetchMore(int rows = 0);
    void fetchAll();

    // --- parameters of the select
    void setParam(const QString& name, const QVariant& value);
    QVariant param(const QString& name) const;
    QStringList paramNames() const;

    // --- open / close
    void open();
    void close();
    bool isActive() const { return state_ != DsState::Inactive; }
    // Reopens, keeping the current row by key when it is still there.
    void refresh();
    // Reads the current row again from the database.
    void refreshRecord();

    // --- navigation
    int recordCount() const;
    bool isEmpty() const;
    int recNo() const { return current_; }   // -1 when empty
    void moveTo(int row);
    void first() { moveTo(0); }
    void last() { moveTo(recordCount() - 1); }
    bool next();
    bool prior();
    bool eof() const { return eof_; }
    bool locate(const QString& field, const QVariant& value, bool caseInsensitive = false, bool partial = false);
    bool locateKey(const QVariant& key) { return locate(keyField_, key); }

    // --- fields
    QStringList fieldNames() const;
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
    // True once the select's columns are known (asking for a field of a
    // data set never opened prepares its select: one round trip).
    bool isDescribed() const { return !columns_.empty(); }
    // True when it is open, every row fetched, and its rows were read in the
    // transaction as it stands on this connection (no end since): reading
    // them again now would give the same rows.
    bool readInCurrentTransaction() const;
    int fieldIndex(const QString& name) const;
    // A field read from another table of the select: never written back.
    bool isLookupField(const QString& name) const;
    QVariant value(const QString& name) const;
    QVariant valueAt(int row, int field) const;
    bool isNull(const QString& name) const;
    QString asString(const QString& name) const;
    int asInt(const QString& name) const;
    qlonglong asLongLong(const QString& name) const;
    double asFloat(const QString& name) const;
    QDate asDate(const QString& name) const;
    QDateTime asDateTime(const QString& name) const;
    // Sets a field of the current row; the set must be in edit or insert.
    void setValue(const QString& name, const QVariant& value);
    // Whether writing b over a changes nothing: both null, or equal values
    // of one type (whole numbers of any width compare by value).
    static bool writesNothing(const QVariant& a, const QVariant& b);
    void clearValue(const QString& name) { setValue(name, QVariant()); }
    QVariant keyValue() const { return isEmpty() && state_ != DsState::Insert ? QVariant() : value(keyField_); }

    // --- editing
    DsState state() const { return state_; }
    bool isEditing() const { return state_ == DsState::Edit || state_ == DsState::Insert; }
    void append();
    void edit();
    void post();
    void cancel();
    void remove();
    bool modified() const { return modified_; }
    // Probes the lock of the current row with a no-op update on this set's
    // transaction; throws FbError (isLockConflict) when another holds it.
    void lockCurrentRow();

    // --- events
    std::function<void(DataSet&)> onNewRecord;   // after append filled key and master fields
    std::function<void(DataSet&)> beforePost;
    std::function<void(DataSet&)> afterPost;
    std::function<void(DataSet&)> beforeDelete;

signals:
    void reset();                  // rows replaced
    void currentChanged(int row);  // current row moved
    void rowChanged(int row);      // values of one row changed
    void rowInserted(int row);
    void rowRemoved(int row);
    void stateChanged(qrv::db::DsState state);
    void rowsAboutToBeFetched(int first, int last);  // rows read from the open cursor
    void rowsFetched(int first, int last);

private:
    void requireActive() const;
    void requireEditing(const char* what) const;
    void describe();
    void loadRows();
    void setCurrent(int row);
    void applyMasterParams();
    void masterMoved();
    QVariant nextKey();
    int writableIndex(const QString& name) const;
    Row fetchRowByKey(const QVariant& key);
    void configureBlobs(Query& q) const;
    int readFromCursor(int max, std::vector<Row>& into);
    void reopenCursor(bool loading);
    QString keyText(const Row& r) const;
    void clearRows();
    QVariant cell(int row, int field) const;
    QVariant readBlobByKey(int row, int field);
    bool isInlineText(int field) const;
    bool lookupDependsOnChange() const;
    bool lookupsGiven() const;
    QVariant readColumnByKey(const QVariant& key, int field, bool& found);
    void dropGoneRow(const QString& key);
    DataSet* self() const { return const_cast<DataSet*>(this); }

    Database& db_;
    Transaction& tr_;
    QString selectSql_;
    QString table_;
    QString keyField_;
    QString generator_;
    DataSet* master_ = nullptr;
    QVariantMap params_;

    std::vector<Column> columns_;
    quint64 readEpoch_ = 0;       // Database::epoch() at the last read
    quint64 readGeneration_ = 0;  // Transaction::generation() at the last read
    mutable std::vector<Row> rows_;  // blobs are read into it when asked
    std::unique_ptr<Query> cursor_;  // open while rows are left to read
    Firebird::ITransaction* cursorHandle_ = nullptr;
    int cursorRows_ = 0;             // rows read from the cursor so far
    QString lastCursorKey_;          // key of the last row the cursor gave
    bool cursorBroken_ = false;      // a read failed: the select runs again
    QSet<QString> postedKeys_;       // rows inserted here while the cursor is open
    // After the select ran again: the rows the list had, not brought twice.
    QSet<QString> skipKeys_;
    QSet<QString> goneKeys_;         // rows found deleted elsewhere, leaving the list
    QStringList eagerBlobs_;
    std::vector<InlineText> inlineTexts_;
    int fetchPacket_ = kDefaultFetchPacket;
    int current_ = -1;
    bool eof_ = true;
    DsState state_ = DsState::Inactive;
    Row saved_;        // row before edit
    int insertedAt_ = -1;
    bool modified_ = false;
    std::vector<bool> changed_;
};

} // namespace qrv::db

Q_DECLARE_METATYPE(qrv::db::DsState)
