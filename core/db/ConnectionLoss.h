#pragma once
// A connection to the database that was lost (server restarted, network
// down, attachment removed) is told to the user once, in Italian, with the
// way to make it anew ("Aggiorna dati"): every list that follows a clicked
// row, every grid that scrolls, would otherwise fail the same way and show
// one more box, with the engine's English text. What meets the loss after
// it was told is only logged, until the connection is made again
// (ConnectionMade: a reconnection or a new login).

#include <QString>
#include <exception>

namespace qrv::db {

// "La connessione al database si è interrotta: ..." and what to do.
QString ConnectionLostHint();

// Whether e is the engine's word that the connection is gone.
bool IsConnectionLost(const std::exception& e);

// Notes that the user is being told of the loss: true the first time since
// the connection was last made, false after.
bool TellConnectionLost();
// The connection works again: the next loss is told.
void ConnectionMade();

// What the user reads when a list cannot be read: the failure with the
// engine's words, or for a lost connection the hint, once (empty when the
// loss was told already: then it is only logged).
QString ListReadFailureText(const std::exception& e);

} // namespace qrv::db
