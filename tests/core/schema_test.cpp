// The schema and reference data of a new database.
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Schema.h"
#include "core/util/PasswordHash.h"
#include "support/TestDb.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using namespace qrv;
using qrv::test::TempDir;

namespace {

// Creates databases from scratch and compares their tables and first rows with what the program
// relies on. Expected table names come from text files in the source tree, one name on a line,
// while reference rows are read back with single-value selects. The main database is opened again
// after its creation, so the checks see what was really stored. The statement splitter is tested
// on plain text, without a database.
QStringList listFromFile(const QString& name)
{
    QFile f(QStringLiteral(QRV_SOURCE_DIR "/tests/core/") + name);
    // A failed open is recorded but does not stop the test; the list then comes back empty, so a
    // caller that loops over it needs a guard of its own.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QString::fromUtf8(line.trimmed());
    return out;
}

QVariant scalar(db::Database& db, const QString& sql)
{
    db::Transaction t(db);
    return db::Query::scalar(db, t, sql);
}

TEST(Schema, CreatesCleanlyTwiceWithEveryTableAndReferenceRows)
{
    TempDir dir;
    const QStringList expected = listFromFile(QStringLiteral("schema_tables.txt"));
    // With an empty list the loop over the expected names would check nothing and still pass.
    ASSERT_GT(expected.size(), 30);
    // The second round uses another file in the same process, so anything left over from the first
    // creation would show.
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.file(QStringLiteral("new%1.fdb").arg(i));
        schema::createMainDatabase(test::localParams(path), {QStringLiteral("ADMIN"), QStringLiteral("pw-1")});
        db::Database db;
        db.open(test::localParams(path));
        const QStringList tables = schema::tableNames(db);
        for (const QString& t : expected)
            EXPECT_TRUE(tables.contains(t)) << "missing table " << t.toStdString();

        EXPECT_EQ(scalar(db, "select max(VERSIONE_ID) from VERSIONI").toInt(), 2);
        // The ordered codes are joined without a separator: A, D, O and S give ADOS, and a missing
        // or extra profile changes the text.
        EXPECT_EQ(scalar(db, "select list(PROFILO, '') from (select PROFILO from PROFILI order by PROFILO)").toString(),
                  "ADOS");
        EXPECT_EQ(scalar(db, "select count(*) from TIP_CONTRATTI where TIP_CONTRATTO_COD in ('ARC','SP','A1524190')")
                      .toInt(),
                  3);
        EXPECT_EQ(scalar(db, "select count(*) from CONF").toInt(), 24);
        // Places: municipalities with a province, foreign states without.
        EXPECT_GT(scalar(db, "select count(*) from COMUNI where PROV is not null").toInt(), 7900);
        // Codes starting with Z are the foreign states; any other row without a province is a
        // municipality that lost it.
        EXPECT_EQ(scalar(db, "select count(*) from COMUNI where PROV is null and CODICE not starting with 'Z'").toInt(), 0);
        EXPECT_EQ(scalar(db, "select COMUNE from COMUNI where CODICE = 'A562'").toString(), "SAN GIULIANO TERME");
        // The first administrator, with a hashed password.
        db::Transaction t(db);
        db::Query q(db, t, "select USERNAME, USERPWD, PROFILO, ABILITATO from UTENTI");
        auto rows = q.fetchAll();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].toString(), "ADMIN");
        EXPECT_TRUE(verifyPassword("pw-1", rows[0][1].toString()));
        EXPECT_EQ(rows[0][2].toString(), "A");
        EXPECT_EQ(rows[0][3].toString(), "S");
        // The transaction has to end before its attachment is closed, and its scope lasts beyond
        // that call.
        t.commit();
        db.close();
    }
}

TEST(Schema, GeneratorsStartPastLoadedKeysAndNewRowsGetThem)
{
    test::TestDb tdb;
    // The administrator took key 1; the next user gets a later key.
    const int next = db::Query::scalar(tdb.db, *tdb.tr, "select gen_id(GEN_UTENTI_ID, 1) from RDB$DATABASE").toInt();
    const int maxId = db::Query::scalar(tdb.db, *tdb.tr, "select max(UTENTE_ID) from UTENTI").toInt();
    // gen_id advances the generator and returns the new value: left at 0 it would give 1, which is
    // not greater than the administrator's key.
    EXPECT_GT(next, maxId);
}

TEST(Schema, FileStorageDatabaseHasItsTable)
{
    TempDir dir;
    db::Database db;
    db.create(test::localParams(dir.file("QRVFS_1.FDB")));
    schema::createFileStorageSchema(db);
    const QStringList expected = listFromFile(QStringLiteral("schema_fs_tables.txt"));
    // Compares whole lists, so an extra table or another order fails too, unlike the check on the
    // main database.
    EXPECT_EQ(schema::tableNames(db), expected);
}

TEST(Schema, StatementSplitterKeepsMultiLineStatementsAndSkipsComments)
{
    const QStringList s = schema::splitStatements("-- header\nCREATE TABLE A (\n  X INTEGER\n);\r\n\r\n"
                                                  "CREATE GENERATOR G;\n-- tail\n");
    // An unterminated comment at the end must not count as a third statement.
    ASSERT_EQ(s.size(), 2);
    EXPECT_TRUE(s[0].startsWith("CREATE TABLE A ("));
    // The closing semicolon is not part of the statement.
    EXPECT_TRUE(s[0].endsWith(")"));
    EXPECT_EQ(s[1], "CREATE GENERATOR G");
}

} // namespace
