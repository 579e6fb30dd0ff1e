#pragma once
// Finds what a window shows cut: a grid column narrower than its title or
// its contents, a band title wider than its columns, a tree item narrower
// than its text (a long one may show its beginning when its tooltip holds
// the whole text), a label, button, check
// box or group title narrower than its text, an edit or choice too narrow
// for its value, and a control lying outside its window. Widths are
// measured in each widget's own font against the room the widget has.
//
// Long free texts (names, addresses, notes) may scroll inside their edit
// and be elided in a grid column past a readable length: such a widget must
// still give room to the first kReadableChars characters; a shorter value
// (a code, a number, a date, an amount) must show whole.

#include <QString>
#include <QStringList>

class QRect;
class QSize;
class QWidget;

namespace qrv::test {

constexpr int kReadableChars = 20;

// One line per fault: "<window>/<widget path>: <what>". Only visible
// widgets are looked at; the window must be shown and laid out.
QStringList layoutFaults(QWidget* window);

// The same for every page of the window's tab widgets and stacked pages:
// each page is made current in turn (and the first one again at the end).
QStringList layoutFaultsAllPages(QWidget* window);

// What a desktop takes of the screen besides a window's own area: the
// title bar the window manager draws above it and a panel along one edge.
constexpr int kTitleBarHeight = 32;
constexpr int kDesktopPanelHeight = 40;

// A window that is not maximised fits the screen's room for windows with
// its title bar: at the size it opens and at its smallest size (the room its
// layout needs). Empty when it fits; a maximised window fits by definition.
QStringList screenFitFaults(const QWidget* window, const QSize& screen);

// A window that is not maximised (restored) lies with its frame inside the
// screen's available area: its title bar, at least kTitleBarHeight high
// (more when the platform tells a larger frame), where it can be grabbed,
// and its bottom edge on the screen. Empty when it does.
QStringList restoredFitFaults(const QWidget* window, const QRect& available);

// The name a fault line gives a widget: its object name, else its class
// and visible text.
QString widgetLabel(const QWidget* w);

} // namespace qrv::test
