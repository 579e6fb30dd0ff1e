#include "core/ui/UiSeams.h"

#include <QDialog>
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

int runModal(QDialog& dialog) { return modal().run(dialog); }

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
        if (g_seams.messenger)
            showWarning(QString::fromUtf8(e.what()));
    } catch (...) {
        if (g_seams.messenger)
            showWarning(QStringLiteral("Errore imprevisto."));
    }
    return false;
}

} // namespace qrv::ui
