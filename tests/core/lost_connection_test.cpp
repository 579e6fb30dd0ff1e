// A connection lost under the program (its attachment removed on the server,
// as a server restart or an administrator would do): every way a transaction
// can end on it leaves no dead handle behind, and logging out and in again
// gives a working session on both databases; what meets the loss tells it
// once, and "Aggiorna dati" attaches again once the server is back.

#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "support/FbServer.h"
#include "support/TdmEnv.h"
#include "support/TestDb.h"

#include <QDate>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

qlonglong attachmentId(db::Database& database)
{
    db::Transaction tr(database);
    const qlonglong id =
        db::Query::scalar(database, tr, QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE")).toLongLong();
    tr.commit();
    return id;
}

// Removes an attachment from another attachment of the same database file.
void killAttachment(const db::ConnectParams& params, qlonglong id)
{
    db::Database other;
    other.open(params);
    db::Transaction tr(other);
    db::Query::exec(other, tr, QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID"),
                    {{QStringLiteral("ID"), id}});
    tr.commit();
    other.close();
}

int officesNamed(db::Database& database, db::Transaction& tr, const QString& name)
{
    return db::Query::scalar(database, tr, QStringLiteral("select count(*) from UFFICI where DENOMINAZIONE = :N"),
                             {{QStringLiteral("N"), name}})
        .toInt();
}

void insertOffice(db::Database& database, db::Transaction& tr, const QString& name)
{
    db::Query::exec(database, tr,
                    QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) "
                                   "values (gen_id(GEN_UFFICI_ID, 1), :N)"),
                    {{QStringLiteral("N"), name}});
}

} // namespace

// Each way of ending a transaction, tried on an attachment that was removed.
TEST(LostConnection, EndingATransactionOnALostAttachmentLeavesNoDeadHandle)
{
    struct Case {
        const char* name;
        std::function<void(db::Transaction&)> end;
    };
    const Case cases[] = {
        {"commit", [](db::Transaction& t) { t.commit(); }},
        {"rollback", [](db::Transaction& t) { t.rollback(); }},
        {"commitRetaining", [](db::Transaction& t) { t.commitRetaining(); }},
        {"rollbackRetaining", [](db::Transaction& t) { t.rollbackRetaining(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestDb t;
        insertOffice(t.db, *t.tr, QStringLiteral("PENDENTE"));
        ASSERT_TRUE(t.tr->inTransaction());
        killAttachment(t.db.params(), attachmentId(t.db));
        EXPECT_FALSE(t.db.isAlive());

        try {
            c.end(*t.tr);
            ADD_FAILURE() << "ending the transaction on a removed attachment did not fail";
        } catch (const db::FbError& e) {
            EXPECT_TRUE(e.isConnectionLost()) << e.message().toStdString();
        }
        EXPECT_FALSE(t.tr->inTransaction());

        // Attached again, the same transaction object works: nothing of the
        // uncommitted row survived, and a new row is written and committed.
        const db::ConnectParams params = t.db.params();
        t.db.close();
        t.db.open(params);
        EXPECT_TRUE(t.db.isAlive());
        EXPECT_EQ(officesNamed(t.db, *t.tr, QStringLiteral("PENDENTE")), 0);
        insertOffice(t.db, *t.tr, QStringLiteral("NUOVO"));
        t.tr->commit();
        auto second = t.openSecond();
        db::Transaction tr2(*second);
        EXPECT_EQ(officesNamed(*second, tr2, QStringLiteral("NUOVO")), 1);
    }
}

// A commit refused on a live attachment keeps the transaction, so the caller
// can still roll it back.
TEST(LostConnection, CommitRefusedOnALiveAttachmentKeepsTheTransaction)
{
    test::TestDb t;
    db::Query::exec(t.db, *t.tr, QStringLiteral("create exception E_QRV_TEST 'rifiutato'"));
    t.tr->commit();
    db::Query::exec(t.db, *t.tr,
                    QStringLiteral("create trigger T_QRV_TEST on transaction commit as begin "
                                   "if (rdb$get_context('USER_TRANSACTION', 'REFUSE') = '1') then "
                                   "exception E_QRV_TEST; end"));
    t.tr->commit();
    insertOffice(t.db, *t.tr, QStringLiteral("RIFIUTATO"));
    db::Query::scalar(t.db, *t.tr, QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'REFUSE', '1') "
                                                  "from RDB$DATABASE"));
    EXPECT_THROW(t.tr->commit(), db::FbError);
    EXPECT_TRUE(t.tr->inTransaction());
    t.tr->rollback();
    EXPECT_FALSE(t.tr->inTransaction());
    EXPECT_EQ(officesNamed(t.db, *t.tr, QStringLiteral("RIFIUTATO")), 0);
}

// The session as the program has it: main database and the year's file
// storage, both attachments removed; logout, login, read and write again.
TEST(LostConnection, LoginAgainAfterBothAttachmentsWereRemoved)
{
    test::TdmEnv env;
    Tdm& d = *env.data;
    ASSERT_TRUE(d.ValidateUser(QLatin1String(test::kAdminUser), QLatin1String(test::kAdminPassword)));
    ASSERT_TRUE(d.FileStorage->ConnectCurrentYear());
    const db::ConnectParams fsParams = d.FS_Database.params();
    insertOffice(d.Database, d.Transaction, QStringLiteral("NON SALVATO"));

    killAttachment(d.Database.params(), attachmentId(d.Database));
    killAttachment(fsParams, attachmentId(d.FS_Database));
    EXPECT_TRUE(d.ConnectionLost());
    try {
        d.OpenTables();
        ADD_FAILURE() << "the removed attachment still answered";
    } catch (const db::FbError& e) {
        EXPECT_TRUE(e.isConnectionLost()) << e.message().toStdString();
    }

    // Logout: nothing of either database stays attached.
    d.CloseDatabase();
    EXPECT_FALSE(d.Database.isOpen());
    EXPECT_FALSE(d.Transaction.inTransaction());
    EXPECT_FALSE(d.FileStorage->IsConnected());
    EXPECT_FALSE(d.FS_Transaction.inTransaction());

    // Login as the dialog does it.
    d.Database.open(test::localParams(env.dbPath()));
    ASSERT_TRUE(d.ValidateUser(QLatin1String(test::kAdminUser), QLatin1String(test::kAdminPassword)));
    ASSERT_NO_THROW(d.OpenTables());
    ASSERT_TRUE(d.FileStorage->ConnectCurrentYear());
    EXPECT_EQ(officesNamed(d.Database, d.Transaction, QStringLiteral("NON SALVATO")), 0);
    insertOffice(d.Database, d.Transaction, QStringLiteral("DOPO IL RIAVVIO"));
    d.Transaction.commitRetaining();

    const QString file = env.folder() + QStringLiteral("/documento.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contenuto");
    }
    ASSERT_TRUE(d.FileStorage->BeginTrans());
    const int fileId = d.FileStorage->SaveFileToBlob(0, QLatin1String(fstag::ContrattoOriginale), 1, file);
    ASSERT_GT(fileId, 0);
    ASSERT_TRUE(d.FileStorage->CommitTrans());

    auto second = env.openSecond();
    db::Transaction tr2(*second);
    EXPECT_EQ(officesNamed(*second, tr2, QStringLiteral("DOPO IL RIAVVIO")), 1);
    db::Database fsOther;
    fsOther.open(fsParams);
    db::Transaction fsTr(fsOther);
    EXPECT_EQ(db::Query::scalar(fsOther, fsTr, QStringLiteral("select count(*) from FILES where FILE_ID = :ID"),
                                {{QStringLiteral("ID"), fileId}})
                  .toInt(),
              1);
}

// Without a logout: the data module attaches both databases again and the
// session goes on ("Aggiorna dati" does this when it finds the connection lost).
TEST(LostConnection, ReconnectKeepsTheSessionOnBothDatabases)
{
    test::TdmEnv env;
    Tdm& d = *env.data;
    ASSERT_TRUE(d.FileStorage->ConnectCurrentYear());
    const db::ConnectParams fsParams = d.FS_Database.params();
    killAttachment(d.Database.params(), attachmentId(d.Database));
    killAttachment(fsParams, attachmentId(d.FS_Database));
    ASSERT_TRUE(d.ConnectionLost());

    d.ReconnectDatabase();
    EXPECT_FALSE(d.ConnectionLost());
    EXPECT_TRUE(d.FileStorage->IsConnected());
    EXPECT_EQ(d.FileStorage->FSDbYear, QDate::currentDate().year());
    ASSERT_NO_THROW(d.OpenTables());
    insertOffice(d.Database, d.Transaction, QStringLiteral("RICONNESSO"));
    d.Transaction.commitRetaining();
    EXPECT_EQ(officesNamed(d.Database, d.Transaction, QStringLiteral("RICONNESSO")), 1);
    EXPECT_EQ(d.FileStorage->ExistsBlobFile(1), 0);  // the file-storage attachment answers
}

namespace {

const QString kLostHint =
    QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");

} // namespace

// What meets a lost connection below the windows tells it as every action
// does: the lock probe of a row to edit or delete, and the attaching of
// another year's document archive. Once, in Italian, with the way back.
TEST(LostConnection, TheLockProbeAndAnotherYearsArchiveTellTheLossOnce)
{
    test::TdmEnv env;
    Tdm& d = *env.data;
    insertOffice(d.Database, d.Transaction, QStringLiteral("DA MODIFICARE"));
    d.Transaction.commitRetaining();
    db::DataSet* offices = d.IBttUffici;
    offices->open();
    ASSERT_TRUE(offices->recordCount() > 0);
    db::ConnectionMade();
    killAttachment(d.Database.params(), attachmentId(d.Database));
    env.ui.clear();

    const struct {
        const char* what;
        std::function<void()> action;
    } actions[] = {
        {"the lock probe", [&] { ProbeRowLock(*offices); }},
        {"another year's archive", [&] { EXPECT_FALSE(d.FileStorage->ConnectYear(2001)); }},
        {"the lock probe again", [&] { ProbeRowLock(*offices); }},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        ui::guarded(a.action);
    }
    EXPECT_EQ(env.ui.texts().join('|').toStdString(), kLostHint.toStdString());
    offices->close();
}

// "Aggiorna dati" while the server is still down: the reconnection fails,
// the connection stays counted as lost (both databases closed) and the next
// "Aggiorna dati" attaches both again once the server is back, the year's
// document archive included. What uses the closed database meanwhile is the
// same loss, told once.
TEST(LostConnection, AReconnectionThatFailedIsMadeByTheNextOne)
{
    test::TdmEnv env;
    Tdm& d = *env.data;
    test::FbServer server;
    d.CloseDatabase();
    d.Database.open(server.workstation(server.copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB"))));
    ASSERT_TRUE(d.ValidateUser(QLatin1String(test::kAdminUser), QLatin1String(test::kAdminPassword)));
    d.OpenTables();
    ASSERT_TRUE(d.FileStorage->ConnectCurrentYear());
    const int year = QDate::currentDate().year();

    server.kill();
    EXPECT_TRUE(d.ConnectionLost());
    env.ui.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            d.ReconnectDatabase();
            ADD_FAILURE() << "attached to a server that is down";
        } catch (const std::exception& e) {
            EXPECT_TRUE(db::IsConnectionLost(e)) << e.what();
            // As "Aggiorna dati" tells it, at the action's edge.
            ui::guarded([failure = std::current_exception()] { std::rethrow_exception(failure); });
        }
        EXPECT_FALSE(d.Database.isOpen());
        EXPECT_TRUE(d.ConnectionLost());
        // The lists read the closed database: the same loss, not told again.
        ui::guarded([&] {
            d.IBttUtenti->close();
            d.IBttUtenti->open();
        });
        // Each "Aggiorna dati" tells the loss again, once.
        EXPECT_EQ(env.ui.texts().join('|').toStdString(), kLostHint.toStdString());
        env.ui.clear();
    }

    server.start();
    ASSERT_NO_THROW(d.ReconnectDatabase());
    EXPECT_FALSE(d.ConnectionLost());
    EXPECT_TRUE(d.FileStorage->IsConnected());
    EXPECT_EQ(d.FileStorage->FSDbYear, year);
    ASSERT_NO_THROW(d.OpenTables());
    EXPECT_EQ(d.FileStorage->ExistsBlobFile(1), 0);  // the archive's attachment answers
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('|').toStdString();
    d.CloseDatabase();
}
