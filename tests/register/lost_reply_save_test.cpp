// A contract saved with a document through a network that dies after both
// databases prepared the save (the server runs the first commit, its reply
// never comes back) or after the first commit was answered. The save is
// neither rolled back nor split: the user is told what is true of it, and
// the next login (on a direct connection, as another workstation would
// have) ends both sides alike.
#include "core/Globals.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/TwoPhase.h"
#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScriptedUi.h"
#include "support/FbServer.h"
#include "support/QtApp.h"
#include "support/Relay.h"
#include "support/TestDb.h"

#include <QDate>
#include <QFile>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Contracts "LOST" and their documents, as a fresh login sees them.
struct Stored {
    int contracts = -1, documents = -1, limbo = -1;
};

Stored afterLogin(const db::ConnectParams& p, int year, db::LimboReport* report)
{
    Stored s;
    Tdm data;
    data.Database.open(p);
    EXPECT_TRUE(dm->FileStorage->ConnectYear(year));
    *report = dm->FileStorage->RecoverInDoubt();
    dm->Transaction.commitRetaining();
    dm->FS_Transaction.commitRetaining();
    s.contracts = db::Query::scalar(dm->Database, dm->Transaction,
                                    "select count(*) from CONTRATTI where OGGETTO_CONTRATTO = 'LOST'")
                      .toInt();
    s.documents = db::Query::scalar(dm->FS_Database, dm->FS_Transaction,
                                    "select count(*) from FILES where SOURCE_TAG = 'CONTORIG'")
                      .toInt();
    s.limbo = int(db::LimboIds(dm->Database.attachment()).size() + db::LimboIds(dm->FS_Database.attachment()).size());
    data.CloseDatabase();
    dm->FileStorage->Disconnect();
    return s;
}

} // namespace

TEST(LostReplySave, TheContractIsWholeOrAbsentNeverSplit)
{
    test::ensureApp();
    ui::ScriptedUi scripted;
    test::TempDir dir;
    ApplicationDir = dir.path() + QLatin1Char('/');
    const int year = QDate::currentDate().year();
    const QString document = dir.file("contratto.pdf");
    {
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(256 * 1024, 'c'));
    }
    // The network dies once both databases prepared (the server runs the
    // first commit, its reply is lost), or once the first commit was
    // answered (the second is run, its reply lost). Either way the server
    // has the whole save: the user reads what is true, and the next login
    // finds the contract whole.
    struct Moment {
        const char* name;
        db::TwoPhaseStep step;
        QString told;
    };
    const Moment moments[] = {
        {"both prepared", db::TwoPhaseStep::Prepared, InDoubtSaveText()},
        {"first committed", db::TwoPhaseStep::FirstCommitted,
         QStringLiteral("I dati sono stati salvati, ma la memorizzazione dei documenti sarà completata al prossimo "
                        "accesso al programma.")},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        test::FbServer server;
        test::Relay relay(server.port());
        const QString path = server.createDatabase();
        const db::ConnectParams direct = server.workstation(path);
        db::ConnectParams relayed = direct;
        relayed.database = db::Database::composeName(relay.host(), path);
        {
            Tdm data;
            data.Database.open(relayed);
            ASSERT_TRUE(data.FileStorage->ConnectYear(year));
            db::Query::exec(data.Database, data.Transaction,
                            "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, "
                            "STATO, UTENTE_ID, DATA_CREAZIONE, OGGETTO_CONTRATTO) values (gen_id(GEN_CONTRATTI_ID, 1), "
                            "'ARC', :A, :A, '1', 'B', 1, current_timestamp, 'LOST')",
                            {{"A", year}});
            data.FileStorage->BeginTrans();
            ASSERT_GT(data.FileStorage->SaveFileToBlob(0, QString::fromLatin1(fstag::ContrattoOriginale), 1, document),
                      0);
            db::setTwoPhaseProbe([&](db::TwoPhaseStep s) {
                if (s == m.step)
                    relay.dropReplies();
            });
            scripted.clear();
            const bool saved = data.FileStorage->CommitTransWith(data.Transaction);
            db::setTwoPhaseProbe(nullptr);
            EXPECT_TRUE(saved);
            ASSERT_EQ(scripted.shown.size(), 1u) << scripted.texts().join(" | ").toStdString();
            EXPECT_EQ(scripted.shown[0].text, m.told) << scripted.shown[0].text.toStdString();
            try {
                data.CloseDatabase();
            } catch (...) {
            }
        }

        db::LimboReport report;
        const Stored s = afterLogin(direct, year, &report);
        EXPECT_TRUE(report.failures.isEmpty()) << report.failures.join(" | ").toStdString();
        EXPECT_EQ(s.contracts, s.documents) << "split save";
        EXPECT_EQ(s.contracts, 1);  // the server had run the first commit
        EXPECT_EQ(s.limbo, 0);
    }
}
