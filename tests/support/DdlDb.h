#pragma once
// A test's own database made from its own DDL (not the program's schema), in
// a temporary folder, with one standard transaction; closed after each test.

#include "core/db/Database.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>

#include <memory>

namespace qrv::test {

class DdlDbTest : public ::testing::Test {
protected:
    // Creates the database as the named file of the folder and runs the DDL.
    void create(const QString& fileName, const char* ddl)
    {
        path = dir.file(fileName);
        db.create(localParams(path));
        schema::runDdl(db, QString::fromUtf8(ddl));
        tr = std::make_unique<db::Transaction>(db);
    }
    void TearDown() override
    {
        tr.reset();
        db.close();
    }

    TempDir dir;
    QString path;
    db::Database db;
    std::unique_ptr<db::Transaction> tr;
};

} // namespace qrv::test
