#include "core/schema/Repairs.h"

namespace qrv::schema {

namespace {

// A contract column that takes a copy of a registry or configuration value
// is as wide as the value it copies, so that no value accepted there can
// make a contract's post fail.
SchemaRepair widenColumn(const QString& table, const QString& column, int width, const QString& source)
{
    return {QStringLiteral("%1.%2 come %3").arg(table, column, source),
            [table, column, width](db::Database& d, db::Transaction& t) {
                return columnExists(d, t, table, column) && columnCharLength(d, t, table, column) < width;
            },
            {QStringLiteral("alter table %1 alter column %2 type varchar(%3)").arg(table, column).arg(width)}};
}

SchemaRepair widen(const QString& column, int width, const QString& source)
{
    return widenColumn(QStringLiteral("CONTRATTI"), column, width, source);
}

} // namespace

// Widths of the contract columns that take copies of registry values.
std::vector<SchemaRepair> contractWidthRepairs()
{
    return {
        // The secretary's address (SOGGETTI.INDIRIZZO_RESID).
        widen(QStringLiteral("SEGRETARIO_INDIRIZZO_RESID"), 128, QStringLiteral("SOGGETTI.INDIRIZZO_RESID")),
        // The requester's address with ", " and the house number appended
        // (SOGGETTI.INDIRIZZO_RESID and NUMERO_CIVICO_RESID).
        widen(QStringLiteral("RICHIEDENTE_INDIRIZZO"), 146,
              QStringLiteral("SOGGETTI.INDIRIZZO_RESID e NUMERO_CIVICO_RESID")),
        // The revenue office's province as the authority data dialog takes it.
        widen(QStringLiteral("UFF_REG_PROV"), 8, QStringLiteral("la provincia dell'ufficio del registro dell'ente")),
        // A party's address copied into the contract's party row.
        widenColumn(QStringLiteral("CONTRATTI_SOGGETTI"), QStringLiteral("INDIRIZZO_RESID"), 128,
                    QStringLiteral("SOGGETTI.INDIRIZZO_RESID")),
    };
}

// The indexes the contract list walks.
std::vector<SchemaRepair> contractListRepairs()
{
    const QString name = QStringLiteral("IDX_CONTRATTI_ANNO_CREAZIONE");
    return {
        // A year's tab lists its contracts newest first from this index and
        // stops after the first screen, however many contracts the year has.
        {QStringLiteral("Indice dei contratti per anno e data di creazione"),
         [name](db::Database& d, db::Transaction& t) { return !indexExists(d, t, name); },
         {QStringLiteral("create descending index %1 on CONTRATTI (ANNO, DATA_CREAZIONE)").arg(name)}},
    };
}

} // namespace qrv::schema
