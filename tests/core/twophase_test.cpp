// Two databases committed as one (two-phase commit), and the decision the
// recovery takes for what a crash left prepared. The crash itself, with the
// recovery at login, is tested by register/crash_save_test.cpp.

#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "support/FbServer.h"
#include "support/TestDb.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace qrv;
using S = db::LimboPart::State;

namespace {

int count(db::Database& d, const QString& sql)
{
    db::Transaction tr(d);
    const int n = db::Query::scalar(d, tr, sql).toInt();
    tr.commit();
    return n;
}

struct TwoDatabases {
    test::TempDir dir;
    db::Database a, b;
    std::unique_ptr<db::Transaction> ta, tb;
    // On the embedded engine, or on a server when one is given.
    explicit TwoDatabases(const test::FbServer* server = nullptr)
    {
        a.create(server ? server->workstation(server->dataFolder() + "A.FDB") : test::localParams(dir.file("A.FDB")));
        b.create(server ? server->workstation(server->dataFolder() + "B.FDB") : test::localParams(dir.file("B.FDB")));
        for (db::Database* d : {&a, &b}) {
            db::Transaction tr(*d);
            db::Query::exec(*d, tr, "create table T (ID integer)");
            tr.commit();
        }
        ta = std::make_unique<db::Transaction>(a);
        tb = std::make_unique<db::Transaction>(b);
    }
};

} // namespace

TEST(TwoPhase, BothCommittedTogetherAndTheTransactionsGoOn)
{
    TwoDatabases t;
    for (int round = 1; round <= 3; ++round) {
        db::Query::exec(t.a, *t.ta, "insert into T values (1)");
        db::Query::exec(t.b, *t.tb, "insert into T values (2)");
        db::commitRetainingTogether(*t.ta, *t.tb);
        EXPECT_TRUE(t.ta->inTransaction());
        // Another attachment sees both, and no prepared record is left.
        auto otherA = std::make_unique<db::Database>();
        otherA->open(test::localParams(t.dir.file("A.FDB")));
        EXPECT_EQ(count(*otherA, "select count(*) from T"), round);
        EXPECT_EQ(count(*otherA, "select count(*) from RDB$TRANSACTIONS"), 0);
        db::Database otherB;
        otherB.open(test::localParams(t.dir.file("B.FDB")));
        EXPECT_EQ(count(otherB, "select count(*) from T"), round);
        EXPECT_EQ(count(otherB, "select count(*) from RDB$TRANSACTIONS"), 0);
    }
    // Only one side written: a plain commit.
    db::Query::exec(t.a, *t.ta, "insert into T values (3)");
    t.tb->rollback();
    db::commitRetainingTogether(*t.ta, *t.tb);
    EXPECT_EQ(count(t.a, "select count(*) from T"), 4);
}

TEST(TwoPhase, RollbackAfterAFailedStepUndoesBoth)
{
    TwoDatabases t;
    db::Query::exec(t.a, *t.ta, "insert into T values (1)");
    db::Query::exec(t.b, *t.tb, "insert into T values (2)");
    db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
        if (s == db::TwoPhaseStep::Prepared)
            throw std::runtime_error("stop");
    });
    EXPECT_THROW(db::commitRetainingTogether(*t.ta, *t.tb), std::runtime_error);
    db::setTwoPhaseProbe(nullptr);
    t.ta->rollbackRetaining();
    t.tb->rollbackRetaining();
    EXPECT_EQ(count(t.a, "select count(*) from T"), 0);
    EXPECT_EQ(count(t.b, "select count(*) from T"), 0);
    db::Query::exec(t.a, *t.ta, "insert into T values (1)");
    db::Query::exec(t.b, *t.tb, "insert into T values (2)");
    db::commitRetainingTogether(*t.ta, *t.tb);
    EXPECT_EQ(count(t.b, "select count(*) from T"), 1);
}

TEST(LimboDecision, TableOfPartStates)
{
    struct Case {
        const char* name;
        std::vector<S> parts;
        db::LimboAction action;
    };
    const std::vector<Case> cases = {
        {"all prepared", {S::Limbo, S::Limbo}, db::LimboAction::Rollback},
        {"first committed (record gone)", {S::Missing, S::Limbo}, db::LimboAction::Commit},
        {"second never prepared", {S::Limbo, S::Missing}, db::LimboAction::Rollback},
        {"partner committed by recovery", {S::Limbo, S::Committed}, db::LimboAction::Commit},
        {"partner rolled back", {S::RolledBack, S::Limbo}, db::LimboAction::Rollback},
        {"partner unreachable", {S::Limbo, S::Unknown}, db::LimboAction::Leave},
        {"unreachable but a part committed", {S::Unknown, S::Committed, S::Limbo}, db::LimboAction::Commit},
    };
    for (const Case& c : cases) {
        db::LimboTransaction t;
        t.multi = true;
        for (S s : c.parts)
            t.parts.push_back({1, s, {}, {}, {}});
        EXPECT_EQ(DecideLimbo(t), c.action) << c.name;
    }
    // No description: its commit had begun (the commit takes it away first).
    EXPECT_EQ(DecideLimbo(db::LimboTransaction{}), db::LimboAction::Commit);
}

// The listing takes a part's state from the record its prepare wrote, which
// outlives a process killed before that part was prepared: a part named
// prepared that its own database does not list as limbo never was.
TEST(LimboDecision, PartsNotInLimboInTheirDatabaseWereNeverPrepared)
{
    const QSet<qint64> limboInB = {7};
    const auto preparedIn = [&](const QString& path) -> const QSet<qint64>* {
        return path == QLatin1String("/b.fdb") ? &limboInB : nullptr;  // "/a.fdb" not listed
    };
    struct Case {
        const char* name;
        qint64 partnerId;
        QString partnerPath;
        S corrected;
        db::LimboAction action;
    };
    const std::vector<Case> cases = {
        {"partner listed as limbo", 7, "/b.fdb", S::Limbo, db::LimboAction::Rollback},
        {"partner died while preparing", 8, "/b.fdb", S::RolledBack, db::LimboAction::Rollback},
        {"partner's database not listed", 8, "/c.fdb", S::Limbo, db::LimboAction::Rollback},
    };
    for (const Case& c : cases) {
        std::vector<db::LimboTransaction> limbo(1);
        limbo[0].multi = true;
        limbo[0].parts = {{3, S::Limbo, {}, {}, "/a.fdb"}, {c.partnerId, S::Limbo, {}, {}, c.partnerPath}};
        db::CorrectPartStates(limbo, preparedIn);
        EXPECT_EQ(limbo[0].parts[0].state, S::Limbo) << c.name;
        EXPECT_EQ(limbo[0].parts[1].state, c.corrected) << c.name;
        EXPECT_EQ(DecideLimbo(limbo[0]), c.action) << c.name;
    }
    // A first part whose commit took its record away is missing, not
    // corrected: the second, listed as limbo, is committed.
    std::vector<db::LimboTransaction> limbo(1);
    limbo[0].multi = true;
    limbo[0].parts = {{5, S::Missing, {}, {}, "/b.fdb"}, {7, S::Limbo, {}, {}, "/b.fdb"}};
    db::CorrectPartStates(limbo, preparedIn);
    EXPECT_EQ(DecideLimbo(limbo[0]), db::LimboAction::Commit);
}

// A commit the engine refuses before anything is prepared leaves both
// transactions with their work, to be committed once the cause is gone; one
// refused after the first part was prepared can only be rolled back.
static void refusedCommitCases(TwoDatabases& t)
{
    // Each database refuses a commit while its table holds a 99.
    for (db::Database* d : {&t.a, &t.b}) {
        db::Transaction tr(*d);
        db::Query::exec(*d, tr, "create exception E_REFUSED 'refused'");
        tr.commit();
        db::Transaction tr2(*d);
        db::Query::exec(*d, tr2,
                        "create trigger T_REFUSE on transaction commit as begin "
                        "if (exists(select * from T where ID = 99)) then exception E_REFUSED; end");
        tr2.commit();
    }
    struct Case {
        const char* name;
        int inA, inB;  // the values written on each side
        bool kept;
    };
    const Case cases[] = {
        {"first part refuses", 99, 2, true},
        {"second part refuses", 1, 99, false},
    };
    for (const Case& c : cases) {
        db::Query::exec(t.a, *t.ta, QStringLiteral("insert into T values (%1)").arg(c.inA));
        db::Query::exec(t.b, *t.tb, QStringLiteral("insert into T values (%1)").arg(c.inB));
        bool kept = !c.kept;
        EXPECT_THROW(db::commitRetainingTogether(*t.ta, *t.tb, &kept), db::FbError) << c.name;
        EXPECT_EQ(kept, c.kept) << c.name;
        if (kept) {
            // Both sides still hold their rows; without the refused value
            // the same transactions commit.
            EXPECT_EQ(db::Query::scalar(t.b, *t.tb, "select count(*) from T where ID = 2").toInt(), 1) << c.name;
            db::Query::exec(t.a, *t.ta, "update T set ID = 1 where ID = 99");
            db::commitRetainingTogether(*t.ta, *t.tb);
            EXPECT_EQ(count(t.a, "select count(*) from T where ID = 1"), 1) << c.name;
            EXPECT_EQ(count(t.b, "select count(*) from T where ID = 2"), 1) << c.name;
        } else {
            t.ta->rollbackRetaining();
            t.tb->rollbackRetaining();
        }
        db::Query::exec(t.a, *t.ta, "delete from T");
        db::Query::exec(t.b, *t.tb, "delete from T");
        db::commitRetainingTogether(*t.ta, *t.tb);
        for (db::Database* d : {&t.a, &t.b}) {
            db::Database other;
            other.open(d->params());
            EXPECT_EQ(count(other, "select count(*) from T"), 0) << c.name;
        }
    }
}

TEST(TwoPhase, RefusedCommitTellsWhetherTheWorkIsStillThere)
{
    TwoDatabases t;
    refusedCommitCases(t);
}

// The same through a server, as the workstations of an office reach it.
TEST(TwoPhase, RefusedCommitTellsWhetherTheWorkIsStillThereOnAServer)
{
    test::FbServer server;
    TwoDatabases t(&server);
    refusedCommitCases(t);
}
