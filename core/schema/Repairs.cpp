/*
 * Decides whether a database's structure needs changes, makes them and remembers that they are
 * done. The lists gathered in one order are hashed with the database version into a mark, and
 * applyRepairsOnce compares it with the one stored in the database. When they differ, applyRepairs
 * tests the repairs one by one, runs the statements of those still needed, and the new mark is
 * written only after all have passed. The mark lives as the start value of a sequence, so it needs
 * no table. The catalog checks at the end serve the repairs' own tests.
 */
#include "core/schema/Repairs.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace qrv::schema {

namespace {
// Counted for each statement, not for the whole run: three statements that all have to wait may
// take up to 30 seconds.
constexpr int kRepairLockWaitSeconds = 10;
constexpr long kObjectInUse = 335544453;  // object ... is in use

// A repair the engine refused, described for the user: a table another
// workstation holds is said in Italian (the change is tried again at the
// next login); any other refusal with the engine's own words.
QString refusalText(const QString& label, const db::FbError& e)
{
    // Only these two codes mean that somebody else holds the object, where trying again later can
    // help.
    if (!e.hasCode(kObjectInUse) && !e.hasCode(db::gds::lock_timeout))
        return label + QStringLiteral(": ") + e.message();
    // Matches an argument such as TABLE "CONTRATTI", which becomes "la tabella CONTRATTI"; any
    // other kind of object becomes "l'oggetto ...". When several arguments match, the last one is
    // named; when none does, the generic wording set below stays.
    static const QRegularExpression object(QStringLiteral("^(\\w+) \"(.+)\"$"));
    QString what = QStringLiteral("una tabella che la modifica richiede");
    for (const QString& arg : e.stringArgs())
        if (const QRegularExpressionMatch m = object.match(arg); m.hasMatch())
            what = (m.captured(1) == QLatin1String("TABLE") ? QStringLiteral("la tabella %1")
                                                           : QStringLiteral("l'oggetto %1"))
                       .arg(m.captured(2));
    return QStringLiteral("%1: %2 è in uso su un'altra postazione. La modifica sarà ripetuta al prossimo accesso.")
        .arg(label, what);
}
} // namespace

// The order counts twice: it is the order of application, and repairsMark hashes the list in it.
// Moving an area, or adding a statement, gives another mark, so each database is checked once
// more.
std::vector<SchemaRepair> allRepairs()
{
    std::vector<SchemaRepair> all;
    // The events first: every change after them is told to the other
    // workstations at its commit.
    for (auto&& list : {eventRepairs(), contractWidthRepairs(), numberingRepairs(), contractListRepairs(),
                        storageRepairs()})
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

// Each test runs just before its own statements, so it sees what the repairs ahead of it have
// changed. After a failure the statements already committed stay, and the later repairs are not
// tried; the next run starts from the first repair and relies on the tests to pass over what is
// done.
bool applyRepairs(db::Database& database, const std::vector<SchemaRepair>& repairs, QString* error)
{
    for (const SchemaRepair& r : repairs) {
        try {
            {
                // The inner block ends the check's transaction object before the first statement
                // starts its own, so the check does not stand in the way of a change to the same
                // table.
                db::Transaction check(database);
                if (!r.needed(database, check))
                    continue;
            }
            for (const QString& sql : r.statements) {
                // A change that needs a table for itself waits, a while, for
                // the other workstations to let their statements on it go
                // (the database's events tell them at once).
                db::TxOptions waiting;
                waiting.wait = true;
                waiting.lockTimeoutSeconds = kRepairLockWaitSeconds;
                // One transaction per statement, because the engine carries out a structure change
                // at commit: an index on a new table needs the table committed first.
                db::Transaction tr(database, waiting);
                db::Query q(database, tr);
                // Query takes ":NAME" as a parameter, so a procedure body with such variables has
                // to arrive wrapped in an EXECUTE STATEMENT literal, as the numbering repairs do.
                q.setSql(sql);
                q.execute();
                tr.commit();
            }
        } catch (const db::FbError& e) {
            if (error)
                *error = refusalText(r.label, e);
            return false;
        } catch (const std::exception& e) {
            if (error)
                *error = r.label + QStringLiteral(": ") + QString::fromUtf8(e.what());
            return false;
        }
    }
    return true;
}

namespace {

qint64 markOf(QCryptographicHash& hash)
{
    // Takes the first 8 of the 32 digest bytes, read in a fixed byte order so that every
    // workstation computes the same number. Eight bytes of ff, for example, give
    // 4611686018427387903 after the mask.
    const QByteArray digest = hash.result();
    // Positive and within the 63 bits a start value takes.
    const quint64 n = qFromBigEndian<quint64>(digest.constData()) & 0x3fffffffffffffffULL;
    return static_cast<qint64>(n == 0 ? 1 : n);
}

} // namespace

// Covers the version, labels and statements, but not the "needed" functions, which cannot be
// hashed. A change to a test alone therefore leaves the mark as it was, and databases already
// marked are not checked again.
qint64 repairsMark(const std::vector<SchemaRepair>& repairs, int databaseVersion)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(databaseVersion));
    for (const SchemaRepair& r : repairs) {
        hash.addData(r.label.toUtf8());
        for (const QString& sql : r.statements)
            hash.addData(sql.toUtf8());
    }
    return markOf(hash);
}

qint64 statementsMark(const QStringList& statements, int version)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(version));
    for (const QString& sql : statements)
        hash.addData(sql.toUtf8());
    return markOf(hash);
}

// Written as a subquery so that a missing sequence gives null instead of no row, and the statement
// around it still returns its other columns.
QString repairsMarkColumn()
{
    return QStringLiteral("(select G.RDB$INITIAL_VALUE from RDB$GENERATORS G where G.RDB$GENERATOR_NAME = '%1')")
        .arg(QString::fromLatin1(kRepairsMarkSequence));
}

bool hasRepairsMark(db::Database& database, db::Transaction& tr, qint64 mark)
{
    try {
        const std::optional<QVariant> stored = db::Query::singleInteger(
            database, tr, QStringLiteral("select %1 from RDB$DATABASE").arg(repairsMarkColumn()));
        // A missing or null mark counts as different. The answer false costs only a repeat of the
        // checks, while a wrong true would skip repairs.
        return stored && !stored->isNull() && stored->toLongLong() == mark;
    } catch (const std::exception&) {
        // The mark cannot be read: every check runs.
        return false;
    }
}

bool hasRepairsMark(db::Database& database, qint64 mark)
{
    try {
        // The outer try also covers starting and committing this transaction, which the inner
        // overload cannot catch.
        db::Transaction tr(database, db::TxOptions{.readOnly = true});
        const bool found = hasRepairsMark(database, tr, mark);
        tr.commit();
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

void writeRepairsMark(db::Database& database, qint64 mark)
{
    try {
        db::Transaction tr(database);
        // RECREATE replaces the mark of an earlier set of repairs, or makes the sequence on the
        // first run, so one statement serves both cases.
        db::Query::exec(database, tr,
                        QStringLiteral("recreate sequence %1 start with %2")
                            .arg(QString::fromLatin1(kRepairsMarkSequence))
                            .arg(mark));
        tr.commit();
    } catch (const std::exception& e) {
        // Without the mark the checks simply run again next time.
        qWarning("schema repairs: mark not written: %s", e.what());
    }
}

bool applyRepairsOnce(db::Database& database, const std::vector<SchemaRepair>& repairs, int databaseVersion,
                      std::optional<qint64> storedMark, QString* error)
{
    const qint64 mark = repairsMark(repairs, databaseVersion);
    // An empty storedMark never equals a number, so a database without a mark goes on to the
    // checks.
    if (storedMark == mark)
        return true;
    // No mark is written after a failure, which is what makes the next login try again.
    if (!applyRepairs(database, repairs, error))
        return false;
    writeRepairsMark(database, mark);
    return true;
}

bool applyRepairsOnce(db::Database& database, const std::vector<SchemaRepair>& repairs, int databaseVersion,
                      QString* error)
{
    const qint64 mark = repairsMark(repairs, databaseVersion);
    // Passing the mark itself when found makes the other overload return at once; otherwise
    // nullopt sends it through the checks.
    return applyRepairsOnce(database, repairs, databaseVersion,
                            hasRepairsMark(database, mark) ? std::optional<qint64>(mark) : std::nullopt, error);
}

// The catalog keeps names written without quotes in capitals, so this and the checks below raise
// the name first. A name created in quotes with small letters would not be found.
bool columnExists(db::Database& db, db::Transaction& tr, const QString& table, const QString& column)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$RELATION_FIELDS "
                                            "where RDB$RELATION_NAME = :T and RDB$FIELD_NAME = :F"),
                             {{QStringLiteral("T"), table.toUpper()}, {QStringLiteral("F"), column.toUpper()}})
               .toInt() > 0;
}

// The length belongs to the column's domain, hence the join through RDB$FIELD_SOURCE. A column
// without a character length, such as a number, also gives 0, so a test like "length < 128" has to
// be paired with columnExists, as widenColumn does.
int columnCharLength(db::Database& db, db::Transaction& tr, const QString& table, const QString& column)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select coalesce(f.RDB$CHARACTER_LENGTH, 0) from RDB$RELATION_FIELDS r "
                                            "join RDB$FIELDS f on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE "
                                            "where r.RDB$RELATION_NAME = :T and r.RDB$FIELD_NAME = :F"),
                             {{QStringLiteral("T"), table.toUpper()}, {QStringLiteral("F"), column.toUpper()}})
        .toInt();
}

// RDB$RELATIONS lists views too, so a view of this name counts as existing.
bool relationExists(db::Database& db, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = :N"),
                             {{QStringLiteral("N"), name.toUpper()}})
               .toInt() > 0;
}

// Looks at the name only: a trigger that is switched off, or has an older body, still counts as
// there.
bool triggerExists(db::Database& db, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = :N"),
                             {{QStringLiteral("N"), name.toUpper()}})
               .toInt() > 0;
}

// An inactive index counts as there as well.
bool indexExists(db::Database& db, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$INDICES where RDB$INDEX_NAME = :N"),
                             {{QStringLiteral("N"), name.toUpper()}})
               .toInt() > 0;
}

} // namespace qrv::schema
