// The contract list over a network beside the embedded engine: the list's
// own query (the one the list window opens) on a register of 20,000
// contracts with both text columns filled, opened on one year tab and on
// every year, over the embedded engine, over the private test server on the
// loopback, and over the same server behind a small proxy of this program
// that holds every packet 0.5 ms each way (1 ms a round trip, an ordinary
// office network) and counts the round trips. The sides alternate run by
// run; the ratios are per pair of runs. Then, at 100,000 contracts, the time
// to the first screen of rows (embedded and over the 1 ms server) and the
// peak memory of a process holding the every-year list open.
//
//   server_bench [contracts] [runs] [big contracts]
//   server_bench --memory <database> lazy|full     (the memory probe, run as a child)
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "support/FbServer.h"
#include "support/PeakMemory.h"
#include "support/Relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qrv;
using bench::fixed;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------
// The register

QString deedText(int i)
{
    QString s = QStringLiteral("REPERTORIO N. %1 - L'anno duemila, il giorno, in questa sede comunale, davanti a me, "
                               "segretario generale del Comune, sono comparsi i signori qui di seguito indicati, "
                               "della cui identità personale io segretario sono certo. ").arg(i);
    return s.repeated(4);
}

// Ten years of contracts of the three kinds, subject and deed text filled.
void fill(const db::ConnectParams& p, int contracts)
{
    db::Database d;
    d.open(p);
    db::Transaction t(d);
    bench::writeOffices(d, t);
    db::Query ins(d, t,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, NUMERO_CIG, "
                  "STATO, UTENTE_ID, UFFICIO_ID, DATA_CREAZIONE, DATA_CONTRATTO, OGGETTO_CONTRATTO, TESTO_ATTO) values "
                  "(:ID, :TIPO, :ANNO, :ANNO, :NUM, :CIG, :STATO, 1, :UF, :CREA, :DATA, :OGG, :TESTO)");
    const char* tipi[] = {"ARC", "SP", "A1524190"};
    const char* stati[] = {"B", "P", "C"};
    const QDateTime start(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 1; i <= contracts; ++i) {
        const int anno = 2015 + (i - 1) * 10 / contracts;
        ins.bind("ID", i)
            .bind("TIPO", QLatin1String(tipi[i % 3]))
            .bind("ANNO", anno)
            .bind("NUM", QString::number(i))
            .bind("CIG", QStringLiteral("Z%1").arg(i, 9, 10, QLatin1Char('0')))
            .bind("STATO", QLatin1String(stati[i % 3]))
            .bind("UF", 1 + i % 8)
            .bind("CREA", start.addSecs(static_cast<qint64>(i) * 3000 * 20000 / contracts))
            .bind("DATA", QDate(anno, 1, 1).addDays(i % 360))
            .bind("OGG", QStringLiteral("MANUTENZIONE STRAORDINARIA DELLA STRADA COMUNALE N. %1").arg(i))
            .bind("TESTO", deedText(i));
        ins.execute();
        if (i % 5000 == 0)
            t.commitRetaining();
    }
    db::Query::exec(d, t, QStringLiteral("set generator GEN_CONTRATTI_ID to %1").arg(contracts));
    t.commit();
}

// The columns the contract list shows.
QVector<db::GridColumn> listColumns()
{
    QVector<db::GridColumn> c;
    for (const char* f : {"STATO", "FLAG_APPALTO", "AVCP_L1902012", "ANNO", "DATA_CREAZIONE", "LK_UTENTE", "LK_UFFICIO",
                          "LK_TIP_CONTRATTO", "DATA_CONTRATTO", "NUMERO_CONTRATTO", "NUMERO_CIG",
                          "DATA_INIZIO_CONTRATTO", "DATA_FINE_CONTRATTO"})
        c.push_back({QLatin1String(f), QLatin1String(f)});
    return c;
}

constexpr int kScreenRows = 40;

// One workstation: its attachment, the list's data set and grid model.
struct Side {
    Side(const db::ConnectParams& p)
    {
        database.open(p);
        transaction = std::make_unique<db::Transaction>(database);
        list = std::make_unique<db::DataSet>(database, *transaction);
        list->setTable(QStringLiteral("CONTRATTI"), QStringLiteral("CONTRATTO_ID"));
        model = std::make_unique<db::DataSetModel>(list.get());
    }
    ~Side()
    {
        model.reset();
        list.reset();
        transaction->commit();
        transaction.reset();
        database.close();
    }
    // Opens the list as the window does and reads what its first screen shows.
    void open(const ContrattiFilter& filter)
    {
        list->close();
        const SqlCondition q = BuildContrattiQuery(filter, UserLogged.user_id, UserLogged.profilo);
        list->setSelectSql(q.text);
        for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
            list->setParam(it.key(), it.value());
        list->open();
        if (model->columns().isEmpty())
            model->setColumns(listColumns());
        for (int r = 0; r < std::min(kScreenRows, model->rowCount()); ++r)
            for (int c = 0; c < model->columnCount(); ++c)
                model->displayText(r, c);
    }
    // As before: every row read at open with both text columns.
    void readEverything(bool on)
    {
        list->setFetchPacket(on ? 0 : db::DataSet::kDefaultFetchPacket);
        list->setEagerBlobFields(on ? QStringList{"OGGETTO_CONTRATTO", "TESTO_ATTO"} : QStringList{});
    }

    db::Database database;
    std::unique_ptr<db::Transaction> transaction;
    std::unique_ptr<db::DataSet> list;
    std::unique_ptr<db::DataSetModel> model;
};

// The child: opens the every-year list on the database and prints its peak memory.
int memoryProbe(const QString& database, bool full)
{
    bench::logInAdmin();
    db::ConnectParams p;
    p.database = database;
    p.userName = QStringLiteral("SYSDBA");
    Side side(p);
    side.readEverything(full);
    QElapsedTimer t;
    t.start();
    side.open(ContrattiFilter());
    std::printf("%lld %lld %d\n", test::PeakRssBytes() / 1024, static_cast<long long>(t.elapsed()), side.list->fetchedCount());
    return 0;
}

struct Measured {
    std::vector<std::vector<double>> ms;  // per side
    std::vector<quint64> trips;           // per run of the delayed side
    int rows = 0;
};

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "--memory")
        return memoryProbe(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "full");

    const int contracts = bench::argument(argc, argv, 1, 20000);
    const int runs = bench::argument(argc, argv, 2, 5);
    const int big = bench::argument(argc, argv, 3, 100000);

    QTemporaryDir dir;
    const db::ConnectParams local = bench::createDatabase(dir.filePath(QStringLiteral("list.fdb")));
    QElapsedTimer t;
    t.start();
    fill(local, contracts);
    std::printf("%d contracts (subject and deed text filled) written in %s s\n", contracts,
                qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));

    test::FbServer server;
    const QString remotePath = server.copyDatabase(local.database, QStringLiteral("QRV.FDB"));
    const db::ConnectParams remote = server.workstation(remotePath);
    test::Relay proxy(server.port(), std::chrono::microseconds(500));
    db::ConnectParams delayed = remote;
    delayed.database = QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(remotePath);
    std::printf("server %s, through the proxy %s (0.5 ms each way)\n\n", qPrintable(remote.database),
                qPrintable(delayed.database));

    bench::logInAdmin();
    Side embedded(local), served(remote), slow(delayed);

    ContrattiFilter oneYear;
    oneYear.anno = 2024;
    const ContrattiFilter everyYear;

    // Opening: the list as it shows (first screen), alternating the three sides.
    const auto compare = [&](const char* name, const ContrattiFilter& f, bool walk) {
        Measured m;
        const auto work = [&](Side& s, bool count) {
            if (count)
                proxy.resetCount();
            s.open(f);
            if (walk)
                m.rows = s.list->recordCount();
            else
                m.rows = s.list->fetchedCount();
            if (count)
                m.trips.push_back(proxy.roundTrips());
        };
        m.ms = bench::alternateMs(runs, {[&] { work(embedded, false); }, [&] { work(served, false); },
                                         [&] { work(slow, true); }});
        const double e = bench::median(m.ms[0]), s = bench::median(m.ms[1]), d = bench::median(m.ms[2]);
        std::vector<double> trips(m.trips.begin() + 1, m.trips.end());  // the first was the warm-up
        std::printf("%-34s %6d %9s %9s %9s   %-20s %-20s %6s\n", name, m.rows, qPrintable(fixed(e, 1)),
                    qPrintable(fixed(s, 1)), qPrintable(fixed(d, 1)),
                    qPrintable(bench::spreadText(bench::ratios(m.ms[1], m.ms[0]))),
                    qPrintable(bench::spreadText(bench::ratios(m.ms[2], m.ms[0]))),
                    qPrintable(fixed(bench::median(trips), 0)));
    };
    std::printf("%-34s %6s %9s %9s %9s   %-20s %-20s %6s\n", "contract list (medians, ms)", "rows", "embedded",
                "server", "1ms srv", "server/embedded", "1ms srv/embedded", "trips");
    compare("open, one year tab (2024)", oneYear, false);
    compare("open, every year", everyYear, false);
    compare("open + every row, one year", oneYear, true);
    compare("open + every row, every year", everyYear, true);

    // As it was: every row and both texts read at open (one run each side).
    for (Side* s : {&embedded, &served, &slow})
        s->readEverything(true);
    {
        const auto once = [&](Side& s, bool count) {
            if (count)
                proxy.resetCount();
            QElapsedTimer w;
            w.start();
            s.open(oneYear);
            return std::make_pair(static_cast<double>(w.nsecsElapsed()) / 1e6, proxy.roundTrips());
        };
        const double e = once(embedded, false).first, s = once(served, false).first;
        const auto [d, trips] = once(slow, true);
        std::printf("%-34s %6d %9s %9s %9s   %-20s %-20s %6llu\n", "before: all rows + texts, one year",
                    embedded.list->fetchedCount(), qPrintable(fixed(e, 1)), qPrintable(fixed(s, 1)),
                    qPrintable(fixed(d, 1)), qPrintable(fixed(s / e, 2) + "x"), qPrintable(fixed(d / e, 2) + "x"),
                    static_cast<unsigned long long>(trips));
    }
    for (Side* s : {&embedded, &served, &slow})
        s->list->close();

    // First screen and memory at the larger size.
    if (big > 0) {
        const db::ConnectParams bigLocal = bench::createDatabase(dir.filePath(QStringLiteral("big.fdb")));
        t.restart();
        fill(bigLocal, big);
        std::printf("\n%d contracts written in %s s\n", big, qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));
        const QString bigRemote = server.copyDatabase(bigLocal.database, QStringLiteral("BIG.FDB"));
        db::ConnectParams bigDelayed = server.workstation(bigRemote);
        bigDelayed.database = QStringLiteral("127.0.0.1/%1:%2").arg(proxy.port()).arg(bigRemote);
        {
        Side e(bigLocal), d(bigDelayed);
        Measured m;
        m.ms = bench::alternateMs(runs, {[&] { e.open(everyYear); }, [&] {
                                             proxy.resetCount();
                                             d.open(everyYear);
                                             m.trips.push_back(proxy.roundTrips());
                                         }});
        std::printf("first screen, every year, %d contracts: embedded %s ms, 1 ms server %s ms (%s, %s trips)\n", big,
                    qPrintable(fixed(bench::median(m.ms[0]), 1)), qPrintable(fixed(bench::median(m.ms[1]), 1)),
                    qPrintable(bench::spreadText(bench::ratios(m.ms[1], m.ms[0]))),
                    qPrintable(fixed(static_cast<double>(m.trips.back()), 0)));
        }

        for (const char* mode : {"lazy", "full"}) {
            QProcess probe;
            probe.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--memory"), bigLocal.database, QLatin1String(mode)});
            probe.waitForFinished(-1);
            const QList<QByteArray> out = probe.readAllStandardOutput().trimmed().split(' ');
            std::printf("peak memory, every-year list open (%s): %s MB, opened in %s ms, %s rows read\n",
                        std::string(mode) == "lazy" ? "first screen, texts when asked" : "as before: all rows and texts",
                        qPrintable(fixed(out.value(0).toDouble() / 1024.0, 0)), out.value(1).constData(),
                        out.value(2).constData());
        }
    }
    return 0;
}
