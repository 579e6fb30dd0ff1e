// Two workstations on one server: what one keeps prepared follows the
// changes of structure the other makes (a repair, a trigger changed, a
// column widened or dropped, a table dropped), told by the database's own
// events at their commit; and a locking select counts as a write for the
// savepoints before it.
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/db/StatementCache.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "support/FbServer.h"
#include "support/QtApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qrv;
using namespace qrv::db;

namespace {

// Each workstation's own statement texts, run through the program's layer:
// prepared once, then kept on the attachment between uses.
const QString kInsertContract = QStringLiteral(
    "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, NUMERO_CONTRATTO) values (:I, 'ARC', :A, :N)");

class TwoWorkstations : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        path = server.createDatabase(QStringLiteral("QRV.FDB"));
    }
    void login(Database& d)
    {
        d.listenTo({});
        d.open(server.workstation(path));
        ASSERT_TRUE(d.eventsDelivered()) << d.eventsFailure().toStdString();
    }
    // Runs a statement of A's, each committed on its own.
    void onA(const QStringList& statements)
    {
        for (const QString& sql : statements) {
            Transaction t(a);
            Query::run(a, t, sql);
            t.commit();
        }
    }
    // Waits until B was told of a change, without running its event loop:
    // what B takes in, it takes in before its next statement.
    void toldToB(quint64 before)
    {
        QElapsedTimer clock;
        clock.start();
        while (b.changes(Database::kStructureEvent) == before && clock.elapsed() < 5000)
            QThread::msleep(2);
        ASSERT_NE(b.changes(Database::kStructureEvent), before) << "the event did not reach B";
    }
    // The engine's refusal of a statement of B's, empty when it ran.
    QString refusalOnB(Transaction& t, const QString& sql, const QVariantMap& params)
    {
        try {
            Query::run(b, t, sql, params);
            return {};
        } catch (const FbError& e) {
            return e.message().isEmpty() ? QStringLiteral("refused") : e.message();
        }
    }

    test::FbServer server;
    QString path;
    Database a, b;
};

TEST_F(TwoWorkstations, ANumberingRepairOnOneReachesTheOthersKeptInsert)
{
    // A database of an older release: numbers are not claimed yet.
    Database old;
    old.open(server.workstation(path));
    for (const char* sql : {"drop trigger CONTRATTI_NUMREP_AIUD", "drop trigger CONF_NUMREP_AIUD",
                            "drop procedure CONTRATTI_NUMREP_RICOSTRUISCI", "drop procedure CONTRATTI_NUMREP_CLAIM",
                            "drop procedure CONTRATTI_NUMREP_SEQ", "drop table CONTRATTI_NUMREP",
                            "drop exception E_NUMERO_REPERTORIO_DUPLICATO"}) {
        Transaction t(old);
        Query::run(old, t, sql);
        t.commit();
    }
    old.close();

    login(a);
    login(b);
    Transaction tb(b);
    Query::run(b, tb, kInsertContract, {{"I", 1}, {"A", 2024}, {"N", "5"}});
    tb.commit();
    ASSERT_GT(b.statements().size(), 0u) << "B keeps its insert";

    // A runs the repair (as a new version's first login does) while B works.
    const quint64 before = b.changes(Database::kStructureEvent);
    QString error;
    ASSERT_TRUE(schema::applyRepairs(a, schema::numberingRepairs(), &error)) << error.toStdString();
    toldToB(before);

    // B's next saves meet the claims: a number taken is refused.
    EXPECT_NE(refusalOnB(tb, kInsertContract, {{"I", 2}, {"A", 2024}, {"N", "5"}}), QString());
    EXPECT_EQ(refusalOnB(tb, kInsertContract, {{"I", 3}, {"A", 2024}, {"N", "6"}}), QString());
    EXPECT_NE(refusalOnB(tb, kInsertContract, {{"I", 4}, {"A", 2024}, {"N", "6"}}), QString());
    tb.commit();
    Transaction ta(a);
    EXPECT_EQ(Query::scalar(a, ta,
                            "select count(*) from (select trim(NUMERO_CONTRATTO) as N from CONTRATTI where ANNO = 2024 "
                            "group by 1 having count(*) > 1)")
                  .toInt(),
              0)
        << "a register number stored twice";
}

TEST_F(TwoWorkstations, ATriggerChangedAColumnWidenedOrDroppedOnOneIsWhatTheOtherRunsNext)
{
    login(a);
    login(b);
    onA({"create table NOTE_T (ID integer not null primary key, TESTO varchar(10), SECONDA varchar(10), "
         "ORIGINE varchar(10))",
         "create trigger NOTE_T_BI for NOTE_T active before insert as begin new.ORIGINE = 'v1'; end"});

    // B's statements, each prepared and kept (or kept alive by its query).
    const QString insert = QStringLiteral("insert into NOTE_T (ID, TESTO, SECONDA) values (:I, :T, :S)");
    const QString update = QStringLiteral("update NOTE_T set TESTO = :T, SECONDA = :S where ID = :I");
    const QString select = QStringLiteral("select ID, SECONDA from NOTE_T where TESTO = :T");
    const QString origin = QStringLiteral("select ORIGINE from NOTE_T where ID = :I");
    Transaction tb(b);
    Query::run(b, tb, insert, {{"I", 1}, {"T", "uno"}, {"S", "s"}});
    Query::run(b, tb, update, {{"I", 1}, {"T", "uno"}, {"S", "s1"}});
    EXPECT_EQ(Query::scalar(b, tb, select, {{"T", "uno"}}).toInt(), 1);
    EXPECT_EQ(Query::scalar(b, tb, origin, {{"I", 1}}).toString(), "v1");
    Query live(b, tb, update);  // a query still alive across the changes
    live.bind("I", 1).bind("T", "uno").bind("S", "s2").execute();
    tb.commit();

    // The trigger's body changed: B's next insert runs the new one.
    quint64 before = b.changes(Database::kStructureEvent);
    onA({"alter trigger NOTE_T_BI as begin new.ORIGINE = 'v2'; end"});
    toldToB(before);
    Query::run(b, tb, insert, {{"I", 2}, {"T", "due"}, {"S", "s"}});
    EXPECT_EQ(Query::scalar(b, tb, origin, {{"I", 2}}).toString(), "v2");
    tb.commit();

    // A column widened: B writes and finds the longer values.
    const QString longer = QStringLiteral("un testo di trenta caratteri!!");
    before = b.changes(Database::kStructureEvent);
    onA({"alter table NOTE_T alter TESTO type varchar(40)"});
    toldToB(before);
    EXPECT_EQ(refusalOnB(tb, update, {{"I", 2}, {"T", longer}, {"S", "s"}}), QString());
    EXPECT_EQ(Query::scalar(b, tb, select, {{"T", longer}}).toInt(), 2);
    live.bind("I", 1).bind("T", longer + "?").bind("S", "s3");
    EXPECT_NO_THROW(live.execute());
    tb.commit();

    // A column dropped: a write to it is refused, never lost in silence.
    before = b.changes(Database::kStructureEvent);
    onA({"alter table NOTE_T drop SECONDA"});
    toldToB(before);
    EXPECT_NE(refusalOnB(tb, insert, {{"I", 3}, {"T", "tre"}, {"S", "s"}}), QString());
    EXPECT_NE(refusalOnB(tb, update, {{"I", 2}, {"T", "due"}, {"S", "s"}}), QString());
    EXPECT_THROW(Query::scalar(b, tb, select, {{"T", "due"}}), FbError);
    live.bind("I", 1).bind("T", "uno").bind("S", "s4");
    EXPECT_THROW(live.execute(), FbError);
    tb.rollback();
}

TEST_F(TwoWorkstations, AnIdleWorkstationDoesNotHoldATableAnotherDrops)
{
    // A is an administrator's tool on another computer: it listens to
    // nothing, and its waiting transaction runs on a thread of its own.
    a.open(server.workstation(path));
    login(b);
    onA({"create table SCARTO (ID integer)", "insert into SCARTO (ID) values (1)"});
    // B reads the table once and then only sits there, its statement kept.
    {
        Transaction tb(b);
        EXPECT_EQ(Query::scalar(b, tb, "select count(*) from SCARTO").toInt(), 1);
        tb.commit();
    }
    ASSERT_GT(b.statements().size(), 0u);

    std::atomic<bool> done{false};
    QString refusal;
    std::thread admin([&] {
        TxOptions waiting;
        waiting.wait = true;
        waiting.lockTimeoutSeconds = 5;
        Transaction ta(a, waiting);
        try {
            Query::run(a, ta, "drop table SCARTO");
            ta.commit();
        } catch (const FbError& e) {
            refusal = e.message();
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    admin.join();
    EXPECT_EQ(refusal, QString()) << "the drop was refused while B sat idle";
    Transaction tb(b);
    EXPECT_THROW(Query::scalar(b, tb, "select count(*) from SCARTO"), FbError);
}

TEST_F(TwoWorkstations, ARowTakenAfterASavepointIsFreedWhenTheSavepointIsUndone)
{
    login(a);
    login(b);
    onA({"create table PRESI (ID integer not null primary key, NOTA varchar(10))",
         "insert into PRESI (ID) values (1)"});
    const auto takenByA = [&] {
        Transaction ta(a);
        try {
            Query::run(a, ta, "update PRESI set NOTA = 'A' where ID = 1");
            ta.rollback();
            return false;
        } catch (const FbError& e) {
            EXPECT_TRUE(e.isLockConflict()) << e.message().toStdString();
            return true;
        }
    };
    // Taken by B with a locking select after a savepoint, alone or followed
    // by a write; the savepoint undone: A can take the row.
    for (const bool writeAfter : {false, true}) {
        Transaction tb(b);
        Query::run(b, tb, "update PRESI set NOTA = 'B' where ID = 1 and 1 = 0");  // B's work before
        {
            Savepoint sp(b, tb);
            Query q(b, tb, "select ID from PRESI where ID = :I with lock");
            q.bind("I", 1).execute();
            EXPECT_TRUE(q.next());
            q.close();
            if (writeAfter)
                Query::run(b, tb, "update PRESI set NOTA = 'B' where ID = 1");
            EXPECT_TRUE(takenByA()) << "the row is B's while the savepoint stands";
            sp.rollback();
        }
        EXPECT_FALSE(takenByA()) << (writeAfter ? "with a write after the lock" : "the lock alone");
        tb.rollback();
    }
}

// A port of this computer held by a listening socket of the test.
class HeldPort {
public:
    HeldPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no port to hold");
        port_ = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(WorkstationsWithoutEvents, WhereEventsCannotArriveNothingIsKeptBeyondItsQuery)
{
    test::ensureApp();
    // The server cannot open the port its events leave from.
    HeldPort held;
    test::FbServer server;
    server.stop();
    server.setAuxPort(held.port());
    server.start();
    const QString path = server.createDatabase(QStringLiteral("QRV.FDB"));
    Database a, b;
    a.open(server.workstation(path));
    b.listenTo({"QRV_UTENTI"});
    b.open(server.workstation(path));
    EXPECT_FALSE(b.eventsDelivered());
    EXPECT_FALSE(b.eventsFailure().isEmpty());

    {
        Transaction ta(a);
        Query::run(a, ta, "create table NOMI (ID integer, NOME varchar(10))");
        ta.commit();
    }
    Transaction tb(b);
    const QString select = QStringLiteral("select count(*) from NOMI where NOME = :D");
    EXPECT_EQ(Query::scalar(b, tb, select, {{"D", "X"}}).toInt(), 0);
    EXPECT_EQ(b.statements().size(), 0u) << "a statement kept with nothing to tell of a change";
    // Every look at a look-up's changes says it may have changed.
    EXPECT_NE(b.changes("QRV_UTENTI"), b.changes("QRV_UTENTI"));

    // A widens a column: B's next read of a longer value finds it.
    const QString longer = QStringLiteral("un nome lungo oltre i dieci caratteri");
    {
        Transaction ta(a);
        Query::run(a, ta, "alter table NOMI alter NOME type varchar(80)");
        ta.commit();
        Query::run(a, ta, "insert into NOMI (ID, NOME) values (1, :D)", {{"D", longer}});
        ta.commit();
    }
    tb.commit();
    EXPECT_EQ(Query::scalar(b, tb, select, {{"D", longer}}).toInt(), 1);
}

} // namespace
