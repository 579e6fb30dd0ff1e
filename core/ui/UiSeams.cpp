#include "core/ui/UiSeams.h"
#include "core/db/ConnectionLoss.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <exception>
#include <stdexcept>

namespace qrv::ui {

namespace {
Seams g_seams;

template <class T>
T& require(T* p, const char* what)
{
    if (!p)
        throw std::logic_error(std::string("UI seam not bound: ") + what);
    return *p;
}
} // namespace

Seams& seams() { return g_seams; }
void setSeams(const Seams& s) { g_seams = s; }

Messenger& messenger() { return require(g_seams.messenger, "messenger"); }
FileDialogs& files() { return require(g_seams.files, "files"); }
Shell& shell() { return require(g_seams.shell, "shell"); }
ModalRunner& modal() { return require(g_seams.modal, "modal"); }

void showInfo(const QString& text, const QString& title)
{
    messenger().ask(text, title, Icon::Information, Buttons::Ok);
}

void showWarning(const QString& text, const QString& title)
{
    messenger().ask(text, title, Icon::Warning, Buttons::Ok);
}

bool askYesNo(const QString& text, const QString& title)
{
    return messenger().ask(text, title, Icon::Information, Buttons::YesNo) == Answer::Yes;
}

Answer askYesNoCancel(const QString& text, const QString& title)
{
    return messenger().ask(text, title, Icon::Question, Buttons::YesNoCancel);
}

namespace {

// The window a dialog opens over: its owner when that is shown, otherwise
// (a dialog of a list window made only for one append) the window the user
// is working in.
QWidget* hostWindow(const QDialog& dialog)
{
    QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    if (owner && owner->isVisible())
        return nullptr;  // Qt centres the dialog on it
    for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow()})
        if (w && w != &dialog && w->isVisible())
            return w->window();
    // No window is active (none has the focus yet): the main window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &dialog && w->isVisible() && w->inherits("QMainWindow"))
            return w;
    return nullptr;
}

} // namespace

namespace {

// The dialog centred over the frame, kept inside the screen's available area.
void centreOver(QDialog& dialog, const QRect& frame, const QScreen* screen)
{
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    QRect r(QPoint(0, 0), dialog.size());
    r.moveCenter(frame.center());
    if (screen) {
        const QRect area = screen->availableGeometry();
        r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() - r.width())));
        r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() - r.height())));
    }
    dialog.move(r.topLeft());
}

bool placedByItself(const QDialog& dialog)
{
    return dialog.isVisible() || (dialog.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

} // namespace

void centreOnHost(QDialog& dialog)
{
    if (placedByItself(dialog))
        return;
    if (QWidget* host = hostWindow(dialog))
        centreOver(dialog, host->frameGeometry(), host->screen());
}

void centreOnScreen(QDialog& dialog)
{
    if (placedByItself(dialog))
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreOver(dialog, screen->availableGeometry(), screen);
}

int runModal(QDialog& dialog)
{
    centreOnHost(dialog);
    return modal().run(dialog);
}

WaitCursorGuard::WaitCursorGuard()
{
    if (g_seams.wait)
        g_seams.wait->begin();
}

WaitCursorGuard::~WaitCursorGuard()
{
    if (g_seams.wait)
        g_seams.wait->end();
}

bool guarded(const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        // A lost connection is told once, in Italian, with the way back;
        // the engine's words on it are only logged.
        const QString text = db::IsConnectionLost(e) ? db::NoticeOfLoss(e) : QString::fromUtf8(e.what());
        if (g_seams.messenger && !text.isEmpty())
            showWarning(text);
    } catch (...) {
        if (g_seams.messenger)
            showWarning(QStringLiteral("Errore imprevisto."));
    }
    return false;
}

} // namespace qrv::ui
