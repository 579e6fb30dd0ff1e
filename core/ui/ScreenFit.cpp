/*
 * Computes a restored window's geometry so that it lies, frame included, inside the screen's
 * available area. FitRestored applies it at once, while KeepRestoredOnScreen watches state changes
 * and repeats the fit after a restore. Both take the room from availableFor and the margins from
 * WindowFrame, and leave the arithmetic to RestoredGeometry, which touches no window.
 */
#include "core/ui/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace qrv::ui {

namespace {

QRect availableFor(const QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // An empty rectangle means no screen is known; callers test for it and leave the window where
    // it is.
    return screen ? screen->availableGeometry() : QRect();
}

bool restored(Qt::WindowStates state)
{
    return !(state & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

// Fits the window again when the user restores it: the desktop gives back
// the geometry it had before, which was fitted with the frame assumed then.
class KeepRestoredOnScreen : public QObject {
public:
    // The window is also the QObject parent, so the filter is deleted with it and the window_
    // reference stays usable while events arrive.
    KeepRestoredOnScreen(QWidget& window, const QSize& wanted) : QObject(&window), window_(window), wanted_(wanted)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::WindowStateChange && restored(window_.windowState()))
            // The desktop's geometry and frame come with the next events.
            QTimer::singleShot(100, this, [this] { refit(); });
        return false;
    }

private:
    void refit()
    {
        // The state may have changed again during the delay, so it is checked a second time.
        if (!window_.isVisible() || !restored(window_.windowState()))
            return;
        const QRect available = availableFor(window_);
        const QMargins frame = WindowFrame(window_);
        // A window that already fits with its frame isn't moved, which keeps the place the user
        // gave it.
        if (available.isEmpty() || available.contains(window_.geometry().marginsAdded(frame)))
            return;
        // boundedTo lets the refit shrink the window to the wanted size but not enlarge it.
        window_.setGeometry(RestoredGeometry(available, window_.size().boundedTo(wanted_), frame));
    }

    QWidget& window_;
    QSize wanted_;
};

} // namespace

QMargins WindowFrame(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    // Before the window is shown both rectangles are equal and these margins are zero, so the
    // maximum below yields kExpectedFrame.
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    return QMargins(std::max(known.left(), kExpectedFrame.left()), std::max(known.top(), kExpectedFrame.top()),
                    std::max(known.right(), kExpectedFrame.right()),
                    std::max(known.bottom(), kExpectedFrame.bottom()));
}

QRect RestoredGeometry(const QRect& available, const QSize& wanted, const QMargins& frame)
{
    const QRect room = available.marginsRemoved(frame);
    // With an available area of 1920x1080 at (0, 0) and margins 4, 36, 4, 4, the room is 1912x1040
    // at (4, 36), and a wanted 1200x800 ends up at (360, 156). The size never drops below 1x1,
    // even when the frame uses up the room.
    QRect r(QPoint(0, 0), wanted.boundedTo(room.size()).expandedTo(QSize(1, 1)));
    r.moveCenter(room.center());
    // QRect::right() is left + width - 1, hence the + 1. The outer max wins when both limits
    // clash, keeping the left edge, and below it the top edge, in the room.
    r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() - r.width() + 1)));
    r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() - r.height() + 1)));
    return r;
}

void FitRestored(QWidget& window, const QSize& wanted)
{
    const QRect available = availableFor(window);
    if (!available.isEmpty())
        window.setGeometry(RestoredGeometry(available, wanted, WindowFrame(window)));
    if (!window.findChild<KeepRestoredOnScreen*>(QString(), Qt::FindDirectChildrenOnly))
        new KeepRestoredOnScreen(window, wanted);
}

} // namespace qrv::ui
