// Structure changes applied once to an older database and skipped on one
// that already has them; a failing change stops and is described.
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"
#include "support/TestDb.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::schema;

// Runs lists of structure repairs against scratch databases and checks both the resulting
// structure and the error text. A repair joins a label, a check and its statements: applyRepairs
// runs the statements when the check answers true, so a check has to turn false once its own
// change is in place. The cases are a second run, a refused statement, a table held by another
// attachment, and the built-in list on a new database.
TEST(SchemaRepairs, AppliedOnceThenSkippedAndAFailureStops)
{
    test::TempDir dir;
    db::Database db;
    db.create(test::localParams(dir.file("r.fdb")));
    runDdl(db, "create table T (ID integer not null primary key, NAME varchar(8));");

    int checks = 0;
    const std::vector<SchemaRepair> repairs = {
        {"widen NAME",
         [&](db::Database& d, db::Transaction& t) {
             // Counts this check alone, one call per run. The length is 8 at first, and 8 < 64
             // asks for the change; on the second run 64 < 64 declines it.
             ++checks;
             return columnCharLength(d, t, "T", "NAME") < 64;
         },
         {"alter table T alter NAME type varchar(64)"}},
        {"add NOTE", [](db::Database& d, db::Transaction& t) { return !columnExists(d, t, "T", "NOTE"); },
         {"alter table T add NOTE varchar(10)", "update T set NOTE = 'x'"}},
    };
    QString error;
    ASSERT_TRUE(applyRepairs(db, repairs, &error)) << error.toStdString();
    {
        db::Transaction t(db);
        EXPECT_EQ(columnCharLength(db, t, "T", "NAME"), 64);
        EXPECT_TRUE(columnExists(db, t, "T", "NOTE"));
        EXPECT_FALSE(columnExists(db, t, "T", "OTHER"));
        // The lower-case name has to find the table stored as T.
        EXPECT_TRUE(relationExists(db, t, "t"));
        EXPECT_FALSE(triggerExists(db, t, "NO_SUCH_TRIGGER"));
    }
    // A second run finds nothing to do.
    ASSERT_TRUE(applyRepairs(db, repairs, &error));
    EXPECT_EQ(checks, 2);

    // A statement the engine refuses stops the list and names the step.
    const std::vector<SchemaRepair> failing = {
        {"broken", [](db::Database&, db::Transaction&) { return true; }, {"alter table NO_SUCH add X integer"}},
        {"never reached", [](db::Database&, db::Transaction&) { return true; }, {"alter table T add Y integer"}},
    };
    EXPECT_FALSE(applyRepairs(db, failing, &error));
    EXPECT_TRUE(error.startsWith("broken: ")) << error.toStdString();
    // Opened after the failure, so it reads what the stopped run left in the database.
    db::Transaction t(db);
    EXPECT_FALSE(columnExists(db, t, "T", "Y"));
}

TEST(SchemaRepairs, ANewDatabaseNeedsNone)
{
    test::TestDb fresh;
    for (const SchemaRepair& r : allRepairs()) {
        db::Transaction t(fresh.db);
        // A change added to the repair list has to be in the creation script too, or its check
        // answers true here.
        EXPECT_FALSE(r.needed(fresh.db, t)) << r.label.toStdString();
    }
}

TEST(SchemaRepairs, ATableHeldByAnotherWorkstationStopsTheRepairWithinItsWaitAndIsSaidInItalian)
{
    test::TempDir dir;
    db::Database db;
    db.create(test::localParams(dir.file("r.fdb")));
    runDdl(db, "create table T (ID integer not null primary key, NAME varchar(8));");
    // Another workstation writes into the table and has not committed yet.
    db::Database other;
    other.open(test::localParams(dir.file("r.fdb")));
    // Declared after the attachment it runs on, so it is destroyed first.
    db::Transaction writing(other);
    db::Query::run(other, writing, "insert into T (ID, NAME) values (1, 'a')");

    const std::vector<SchemaRepair> repairs = {
        {"Indice dei nomi", [](db::Database& d, db::Transaction& t) { return !indexExists(d, t, "IDX_T_NAME"); },
         {"create index IDX_T_NAME on T (NAME)"}},
    };
    QString error;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(applyRepairs(db, repairs, &error));
    // Thirty seconds is an upper bound for the test, not the length of the wait.
    EXPECT_LT(clock.elapsed(), 30000) << "the repair waited beyond its wait";
    EXPECT_EQ(error,
              "Indice dei nomi: la tabella T è in uso su un'altra postazione. La modifica sarà ripetuta al prossimo "
              "accesso.")
        << error.toStdString();

    // Once the other workstation committed, the repair runs.
    writing.commit();
    // The refused attempt left no index behind, so the check asks for it again.
    EXPECT_TRUE(applyRepairs(db, repairs, &error)) << error.toStdString();
}
