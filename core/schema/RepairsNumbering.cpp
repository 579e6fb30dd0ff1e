#include "core/schema/Repairs.h"
#include "core/db/Query.h"
#include "core/schema/Schema.h"

namespace qrv::schema {

namespace {

const QString kTable = QStringLiteral("CONTRATTI_NUMREP");

bool isTableStatement(const QString& sql)
{
    const QString head = sql.left(32).simplified().toUpper();
    return head.startsWith(QLatin1String("CREATE TABLE")) || head.startsWith(QLatin1String("CREATE INDEX"));
}

// True when numbered "ARC" contracts exist but no claim does: the claims
// were never built (or their first build failed).
bool claimsMissing(db::Database& d, db::Transaction& t)
{
    if (db::Query::scalar(d, t, QStringLiteral("select count(*) from CONTRATTI_NUMREP")).toInt() > 0)
        return false;
    return db::Query::scalar(d, t,
                             QStringLiteral("select count(*) from RDB$DATABASE where exists (select 1 from CONTRATTI "
                                            "where TIPO_CONTRATTO_COD = 'ARC' and trim(NUMERO_CONTRATTO) <> '')"))
               .toInt() > 0;
}

// The repairs run through the program's statement layer, which takes
// ":NAME" for a parameter of its own; the bodies of procedures and triggers
// use ":NAME" for their variables. Inside a literal run by EXECUTE STATEMENT
// they reach the engine as written.
QString asExecuteStatement(const QString& sql)
{
    QString literal = sql;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("execute block as begin execute statement '%1'; end").arg(literal);
}

} // namespace

// Register numbers that cannot be stored twice: the claims table, then its
// procedures and triggers and the claims of the contracts already stored.
// Every statement of the second step replaces what a failed earlier run may
// have left, so a step that stopped half-way is simply run again.
std::vector<SchemaRepair> numberingRepairs()
{
    QStringList table, routines;
    for (const QString& sql : splitStatements(numRepertorioDdl()))
        (isTableStatement(sql) ? table : routines) << (sql.contains(QLatin1Char(':')) ? asExecuteStatement(sql) : sql);
    routines << QStringLiteral("execute procedure CONTRATTI_NUMREP_RICOSTRUISCI");
    return {
        {QStringLiteral("Numeri di repertorio univoci: tabella %1").arg(kTable),
         [](db::Database& d, db::Transaction& t) { return !relationExists(d, t, kTable); }, table},
        {QStringLiteral("Numeri di repertorio univoci: controlli"),
         [](db::Database& d, db::Transaction& t) {
             return !triggerExists(d, t, QStringLiteral("CONTRATTI_NUMREP_AIUD")) ||
                    !triggerExists(d, t, QStringLiteral("CONF_NUMREP_AIUD")) || claimsMissing(d, t);
         },
         routines},
    };
}

} // namespace qrv::schema
