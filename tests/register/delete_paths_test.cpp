// The deletes that span rows and documents, with a failure injected at each
// step (the row or document held by another workstation): nothing is left
// half deleted, on either database; without a failure both sides go.

#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/dm/Tdm.h"
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/ContrattiPagine.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "contratti_fixture.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <QFile>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Holds the ids of the contract made last: makeContract overwrites them for each case, and the
// counting helpers read them. Rows left by earlier cases therefore don't disturb the counts of the
// current one.
class DeletePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs("A");
        dm->OpenTables();
        // A fatal failure here keeps the test body from running. The file written below is flushed
        // and closed when f goes out of scope, so it is complete on disk before makeContract
        // stores it.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(year));
        source = env.folder() + "/doc.pdf";
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write("%PDF-1.4 documento");
    }

    // A contract of the year with one attachment and its document, an F23
    // with two tax lines, all committed on both sides.
    void makeContract()
    {
        test::ContrattoRow row;
        row.anno = year;
        contratto = test::insertContratto(row);
        // The attachment's id is drawn before its row exists because the document is stored under
        // that id, while the row needs the file id the storage returns.
        allegato = next("GEN_CONTRATTI_ALLEGATI_ID");
        fileId = dm->FileStorage->SaveFileToBlob(0, "COAT", allegato, source);
        exec("insert into CONTRATTI_ALLEGATI (CONTRATTO_ALLEGATO_ID, CONTRATTO_ID, FILE_ID, FILE_NAME) "
             "values (:A, :C, :F, 'doc.pdf')",
             {{"A", allegato}, {"C", contratto}, {"F", fileId}});
        f23 = next("GEN_MODF23_ID");
        exec("insert into MODF23 (MODF23_ID, CONTRATTO_ID) values (:I, :C)", {{"I", f23}, {"C", contratto}});
        for (int i = 0; i < 2; ++i)
            exec("insert into MODF23_TRIBUTI (MODF23_TRIBUTI_ID, MODF23_ID) values (:T, :I)",
                 {{"T", next("GEN_MODF23_TRIBUTI_ID")}, {"I", f23}});
        // The holder works on another connection and sees committed rows only. Without this commit
        // its update would match no row, hold nothing, and the failure cases would delete without
        // hindrance.
        ASSERT_TRUE(dm->FileStorage->CommitTransWith(dm->Transaction));
        ASSERT_TRUE(dm->ContrattiOpenByID(contratto));
    }
    int next(const char* generator)
    {
        // The generator's name is put into the text because SQL takes no parameter for an
        // identifier. Generator values are not undone by a rollback, so ids stay distinct from one
        // case to the next.
        return db::Query::scalar(dm->Database, dm->Transaction,
                                 QStringLiteral("select gen_id(%1, 1) from RDB$DATABASE").arg(generator))
            .toInt();
    }
    void exec(const QString& sql, const QVariantMap& p = {}) { db::Query::exec(dm->Database, dm->Transaction, sql, p); }
    int mainCount(const QString& sql)
    {
        // The contract's id is bound only when the statement names :C, so a query with its id
        // written into the text runs without parameters.
        return db::Query::scalar(dm->Database, dm->Transaction, sql,
                                 sql.contains(":C") ? QVariantMap{{"C", contratto}} : QVariantMap{})
            .toInt();
    }
    int documents()
    {
        return db::Query::scalar(dm->FS_Database, dm->FS_Transaction, "select count(*) from FILES where FILE_ID = :F",
                                 {{"F", fileId}})
            .toInt();
    }
    // Another workstation holding a row (an uncommitted no-op update).
    struct Holder {
        // Members are destroyed in reverse order, so the transaction goes before the connection it
        // was started on.
        std::unique_ptr<db::Database> db;
        std::unique_ptr<db::Transaction> tr;
    };
    Holder hold(bool fileStorage, const QString& sql, const QVariantMap& p)
    {
        Holder h;
        h.db = std::make_unique<db::Database>();
        // The hold needs its own connection and transaction: an update made in the program's own
        // transaction would not conflict with its deletes.
        h.db->open(fileStorage ? dm->FS_Database.params() : test::localParams(env.dbPath()));
        h.tr = std::make_unique<db::Transaction>(*h.db);
        // Callers pass all three ids and only those named in the statement are bound: a statement
        // with :F alone gets F and neither A nor I.
        QVariantMap used;
        for (auto it = p.cbegin(); it != p.cend(); ++it)
            if (sql.contains(QLatin1Char(':') + it.key()))
                used.insert(it.key(), it.value());
        // Setting a column to itself still writes a new record version, which blocks other writers
        // of that row for as long as this transaction stays open.
        db::Query::exec(*h.db, *h.tr, sql, used);
        // Returning moves only the two pointers, so the connection keeps its address and the
        // transaction stays open in the caller.
        return h;
    }

    test::TdmEnv env;
    const int year = QDate::currentDate().year();
    QString source;
    int contratto = 0, allegato = 0, fileId = 0, f23 = 0;
};

} // namespace

TEST_F(DeletePaths, AFailureAtAnyStepLeavesEverything)
{
    enum class Path { Attachment, F23, Contract };
    struct Case {
        const char* name;
        Path path;
        bool fileStorage;  // the held row is in the file storage
        const char* held;  // no-op update that holds a row; empty: no failure
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"attachment: row held", Path::Attachment, false,
         "update CONTRATTI_ALLEGATI set FILE_NAME = FILE_NAME where CONTRATTO_ALLEGATO_ID = :A", false},
        {"attachment: document held", Path::Attachment, true,
         "update FILES set SOURCE_ID = SOURCE_ID where FILE_ID = :F", false},
        {"attachment: no failure", Path::Attachment, false, "", true},
        {"F23: form held after its lines", Path::F23, false,
         "update MODF23 set CONTRATTO_ID = CONTRATTO_ID where MODF23_ID = :I", false},
        {"F23: a line held", Path::F23, false,
         "update MODF23_TRIBUTI set MODF23_ID = MODF23_ID where MODF23_ID = :I", false},
        {"F23: no failure", Path::F23, false, "", true},
        {"contract: document held", Path::Contract, true,
         "update FILES set SOURCE_ID = SOURCE_ID where FILE_ID = :F", false},
        {"contract: tax line held", Path::Contract, false,
         "update MODF23_TRIBUTI set MODF23_ID = MODF23_ID where MODF23_ID = :I", false},
        {"contract: no failure", Path::Contract, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeContract();
        Holder h;
        // In a case without a failure h keeps two null pointers, and the resets further down do
        // nothing.
        if (*c.held)
            h = hold(c.fileStorage, c.held, {{"A", allegato}, {"F", fileId}, {"I", f23}});
        bool ok = false;
        switch (c.path) {
        case Path::Attachment: {
            db::DataSet& ds = *ContrattiAllegatiDataSet();
            // Reopening runs the query again, so the data set shows the rows just inserted by
            // plain SQL.
            ds.close();
            ds.open();
            ok = RemoveAllegato(ds);
            EXPECT_EQ(ds.recordCount(), ok ? 0 : 1);
            // The contract's save commits what the removal left.
            EXPECT_TRUE(dm->FileStorage->CommitTransWith(dm->Transaction));
            break;
        }
        case Path::F23: {
            db::DataSet& ds = *ModF23DataSet();
            ds.close();
            ds.open();
            ok = DeleteModF23(ds);
            // Committed after a refused delete too, so that a partial delete would become
            // permanent and show in the counts.
            dm->Transaction.commitRetaining();
            break;
        }
        case Path::Contract:
            ok = DeleteContratto();
            break;
        }
        // The hold ends here, transaction first, before the next case makes its contract.
        h.tr.reset();
        h.db.reset();
        EXPECT_EQ(ok, c.deleted);
        // Each contract has one row of each kind but two tax lines, hence 2 * expected below: 2
        // when the delete is refused, 0 when it goes through.
        const int expected = c.deleted ? 0 : 1;
        switch (c.path) {
        case Path::Attachment:
            EXPECT_EQ(mainCount("select count(*) from CONTRATTI_ALLEGATI where CONTRATTO_ID = :C"), expected);
            EXPECT_EQ(documents(), expected);
            break;
        case Path::F23:
            EXPECT_EQ(mainCount("select count(*) from MODF23 where CONTRATTO_ID = :C"), expected);
            EXPECT_EQ(mainCount("select count(*) from MODF23_TRIBUTI T join MODF23 M on M.MODF23_ID = T.MODF23_ID "
                                "where M.CONTRATTO_ID = :C"),
                      2 * expected);
            // The join above misses lines whose form is gone. Counting by the form's id finds
            // them: a form deleted without its lines would give 0 above and 2 here.
            EXPECT_EQ(mainCount("select count(*) from MODF23_TRIBUTI where MODF23_ID = " + QString::number(f23)),
                      2 * expected);
            break;
        case Path::Contract:
            EXPECT_EQ(mainCount("select count(*) from CONTRATTI where CONTRATTO_ID = :C"), expected);
            EXPECT_EQ(mainCount("select count(*) from CONTRATTI_ALLEGATI where CONTRATTO_ID = :C"), expected);
            EXPECT_EQ(mainCount("select count(*) from MODF23 where CONTRATTO_ID = :C"), expected);
            EXPECT_EQ(documents(), expected);
            break;
        }
    }
}
