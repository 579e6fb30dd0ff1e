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

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace qrv::bench
