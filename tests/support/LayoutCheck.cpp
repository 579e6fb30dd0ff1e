/*
 * Measures the widgets of a shown window and returns one line of text for each text that is cut or
 * control that lies outside. layoutFaults() walks the visible widgets and hands each to the check
 * for its kind, which compares the room the style leaves with the pixels the text needs and
 * appends to a shared list. layoutFaultsAllPages() repeats this over the tab pages. The two fit
 * functions look at the window's own size and place instead. An empty list means that no fault was
 * found.
 */
#include "support/LayoutCheck.h"

#include <QRect>
#include "register/widgets/BandedHeaderView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <functional>

namespace qrv::test {

namespace {

// A grid column shows its contents whole up to this many average
// characters, as the grids' column fitting does.
constexpr int kGridReadableChars = 45;

// The ampersand marks the shortcut letter and is not drawn, so "&File" is measured as "File".
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// Line breaks and runs of spaces become single spaces, which keeps a report on one line. A text of
// 31 characters or more becomes its first 27 and three dots, 30 in all.
QString shortText(const QString& t)
{
    const QString s = t.simplified();
    return s.size() > 30 ? s.left(27) + QStringLiteral("...") : s;
}

// The path of a widget below the window, by object names.
QString pathOf(const QWidget* w, const QWidget* top)
{
    QStringList parts;
    // Unnamed widgets and those with Qt's internal "qt_" names are left out, so a path shows just
    // the names a reader can search for.
    for (const QWidget* p = w; p && p != top; p = p->parentWidget())
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_")))
            parts.prepend(p->objectName());
    QString name = top->objectName().isEmpty() ? QString::fromLatin1(top->metaObject()->className()) : top->objectName();
    // The widget's own name is taken off because widgetLabel() adds it again at the end: a button
    // btnOk in pnlBottom of the window dlgMain gives "dlgMain/pnlBottom/btnOk".
    if (!parts.isEmpty() && parts.last() == w->objectName())
        parts.removeLast();
    parts.prepend(name);
    return parts.join(QLatin1Char('/')) + QLatin1Char('/') + widgetLabel(w);
}

// Room needed for a text that may scroll or be elided past a readable length.
int neededFor(const QFontMetrics& fm, const QString& text, int readableChars)
{
    // A short text must fit whole, a longer one just with its beginning: with a limit of 40, a
    // text of 60 characters asks for the width of its first 40.
    if (text.size() <= readableChars)
        return fm.horizontalAdvance(text);
    return std::min(fm.horizontalAdvance(text), fm.horizontalAdvance(text.left(readableChars)));
}

// Inside a grid or scroll area a control may lie past the visible part: it
// is scrolled, and clipped by the area.
bool insideScrolledContent(const QWidget* w, const QWidget* top)
{
    // The walk starts at the parent, so a scroll area does not excuse itself: it must lie inside
    // the window, while its contents need not.
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    return false;
}

void checkLineEdit(const QLineEdit* e, QStringList& out, const QString& path)
{
    // The text as drawn, so a password field is measured by its mask characters and not by its
    // value.
    const QString text = e->displayText();
    if (text.isEmpty())
        return;
    // The widget's own initStyleOption() is protected, so the option is filled by hand with what
    // the style needs to tell the contents rectangle. A line edit without a frame gets a line
    // width of 0 and so more room.
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    r = r.marginsRemoved(e->textMargins());
    const int room = r.width() - 4;  // the line edit's own margins
    // The readable beginning counts here, while the cursor check below takes the whole text. A
    // long value can therefore have room enough and still be reported because the field is
    // scrolled to its end. With the focus in the field the cursor is the user's matter.
    const int needed = neededFor(e->fontMetrics(), text, kReadableChars);
    // A value longer than its field is read from its beginning.
    if (e->fontMetrics().horizontalAdvance(text) > room && e->cursorPosition() > 0 && !e->hasFocus())
        out << QStringLiteral("%1: edit shows the end of its value \"%2\", not its beginning (cursor at %3)")
                   .arg(path, shortText(text))
                   .arg(e->cursorPosition());
    if (needed > room)
        out << QStringLiteral("%1: edit shows %2 of the %3 px its value \"%4\" needs")
                   .arg(path)
                   .arg(room)
                   .arg(needed)
                   .arg(shortText(text));
}

void checkCombo(const QComboBox* c, QStringList& out, const QString& path)
{
    if (c->isEditable() || c->currentText().isEmpty())
        return;
    // Filled by hand as for the line edit. The style then gives the edit field, which is the combo
    // box without its frame and arrow.
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.rect = c->rect();
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    const QRect edit = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    int room = edit.width() - 2;
    // An icon shares the edit field with the text: a field of 120 px with an icon of 16 px leaves
    // 120 - 2 - 20 = 98 px.
    if (!c->itemIcon(c->currentIndex()).isNull())
        room -= c->iconSize().width() + 4;
    const int needed = neededFor(c->fontMetrics(), c->currentText(), kReadableChars);
    if (needed > room)
        out << QStringLiteral("%1: choice shows %2 of the %3 px its value \"%4\" needs")
                   .arg(path)
                   .arg(room)
                   .arg(needed)
                   .arg(shortText(c->currentText()));
}

void checkButton(const QAbstractButton* b, QStringList& out, const QString& path)
{
    const QString text = plain(b->text());
    if (text.isEmpty())
        return;
    int needed = 0;
    int room = b->width();
    if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) {
        // The size hint covers the indicator, the gap and the text together, so it is compared
        // with the whole width of the button.
        needed = b->sizeHint().width();
    } else if (const auto* tb = qobject_cast<const QToolButton*>(b)) {
        // With an icon alone the caption is not drawn, so it cannot be cut.
        if (tb->toolButtonStyle() == Qt::ToolButtonIconOnly && !tb->icon().isNull())
            return;
        needed = b->fontMetrics().horizontalAdvance(text);
        if (!tb->icon().isNull() && tb->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            needed += tb->iconSize().width() + 4;
        room -= 6;
        // In this mode the menu arrow has a part of the button to itself, which the caption cannot
        // use.
        if (tb->popupMode() == QToolButton::MenuButtonPopup)
            room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
    } else {
        needed = b->fontMetrics().horizontalAdvance(text);
        if (!b->icon().isNull())
            needed += b->iconSize().width() + 4;
        // The style's margin counts once, the frame for both sides: with a margin of 6 and a frame
        // of 2, a button of 80 px leaves 80 - 6 - 4 = 70 px for icon and caption.
        room -= b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
        // A push button with a menu draws an arrow beside its caption, which takes room as well.
        if (const auto* pb = qobject_cast<const QPushButton*>(b); pb && pb->menu())
            room -= b->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
    }
    if (needed > room)
        out << QStringLiteral("%1: button shows %2 of the %3 px its caption needs").arg(path).arg(room).arg(needed);
}

void checkLabel(const QLabel* l, QStringList& out, const QString& path)
{
    if (l->text().isEmpty() || l->pixmap().toImage().width() > 0)
        return;
    if (l->wordWrap()) {
        // A wrapped text adapts to the width, so what can run out is the height. One pixel of
        // difference is let pass as rounding, here and for the width below.
        const int h = l->heightForWidth(l->width());
        if (h > l->height() + 1)
            out << QStringLiteral("%1: wrapped text needs %2 px of height, has %3").arg(path).arg(h).arg(l->height());
        return;
    }
    // The size hint includes the label's margins and indent and is right for rich text too, where
    // measuring the raw string would count the tags.
    const int needed = l->sizeHint().width();
    if (needed > l->width() + 1)
        out << QStringLiteral("%1: label shows %2 of the %3 px its text needs").arg(path).arg(l->width()).arg(needed);
}

void checkGroupBox(const QGroupBox* g, QStringList& out, const QString& path)
{
    const QString title = plain(g->title());
    if (title.isEmpty())
        return;
    // 12 px are kept for the space around the title, and a check box adds its indicator and 6 px:
    // a title of 90 px needs 102, or 124 with an indicator of 16 px.
    int needed = g->fontMetrics().horizontalAdvance(title) + 12;
    if (g->isCheckable())
        needed += g->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6;
    if (needed > g->width())
        out << QStringLiteral("%1: group title needs %2 px, has %3").arg(path).arg(needed).arg(g->width());
}

void checkGrid(const QTableView* v, QStringList& out, const QString& path)
{
    const QAbstractItemModel* m = v->model();
    const QHeaderView* h = v->horizontalHeader();
    // Without a model, or squeezed to less than 4 px of height, the grid has no rows in view to
    // measure.
    if (!m || v->viewport()->height() < 4)
        return;
    // The widest a column must be for its contents: with an average character of 7 px, 7 * 45 =
    // 315 px.
    const int limit = v->fontMetrics().averageCharWidth() * kGridReadableChars;
    // From the title in upper case to the title as written, so that a report can quote both
    // spellings.
    QMap<QString, QString> titles;
    for (int c = 0; c < m->columnCount(); ++c) {
        // Hidden columns are left out before the titles are compared: a hidden column may share
        // its title with a visible one.
        if (v->isColumnHidden(c) || h->isSectionHidden(c))
            continue;
        // Two columns under one title (whatever its case) cannot be told apart.
        const QString key = m->headerData(c, Qt::Horizontal).toString().trimmed().toUpper();
        if (!key.isEmpty() && titles.contains(key))
            out << QStringLiteral("%1: two columns titled \"%2\" and \"%3\"")
                       .arg(path, titles.value(key), m->headerData(c, Qt::Horizontal).toString());
        // A later column replaces the earlier one under the same title, so a third is reported
        // together with the second.
        titles.insert(key, m->headerData(c, Qt::Horizontal).toString());
        const int size = h->sectionSize(c);
        const QString title = m->headerData(c, Qt::Horizontal).toString();
        // A hidden header draws no titles, so just the contents count then.
        const int titleNeeded = h->isVisible() ? h->sectionSizeHint(c) : 0;
        // QTableView makes this method protected, but it is public in the base class; hence the
        // cast.
        const int contents = static_cast<const QAbstractItemView*>(v)->sizeHintForColumn(c);
        // The title must fit whole, the contents up to the limit: a title of 80 px over contents
        // of 500 px with a limit of 315 needs 315 px.
        const int needed = std::max(titleNeeded, std::min(contents, limit));
        if (needed > size)
            out << QStringLiteral("%1: column \"%2\" is %3 px, its %4 need %5")
                       .arg(path, title)
                       .arg(size)
                       .arg(titleNeeded > std::min(contents, limit) ? QStringLiteral("title") : QStringLiteral("contents"))
                       .arg(needed);
    }
    if (const auto* banded = qobject_cast<const BandedHeaderView*>(h); banded && h->isVisible()) {
        // A band's title spans its columns that are shown: three columns of 40 px, one of them
        // hidden, give 80 px, too little for a title of 75 + 8 = 83 px. A band whose columns are
        // all hidden has a width of 0 and is passed over.
        for (const HeaderBand& b : banded->bands()) {
            int width = 0;
            for (int i = b.first; i < b.first + b.count && i < m->columnCount(); ++i)
                if (!h->isSectionHidden(i))
                    width += h->sectionSize(i);
            const int needed = banded->fontMetrics().horizontalAdvance(b.title) + 8;
            if (width > 0 && needed > width)
                out << QStringLiteral("%1: band \"%2\" is %3 px, its title needs %4")
                           .arg(path, b.title)
                           .arg(width)
                           .arg(needed);
        }
    }
}

// The items of a tree of one column (a navigation or section tree) as its
// rows show them: each text whole, or (past the readable length of a grid
// column) its beginning, and then the whole text in the item's tooltip. A
// tree of several columns is a list whose columns the user sizes (Qt's file
// dialog shows the files of a folder so).
void checkTree(const QTreeView* v, QStringList& out, const QString& path)
{
    const QAbstractItemModel* m = v->model();
    if (!m || m->columnCount(v->rootIndex()) > 1 || v->viewport()->width() < 4 || v->viewport()->height() < 4)
        return;
    const int limit = v->fontMetrics().averageCharWidth() * kGridReadableChars;
    const QStyle* style = v->style();
    // The room the style's item drawing keeps around a text.
    const int textMargins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    // A std::function, because the lambda calls itself for the children of an item.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex idx = m->index(r, 0, parent);
            // Skipping a hidden row skips its children too, since the walk into them comes later
            // in the same pass.
            if (v->isRowHidden(r, parent))
                continue;
            const QRect rect = v->visualRect(idx);
            const QString text = idx.data(Qt::DisplayRole).toString();
            if (!text.isEmpty() && rect.isValid()) {
                // An item may have a font of its own, bold for instance, which needs more room
                // than the tree's.
                QFont font = v->font();
                if (const QVariant f = idx.data(Qt::FontRole); f.isValid())
                    font = f.value<QFont>();
                const QFontMetrics fm(font);
                int icon = 0;
                if (!idx.data(Qt::DecorationRole).isNull())
                    icon = v->iconSize().width() + 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
                // The row's rectangle starts after the indentation and may reach past the
                // viewport, so its right end is cut there; the +1 is due to right() being the last
                // pixel inside. A row from 20 to 219 in a viewport of 180 px has 179 - 20 + 1 =
                // 160 px, less the icon and the margins.
                const int room = std::min(rect.right(), v->viewport()->width() - 1) - rect.left() + 1 - icon -
                                 textMargins;
                const int whole = fm.horizontalAdvance(text);
                // Two degrees of cutting are told apart. With a limit of 315 px and a text of 400
                // px, a room of 300 is a fault in itself; a room of 330 is accepted if the tooltip
                // holds the whole text, plain or escaped for HTML.
                const int needed = std::min(whole, std::max(limit, 0));
                const QString label = shortText(text);
                if (needed > room)
                    out << QStringLiteral("%1: tree item \"%2\" shows %3 of the %4 px its text needs")
                               .arg(path, label)
                               .arg(room)
                               .arg(needed);
                else if (whole > room && !idx.data(Qt::ToolTipRole).toString().contains(text.toHtmlEscaped()) &&
                         !idx.data(Qt::ToolTipRole).toString().contains(text))
                    out << QStringLiteral("%1: tree item \"%2\" is cut and its tooltip lacks its whole text")
                               .arg(path, label);
            }
            // The children of a collapsed item are not on view and are not measured.
            if (v->isExpanded(idx))
                walk(idx);
        }
    };
    walk(v->rootIndex());
}

// The kinds that must lie inside the window. Plain containers are not among them: a frame may
// reach past the edge as long as the controls in it do not.
bool isControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractScrollArea*>(w) ||
           qobject_cast<const QGroupBox*>(w);
}

} // namespace

QString widgetLabel(const QWidget* w)
{
    // A name is the surest way to find a widget. Without one, the class and the caption serve: an
    // unnamed button "&Close" becomes QPushButton "Close".
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
        return w->objectName();
    QString text;
    if (const auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text = plain(b->text());
    else if (const auto* g = qobject_cast<const QGroupBox*>(w))
        text = g->title();
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    return text.isEmpty() ? cls : QStringLiteral("%1 \"%2\"").arg(cls, shortText(text));
}

QStringList layoutFaults(QWidget* window)
{
    QStringList out;
    // A window that is not shown gives no faults at all, so the caller has to show it before an
    // empty list means anything.
    if (!window || !window->isVisible())
        return out;
    const QRect box = window->rect();
    QList<QWidget*> all = window->findChildren<QWidget*>();
    // findChildren() does not return the window itself, which may be of a kind that is checked as
    // well.
    all.prepend(window);
    for (QWidget* w : all) {
        // Widgets on tab pages that are not current are invisible and so left out here;
        // layoutFaultsAllPages() brings them up. A dialog owned by the window is a window of its
        // own with its own coordinates.
        if (!w->isVisible() || (w->isWindow() && w != window))
            continue;
        // Internals of Qt's own composite widgets are measured through their owner.
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;
        const QString path = pathOf(w, window);
        if (w != window && isControl(w) && !insideScrolledContent(w, window)) {
            // The widget's position is carried over into the window's coordinates, since its own
            // is relative to its parent. One pixel past an edge is tolerated.
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            if (!box.adjusted(-1, -1, 1, 1).contains(r))
                out << QStringLiteral("%1: lies outside its window (%2,%3 %4x%5 in %6x%7)")
                           .arg(path)
                           .arg(r.x())
                           .arg(r.y())
                           .arg(r.width())
                           .arg(r.height())
                           .arg(box.width())
                           .arg(box.height());
        }
        if (auto* e = qobject_cast<QLineEdit*>(w))
            checkLineEdit(e, out, path);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            checkCombo(c, out, path);
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // The scroll arrows of a tab bar and similar internals have no caption.
            if (!qobject_cast<QTabBar*>(w->parentWidget()))
                checkButton(b, out, path);
        } else if (auto* l = qobject_cast<QLabel*>(w))
            checkLabel(l, out, path);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            checkGroupBox(g, out, path);
        else if (auto* v = qobject_cast<QTableView*>(w))
            checkGrid(v, out, path);
        else if (auto* t = qobject_cast<QTreeView*>(w))
            checkTree(t, out, path);
    }
    return out;
}

QStringList layoutFaultsAllPages(QWidget* window)
{
    QStringList out = layoutFaults(window);
    // A fault outside the tab pages turns up again with each page shown; the set of texts seen
    // keeps it to one report.
    QSet<QString> seen(out.cbegin(), out.cend());
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        // Make the pages that hold this tab widget current first.
        QList<QPair<QTabWidget*, QWidget*>> chain;
        // A page's parent is the tab widget's inner stack, and the stack's parent the tab widget,
        // hence the step over two parents. Prepending puts the outermost tab widget first, so that
        // pages are opened from the outside in.
        for (QWidget* p = tabs; p && p != window; p = p->parentWidget())
            if (auto* outer = qobject_cast<QTabWidget*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr))
                chain.prepend({outer, p});
        // indexOf() is asked because a widget two levels below a tab widget need not be one of its
        // pages.
        for (const auto& [outer, page] : chain)
            if (outer->indexOf(page) >= 0)
                outer->setCurrentWidget(page);
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            // Hidden and disabled tabs are pages the user cannot open, so their layout is not
            // judged.
            if (!tabs->isTabVisible(i) || !tabs->isTabEnabled(i) || i == current)
                continue;
            tabs->setCurrentIndex(i);
            // Layouts are brought up to date by posted events. Without handling them here the new
            // page would be measured with sizes from before it was shown.
            QApplication::processEvents();
            for (const QString& f : layoutFaults(window))
                if (!seen.contains(f)) {
                    seen.insert(f);
                    out << f;
                }
        }
        tabs->setCurrentIndex(current);
        QApplication::processEvents();
    }
    return out;
}

QStringList restoredFitFaults(const QWidget* window, const QRect& available)
{
    // The caller asks about a restored window, so a maximized or full-screen one is a fault here,
    // while screenFitFaults() accepts it.
    if (window->isMaximized() || window->isFullScreen())
        return {QStringLiteral("window is not restored")};
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    // geometry() leaves out the window's frame and frameGeometry() includes it. Where no window
    // manager draws a frame the two are equal, and the assumed title bar height steps in, so that
    // the check holds there as well.
    const int titleBar = std::max(inner.top() - frame.top(), kTitleBarHeight);
    // The area the window takes up with its frame and title bar. With an assumed title bar of 30
    // px and no frame, a window whose contents start at y = 10 has its outer top at -20, and so
    // lies outside an area that starts at 0.
    const QRect outer(QPoint(std::min(frame.left(), inner.left()), inner.top() - titleBar),
                      QPoint(std::max(frame.right(), inner.right()), std::max(frame.bottom(), inner.bottom())));
    if (available.contains(outer))
        return {};
    return {QStringLiteral("restored window %1x%2 at %3,%4 with its frame and a title bar of %5 px (%6,%7 to %8,%9) "
                           "is not inside the available area %10,%11 to %12,%13")
                .arg(inner.width())
                .arg(inner.height())
                .arg(inner.left())
                .arg(inner.top())
                .arg(titleBar)
                .arg(outer.left())
                .arg(outer.top())
                .arg(outer.right())
                .arg(outer.bottom())
                .arg(available.left())
                .arg(available.top())
                .arg(available.right())
                .arg(available.bottom())};
}

QStringList screenFitFaults(const QWidget* window, const QSize& screen)
{
    if (window->isMaximized() || window->isFullScreen())
        return {};
    // The size left for the window's contents: a screen of 1366x768 with a panel of 40 px and a
    // title bar of 30 px leaves 1366x698.
    const QSize room(screen.width(), screen.height() - kDesktopPanelHeight - kTitleBarHeight);
    QStringList out;
    // Run for the present size and for the smallest one, so a window can give two faults. The
    // second matters on its own: such a window cannot be made to fit by resizing it.
    const auto check = [&](const QSize& size, const char* what) {
        if (size.width() > room.width() || size.height() > room.height())
            out << QStringLiteral("window %1 %2x%3 does not fit the %4x%5 a %6x%7 screen leaves it with its title bar")
                       .arg(QLatin1String(what))
                       .arg(size.width())
                       .arg(size.height())
                       .arg(room.width())
                       .arg(room.height())
                       .arg(screen.width())
                       .arg(screen.height());
    };
    check(window->size(), "as opened");
    // A layout may ask more than the window's minimum size allows it.
    check(window->minimumSizeHint().expandedTo(window->minimumSize()), "at its smallest");
    return out;
}

} // namespace qrv::test
