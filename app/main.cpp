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
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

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

} // namespace

int main(int argc, char** argv)
{
    StartupProbe* probe = qEnvironmentVariableIsSet("QRV_STARTUP_PROBE") ? new StartupProbe : nullptr;
    // An update installation cut short is finished or undone before anything
    // loads (another start repairing it is waited for); one that cannot be is
    // told below, and the program does not go on in a folder of mixed versions.
    const QString installProblem = qrv::FinishInterruptedInstallAtStart(qrv::ProgramFolder());
    // An exception that escapes a slot is told and the program goes on.
    qrv::ui::Application app(argc, argv);
    if (probe)
        app.installEventFilter(probe);
    QApplication::setApplicationName(QStringLiteral("qrv"));
    QApplication::setApplicationVersion(QStringLiteral("2.02"));
    // The application title: the product name.
    QApplication::setApplicationDisplayName(QStringLiteral("QRV"));
    // Qt's own dialogs and buttons in Italian when the translations are installed.
    qrv::InstallQtTranslations();

    qrv::ui::QtUi qtUi;
    qtUi.install();

    // Logout and shut-down of the desktop (SIGTERM), Ctrl+C and a closed
    // terminal end the program in order, as "Fine sessione di lavoro" does
    // without its question.
    qrv::InstallTerminationSignals();

    if (!installProblem.isEmpty()) {
        qrv::ui::showWarning(installProblem, QStringLiteral("Aggiornamento interrotto"));
        return 1;
    }

    // The data module; it loads the workstation settings.
    auto data = std::make_unique<qrv::Tdm>();

    // On the embedded engine a new installation has no database yet; a used
    // one that lost it is told so, and nothing is created.
    const QString databaseProblem = qrv::PrepareMainDatabaseAtStart();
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
        qrv::ShowUserLoginAhead([&mainWindow, &splash] {
            mainWindow = std::make_unique<qrv::TfrmMain>();
            splash = std::make_unique<qrv::TSplashForm>();
            mainWindow->SplashForm = splash.get();
            // Without a window manager the window takes the screen's size itself.
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                mainWindow->setGeometry(screen->availableGeometry());
            mainWindow->showMaximized();
        });
        rc = QApplication::exec();
        splash.reset();
        mainWindow.reset();
    }
    data.reset();
    return rc;
}
