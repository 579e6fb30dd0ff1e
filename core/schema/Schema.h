#pragma once
// The database schema and its reference data, kept as data files built into
// the program: the DDL of the main database and of the yearly file-storage
// databases, and the rows a new database starts with.

#include <QString>
#include <QStringList>

namespace qrv::db {
class Database;
struct ConnectParams;
}

namespace qrv::schema {

// Splits a DDL text into statements (";" at the end of a line ends one;
// lines starting with "--" are comments; "SET TERM ^ ;" makes "^" the
// terminator, for procedures and triggers, until "SET TERM ; ^").
QStringList splitStatements(const QString& text);

// The whole main database: its tables and the register-number claims.
QString mainDdl();
// The register-number claims alone (table, procedures, triggers), which
// keep two equal register numbers of one sequence from being stored.
QString numRepertorioDdl();
QString fileStorageDdl();
// The triggers that post an event at the commit of a change of structure
// and of a look-up table (what workstations keep follows them).
QString eventsDdl();

// Runs every statement of a DDL text, each committed on its own.
void runDdl(db::Database& db, const QString& ddl);

// Loads the reference rows and moves each generator past the keys loaded.
void loadReferenceData(db::Database& db);

struct AdminAccount {
    QString userName;
    QString password;
};

// Creates a new main database file with the whole schema, the reference
// data and one administrator account.
void createMainDatabase(const db::ConnectParams& params, const AdminAccount& admin);

// Creates the schema of a yearly file-storage database in an open, empty database.
void createFileStorageSchema(db::Database& db);

// User tables of an open database, upper-case, sorted.
QStringList tableNames(db::Database& db);

} // namespace qrv::schema
