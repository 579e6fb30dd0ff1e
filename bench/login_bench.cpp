// The login's look for prepared transactions left by cut-off saves, with
// nothing in limbo and with one distributed transaction left prepared in
// both databases: time and round trips of the recovery over the main
// database and one yearly document database, through the private test
// server behind a relay that holds every packet 0.5 ms and 5 ms each way
// (1 ms and 10 ms a round trip), alternating run by run with the embedded
// engine. The program's own attachments and transactions are open, as the
// login has them; the round trips counted are all of the recovery's,
// including the attachments it opens when it has something to resolve.
//
//   login_bench [runs]
#include "bench/BenchSupport.h"
#include "core/db/Database.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "support/FbServer.h"
#include "support/Relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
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
    std::vector<double> ms[2];
    std::vector<quint64> trips[2], connections[2];
};

void createPair(const Side& side)
{
    for (const char* file : {"QRV.FDB", "QRVFS_1.FDB", "L_QRV.FDB", "L_QRVFS_1.FDB"}) {
        db::Database d;
        d.create(side.params(QString::fromLatin1(file)));
        db::Transaction t(d);
        db::Query::exec(d, t, "create table T (ID integer)");
        t.commit();
    }
}

// One distributed transaction of a workstation that is gone, left prepared
// in both databases.
void leavePrepared(const Side& side)
{
    db::Database a, b;
    a.open(side.params("L_QRV.FDB"));
    b.open(side.params("L_QRVFS_1.FDB"));
    db::Transaction ta(a), tb(b);
    db::Query::exec(a, ta, "insert into T values (1)");
    db::Query::exec(b, tb, "insert into T values (1)");
    db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
        if (s == db::TwoPhaseStep::Prepared)
            throw std::runtime_error("cut off");
    });
    try {
        db::commitRetainingTogether(ta, tb);
    } catch (const std::runtime_error&) {
    }
    db::setTwoPhaseProbe(nullptr);
    ta.dropHandle();
    tb.dropHandle();
}

// The login's recovery over the program's attachments; limbo: something to
// resolve.
void measure(Side& side, bool limbo)
{
    if (limbo)
        leavePrepared(side);
    // Apart from those of the limbo transactions: a rolled-back one stays
    // the oldest interesting transaction until a sweep.
    const QString prefix = limbo ? QStringLiteral("L_") : QString();
    db::Database main, files;
    main.open(side.params(prefix + "QRV.FDB"));
    files.open(side.params(prefix + "QRVFS_1.FDB"));
    db::Transaction tm(main), tf(files);
    tm.start();
    tf.start();
    const std::vector<db::LimboDatabase> databases = {{main.params(), main.attachment(), tm.handle()},
                                                      {files.params(), files.attachment(), tf.handle()}};
    if (side.relay)
        side.relay->resetCount();
    QElapsedTimer clock;
    clock.start();
    const db::LimboReport r = db::RecoverLimbo(databases);
    side.ms[limbo].push_back(double(clock.nsecsElapsed()) / 1e6);
    if (side.relay) {
        side.trips[limbo].push_back(side.relay->roundTrips());
        side.connections[limbo].push_back(side.relay->connections());
    }
    if (r.committed + r.rolledBack != (limbo ? 1 : 0) || !r.failures.isEmpty() || r.timedOut)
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
    const QString folder = server.dataFolder();
    sides[1].name = QStringLiteral("server, 1 ms a round trip");
    sides[1].relay = &fast;
    sides[1].params = [&](const QString& f) {
        db::ConnectParams p = server.workstation(folder + QStringLiteral("fast_") + f);
        p.database = db::Database::composeName(fast.host(), folder + QStringLiteral("fast_") + f);
        return p;
    };
    sides[2].name = QStringLiteral("server, 10 ms a round trip");
    sides[2].relay = &slow;
    sides[2].params = [&](const QString& f) {
        db::ConnectParams p = server.workstation(folder + QStringLiteral("slow_") + f);
        p.database = db::Database::composeName(slow.host(), folder + QStringLiteral("slow_") + f);
        return p;
    };
    for (const Side& s : sides)
        createPair(s);

    // Warm-up, then the sides in turn, the first of each run rotating.
    for (Side& s : sides) {
        measure(s, false);
        s.ms[0].clear();
        s.trips[0].clear();
        s.connections[0].clear();
    }
    for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& s = sides[(i + size_t(run)) % sides.size()];
            measure(s, false);
            measure(s, true);
        }

    std::printf("Login recovery, main database and one yearly database, %d runs (median ms; round trips and "
                "connections of the recovery, lowest-highest)\n",
                runs);
    std::printf("%-28s %12s %8s %6s %12s %8s %6s\n", "", "none: ms", "trips", "conn", "one: ms", "trips", "conn");
    for (const Side& s : sides)
        std::printf("%-28s %12s %8s %6s %12s %8s %6s\n", qPrintable(s.name), qPrintable(fixed(bench::median(s.ms[0]), 2)),
                    qPrintable(roundTrips(s.trips[0])), qPrintable(roundTrips(s.connections[0])),
                    qPrintable(fixed(bench::median(s.ms[1]), 2)), qPrintable(roundTrips(s.trips[1])),
                    qPrintable(roundTrips(s.connections[1])));
    return 0;
}
