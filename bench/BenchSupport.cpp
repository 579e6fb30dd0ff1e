/*
 * Prepares and measures for the benchmark programs. A program fixes its environment first, then
 * creates a database, opens it and fills the logged-in user's globals, which it passes on when it
 * builds its queries. The timing functions gather milliseconds per run, and the reducing functions
 * turn these into a median or into ratios of runs with the same index. For that pairing to hold,
 * the vectors must stay in run order.
 */
#include "bench/BenchSupport.h"

#include "core/Globals.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qrv::bench {

void prepareEnvironment(bool offscreen)
{
    if (offscreen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!std::getenv("FIREBIRD_LOCK"))
        setenv("FIREBIRD_LOCK", "/tmp/qrv-fblock-bench", 0);
}

int argument(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

db::ConnectParams createDatabase(const QString& path)
{
    db::ConnectParams p;
    p.database = path;
    p.userName = QStringLiteral("SYSDBA");
    schema::createMainDatabase(p, {QStringLiteral("ADMIN"), QStringLiteral("bench-pw")});
    return p;
}

void logInAdmin()
{
    UserLogged.user_id = 1;
    UserLogged.username = QStringLiteral("ADMIN");
    UserLogged.profilo = QStringLiteral("A");
}

void writeOffices(db::Database& database, db::Transaction& transaction)
{
    for (int uf = 1; uf <= 8; ++uf)
        db::Query::exec(database, transaction, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :N)",
                        {{"I", uf}, {"N", QStringLiteral("UFFICIO %1").arg(uf)}});
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The sort works on the function's own copy, so the caller's vector stays in run order for
    // ratios(). Five values give index 2, the middle one; four also give index 2, the third
    // smallest.
    return values[values.size() / 2];
}

double medianMs(int runs, const std::function<void()>& work, bool warmUp)
{
    if (warmUp)
        work();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return median(std::move(ms));
}

std::vector<std::vector<double>> alternateMs(int runs, const std::vector<std::function<void()>>& sides, bool warmUp)
{
    const size_t n = sides.size();
    if (warmUp)
        for (const auto& side : sides)
            side();
    std::vector<std::vector<double>> ms(n);
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < n; ++k) {
            // With three sides, run 0 goes 0, 1, 2, run 1 goes 1, 2, 0 and run 2 goes 2, 0, 1.
            // Times are stored by side, not by turn, so equal indexes belong to the same run.
            const size_t side = (static_cast<size_t>(run) + k) % n;
            QElapsedTimer t;
            t.start();
            sides[side]();
            ms[side].push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
    }
    return ms;
}

Spread ratios(const std::vector<double>& num, const std::vector<double>& den)
{
    std::vector<double> r;
    // The shorter vector sets the number of pairs, and a zero divisor counts as ratio 0.
    for (size_t i = 0; i < num.size() && i < den.size(); ++i)
        r.push_back(den[i] > 0 ? num[i] / den[i] : 0.0);
    // Without pairs the minimum and the median would read an element that does not exist.
    if (r.empty())
        return {};
    return {*std::min_element(r.begin(), r.end()), median(r), *std::max_element(r.begin(), r.end())};
}

QString spreadText(const Spread& s)
{
    return QStringLiteral("%1x (%2-%3)").arg(fixed(s.median, 2), fixed(s.min, 2), fixed(s.max, 2));
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace qrv::bench
