// Times the contract list on a register of 100,000 contracts: opening the
// list on one year, the same over every year, a number typed in the grid's
// filter row and a word search in the subject. Each is set beside a plain
// fetch of the same rows (same statement, same values) through db::Query,
// so the ratio is what the data set adds to the client library.
//
//   contratti_bench [contracts] [runs]
#include "bench/BenchSupport.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace qrv;

namespace {

// The scenarios in main search for PONTE, STRADA and CIMITERO, so these words must stay in the
// table.
const char* const kWords[] = {"MANUTENZIONE", "STRAORDINARIA", "ORDINARIA", "PONTE",    "STRADA",   "COMUNALE",
                              "PROVINCIALE",  "SCUOLA",        "PALESTRA",  "FORNITURA", "SERVIZIO", "MENSA",
                              "ILLUMINAZIONE", "PUBBLICA",     "CIMITERO",  "RESTAURO", "VERDE",    "PARCHEGGIO",
                              "ACQUEDOTTO",   "FOGNATURA",     "LOCAZIONE", "IMMOBILE", "CONCESSIONE", "AREA"};
constexpr int kWordCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);

// Fills the register through one statement whose values are bound anew for each row. The random
// generator has no fixed seed, so the rows found by the subject searches differ from one start to
// the next, while the years and numbers depend only on the count of contracts.
void fill(int contracts)
{
    auto* rnd = QRandomGenerator::global();
    db::Query ins(dm->Database, dm->Transaction,
                  "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, NUMERO_CIG, "
                  "STATO, UTENTE_ID, UFFICIO_ID, DATA_CREAZIONE, DATA_CONTRATTO, OGGETTO_CONTRATTO) values "
                  "(:ID, :TIPO, :ANNO, :ANNO, :NUM, :CIG, :STATO, :UT, :UF, :CREA, :DATA, :OGG)");
    const char* tipi[] = {"ARC", "SP", "A1524190"};
    const char* stati[] = {"B", "P", "C"};
    // The offices come first, because the contracts below refer to their ids 1 to 8.
    bench::writeOffices(dm->Database, dm->Transaction);
    const QDateTime start(QDate(2015, 1, 1), QTime(8, 0));
    for (int i = 1; i <= contracts; ++i) {
        // With 100,000 contracts, numbers 1 to 10,000 fall in 2015, number 10,001 gives 10 *
        // 10,000 / 100,000 = 1 and so 2016, and the last one falls in 2024. The one-year scenarios
        // ask for 2024, which is reached only with ten contracts or more.
        const int anno = 2015 + (i - 1) * 10 / contracts;  // ten years, in creation order
        QStringList words;
        // From 4 to 11 words; the same word may come up twice.
        const int n = 4 + static_cast<int>(rnd->bounded(8));
        for (int w = 0; w < n; ++w)
            words << QLatin1String(kWords[rnd->bounded(kWordCount)]);
        // The contract number runs from 1 to 5000 and starts again, so with 100,000 contracts each
        // number occurs twice a year. The CIG is Z and nine digits padded with zeros: 1234 becomes
        // Z000001234. At most 359 days are added to 1 January, which keeps the contract date
        // inside its year. The creation times are 3000 seconds apart, and their product is taken
        // in 64 bits because it would pass the int range after some 715,000 contracts.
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
        // Commits in portions but keeps the transaction context, so the prepared insert can go on.
        // The rows after the last full 10,000 are committed at the end of the function.
        if (i % 10000 == 0)
            dm->Transaction.commitRetaining();
    }
    // The ids were given by hand, so the generator is moved to the last one used and its next
    // value is free.
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("set generator GEN_CONTRATTI_ID to %1").arg(contracts));
    dm->Transaction.commit();
}

// One line of the result table. The same filter goes to the contract list and to the plain query,
// so both are asked for the same rows.
struct Scenario {
    const char* name;
    ContrattiFilter filter;
};

// The list of one year (0: every year), with a number typed in the filter row.
ContrattiFilter listFilter(int anno, const QString& numero = QString())
{
    ContrattiFilter f;
    f.anno = anno;
    f.searchFields.numero = numero;
    return f;
}

// The words searched in the subject, with the panel's option ("T" all, "A" any).
ContrattiFilter subjectFilter(const QString& words, const QString& option)
{
    // Only the search panel's part is filled; the year keeps the value of a new filter.
    ContrattiFilter f;
    TSearchPanelOptions o;
    o.oggetto = words;
    o.oggetto_option = option;
    f.searchOptions = o;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform from the environment when it is
    // constructed.
    bench::prepareEnvironment();
    QApplication app(argc, argv);
    const int contracts = bench::argument(argc, argv, 1, 100000);
    const int runs = bench::argument(argc, argv, 2, 5);

    // Declared before the data module, so the folder is removed only after the module is gone.
    QTemporaryDir dir;
    const db::ConnectParams p = bench::createDatabase(dir.filePath(QStringLiteral("contratti_bench.fdb")));

    Tdm data;
    // fill() works through dm, so the data module must exist and its database be open before it is
    // called.
    data.Database.open(p);
    bench::logInAdmin();

    QElapsedTimer t;
    t.start();
    fill(contracts);
    std::printf("%d contracts written in %s s\n", contracts,
                qPrintable(bench::fixed(static_cast<double>(t.elapsed()) / 1000.0, 1)));

    const std::vector<Scenario> scenarios = {
        {"open the list (one year tab)", listFilter(2024)},
        {"open the list (every year)", listFilter(0)},
        {"number filter \"123\" (one year)", listFilter(2024, QStringLiteral("123"))},
        {"number filter \"123\" (every year)", listFilter(0, QStringLiteral("123"))},
        {"subject words \"ponte strada\", all (T)", subjectFilter(QStringLiteral("ponte strada"), QStringLiteral("T"))},
        {"subject word \"cimitero\" (A)", subjectFilter(QStringLiteral("cimitero"), QStringLiteral("A"))},
    };

    // The same statements without the two text blobs (the grid shows
    // neither), to tell what reading them costs.
    QStringList plainColumns;
    {
        // The condition is false for every row, so nothing is fetched, but the executed statement
        // still describes its columns. The prefix C. is the alias the list statement uses for the
        // table.
        db::Query cols(dm->Database, dm->Transaction, "select * from CONTRATTI where 1 = 0");
        cols.execute();
        for (const db::Column& c : cols.columns())
            if (c.name != QLatin1String("OGGETTO_CONTRATTO") && c.name != QLatin1String("TESTO_ATTO"))
                plainColumns << QStringLiteral("C.") + c.name;
    }

    std::printf("%-42s %7s %10s %10s %7s %14s\n", "scenario", "rows", "list ms", "Query ms", "ratio",
                "no-blobs ms");
    for (const Scenario& s : scenarios) {
        // Built once, outside the timed calls, so the plain side is not charged for composing the
        // text.
        const SqlCondition q = BuildContrattiQuery(s.filter, UserLogged.user_id, UserLogged.profilo);
        int listRows = 0;
        std::size_t plainRows = 0;
        // Five runs mean six calls, as the first only warms the caches. The row count kept is that
        // of the last call.
        const double listMs = bench::medianMs(runs, [&] {
            dm->ContrattiOpen(s.filter);
            listRows = dm->ContrattiDataSet()->recordCount();
        });
        const double plainMs = bench::medianMs(runs, [&] {
            // The query object is made inside the timed call, so each run pays for preparing,
            // binding and fetching.
            db::Query plain(dm->Database, dm->Transaction, q.text);
            for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
                plain.bind(it.key(), it.value());
            plainRows = plain.fetchAll().size();
        });
        QString noBlobs = q.text;
        // Depends on the exact text "select C.*," in the statement from BuildContrattiQuery. If
        // that spelling changes, nothing is replaced and this column times the full statement
        // again.
        noBlobs.replace(QStringLiteral("select C.*,"), QStringLiteral("select ") + plainColumns.join(", ") + ",");
        const double noBlobMs = bench::medianMs(runs, [&] {
            db::Query plain(dm->Database, dm->Transaction, noBlobs);
            for (auto it = q.params.cbegin(); it != q.params.cend(); ++it)
                plain.bind(it.key(), it.value());
            plain.fetchAll();
        });
        // The ratio only means something when both sides read the same rows; a difference is
        // printed and the run goes on.
        if (static_cast<std::size_t>(listRows) != plainRows)
            std::printf("  (row counts differ: %d / %zu)\n", listRows, plainRows);
        // The ratio is list over plain query: 120 ms against 100 ms prints 1.20, a fifth more time
        // for the data set.
        std::printf("%-42s %7d %10s %10s %7s %14s\n", s.name, listRows, qPrintable(bench::fixed(listMs, 1)),
                    qPrintable(bench::fixed(plainMs, 1)), qPrintable(bench::fixed(listMs / plainMs, 2)),
                    qPrintable(bench::fixed(noBlobMs, 1)));
    }
    // The data set is closed before its transaction ends, and the transaction before the
    // connection.
    dm->ContrattiDataSet()->close();
    dm->Transaction.commit();
    data.Database.close();
    return 0;
}
