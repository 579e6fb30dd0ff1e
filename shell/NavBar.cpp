/*
 * Shows one of several panels under a heading, with a column of buttons below to switch between
 * them. A panel's index is its position in panels_ and also the id of its button in the group, so
 * both must grow together in addPanel. active_ selects what showActive puts in the stack, the
 * heading and the checked button. Separately, the trees inside the panels are watched, and their
 * changes lead to a new minimum width for the bar.
 */
#include "shell/NavBar.h"

#include <QButtonGroup>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace qrv {

NavBar::NavBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);

    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("navHeader"));
    header_->setTextFormat(Qt::PlainText);
    header_->setContentsMargins(8, 5, 8, 5);
    header_->setAutoFillBackground(true);
    header_->setBackgroundRole(QPalette::Highlight);
    header_->setForegroundRole(QPalette::HighlightedText);
    QFont f = header_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    header_->setFont(f);
    layout->addWidget(header_);

    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    buttons_ = new QVBoxLayout;
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->setSpacing(1);
    layout->addLayout(buttons_);

    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // idClicked comes from the user's clicks and not from setChecked, so showActive cannot loop
    // back here. A click on the active button changes nothing and emits nothing.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        if (index == active_)
            return;
        setActivePanel(index);
        emit activePanelChanged(index);
    });
}

// Returns the index the other methods expect. The panel is recorded before setActivePanel runs,
// because showActive reads panels_. The first panel added becomes active without
// activePanelChanged being emitted.
int NavBar::addPanel(QWidget* panel, const QString& caption, const QIcon& icon)
{
    const int index = count();
    stack_->addWidget(panel);
    auto* button = new QToolButton(this);
    button->setText(caption);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setMinimumHeight(30);
    QFont f = button->font();
    f.setBold(true);
    button->setFont(f);
    buttons_->addWidget(button);
    group_->addButton(button, index);
    panels_.push_back({panel, button, caption});
    if (active_ < 0)
        setActivePanel(index);
    watchTrees(panel);
    return index;
}

// A tree must already have its model when its panel is added: one without a model is skipped here,
// and a model set later is not followed.
void NavBar::watchTrees(QWidget* panel)
{
    for (QTreeView* tree : panel->findChildren<QTreeView*>()) {
        QAbstractItemModel* m = tree->model();
        if (!m)
            continue;
        // Filling a model can fire these signals hundreds of times. The first one sets fitPending_
        // and queues a single measurement for when control returns to the event loop; the others
        // return at once.
        const auto later = [this] {
            if (fitPending_)
                return;
            fitPending_ = true;
            QTimer::singleShot(0, this, [this] {
                fitPending_ = false;
                fitToItems();
            });
        };
        connect(m, &QAbstractItemModel::rowsInserted, this, later);
        connect(m, &QAbstractItemModel::rowsRemoved, this, later);
        connect(m, &QAbstractItemModel::modelReset, this, later);
        connect(m, &QAbstractItemModel::dataChanged, this, later);
        // Opening or closing a branch changes the width although the model stays the same, since
        // itemsWidth measures only open branches.
        connect(tree, &QTreeView::expanded, this, later);
        connect(tree, &QTreeView::collapsed, this, later);
    }
    fitToItems();
}

// Measures the trees of all panels, not just the active one, so the minimum width does not jump
// when the user switches. Without any rows the result is 0.
int NavBar::itemsWidth() const
{
    int widest = 0;
    for (const Panel& p : panels_) {
        for (const QTreeView* tree : p.widget->findChildren<QTreeView*>()) {
            const QAbstractItemModel* m = tree->model();
            if (!m)
                continue;
            const QStyle* style = tree->style();
            const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
            // Caps the text width, so that one very long item cannot force the whole bar wide.
            const int limit = tree->fontMetrics().averageCharWidth() * kReadableChars;
            // Around the rows: the tree's frame and a vertical scroll bar,
            // and the panel's margins.
            int around = 2 * tree->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree) + 2;
            // Climbs from the tree to the bar and adds the side margins of each layout on the way,
            // because they take space away from the rows.
            for (const QWidget* w = tree->parentWidget(); w && w != this; w = w->parentWidget())
                if (const QLayout* l = w->layout())
                    around += l->contentsMargins().left() + l->contentsMargins().right();
            const std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
                for (int r = 0; r < m->rowCount(parent); ++r) {
                    const QModelIndex idx = m->index(r, 0, parent);
                    QFont font = tree->font();
                    // An item may carry its own font; bold text, for example, is wider than the
                    // tree's font would suggest.
                    if (const QVariant f = idx.data(Qt::FontRole); f.isValid())
                        font = f.value<QFont>();
                    const int text = std::min(QFontMetrics(font).horizontalAdvance(idx.data().toString()), limit);
                    const int icon = idx.data(Qt::DecorationRole).isNull() ? 0 : tree->iconSize().width() + margin;
                    const int indent = tree->indentation() * (depth + (tree->rootIsDecorated() ? 1 : 0));
                    // With indentation 20, a decorated root, depth 1, a 16-pixel icon, margin 6,
                    // text 100 and 24 around, the row needs 40 + 22 + 6 + 100 + 24 = 192.
                    widest = std::max(widest, indent + icon + margin + text + around);
                    if (tree->isExpanded(idx))
                        walk(idx, depth + 1);
                }
            };
            // Starts at the tree's root index, so a tree that displays only a branch of its model
            // is measured by that branch.
            walk(tree->rootIndex(), 0);
        }
    }
    return widest;
}

// Sets only the minimum: the bar can still be made wider, and the limit drops again when items go
// away.
void NavBar::fitToItems()
{
    setMinimumWidth(itemsWidth());
}

QWidget* NavBar::panel(int index) const
{
    return index >= 0 && index < count() ? panels_[index].widget : nullptr;
}

QString NavBar::caption(int index) const
{
    return index >= 0 && index < count() ? panels_[index].caption : QString();
}

void NavBar::setCaption(int index, const QString& caption)
{
    if (index < 0 || index >= count())
        return;
    panels_[index].caption = caption;
    panels_[index].button->setText(caption);
    // The heading shows the active panel's caption, so renaming another panel must leave it alone.
    if (index == active_)
        header_->setText(caption);
}

// Affects the button only; the active panel and the stack stay as they are.
void NavBar::setTabVisible(int index, bool visible)
{
    if (index >= 0 && index < count())
        panels_[index].button->setVisible(visible);
}

bool NavBar::isTabVisible(int index) const
{
    // isHidden reports whether the button itself was hidden, so the answer is right even while the
    // bar is not yet on screen, when isVisible would be false.
    return index >= 0 && index < count() && !panels_[index].button->isHidden();
}

// Emits no signal, so a caller that switches panels from code must do its own follow-up. An index
// out of range keeps the current panel.
void NavBar::setActivePanel(int index)
{
    if (index < 0 || index >= count())
        return;
    active_ = index;
    showActive();
}

// Needs a valid active_; setActivePanel checks the range before calling it.
void NavBar::showActive()
{
    stack_->setCurrentWidget(panels_[active_].widget);
    panels_[active_].button->setChecked(true);
    header_->setText(panels_[active_].caption);
}

} // namespace qrv
