#pragma once
// The program's application object, and the last line of defence of its
// event loop: an exception that a slot or an event handler let escape is
// caught where Qt delivers the event, told to the user and the program goes
// on (Qt itself would end the program, and unsaved work with it). A lost
// connection is told once, in Italian, as every action tells it
// (db/ConnectionLoss.h).
//
// It also counts how deep event deliveries are nested on the user-interface
// thread, so that work that must not run inside another handler (ending the
// program) can wait for the outermost event loop: a handler that pumps
// events (QCoreApplication::processEvents, a modal dialog's loop) still has
// its own delivery on the stack below the nested one.

#include <QApplication>
#include <QString>
#include <exception>

class QEvent;
class QObject;

namespace qrv::ui {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// How many event deliveries of the program's Application are under way on
// the calling thread, the current one included: 1 in a handler called
// straight from an event loop that no other handler started, more when a
// handler pumps events. 0 outside any delivery, and always 0 where the
// application object is not the program's own (tests).
int eventDepth();

// Tells a failure under "Attenzione" once the event loop is free (never in
// the middle of a paint or a click); while one such message waits or is
// shown, others are only logged, so that a failure met again and again is
// told once.
void reportLater(const QString& text);

// What the last line tells about an exception that escaped.
QString escapedExceptionText(const std::exception_ptr& e);

// The moments of the program's start, for the tests of its end on a
// termination request: with QRV_SIGNAL_AT=MOMENT[#N][:SIGNAL] in the
// environment the program sends itself SIGNAL (SIGTERM, SIGINT or SIGHUP;
// SIGTERM when not given) the N-th time (1 when not given) it passes
// MOMENT, as the desktop would at that instant. Nothing happens otherwise.
// The moments: "app" (application object made), "data" (data module made),
// "login-painted" (first paint of the login window), "main-window" (main
// window made), "login-request" (the main window asks for the login),
// "workspace" (a window docked in the main window's workspace, before it
// is shown), "message" (a message box shown), "session" (start-up after a
// login done).
void passMoment(const char* moment);

} // namespace qrv::ui
