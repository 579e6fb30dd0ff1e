#include "core/ui/Application.h"
#include "core/ui/UiSeams.h"
#include "core/db/ConnectionLoss.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

namespace qrv::ui {

namespace {
bool g_reportPending = false;
} // namespace

void reportLater(const QString& text)
{
    qWarning("%s", qUtf8Printable(text));
    if (g_reportPending || !seams().messenger)
        return;
    g_reportPending = true;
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
