// A working day of the legal office on four sides: the embedded engine, the
// private test server on the loopback, and the same server behind the relay
// at 1 ms and at 10 ms a round trip. Every action runs through the real
// windows (login to the first paint of the contract list, opening contracts
// in the editor, row clicks, back to the list, attaching a 1 MB file, the
// Mod. 69 form opened and cancelled, saving unchanged and with a change, the
// envelope list opened to its first paint), a day on paper registrations
// and one on telematic ones. The register: deed texts of 1-4 KB over ten
// years, each year with its document database; the newest three contracts
// paper registrations, the three before them telematic ones, each with
// parties (ten the newest of each kind, three the others), two
// attachments, its original and signed files, the secretary, a deal group
// and an F23; the paper ones two Mod. 69, the telematic ones a payment
// mode, notes of 1-2 KB on their deal group, the deal's parties and tax
// lines; 300 M.U.I. envelopes. The sides alternate run by run (the first
// side rotating, and on each side the first kind); the ratios are per pair
// of runs; the round trips are counted by the relay. Then the contract list window (year
// tabs and first screen) at growing registers, embedded and at 10 ms, and the
// process's peak memory.
//
//   office_bench                 short run: 2,000 contracts, lists of 1,000 and 20,000, 3 runs
//   office_bench full            20,000 contracts, lists of 1,000, 20,000 and 100,000, 5 runs
//   office_bench list            only the list window, at the full sizes
//   office_bench <contracts> <runs> <list sizes...>
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScriptedUi.h"
#include "filings/mui/TfrmPlichiMUI_XML.h"
#include "register/contracts/list/TfrmContratti.h"
#include "shell/office_day_fixture.h"
#include "support/FbServer.h"
#include "support/PeakMemory.h"
#include "support/Relay.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

// The actions of a day; a day of telematic registrations has no Mod. 69
// (the editor has no page for it there).
const char* const kActions[] = {"login to the contract list", "open a contract", "open a second contract",
                                "row click", "back to the list", "attach a 1 MB file",
                                "open / cancel the Mod. 69 form", "save unchanged", "save a 1 MB change",
                                "open the envelope list"};
constexpr int kMod69Action = 6;
constexpr int kActionCount = static_cast<int>(sizeof(kActions) / sizeof(kActions[0]));
constexpr int kYears = 10;
constexpr int kEnvelopes = 300;
const QString kAdminPassword = QStringLiteral("bench-pw");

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

// With QRV_SQL_TRACE set, the trace counts the round trips of the relay of
// the action under way, and each action ends with its count.
test::Relay* tracedRelay = nullptr;
unsigned long long tracedTrips() { return tracedRelay ? tracedRelay->roundTrips() : 0; }

// One working day through the windows, on the contracts of one kind of
// registration.
Day runDay(ui::ScriptedUi& ui, const Side& side, const test::OfficeRegister& reg, const QString& file,
           test::Registration kind)
{
    const std::vector<int>& contracts = test::detailedOf(reg, kind);
    const bool mod69 = kind == test::Registration::Paper;
    Day day;
    QElapsedTimer t;
    int current = 0;
    const auto begin = [&](int action) {
        current = action;
        tracedRelay = side.relay;
        if (side.relay)
            side.relay->resetCount();
        t.restart();
    };
    const auto end = [&] {
        test::settleEvents();
        day.ms[static_cast<size_t>(current)] = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (side.relay)
            day.trips[static_cast<size_t>(current)] = side.relay->roundTrips();
        if (db::sqlTraceOn())
            std::fprintf(stderr, "[sql] ==== %s, %s, %s: %llu round trips\n", side.name,
                         test::registrationName(kind), kActions[current],
                         static_cast<unsigned long long>(tracedTrips()));
    };
    test::OfficeDay office(ui);
    begin(0);
    if (!office.login(side.connection)) {
        std::fprintf(stderr, "%s: login failed: %s\n", side.name, qPrintable(ui.texts().join(QLatin1Char('|'))));
        std::exit(1);
    }
    end();
    office.click(contracts[2]);
    begin(1);
    office.edit(contracts[0], end, [&](TdlgContratti& e) {
        begin(4);
        e.aAnnulla->trigger();
        return e.result();
    });
    end();
    begin(3);
    office.click(contracts[2]);
    end();
    begin(2);
    office.edit(contracts[1], end, [&](TdlgContratti& e) {
        if (mod69) {
            // The page first (its list read), then the form.
            e.SelectSection(Section::Modello69);
            begin(kMod69Action);
            office.openAndCancelMod69(e);
            end();
        }
        begin(7);
        e.Salva();
        return e.result();
    });
    end();
    office.edit(contracts[2], nullptr, [&](TdlgContratti& e) {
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
    // The envelope list, chosen in the navigation tree, to its first paint.
    begin(9);
    office.window->gTree->setCurrentItem(office.window->gest_PlichiMUI);
    if (!qobject_cast<TfrmPlichiMUI_XML*>(office.window->WorkSpaceList())) {
        std::fprintf(stderr, "%s: the envelope list did not open\n", side.name);
        std::exit(1);
    }
    office.window->grab();
    end();
    office.logout();
    return day;
}

// A 1 MB file beside the program.
QString writeMegabyte(const QString& path, const char* head)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray mb(1024 * 1024, 'x');
    mb.prepend(head);
    f.write(mb);
    return path;
}

// A main database beside the program (the embedded engine's place), open on
// the data module's connection.
void createMain(const QString& appDir)
{
    QDir().mkpath(appDir + QStringLiteral("Database"));
    const QString path = appDir + QStringLiteral("Database/QRV.FDB");
    QFile::remove(path);
    QFile marker(appDir + QLatin1String(kEmbeddedEngineMarker));
    marker.open(QIODevice::WriteOnly);
    dm->Database.open(bench::createDatabase(path));
}

// The day's register: the test's office register (the newest contracts
// with every kind of detail) with a signed file for each detailed contract,
// a document database for each of its years and the envelopes.
test::OfficeRegister makeDayRegister(const QString& appDir, int contracts)
{
    createMain(appDir);
    test::OfficeRegister reg = test::writeOfficeRegister(contracts, 3, kYears, 3);
    db::Database& d = dm->Database;
    db::Transaction& t = dm->Transaction;
    const int last = QDate::currentDate().year();
    TFileStorageManager& fs = *dm->FileStorage;
    for (int y = last - kYears + 1; y <= last; ++y)
        if (!fs.ConnectYear(y)) {
            std::fprintf(stderr, "the document database of %d was not created\n", y);
            std::exit(1);
        }
    if (!test::writeSignedFiles(reg, writeMegabyte(appDir + QStringLiteral("atto.pdf.p7m"), "0\x80\x06\x09"))) {
        std::fprintf(stderr, "the signed files were not stored: %s\n", qPrintable(fs.LastCommitError));
        std::exit(1);
    }
    // The envelopes: registration and debt integration, drafts and sent
    // ones, each with one or two of the register's contracts.
    const int first = reg.oldest;
    for (int e = 1; e <= kEnvelopes; ++e) {
        const int id = db::Query::scalar(d, t, "select gen_id(GEN_PLICHI_MUI_ID, 1) from RDB$DATABASE").toInt();
        const int year = last - (kEnvelopes - e) * kYears / kEnvelopes;
        db::Query::exec(d, t,
                        "insert into PLICHI_MUI (PLICHI_MUI_ID, PROGR, DATATIME_CREAZIONE, UTENTE_ID, UFFICIO_ID, STATO, "
                        "DISABILITA_PAGAMENTO_TELEMATICO, SEGRETARIO_ACCETTAZIONE_PEC, DBYEAR, PLICO_TIPO) "
                        "values (:I, :P, :D, 1, :U, :S, 'N', 'S', :Y, :T)",
                        {{"I", id},
                         {"P", e},
                         {"D", QDateTime(QDate(year, 1, 1).addDays(e % 360), QTime(9, 0))},
                         {"U", 1 + e % 8},
                         {"S", e > kEnvelopes - 20 ? QStringLiteral("B") : QStringLiteral("C")},
                         {"Y", year},
                         {"T", e % 10 == 0 ? QVariant(QStringLiteral("I")) : QVariant()}});
        for (int k = 0; k < 1 + e % 2; ++k)
            db::Query::exec(d, t,
                            "insert into PLICHI_MUI_CONTRATTI (PLICHI_MUI_CONTRATTI_ID, PLICHI_MUI_ID, CONTRATTO_ID, "
                            "NORD) values (gen_id(GEN_PLICHI_MUI_CONTRATTI_ID, 1), :P, :C, :N)",
                            {{"P", id}, {"C", first + (e * 7 + k) % std::max(contracts, 1)}, {"N", k + 1}});
    }
    t.commit();
    fs.Disconnect();
    dm->CloseDatabase();
    return reg;
}

// A register of `contracts` contracts for the list window, written in one
// statement (deed texts of 1-4 KB, over ten years, the newest last); each
// size makes a different register.
void makeListRegister(const QString& appDir, int contracts)
{
    createMain(appDir);
    for (int u = 1; u <= 8; ++u)
        test::insertUfficio(u, QStringLiteral("UFFICIO %1").arg(u));
    db::Query::exec(
        dm->Database, dm->Transaction,
        QStringLiteral(
            "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, UFFICIO_ID, "
            "OGGETTO_CONTRATTO, TESTO_ATTO, DATA_CONTRATTO, DATA_CREAZIONE) "
            "select gen_id(GEN_CONTRATTI_ID, 1), 'ARC', ANNO, ANNO, I, 'B', 1 + mod(I, 8), "
            "'MANUTENZIONE STRAORDINARIA DELLA STRADA COMUNALE N. ' || I, "
            "lpad('', 1000 + mod(I, 4) * 1000, 'REPERTORIO N. ' || I || ' - L''anno duemila, il giorno, in questa "
            "sede comunale, davanti a me, segretario generale del Comune, sono comparsi i signori qui indicati. '), "
            "dateadd(mod(I, 360) day to cast(ANNO || '-01-01' as date)), "
            "dateadd(I minute to cast(ANNO || '-01-01 08:00' as timestamp)) from ("
            "select K as I, extract(year from current_date) - ((%1 - K) * %2 / %1) as ANNO from ("
            "with recursive R (D) as (select 0 from RDB$DATABASE union all select D + 1 from R where D < 999) "
            "select A.D * 1000 + B.D + 1 as K from R A cross join R B) where K <= %1) order by I")
            .arg(contracts)
            .arg(kYears));
    // Its document databases take numbers of their own: on the server they
    // lie beside those of the other registers.
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("set generator GEN_DBFS_ID to %1").arg(contracts));
    dm->Transaction.commit();
    dm->CloseDatabase();
}

// The list window's year tabs and first screen, as the window opens them,
// on the register logged in: the median ms, and the round trips of one open.
struct ListOpen {
    double ms = 0;
    double cpuMs = 0;  // of the whole process (the embedded engine works in it)
    quint64 trips = 0;
};
double cpuMsNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
ListOpen openList(int runs, test::Relay* relay)
{
    const auto open = [] {
        TfrmContratti list;
        list.OpenData();
        list.grab();
    };
    open();  // warms the page cache and the statement cache
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double c = cpuMsNow();
        t.start();
        open();
        wall.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMsNow() - c);
    }
    ListOpen r;
    r.ms = bench::median(wall);
    r.cpuMs = bench::median(cpu);
    if (relay) {
        tracedRelay = relay;
        relay->resetCount();
        if (db::sqlTraceOn())
            std::fprintf(stderr, "[sql] ==== list window\n");
        open();
        r.trips = relay->roundTrips();
    }
    return r;
}

QString msText(double ms) { return ms >= 1000 ? fixed(ms / 1000, 2) + QStringLiteral(" s") : fixed(ms, 1) + QStringLiteral(" ms"); }

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    db::setSqlTraceProbe(&tracedTrips);
    const bool listOnly = argc > 1 && std::strcmp(argv[1], "list") == 0;
    const bool full = listOnly || (argc > 1 && std::strcmp(argv[1], "full") == 0);
    int contracts = full ? 20000 : 2000;
    int runs = full ? 5 : 3;
    std::vector<int> listSizes = full ? std::vector<int>{1000, 20000, 100000} : std::vector<int>{1000, 20000};
    if (!full && argc > 1) {
        contracts = bench::argument(argc, argv, 1, contracts);
        runs = bench::argument(argc, argv, 2, runs);
        if (argc > 3) {
            listSizes.clear();
            for (int i = 3; i < argc; ++i)
                listSizes.push_back(bench::argument(argc, argv, i, 0));
        }
    }

    QTemporaryDir dir;
    const QString dayDir = dir.path() + QStringLiteral("/day/");
    ApplicationDir = dayDir;
    ui::ScriptedUi ui;
    ui.defaultAnswer = ui::Answer::No;
    Tdm data;
    LocalSettings.Directory.FileTempDir = dayDir;

    test::FbServer server;
    test::Relay direct(server.port());  // counts without delay
    test::Relay slow1(server.port(), std::chrono::microseconds(500));
    test::Relay slow10(server.port(), std::chrono::microseconds(5000));
    const auto through = [&](test::Relay* relay, const QString& path) {
        test::OfficeConnection c;
        c.server = relay ? relay->host() : server.host();
        c.path = path;
        c.dbPassword = server.sysdbaPassword();
        c.adminPassword = kAdminPassword;
        return c;
    };
    test::OfficeConnection embedded;
    embedded.embedded = true;
    embedded.adminPassword = kAdminPassword;
    // The working day.
    if (!listOnly) {
        QElapsedTimer t;
        t.start();
        const test::OfficeRegister reg = makeDayRegister(dayDir, contracts);
        std::printf("%d contracts over %d years (deed texts of 1-4 KB; the newest three paper registrations and "
                    "three telematic ones with parties, attachments, their files, a deal group, Mod. 69 or the "
                    "deal's parties, and an F23), %d document databases and %d envelopes written in %s s\n",
                    contracts, kYears, kYears, kEnvelopes, qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));
        const QString file = writeMegabyte(dayDir + QStringLiteral("planimetria.pdf"), "%PDF-1.4\n");

        // The server holds copies of the main database and of its yearly ones.
        const QString remote = server.copyDatabase(dayDir + QStringLiteral("Database/QRV.FDB"), QStringLiteral("QRV.FDB"));
        for (const QFileInfo& fs : QDir(dayDir + QStringLiteral("Database")).entryInfoList({QStringLiteral("QRVFS_*.FDB")}))
            server.copyDatabase(fs.filePath(), fs.fileName());
        std::vector<Side> sides = {{"embedded", embedded, nullptr},
                                   {"server", through(nullptr, remote), nullptr},
                                   {"1 ms srv", through(&slow1, remote), &slow1},
                                   {"10 ms srv", through(&slow10, remote), &slow10}};

        // The days, side after side in each run, the first side rotating;
        // on each side a day of paper registrations and one of telematic
        // ones, the first kind alternating.
        const test::Registration kinds[] = {test::Registration::Paper, test::Registration::Telematic};
        std::vector<std::vector<Day>> days[2] = {std::vector<std::vector<Day>>(sides.size()),
                                                 std::vector<std::vector<Day>>(sides.size())};
        for (int run = 0; run <= runs; ++run) {
            for (size_t k = 0; k < sides.size(); ++k) {
                const size_t s = (k + static_cast<size_t>(run)) % sides.size();
                for (int j = 0; j < 2; ++j) {
                    const int kind = (j + run) % 2;
                    Day d = runDay(ui, sides[s], reg, file, kinds[kind]);
                    if (run > 0)  // the first run warms the caches
                        days[kind][s].push_back(d);
                }
            }
        }
        for (int kind = 0; kind < 2; ++kind) {
            // Round trips, counted once more on the loopback relay.
            const Day counted =
                runDay(ui, {"counted", through(&direct, remote), &direct}, reg, file, kinds[kind]);
            std::printf("\n%d contracts, a day of %s registrations, medians of %d runs (ms)\n", contracts,
                        test::registrationName(kinds[kind]), runs);
            std::printf("%-32s %9s %9s %9s %9s   %-20s %-20s %-20s %6s\n", "action", "embedded", "server", "1ms srv",
                        "10ms srv", "server/embedded", "1ms srv/embedded", "10ms srv/embedded", "trips");
            for (int a = 0; a < kActionCount; ++a) {
                if (a == kMod69Action && kinds[kind] == test::Registration::Telematic)
                    continue;
                std::vector<std::vector<double>> ms(sides.size());
                for (size_t s = 0; s < sides.size(); ++s)
                    for (const Day& d : days[kind][s])
                        ms[s].push_back(d.ms[static_cast<size_t>(a)]);
                std::printf("%-32s %9s %9s %9s %9s   %-20s %-20s %-20s %6llu\n", kActions[a],
                            qPrintable(fixed(bench::median(ms[0]), 1)), qPrintable(fixed(bench::median(ms[1]), 1)),
                            qPrintable(fixed(bench::median(ms[2]), 1)), qPrintable(fixed(bench::median(ms[3]), 1)),
                            qPrintable(bench::spreadText(bench::ratios(ms[1], ms[0]))),
                            qPrintable(bench::spreadText(bench::ratios(ms[2], ms[0]))),
                            qPrintable(bench::spreadText(bench::ratios(ms[3], ms[0]))),
                            static_cast<unsigned long long>(counted.trips[static_cast<size_t>(a)]));
            }
        }
        std::printf("peak memory of the process after the days: %s MB\n",
                    qPrintable(fixed(static_cast<double>(test::PeakRssBytes()) / (1024.0 * 1024.0), 0)));
        std::fflush(stdout);
    }

    // The list window (year tabs and first screen) as the register grows,
    // embedded and through the relay at 10 ms, each size in a program folder
    // of its own. The sizes alternate round by round (the first size
    // rotating), each round logging in to each and timing a few opens, so
    // that a change of the machine's load falls on every size alike; the
    // ratios to the first size are taken per round.
    if (!listSizes.empty()) {
        const size_t n = listSizes.size();
        QStringList folders, copies;
        for (const int size : listSizes) {
            folders << dir.path() + QStringLiteral("/list%1/").arg(size);
            makeListRegister(folders.back(), size);
            copies << server.copyDatabase(folders.back() + QStringLiteral("Database/QRV.FDB"),
                                          QStringLiteral("LIST%1.FDB").arg(size));
        }
        std::vector<std::vector<double>> ms[2] = {std::vector<std::vector<double>>(n),
                                                  std::vector<std::vector<double>>(n)};
        std::vector<std::vector<double>> cpu(n);  // embedded
        std::vector<quint64> trips(n, 0);
        for (int round = 0; round < runs; ++round) {
            for (size_t k = 0; k < n; ++k) {
                const size_t i = (k + static_cast<size_t>(round)) % n;
                ApplicationDir = folders[static_cast<qsizetype>(i)];
                const test::OfficeConnection where[2] = {embedded, through(&slow10, copies[static_cast<qsizetype>(i)])};
                for (int s = 0; s < 2; ++s) {
                    test::OfficeDay office(ui);
                    if (!office.login(where[s])) {
                        std::printf("%d contracts: the login failed: %s\n", listSizes[i],
                                    qPrintable(ui.texts().join(QLatin1Char('|'))));
                        return 1;
                    }
                    office.window->hide();
                    const ListOpen at = openList(5, s == 1 && round == 0 ? &slow10 : nullptr);
                    ms[s][i].push_back(at.ms);
                    if (s == 0)
                        cpu[i].push_back(at.cpuMs);
                    if (s == 1 && round == 0)
                        trips[i] = at.trips;
                    office.logout();
                }
            }
        }
        std::printf("\nlist window, year tabs + first screen: medians of %d rounds (each the median of 5 opens)\n",
                    runs);
        std::printf("%-12s %10s %12s %10s %6s   %-20s %-20s %-20s\n", "contracts", "embedded", "embedded CPU",
                    "10 ms srv", "trips", "embedded / first", "CPU / first", "10 ms srv / first");
        for (size_t i = 0; i < n; ++i)
            std::printf("%-12d %10s %12s %10s %6llu   %-20s %-20s %-20s\n", listSizes[i],
                        qPrintable(msText(bench::median(ms[0][i]))), qPrintable(msText(bench::median(cpu[i]))),
                        qPrintable(msText(bench::median(ms[1][i]))), static_cast<unsigned long long>(trips[i]),
                        qPrintable(bench::spreadText(bench::ratios(ms[0][i], ms[0][0]))),
                        qPrintable(bench::spreadText(bench::ratios(cpu[i], cpu[0]))),
                        qPrintable(bench::spreadText(bench::ratios(ms[1][i], ms[1][0]))));
    }
    std::printf("peak memory: %s MB\n",
                qPrintable(fixed(static_cast<double>(test::PeakRssBytes()) / (1024.0 * 1024.0), 0)));
    return 0;
}
