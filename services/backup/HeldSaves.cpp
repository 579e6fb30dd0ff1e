/*
 * Counts, over the caller's own attachment, in a read-only transaction that is opened and
 * committed here around a single query.
 */
#include "services/backup/HeldSaves.h"

#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

namespace qrv::backup {

int HeldSaves(db::Database& database)
{
    db::TxOptions options;
    options.readOnly = true;
    db::Transaction tr(database, options);
    // The current_connection test leaves out a prepare held by this same attachment; when nothing
    // matches, the count is 0.
    const int held =
        db::Query::scalar(database, tr,
                          QStringLiteral("select count(*) from RDB$TRANSACTIONS t "
                                         "where t.RDB$TRANSACTION_STATE = 1 and exists "
                                         "(select 1 from MON$TRANSACTIONS m "
                                         "where m.MON$TRANSACTION_ID = t.RDB$TRANSACTION_ID "
                                         "and m.MON$ATTACHMENT_ID <> current_connection)"))
            .toInt();
    tr.commit();
    return held;
}

} // namespace qrv::backup
