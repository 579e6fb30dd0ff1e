#pragma once
// The program's application object, and the last line of defence of its
// event loop: an exception that a slot or an event handler let escape is
// caught where Qt delivers the event, told to the user and the program goes
// on (Qt itself would end the program, and unsaved work with it). A lost
// connection is told once, in Italian, as every action tells it
// (db/ConnectionLoss.h).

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

// Tells a failure under "Attenzione" once the event loop is free (never in
// the middle of a paint or a click); while one such message waits or is
// shown, others are only logged, so that a failure met again and again is
// told once.
void reportLater(const QString& text);

// What the last line tells about an exception that escaped.
QString escapedExceptionText(const std::exception_ptr& e);

} // namespace qrv::ui
