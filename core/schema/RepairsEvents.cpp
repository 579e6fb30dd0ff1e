#include "core/schema/Repairs.h"
#include "core/schema/Schema.h"

#include <QRegularExpression>

namespace qrv::schema {

// The triggers that tell every workstation of a change (events.sql), added
// to a database made before them; each is created or replaced, so a run that
// stopped half-way is simply run again.
std::vector<SchemaRepair> eventRepairs()
{
    const QStringList statements = splitStatements(eventsDdl());
    QStringList triggers;
    static const QRegularExpression name(QStringLiteral("TRIGGER\\s+(\\w+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& sql : statements)
        if (const QRegularExpressionMatch m = name.match(sql); m.hasMatch())
            triggers << m.captured(1).toUpper();
    return {
        {QStringLiteral("Avvisi alle altre postazioni dei cambi di struttura e delle tabelle di consultazione"),
         [triggers](db::Database& d, db::Transaction& t) {
             for (const QString& trigger : triggers)
                 if (!triggerExists(d, t, trigger))
                     return true;
             return false;
         },
         statements},
    };
}

} // namespace qrv::schema
