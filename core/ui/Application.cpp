/*
 * Delivers the program's Qt events and turns exceptions that escape a handler into a message shown
 * later. Application::notify counts the nesting per thread, catches what escapes and passes the
 * text to reportLater, which logs it and queues at most one box through the messenger seam.
 * Separately, passMoment compares start-up moments with a request read from the environment and
 * signals the process itself.
 */
#include "core/ui/Application.h"
#include "core/ui/UiSeams.h"
#include "core/db/ConnectionLoss.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace qrv::ui {

namespace {
bool g_reportPending = false;
thread_local int t_eventDepth = 0;

// Counts one delivery for as long as it runs, also when it throws.
struct DepthScope {
    DepthScope() { ++t_eventDepth; }
    ~DepthScope() { --t_eventDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// QRV_SIGNAL_AT read once: the moment, its pass and the signal.
struct MomentSignal {
    QByteArray moment;
    int pass = 1;
    int signal = SIGTERM;
    int delayMs = 0;
    int seen = 0;
};

MomentSignal readMomentSignal()
{
    MomentSignal m;
    QByteArray text = qgetenv("QRV_SIGNAL_AT");
    // Suffixes are cut from the end, so each number is parsed without the next one's text:
    // "data#2+500:SIGINT" gives SIGINT, then 500 ms, then pass 2, leaving "data". An unknown
    // signal name falls back to SIGTERM.
    if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
        const QByteArray name = text.mid(colon + 1);
        m.signal = name == "SIGINT" ? SIGINT : name == "SIGHUP" ? SIGHUP : SIGTERM;
        text.truncate(colon);
    }
    if (const qsizetype plus = text.indexOf('+'); plus >= 0) {
        m.delayMs = std::max(0, text.mid(plus + 1).toInt());
        text.truncate(plus);
    }
    if (const qsizetype hash = text.indexOf('#'); hash >= 0) {
        m.pass = std::max(1, text.mid(hash + 1).toInt());
        text.truncate(hash);
    }
    m.moment = text;
    return m;
}
} // namespace

int eventDepth() { return t_eventDepth; }

void passMoment(const char* moment)
{
    static MomentSignal wanted = readMomentSignal();
    if (wanted.moment.isEmpty() || wanted.moment != moment)
        return;
    // Equality, not at-least, makes the signal go out once: later passes count beyond the wanted
    // one.
    if (++wanted.seen != wanted.pass)
        return;
    if (wanted.delayMs == 0) {
        ::kill(::getpid(), wanted.signal);
        return;
    }
    // From another process, as the desktop sends it: a child that waits
    // and signals its parent (only calls that are safe after a fork).
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Nanoseconds must stay below one second, so 1500 ms becomes 1 s and 500000000 ns. An
        // interrupted sleep writes the time left back into pause, and the loop resumes with it.
        timespec pause{wanted.delayMs / 1000, static_cast<long>(wanted.delayMs % 1000) * 1000000L};
        while (::nanosleep(&pause, &pause) != 0) {
        }
        ::kill(parent, wanted.signal);
        ::_exit(0);
    }
    if (child < 0)
        ::kill(parent, wanted.signal);
}

void reportLater(const QString& text)
{
    qWarning("%s", qUtf8Printable(text));
    if (g_reportPending || !seams().messenger)
        return;
    g_reportPending = true;
    // The text is captured by value because the timer runs this after the caller has returned.
    // Exceptions stop here so that the flag is always cleared; left set, it would silence all
    // later boxes.
    const auto show = [text] {
        try {
            if (seams().messenger)
                showWarning(text);
        } catch (...) {
        }
        g_reportPending = false;
    };
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), show);
    else
        show();
}

QString escapedExceptionText(const std::exception_ptr& e)
{
    QString why;
    try {
        // Rethrowing is the way to reach the exception's type; e must not be null. Anything not
        // derived from std::exception leaves only the general sentence.
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        why = QString::fromUtf8(x.what());
    } catch (...) {
    }
    QString text = QStringLiteral("Si è verificato un errore imprevisto: l'operazione non è stata completata.");
    if (!why.isEmpty())
        text += QLatin1Char('\r') + why;
    return text;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Declared outside the try, so the delivery still counts while the handlers below run.
    const DepthScope depth;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // A lost connection is told once, as every action tells it.
        if (!db::IsConnectionLost(e)) {
            reportLater(escapedExceptionText(std::current_exception()));
        } else if (const QString notice = db::NoticeOfLoss(e); !notice.isEmpty()) {
            reportLater(notice);
        }
    } catch (...) {
        reportLater(escapedExceptionText(std::current_exception()));
    }
    return false;
}

} // namespace qrv::ui
