#pragma once
// Where a window goes when it is not maximised (restored): inside its
// screen's room for windows (the available area, without the desktop's
// panels) together with the frame the desktop draws around it, title bar
// included, so that the title bar can be grabbed and the bottom edge seen.
//
// A frame is known only once the window is shown, and only where the
// platform tells it; until then, and never less than that, the frame of an
// ordinary desktop is assumed (kExpectedFrame). A window fitted here is
// fitted again when the user restores it from maximised, with the frame the
// desktop then gave it.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace qrv::ui {

// The frame assumed around a window: borders and a title bar.
inline constexpr QMargins kExpectedFrame{4, 36, 4, 4};

// The window's frame as far as it is known, never less than kExpectedFrame.
QMargins WindowFrame(const QWidget& window);

// The window's own area when restored: at most wanted, at most what the
// available area leaves once the frame is around it, centred there.
QRect RestoredGeometry(const QRect& available, const QSize& wanted, const QMargins& frame);

// Gives the window its restored geometry on its screen (call before it is
// maximised and shown), and keeps it there each time it is restored.
void FitRestored(QWidget& window, const QSize& wanted);

} // namespace qrv::ui
