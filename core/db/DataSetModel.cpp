/*
 * Feeds grids with the rows a data set has read so far, turning values into display text and the
 * data set's signals into model notifications. setColumns() and the data set's reset signal both
 * run mapFields(), which resolves field names to the positions that displayText() and data() read
 * through. Exceptions caught in data() and fetchMore() go to readFailed(), which reports them and,
 * unless a row merely changed elsewhere, sets readFailed_; canFetchMore() then answers false until
 * the next reset. The failure reporter is one function shared by all models.
 */
#include "core/db/DataSetModel.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/util/Amounts.h"

#include <QDate>
#include <QDateTime>
#include <QtDebug>

namespace qrv::db {

namespace {
// The static sits inside the function, so it is built at first use and can be set from other
// files' start-up code. It stays empty until a reporter is set, hence the tests before each call.
std::function<void(const QString&)>& failureReporter()
{
    static std::function<void(const QString&)> reporter;
    return reporter;
}
} // namespace

void DataSetModel::setReadFailureReporter(std::function<void(const QString&)> reporter)
{
    failureReporter() = std::move(reporter);
}

void DataSetModel::reportReadFailure(const QString& text)
{
    qWarning("list: %s", qUtf8Printable(text));
    if (failureReporter())
        failureReporter()(text);
}

void DataSetModel::readFailed(const std::exception& e) const
{
    // A row changed or deleted by another workstation is shown as it is now
    // (a deleted one leaves the list): the user is told, and the list goes
    // on reading.
    if (const auto* changed = dynamic_cast<const RowChangedElsewhere*>(&e)) {
        if (changed->deleted()) {
            // The grid asks for the same cell at each repaint, so without this set one deleted row
            // would be reported over and over. A row changed but not deleted is not remembered.
            if (toldGone_.contains(changed->key()))
                return;
            toldGone_.insert(changed->key());
        }
        reportReadFailure(QString::fromUtf8(e.what()));
        return;
    }
    qWarning("grid: reading the data failed: %s", e.what());
    if (readFailed_)
        return;
    // Set before the reporter runs: if showing the warning makes the grid paint again, a further
    // failure returns above instead of opening a second warning.
    readFailed_ = true;
    const QString text = ListReadFailureText(e);
    if (failureReporter() && !text.isEmpty())
        failureReporter()(text);
}

DataSetModel::DataSetModel(DataSet* ds, QObject* parent) : QAbstractTableModel(parent), ds_(ds)
{
    connect(ds, &DataSet::reset, this, [this] {
        // Reopening clears both memories of failure, so fetching starts again and a key already
        // reported can be reported anew. The fields are mapped inside the reset, before views read
        // any cell.
        readFailed_ = false;
        toldGone_.clear();
        beginResetModel();
        mapFields();
        endResetModel();
    });
    connect(ds, &DataSet::rowChanged, this, [this](int row) {
        if (row >= 0 && !columns_.isEmpty())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    connect(ds, &DataSet::rowInserted, this, [this](int row) {
        beginInsertRows({}, row, row);
        endInsertRows();
    });
    connect(ds, &DataSet::rowRemoved, this, [this](int row) {
        beginRemoveRows({}, row, row);
        endRemoveRows();
    });
    // The insertion is opened by this signal and closed by rowsFetched, so the two must come in
    // pairs, with fetchedCount() growing in between.
    connect(ds, &DataSet::rowsAboutToBeFetched, this, [this](int first, int last) {
        beginInsertRows({}, first, last);
    });
    connect(ds, &DataSet::rowsFetched, this, [this] { endInsertRows(); });
}

bool DataSetModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !readFailed_ && ds_ && ds_->isActive() && ds_->canFetchMore();
}

void DataSetModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    try {
        ds_->fetchMore();
    } catch (const std::exception& e) {
        readFailed(e);
    }
}

void DataSetModel::fetchAll()
{
    // Nothing is caught here, unlike in fetchMore(): an export or print learns from the exception
    // that its rows are incomplete.
    if (ds_ && ds_->isActive())
        ds_->fetchAll();
}

void DataSetModel::setColumns(const QVector<GridColumn>& columns)
{
    beginResetModel();
    columns_ = columns;
    mapFields();
    endResetModel();
}

void DataSetModel::mapFields()
{
    fieldIdx_.clear();
    // A data set not opened yet shows no rows: its columns are mapped when
    // it opens (its reset), so a grid made before costs no round trip.
    if (ds_ && !ds_->isActive() && !ds_->isDescribed())
        return;
    for (const auto& c : columns_)
        fieldIdx_ << (ds_ && !ds_->selectSql().isEmpty() ? ds_->fieldIndex(c.field) : -1);
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !ds_ ? 0 : ds_->fetchedCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// May throw when the row has to be read; data() catches that for the grid, while a direct caller
// handles it itself.
QString DataSetModel::displayText(int row, int column) const
{
    if (!ds_ || column < 0 || column >= columns_.size())
        return {};
    const QVariant v = ds_->valueAt(row, fieldIdx_.value(column, -1));
    if (!v.isValid() || v.isNull())
        return {};
    const auto fmt = columns_[column].format;
    // Auto treats a double as an amount, but an integer falls through to plain text. Format::Text
    // keeps a double out of the amount form too.
    if (fmt == GridColumn::Format::Amount || (fmt == GridColumn::Format::Auto && v.typeId() == QMetaType::Double))
        return formatAmountItalian(v.toDouble());
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    // A value of 5 March 2024 14:30 gives "05/03/2024" under Format::Date and "05/03/2024 14:30"
    // under any other format that reaches this point.
    if (v.typeId() == QMetaType::QDateTime) {
        if (fmt == GridColumn::Format::Date)
            return v.toDateTime().date().toString(QStringLiteral("dd/MM/yyyy"));
        return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    }
    if (fmt == GridColumn::Format::Flag)
        return v.toString() == QLatin1String("S") ? QStringLiteral("Sì") : QStringLiteral("No");
    return v.toString();
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !ds_)
        return {};
    try {
        if (role == Qt::DisplayRole)
            return displayText(index.row(), index.column());
        if (role == Qt::EditRole)
            return ds_->valueAt(index.row(), fieldIdx_.value(index.column(), -1));
        // Alignment follows the type of the value, not the column's format, so it reads the cell
        // again and can fail like the text does.
        if (role == Qt::TextAlignmentRole) {
            const QVariant v = ds_->valueAt(index.row(), fieldIdx_.value(index.column(), -1));
            const int t = v.typeId();
            if (t == QMetaType::Double || t == QMetaType::Int || t == QMetaType::LongLong)
                return int(Qt::AlignRight | Qt::AlignVCenter);
        }
    } catch (const std::exception& e) {
        readFailed(e);
    }
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_.size())
        return columns_[section].caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace qrv::db
