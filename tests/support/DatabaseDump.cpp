/*
 * Turns a database into a list of text rows so that two databases can be compared, and names the
 * first differences between two such lists. Tables come in name order and rows are sorted within
 * each, so the order of storage does not matter. A separate helper restores a backup through gbak
 * and returns its output as the error text, empty on success.
 */
#include "support/DatabaseDump.h"

#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "support/TestDb.h"

#include <QProcess>
#include <QSet>

namespace qrv::test {

QStringList dumpDatabase(const db::ConnectParams& params)
{
    db::Database d;
    d.open(params);
    db::Transaction tr(d);
    QStringList tables;
    {
        db::Query q(d, tr,
                    "select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                    "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null "
                    "and RDB$RELATION_NAME not in ('LOG_BCK', 'LOG_BCK_ITEMS') order by 1");
        for (const auto& row : q.fetchAll())
            tables << row[0].toString();
    }
    QStringList out;
    for (const QString& t : tables) {
        db::Query q(d, tr, QStringLiteral("select * from \"%1\"").arg(t));
        QStringList rows;
        for (const auto& row : q.fetchAll()) {
            QStringList cells;
            // Nulls get a mark of their own, so they differ from empty text, and bytes are written
            // as hex.
            for (const QVariant& v : row)
                cells << (v.isNull() ? QStringLiteral("<null>")
                          : v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                                 : v.toString());
            rows << t + QLatin1Char('|') + cells.join(QLatin1Char('|'));
        }
        rows.sort();
        out << rows;
    }
    return out;
}

QStringList dumpDatabase(const QString& path) { return dumpDatabase(localParams(path)); }

QString dumpDifference(const QStringList& want, const QStringList& got)
{
    const QSet<QString> a(want.begin(), want.end());
    const QSet<QString> b(got.begin(), got.end());
    QStringList out;
    for (const QString& r : want)
        if (!b.contains(r) && out.size() < 3)
            out << QStringLiteral("missing: ") + r.left(200);
    for (const QString& r : got)
        if (!a.contains(r) && out.size() < 6)
            out << QStringLiteral("extra: ") + r.left(200);
    // The sets above lose duplicates: a row held twice on one side and once on the other shows up
    // only here, as "row counts 2 / 1".
    if (out.isEmpty() && want.size() != got.size())
        out << QStringLiteral("row counts %1 / %2").arg(want.size()).arg(got.size());
    return out.join(QLatin1Char('\n'));
}

QString restoreWithGbak(const QString& fbk, const QString& target)
{
    QProcess p;
    p.start(QStringLiteral("gbak"), {QStringLiteral("-c"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), fbk, target});
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput());
    return {};
}

} // namespace qrv::test
