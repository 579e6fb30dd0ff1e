// The login's look for prepared transactions left by cut-off saves, with
// nothing in limbo and with one distributed transaction left prepared in
// both databases: time and round trips of the recovery over the main
// database and one yearly document database, through the private test
// server behind a relay that holds every packet 0.5 ms and 5 ms each way
// (1 ms and 10 ms a round trip), alternating run by run with the embedded
// engine. The program's own attachments and transactions are open, as the
// login has them; the round trips counted are all of the recovery's,
// including the attachments it opens when it has something to resolve.
// The same save left prepared is also measured in databases that hold 1,100
// records of transactions earlier recoveries ended (made by the program's
// own recovery, which leaves them for good): the round trips do not change.
// The main database keeps notes of partners, as the program's does, and the
// login reads them with its look; the last kind of run is a save on an
// earlier year left prepared in both databases, whose note (written in the
// save's own transaction) is then itself in limbo.
//
//   login_bench [runs]
#include "bench/BenchSupport.h"
#include "core/db/Database.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/schema/Repairs.h"
#include "support/FbServer.h"
#include "support/Relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

// Where one side keeps its two databases.
struct Side {
    QString name;
    std::function<db::ConnectParams(const QString&)> params;  // of a file name
    test::Relay* relay = nullptr;
    std::function<db::ConnectParams(const QString&)> direct;  // the same, without the relay
    std::vector<double> ms[4];
    std::vector<quint64> trips[4], connections[4];
};

// The kinds of run: nothing to recover, one save left prepared, the same
// after a long history, one save on an earlier year left prepared (its
// note in limbo).
enum Kind { None = 0, One = 1, OneAfterHistory = 2, EarlierYear = 3 };
constexpr int kHistory = 1100;

void createPair(const Side& side)
{
    for (const char* prefix : {"", "L_", "H_", "E_"})
        for (const char* file : {"QRV.FDB", "QRVFS_1.FDB"}) {
            db::Database d;
            d.create(side.params(QString::fromLatin1(prefix) + QString::fromLatin1(file)));
            {
                db::Transaction t(d);
                db::Query::exec(d, t, "create table T (ID integer)");
                t.commit();
            }
            // The main database keeps the notes of partners.
            QString error;
            if (std::strcmp(file, "QRV.FDB") == 0 && !schema::applyRepairs(d, schema::storageRepairs(), &error))
                std::fprintf(stderr, "%s: %s\n", qPrintable(side.name), qPrintable(error));
        }
}

// Distributed transactions of a workstation that is gone, left prepared in
// both databases of a prefix; with note, each notes its partner first (a
// save on an earlier year).
void leavePrepared(const Side& side, const QString& prefix, int n = 1, bool direct = false, bool note = false)
{
    const auto& params = direct ? side.direct : side.params;
    db::Database a, b;
    a.open(params(prefix + "QRV.FDB"));
    b.open(params(prefix + "QRVFS_1.FDB"));
    db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
        if (s == db::TwoPhaseStep::Prepared)
            throw std::runtime_error("cut off");
    });
    for (int i = 0; i < n; ++i) {
        db::Transaction ta(a), tb(b);
        db::Query::exec(a, ta, "insert into T values (1)");
        db::Query::exec(b, tb, "insert into T values (1)");
        if (note)
            db::NotePartner(ta, b.params().database);
        try {
            db::commitRetainingTogether(ta, tb);
        } catch (const std::runtime_error&) {
        }
        ta.dropHandle();
        tb.dropHandle();
    }
    db::setTwoPhaseProbe(nullptr);
}

// The history: saves left prepared, then ended by the program's recovery,
// whose records stay.
void makeHistory(const Side& side)
{
    leavePrepared(side, QStringLiteral("H_"), kHistory, true);
    db::Database a, b;
    a.open(side.direct("H_QRV.FDB"));
    b.open(side.direct("H_QRVFS_1.FDB"));
    const db::LimboReport r = db::RecoverLimbo({{a.params(), a.attachment(), nullptr}, {b.params(), b.attachment(), nullptr}},
                                               std::chrono::minutes(10));
    if (r.rolledBack != kHistory)
        std::fprintf(stderr, "%s: history of %d, not %d\n", qPrintable(side.name), r.rolledBack, kHistory);
}

// The login's recovery over the program's attachments.
void measure(Side& side, Kind kind)
{
    // Apart from those of the limbo transactions: a rolled-back one stays
    // the oldest interesting transaction until a sweep.
    const QString prefix = kind == None               ? QString()
                           : kind == One              ? QStringLiteral("L_")
                           : kind == OneAfterHistory ? QStringLiteral("H_")
                                                      : QStringLiteral("E_");
    if (kind != None)
        leavePrepared(side, prefix, 1, false, kind == EarlierYear);
    db::Database main, files;
    main.open(side.params(prefix + "QRV.FDB"));
    files.open(side.params(prefix + "QRVFS_1.FDB"));
    db::Transaction tm(main), tf(files);
    tm.start();
    tf.start();
    const std::vector<db::LimboDatabase> databases = {{main.params(), main.attachment(), tm.handle(), true},
                                                      {files.params(), files.attachment(), tf.handle()}};
    if (side.relay)
        side.relay->resetCount();
    QElapsedTimer clock;
    clock.start();
    const db::LimboReport r = db::RecoverLimbo(databases);
    side.ms[kind].push_back(double(clock.nsecsElapsed()) / 1e6);
    if (side.relay) {
        side.trips[kind].push_back(side.relay->roundTrips());
        side.connections[kind].push_back(side.relay->connections());
    }
    if (r.committed + r.rolledBack != (kind != None ? 1 : 0) || !r.failures.isEmpty() || r.timedOut)
        std::fprintf(stderr, "%s: unexpected recovery (%d committed, %d rolled back, %s%s)\n",
                     qPrintable(side.name), r.committed, r.rolledBack, qPrintable(r.failures.join(" | ")),
                     r.timedOut ? ", timed out" : "");
}

QString roundTrips(const std::vector<quint64>& v)
{
    if (v.empty())
        return QStringLiteral("-");
    quint64 lo = v.front(), hi = v.front();
    for (quint64 x : v) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return lo == hi ? QString::number(lo) : QStringLiteral("%1-%2").arg(lo).arg(hi);
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int runs = bench::argument(argc, argv, 1, 15);

    QTemporaryDir dir;
    test::FbServer server;
    test::Relay fast(server.port(), std::chrono::microseconds(500));
    test::Relay slow(server.port(), std::chrono::microseconds(5000));
    std::vector<Side> sides(3);
    sides[0].name = QStringLiteral("embedded");
    sides[0].params = [&](const QString& f) {
        db::ConnectParams p;
        p.database = dir.filePath(f);
        p.userName = QStringLiteral("SYSDBA");
        return p;
    };
    sides[0].direct = sides[0].params;
    const QString folder = server.dataFolder();
    sides[1].name = QStringLiteral("server, 1 ms a round trip");
    sides[1].relay = &fast;
    sides[1].params = [&](const QString& f) {
        db::ConnectParams p = server.workstation(folder + QStringLiteral("fast_") + f);
        p.database = db::Database::composeName(fast.host(), folder + QStringLiteral("fast_") + f);
        return p;
    };
    sides[1].direct = [&](const QString& f) { return server.workstation(folder + QStringLiteral("fast_") + f); };
    sides[2].name = QStringLiteral("server, 10 ms a round trip");
    sides[2].relay = &slow;
    sides[2].params = [&](const QString& f) {
        db::ConnectParams p = server.workstation(folder + QStringLiteral("slow_") + f);
        p.database = db::Database::composeName(slow.host(), folder + QStringLiteral("slow_") + f);
        return p;
    };
    sides[2].direct = [&](const QString& f) { return server.workstation(folder + QStringLiteral("slow_") + f); };
    for (const Side& s : sides) {
        createPair(s);
        makeHistory(s);
    }

    // Warm-up, then the sides in turn, the first of each run rotating.
    for (Side& s : sides) {
        measure(s, None);
        s.ms[0].clear();
        s.trips[0].clear();
        s.connections[0].clear();
    }
    for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& s = sides[(i + size_t(run)) % sides.size()];
            measure(s, None);
            measure(s, One);
            measure(s, OneAfterHistory);
            measure(s, EarlierYear);
        }

    std::printf("Login recovery, main database and one yearly database, %d runs (median ms; round trips and "
                "connections of the recovery, lowest-highest); one save left prepared, also after %d records "
                "of earlier recoveries; one save on an earlier year left prepared\n",
                runs, kHistory);
    std::printf("%-28s %10s %7s %5s %10s %7s %5s %10s %7s %5s %10s %7s %5s\n", "", "none: ms", "trips", "conn", "one: ms",
                "trips", "conn", "history: ms", "trips", "conn", "earlier: ms", "trips", "conn");
    for (const Side& s : sides) {
        std::printf("%-28s", qPrintable(s.name));
        for (int k = None; k <= EarlierYear; ++k)
            std::printf(" %10s %7s %5s", qPrintable(fixed(bench::median(s.ms[k]), 2)), qPrintable(roundTrips(s.trips[k])),
                        qPrintable(roundTrips(s.connections[k])));
        std::printf("\n");
    }
    return 0;
}
