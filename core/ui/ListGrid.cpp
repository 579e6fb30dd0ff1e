#include "core/ui/ListGrid.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/ui/Application.h"

#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

namespace qrv::ui {

void setupListGrid(QTableView* grid)
{
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setAlternatingRowColors(true);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setStretchLastSection(true);
}

namespace {

// Fits the columns of one grid; lives as the grid's child.
class ColumnFitter : public QObject {
public:
    explicit ColumnFitter(QTableView* grid) : QObject(grid), grid_(grid)
    {
        setObjectName(QStringLiteral("qrvColumnFitter"));
        QHeaderView* h = grid->horizontalHeader();
        h->setStretchLastSection(false);
        h->setSectionResizeMode(QHeaderView::Interactive);
        // A resize we did not make is the user's.
        connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
            if (!fitting_)
                userSized_.insert(logical);
        });
        grid->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
        watchModel();
    }

    void watchModel()
    {
        QAbstractItemModel* m = grid_->model();
        if (m == model_)
            return;
        if (model_)
            disconnect(model_, nullptr, this, nullptr);
        model_ = m;
        if (!m)
            return;
        connect(m, &QAbstractItemModel::modelReset, this, [this] { measureAndFit(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { measureAndFit(); });
        connect(m, &QAbstractItemModel::rowsInserted, this, [this] { measureAndFit(); });
        connect(m, &QAbstractItemModel::columnsInserted, this, [this] { measureAndFit(); });
        connect(m, &QAbstractItemModel::headerDataChanged, this, [this] { measureAndFit(); });
        // A row's values arrive after the row (an appended row is posted
        // with its values): measured again once the changes are over.
        connect(m, &QAbstractItemModel::dataChanged, this, [this] { scheduleMeasure(); });
    }

    void scheduleMeasure()
    {
        if (measurePending_)
            return;
        measurePending_ = true;
        QTimer::singleShot(0, this, [this] {
            measurePending_ = false;
            measureAndFit();
        });
    }

    void measureAndFit()
    {
        // A grid not shown (a page or a view not chosen yet) is measured
        // when it shows: its cells are not read for it before.
        if (!grid_->isVisible()) {
            wanted_.clear();
            return;
        }
        measure();
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((watched == grid_ && event->type() == QEvent::Show) ||
            (watched == grid_->viewport() && event->type() == QEvent::Resize))
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // The width each column wants: its title, and its contents up to a
    // readable limit (about 45 characters).
    void measure()
    {
        wanted_.clear();
        QAbstractItemModel* m = grid_->model();
        if (!m)
            return;
        QHeaderView* h = grid_->horizontalHeader();
        const int limit = grid_->fontMetrics().averageCharWidth() * 45;
        fitting_ = true;
        for (int c = 0; c < m->columnCount(); ++c) {
            if (grid_->isColumnHidden(c) || userSized_.contains(c))
                continue;
            // Title and contents: what a double click on the divider gives.
            const int title = h->sectionSizeHint(c);
            grid_->resizeColumnToContents(c);
            wanted_.insert(c, std::max(title, std::min(h->sectionSize(c), limit)));
        }
        fitting_ = false;
    }

    void fit()
    {
        if (wanted_.isEmpty())
            measure();
        QHeaderView* h = grid_->horizontalHeader();
        int total = 0;
        int fixed = 0;
        int flexible = 0;
        for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it) {
            if (grid_->isColumnHidden(it.key()))
                continue;
            if (userSized_.contains(it.key())) {
                fixed += h->sectionSize(it.key());
            } else {
                total += it.value();
                ++flexible;
            }
        }
        if (flexible == 0)
            return;
        const int room = grid_->viewport()->width() - fixed;
        // Room left over goes mostly to the wide columns (in proportion to
        // the square of what they want): names grow, codes stay narrow.
        const int extra = std::max(0, room - total);
        double weights = 0;
        for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it)
            if (!grid_->isColumnHidden(it.key()) && !userSized_.contains(it.key()))
                weights += double(it.value()) * it.value();
        fitting_ = true;
        int given = 0, widest = -1, widestWant = -1;
        for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it) {
            if (grid_->isColumnHidden(it.key()) || userSized_.contains(it.key()))
                continue;
            const double share = weights > 0 ? double(it.value()) * it.value() / weights : 0;
            const int w = it.value() + int(extra * share);
            h->resizeSection(it.key(), w);
            given += w;
            if (it.value() > widestWant) {
                widestWant = it.value();
                widest = it.key();
            }
        }
        // Rounding: the widest column takes the few pixels left.
        if (extra > 0 && widest >= 0 && room > given)
            h->resizeSection(widest, h->sectionSize(widest) + room - given);
        fitting_ = false;
    }

    QTableView* grid_;
    QPointer<QAbstractItemModel> model_;
    QMap<int, int> wanted_;
    QSet<int> userSized_;
    bool fitting_ = false;
    bool measurePending_ = false;
};

} // namespace

void fitColumnsToContents(QTableView* grid)
{
    auto* fitter = grid->findChild<ColumnFitter*>(QStringLiteral("qrvColumnFitter"), Qt::FindDirectChildrenOnly);
    if (!fitter)
        fitter = new ColumnFitter(grid);
    fitter->watchModel();
    fitter->measureAndFit();
}

void showCurrentRow(QTableView* grid, const db::DataSet* ds, int column)
{
    const int row = ds->isActive() ? ds->recNo() : -1;
    if (!grid->model() || row < 0 || row >= grid->model()->rowCount())
        return;
    if (grid->currentIndex().row() != row)
        grid->setCurrentIndex(grid->model()->index(row, column));
}

bool moveToChosenRow(db::DataSet* ds, int row)
{
    // Moving reads the lists that follow the row (a user's offices, a
    // form's items): the grid stays where the user put it.
    try {
        ds->moveTo(row);
        return true;
    } catch (const std::exception& e) {
        const QString text = db::ListReadFailureText(e);
        if (!text.isEmpty())
            reportLater(text);
    }
    return false;
}

void followDataSet(QTableView* grid, db::DataSet* ds, int column)
{
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                     [ds](const QModelIndex& current) {
                         if (current.isValid() && ds->isActive() && !ds->isEditing() && current.row() != ds->recNo())
                             moveToChosenRow(ds, current.row());
                     });
    QObject::connect(ds, &db::DataSet::currentChanged, grid, [grid, ds, column] { showCurrentRow(grid, ds, column); });
    QObject::connect(grid->model(), &QAbstractItemModel::modelReset, grid,
                     [grid, ds, column] { showCurrentRow(grid, ds, column); });
}

} // namespace qrv::ui
