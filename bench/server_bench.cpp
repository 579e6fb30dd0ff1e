// The contract list over a Firebird server on the loopback beside the same
// rows over the embedded engine: a register of 20,000 contracts, opened on
// one year tab and on every year, through the data module's contract list
// (the same call the list window makes). The server is the private instance
// the tests use (Debian's firebird3.0-server, started on 127.0.0.1).
//
//   server_bench [contracts] [runs]
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "support/FbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace qrv;
using bench::fixed;

namespace {

// Ten years of contracts of the three kinds, each "ARC" numbered once in its year.
void fill(const db::ConnectParams& p, int contracts)
{
    db::Database d;
    d.open(p);
    db::Transaction t(d);
    bench::writeOffices(d, t);
    db::Query ins(d, t,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, NUMERO_CIG, "
                  "STATO, UTENTE_ID, UFFICIO_ID, DATA_CREAZIONE, DATA_CONTRATTO, OGGETTO_CONTRATTO) values "
                  "(:ID, :TIPO, :ANNO, :ANNO, :NUM, :CIG, :STATO, 1, :UF, :CREA, :DATA, :OGG)");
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
            .bind("CREA", start.addSecs(static_cast<qint64>(i) * 3000))
            .bind("DATA", QDate(anno, 1, 1).addDays(i % 360))
            .bind("OGG", QStringLiteral("MANUTENZIONE STRAORDINARIA DELLA STRADA COMUNALE N. %1").arg(i));
        ins.execute();
    }
    db::Query::exec(d, t, QStringLiteral("set generator GEN_CONTRATTI_ID to %1").arg(contracts));
    t.commit();
}

struct Result {
    double oneYear;
    double everyYear;
    int rowsOneYear;
    int rowsEveryYear;
};

Result measure(Tdm& data, const db::ConnectParams& p, int runs)
{
    data.Database.open(p);
    Result r{};
    ContrattiFilter year;
    year.anno = 2024;
    r.oneYear = bench::medianMs(runs, [&] {
        data.ContrattiOpen(year);
        r.rowsOneYear = data.ContrattiDataSet()->recordCount();
    });
    r.everyYear = bench::medianMs(runs, [&] {
        data.ContrattiOpen(ContrattiFilter());
        r.rowsEveryYear = data.ContrattiDataSet()->recordCount();
    });
    data.ContrattiDataSet()->close();
    data.Transaction.commit();
    data.Database.close();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 20000);
    const int runs = bench::argument(argc, argv, 2, 5);

    QTemporaryDir dir;
    const db::ConnectParams local = bench::createDatabase(dir.filePath(QStringLiteral("server_bench.fdb")));
    QElapsedTimer t;
    t.start();
    fill(local, contracts);
    std::printf("%d contracts written in %s s (embedded)\n", contracts,
                qPrintable(fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));

    test::FbServer server;
    const db::ConnectParams remote = server.workstation(server.copyDatabase(local.database, QStringLiteral("QRV.FDB")));
    std::printf("server: %s\n", qPrintable(remote.database));

    Tdm data;
    bench::logInAdmin();
    const Result e = measure(data, local, runs);
    const Result s = measure(data, remote, runs);
    if (e.rowsOneYear != s.rowsOneYear || e.rowsEveryYear != s.rowsEveryYear)
        std::printf("  (row counts differ: %d/%d embedded, %d/%d server)\n", e.rowsOneYear, e.rowsEveryYear,
                    s.rowsOneYear, s.rowsEveryYear);

    std::printf("%-32s %7s %13s %13s %7s\n", "contract list", "rows", "embedded ms", "server ms", "ratio");
    const auto line = [](const char* name, int rows, double embedded, double served) {
        std::printf("%-32s %7d %13s %13s %7s\n", name, rows, qPrintable(fixed(embedded, 1)), qPrintable(fixed(served, 1)),
                    qPrintable(fixed(served / embedded, 2)));
    };
    line("one year tab (2024)", e.rowsOneYear, e.oneYear, s.oneYear);
    line("every year", e.rowsEveryYear, e.everyYear, s.everyYear);
    return 0;
}
