// The backup of a register on a server, taken from a workstation, on the
// server's own machine and over a network of 10 ms a round trip (the tests'
// relay, 5 ms each way): the program's streamed backup (the service's
// backup to "stdout", written by the program into its own owner-only file)
// beside the engine's own tool run on the workstation, "gbak -b" over the
// normal protocol and "gbak -b -se ... stdout" through the service manager
// as the program does it. The sides alternate run by run; the ratios are
// per run, to the faster tool of that run. With "variants" the program's
// stream is also timed with replies of 8 KB and 64 KB (32 KB is the
// program's); "local" or "remote" times one link only (over 10 ms gbak -b
// reads about 60 KB/s: at the full size one run of it takes half an hour).
//
//   netbackup_bench [contracts=25000] [runs=3] [variants|plain] [local|remote|both] [no-b]
#include "bench/BenchSupport.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "services/backup/FbBackupService.h"
#include "support/FbServer.h"
#include "support/Relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace qrv;
using bench::fixed;

namespace {

// Ten years of contracts with deed texts of about 4 KB.
void fill(const db::ConnectParams& p, int contracts)
{
    db::Database d;
    d.open(p);
    db::Transaction t(d);
    bench::writeOffices(d, t);
    db::Query ins(d, t,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, "
                  "UTENTE_ID, UFFICIO_ID, OGGETTO_CONTRATTO, TESTO_ATTO) values "
                  "(:ID, 'ARC', :ANNO, :ANNO, :NUM, 'C', 1, 1, :OGG, :TESTO)");
    const QString deed = QStringLiteral("L'anno duemila, il giorno, in questa sede comunale, davanti a me, segretario "
                                        "generale del Comune, sono comparsi i signori qui di seguito indicati. ");
    for (int i = 1; i <= contracts; ++i) {
        const int anno = 2015 + (i - 1) * 10 / contracts;
        ins.bind("ID", i)
            .bind("ANNO", anno)
            .bind("NUM", QString::number(i))
            .bind("OGG", QStringLiteral("Manutenzione straordinaria, lotto %1").arg(i))
            .bind("TESTO", QStringLiteral("REPERTORIO N. %1 - ").arg(i) + deed.repeated(22 + i % 7));
        ins.execute();
        if (i % 5000 == 0)
            t.commitRetaining();
    }
    t.commit();
    d.close();
}

// An owner-only file, created new, as the program writes its backups.
int ownerOnlyFile(const QString& path)
{
    QFile::remove(path);
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

void runTool(const QStringList& args, const QString& password, const QString& stdoutFile = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), password);
    p.setProcessEnvironment(env);
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(QStringLiteral("gbak"), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        std::fprintf(stderr, "  gbak %s: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
}

struct Side {
    const char* name;
    std::function<void()> run;
    QString file;
};

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 25000);
    const int runs = bench::argument(argc, argv, 2, 3);
    const bool variants = argc > 3 && QByteArray(argv[3]) == "variants";
    // "no-b": without gbak -b (the tool compared is then gbak -se alone).
    const bool withClientGbak = !(argc > 5 && QByteArray(argv[5]) == "no-b");

    QTemporaryDir dir;
    const db::ConnectParams local = bench::createDatabase(dir.filePath(QStringLiteral("fill.fdb")));
    QElapsedTimer t;
    t.start();
    fill(local, contracts);
    test::FbServer server;
    const QString path = server.copyDatabase(local.database, QStringLiteral("QRV.FDB"));
    QFile::remove(local.database);
    std::printf("%d contracts written in %s s; database on the server %s MB\n", contracts,
                qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)),
                qPrintable(fixed(static_cast<double>(QFileInfo(server.dataFolder() + QStringLiteral("QRV.FDB")).size()) / 1e6, 1)));

    const QString password = server.sysdbaPassword();
    const auto measure = [&](const QString& host, test::Relay* relay, const char* link) {
        const QString program = dir.filePath(QStringLiteral("program.fbk"));
        const QString clientGbak = dir.filePath(QStringLiteral("gbak-b.fbk"));
        const QString serviceGbak = dir.filePath(QStringLiteral("gbak-se.fbk"));
        const backup::ServiceAccount account{host, QStringLiteral("SYSDBA"), password};
        const auto stream = [&](const QString& file, int replyBytes) {
            const int fd = ownerOnlyFile(file);
            try {
                backup::StreamBackup(account, path, fd, {}, backup::kBackupStallMillis, replyBytes);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "  stream: %s\n", e.what());
            }
            ::close(fd);
        };
        std::vector<Side> sides = {
            {"program (service stdout)", [&] { stream(program, 0); }, program},
            {"gbak -b on the workstation",
             [&] {
                 QFile::remove(clientGbak);
                 runTool({QStringLiteral("-b"), host + QLatin1Char(':') + path, clientGbak}, password);
             },
             clientGbak},
            {"gbak -b -se service_mgr stdout",
             [&] {
                 runTool({QStringLiteral("-b"), QStringLiteral("-se"), host + QStringLiteral(":service_mgr"), path,
                          QStringLiteral("stdout")},
                         password, serviceGbak);
             },
             serviceGbak},
        };
        if (!withClientGbak)
            sides.erase(sides.begin() + 1);
        if (variants) {
            for (int bytes : {8192, 65535}) {
                const QString file = dir.filePath(QStringLiteral("program-%1.fbk").arg(bytes));
                sides.push_back({bytes == 8192 ? "program, 8 KB replies" : "program, 64 KB replies",
                                 [&, file, bytes] { stream(file, bytes); }, file});
            }
        }
        std::vector<std::function<void()>> work;
        std::vector<quint64> trips(sides.size(), 0);
        for (std::size_t i = 0; i < sides.size(); ++i)
            work.push_back([&, i] {
                if (relay)
                    relay->resetCount();
                sides[i].run();
                if (relay)
                    trips[i] = relay->roundTrips();
            });
        const auto ms = bench::alternateMs(runs, work, false);
        // Per run, the faster of the tools.
        const std::size_t tools = withClientGbak ? 2 : 1;
        std::vector<double> fasterTool;
        for (int r = 0; r < runs; ++r) {
            double faster = ms[1][static_cast<std::size_t>(r)];
            for (std::size_t k = 2; k <= tools; ++k)
                faster = std::min(faster, ms[k][static_cast<std::size_t>(r)]);
            fasterTool.push_back(faster);
        }
        std::printf("\n%s (medians of %d, ms)\n", link, runs);
        std::printf("%-38s %10s %8s %10s %10s  %s\n", "side", "ms", "MB", "MB/s", "trips", "/ faster tool");
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const double m = bench::median(ms[i]);
            const double mb = static_cast<double>(QFileInfo(sides[i].file).size()) / 1e6;
            std::printf("%-38s %10s %8s %10s %10s  %s\n", sides[i].name, qPrintable(fixed(m, 0)),
                        qPrintable(fixed(mb, 1)), qPrintable(fixed(mb / (m / 1000.0), 1)),
                        relay ? qPrintable(QString::number(trips[i])) : "-",
                        qPrintable(bench::spreadText(bench::ratios(ms[i], fasterTool))));
        }
        std::fflush(stdout);
    };

    const QByteArray only = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    if (only != "remote")
        measure(server.host(), nullptr, "on the server's machine");
    if (only != "local") {
        test::Relay relay(server.port(), std::chrono::microseconds(5000));
        measure(relay.host(), &relay, "over 10 ms a round trip");
    }
    return 0;
}
