/*
 * Shortens text values in the current row of a data set so that none is longer than the character
 * length its column declares in the database's system tables. The widths are read on each call,
 * through the data set's own database and transaction, into a map; the row's values are then
 * compared with it, and those that are too long are written back.
 */
#include "register/contracts/editor/ContrattoCopie.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"

#include <QHash>
#include <QtDebug>

namespace qrv {

QStringList ContrattoCopiedFields()
{
    return {QStringLiteral("SEGRETARIO_INDIRIZZO_RESID"), QStringLiteral("SEGRETARIO_CITTA_RESID"),
            QStringLiteral("SEGRETARIO_CAP_RESID"),       QStringLiteral("SEGRETARIO_PROV_RESID"),
            QStringLiteral("SEGRETARIO_EMAIL"),           QStringLiteral("SEGRETARIO_EMAIL_PEC"),
            QStringLiteral("UFF_REG_CODICE"),             QStringLiteral("UFF_REG_DENOMINAZIONE"),
            QStringLiteral("UFF_REG_PROV")};
}

bool FitToColumnWidths(db::DataSet& ds, const QStringList& fields)
{
    if (ds.tableName().isEmpty() || fields.isEmpty())
        return false;
    QHash<QString, int> widths;
    db::Query q(ds.database(), ds.transaction(),
                QStringLiteral("select trim(r.RDB$FIELD_NAME), f.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS r "
                               "join RDB$FIELDS f on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE "
                               "where r.RDB$RELATION_NAME = :T and f.RDB$CHARACTER_LENGTH is not null"));
    q.bind(QStringLiteral("T"), ds.tableName());
    q.execute();
    while (q.next())
        widths.insert(q.value(0).toString(), q.value(1).toInt());
    q.close();
    bool cut = false;
    for (const QString& f : fields) {
        // A column missing from the map, such as a numeric one whose character length is null,
        // gives 0 and is skipped below.
        const int width = widths.value(f.toUpper(), 0);
        if (width <= 0 || !ds.hasField(f) || ds.isNull(f))
            continue;
        const QString v = ds.asString(f);
        // With a width of 5, a value of 7 characters keeps its first 5, while one of exactly 5 is
        // not written at all.
        if (v.size() > width) {
            qWarning("contract: %s cut to %d characters", qPrintable(f), width);
            ds.setValue(f, v.left(width));
            cut = true;
        }
    }
    return cut;
}

} // namespace qrv
