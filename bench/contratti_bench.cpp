// Times the contract list on a register of 100,000 contracts: opening the
// list on one year, the same over every year, a number typed in the grid's
// filter row and a word search in the subject. Each is set beside a plain
// fetch of the same rows (same statement, same values) through db::Query,
// so the ratio is what the data set adds to the client library.
//
//   contratti_bench [contracts] [runs]
#include "core/Globals.h"
#include "core/Tdm.h"
#include "core/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace qrv;

namespace {

const char* const kWords[] = {"MANUTENZIONE", "STRAORDINARIA", "ORDINARIA", "PONTE",    "STRADA",   "COMUNALE",
                              "PROVINCIALE",  "SCUOLA",        "PALESTRA",  "FORNITURA", "SERVIZIO", "MENSA",
                              "ILLUMINAZIONE", "PUBBLICA",     "CIMITERO",  "RESTAURO", "VERDE",    "PARCHEGGIO",
                              "ACQUEDOTTO",   "FOGNATURA",     "LOCAZIONE", "IMMOBILE", "CONCESSIONE", "AREA"};
constexpr int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

double medianMs(int runs, const std::function<void()>& work)
{
    work();  // warm the page cache and the statement cache
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void fill(int contracts)
{
    auto* rnd = QRandomGenerator::global();
    db::Query ins(dm->Database, dm->Transaction,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, NUMERO_CIG, "
                  "STATO, UTENTE_ID, UFFICIO_ID, DATA_CREAZIONE, DATA_CONTRATTO, OGGETTO_CONTRATTO) values "
                  "(:ID, :TIPO, :ANNO, :ANNO, :NUM, :CIG, :STATO, :UT, :UF, :CREA, :DATA, :OGG)");
    const char* tipi[] = {"ARC", "SP", "A1524190"};
    const char* stati[] = {"B", "P", "C"};
    for (int uf = 1; uf <= 8; ++uf)
        db::Query::exec(dm->Database, dm->Transaction, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :N)",
                        {{"I", uf}, {"N", QStringLiteral("UFFICIO %1").arg(uf)}});
    const QDateTime start(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 1; i <= contracts; ++i) {
        const int anno = 2015 + (i - 1) * 10 / contracts;  // ten years, in creation order
        QStringList words;
        const int n = 4 + static_cast<int>(rnd->bounded(8));
        for (int w = 0; w < n; ++w)
            words << QLatin1String(kWords[rnd->bounded(kWordCount)]);
        ins.bind("ID", i)
            .bind("TIPO", QLatin1String(tipi[i % 3]))
            .bind("ANNO", anno)
            .bind("NUM", QString::number(i % 5000 + 1))
            .bind("CIG", QStringLiteral("Z%1").arg(rnd->bounded(100000000u), 9, 10, QLatin1Char('0')))
            .bind("STATO", QLatin1String(stati[rnd->bounded(3)]))
            .bind("UT", 1 + static_cast<int>(rnd->bounded(20)))
            .bind("UF", 1 + static_cast<int>(rnd->bounded(8)))
            .bind("CREA", start.addSecs(static_cast<qint64>(i) * 3000))
            .bind("DATA", QDate(anno, 1, 1).addDays(rnd->bounded(360)))
            .bind("OGG", words.join(QLatin1Char(' ')));
        ins.execute();
        if (i % 10000 == 0)
            dm->Transaction.commitRetaining();
    }
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("set generator GEN_CONTRATTI_ID to %1").arg(contracts));
    dm->Transaction.commit();
}

struct Scenario {
    const char* name;
    ContrattiFilter filter;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("FIREBIRD_LOCK"))
        setenv("FIREBIRD_LOCK", "/tmp/qrv-fblock-bench", 0);
    QApplication app(argc, argv);
    const int contracts = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    db::ConnectParams p;
    p.database = dir.filePath(QStringLiteral("contratti_bench.fdb"));
    p.userName = QStringLiteral("SYSDBA");
    schema::createMainDatabase(p, {QStringLiteral("ADMIN"), QStringLiteral("bench-pw")});

    Tdm data;
    data.Database.open(p);
    UserLogged.user_id = 1;
    UserLogged.username = QStringLiteral("ADMIN");
    UserLogged.profilo = QStringLiteral("A");

    QElapsedTimer t;
    t.start();
    fill(contracts);
    std::printf("%d contracts written in %.1f s\n", contracts, static_cast<double>(t.elapsed()) / 1000.0);

    std::vector<Scenario> scenarios;
    {
        ContrattiFilter f;
        f.anno = 2024;
        scenarios.push_back({"open the list (one year tab)", f});
    }
    scenarios.push_back({"open the list (every year)", ContrattiFilter()});
    {
        ContrattiFilter f;
        f.anno = 2024;
        f.searchFields.numero = QStringLiteral("123");
        scenarios.push_back({"number filter \"123\" (one year)", f});
    }
    {
        ContrattiFilter f;
        f.searchFields.numero = QStringLiteral("123");
        scenarios.push_back({"number filter \"123\" (every year)", f});
    }
    {
        ContrattiFilter f;
        TSearchPanelOptions o;
        o.oggetto = QStringLiteral("ponte strada");
        o.oggetto_option = QStringLiteral("T");
        f.searchOptions = o;
        scenarios.push_back({"subject words \"ponte strada\", all (T)", f});
    }
    {
        ContrattiFilter f;
        TSearchPanelOptions o;
        o.oggetto = QStringLiteral("cimitero");
        o.oggetto_option = QStringLiteral("A");
        f.searchOptions = o;
        scenarios.push_back({"subject word \"cimitero\" (A)", f});
    }

    // The same statements without the two text blobs (the grid shows
    // neither), to tell what reading them costs.
    QStringList plainColumns;
    {
        db::Query cols(dm->Database, dm->Transaction, "select * from CONTRATTI where 1 = 0");
        cols.execute();
        for (const db::Column& c : cols.columns())
            if (c.name != QLatin1String("OGGETTO_CONTRATTO") && c.name != QLatin1String("TESTO_ATTO"))
                plainColumns << QStringLiteral("C.") + c.name;
    }

    std::printf("%-42s %7s %10s %10s %7s %14s\n", "scenario", "rows", "list ms", "Query ms", "ratio",
                "no-blobs ms");
    for (const Scenario& s : scenarios) {
        const SqlCondition q = BuildContrattiQuery(s.filter, UserLogged.user_id, UserLogged.profilo);
        int listRows = 0;
        std::size_t plainRows = 0;
        const double listMs = medianMs(runs, [&] {
            dm->ContrattiOpen(s.filter);
            listRows = dm->ContrattiDataSet()->recordCount();
        });
        const double plainMs = medianMs(runs, [&] {
            db::Query plain(dm->Database, dm->Transaction, q.text);
            for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
                plain.bind(it.key(), it.value());
            plainRows = plain.fetchAll().size();
        });
        QString noBlobs = q.text;
        noBlobs.replace(QStringLiteral("select C.*,"), QStringLiteral("select ") + plainColumns.join(", ") + ",");
        const double noBlobMs = medianMs(runs, [&] {
            db::Query plain(dm->Database, dm->Transaction, noBlobs);
            for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
                plain.bind(it.key(), it.value());
            plain.fetchAll();
        });
        if (static_cast<std::size_t>(listRows) != plainRows)
            std::printf("  (row counts differ: %d / %zu)\n", listRows, plainRows);
        std::printf("%-42s %7d %10.1f %10.1f %7.2f %14.1f\n", s.name, listRows, listMs, plainMs, listMs / plainMs,
                    noBlobMs);
    }
    dm->ContrattiDataSet()->close();
    dm->Transaction.commit();
    data.Database.close();
    return 0;
}
