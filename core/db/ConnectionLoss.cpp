#include "core/db/ConnectionLoss.h"
#include "core/db/FbError.h"

#include <QtDebug>
#include <atomic>

namespace qrv::db {

namespace {
// A loss was met and the connection was not made since.
std::atomic<bool> g_lost{false};
// The user was told of it since the connection was last made or asked for.
std::atomic<bool> g_lossTold{false};
} // namespace

QString ConnectionLostHint()
{
    return QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");
}

bool IsConnectionLost(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const FbError*>(&e))
        return fb->isConnectionLost();
    return g_lost && dynamic_cast<const DbUsageError*>(&e) != nullptr;
}

bool TellConnectionLost()
{
    g_lost = true;
    return !g_lossTold.exchange(true);
}

void ConnectionRequested() { g_lossTold = false; }

void ConnectionMade()
{
    g_lost = false;
    g_lossTold = false;
}

QString NoticeOfLoss(const std::exception& e)
{
    if (!TellConnectionLost()) {
        qWarning("%s (the lost connection was told already)", e.what());
        return {};
    }
    qWarning("%s (the lost connection is told)", e.what());
    return ConnectionLostHint();
}

QString ListReadFailureText(const std::exception& e)
{
    const QString head = QStringLiteral("Errore durante la lettura dei dati dell'elenco.");
    if (!IsConnectionLost(e))
        return head + QLatin1Char('\r') + QString::fromUtf8(e.what());
    const QString notice = NoticeOfLoss(e);
    return notice.isEmpty() ? notice : head + QLatin1Char('\r') + notice;
}

} // namespace qrv::db
