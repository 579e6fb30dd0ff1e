#pragma once
// Fresh embedded databases for tests: a copy of the template built once per
// test run (schema and reference data), in a temporary folder.

#include "core/db/Database.h"
#include "core/db/Transaction.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qrv::test {

// The administrator account of the template database.
inline const char* kAdminUser = "ADMIN";
inline const char* kAdminPassword = "test-admin-pw";

// Path of the template database (built by the make_template_db test).
QString templatePath();

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

db::ConnectParams localParams(const QString& path);

// A copy of the template, attached, with one standard transaction.
class TestDb {
public:
    TestDb();
    ~TestDb();
    QString path() const { return path_; }
    QString folder() const { return dir_.path(); }
    db::Database db;
    std::unique_ptr<db::Transaction> tr;
    // A second attachment to the same file, as another workstation would have.
    std::unique_ptr<db::Database> openSecond() const;

private:
    TempDir dir_;
    QString path_;
};

} // namespace qrv::test
