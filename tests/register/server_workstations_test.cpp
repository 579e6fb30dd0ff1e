// Several workstations on one Firebird server (a private server the test
// starts on 127.0.0.1): register numbers asked for and saved at the same
// moment, and rows held by one workstation while another wants them.
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "core/ui/ScriptedUi.h"
#include "support/FbServer.h"
#include "support/QtApp.h"
#include "support/WorkstationProcess.h"

#include <QDate>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <set>

using namespace qrv;

namespace {

QVariant scalar(const db::ConnectParams& p, const QString& sql)
{
    db::Database d;
    d.open(p);
    db::Transaction t(d);
    return db::Query::scalar(d, t, sql);
}

void exec(const db::ConnectParams& p, const QString& sql)
{
    db::Database d;
    d.open(p);
    db::Transaction t(d);
    db::Query::exec(d, t, sql);
    t.commit();
}

// Numbers stored more than once in one year.
int duplicates(const db::ConnectParams& p, int anno)
{
    return scalar(p, QStringLiteral("select count(*) from (select trim(NUMERO_CONTRATTO) as N from CONTRATTI "
                                    "where TIPO_CONTRATTO_COD = 'ARC' and ANNO = %1 "
                                    "group by 1 having count(*) > 1)")
                         .arg(anno))
        .toInt();
}

int stored(const db::ConnectParams& p, int anno)
{
    return scalar(p, QStringLiteral("select count(*) from CONTRATTI where TIPO_CONTRATTO_COD = 'ARC' and ANNO = %1")
                         .arg(anno))
        .toInt();
}

// The register numbering switched on, numbers restarting every year.
QString numberedDatabase(test::FbServer& server, const QString& name)
{
    const QString path = server.createDatabase(name);
    exec(server.workstation(path), QStringLiteral("update CONF set VAL_STR = 'S' where PARAM = 'REPENB'"));
    return path;
}

struct Lockstep {
    int ok = 0, taken = 0, dup = 0;
    QStringList errors;
    QStringList badProposals;
};

// Both workstations ask for the next number and save it at the same moment,
// rounds times.
Lockstep lockstep(test::WorkstationProcess& a, test::WorkstationProcess& b, int anno, int rounds)
{
    Lockstep r;
    const QString cmd = QStringLiteral("numrep %1").arg(anno);
    for (int i = 0; i < rounds; ++i) {
        a.send(cmd);
        b.send(cmd);
        for (const QString& ans : {a.answer(), b.answer()}) {
            const QStringList w = ans.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("ok"))
                ++r.ok;
            else if (w[0] == QLatin1String("taken"))
                ++r.taken;
            else if (w[0] == QLatin1String("dup")) {
                ++r.dup;
                // A new proposal, past the refused number.
                if (w.size() != 3 || w[2].toInt() <= w[1].toInt())
                    r.badProposals << ans;
            } else
                r.errors << ans;
        }
    }
    return r;
}

TEST(ServerWorkstations, ThePrivateServerTakesTheProgramsSchemaAndOnlyItsOwnAccount)
{
    test::FbServer server;
    EXPECT_TRUE(server.host().startsWith(QLatin1String("127.0.0.1/")));
    // The program's own creation routine, through the server.
    const QString path = server.createDatabaseFromSchema(QStringLiteral("NEW.FDB"), QStringLiteral("ADMIN"),
                                                         QStringLiteral("pw-srv-1"));
    {
        db::Database d;
        d.open(server.workstation(path));
        const QStringList tables = schema::tableNames(d);
        EXPECT_TRUE(tables.contains(QLatin1String("CONTRATTI")));
        EXPECT_TRUE(tables.contains(QLatin1String("CONTRATTI_NUMREP")));
        EXPECT_EQ(scalar(server.workstation(path), QStringLiteral("select USERNAME from UTENTI")).toString(), "ADMIN");
        EXPECT_EQ(scalar(server.workstation(path), QStringLiteral("select MON$REMOTE_PROTOCOL from MON$ATTACHMENTS "
                                                                  "where MON$ATTACHMENT_ID = current_connection"))
                      .toString()
                      .trimmed(),
                  "TCPv4");
    }
    // Its own security database: another password is refused.
    db::ConnectParams wrong = server.workstation(path);
    wrong.password = QStringLiteral("masterkey");
    db::Database d;
    try {
        d.open(wrong);
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const db::FbError& e) {
        EXPECT_TRUE(e.hasCode(db::gds::login)) << e.message().toStdString();
    }
    // Stopped, it answers no more.
    server.stop();
    try {
        d.open(server.workstation(path));
        ADD_FAILURE() << "the stopped server answered";
    } catch (const db::FbError& e) {
        EXPECT_TRUE(e.hasCode(db::gds::network_error)) << e.message().toStdString();
    }
}

TEST(ServerWorkstations, RegisterNumbersAskedForTogetherAreNeverStoredTwice)
{
    test::FbServer server;
    const QString path = numberedDatabase(server, QStringLiteral("QRV.FDB"));
    const db::ConnectParams admin = server.workstation(path);
    test::WorkstationProcess a(server, path), b(server, path);

    // In lockstep: both take the same proposal every round.
    QElapsedTimer clock;
    clock.start();
    const Lockstep r = lockstep(a, b, 2024, 200);
    std::printf("lockstep: %d stored, %d refused by the duplicate test, %d refused at the save (%lld ms)\n", r.ok,
                r.taken, r.dup, static_cast<long long>(clock.restart()));
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.badProposals.isEmpty()) << r.badProposals.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.ok + r.taken + r.dup, 400);
    EXPECT_GT(r.dup, 0) << "the two saves never met";
    EXPECT_EQ(duplicates(admin, 2024), 0);
    EXPECT_EQ(stored(admin, 2024), r.ok);
    // The refused saver was told, with a new number.
    const QString shown = a.ask(QStringLiteral("shown")) + b.ask(QStringLiteral("shown"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Sono state rilevate le seguenti segnalazioni:||"
                                              "- NUMERO REPERTORIO già presente in archivio||"
                                              "Nuovo numero di repertorio proposto: ")))
        << shown.left(400).toStdString();

    // Free-running: each saves 200 new deeds as fast as it goes.
    clock.restart();
    a.send(QStringLiteral("numrep 2025 200"));
    b.send(QStringLiteral("numrep 2025 200"));
    int ok = 0;
    for (const QString& ans : {a.answer(120000), b.answer(120000)}) {
        const QStringList w = ans.split(QLatin1Char(' '));
        ASSERT_EQ(w.size(), 5) << ans.toStdString();
        EXPECT_EQ(w[4], "0") << "errors: " << ans.toStdString();
        ok += w[1].toInt();
    }
    std::printf("free-running: %d stored of 400 (%lld ms)\n", ok, static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(duplicates(admin, 2025), 0);
    EXPECT_EQ(stored(admin, 2025), ok);
}

TEST(ServerWorkstations, WithoutTheDatabaseGuardTheSameRaceStoresNumbersTwice)
{
    // The fault the guard mends: the duplicate test alone lets both saves in.
    test::FbServer server;
    const QString path = numberedDatabase(server, QStringLiteral("QRV.FDB"));
    exec(server.workstation(path), QStringLiteral("alter trigger CONTRATTI_NUMREP_AIUD inactive"));
    test::WorkstationProcess a(server, path), b(server, path);
    const Lockstep r = lockstep(a, b, 2024, 40);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(duplicates(server.workstation(path), 2024), 0);
}

// A second workstation's data set over one table, on its own connection
// with the program's transaction (read committed, nowait).
struct OtherWorkstation {
    explicit OtherWorkstation(const db::ConnectParams& p) { database.open(p); }
    db::Database database;
    db::Transaction transaction{database};
};

TEST(ServerWorkstations, ARowHeldByOneWorkstationIsRefusedToTheOtherAndNothingIsLost)
{
    test::FbServer server;
    const QString path = server.createDatabase();
    const db::ConnectParams p = server.workstation(path);
    exec(p, QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, NUMERO_CONTRATTO, STATO) "
                           "values (1, 'ARC', 2024, '1', 'B')"));

    test::ensureApp();
    ui::ScriptedUi ui;
    Tdm first;
    first.Database.open(p);
    OtherWorkstation second(p);

    struct Case {
        const char* table;
        const char* key;
        int id;
        const char* firstColumn;
        const char* secondColumn;
        db::DataSet* firstSet;
    } cases[] = {
        {"UTENTI", "UTENTE_ID", 1, "COGNOME", "EMAIL", first.IBttUtenti},
        {"CONTRATTI", "CONTRATTO_ID", 1, "OGGETTO_CONTRATTO", "NUMERO_CIG", first.ContrattiDataSet()},
    };
    for (const Case& c : cases) {
        const QString table = QLatin1String(c.table), key = QLatin1String(c.key);
        db::DataSet* mine = c.firstSet;
        mine->open();
        ASSERT_TRUE(mine->locateKey(c.id)) << c.table;
        db::DataSet theirs(second.database, second.transaction);
        theirs.setSelectSql(QStringLiteral("select * from %1").arg(table));
        theirs.setTable(table, key);
        theirs.open();
        ASSERT_TRUE(theirs.locateKey(c.id)) << c.table;

        // The first workstation edits the row: the probe holds it.
        ui.clear();
        ASSERT_EQ(ProbeRowLock(*mine), TRowLockProbe::Free) << c.table;
        mine->edit();
        mine->setValue(QLatin1String(c.firstColumn), QStringLiteral("PRIMA POSTAZIONE"));
        // The second is refused while the first has it.
        EXPECT_EQ(ProbeRowLock(theirs), TRowLockProbe::Locked) << c.table;
        ASSERT_EQ(ui.shown.size(), 1u) << c.table;
        EXPECT_EQ(ui.shown[0].text, "Il record selezionato è utilizzato da un altro utente!");
        EXPECT_EQ(ui.shown[0].title, "Record bloccato");
        // The first saves; now the second may edit, on the saved row.
        mine->post();
        first.Transaction.commitRetaining();
        EXPECT_EQ(ProbeRowLock(theirs), TRowLockProbe::Free) << c.table;
        EXPECT_EQ(theirs.asString(QLatin1String(c.firstColumn)), "PRIMA POSTAZIONE") << c.table;
        theirs.edit();
        theirs.setValue(QLatin1String(c.secondColumn), QStringLiteral("SECONDA"));
        theirs.post();
        second.transaction.commitRetaining();
        // Both changes are there.
        const QString sql = QStringLiteral("select %1 || '/' || %2 from %3 where %4 = %5")
                                .arg(QLatin1String(c.firstColumn), QLatin1String(c.secondColumn), table, key)
                                .arg(c.id);
        EXPECT_EQ(scalar(p, sql).toString(), "PRIMA POSTAZIONE/SECONDA") << c.table;
        theirs.close();
        mine->close();
    }
    first.CloseDatabase();
}

// Ten workstations logging in at the same moment on the first day of a new
// year: one creates the year's document database, the others wait for it,
// and every one of them gets in.
TEST(ServerWorkstations, TenWorkstationsOpeningANewYearTogetherAllGetIn)
{
    test::FbServer server;
    const QString path = server.createDatabase();
    std::vector<std::unique_ptr<test::WorkstationProcess>> ws;
    for (int i = 0; i < 10; ++i)
        ws.push_back(std::make_unique<test::WorkstationProcess>(server, path));
    for (auto& w : ws)
        w->send(QStringLiteral("fsyear 2041"));
    int ok = 0;
    for (auto& w : ws) {
        const QString a = w->answer(180000);
        if (a == QLatin1String("ok"))
            ++ok;
        else
            ADD_FAILURE() << a.toStdString();
    }
    EXPECT_EQ(ok, 10);
    const db::ConnectParams p = server.workstation(path);
    EXPECT_EQ(scalar(p, QStringLiteral("select count(*) from DBFS where ANNO = 2041")).toInt(), 1);
    for (auto& w : ws)
        w->send(QStringLiteral("quit"));
}

// Two workstations with the authority data open: what one saves is never
// overwritten by the other's save; the same key changed on both is refused
// to the second with the key named.
TEST(ServerWorkstations, AuthorityDataSavedOnTwoWorkstationsLosesNothing)
{
    test::FbServer server;
    const QString path = server.createDatabase();
    test::WorkstationProcess a(server, path), b(server, path);
    ASSERT_EQ(a.ask("confload"), "ok");
    ASSERT_EQ(b.ask("confload"), "ok");

    ASSERT_EQ(b.ask("confset TEL 0633333"), "ok");
    EXPECT_EQ(b.ask("confsave"), "ok");
    ASSERT_EQ(a.ask("confset DENOMINAZIONE COMUNE DI A"), "ok");
    EXPECT_EQ(a.ask("confsave"), "ok");
    const db::ConnectParams p = server.workstation(path);
    EXPECT_EQ(scalar(p, QStringLiteral("select VAL_STR from CONF where PARAM = 'TEL'")).toString(), "0633333");
    EXPECT_EQ(scalar(p, QStringLiteral("select VAL_STR from CONF where PARAM = 'DENOMINAZIONE'")).toString(),
              "COMUNE DI A");

    // Both change the name: the second save is refused and changes nothing.
    ASSERT_EQ(b.ask("confset DENOMINAZIONE COMUNE DI B"), "ok");
    ASSERT_EQ(b.ask("confset FAX 06999"), "ok");
    ASSERT_EQ(a.ask("confset DENOMINAZIONE COMUNE NUOVO"), "ok");
    EXPECT_EQ(a.ask("confsave"), "ok");
    EXPECT_EQ(b.ask("confsave"), "refused DENOMINAZIONE");
    EXPECT_EQ(scalar(p, QStringLiteral("select VAL_STR from CONF where PARAM = 'DENOMINAZIONE'")).toString(),
              "COMUNE NUOVO");
    EXPECT_TRUE(scalar(p, QStringLiteral("select VAL_STR from CONF where PARAM = 'FAX'")).isNull());
    a.send("quit");
    b.send("quit");
}

} // namespace


// A workstation between the two phases of a save with a document, another
// logging in: the login does not wait for it and leaves its transaction
// alone; then the first commits and both see the contract and its document.
TEST(ServerWorkstations, ALoginNeitherWaitsForNorTouchesACommitUnderWay)
{
    test::FbServer server;
    const QString path = server.createDatabase();
    test::WorkstationProcess first(server, path), second(server, path);
    const int year = QDate::currentDate().year();
    first.send(QStringLiteral("heldsave %1").arg(year));
    ASSERT_EQ(first.answer(), "prepared");
    QElapsedTimer clock;
    clock.start();
    const QString login = second.ask(QStringLiteral("login %1").arg(year), 30000);
    const qint64 ms = clock.elapsed();
    const QStringList w = login.split(QLatin1Char(' '));
    ASSERT_EQ(w.size(), 6) << login.toStdString();
    EXPECT_LT(w[1].toInt(), 2000) << "recovery ms";
    EXPECT_LT(ms, 20000);  // the whole login, with the year's database attached
    EXPECT_GE(w[2].toInt(), 1) << "busy";
    EXPECT_EQ(w[3] + w[4], "00") << "committed, rolled back";
    first.send(QStringLiteral("release"));
    const QString saved = first.answer();
    EXPECT_TRUE(saved.startsWith(QLatin1String("ok "))) << saved.toStdString();
    EXPECT_EQ(first.ask(QStringLiteral("held")), "1 1");
    EXPECT_EQ(second.ask(QStringLiteral("held")), "1 1");
    first.send("quit");
    second.send("quit");
}
