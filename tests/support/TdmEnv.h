#pragma once
// A data module attached to a fresh copy of the template database, as after
// a login, with the UI seams scripted.

#include "core/dm/Tdm.h"
#include "core/ui/ScriptedUi.h"
#include "support/TestDb.h"

#include <memory>

namespace qrv::test {

class TdmEnv {
public:
    // Copies the template, creates the data module (dm) and opens its database.
    TdmEnv();
    ~TdmEnv();

    QString dbPath() const { return dbPath_; }
    QString folder() const { return dir_.path(); }
    // Sets UserLogged as a user of the given profile ("A", "S", "D", "O").
    void loginAs(const QString& profile, int userId = 1, const QString& userName = QStringLiteral("ADMIN"));
    // A second attachment to the same database file.
    std::unique_ptr<db::Database> openSecond() const;

    ui::ScriptedUi ui;
    std::unique_ptr<Tdm> data;

private:
    TempDir dir_;
    QString dbPath_;
    QString savedAppDir_;
};

} // namespace qrv::test
