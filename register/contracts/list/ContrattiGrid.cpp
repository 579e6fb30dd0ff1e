/*
 * Turns the contract dataset's raw codes into what the grid shows, and gives the grid a header
 * with filter cells. Values pass from the dataset through ContrattiModel, which answers with
 * icons, state names, check states and times with seconds, to ContrattiItemDelegate, which draws
 * state and flag cells as a centred picture. Both pick a cell's treatment by its field name, so a
 * name changed in one must change in the other. The filter header works apart from them: it
 * remembers the texts last announced, emits filterChanged when one differs, and leaves the
 * filtering itself to its listeners.
 */
#include "register/contracts/list/ContrattiGrid.h"
#include "core/db/DataSet.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTableView>

namespace qrv {

namespace {

QIcon makeStateIcon(const QColor& fill, const QString& letter)
{
    QPixmap pm(16, 16);
    // A new pixmap has undefined content, so it is cleared before the disc is drawn; the corners
    // outside the disc stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(fill.darker(140));
    p.setBrush(fill);
    // One pixel is left free on each side of the 16 by 16 pixmap, so that the outline is not cut
    // off at the edge.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return QIcon(pm);
}

// The model and the delegate both ask this, so a column added here gets its check state and its
// centred box together.
bool isFlagField(const QString& f)
{
    return f == QLatin1String("FLAG_APPALTO") || f == QLatin1String("AVCP_L1902012");
}

} // namespace

QIcon StatoIcon(const QString& stato)
{
    // The icons are drawn at the first call and then shared by every cell; being pixmaps, they
    // need the GUI application to exist by then.
    static const QIcon bozza = makeStateIcon(QColor(0xE0, 0x9A, 0x1B), QStringLiteral("B"));
    static const QIcon pronto = makeStateIcon(QColor(0x2F, 0x6F, 0xC9), QStringLiteral("P"));
    static const QIcon completato = makeStateIcon(QColor(0x2E, 0x9E, 0x4F), QStringLiteral("C"));
    if (stato == QLatin1String("B"))
        return bozza;
    if (stato == QLatin1String("P"))
        return pronto;
    if (stato == QLatin1String("C"))
        return completato;
    return {};
}

QString StatoText(const QString& stato)
{
    if (stato == QLatin1String("B"))
        return QStringLiteral("Bozza");
    if (stato == QLatin1String("P"))
        return QStringLiteral("Pronto");
    if (stato == QLatin1String("C"))
        return QStringLiteral("Completato");
    return {};
}

// ---------------------------------------------------------------------------

QVariant ContrattiModel::data(const QModelIndex& index, int role) const
{
    // A column outside the configured list has no field name to look up, so the base model
    // answers.
    if (!index.isValid() || index.column() >= columns().size())
        return db::DataSetModel::data(index, role);
    const QString& field = columns().at(index.column()).field;
    if (field == QLatin1String("STATO")) {
        // The stored code is read through the edit role, because the display role of this column
        // already answers with the state's name.
        const QString stato = db::DataSetModel::data(index, Qt::EditRole).toString();
        if (role == Qt::DecorationRole)
            return StatoIcon(stato);
        if (role == Qt::DisplayRole)
            return StatoText(stato);
        if (role == Qt::ToolTipRole)
            return StatoText(stato);
    } else if (isFlagField(field)) {
        if (role == Qt::CheckStateRole)
            return db::DataSetModel::data(index, Qt::EditRole).toString() == QLatin1String("S") ? Qt::Checked
                                                                                               : Qt::Unchecked;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
    } else if (field == QLatin1String("DATA_CREAZIONE") && role == Qt::DisplayRole) {
        const QVariant v = db::DataSetModel::data(index, Qt::EditRole);
        // A value that is not a date with time falls through to the base model's own formatting.
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    }
    return db::DataSetModel::data(index, role);
}

// ---------------------------------------------------------------------------

void ContrattiItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With a model of another class in between, such as a proxy, the cast gives null, the field
    // name stays empty and the cell is painted the standard way.
    const auto* model = qobject_cast<const db::DataSetModel*>(index.model());
    const QString field = model && index.column() < model->columns().size() ? model->columns().at(index.column()).field
                                                                            : QString();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (field == QLatin1String("STATO")) {
        opt.text.clear();
        // Without the display feature the style keeps no room for a text, so the icon can stand in
        // the middle of the cell.
        opt.features &= ~QStyleOptionViewItem::HasDisplay;
        opt.decorationAlignment = Qt::AlignCenter;
        opt.displayAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    if (isFlagField(field)) {
        // The row's background, then the box centred in the cell.
        opt.text.clear();
        // The style's own check indicator is switched off too, or a second box would appear beside
        // the centred one.
        opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        QStyleOptionButton box;
        box.state = QStyle::State_Enabled |
                    (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        // Only the size of this rectangle is used; the position comes from the cell. A cell 60
        // pixels wide starting at 100 has its centre at 129, so a box 14 wide starts at 122.
        const QRect r = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, widget);
        box.rect = QRect(option.rect.center().x() - r.width() / 2, option.rect.center().y() - r.height() / 2,
                         r.width(), r.height());
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

// ---------------------------------------------------------------------------

FilterHeaderView::FilterHeaderView(QTableView* table) : BandedHeaderView(table), table_(table)
{
    // The cells are child widgets, not part of the sections, so they must be placed again whenever
    // a section changes size or place or the table scrolls sideways.
    connect(this, &QHeaderView::sectionResized, this, [this] { placeEdits(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { placeEdits(); });
    connect(this, &QHeaderView::geometriesChanged, this, [this] { placeEdits(); });
    connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEdits(); });
}

int FilterHeaderView::filterHeight() const
{
    return edits_.isEmpty() ? 0 : fontMetrics().height() + 10;
}

QSize FilterHeaderView::sizeHint() const
{
    QSize s = BandedHeaderView::sizeHint();
    s.setHeight(s.height() + filterHeight());
    return s;
}

void FilterHeaderView::setFilterColumns(const QList<int>& columns)
{
    qDeleteAll(edits_);
    edits_.clear();
    applied_.clear();
    for (int c : columns) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("filter_%1").arg(c));
        e->setFrame(true);
        e->setClearButtonEnabled(true);
        // Enter makes the line edit send both returnPressed and editingFinished. Comparing with
        // the applied text announces "12" once: the first signal stores it, the second finds it
        // equal. It is stored before the emit, so a cell losing focus during the reload stays
        // quiet.
        const auto apply = [this, c, e] {
            if (applied_.value(c) == e->text())
                return;
            applied_[c] = e->text();
            emit filterChanged();
        };
        connect(e, &QLineEdit::returnPressed, this, apply);
        connect(e, &QLineEdit::editingFinished, this, apply);
        edits_[c] = e;
    }
    updateGeometries();
    placeEdits();
}

// Returns what the cell holds now, even when it was typed but not yet announced; a column without
// a cell gives an empty text.
QString FilterHeaderView::filterText(int column) const
{
    const QLineEdit* e = edits_.value(column);
    return e ? e->text() : QString();
}

void FilterHeaderView::setFilterText(int column, const QString& text)
{
    if (QLineEdit* e = edits_.value(column)) {
        e->setText(text);
        // Setting the text from code triggers neither signal connected above, so the change is
        // recorded and announced here, once.
        if (applied_.value(column) != text) {
            applied_[column] = text;
            emit filterChanged();
        }
    }
}

void FilterHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const int fh = filterHeight();
    // The titles are painted in the height left above the filter strip. With a bottom of 59 and a
    // strip of 26, the titles end at 33 and the strip covers 34 to 59.
    BandedHeaderView::paintSection(painter, rect.adjusted(0, 0, 0, -fh), logicalIndex);
    if (fh > 0) {
        const QRect strip(rect.left(), rect.bottom() - fh + 1, rect.width(), fh);
        painter->fillRect(strip, palette().color(QPalette::Window));
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(strip.topRight(), strip.bottomRight());
        painter->drawLine(strip.bottomLeft(), strip.bottomRight());
    }
}

void FilterHeaderView::resizeEvent(QResizeEvent* event)
{
    BandedHeaderView::resizeEvent(event);
    placeEdits();
}

void FilterHeaderView::placeEdits()
{
    const int fh = filterHeight();
    for (auto it = edits_.cbegin(); it != edits_.cend(); ++it) {
        QLineEdit* e = it.value();
        const int c = it.key();
        // A filter column may be set while the header has fewer sections, so its cell waits hidden
        // until the section exists and is visible.
        if (c >= count() || isSectionHidden(c)) {
            e->hide();
            continue;
        }
        e->setGeometry(sectionViewportPosition(c) + 1, height() - fh + 1, sectionSize(c) - 2, fh - 2);
        e->show();
    }
}

} // namespace qrv
