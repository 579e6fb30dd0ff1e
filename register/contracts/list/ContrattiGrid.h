#pragma once
// The contract grid's parts: the model (state icons, check boxes, the
// creation time with seconds), the delegate that draws icons and boxes in
// place of their text, and a banded header with a filter row under the
// column titles.

#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "register/widgets/BandedHeaderView.h"

#include <QIcon>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QStyledItemDelegate>

class QTableView;

namespace qrv {

// The icon of a contract state ("B", "P", "C"); a null icon for any other.
QIcon StatoIcon(const QString& stato);
// "Bozza", "Pronto", "Completato"; empty for any other code.
QString StatoText(const QString& stato);

class ContrattiModel : public db::DataSetModel {
    Q_OBJECT
public:
    using db::DataSetModel::DataSetModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// Draws the state icon and the flag check boxes without their text (the
// text stays for printing and export).
class ContrattiItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A banded header with a row of filter cells under the column titles.
// Only the columns given a cell can be filtered; Enter or leaving a changed
// cell announces the change.
class FilterHeaderView : public BandedHeaderView {
    Q_OBJECT
public:
    explicit FilterHeaderView(QTableView* table);

    void setFilterColumns(const QList<int>& columns);
    QString filterText(int column) const;
    void setFilterText(int column, const QString& text);
    QLineEdit* filterEdit(int column) const { return edits_.value(column); }

    QSize sizeHint() const override;

signals:
    void filterChanged();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int filterHeight() const;
    void placeEdits();

    QPointer<QTableView> table_;
    QMap<int, QLineEdit*> edits_;
    QMap<int, QString> applied_;
};

} // namespace qrv
