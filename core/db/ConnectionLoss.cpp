#include "core/db/ConnectionLoss.h"
#include "core/db/FbError.h"

#include <QtDebug>
#include <atomic>

namespace qrv::db {

namespace {
std::atomic<bool> g_lossTold{false};
} // namespace

QString ConnectionLostHint()
{
    return QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");
}

bool IsConnectionLost(const std::exception& e)
{
    const auto* fb = dynamic_cast<const FbError*>(&e);
    return fb && fb->isConnectionLost();
}

bool TellConnectionLost() { return !g_lossTold.exchange(true); }

void ConnectionMade() { g_lossTold = false; }

QString ListReadFailureText(const std::exception& e)
{
    const QString head = QStringLiteral("Errore durante la lettura dei dati dell'elenco.");
    if (!IsConnectionLost(e))
        return head + QLatin1Char('\r') + QString::fromUtf8(e.what());
    if (!TellConnectionLost()) {
        qWarning("list: %s (the lost connection was told already)", e.what());
        return {};
    }
    return head + QLatin1Char('\r') + ConnectionLostHint();
}

} // namespace qrv::db
