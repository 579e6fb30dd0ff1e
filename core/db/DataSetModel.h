#pragma once
// A table model over a data set, for grids. Columns are chosen by field
// name with a caption; dates show as dd/mm/yyyy and amounts in Italian form.
// Rows come as the grid needs them; whatever walks every row of the model
// (export, print) fetches the rest first.

#include "core/db/DataSet.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <functional>

namespace qrv::db {

class DataSet;

struct GridColumn {
    QString field;
    QString caption;
    enum class Format { Auto, Text, Amount, Date, DateTime, Flag } format = Format::Auto;
    bool visible = true;
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(DataSet* ds, QObject* parent = nullptr);

    void setColumns(const QVector<GridColumn>& columns);
    const QVector<GridColumn>& columns() const { return columns_; }
    DataSet* dataSet() const { return ds_; }
    // Text shown in a cell, as the grid shows it.
    QString displayText(int row, int column) const;

    // The rows read so far: a grid shows the first screen at open and asks
    // for more as it scrolls (canFetchMore / fetchMore).
    int rowCount(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Reads every row left (export, print, "last row").
    void fetchAll();
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The grid asks for cells and rows while it paints and scrolls, where an
    // error must not escape: a read that fails (a lost connection) leaves the
    // cell empty, stops fetching until the data set is reopened, and is told
    // once through this reporter (the program shows it as a warning).
    static void setReadFailureReporter(std::function<void(const QString&)> reporter);
    // Tells a failure of reading a list through the same reporter (a list
    // that follows a row of another, read again when that row changes).
    static void reportReadFailure(const QString& text);

private:
    void readFailed(const std::exception& e) const;
    QPointer<DataSet> ds_;
    mutable bool readFailed_ = false;
    mutable QSet<QString> toldGone_;  // rows found deleted elsewhere, told once
    QVector<GridColumn> columns_;
    QVector<int> fieldIdx_;
    void mapFields();
};

} // namespace qrv::db
