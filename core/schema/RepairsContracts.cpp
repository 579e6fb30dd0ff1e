#include "core/schema/Repairs.h"

namespace qrv::schema {

namespace {

// A contract column that takes a copy of a registry or configuration value
// is as wide as the value it copies, so that no value accepted there can
// make a contract's post fail.
SchemaRepair widen(const QString& column, int width, const QString& source)
{
    return {QStringLiteral("CONTRATTI.%1 come %2").arg(column, source),
            [column, width](db::Database& d, db::Transaction& t) {
                return columnExists(d, t, QStringLiteral("CONTRATTI"), column) &&
                       columnCharLength(d, t, QStringLiteral("CONTRATTI"), column) < width;
            },
            {QStringLiteral("alter table CONTRATTI alter column %1 type varchar(%2)").arg(column).arg(width)}};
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
    };
}

} // namespace qrv::schema
