#pragma once
// Changes to the structure of the main database that are not tied to a
// version number: each one knows how to tell whether a database still needs
// it, so it is applied once to a database made by an older release and is a
// no-op on a database created from today's schema. They run at login, after
// the version upgrade.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace qrv::db {
class Database;
class Transaction;
}

namespace qrv::schema {

struct SchemaRepair {
    QString label;
    // True when the database still needs the statements.
    std::function<bool(db::Database&, db::Transaction&)> needed;
    // Run in order, each committed on its own.
    QStringList statements;
};

// Every repair, in the order they are applied. Each area keeps its own list
// in its own file and is named here.
std::vector<SchemaRepair> allRepairs();

// The areas' lists.
std::vector<SchemaRepair> contractWidthRepairs();
std::vector<SchemaRepair> contractListRepairs();
std::vector<SchemaRepair> numberingRepairs();
std::vector<SchemaRepair> eventRepairs();
std::vector<SchemaRepair> storageRepairs();

// Applies the repairs a database still needs, each statement waiting a
// while (10 s) for the tables it needs. Stops at the first failure and
// describes it in *error: the label and, for a table another workstation
// holds, that it is in use and the change is tried again at the next login
// (in Italian), else the engine's message. True when the database needs
// nothing more.
bool applyRepairs(db::Database& db, const std::vector<SchemaRepair>& repairs, QString* error = nullptr);

// The same, done once per database and version of the repairs: a database
// whose mark (a sequence's start value, written after every repair passed)
// matches the repairs of this program and the database version is not
// checked again; the check costs one read. True when nothing is left.
bool applyRepairsOnce(db::Database& db, const std::vector<SchemaRepair>& repairs, int databaseVersion,
                      QString* error = nullptr);
// The same with the mark the database holds already read (by a statement
// that reads it beside other columns, see repairsMarkColumn; no value: the
// database holds none): nothing is read unless a repair is needed.
bool applyRepairsOnce(db::Database& db, const std::vector<SchemaRepair>& repairs, int databaseVersion,
                      std::optional<qint64> storedMark, QString* error = nullptr);
// The mark of a set of repairs at a database version (a positive number).
qint64 repairsMark(const std::vector<SchemaRepair>& repairs, int databaseVersion);
inline constexpr const char* kRepairsMarkSequence = "QRV_REPAIRS_DONE";

// The mark itself, for any database whose checks are done once per version:
// true when the database holds exactly this mark (one read; false when it
// holds none, another one or cannot be read).
bool hasRepairsMark(db::Database& db, qint64 mark);
// The same, read in a transaction already started (no transaction of its own).
bool hasRepairsMark(db::Database& db, db::Transaction& tr, qint64 mark);
// A column expression that reads the stored mark (null when there is none),
// to add to the select list of another statement.
QString repairsMarkColumn();
// Writes the mark after every check passed; a failure is only logged (the
// checks run again next time).
void writeRepairsMark(db::Database& db, qint64 mark);
// The mark of a list of statements at a version (a positive number).
qint64 statementsMark(const QStringList& statements, int version);

// Small checks for the repairs' "needed" functions.
bool columnExists(db::Database& db, db::Transaction& tr, const QString& table, const QString& column);
// The declared character length of a text column (0 when it does not exist).
int columnCharLength(db::Database& db, db::Transaction& tr, const QString& table, const QString& column);
bool relationExists(db::Database& db, db::Transaction& tr, const QString& name);
bool triggerExists(db::Database& db, db::Transaction& tr, const QString& name);
bool indexExists(db::Database& db, db::Transaction& tr, const QString& name);

} // namespace qrv::schema
