#include "core/schema/Repairs.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

namespace qrv::schema {

std::vector<SchemaRepair> allRepairs()
{
    std::vector<SchemaRepair> all;
    for (auto&& list : {contractWidthRepairs(), numberingRepairs()})
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

bool applyRepairs(db::Database& database, const std::vector<SchemaRepair>& repairs, QString* error)
{
    for (const SchemaRepair& r : repairs) {
        try {
            {
                db::Transaction check(database);
                if (!r.needed(database, check))
                    continue;
            }
            for (const QString& sql : r.statements) {
                db::Transaction tr(database);
                db::Query q(database, tr);
                q.setSql(sql);
                q.execute();
                tr.commit();
            }
        } catch (const db::FbError& e) {
            if (error)
                *error = r.label + QStringLiteral(": ") + e.message();
            return false;
        } catch (const std::exception& e) {
            if (error)
                *error = r.label + QStringLiteral(": ") + QString::fromUtf8(e.what());
            return false;
        }
    }
    return true;
}

bool columnExists(db::Database& db, db::Transaction& tr, const QString& table, const QString& column)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$RELATION_FIELDS "
                                            "where RDB$RELATION_NAME = :T and RDB$FIELD_NAME = :F"),
                             {{QStringLiteral("T"), table.toUpper()}, {QStringLiteral("F"), column.toUpper()}})
               .toInt() > 0;
}

int columnCharLength(db::Database& db, db::Transaction& tr, const QString& table, const QString& column)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select coalesce(f.RDB$CHARACTER_LENGTH, 0) from RDB$RELATION_FIELDS r "
                                            "join RDB$FIELDS f on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE "
                                            "where r.RDB$RELATION_NAME = :T and r.RDB$FIELD_NAME = :F"),
                             {{QStringLiteral("T"), table.toUpper()}, {QStringLiteral("F"), column.toUpper()}})
        .toInt();
}

bool relationExists(db::Database& db, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = :N"),
                             {{QStringLiteral("N"), name.toUpper()}})
               .toInt() > 0;
}

bool triggerExists(db::Database& db, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(db, tr,
                             QStringLiteral("select count(*) from RDB$TRIGGERS where RDB$TRIGGER_NAME = :N"),
                             {{QStringLiteral("N"), name.toUpper()}})
               .toInt() > 0;
}

} // namespace qrv::schema
