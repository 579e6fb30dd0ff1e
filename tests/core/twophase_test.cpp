// Two databases committed as one (two-phase commit), and the decision the
// recovery takes for what a crash left prepared. The crash itself, with the
// recovery at login, is tested by register/crash_save_test.cpp.

#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/schema/Repairs.h"
#include "support/CutSave.h"
#include "support/FbServer.h"
#include "support/Relay.h"
#include "support/TestDb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <thread>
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
    explicit TwoDatabases(const test::FbServer* server = nullptr, const QString& prefix = {})
    {
        const QString na = prefix + "A.FDB", nb = prefix + "B.FDB";
        a.create(server ? server->workstation(server->dataFolder() + na) : test::localParams(dir.file(na)));
        b.create(server ? server->workstation(server->dataFolder() + nb) : test::localParams(dir.file(nb)));
        for (db::Database* d : {&a, &b}) {
            db::Transaction tr(*d);
            db::Query::exec(*d, tr, "create table T (ID integer)");
            tr.commit();
        }
        ta = std::make_unique<db::Transaction>(a);
        tb = std::make_unique<db::Transaction>(b);
    }
};

using test::stopJointCommitAt;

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
    stopJointCommitAt(db::TwoPhaseStep::Prepared, *t.ta, *t.tb);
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
    // No description, and its own record read and not there: its commit had
    // begun (the engine erases the record only while committing). Its
    // record merely not read: nothing is known of its partners, it is left.
    db::LimboTransaction erased;
    erased.recordAbsent = true;
    EXPECT_EQ(DecideLimbo(erased), db::LimboAction::Commit);
    EXPECT_EQ(DecideLimbo(db::LimboTransaction{}), db::LimboAction::Leave);
}

// A part's state from its database: the record its prepare wrote outlives
// a process killed before that part was prepared, so a part marked prepared
// that its database does not hold prepared never was.
TEST(LimboDecision, PartsNotInLimboInTheirDatabaseWereNeverPrepared)
{
    struct Case {
        const char* name;
        bool prepared;
        std::optional<int> record;
        S state;
        db::LimboAction action;  // as the second part, the first prepared
    };
    const std::vector<Case> cases = {
        {"partner prepared", true, 1, S::Limbo, db::LimboAction::Rollback},
        {"partner died while preparing", false, 1, S::RolledBack, db::LimboAction::Rollback},
        {"partner committed by a recovery", false, 2, S::Committed, db::LimboAction::Commit},
        {"partner rolled back by a recovery", false, 3, S::RolledBack, db::LimboAction::Rollback},
        {"partner never prepared", false, std::nullopt, S::Missing, db::LimboAction::Rollback},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db::PartState(c.prepared, c.record), c.state) << c.name;
        db::LimboTransaction t;
        t.multi = true;
        t.parts = {{3, S::Limbo, {}, {}, "/a.fdb"}, {7, db::PartState(c.prepared, c.record), {}, {}, "/b.fdb"}};
        EXPECT_EQ(DecideLimbo(t), c.action) << c.name;
    }
    // A first part whose commit took its record away is missing: the
    // second, still prepared, is committed.
    db::LimboTransaction t;
    t.multi = true;
    t.parts = {{5, db::PartState(false, std::nullopt), {}, {}, "/a.fdb"}, {7, S::Limbo, {}, {}, "/b.fdb"}};
    EXPECT_EQ(DecideLimbo(t), db::LimboAction::Commit);
}

namespace {

QByteArray description(std::initializer_list<QByteArray> items)
{
    QByteArray d(1, char(1));
    for (const QByteArray& i : items)
        d += i;
    return d;
}
QByteArray item(int tag, const QByteArray& value) { return QByteArray(1, char(tag)) + char(value.size()) + value; }
QByteArray id4(quint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

} // namespace

// Descriptions are read from the databases: whatever they hold, the reader
// never reads past the end nor takes a malformed one for parts.
TEST(LimboDescription, WellFormedAndMalformedDescriptions)
{
    const QByteArray host = item(1, "ws1");
    const QByteArray pathA = item(2, "/srv/QRV.FDB"), idA = item(3, id4(17));
    const QByteArray pathB = item(2, "/srv/QRVFS_1.FDB"), idB = item(3, id4(4000000000u));
    const QByteArray good = description({host, pathA, idA, pathB, idB});
    const auto parts = db::ParseLimboDescription(good);
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].databasePath, "/srv/QRV.FDB");
    EXPECT_EQ((*parts)[0].id, 17);
    EXPECT_EQ((*parts)[0].hostSite, "ws1");
    EXPECT_EQ((*parts)[1].databasePath, "/srv/QRVFS_1.FDB");
    EXPECT_EQ((*parts)[1].id, 4000000000LL);
    // The id before the path, and a remote site, are read too.
    const auto swapped = db::ParseLimboDescription(description({host, idA, pathA, item(4, "remote"), pathB, idB}));
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ((*swapped)[0].remoteSite, "remote");
    EXPECT_EQ((*swapped)[1].id, 4000000000LL);

    struct Case {
        const char* name;
        QByteArray blob;
    };
    const std::vector<Case> malformed = {
        {"empty", {}},
        {"unknown version", QByteArray(1, char(2)) + host + pathA + idA},
        {"version only", QByteArray(1, char(1))},
        {"truncated before the length", good.left(good.size() - idB.size() + 1)},
        {"truncated inside a value", good.left(good.size() - 2)},
        {"length past the end", description({host, pathA, idA, QByteArray("\x02\x40/srv", 6)})},
        {"length byte read as negative", description({host, pathA, idA, QByteArray("\x02\xff/x", 4)})},
        {"id of no bytes", description({host, pathA, item(3, {})})},
        {"id of nine bytes", description({host, pathA, item(3, QByteArray(9, char(1)))})},
        {"id zero", description({host, pathA, item(3, id4(0))})},
        {"part without id", description({host, pathA, pathB, idB})},
        {"part without path", description({host, idA, idB, pathB})},
        {"empty path", description({host, item(2, {}), idA})},
        {"unknown item", description({host, pathA, idA, item(9, "x")})},
        {"no parts", description({host})},
        {"remote site before any part", description({host, item(4, "r"), pathA, idA})},
    };
    for (const Case& c : malformed)
        EXPECT_FALSE(db::ParseLimboDescription(c.blob).has_value()) << c.name;
}

namespace {

// Two attachments of their own to the databases, as the next login has.
std::vector<db::LimboDatabase> loginOf(db::Database& a, db::Database& b)
{
    return {{a.params(), a.attachment(), nullptr}, {b.params(), b.attachment(), nullptr}};
}

int limboIn(const db::ConnectParams& p)
{
    db::Database d;
    d.open(p);
    return int(db::LimboIds(d.attachment()).size());
}

// Both prepared, then the workstation is gone (its attachments too): the
// first part committed or not, as asked.
void leaveInLimbo(TwoDatabases& t, bool firstCommitted)
{
    db::Query::exec(t.a, *t.ta, "insert into T values (1)");
    db::Query::exec(t.b, *t.tb, "insert into T values (2)");
    stopJointCommitAt(firstCommitted ? db::TwoPhaseStep::FirstCommitted : db::TwoPhaseStep::Prepared, *t.ta, *t.tb);
    t.ta->dropHandle();
    t.tb->dropHandle();
    t.a.close();
    t.b.close();
}

void recoveryCases(const test::FbServer* server)
{
    for (const bool firstCommitted : {false, true}) {
        SCOPED_TRACE(firstCommitted ? "first committed" : "both prepared");
        TwoDatabases t(server, firstCommitted ? "C" : "P");
        const db::ConnectParams pa = t.a.params(), pb = t.b.params();
        leaveInLimbo(t, firstCommitted);
        ASSERT_EQ(limboIn(pa) + limboIn(pb), firstCommitted ? 1 : 2);
        db::Database a, b;
        a.open(pa);
        b.open(pb);
        const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
        EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" | ").toStdString();
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(limboIn(pa) + limboIn(pb), 0);
        // Both sides alike, and the tables read without error.
        const int expected = firstCommitted ? 1 : 0;
        EXPECT_EQ(count(a, "select count(*) from T"), expected);
        EXPECT_EQ(count(b, "select count(*) from T"), expected);
        EXPECT_EQ(firstCommitted ? r.committed : r.rolledBack, 1);
    }
}

} // namespace

TEST(LimboRecovery, ResolvesWhatAStoppedCommitLeftPrepared)
{
    recoveryCases(nullptr);
}

// Through a server, which cannot attach by itself to the databases of a
// description: the recovery reaches every part over its own attachments.
TEST(LimboRecovery, ResolvesWhatAStoppedCommitLeftPreparedOnAServer)
{
    test::FbServer server;
    recoveryCases(&server);
}

// The reply to the first commit is lost (the server ran it): the other part
// stays prepared, nothing is rolled back, and the recovery commits it.
TEST(LimboRecovery, ALostReplyToTheFirstCommitNeverSplitsTheSave)
{
    test::FbServer server;
    test::Relay relay(server.port());
    TwoDatabases t(&server);
    // The first database through the relay.
    const db::ConnectParams direct = t.a.params();
    db::ConnectParams relayed = direct;
    relayed.database = db::Database::composeName(relay.host(), server.dataFolder() + "A.FDB");
    t.ta.reset();
    t.a.close();
    t.a.open(relayed);
    t.ta = std::make_unique<db::Transaction>(t.a);
    db::Query::exec(t.a, *t.ta, "insert into T values (1)");
    db::Query::exec(t.b, *t.tb, "insert into T values (2)");
    db::setTwoPhaseProbe([&](db::TwoPhaseStep s) {
        if (s == db::TwoPhaseStep::Prepared)
            relay.dropReplies();
    });
    EXPECT_THROW(db::commitRetainingTogether(*t.ta, *t.tb), db::TwoPhaseInDoubt);
    db::setTwoPhaseProbe(nullptr);
    EXPECT_FALSE(t.tb->inTransaction());  // let go, not rolled back
    t.b.close();                          // what the caller does: the part stays prepared
    db::Database a, b;
    a.open(direct);
    b.open(t.b.params());
    const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" | ").toStdString();
    EXPECT_EQ(count(a, "select count(*) from T"), count(b, "select count(*) from T"));
    EXPECT_EQ(count(a, "select count(*) from T"), 1);  // the server had committed the first
    EXPECT_EQ(limboIn(direct) + limboIn(t.b.params()), 0);
}

// Another workstation is between its prepare and its commit: the recovery
// leaves it alone at once, and its commit then goes through.
TEST(LimboRecovery, ALiveCommitIsNeitherWaitedForNorTouched)
{
    test::FbServer server;
    TwoDatabases t(&server);
    db::Query::exec(t.a, *t.ta, "insert into T values (1)");
    db::Query::exec(t.b, *t.tb, "insert into T values (2)");
    stopJointCommitAt(db::TwoPhaseStep::Prepared, *t.ta, *t.tb);  // held, not gone
    db::Database a, b;
    a.open(t.a.params());
    b.open(t.b.params());
    QElapsedTimer clock;
    clock.start();
    const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_GE(r.busy, 1);
    EXPECT_EQ(r.committed + r.rolledBack, 0);
    EXPECT_FALSE(r.timedOut);
    // The holder commits its prepared parts, in order.
    t.ta->commitRetaining();
    t.tb->commitRetaining();
    EXPECT_EQ(count(a, "select count(*) from T"), 1);
    EXPECT_EQ(count(b, "select count(*) from T"), 1);
}

// A database that cannot be reached holds back only the transactions with
// a part there.
TEST(LimboRecovery, AMissingDatabaseHoldsBackOnlyItsOwnPartners)
{
    test::TempDir dir;
    TwoDatabases ab;  // A with B
    db::Database c;
    const QString cFile = dir.file("C.FDB");
    c.create(test::localParams(cFile));
    {
        db::Transaction tr(c);
        db::Query::exec(c, tr, "create table T (ID integer)");
        tr.commit();
    }
    const db::ConnectParams pa = ab.a.params(), pb = ab.b.params();
    // A second distributed transaction of A, with C, left prepared first.
    {
        db::Database a2;
        a2.open(pa);
        db::Transaction ta2(a2), tc(c);
        db::Query::exec(a2, ta2, "insert into T values (10)");
        db::Query::exec(c, tc, "insert into T values (10)");
        stopJointCommitAt(db::TwoPhaseStep::Prepared, ta2, tc);
        ta2.dropHandle();
        tc.dropHandle();
        a2.close();
        c.close();
    }
    leaveInLimbo(ab, true);
    ASSERT_TRUE(QFile::remove(cFile));
    db::Database a, b;
    a.open(pa);
    b.open(pb);
    const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
    EXPECT_EQ(r.committed, 1);  // A with B
    EXPECT_EQ(r.left, 1);       // A with C
    ASSERT_EQ(r.unreachable.size(), 1);
    EXPECT_TRUE(r.unreachable[0].endsWith("C.FDB")) << r.unreachable[0].toStdString();
    EXPECT_EQ(count(b, "select count(*) from T"), 1);
    EXPECT_EQ(limboIn(pb), 0);
    EXPECT_EQ(limboIn(pa), 1);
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

namespace {

// Leaves n distributed transactions prepared in both databases by
// workstations that then go away, and lets the recovery roll them back in
// one run: n records of earlier recoveries stay in each database. Each
// transaction is prepared with nothing written (the prepare writes its
// record all the same), by a few workstations at once.
void makeHistory(const db::ConnectParams& pa, const db::ConnectParams& pb, int n)
{
    db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
        if (s == db::TwoPhaseStep::Prepared)
            throw std::runtime_error("stop");
    });
    constexpr int kWorkstations = 4;
    std::vector<std::thread> workstations;
    std::atomic<int> stopped{0};
    for (int w = 0; w < kWorkstations; ++w)
        workstations.emplace_back([&, w] {
            db::Database a, b;
            a.open(pa);
            b.open(pb);
            for (int i = w; i < n; i += kWorkstations) {
                db::Transaction ta(a), tb(b);
                ta.start();
                tb.start();
                try {
                    db::commitRetainingTogether(ta, tb);
                } catch (const std::runtime_error&) {
                    ++stopped;
                }
                ta.dropHandle();
                tb.dropHandle();
            }
        });  // detached at the end: the parts stay prepared
    for (std::thread& t : workstations)
        t.join();
    db::setTwoPhaseProbe(nullptr);
    ASSERT_EQ(stopped, n);
    db::Database a, b;
    a.open(pa);
    b.open(pb);
    const db::LimboReport r = db::RecoverLimbo(loginOf(a, b), std::chrono::minutes(5));
    EXPECT_EQ(r.rolledBack, n);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" | ").toStdString();
}

// B refuses to prepare while its transaction asks so: a save cut before its
// second prepare (the first part prepared, the second not).
void refuseOnAsk(db::Database& b)
{
    for (const char* sql : {"create exception E_REFUSED 'refused'",
                            "create trigger T_REFUSE on transaction commit as begin "
                            "if (rdb$get_context('USER_TRANSACTION', 'REFUSE') = '1') then exception E_REFUSED; end"}) {
        db::Transaction tr(b);
        db::Query::run(b, tr, sql);
        tr.commit();
    }
}

// Two saves of a workstation that goes away: value 1 cut before the second
// prepare, value 2 with both parts prepared.
void leaveTwoSaves(const db::ConnectParams& pa, const db::ConnectParams& pb)
{
    db::Database a, b;
    a.open(pa);
    b.open(pb);
    {
        db::Transaction ta(a), tb(b);
        db::Query::run(a, ta, "insert into T values (1)");
        db::Query::run(b, tb, "insert into T values (1)");
        db::Query::scalar(b, tb, "select rdb$set_context('USER_TRANSACTION', 'REFUSE', '1') from rdb$database");
        bool kept = true;
        EXPECT_THROW(db::commitRetainingTogether(ta, tb, &kept), db::FbError);
        EXPECT_FALSE(kept);  // the first part was prepared
        ta.dropHandle();
        tb.dropHandle();
    }
    db::Transaction ta(a), tb(b);
    db::Query::run(a, ta, "insert into T values (2)");
    db::Query::run(b, tb, "insert into T values (2)");
    stopJointCommitAt(db::TwoPhaseStep::Prepared, ta, tb);
    ta.dropHandle();
    tb.dropHandle();
}

struct AfterRecovery {
    db::LimboReport report;
    quint64 roundTrips = 0;
    int splitOrWrong = 0;  // saves split between the databases, or kept though nothing committed
    int limbo = 0;
};

// The login's recovery through the relay, then each save checked in both.
AfterRecovery recoverThrough(test::Relay& relay, const test::FbServer& server, const QString& prefix)
{
    AfterRecovery out;
    const auto viaRelay = [&](const QString& file) {
        db::ConnectParams p = server.workstation(server.dataFolder() + file);
        p.database = db::Database::composeName(relay.host(), server.dataFolder() + file);
        return p;
    };
    const db::ConnectParams pa = viaRelay(prefix + "A.FDB"), pb = viaRelay(prefix + "B.FDB");
    {
        db::Database a, b;
        a.open(pa);
        b.open(pb);
        relay.resetCount();
        out.report = db::RecoverLimbo(loginOf(a, b));
        out.roundTrips = relay.roundTrips();
    }
    db::Database a, b;
    a.open(pa);
    b.open(pb);
    for (const int value : {1, 2}) {
        const QString sql = QStringLiteral("select count(*) from T where ID = %1").arg(value);
        // Neither save committed anywhere: both are undone on both sides.
        out.splitOrWrong += count(a, sql) + count(b, sql);
    }
    out.limbo = int(db::LimboIds(a.attachment()).size() + db::LimboIds(b.attachment()).size());
    return out;
}

} // namespace

// After more than a thousand records of earlier recoveries (the engine keeps
// them for good), a save cut before its second prepare and one with both
// parts prepared are undone on both sides, never committed on a guess, and
// the recovery costs the round trips it costs with no history at all.
TEST(LimboRecovery, ALongHistoryChangesNeitherTheDecisionNorTheRoundTrips)
{
    test::FbServer server;
    test::Relay relay(server.port());
    TwoDatabases history(&server, "H"), fresh(&server, "F");
    for (TwoDatabases* t : {&history, &fresh}) {
        refuseOnAsk(t->b);
        t->ta.reset();
        t->tb.reset();
        t->a.close();
        t->b.close();
    }
    makeHistory(history.a.params(), history.b.params(), 1050);
    {
        db::Database a;
        a.open(history.a.params());
        ASSERT_GT(count(a, "select count(*) from RDB$TRANSACTIONS"), 1000);
    }
    for (TwoDatabases* t : {&history, &fresh})
        leaveTwoSaves(t->a.params(), t->b.params());

    const AfterRecovery none = recoverThrough(relay, server, "F");
    const AfterRecovery old = recoverThrough(relay, server, "H");
    for (const AfterRecovery* r : {&none, &old}) {
        SCOPED_TRACE(r == &none ? "no history" : "long history");
        EXPECT_EQ(r->splitOrWrong, 0);
        EXPECT_EQ(r->limbo, 0);
        EXPECT_EQ(r->report.rolledBack, 2);
        EXPECT_EQ(r->report.committed, 0);
        EXPECT_TRUE(r->report.failures.isEmpty()) << r->report.failures.join(" | ").toStdString();
    }
    EXPECT_EQ(old.roundTrips, none.roundTrips);
}

namespace {

int limboCount(const db::ConnectParams& p)
{
    db::Database d;
    d.open(p);
    return int(db::LimboIds(d.attachment()).size());
}

} // namespace

// A part the recovery cannot decide stays prepared, and the next recovery
// ends both parts alike: its partner's database out of reach for a moment,
// or its partner held by a live workstation.
TEST(LimboRecovery, APartLeftForLaterStaysPreparedAndIsEndedLikeItsPartner)
{
    test::FbServer server;
    {
        SCOPED_TRACE("partner out of reach");
        TwoDatabases t(&server, "R");
        const db::ConnectParams pa = t.a.params(), pb = t.b.params();
        leaveInLimbo(t, true);  // A committed, B prepared
        const QString fileA = server.dataFolder() + "RA.FDB";
        ASSERT_TRUE(QFile::rename(fileA, fileA + ".away"));
        {
            db::Database b;
            b.open(pb);
            const db::LimboReport r = db::RecoverLimbo({{pb, b.attachment(), nullptr}});
            EXPECT_EQ(r.left, 1);
            EXPECT_EQ(r.committed + r.rolledBack, 0);
        }
        EXPECT_EQ(limboCount(pb), 1) << "the part left for later was ended";
        ASSERT_TRUE(QFile::rename(fileA + ".away", fileA));
        db::Database a, b;
        a.open(pa);
        b.open(pb);
        const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
        EXPECT_EQ(r.committed, 1);
        EXPECT_EQ(count(a, "select count(*) from T"), 1);
        EXPECT_EQ(count(b, "select count(*) from T"), 1);
        EXPECT_EQ(limboCount(pb), 0);
    }
    {
        SCOPED_TRACE("partner held by a live workstation");
        TwoDatabases t(&server, "L");
        const db::ConnectParams pa = t.a.params(), pb = t.b.params();
        db::Query::exec(t.a, *t.ta, "insert into T values (1)");
        db::Query::exec(t.b, *t.tb, "insert into T values (2)");
        stopJointCommitAt(db::TwoPhaseStep::Prepared, *t.ta, *t.tb);
        // The writer's connection to B drops; it still holds its part of A.
        t.tb->dropHandle();
        t.b.close();
        {
            db::Database a, b;
            a.open(pa);
            b.open(pb);
            const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
            EXPECT_GE(r.busy, 1);
            EXPECT_EQ(r.committed + r.rolledBack, 0);
        }
        EXPECT_EQ(limboCount(pb), 1) << "the part left for later was ended";
        // The writer commits its first part and goes.
        t.ta->commitRetaining();
        t.ta.reset();
        t.a.close();
        db::Database a, b;
        a.open(pa);
        b.open(pb);
        const db::LimboReport r = db::RecoverLimbo(loginOf(a, b));
        EXPECT_EQ(r.committed, 1);
        EXPECT_EQ(count(a, "select count(*) from T"), 1);
        EXPECT_EQ(count(b, "select count(*) from T"), 1) << "split save";
    }
}

// A save cut after the first database committed leaves its part in the
// second prepared, and no record in the first names it any more: the note
// the save wrote in its first transaction (one statement, one round trip)
// leads the recovery, given the first database only, to it. The note goes
// once nothing is left prepared there; with that database out of reach it
// stays, the recovery says so, and a later one completes the save.
TEST(LimboRecovery, ANoteInTheFirstDatabaseLeadsTheRecoveryToThePartLeftInTheSecond)
{
    test::FbServer server;
    test::Relay relay(server.port());
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "second database reachable" : "second database out of reach for a while");
        const QString prefix = reachable ? "N" : "U";
        TwoDatabases t(&server, prefix);
        QString error;
        ASSERT_TRUE(schema::applyRepairs(t.a, schema::storageRepairs(), &error)) << error.toStdString();
        db::ConnectParams pa = t.a.params();
        pa.database = db::Database::composeName(relay.host(), server.dataFolder() + prefix + "A.FDB");
        const db::ConnectParams pb = t.b.params();
        {
            db::Database a;
            a.open(pa);
            db::Transaction ta(a);
            db::Query::run(a, ta, "insert into T values (1)");
            db::Query::run(t.b, *t.tb, "insert into T values (1)");
            relay.resetCount();
            db::NotePartner(ta, pb.database);
            EXPECT_EQ(relay.roundTrips(), 1u);
            stopJointCommitAt(db::TwoPhaseStep::FirstCommitted, ta, *t.tb);
        }
        t.tb.reset();
        t.b.close();  // the workstation is gone: B's part stays prepared
        ASSERT_EQ(limboCount(pb), 1);
        const auto notes = [&] { return count(t.a, "select count(*) from TWO_PHASE_PARTNERS"); };
        EXPECT_EQ(notes(), 1);
        const QString fileB = server.dataFolder() + prefix + "B.FDB";
        if (!reachable) {
            ASSERT_TRUE(QFile::rename(fileB, fileB + ".away"));
            db::Database a;
            a.open(pa);
            const db::LimboReport r = db::RecoverLimbo({{pa, a.attachment(), nullptr, true}});
            EXPECT_EQ(r.committed + r.rolledBack, 0);
            EXPECT_FALSE(r.failures.isEmpty()) << "the database out of reach is not named";
            EXPECT_EQ(notes(), 1) << "the note went before its database was looked at";
            ASSERT_TRUE(QFile::rename(fileB + ".away", fileB));
        }
        db::Database a;
        a.open(pa);
        const db::LimboReport r = db::RecoverLimbo({{pa, a.attachment(), nullptr, true}});
        EXPECT_EQ(r.committed, 1);
        EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" | ").toStdString();
        EXPECT_EQ(limboCount(pb), 0);
        EXPECT_EQ(count(t.a, "select count(*) from T"), 1);
        db::Database b;
        b.open(pb);
        EXPECT_EQ(count(b, "select count(*) from T"), 1) << "split save";
        EXPECT_EQ(notes(), 0) << "the note stays with nothing left prepared";
        // The next look, in the program's transaction as at the login, costs
        // what it costs without notes: one statement.
        db::Transaction tr(a);
        tr.start();
        relay.resetCount();
        const db::LimboReport again = db::RecoverLimbo({{pa, a.attachment(), tr.handle(), true}});
        EXPECT_EQ(again.committed + again.rolledBack, 0);
        EXPECT_EQ(relay.roundTrips(), 1u);
    }
}

// A save on an earlier year notes that year's database in its own
// transaction: cut before its first commit, the note is itself in limbo.
// The login, given the main database alone over the program's attachment
// and transaction, neither stops at the note nor gives the database up:
// the records of the save's prepare lead it to the other part, and the
// save is undone on both sides, when it was cut before the second prepare
// as when both parts were prepared. The same when the program's attachment
// cannot look at all (the server removed it): the database is examined
// over the recovery's own.
TEST(LimboRecovery, ANoteInLimboNeitherStopsTheLookNorHidesTheSave)
{
    test::FbServer server;
    struct Case {
        const char* name;
        db::TwoPhaseStep cut;
        bool onServer;
        bool attachmentGone;
    };
    const Case cases[] = {
        {"before the second prepare", db::TwoPhaseStep::FirstPrepared, false, false},
        {"both prepared", db::TwoPhaseStep::Prepared, false, false},
        {"before the second prepare, on a server", db::TwoPhaseStep::FirstPrepared, true, false},
        {"both prepared, on a server", db::TwoPhaseStep::Prepared, true, false},
        {"the program's attachment removed", db::TwoPhaseStep::Prepared, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoDatabases t(c.onServer ? &server : nullptr, QStringLiteral("E%1").arg(n++));
        QString error;
        ASSERT_TRUE(schema::applyRepairs(t.a, schema::storageRepairs(), &error)) << error.toStdString();
        const db::ConnectParams pa = t.a.params(), pb = t.b.params();
        db::Query::run(t.a, *t.ta, "insert into T values (1)");
        db::Query::run(t.b, *t.tb, "insert into T values (1)");
        db::NotePartner(*t.ta, pb.database);
        stopJointCommitAt(c.cut, *t.ta, *t.tb);
        t.ta->dropHandle();
        t.tb->dropHandle();
        t.a.close();
        t.b.close();  // the workstation is gone
        ASSERT_EQ(limboCount(pa), 1);
        ASSERT_EQ(limboCount(pb), c.cut == db::TwoPhaseStep::Prepared ? 1 : 0);

        // The login: the main database over the program's attachment, in
        // its transaction.
        db::Database a;
        a.open(pa);
        db::Transaction tr(a);
        tr.start();
        if (c.attachmentGone) {
            db::Database other;
            other.open(pa);
            const QVariant id = [&] {
                db::Transaction t2(a);
                return db::Query::scalar(a, t2, "select current_connection from rdb$database");
            }();
            db::Transaction ot(other);
            db::Query::exec(other, ot, "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :I", {{"I", id}});
            ot.commit();
        }
        const db::LimboReport r = db::RecoverLimbo({{pa, a.attachment(), tr.handle(), true}});
        EXPECT_EQ(r.rolledBack, 1);
        EXPECT_EQ(r.committed, 0);
        EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" | ").toStdString();
        EXPECT_EQ(limboCount(pa) + limboCount(pb), 0);
        try {
            db::Database a2, b2;
            a2.open(pa);
            b2.open(pb);
            EXPECT_EQ(count(a2, "select count(*) from T"), 0);
            EXPECT_EQ(count(b2, "select count(*) from T"), 0);
            EXPECT_EQ(count(a2, "select count(*) from TWO_PHASE_PARTNERS"), 0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the tables do not read: " << e.what();
        }
    }
}
