#pragma once
// Saves under way on other workstations, as a backup meets them. A save
// commits the register and a yearly database as one: both parts are
// prepared, then committed. While a part is prepared, the workstation that
// prepared it holds it (its attachment is alive), and the engine's backup,
// reading a row that part wrote, waits until the workstation ends it. A
// save's parts stay prepared for a few round trips; a workstation stopped
// between the two phases (suspended, hung, its network cut while the server
// still lists it) holds the backup for as long as it stays so.
//
// HeldSaves tells how many such parts a database holds now: the records of
// prepares still marked prepared (RDB$TRANSACTIONS, written by the engine
// outside the save's transaction, so that a record in limbo never stops
// this read) whose transaction a live attachment other than this one holds
// (MON$TRANSACTIONS). One statement, in a read-only transaction of its own
// that waits for nobody. A part left by a workstation that is gone is not
// counted: the recovery resolves it (LimboRecovery.h).

namespace qrv::db {
class Database;
} // namespace qrv::db

namespace qrv::backup {

// Over an attachment the program holds. Throws when it cannot be read.
int HeldSaves(db::Database& database);

} // namespace qrv::backup
