// Two workstations on one server: what one keeps prepared follows the
// changes of structure the other makes (a repair, a trigger changed, a
// column widened or dropped, a table dropped), told by the database's own
// events at their commit; and a locking select counts as a write for the
// savepoints before it.
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/db/StatementCache.h"
#include "core/db/Transaction.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/schema/Repairs.h"
#include "core/settings/ConfManager.h"
#include "core/ui/ScriptedUi.h"
#include "support/FbServer.h"
#include "support/QtApp.h"
#include "support/Relay.h"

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

// A database of an older release: register numbers are not claimed yet.
void makeOlderRelease(const test::FbServer& server, const QString& path)
{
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
}

// The engine's refusal of a statement, empty when it ran.
QString refusal(Database& d, Transaction& t, const QString& sql, const QVariantMap& params)
{
    try {
        Query::run(d, t, sql, params);
        return {};
    } catch (const FbError& e) {
        return e.message().isEmpty() ? QStringLiteral("refused") : e.message();
    }
}

// After the numbering repair ran on another workstation, this one's saves
// meet the claims: a number taken is refused (5 was saved before).
void savesMeetTheClaims(Database& d)
{
    Transaction t(d);
    EXPECT_NE(refusal(d, t, kInsertContract, {{"I", 2}, {"A", 2024}, {"N", "5"}}), QString());
    EXPECT_EQ(refusal(d, t, kInsertContract, {{"I", 3}, {"A", 2024}, {"N", "6"}}), QString());
    EXPECT_NE(refusal(d, t, kInsertContract, {{"I", 4}, {"A", 2024}, {"N", "6"}}), QString());
    t.commit();
}

// Register numbers of 2024 stored more than once.
int storedTwice(Database& d)
{
    Transaction t(d);
    return Query::scalar(d, t,
                         "select count(*) from (select trim(NUMERO_CONTRATTO) as N from CONTRATTI where ANNO = 2024 "
                         "group by 1 having count(*) > 1)")
        .toInt();
}

// Waits, running the event loop, until `done` or `ms` passed; its answer.
template <class F>
bool waitUntil(F done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return done();
}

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
    QString refusalOnB(Transaction& t, const QString& sql, const QVariantMap& params)
    {
        return refusal(b, t, sql, params);
    }

    test::FbServer server;
    QString path;
    Database a, b;
};

TEST_F(TwoWorkstations, ANumberingRepairOnOneReachesTheOthersKeptInsert)
{
    makeOlderRelease(server, path);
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

    savesMeetTheClaims(b);
    EXPECT_EQ(storedTwice(a), 0) << "a register number stored twice";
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
    for (const char* table : {"SCARTO", "RESTA"}) {
        onA({QStringLiteral("create table %1 (ID integer)").arg(table)});
        for (int id = 1; id <= 5; ++id)
            onA({QStringLiteral("insert into %1 (ID) values (%2)").arg(table).arg(id)});
    }
    // B read the table: a statement kept, a list read a row at a time (its
    // cursor open), a query still alive, a row written and committed with
    // its transaction kept; then B only sits there.
    Transaction tb(b);
    EXPECT_EQ(Query::scalar(b, tb, "select count(*) from SCARTO").toInt(), 5);
    DataSet list(b, tb);
    list.setSelectSql("select ID from SCARTO order by ID");
    list.setFetchPacket(1);
    list.open();
    ASSERT_TRUE(list.canFetchMore());
    Query live(b, tb, "select max(ID) from SCARTO where ID < :L");
    live.bind("L", 4).execute();
    ASSERT_TRUE(live.next());
    live.close();
    Query::run(b, tb, "update SCARTO set ID = ID where ID = 1");
    tb.commitRetaining();
    ASSERT_GT(b.statements().size(), 0u);
    // And a list of another table, on a transaction that only reads.
    Transaction reading(b, TxOptions{.readOnly = true});
    DataSet other(b, reading);
    other.setSelectSql("select ID from RESTA order by ID");
    other.setTable("RESTA", "ID");
    other.setFetchPacket(2);
    other.open();
    ASSERT_TRUE(other.canFetchMore());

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
    waitUntil([&] { return done.load(); }, 60000);
    admin.join();
    EXPECT_EQ(refusal, QString()) << "the drop was refused while B sat idle";
    EXPECT_THROW(Query::scalar(b, tb, "select count(*) from SCARTO"), FbError);
    // The other list reads on from where it was.
    ASSERT_EQ(other.recordCount(), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(other.valueAt(row, 0).toInt(), row + 1);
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

// One new register deed saved as the contract list and editor save it: the
// number proposed, checked, the row posted, the work committed (retaining).
void saveContract(Tdm& data, int anno)
{
    QString wrong;
    const QString numero = data.GetNumRepertorio(anno, wrong);
    ASSERT_FALSE(numero.isEmpty()) << wrong.toStdString();
    ASSERT_FALSE(data.EsisteNumRepertorio(0, anno, numero));
    DataSet* ds = data.ContrattiDataSet();
    ds->append();
    ds->setValue(QStringLiteral("TIPO_CONTRATTO_COD"), QString::fromLatin1(kTipoContrattoRepertorio));
    ds->setValue(QStringLiteral("ANNO"), anno);
    ds->setValue(QStringLiteral("DBYEAR"), anno);
    ds->setValue(QStringLiteral("NUMERO_CONTRATTO"), numero);
    ds->setValue(QStringLiteral("STATO"), QString::fromLatin1(kStatoBozza));
    ds->setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
    ds->setValue(QStringLiteral("DATA_CREAZIONE"), QDateTime::currentDateTime());
    ds->post();
    data.Transaction.commitRetaining();
}

TEST_F(TwoWorkstations, TheProgramsRepairsRunWhileAnotherWorkstationThatSavedContractsIdles)
{
    // A database that lacks an index of the repairs; register numbers are
    // proposed.
    a.open(server.workstation(path));
    onA({"drop index IDX_CONTRATTI_ANNO_CREAZIONE",
         "update or insert into CONF (PARAM, VAL_STR) values ('REPENB', 'S') matching (PARAM)"});
    a.close();

    // B: the program's data module, logged in; it saves contracts as the
    // list and the editor do, keeps a list of them read a row at a time,
    // and then sits idle.
    ui::ScriptedUi ui;
    Tdm data;
    data.Database.open(server.workstation(path));
    ASSERT_TRUE(data.Database.eventsDelivered()) << data.Database.eventsFailure().toStdString();
    UserLogged = TUserLogged();
    UserLogged.user_id = 1;
    UserLogged.username = QStringLiteral("ADMIN");
    UserLogged.profilo = QStringLiteral("A");
    data.ConfManager->LoadParams();
    data.ContrattiOpenByID(0);
    for (int i = 0; i < 3; ++i)
        saveContract(data, 2024);
    DataSet list(data.Database, data.Transaction);
    list.setSelectSql("select CONTRATTO_ID, NUMERO_CONTRATTO from CONTRATTI order by CONTRATTO_ID");
    list.setTable("CONTRATTI", "CONTRATTO_ID");
    list.setFetchPacket(1);
    list.open();
    ASSERT_TRUE(list.canFetchMore());

    // A logs in: the program's repairs run (on a thread, while B idles).
    a.open(server.workstation(path));
    std::atomic<bool> done{false};
    bool repaired = false;
    QString error;
    std::thread repairs([&] {
        repaired = schema::applyRepairs(a, schema::allRepairs(), &error);
        done = true;
    });
    waitUntil([&] { return done.load(); }, 60000);
    repairs.join();
    EXPECT_TRUE(repaired) << error.toStdString();
    {
        Transaction ta(a);
        EXPECT_TRUE(schema::indexExists(a, ta, QStringLiteral("IDX_CONTRATTI_ANNO_CREAZIONE")));
    }

    // B goes on: its list reads on where it was, and it saves again.
    EXPECT_EQ(list.recordCount(), 3);
    saveContract(data, 2024);
    EXPECT_EQ(storedTwice(a), 0);
}

// A free port of this computer.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A port of 127.0.0.2 that drops connection attempts, as a firewall does:
// its listener accepts nothing and its queue is full.
class DroppingPort {
public:
    explicit DroppingPort(int port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
        const int one = 1;
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_ < 0 || filler_ < 0 || ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
            || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 0) != 0
            || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("no port to drop connections on");
    }
    ~DroppingPort()
    {
        ::close(filler_);
        ::close(listen_);
    }

private:
    int listen_ = -1;
    int filler_ = -1;
};

// Two workstations of one server whose events leave from a fixed port: A
// reaches it directly; B through relays on 127.0.0.2, one for its
// connections and one for the events port, so that B's events connection
// alone can be cut, silenced or refused.
class EventsChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        server.stop();
        server.setAuxPort(eventsPort);
        server.start();
        path = server.createDatabase(QStringLiteral("QRV.FDB"));
        toServer = std::make_unique<test::Relay>(server.port(), "127.0.0.2", 0);
    }
    // The events port reachable from B.
    void openEventsPort() { toEvents = std::make_unique<test::Relay>(eventsPort, "127.0.0.2", eventsPort); }
    ConnectParams atB() const
    {
        ConnectParams p = server.workstation(path);
        p.database = Database::composeName(toServer->host(), path);
        return p;
    }
    // B runs a statement (twice: kept, if it keeps anything).
    void bReads()
    {
        Transaction tb(b);
        for (int i = 0; i < 2; ++i)
            Query::scalar(b, tb, "select count(*) from UTENTI where UTENTE_ID = :U", {{"U", i}});
        tb.commit();
    }

    const int eventsPort = freePort();
    test::FbServer server;
    QString path;
    std::unique_ptr<test::Relay> toServer, toEvents;
    Database a, b;
};

TEST_F(EventsChannel, ACutEventsConnectionIsNoticedAtOnceAndAnotherWorkstationsRepairHolds)
{
    makeOlderRelease(server, path);
    openEventsPort();
    a.open(server.workstation(path));
    b.listenTo({});
    b.setListeningBounds({.retry = std::chrono::minutes(5)});
    b.open(atB());
    ASSERT_TRUE(b.eventsDelivered()) << b.eventsFailure().toStdString();
    {
        Transaction tb(b);
        Query::run(b, tb, kInsertContract, {{"I", 1}, {"A", 2024}, {"N", "5"}});
        tb.commit();
    }
    ASSERT_GT(b.statements().size(), 0u) << "B keeps its insert";

    // B's events connection is cut (its own connection stays); then A runs
    // the numbering repair.
    toEvents->cut();
    EXPECT_TRUE(waitUntil([&] { return !b.eventsDelivered(); }, 5000)) << "B believes it still hears the others";
    QString error;
    ASSERT_TRUE(schema::applyRepairs(a, schema::numberingRepairs(), &error)) << error.toStdString();

    savesMeetTheClaims(b);
    EXPECT_EQ(storedTwice(a), 0) << "a register number stored twice";
}

TEST_F(EventsChannel, ASilentEventsConnectionIsNoticedWithinItsBoundAndHearingAgainIsAChange)
{
    openEventsPort();
    a.open(server.workstation(path));
    b.listenTo({"QRV_UTENTI"});
    b.setListeningBounds({.silence = std::chrono::milliseconds(300),
                          .answer = std::chrono::milliseconds(300),
                          .retry = std::chrono::milliseconds(200)});
    b.open(atB());
    ASSERT_TRUE(b.eventsDelivered()) << b.eventsFailure().toStdString();
    bReads();
    ASSERT_GT(b.statements().size(), 0u);
    const quint64 structure = b.changes(Database::kStructureEvent);
    const quint64 users = b.changes("QRV_UTENTI");

    // The events port forwards nothing any more and closes nothing (a
    // firewall that forgot an idle connection).
    toEvents->silent();
    EXPECT_TRUE(waitUntil([&] { return !b.eventsDelivered(); }, 10000)) << "a silent events connection went unnoticed";
    // Deaf, B keeps nothing and reads its look-ups at every opening.
    bReads();
    EXPECT_EQ(b.statements().size(), 0u);
    EXPECT_NE(b.changes("QRV_UTENTI"), b.changes("QRV_UTENTI"));

    // The port forwards again: B listens again, which counts as a change.
    toEvents->silent(false);
    EXPECT_TRUE(waitUntil([&] { return b.eventsDelivered(); }, 20000)) << b.eventsFailure().toStdString();
    b.followChanges();
    EXPECT_NE(b.changes(Database::kStructureEvent), structure);
    EXPECT_NE(b.changes("QRV_UTENTI"), users);
    EXPECT_EQ(b.changes("QRV_UTENTI"), b.changes("QRV_UTENTI"));
    bReads();
    EXPECT_GT(b.statements().size(), 0u);
}

TEST_F(EventsChannel, AnEventsPortThatDropsConnectionsHoldsNoOpenAndListeningBeginsOnceItWorks)
{
    a.open(server.workstation(path));
    b.listenTo({"QRV_UTENTI"});
    b.setListeningBounds({.retry = std::chrono::milliseconds(500)});
    {
        const DroppingPort dropping(eventsPort);
        QElapsedTimer clock;
        clock.start();
        b.open(atB());
        EXPECT_LT(clock.elapsed(), 10000) << "the open waited for the events port";
        EXPECT_FALSE(b.eventsDelivered());
        bReads();
        EXPECT_EQ(b.statements().size(), 0u) << "a statement kept while nothing tells of a change";
        EXPECT_NE(b.changes("QRV_UTENTI"), b.changes("QRV_UTENTI"));
    }

    // The port works: B listens, keeps its statements, and hears A.
    openEventsPort();
    EXPECT_TRUE(waitUntil([&] { return b.eventsDelivered(); }, 90000)) << b.eventsFailure().toStdString();
    bReads();
    EXPECT_GT(b.statements().size(), 0u);
    const quint64 before = b.changes(Database::kStructureEvent);
    {
        Transaction ta(a);
        Query::run(a, ta, "create table NUOVA (ID integer)");
        ta.commit();
    }
    EXPECT_TRUE(waitUntil([&] { return b.changes(Database::kStructureEvent) != before; }, 5000));
    b.followChanges();
    EXPECT_EQ(b.statements().size(), 0u);
}

TEST_F(EventsChannel, AWorkstationWaitingForAnEventsPortThatDropsConnectionsClosesAtOnce)
{
    const DroppingPort dropping(eventsPort);
    b.listenTo({});
    QElapsedTimer clock;
    clock.start();
    b.open(atB());
    EXPECT_LT(clock.elapsed(), 10000) << "the open waited for the events port";
    ASSERT_FALSE(b.eventsDelivered());
    // Listening still waits for its connect: the close does not.
    clock.restart();
    b.close();
    EXPECT_LT(clock.elapsed(), 10000) << "the close waited for the events port";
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
