#pragma once
// The database version upgrade: the schema statements that bring an older
// main database to the current version, each logged with its outcome, and
// the version row of table VERSIONI. The upgrade dialog shows the log.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qrv {

namespace db {
class Database;
class Transaction;
}

// One schema statement of an upgrade and the columns it adds. When the
// engine answers "unsuccessful metadata update" the step counts as done only
// if every column it adds is really there afterwards.
struct UpgradeStep {
    QString label;
    QString sql;
    QString table;
    QStringList columns;
};

// The statements of version 2.
std::vector<UpgradeStep> UpgradeStepsVersion2();

// The error code the upgrade ends with.
namespace upgrade_error {
constexpr int kStep = 1;          // a statement or the version row failed
constexpr int kMetaData = 145;    // an error escaped the meta-data step
} // namespace upgrade_error

class DbUpgrade {
public:
    DbUpgrade(db::Database& database, db::Transaction& transaction, int targetVersion = 2,
              std::vector<UpgradeStep> steps = UpgradeStepsVersion2());

    // Each log line as it is written.
    std::function<void(const QString&)> onLog;

    // The whole upgrade; true when it ended without error. Logs every step,
    // the start and end lines and the outcome.
    bool RunUpgrade(int currentVersion);

    // Runs one statement and logs "label => OK", "=> OK*" or "=> ERROR ...".
    void ExecUpgradeStep(const UpgradeStep& step);
    // Writes (or updates) the VERSIONI row of the target version.
    void SetDatabaseVersion();

    int sqlError() const { return sqlError_; }
    int dbCurrentVersion() const { return dbCurrentVersion_; }
    const QStringList& log() const { return log_; }
    int targetVersion() const { return target_; }

    // True when the table has every one of the columns.
    static bool ColumnsExist(db::Database& database, db::Transaction& transaction, const QString& table,
                             const QStringList& columns);
    // A number with the locale's thousands separators.
    static QString FormatCode(long long value);

private:
    void addLog(const QString& line);
    db::Database& db_;
    db::Transaction& tr_;
    int target_;
    std::vector<UpgradeStep> steps_;
    int sqlError_ = 0;
    int dbCurrentVersion_ = 0;
    QStringList log_;
};

} // namespace qrv
