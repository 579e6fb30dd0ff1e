// The end of the program on a termination request (SIGTERM at logout and
// shut-down of the desktop, SIGINT from Ctrl+C, SIGHUP from a closed
// terminal), at any moment from the program's first line.
//
// The signal handler only writes a byte into two pipes: one is read by the
// Qt event loop, which ends the program in order (open dialogs cancelled so
// their callers roll back, the main window closed so the settings are
// written, the databases detached, status 0); the other by a watchdog
// thread, which ends the process with status 0 when the orderly end has not
// finished within a few seconds (an engine call that never returns). The
// settings file is replaced whole (IniFile::save writes a new file and
// renames it), and the watchdog waits while it is being written; the
// databases are the engine's, whose writes survive the end of the process.
//
// The embedded engine installs handlers of its own for SIGINT and SIGTERM
// the first time it is used (they shut every connection down). It is made
// to do so at once, and the program's handlers are put back over them then
// and after each login: the engine's would otherwise run first and may
// leave the program's out.

#include "shell/TfrmMain.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/dm/Tdm.h"
#include "core/Globals.h"
#include "core/ui/Application.h"
#include "core/ui/UiSeams.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace qrv {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// What the orderly end may take before the watchdog ends the process.
constexpr int kOrderlyEndMs = 4000;
// How long the watchdog waits, past that, for a file being written whole.
constexpr int kHoldMs = 3000;
// The steps of the orderly end, 20 ms apart; then the end goes on whatever
// is still open.
constexpr int kStepMs = 20;
constexpr int kMaxSteps = 100;

int g_loopPipe[2] = {-1, -1};
int g_watchPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_requested = 0;
std::atomic<int> g_holds{0};
bool g_ending = false;  // the orderly end has begun (user-interface thread)
int g_steps = 0;

void onTerminationSignal(int signal)
{
    const int saved = errno;
    g_requested = 1;
    const char byte = static_cast<char>(signal);
    // Nothing else is safe here; the event loop and the watchdog do the rest.
    [[maybe_unused]] ssize_t n = ::write(g_loopPipe[1], &byte, 1);
    n = ::write(g_watchPipe[1], &byte, 1);
    errno = saved;
}

bool makePipe(int (&fds)[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    return true;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for a request, gives the orderly end its time (and a file being
// written the time to be complete), then ends the process.
void watchdog()
{
    char byte = 0;
    while (::read(g_watchPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    sleepMs(kOrderlyEndMs);
    for (int waited = 0; g_holds.load() > 0 && waited < kHoldMs; waited += 50)
        sleepMs(50);
    static const char text[] = "qrv: chiusura forzata dopo la richiesta di terminazione\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(0);
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

// The engine's handlers are installed at its first call that enters its
// dispatcher; a service attachment without a name enters it and fails
// before anything is opened.
void letTheEngineInstallItsHandlers()
{
    db::Status status;
    Firebird::IProvider* dispatcher = db::fbMaster()->getDispatcher();
    if (Firebird::IService* service = dispatcher->attachServiceManager(status.get(), nullptr, 0, nullptr))
        service->release();
    dispatcher->release();
}

// The window that stands between the request and the end: a popup, a modal
// dialog or message box. Cancels it as its own cancel would (a question is
// answered with its "No" or "Annulla"); false when none is open.
bool cancelOpenWindow()
{
    QWidget* open = QApplication::activePopupWidget();
    if (!open)
        open = QApplication::activeModalWidget();
    if (!open)
        return false;
    if (auto* box = qobject_cast<QMessageBox*>(open)) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &esc);
        if (box->isVisible())
            box->reject();
    } else if (auto* dialog = qobject_cast<QDialog*>(open)) {
        dialog->reject();
    } else {
        open->close();
    }
    return true;
}

// The main window may close only from the outermost event loop: a handler
// that pumps events further down the stack (a window being docked, the
// start-up after a login) would go on with the window's parts gone.
bool atOutermostLoop() { return ui::eventDepth() <= 1; }

// One step of the orderly end; runs again until nothing stands in the way.
// A window that will not close, or a handler that never returns to the
// event loop, is left to the end of the loop (and to the watchdog).
void terminationStep()
{
    const bool free = atOutermostLoop() && !(frmMain && frmMain->IsBusy());
    if (++g_steps <= kMaxSteps && (cancelOpenWindow() || !free)) {
        QTimer::singleShot(kStepMs, QCoreApplication::instance(), terminationStep);
        return;
    }
    if (free) {
        if (frmMain && !frmMain->IsShutDown())
            ui::guarded([] { frmMain->close(); });
        // The databases are detached while the program is whole, not after
        // its event loop ended.
        if (dm) {
            try {
                dm->CloseDatabase();
            } catch (...) {
            }
        }
    }
    g_ending = false;
    QCoreApplication::exit(0);
}

} // namespace

bool TerminationRequested() { return g_requested != 0; }

TerminationHold::TerminationHold() { ++g_holds; }
TerminationHold::~TerminationHold() { --g_holds; }

void InstallTerminationSignals()
{
    if (g_loopPipe[0] >= 0)
        return;
    if (!makePipe(g_loopPipe) || !makePipe(g_watchPipe))
        return;
    installHandlers();
    // A signal that came before this line (or was blocked by whoever
    // started the program) is taken now.
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals)
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::thread(watchdog).detach();
    // The engine's handling of SIGINT and SIGTERM would shut every
    // connection down and leave the program running without them.
    db::KeepConnectionsOnSignals();
    letTheEngineInstallItsHandlers();
    KeepTerminationSignals();
}

void KeepTerminationSignals()
{
    if (g_loopPipe[0] < 0)
        return;
    for (int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != onTerminationSignal) {
            installHandlers();
            return;
        }
    }
}

void ConnectTerminationSignals()
{
    if (g_loopPipe[0] < 0 || !QCoreApplication::instance())
        return;
    auto* notifier = new QSocketNotifier(g_loopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        [[maybe_unused]] const ssize_t n = ::read(g_loopPipe[0], bytes, sizeof bytes);
        EndProgramInOrder();
    });
}

void EndProgramInOrder()
{
    if (g_ending)
        return;
    g_ending = true;
    g_steps = 0;
    QuitWithoutConfirm = true;
    if (frmMain)
        frmMain->Terminate();
    terminationStep();
}

void TfrmMain::Terminate()
{
    if (terminating_)
        return;
    terminating_ = true;
    QuitWithoutConfirm = true;
    EndProgramInOrder();
}

} // namespace qrv
