// A working day of the legal office on four sides: the embedded engine, the
// private test server on the loopback, and the same server behind the relay
// at 1 ms and at 10 ms a round trip. Every action runs through the real
// windows (login to the first paint of the contract list, opening contracts
// in the editor, row clicks, back to the list, attaching a 1 MB file, the
// Mod. 69 form opened and cancelled, saving unchanged and with a change).
// The sides alternate run by run (the first side rotating); the ratios are
// per pair of runs; the round trips are counted by the relay. Then the year
// tabs and first screen of the list window at 1,000 contracts, at the day's
// size and at a large register (embedded), and the process's peak memory.
//
//   office_bench [contracts] [runs] [big contracts]
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/dm/Tdm.h"
#include "core/ui/ScriptedUi.h"
#include "register/contracts/TfrmContratti.h"
#include "shell/office_day_fixture.h"
#include "support/FbServer.h"
#include "support/PeakMemory.h"
#include "support/Relay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

const char* const kActions[] = {"login to the contract list", "open a contract", "open a second contract",
                                "row click", "back to the list", "attach a 1 MB file",
                                "open / cancel the Mod. 69 form", "save unchanged", "save a 1 MB change"};
constexpr int kActionCount = static_cast<int>(sizeof(kActions) / sizeof(kActions[0]));

// One side: how the day logs in, and the relay that counts (none: not counted).
struct Side {
    const char* name;
    test::OfficeConnection connection;
    test::Relay* relay = nullptr;
};

// The times (ms) and round trips of one day on one side, per action.
struct Day {
    std::vector<double> ms = std::vector<double>(kActionCount, 0);
    std::vector<quint64> trips = std::vector<quint64>(kActionCount, 0);
};

// One working day through the windows.
Day runDay(ui::ScriptedUi& ui, const Side& side, const test::OfficeRegister& reg, const QString& file)
{
    Day day;
    QElapsedTimer t;
    int current = 0;
    const auto begin = [&](int action) {
        current = action;
        if (side.relay)
            side.relay->resetCount();
        t.restart();
    };
    const auto end = [&] {
        test::settleEvents();
        day.ms[static_cast<size_t>(current)] = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (side.relay)
            day.trips[static_cast<size_t>(current)] = side.relay->roundTrips();
    };
    test::OfficeDay office(ui);
    begin(0);
    if (!office.login(side.connection)) {
        std::fprintf(stderr, "%s: login failed: %s\n", side.name, qPrintable(ui.texts().join(QLatin1Char('|'))));
        std::exit(1);
    }
    end();
    office.click(reg.detailed[2]);
    begin(1);
    office.edit(reg.detailed[0], end, [&](TdlgContratti& e) {
        begin(4);
        e.aAnnulla->trigger();
        return e.result();
    });
    end();
    begin(3);
    office.click(reg.detailed[2]);
    end();
    begin(2);
    office.edit(reg.detailed[1], end, [&](TdlgContratti& e) {
        begin(6);
        office.openAndCancelMod69(e);
        end();
        begin(7);
        e.Salva();
        return e.result();
    });
    end();
    office.edit(reg.detailed[2], nullptr, [&](TdlgContratti& e) {
        begin(5);
        office.attach(e, reg.tipAllegato, file);
        end();
        e.eCig->setText(QStringLiteral("Z%1").arg(QDateTime::currentMSecsSinceEpoch() % 1000000000, 9, 10,
                                                   QLatin1Char('0')));
        begin(8);
        e.Salva();
        return e.result();
    });
    end();
    office.logout();
    return day;
}

// The list window's year tabs and first screen, as the window opens them.
double openListMs(int runs)
{
    return bench::medianMs(runs, [] {
        TfrmContratti list;
        list.OpenData();
        list.grab();
    });
}

// A main database beside the program (the embedded engine's place) with a
// register of contracts contracts.
test::OfficeRegister makeRegister(const QString& appDir, int contracts, int detailed)
{
    QDir().mkpath(appDir + QStringLiteral("Database"));
    const QString path = appDir + QStringLiteral("Database/QRV.FDB");
    QFile::remove(path);
    const db::ConnectParams p = bench::createDatabase(path);
    dm->Database.open(p);
    test::OfficeRegister reg = test::writeOfficeRegister(contracts, detailed);
    dm->CloseDatabase();
    return reg;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 20000);
    const int runs = bench::argument(argc, argv, 2, 3);
    const int big = bench::argument(argc, argv, 3, 100000);

    QTemporaryDir dir;
    ApplicationDir = dir.path() + QLatin1Char('/');
    ui::ScriptedUi ui;
    ui.defaultAnswer = ui::Answer::No;
    Tdm data;
    LocalSettings.Directory.FileTempDir = ApplicationDir;

    QElapsedTimer t;
    t.start();
    const test::OfficeRegister reg = makeRegister(ApplicationDir, contracts, 3);
    std::printf("%d contracts (deed texts of 1-4 KB, the newest three with parties, attachments, a deal group, "
                "two Mod. 69 and an F23) written in %s s\n",
                contracts, qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));
    const QString file = ApplicationDir + QStringLiteral("planimetria.pdf");
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        QByteArray mb(1024 * 1024, 'x');
        mb.prepend("%PDF-1.4\n");
        f.write(mb);
    }

    test::FbServer server;
    const QString remote = server.copyDatabase(ApplicationDir + QStringLiteral("Database/QRV.FDB"),
                                               QStringLiteral("QRV.FDB"));
    test::Relay direct(server.port());  // counts without delay
    test::Relay slow1(server.port(), std::chrono::microseconds(500));
    test::Relay slow10(server.port(), std::chrono::microseconds(5000));
    const auto through = [&](test::Relay* relay) {
        test::OfficeConnection c;
        c.server = relay ? relay->host() : server.host();
        c.path = remote;
        c.dbPassword = server.sysdbaPassword();
        c.adminPassword = QStringLiteral("bench-pw");
        return c;
    };
    test::OfficeConnection embedded;
    embedded.embedded = true;
    embedded.adminPassword = QStringLiteral("bench-pw");
    std::vector<Side> sides = {{"embedded", embedded, nullptr},
                               {"server", through(nullptr), nullptr},
                               {"1 ms srv", through(&slow1), &slow1},
                               {"10 ms srv", through(&slow10), &slow10}};

    // The days, side after side in each run, the first side rotating.
    std::vector<std::vector<Day>> days(sides.size());
    for (int run = 0; run <= runs; ++run) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t s = (k + static_cast<size_t>(run)) % sides.size();
            Day d = runDay(ui, sides[s], reg, file);
            if (run > 0)  // the first run warms the caches
                days[s].push_back(d);
        }
    }
    // Round trips, counted once more on the loopback relay.
    const Day counted = runDay(ui, {"counted", through(&direct), &direct}, reg, file);

    std::printf("\n%-32s %9s %9s %9s %9s   %-20s %-20s %-20s %6s\n", "action (medians, ms)", "embedded", "server",
                "1ms srv", "10ms srv", "server/embedded", "1ms srv/embedded", "10ms srv/embedded", "trips");
    for (int a = 0; a < kActionCount; ++a) {
        std::vector<std::vector<double>> ms(sides.size());
        for (size_t s = 0; s < sides.size(); ++s)
            for (const Day& d : days[s])
                ms[s].push_back(d.ms[static_cast<size_t>(a)]);
        std::printf("%-32s %9s %9s %9s %9s   %-20s %-20s %-20s %6llu\n", kActions[a],
                    qPrintable(fixed(bench::median(ms[0]), 1)), qPrintable(fixed(bench::median(ms[1]), 1)),
                    qPrintable(fixed(bench::median(ms[2]), 1)), qPrintable(fixed(bench::median(ms[3]), 1)),
                    qPrintable(bench::spreadText(bench::ratios(ms[1], ms[0]))),
                    qPrintable(bench::spreadText(bench::ratios(ms[2], ms[0]))),
                    qPrintable(bench::spreadText(bench::ratios(ms[3], ms[0]))),
                    static_cast<unsigned long long>(counted.trips[static_cast<size_t>(a)]));
    }
    std::printf("peak memory of the process after the days: %s MB\n",
                qPrintable(fixed(static_cast<double>(test::PeakRssBytes()) / (1024.0 * 1024.0), 0)));

    // The list window (year tabs and first screen) as the register grows,
    // on the embedded engine, each size in a program folder of its own.
    if (big > 0) {
        std::printf("\n%-40s %9s\n", "list window, year tabs + first screen", "embedded");
        for (const int size : {1000, contracts, big}) {
            ApplicationDir = dir.path() + QStringLiteral("/list%1/").arg(size);
            makeRegister(ApplicationDir, size, 0);
            test::OfficeDay office(ui);
            if (!office.login(embedded)) {
                std::printf("%d contracts: the login failed: %s\n", size, qPrintable(ui.texts().join(QLatin1Char('|'))));
                continue;
            }
            office.window->hide();
            const double ms = openListMs(runs);
            office.logout();
            std::printf("%-40s %9s\n", qPrintable(QStringLiteral("%1 contracts (ms)").arg(size)),
                        qPrintable(fixed(ms, 1)));
        }
    }
    std::printf("peak memory: %s MB\n",
                qPrintable(fixed(static_cast<double>(test::PeakRssBytes()) / (1024.0 * 1024.0), 0)));
    return 0;
}
