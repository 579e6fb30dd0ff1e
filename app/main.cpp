// The program: the data module first, then the login window, then the event
// loop, in which the windows that live as long as the program runs are made
// behind the login window. The main window asks for the login on its first
// activation; the data module is destroyed last.

#include "core/Globals.h"
#include "core/schema/NewInstallation.h"
#include "core/dm/Tdm.h"
#include "core/ui/Application.h"
#include "core/ui/QtUi.h"
#include "core/ui/UiSeams.h"
#include "shell/TSplashForm.h"
#include "shell/TdlgUserLogin.h"
#include "shell/TfrmMain.h"
#include "shell/UpdatePackage.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QList>
#include <QPair>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

namespace {

// The start-up bench's probe (QRV_STARTUP_PROBE set): the first paint of the
// login dialog is written on standard output with the milliseconds since
// main() began and the process's CPU time, and the program ends there,
// before any connection.
class StartupProbe : public QObject {
public:
    StartupProbe() { since_.start(); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("dlgUserLogin")) {
            timespec cpu{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            std::printf("login painted %.1f %.1f\n", static_cast<double>(since_.nsecsElapsed()) / 1e6,
                        static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }

private:
    QElapsedTimer since_;
};

// The moments of the start that only the event loop sees (QRV_SIGNAL_AT,
// see ui::passMoment): the login window's first paint and each message box.
class MomentProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_ && watched->objectName() == QLatin1String("dlgUserLogin")) {
            painted_ = true;
            qrv::ui::passMoment("login-painted");
        } else if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) {
            qrv::ui::passMoment("message");
        }
        return false;
    }

private:
    bool painted_ = false;
};

// Without a graphical session Qt cannot start: it would end the program
// with its own English message and a core dump. The user is told in Italian
// on the error output, and the program ends with an error status.
const char* const kNoGraphicalSession =
    "QRV: il programma richiede una sessione grafica, ma nessun display è disponibile.\n"
    "Avviarlo dal desktop (variabili DISPLAY o WAYLAND_DISPLAY non impostate).\n";

bool graphicalSessionNamed()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
}

// Qt's messages while the application object is made: kept back, and told
// after it exists; a fatal one (no display can be opened) becomes the
// Italian message and the end of the program, without a core dump.
QList<QPair<QtMsgType, QString>> g_heldMessages;

void holdQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        g_heldMessages.append({type, text});
        return;
    }
    std::fprintf(stderr, "QRV: il programma richiede una sessione grafica: impossibile aprire il display (%s).\n",
                 qgetenv("DISPLAY").isEmpty() ? qgetenv("WAYLAND_DISPLAY").constData() : qgetenv("DISPLAY").constData());
    for (const auto& [heldType, held] : g_heldMessages)
        std::fprintf(stderr, "  %s\n", held.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void tellHeldQtMessages()
{
    qInstallMessageHandler(nullptr);
    for (const auto& [type, text] : std::exchange(g_heldMessages, {}))
        qt_message_output(type, QMessageLogContext(), text);
}

// The main window and the splash, made once the login window has painted.
void makeMainWindow(std::unique_ptr<qrv::TfrmMain>& mainWindow, std::unique_ptr<qrv::TSplashForm>& splash)
{
    // A termination request that came meanwhile ends the start here.
    if (qrv::TerminationRequested())
        return;
    mainWindow = std::make_unique<qrv::TfrmMain>();
    qrv::ui::passMoment("main-window");
    splash = std::make_unique<qrv::TSplashForm>();
    mainWindow->SplashForm = splash.get();
    mainWindow->ShowMaximizedOnScreen();
}

} // namespace

int main(int argc, char** argv)
{
    StartupProbe* probe = qEnvironmentVariableIsSet("QRV_STARTUP_PROBE") ? new StartupProbe : nullptr;
    // Logout and shut-down of the desktop (SIGTERM), Ctrl+C and a closed
    // terminal end the program in order from here on, as "Fine sessione di
    // lavoro" does without its question. Before the event loop runs the
    // start stops between its steps.
    qrv::InstallTerminationSignals();
    // An update installation cut short is finished or undone before anything
    // loads (another start repairing it is waited for); one that cannot be is
    // told below, and the program does not go on in a folder of mixed versions.
    const QString installProblem = qrv::FinishInterruptedInstallAtStart(qrv::ProgramFolder());
    if (!graphicalSessionNamed()) {
        std::fputs(kNoGraphicalSession, stderr);
        return 1;
    }
    qInstallMessageHandler(holdQtMessage);
    // An exception that escapes a slot is told and the program goes on.
    qrv::ui::Application app(argc, argv);
    tellHeldQtMessages();
    if (probe)
        app.installEventFilter(probe);
    if (qEnvironmentVariableIsSet("QRV_SIGNAL_AT"))
        app.installEventFilter(new MomentProbe);
    qrv::ConnectTerminationSignals();
    qrv::ui::passMoment("app");
    if (qrv::TerminationRequested())
        return 0;
    QApplication::setApplicationName(QStringLiteral("qrv"));
    QApplication::setApplicationVersion(QStringLiteral("2.02"));
    // The application title: the product name.
    QApplication::setApplicationDisplayName(QStringLiteral("QRV"));
    // Qt's own dialogs and buttons in Italian when the translations are installed.
    qrv::InstallQtTranslations();

    qrv::ui::QtUi qtUi;
    qtUi.install();

    if (!installProblem.isEmpty()) {
        qrv::ui::showWarning(installProblem, QStringLiteral("Aggiornamento interrotto"));
        return 1;
    }

    // The data module; it loads the workstation settings.
    auto data = std::make_unique<qrv::Tdm>();
    qrv::ui::passMoment("data");

    // On the embedded engine a new installation has no database yet; a used
    // one that lost it is told so, and nothing is created.
    const QString databaseProblem = qrv::PrepareMainDatabaseAtStart();
    if (qrv::TerminationRequested())
        return 0;
    if (!databaseProblem.isEmpty()) {
        data->ShowWarning(databaseProblem, QStringLiteral("Attenzione"));
        return 1;
    }

    qrv::TdlgUserLogin::ApplyStyle = [](int style) {
        if (qrv::dm)
            qrv::dm->SetApplStyle(style);
    };

    int rc = 0;
    {
        // The login window shows first, in the look the user chose. The
        // long-lived windows, in their order, are made once it has painted,
        // while the user types: the main window, maximised behind it, asks
        // for the login on its first activation, and that login goes on in
        // the window already shown. The database-upgrade dialog is made by
        // the login when it is needed.
        data->SetApplStyle(qrv::ApplStyle);
        std::unique_ptr<qrv::TfrmMain> mainWindow;
        std::unique_ptr<qrv::TSplashForm> splash;
        qrv::ShowUserLoginAhead([&mainWindow, &splash] { makeMainWindow(mainWindow, splash); });
        rc = QApplication::exec();
        splash.reset();
        mainWindow.reset();
    }
    data.reset();
    return rc;
}
