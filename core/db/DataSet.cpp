#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Transaction.h"

#include <QRegularExpression>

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
    applyMasterParams();
    loadRows();
}

void DataSet::describe()
{
    Query q(db_, tr_, selectSql_);
    columns_ = q.columns();
    changed_.assign(columns_.size(), false);
}

void DataSet::loadRows()
{
    Query q(db_, tr_, selectSql_);
    for (const QString& p : q.paramNames())
        q.bind(p, params_.value(p));
    columns_ = q.columns();
    changed_.assign(columns_.size(), false);
    rows_ = q.fetchAll();
    state_ = DsState::Browse;
    current_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
    emit reset();
    emit currentChanged(current_);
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
        moveTo(std::min(oldPos, recordCount() - 1));
}

Row DataSet::fetchRowByKey(const QVariant& key)
{
    QString inner = selectSql_;
    const QString sql = QStringLiteral("select * from (%1) QRV_R where QRV_R.%2 = :QRV_KEY_")
                            .arg(inner, identifier(keyField_));
    Query q(db_, tr_, sql);
    for (const QString& p : q.paramNames())
        q.bind(p, p == QLatin1String("QRV_KEY_") ? key : params_.value(p));
    q.execute();
    Row r;
    if (q.next())
        r = q.row();
    q.close();
    return r;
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
    if (rows_.empty()) {
        eof_ = true;
        return;
    }
    eof_ = false;
    setCurrent(std::clamp(row, 0, recordCount() - 1));
}

bool DataSet::next()
{
    requireActive();
    if (isEditing())
        post();
    if (current_ + 1 >= recordCount()) {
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
    for (int r = 0; r < recordCount(); ++r) {
        if (sameValue(rows_[static_cast<size_t>(r)][f], value, caseInsensitive, partial)) {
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
    if (row < 0 || row >= recordCount() || field < 0 || field >= static_cast<int>(columns_.size()))
        return {};
    return rows_[static_cast<size_t>(row)][field];
}

QVariant DataSet::value(const QString& name) const
{
    const int f = fieldIndex(name);
    if (f < 0)
        throw DbUsageError(("unknown field " + name).toStdString());
    if (current_ < 0)
        return {};
    return rows_[static_cast<size_t>(current_)][f];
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
    changed_[static_cast<size_t>(f)] = true;
    modified_ = true;
    emit rowChanged(current_);
}

QVariant DataSet::nextKey()
{
    const QString sql = QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(identifier(generator_));
    return Query::scalar(db_, tr_, sql);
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
    insertedAt_ = recordCount() - 1;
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
    if (state_ == DsState::Insert) {
        QStringList cols, vals;
        QVariantMap bind;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            if (c.field.isEmpty() || c.relation != table_ || cols.contains(c.field))
                continue;
            cols << identifier(c.field);
            vals << QLatin1Char(':') + c.field;
            bind[c.field] = r[static_cast<int>(i)];
        }
        const QString sql = QStringLiteral("insert into %1 (%2) values (%3)")
                                .arg(table_, cols.join(QStringLiteral(", ")), vals.join(QStringLiteral(", ")));
        Query::exec(db_, tr_, sql, bind);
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
            Query::exec(db_, tr_, sql, bind);
        }
    }
    state_ = DsState::Browse;
    insertedAt_ = -1;
    saved_.clear();
    modified_ = false;
    changed_.assign(columns_.size(), false);
    if (!keyField_.isEmpty()) {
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
        current_ = rows_.empty() ? -1 : std::min(row, recordCount() - 1);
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
    Query::exec(db_, tr_, QStringLiteral("delete from %1 where %2 = :K").arg(table_, keyField_),
                {{QStringLiteral("K"), value(keyField_)}});
    const int row = current_;
    rows_.erase(rows_.begin() + row);
    emit rowRemoved(row);
    current_ = rows_.empty() ? -1 : std::min(row, recordCount() - 1);
    eof_ = rows_.empty();
    emit currentChanged(current_);
}

void DataSet::lockCurrentRow()
{
    requireActive();
    if (current_ < 0 || keyField_.isEmpty())
        return;
    const QVariant key = state_ == DsState::Edit ? saved_.value(fieldIndex(keyField_)) : value(keyField_);
    Query::exec(db_, tr_, QStringLiteral("update %1 set %2 = %2 where %2 = :K").arg(table_, keyField_),
                {{QStringLiteral("K"), key}});
}

} // namespace qrv::db
