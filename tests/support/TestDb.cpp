/*
 * Gives each test its own copy of the template database in a temporary folder. TestDb copies,
 * attaches and then starts its transaction; teardown runs the other way round.
 */
#include "support/TestDb.h"

#include <QFile>
#include <cstdlib>
#include <stdexcept>

namespace qrv::test {

namespace {
// The embedded engine keeps its lock files in FIREBIRD_LOCK; give tests run
// by hand a private folder.
struct LockEnv {
    LockEnv()
    {
        // Runs during static initialisation, before main; a FIREBIRD_LOCK already set is kept.
        if (!std::getenv("FIREBIRD_LOCK"))
            setenv("FIREBIRD_LOCK", "/tmp/qrv-fblock-tests", 0);
    }
} lockEnv;
} // namespace

QString templatePath()
{
    const char* p = std::getenv("QRV_TEST_TEMPLATE");
    if (!p || !*p)
        throw std::runtime_error("QRV_TEST_TEMPLATE not set: run the tests through ctest");
    return QString::fromLocal8Bit(p);
}

TempDir::TempDir() : dir_(QStringLiteral("/tmp/qrv-test-XXXXXX")) {}

db::ConnectParams localParams(const QString& path)
{
    db::ConnectParams p;
    p.database = path;
    p.userName = QStringLiteral("SYSDBA");
    return p;
}

TestDb::TestDb()
{
    path_ = dir_.file(QStringLiteral("QRV.FDB"));
    if (!QFile::copy(templatePath(), path_))
        throw std::runtime_error("cannot copy the template database");
    // QFile::copy carries the template's permissions over, so a read-only template would otherwise
    // give a copy that cannot be written.
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    db.open(localParams(path_));
    tr = std::make_unique<db::Transaction>(db);
}

TestDb::~TestDb()
{
    // The transaction was made on db, so it ends before db closes, and both before dir_ removes
    // the folder.
    tr.reset();
    db.close();
}

std::unique_ptr<db::Database> TestDb::openSecond() const
{
    auto second = std::make_unique<db::Database>();
    second->open(localParams(path_));
    return second;
}

} // namespace qrv::test
