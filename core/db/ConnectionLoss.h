#pragma once
// A connection to the database that was lost (server stopped or restarted,
// network down, attachment removed) is told to the user once, in Italian,
// with the way to make it anew ("Aggiorna dati"): every tree click that
// opens a list, every list that follows a clicked row, every grid that
// scrolls would otherwise fail the same way and show one more box, with the
// engine's English text ("Error reading data from the connection.").
//
// The protocol: whatever meets the loss asks NoticeOfLoss (or, for a list,
// ListReadFailureText) and shows what it gets, when anything: the hint the
// first time, nothing after (the failure is then only logged). The loss
// counts as told until the user asks for the connection again
// (ConnectionRequested: "Aggiorna dati", whose failure is then told anew) or
// it is made again (ConnectionMade: a reconnection or a login).
//
// What counts as the loss (IsConnectionLost):
// - an engine error whose codes say the attachment or its transaction is
//   gone (FbError::isConnectionLost);
// - a use of a database left closed while a loss stands (a reconnection that
//   failed closes both databases: the next click finds "database not open"),
//   which is the same loss and not a fault of the program.
// A save or a document's upload says what was not stored whether or not the
// loss was told already (its own text, followed by ConnectionLostHint()):
// the user must know that what was typed is not in the database.

#include <QString>
#include <exception>

namespace qrv::db {

// "La connessione al database si è interrotta: ..." and what to do.
QString ConnectionLostHint();

// Whether e is the loss of the connection (see above).
bool IsConnectionLost(const std::exception& e);

// Notes that the user is being told of the loss: true the first time since
// the connection was last made or asked for, false after.
bool TellConnectionLost();
// The user asked for the connection anew ("Aggiorna dati"): a loss met from
// now on is told again, once.
void ConnectionRequested();
// The connection works again: the next loss is told.
void ConnectionMade();

// What the user reads when an action fails over a lost connection: the
// hint, the first time; empty after (the failure is then only logged).
QString NoticeOfLoss(const std::exception& e);

// What the user reads when a list cannot be read: the failure with the
// engine's words, or for a lost connection the hint, once (empty when the
// loss was told already: then it is only logged).
QString ListReadFailureText(const std::exception& e);

} // namespace qrv::db
