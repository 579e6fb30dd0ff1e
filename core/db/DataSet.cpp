#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Transaction.h"

#include <QHash>
#include <QRegularExpression>
#include <limits>

namespace qrv::db {

namespace {

// Names that are put into generated SQL text come from the program and the
// statement's own description, never from the user; check them all the same.
QString identifier(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z][A-Z0-9_$]*$"));
    const QString up = name.toUpper();
    if (!re.match(up).hasMatch())
        throw DbUsageError(("not an identifier: " + name).toStdString());
    return up;
}

bool sameValue(const QVariant& a, const QVariant& b, bool caseInsensitive, bool partial)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const int ta = a.typeId(), tb = b.typeId();
    const bool textA = ta == QMetaType::QString, textB = tb == QMetaType::QString;
    if (textA || textB) {
        const QString x = a.toString(), y = b.toString();
        const auto cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        return partial ? x.startsWith(y, cs) : x.compare(y, cs) == 0;
    }
    if (ta == QMetaType::Double || tb == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    if (ta == QMetaType::QDate || ta == QMetaType::QDateTime)
        return a == b;
    return a.toLongLong() == b.toLongLong();
}

} // namespace

DataSet::DataSet(Database& db, Transaction& tr, QObject* parent) : QObject(parent), db_(db), tr_(tr)
{
    qRegisterMetaType<qrv::db::DsState>();
}

DataSet::~DataSet() = default;

void DataSet::setSelectSql(const QString& sql)
{
    if (isActive())
        close();
    selectSql_ = sql;
    columns_.clear();
}

void DataSet::setTable(const QString& table, const QString& keyField)
{
    table_ = identifier(table);
    keyField_ = keyField.isEmpty() ? QString() : identifier(keyField);
    generator_ = keyField_.isEmpty() ? QString() : QStringLiteral("GEN_%1_ID").arg(table_);
}

void DataSet::setMaster(DataSet* master)
{
    if (master_)
        disconnect(master_, nullptr, this, nullptr);
    master_ = master;
    if (master_) {
        connect(master_, &DataSet::currentChanged, this, [this] { masterMoved(); });
        connect(master_, &DataSet::reset, this, [this] { masterMoved(); });
    }
}

void DataSet::setParam(const QString& name, const QVariant& value) { params_[name.toUpper()] = value; }

QVariant DataSet::param(const QString& name) const { return params_.value(name.toUpper()); }

QStringList DataSet::paramNames() const
{
    QStringList out;
    for (const auto& n : parseNamedParams(selectSql_).names)
        if (!out.contains(n))
            out << n;
    return out;
}

void DataSet::applyMasterParams()
{
    if (!master_)
        return;
    for (const QString& p : paramNames()) {
        if (master_->hasField(p))
            params_[p] = (master_->isActive() && (master_->recNo() >= 0)) ? master_->value(p) : QVariant();
    }
}

void DataSet::masterMoved()
{
    if (!isActive())
        return;
    if (isEditing())
        cancel();
    if (!master_->isActive() || master_->recNo() < 0) {
        // A master closed or empty has no row to follow: no rows, and
        // nothing read (a master also closes to reconnect, over a lost
        // connection, and empties its own followers in turn).
        clearRows();
        return;
    }
    applyMasterParams();
    try {
        loadRows();
    } catch (...) {
        // The rows of the master's previous row must not stay as if they
        // were the new one's: the list is empty until it is read again.
        clearRows();
        throw;
    }
}

void DataSet::clearRows()
{
    cursor_.reset();
    rows_.clear();
    postedKeys_.clear();
    skipKeys_.clear();
    cursorRows_ = 0;
    current_ = -1;
    eof_ = true;
    emit reset();
    emit currentChanged(current_);
}

void DataSet::describe()
{
    Query q(db_, tr_, selectSql_);
    columns_ = q.columns();
    changed_.assign(columns_.size(), false);
}

namespace {

// Blobs are read on demand only where a row can be read again by its key,
// so that a blob asked for after its transaction ended is never lost.
void setBlobReading(const DataSet& ds, Query& q)
{
    const bool byKey = !ds.keyField().isEmpty() && q.columnIndex(ds.keyField()) >= 0;
    q.setDeferredBlobs(byKey, ds.eagerBlobFields());
}

// The data set's select run with its parameters, its cursor open.
std::unique_ptr<Query> runSelect(const DataSet& ds, const QVariantMap& params)
{
    auto q = std::make_unique<Query>(ds.database(), ds.transaction(), ds.selectSql());
    for (const QString& p : q->paramNames())
        q->bind(p, params.value(p));
    setBlobReading(ds, *q);
    q->execute();
    return q;
}

} // namespace

void DataSet::configureBlobs(Query& q) const { setBlobReading(*this, q); }

void DataSet::loadRows()
{
    cursor_.reset();
    std::unique_ptr<Query> q = runSelect(*this, params_);
    cursorHandle_ = tr_.handle();
    readEpoch_ = db_.epoch();
    readGeneration_ = tr_.generation();
    columns_ = q->columns();
    changed_.assign(columns_.size(), false);
    rows_.clear();
    postedKeys_.clear();
    skipKeys_.clear();
    goneKeys_.clear();
    lastCursorKey_.clear();
    cursorBroken_ = false;
    cursorRows_ = 0;
    cursor_ = std::move(q);
    readFromCursor(fetchPacket_ > 0 ? fetchPacket_ : std::numeric_limits<int>::max(), rows_);
    state_ = DsState::Browse;
    current_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
    emit reset();
    emit currentChanged(current_);
}

bool DataSet::readInCurrentTransaction() const
{
    return isActive() && !canFetchMore() && tr_.inTransaction() && readEpoch_ == db_.epoch() &&
           readGeneration_ == tr_.generation();
}

QString DataSet::keyText(const Row& r) const { return r.value(fieldIndex(keyField_)).toString(); }

// The cursor of a transaction that ended with a hard commit or rollback is
// gone, so is one let go for another workstation's change of structure,
// and a cursor whose read failed is not trusted: the select runs
// again and goes on after the last row the list read, found by its key.
// Rows committed meanwhile before that row take their place among the rows
// read; rows the list has are never brought again. Without a key only the
// count of rows read can be skipped.
void DataSet::reopenCursor(bool loading)
{
    std::unique_ptr<Query> q = runSelect(*this, params_);
    cursorHandle_ = tr_.handle();
    cursorBroken_ = false;
    const int keyIdx = keyField_.isEmpty() ? -1 : fieldIndex(keyField_);
    if (keyIdx < 0) {
        for (int i = 0; i < cursorRows_; ++i) {
            if (!q->next()) {
                cursor_.reset();
                return;
            }
        }
        cursor_ = std::move(q);
        return;
    }
    if (cursorRows_ == 0) {
        cursor_ = std::move(q);
        return;
    }
    QHash<QString, int> at;
    at.reserve(static_cast<qsizetype>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i)
        at.insert(keyText(rows_[i]), static_cast<int>(i));
    struct Found {
        int after;  // index of the list's row it follows, -1 at the top
        Row row;
    };
    std::vector<Found> found;
    int after = -1;
    size_t foundBeforeLastMatch = 0;
    bool resumed = false;
    while (q->next()) {
        const QString k = q->row().value(keyIdx).toString();
        if (k == lastCursorKey_) {
            resumed = true;
            break;
        }
        const auto it = at.constFind(k);
        if (it == at.constEnd()) {
            found.push_back({after, q->row()});
        } else if (!postedKeys_.contains(k)) {  // rows posted here sit at the end, out of order
            after = it.value();
            foundBeforeLastMatch = found.size();
        }
    }
    // When the last row read is gone the select was read to its end: the
    // rows after the last one the list has follow the whole list.
    if (!resumed)
        for (size_t i = foundBeforeLastMatch; i < found.size(); ++i)
            found[i].after = static_cast<int>(rows_.size()) - 1;
    // From the last found to the first, so that each index still holds.
    for (auto f = found.rbegin(); f != found.rend(); ++f) {
        const int pos = f->after + 1;
        rows_.insert(rows_.begin() + pos, f->row);
        if (current_ >= pos)
            ++current_;
        if (insertedAt_ >= pos)
            ++insertedAt_;
        if (!loading)
            emit rowInserted(pos);
    }
    if (!resumed) {
        cursor_.reset();
        return;
    }
    // A row the list has may come again after the resume point (it was
    // changed meanwhile): it is not shown twice.
    skipKeys_.clear();
    for (const Row& r : rows_)
        skipKeys_.insert(r.value(keyIdx).toString());
    cursor_ = std::move(q);
}

int DataSet::readFromCursor(int max, std::vector<Row>& into)
{
    const int keyIdx = keyField_.isEmpty() ? -1 : fieldIndex(keyField_);
    const bool loading = &into == &rows_;
    int read = 0;
    bool reopened = false;
    while (cursor_ && read < max) {
        if (cursorBroken_ || cursor_->wasLetGo() || !tr_.inTransaction() || tr_.handle() != cursorHandle_) {
            // The rows read so far join the list first: the select run
            // again places what it finds among the rows the list has.
            if (read > 0 && !loading)
                break;
            reopenCursor(loading);
            reopened = true;
            continue;
        }
        bool more = false;
        try {
            more = cursor_->next();
        } catch (const FbError&) {
            cursorBroken_ = true;
            if (reopened)
                throw;
            continue;
        }
        if (!more) {
            cursor_.reset();
            break;
        }
        ++cursorRows_;
        const Row& r = cursor_->row();
        if (keyIdx >= 0) {
            lastCursorKey_ = r.value(keyIdx).toString();
            if (postedKeys_.contains(lastCursorKey_) || skipKeys_.contains(lastCursorKey_))
                continue;
        }
        into.push_back(r);
        ++read;
    }
    if (!cursor_) {
        postedKeys_.clear();
        skipKeys_.clear();
    }
    return read;
}

int DataSet::fetchMore(int count)
{
    if (!cursor_ || state_ == DsState::Inactive)
        return 0;
    if (count <= 0)
        count = fetchPacket_ > 0 ? fetchPacket_ : std::numeric_limits<int>::max();
    std::vector<Row> more;
    const auto take = [&] {
        if (more.empty())
            return 0;
        const int first = static_cast<int>(rows_.size());
        const int last = first + static_cast<int>(more.size()) - 1;
        emit rowsAboutToBeFetched(first, last);
        rows_.insert(rows_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        emit rowsFetched(first, last);
        return last - first + 1;
    };
    try {
        readFromCursor(count, more);
    } catch (...) {
        take();  // the rows read before the failure stay: the cursor is past them
        throw;
    }
    return take();
}

void DataSet::fetchAll()
{
    while (cursor_ && state_ != DsState::Inactive)
        fetchMore(std::numeric_limits<int>::max());
}

int DataSet::recordCount() const
{
    self()->fetchAll();
    return static_cast<int>(rows_.size());
}

bool DataSet::isEmpty() const
{
    if (rows_.empty() && cursor_)
        self()->fetchMore();
    return rows_.empty();
}

void DataSet::open()
{
    if (selectSql_.isEmpty())
        throw DbUsageError("data set without select");
    applyMasterParams();
    loadRows();
    emit stateChanged(state_);
}

void DataSet::close()
{
    if (state_ == DsState::Inactive)
        return;
    cursor_.reset();
    postedKeys_.clear();
    skipKeys_.clear();
    rows_.clear();
    current_ = -1;
    eof_ = true;
    state_ = DsState::Inactive;
    emit reset();
    emit stateChanged(state_);
}

void DataSet::refresh()
{
    requireActive();
    if (isEditing())
        cancel();
    const QVariant key = (!keyField_.isEmpty() && current_ >= 0) ? value(keyField_) : QVariant();
    const int oldPos = current_;
    applyMasterParams();
    loadRows();
    if (key.isValid() && !locateKey(key) && oldPos >= 0 && !rows_.empty())
        moveTo(std::min(oldPos, fetchedCount() - 1));
}

Row DataSet::fetchRowByKey(const QVariant& key)
{
    // The short texts follow the row's own columns, each as a varchar when
    // it fits one (null otherwise, and then its blob is read when asked).
    QString shortTexts;
    for (const InlineText& t : inlineTexts_)
        shortTexts += QStringLiteral(", case when char_length(QRV_R.%1) <= %2 then cast(QRV_R.%1 as varchar(%2)) end")
                          .arg(identifier(t.field))
                          .arg(t.chars);
    const QString sql = QStringLiteral("select QRV_R.*%1 from (%2) QRV_R where QRV_R.%3 = :QRV_KEY_")
                            .arg(shortTexts, selectSql_, identifier(keyField_));
    Query q(db_, tr_, sql);
    for (const QString& p : q.paramNames())
        q.bind(p, p == QLatin1String("QRV_KEY_") ? key : params_.value(p));
    configureBlobs(q);
    q.execute();
    Row r;
    if (q.next())
        r = q.row();
    q.close();
    if (!r.isEmpty() && !inlineTexts_.empty()) {
        const int own = r.size() - static_cast<int>(inlineTexts_.size());
        for (size_t k = 0; k < inlineTexts_.size(); ++k) {
            const QVariant& text = r[own + static_cast<int>(k)];
            const int at = q.columnIndex(inlineTexts_[k].field);
            if (!text.isNull() && at >= 0 && at < own)
                r[at] = text;
        }
        r.resize(own);
    }
    return r;
}

bool DataSet::lookupsGiven() const
{
    // Look-ups the caller gave a value in this edit (from the picker or the
    // list the user chose in) show what it gave: nothing to read for them.
    bool any = false;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].relation == table_ && !columns_[i].field.isEmpty())
            continue;
        if (!changed_[i])
            return false;
        any = true;
    }
    return any;
}

bool DataSet::lookupDependsOnChange() const
{
    const auto isLookup = [&](const Column& c) { return c.relation != table_ || c.field.isEmpty(); };
    if (std::none_of(columns_.begin(), columns_.end(), isLookup) || lookupsGiven())
        return false;
    // The text after the select list: joins, conditions, order.
    const int from = selectSql_.indexOf(QStringLiteral(" from "), 0, Qt::CaseInsensitive);
    const QString rest = from < 0 ? selectSql_ : selectSql_.mid(from);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!changed_[i] || columns_[i].relation != table_)
            continue;
        const auto inWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
        const QString& name = columns_[i].field;
        for (int at = rest.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
             at = rest.indexOf(name, at + 1, Qt::CaseInsensitive)) {
            const bool startsWord = at == 0 || !inWord(rest.at(at - 1));
            const int end = at + static_cast<int>(name.size());
            const bool endsWord = end >= rest.size() || !inWord(rest.at(end));
            if (startsWord && endsWord)
                return true;
        }
    }
    return false;
}

bool DataSet::isInlineText(int field) const
{
    const QString& name = columns_[static_cast<size_t>(field)].name;
    return std::any_of(inlineTexts_.begin(), inlineTexts_.end(),
                       [&](const InlineText& t) { return t.field.compare(name, Qt::CaseInsensitive) == 0; });
}

void DataSet::refreshRecord()
{
    requireActive();
    if (current_ < 0 || keyField_.isEmpty())
        return;
    const QVariant key = value(keyField_);
    Row r = fetchRowByKey(key);
    if (r.size() == static_cast<int>(columns_.size())) {
        rows_[static_cast<size_t>(current_)] = r;
        emit rowChanged(current_);
    }
}

void DataSet::requireActive() const
{
    if (state_ == DsState::Inactive)
        throw DbUsageError(("data set not open: " + table_).toStdString());
}

void DataSet::requireEditing(const char* what) const
{
    if (!isEditing())
        throw DbUsageError(std::string("not in edit or insert state: ") + what);
}

void DataSet::setCurrent(int row)
{
    if (row == current_)
        return;
    current_ = row;
    emit currentChanged(current_);
}

void DataSet::moveTo(int row)
{
    requireActive();
    if (isEditing())
        post();
    while (cursor_ && row >= fetchedCount())
        fetchMore(std::max(row - fetchedCount() + 1, fetchPacket_));
    if (rows_.empty()) {
        eof_ = true;
        return;
    }
    eof_ = false;
    setCurrent(std::clamp(row, 0, fetchedCount() - 1));
}

bool DataSet::next()
{
    requireActive();
    if (isEditing())
        post();
    if (current_ + 1 >= fetchedCount() && cursor_)
        fetchMore();
    if (current_ + 1 >= fetchedCount()) {
        eof_ = true;
        return false;
    }
    setCurrent(current_ + 1);
    return true;
}

bool DataSet::prior()
{
    requireActive();
    if (isEditing())
        post();
    if (current_ <= 0)
        return false;
    eof_ = false;
    setCurrent(current_ - 1);
    return true;
}

bool DataSet::locate(const QString& field, const QVariant& value, bool caseInsensitive, bool partial)
{
    requireActive();
    const int f = fieldIndex(field);
    if (f < 0)
        throw DbUsageError(("unknown field " + field).toStdString());
    for (int r = 0; r < fetchedCount() || (cursor_ && fetchMore() > 0); ++r) {
        if (sameValue(cell(r, f), value, caseInsensitive, partial)) {
            eof_ = false;
            setCurrent(r);
            return true;
        }
    }
    return false;
}

QStringList DataSet::fieldNames() const
{
    if (columns_.empty())
        const_cast<DataSet*>(this)->describe();
    QStringList out;
    for (const auto& c : columns_)
        out << c.name;
    return out;
}

int DataSet::fieldIndex(const QString& name) const
{
    if (columns_.empty() && !selectSql_.isEmpty())
        const_cast<DataSet*>(this)->describe();
    const QString key = name.toUpper();
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name == key)
            return static_cast<int>(i);
    return -1;
}

bool DataSet::isLookupField(const QString& name) const { return fieldIndex(name) >= 0 && writableIndex(name) < 0; }

int DataSet::writableIndex(const QString& name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        return -1;
    const Column& c = columns_[static_cast<size_t>(i)];
    return (!c.field.isEmpty() && c.relation == table_) ? i : -1;
}

QVariant DataSet::valueAt(int row, int field) const
{
    while (row >= fetchedCount() && cursor_)
        self()->fetchMore(std::max(row - fetchedCount() + 1, fetchPacket_));
    if (row < 0 || row >= fetchedCount() || field < 0 || field >= static_cast<int>(columns_.size()))
        return {};
    return cell(row, field);
}

// A cell's value, reading a blob that was left in the database at fetch:
// by its id while the transaction that fetched it lives, else by key.
QVariant DataSet::cell(int row, int field) const
{
    QVariant& v = rows_[static_cast<size_t>(row)][field];
    if (v.userType() != qMetaTypeId<BlobRef>())
        return v;
    const BlobRef ref = v.value<BlobRef>();
    if (ref.generation == tr_.generation() && tr_.inTransaction()) {
        try {
            v = Query::readBlob(db_, tr_, ref);
            // The same text as the edit's starting point: a field given
            // back this text is then known unchanged.
            DataSet* me = self();
            if (isEditing() && row == current_ && field < me->saved_.size() &&
                me->saved_[field].userType() == qMetaTypeId<BlobRef>()) {
                const BlobRef was = me->saved_[field].value<BlobRef>();
                if (was.high == ref.high && was.low == ref.low)
                    me->saved_[field] = v;
            }
            return v;
        } catch (const FbError& e) {
            if (e.isConnectionLost())
                throw;
        }
    }
    return self()->readBlobByKey(row, field);
}

namespace {

const QString kRowChanged = QStringLiteral(
    "Il record è stato modificato da un'altra postazione dopo la lettura dell'elenco: ora è mostrato com'è "
    "adesso.");
const QString kRowDeleted =
    QStringLiteral("Il record è stato cancellato da un'altra postazione dopo la lettura dell'elenco: non è più "
                   "nell'elenco.");

} // namespace

// A blob whose transaction ended is read with its whole row as it is now.
// The row kept its other values from the first read: when they are not the
// same any more, the text would belong to another version of the row, so
// the row is shown as it is now and the user is told; a row deleted
// meanwhile leaves the list, and the user is told too. Nothing is shown as
// empty or as another version's text without a word.
QVariant DataSet::readBlobByKey(int row, int field)
{
    const int k = fieldIndex(keyField_);
    const bool editing = state_ == DsState::Edit && row == current_ && !saved_.isEmpty();
    Row& kept = editing ? saved_ : rows_[static_cast<size_t>(row)];
    const QVariant key = kept.value(k);
    const QString keyStr = key.toString();
    const auto gone = [&] {
        if (!goneKeys_.contains(keyStr)) {
            goneKeys_.insert(keyStr);
            QMetaObject::invokeMethod(this, [this, keyStr] { dropGoneRow(keyStr); }, Qt::QueuedConnection);
        }
        return RowChangedElsewhere(true, keyStr, kRowDeleted);
    };
    if (goneKeys_.contains(keyStr))
        throw gone();
    Row now;
    bool whole = true;
    try {
        now = fetchRowByKey(key);
    } catch (const FbError& e) {
        if (e.isConnectionLost())
            throw;
        whole = false;  // a select that cannot be a derived table (two columns of one name)
    }
    if (!whole || (!now.isEmpty() && now.size() != kept.size())) {
        bool found = false;
        const QVariant v = readColumnByKey(key, field, found);
        if (!found)
            throw gone();
        rows_[static_cast<size_t>(row)][field] = v;
        return v;
    }
    if (now.isEmpty())
        throw gone();
    const int blobType = qMetaTypeId<BlobRef>();
    bool changed = false;
    for (int i = 0; i < now.size() && !changed; ++i) {
        if (kept[i].userType() == blobType || now[i].userType() == blobType || isInlineText(i))
            continue;  // a text not read yet, or one read before: not compared
        changed = kept[i] != now[i];
    }
    if (changed) {
        if (!editing) {
            rows_[static_cast<size_t>(row)] = now;
            emit rowChanged(row);
        }
        throw RowChangedElsewhere(false, keyStr, kRowChanged);
    }
    // The same row: the texts not read yet come from this read.
    for (int i = 0; i < now.size(); ++i) {
        if (kept[i].userType() == blobType)
            kept[i] = now[i];
        if (editing && rows_[static_cast<size_t>(row)][i].userType() == blobType)
            rows_[static_cast<size_t>(row)][i] = now[i];
    }
    return cell(row, field);
}

// One column of the set's own table, read from the table by key.
QVariant DataSet::readColumnByKey(const QVariant& key, int field, bool& found)
{
    const Column& c = columns_[static_cast<size_t>(field)];
    if (c.relation != table_ || c.field.isEmpty())
        throw DbUsageError(("column not of the table: " + c.name).toStdString());
    Query q(db_, tr_,
            QStringLiteral("select %1 from %2 where %3 = :QRV_KEY_").arg(identifier(c.field), table_, identifier(keyField_)));
    q.bind(QStringLiteral("QRV_KEY_"), key);
    q.execute();
    found = q.next();
    const QVariant v = found ? q.value(0) : QVariant();
    q.close();
    return v;
}

// A row found deleted elsewhere leaves the list, outside of whatever was
// reading it (a grid painting).
void DataSet::dropGoneRow(const QString& key)
{
    goneKeys_.remove(key);
    if (!isActive() || keyField_.isEmpty())
        return;
    int row = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (keyText(rows_[i]) == key) {
            row = static_cast<int>(i);
            break;
        }
    }
    if (row < 0 || (isEditing() && row == current_))
        return;
    const bool wasCurrent = row == current_;
    rows_.erase(rows_.begin() + row);
    if (insertedAt_ > row)
        --insertedAt_;
    if (current_ > row)
        --current_;
    else if (wasCurrent)
        current_ = rows_.empty() ? -1 : std::min(row, fetchedCount() - 1);
    eof_ = rows_.empty();
    emit rowRemoved(row);
    if (wasCurrent)
        emit currentChanged(current_);
}

QVariant DataSet::value(const QString& name) const
{
    const int f = fieldIndex(name);
    if (f < 0)
        throw DbUsageError(("unknown field " + name).toStdString());
    if (current_ < 0)
        return {};
    return cell(current_, f);
}

bool DataSet::isNull(const QString& name) const
{
    const QVariant v = value(name);
    return !v.isValid() || v.isNull();
}

QString DataSet::asString(const QString& name) const
{
    const QVariant v = value(name);
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    return v.toString();
}

int DataSet::asInt(const QString& name) const { return value(name).toInt(); }
qlonglong DataSet::asLongLong(const QString& name) const { return value(name).toLongLong(); }
double DataSet::asFloat(const QString& name) const { return value(name).toDouble(); }

QDate DataSet::asDate(const QString& name) const
{
    const QVariant v = value(name);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
}

QDateTime DataSet::asDateTime(const QString& name) const
{
    const QVariant v = value(name);
    return v.typeId() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
}

namespace {
bool isWholeNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}
} // namespace

bool DataSet::writesNothing(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    if (a.typeId() == b.typeId())
        return a == b;
    return isWholeNumber(a) && isWholeNumber(b) && a.toLongLong() == b.toLongLong();
}

void DataSet::setValue(const QString& name, const QVariant& value)
{
    requireEditing("setValue");
    const int f = fieldIndex(name);
    if (f < 0)
        throw DbUsageError(("unknown field " + name).toStdString());
    QVariant v = value;
    if (v.typeId() == QMetaType::QString && v.toString().isNull())
        v = QVariant();
    rows_[static_cast<size_t>(current_)][f] = v;
    // A field given back the value it had when the edit began is not
    // written: a record whose fields all stay as they were costs no update.
    changed_[static_cast<size_t>(f)] = state_ != DsState::Edit || !writesNothing(saved_.value(f), v);
    modified_ = true;
    emit rowChanged(current_);
}

QVariant DataSet::nextKey()
{
    const QString sql = QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(identifier(generator_));
    // One round trip, the first time too.
    return Query::singleInteger(db_, tr_, sql).value_or(QVariant());
}

void DataSet::append()
{
    requireActive();
    if (isEditing())
        post();
    if (table_.isEmpty())
        throw DbUsageError("data set without table cannot append");
    Row r(static_cast<int>(columns_.size()));
    saved_.clear();
    changed_.assign(columns_.size(), false);
    rows_.push_back(r);
    insertedAt_ = fetchedCount() - 1;
    state_ = DsState::Insert;
    modified_ = false;
    eof_ = false;
    current_ = insertedAt_;
    emit rowInserted(insertedAt_);
    emit currentChanged(current_);
    emit stateChanged(state_);
    try {
        if (!keyField_.isEmpty() && !generator_.isEmpty())
            setValue(keyField_, nextKey());
        if (master_ && master_->isActive() && master_->recNo() >= 0) {
            for (const QString& p : paramNames()) {
                if (hasField(p) && master_->hasField(p) && isNull(p))
                    setValue(p, master_->value(p));
            }
        }
        if (onNewRecord)
            onNewRecord(*this);
    } catch (...) {
        cancel();
        throw;
    }
}

void DataSet::edit()
{
    requireActive();
    if (isEditing())
        return;
    if (current_ < 0)
        throw DbUsageError("no row to edit");
    saved_ = rows_[static_cast<size_t>(current_)];
    changed_.assign(columns_.size(), false);
    modified_ = false;
    state_ = DsState::Edit;
    emit stateChanged(state_);
}

void DataSet::post()
{
    requireEditing("post");
    if (beforePost)
        beforePost(*this);
    const Row& r = rows_[static_cast<size_t>(current_)];
    bool wrote = true;
    if (state_ == DsState::Insert) {
        QStringList cols, vals;
        QVariantMap bind;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (c.field.isEmpty() || c.relation != table_ || cols.contains(c.field))
                continue;
            cols << identifier(c.field);
            vals << QLatin1Char(':') + c.field;
            const QVariant& v = r[static_cast<int>(i)];
            // Sent with its text, a boolean goes as one: a flag column takes
            // it as the number a prepared statement would send.
            bind[c.field] = v.typeId() == QMetaType::Bool && !c.isBoolean ? QVariant(v.toBool() ? 1 : 0) : v;
        }
        const QString sql = QStringLiteral("insert into %1 (%2) values (%3)")
                                .arg(table_, cols.join(QStringLiteral(", ")), vals.join(QStringLiteral(", ")));
        // Sent with its text: one round trip, the first time too.
        Query::writeWithText(db_, tr_, sql, bind);
        // The open cursor may still come to the new row: it is shown once.
        if (cursor_ && !keyField_.isEmpty())
            postedKeys_.insert(r.value(fieldIndex(keyField_)).toString());
        // Every column was written as it stands; the row is read again for
        // its look-ups, unless the caller gave each of them.
        wrote = !lookupsGiven();
    } else {
        QStringList sets;
        QVariantMap bind;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (!changed_[i] || c.field.isEmpty() || c.relation != table_)
                continue;
            sets << QStringLiteral("%1 = :%1").arg(identifier(c.field));
            bind[c.field] = r[static_cast<int>(i)];
        }
        if (!sets.isEmpty()) {
            if (keyField_.isEmpty())
                throw DbUsageError("data set without key cannot update");
            const int k = fieldIndex(keyField_);
            bind[QStringLiteral("QRV_OLDKEY_")] = saved_.value(k);
            const QString sql = QStringLiteral("update %1 set %2 where %3 = :QRV_OLDKEY_")
                                    .arg(table_, sets.join(QStringLiteral(", ")), keyField_);
            // Sent with its text, as the insert: one round trip, the first
            // time too (the columns written differ from save to save).
            Query::writeWithText(db_, tr_, sql, bind);
        }
        wrote = !sets.isEmpty();
        // What was just written is known: the row is read again only when
        // a look-up of the select may show another value now (a changed
        // column that the select's joins or conditions name). The schema
        // has no trigger that changes a written row.
        if (wrote && !lookupDependsOnChange())
            wrote = false;
    }
    state_ = DsState::Browse;
    insertedAt_ = -1;
    saved_.clear();
    modified_ = false;
    changed_.assign(columns_.size(), false);
    if (wrote && !keyField_.isEmpty()) {
        // The row is written; a select that cannot be re-read by key (for
        // example one with two columns of the same name) keeps the values
        // as posted instead of turning a successful post into an error.
        try {
            refreshRecord();
        } catch (const FbError&) {
        }
    }
    emit stateChanged(state_);
    if (afterPost)
        afterPost(*this);
}

void DataSet::cancel()
{
    if (!isEditing())
        return;
    if (state_ == DsState::Insert) {
        const int row = insertedAt_;
        rows_.erase(rows_.begin() + row);
        emit rowRemoved(row);
        current_ = rows_.empty() ? -1 : std::min(row, fetchedCount() - 1);
        eof_ = rows_.empty();
        emit currentChanged(current_);
    } else {
        rows_[static_cast<size_t>(current_)] = saved_;
        emit rowChanged(current_);
    }
    insertedAt_ = -1;
    saved_.clear();
    modified_ = false;
    changed_.assign(columns_.size(), false);
    state_ = DsState::Browse;
    emit stateChanged(state_);
}

void DataSet::remove()
{
    requireActive();
    if (state_ == DsState::Insert) {
        cancel();
        return;
    }
    if (isEditing())
        cancel();
    if (current_ < 0)
        throw DbUsageError("no row to delete");
    if (keyField_.isEmpty())
        throw DbUsageError("data set without key cannot delete");
    if (beforeDelete)
        beforeDelete(*this);
    Query::run(db_, tr_, QStringLiteral("delete from %1 where %2 = :K").arg(table_, keyField_),
               {{QStringLiteral("K"), value(keyField_)}});
    const int row = current_;
    rows_.erase(rows_.begin() + row);
    // The current row is valid before anything else runs, also when the
    // read of the next rows below fails.
    const auto settle = [&] {
        current_ = rows_.empty() ? -1 : std::min(row, fetchedCount() - 1);
        eof_ = rows_.empty();
    };
    settle();
    emit rowRemoved(row);
    if (row >= fetchedCount() && cursor_) {
        fetchMore();
        settle();
    }
    emit currentChanged(current_);
}

void DataSet::lockCurrentRow()
{
    requireActive();
    if (current_ < 0 || keyField_.isEmpty())
        return;
    const QVariant key = state_ == DsState::Edit ? saved_.value(fieldIndex(keyField_)) : value(keyField_);
    Query::run(db_, tr_, QStringLiteral("update %1 set %2 = %2 where %2 = :K").arg(table_, keyField_),
               {{QStringLiteral("K"), key}});
}

} // namespace qrv::db
