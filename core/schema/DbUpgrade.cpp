/*
 * Brings the main database's structure up to a target version by running a list of schema
 * statements, then records that version in VERSIONI. RunUpgrade drives it: it commits pending
 * work, hands each step to ExecUpgradeStep, commits again, and calls SetDatabaseVersion only if
 * sqlError_ is still 0. A failing statement sets sqlError_ instead of throwing, so the steps after
 * it still run. Progress goes through addLog, which feeds both the stored log and the onLog
 * listener. The version row comes last because CheckForDatabaseUpdate takes its presence to mean
 * that no upgrade is needed.
 */
#include "core/schema/DbUpgrade.h"
#include "core/db/Database.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace qrv {

namespace {
constexpr long kMetadataUpdateFailed = 335544351;  // unsuccessful metadata update
}

std::vector<UpgradeStep> UpgradeStepsVersion2()
{
    UpgradeStep s;
    s.label = QStringLiteral("Aggiornamento tabella PLICHI_MUI");
    // One ALTER adds all eight columns, so they arrive together or not at all. The \r breaks and
    // the final semicolon are taken out by ExecUpgradeStep before the text reaches the engine.
    s.sql = QStringLiteral("ALTER TABLE PLICHI_MUI\r"
                           "ADD I_CODICE_ATTO_RICHIESTA  VARCHAR(16),\r"
                           "ADD I_IMPORTO_DEBITO  DOUBLE PRECISION,\r"
                           "ADD I_IMPORTO_NOTIFICA  DOUBLE PRECISION,\r"
                           "ADD I_IMPORTO_SANZIONI  DOUBLE PRECISION,\r"
                           "ADD I_IMPORTO_INTERESSI  DOUBLE PRECISION,\r"
                           "ADD I_FLAG_IMPORTI_AGG  VARCHAR(16),\r"
                           "ADD PLICO_TIPO  VARCHAR(16),\r"
                           "ADD NOTE  VARCHAR(256);");
    s.table = QStringLiteral("PLICHI_MUI");
    // Must name the same columns as the ADD clauses above: a column left out here would not be
    // checked when the engine refuses the statement as already applied.
    s.columns = {QStringLiteral("I_CODICE_ATTO_RICHIESTA"), QStringLiteral("I_IMPORTO_DEBITO"),
                 QStringLiteral("I_IMPORTO_NOTIFICA"),      QStringLiteral("I_IMPORTO_SANZIONI"),
                 QStringLiteral("I_IMPORTO_INTERESSI"),     QStringLiteral("I_FLAG_IMPORTI_AGG"),
                 QStringLiteral("PLICO_TIPO"),              QStringLiteral("NOTE")};
    return {s};
}

DbUpgrade::DbUpgrade(db::Database& database, db::Transaction& transaction, int targetVersion,
                     std::vector<UpgradeStep> steps)
    : db_(database), tr_(transaction), target_(targetVersion), steps_(std::move(steps))
{
}

// Uses the default locale, so under Italian settings 335544351 is logged as 335.544.351.
QString DbUpgrade::FormatCode(long long value) { return QLocale().toString(value); }

void DbUpgrade::addLog(const QString& line)
{
    // Stored before the listener is called, so a listener that reads log() already finds the line
    // there.
    log_ << line;
    if (onLog)
        onLog(line);
}

bool DbUpgrade::ColumnsExist(db::Database& database, db::Transaction& transaction, const QString& table,
                             const QStringList& columns)
{
    // Stops at the first missing column; an empty list gives true. Names are put in upper case
    // because the system tables hold unquoted identifiers that way.
    for (const QString& column : columns) {
        const QVariant n = db::Query::scalar(
            database, transaction,
            QStringLiteral("select count(*) from RDB$RELATION_FIELDS "
                           "where RDB$RELATION_NAME = :TABLE_NAME and RDB$FIELD_NAME = :FIELD_NAME"),
            {{QStringLiteral("TABLE_NAME"), table.toUpper()}, {QStringLiteral("FIELD_NAME"), column.toUpper()}});
        if (n.toInt() == 0)
            return false;
    }
    return true;
}

void DbUpgrade::ExecUpgradeStep(const UpgradeStep& step)
{
    const QString errorLine = step.label + QStringLiteral(" => ERROR ");
    try {
        // Schema statements carry no parameters; the text goes to the engine as it is.
        QString sql = step.sql;
        // The statement texts separate their lines with a bare carriage return; the engine gets
        // ordinary line feeds.
        sql.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // The semicolon is a terminator for script tools, not part of the statement the engine
        // parses.
        if (sql.endsWith(QLatin1Char(';')))
            sql.chop(1);
        db::Query q(db_, tr_);
        q.setSql(sql);
        q.execute();
        q.close();
        addLog(step.label + QStringLiteral(" => OK"));
    } catch (const db::FbError& e) {
        // Example: on a database that already has the eight columns, the ALTER fails with
        // 335544351, ColumnsExist finds them all, "=> OK*" is logged and sqlError_ stays 0, so the
        // version row can still be written. With one column missing, the step counts as failed.
        bool done = false;
        if (e.gdsCode() == kMetadataUpdateFailed && !step.table.isEmpty()) {
            // "Already there" is only believed when the columns really are.
            // A failed statement is undone on its own; the transaction goes on.
            try {
                done = ColumnsExist(db_, tr_, step.table, step.columns);
            } catch (const db::FbError&) {
                done = false;
            }
        }
        if (done) {
            addLog(step.label + QStringLiteral(" => OK*"));
        } else {
            sqlError_ |= upgrade_error::kStep;
            addLog(errorLine + FormatCode(e.gdsCode()) + QLatin1Char(' ') + FormatCode(e.sqlCode()));
        }
    } catch (const std::exception& e) {
        // Errors that are not the engine's have no codes to show, so their text is logged instead.
        sqlError_ |= upgrade_error::kStep;
        addLog(errorLine + QString::fromUtf8(e.what()));
    }
}

void DbUpgrade::SetDatabaseVersion()
{
    // Looking for the row first lets the upgrade run again on a database that already has it.
    // Nothing is committed here; RunUpgrade does that.
    const QVariantMap key{{QStringLiteral("VERSIONE_ID"), target_}};
    const bool exists =
        db::Query::scalar(db_, tr_, QStringLiteral("select count(*) from VERSIONI where VERSIONE_ID = :VERSIONE_ID"),
                          key)
            .toInt()
        > 0;
    // Both statements below use the same three parameter names, so one map serves either.
    const QVariantMap values{{QStringLiteral("VERSIONE_ID"), target_},
                             {QStringLiteral("COMMENTO"), QStringLiteral("Versione %1").arg(target_)},
                             {QStringLiteral("DATA"), QDate::currentDate()}};
    if (exists)
        db::Query::exec(db_, tr_,
                        QStringLiteral("update VERSIONI set COMMENTO = :COMMENTO, DATA = :DATA "
                                       "where VERSIONE_ID = :VERSIONE_ID"),
                        values);
    else
        db::Query::exec(db_, tr_,
                        QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) "
                                       "values (:VERSIONE_ID, :COMMENTO, :DATA)"),
                        values);
    addLog(exists ? QStringLiteral("Impostazione Versione DataBase => OK*")
                  : QStringLiteral("Impostazione Versione DataBase => OK"));
}

bool DbUpgrade::RunUpgrade(int currentVersion)
{
    // Kept only for dbCurrentVersion(); it does not select steps, all of which run whatever the
    // value.
    dbCurrentVersion_ = currentVersion;
    // Log and error code start afresh, so the same object can run the upgrade more than once.
    log_.clear();
    sqlError_ = 0;
    auto now = [] { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")); };
    addLog(QStringLiteral("Inizio aggiornamento alle ore ") + now() + QStringLiteral(" ..."));

    try {
        // Work already pending in the shared transaction is committed first, so that a rollback
        // further down cannot take it away.
        tr_.commitRetaining();
        const QString stars(38, QLatin1Char('*'));
        addLog(stars);
        addLog(QStringLiteral("* META DATI %1                        *").arg(target_));
        addLog(stars);
        for (const UpgradeStep& step : steps_)
            ExecUpgradeStep(step);
        // What went through stays, so a later run finds it done.
        tr_.commitRetaining();
    } catch (const db::FbError& e) {
        addLog(QStringLiteral("Codice Errore: ") + FormatCode(e.gdsCode()) + QLatin1Char(' ')
               + FormatCode(e.sqlCode()));
        // Assigned, not or-ed: 145 replaces a 1 left by an earlier step.
        sqlError_ = upgrade_error::kMetaData;
    } catch (const std::exception& e) {
        addLog(QStringLiteral("Codice Errore: ") + QString::fromUtf8(e.what()));
        sqlError_ = upgrade_error::kMetaData;
    }

    // After any failed step the version row is not written, so CheckForDatabaseUpdate keeps asking
    // for the upgrade.
    if (sqlError_ == 0) {
        try {
            SetDatabaseVersion();
            tr_.commitRetaining();
        } catch (const std::exception& e) {
            sqlError_ = upgrade_error::kStep;
            if (const auto* fb = dynamic_cast<const db::FbError*>(&e))
                addLog(QStringLiteral("Impostazione Versione DataBase => ERROR ") + FormatCode(fb->gdsCode())
                       + QLatin1Char(' ') + FormatCode(fb->sqlCode()));
        }
    }

    if (sqlError_ != 0) {
        try {
            // Undoes only what came after the last commit, such as a version row that could not be
            // committed; steps committed earlier stay. A failure of the rollback itself is
            // swallowed so that the outcome below is still logged and returned.
            tr_.rollbackRetaining();
        } catch (...) {
        }
        addLog(QStringLiteral("Errore durante l'aggiornamento (Codice Errore=%1).").arg(sqlError_));
        return false;
    }
    addLog(QStringLiteral("Fine aggiornamento alle ore ") + now());
    addLog(QStringLiteral("Aggiornamento eseguito con successo."));
    return true;
}

} // namespace qrv
