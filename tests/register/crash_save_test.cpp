// A contract saved with a 2 MB attachment, and an attachment removed, by a
// workstation process killed (SIGKILL) at random moments and between the
// two phases of the commit, with the embedded engine and through a server
// (whose process is killed during saves too): after the recovery that the
// login runs, every attachment row has its document and every document has
// its row, nothing is left prepared, and the contracts read without error.

#include "core/Globals.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/TwoPhase.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegister.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScriptedUi.h"
#include "support/FbServer.h"
#include "support/QtApp.h"
#include "support/TestDb.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <thread>
#include <atomic>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

class CrashSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        if (onServer()) {
            server = std::make_unique<test::FbServer>();
            conn = server->workstation(server->createDatabase());
        } else {
            const QString dbPath = dir.file("QRV.FDB");
            ASSERT_TRUE(QFile::copy(test::templatePath(), dbPath));
            QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
            conn = test::localParams(dbPath);
        }
        attachment = dir.file("allegato.pdf");
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(1024, 'x');
        for (int i = 0; i < 2048; ++i) {
            block[0] = char(i);
            f.write(block);
        }
        f.close();
        ApplicationDir = dir.path() + QLatin1Char('/');
    }

    // Starts the workstation; true once it is attached.
    bool start(QProcess& p, const QStringList& args, const QByteArray& crashAt = {}, const QByteArray& pauseAt = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!crashAt.isEmpty())
            env.insert("QRV_CRASH_AT", crashAt);
        if (!pauseAt.isEmpty())
            env.insert("QRV_PAUSE_AT", pauseAt);
        if (server) {
            env.insert("QRV_CRASH_USER", conn.userName);
            env.insert("QRV_CRASH_PASSWORD", conn.password);
            env.insert("QRV_CRASH_DIR", dir.path());
        }
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("QRV_CRASH_SAVE"), QStringList{conn.database} + args);
        if (!p.waitForStarted(10000))
            return false;
        // Line by line: what follows "ready" stays to be read.
        while (p.waitForReadyRead(20000))
            while (p.canReadLine())
                if (p.readLine().startsWith("ready"))
                    return true;
        return false;
    }

    // What the login does, then the two databases compared.
    struct Check {
        db::LimboReport recovery;
        int rows = 0, documents = 0, dangling = 0, orphans = 0, limboLeft = 0;
    };
    Check reopen()
    {
        Check c;
        if (server) {
            // The server lets a killed workstation's attachments go when it
            // notices the connection closed; until then their prepared
            // transactions count as held, and the recovery leaves them.
            QElapsedTimer waited;
            waited.start();
            for (const QString& file : QDir(server->dataFolder()).entryList({"*.FDB"})) {
                db::Database look;
                look.open(server->workstation(server->dataFolder() + file));
                while (waited.elapsed() < 10000) {
                    db::Transaction tr(look);
                    if (db::Query::scalar(look, tr,
                                          "select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 "
                                          "and MON$ATTACHMENT_ID <> current_connection")
                            .toInt() == 0)
                        break;
                    QThread::msleep(20);
                }
            }
        }
        Tdm data;
        data.Database.open(conn);
        EXPECT_TRUE(dm->FileStorage->ConnectCurrentYear());
        c.recovery = dm->FileStorage->RecoverInDoubt();
        EXPECT_FALSE(c.recovery.timedOut);
        // Committed state only: a fresh transaction of each database.
        dm->FS_Transaction.commitRetaining();
        dm->Transaction.commitRetaining();
        QSet<int> ids;
        QSet<int> docs;
        try {
            for (const auto& row : db::Query(dm->Database, dm->Transaction,
                                              "select FILE_ID from CONTRATTI_ALLEGATI").fetchAll())
                ids.insert(row.value(0).toInt());
            for (const auto& row : db::Query(dm->FS_Database, dm->FS_Transaction,
                                              "select FILE_ID from FILES where SOURCE_TAG = 'COAT'").fetchAll())
                docs.insert(row.value(0).toInt());
        } catch (const std::exception& e) {
            // What the recovery did, for the one who reads the failure.
            const db::LimboReport& r = c.recovery;
            ADD_FAILURE() << "the attachments do not read after the recovery (" << r.committed << " committed, "
                          << r.rolledBack << " rolled back, " << r.busy << " busy, " << r.left << " left, "
                          << r.uncertain << " uncertain; " << r.failures.join(" | ").toStdString()
                          << "): " << e.what();
        }
        c.rows = ids.size();
        c.documents = docs.size();
        for (int id : ids)
            c.dangling += docs.contains(id) ? 0 : 1;
        for (int id : docs)
            c.orphans += ids.contains(id) ? 0 : 1;
        c.limboLeft = int(db::LimboIds(dm->Database.attachment()).size() +
                          db::LimboIds(dm->FS_Database.attachment()).size());
        // The contract list of the year reads, documents included.
        try {
            db::Query(dm->Database, dm->Transaction,
                      QStringLiteral("select C.* from CONTRATTI C where C.DBYEAR = %1").arg(QDate::currentDate().year()))
                .fetchAll();
            db::Query(dm->FS_Database, dm->FS_Transaction, "select FILE_ID, SOURCE_ID, octet_length(FILE_DATA) from FILES")
                .fetchAll();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the contracts do not read: " << e.what();
        }
        data.CloseDatabase();
        dm->FileStorage->Disconnect();
        return c;
    }

    // Kills runs of the workstation, at random moments and at the two
    // points between the phases; checks after each.
    // maxMillis: the longest wait before a random kill, about one save or
    // removal, so that every step of it is hit.
    // serverKills: runs after the random ones in which the server process
    // is killed instead of the workstation, and started again.
    void killRuns(const QStringList& args, int randomRuns, int maxMillis, const QString& what, int serverKills = 0)
    {
        int resolved = 0, committedByRecovery = 0, rolledBackByRecovery = 0;
        const QList<QByteArray> points = {"firstprepared", "prepared", "first"};
        for (int run = 0; run < randomRuns + int(points.size()) + serverKills; ++run) {
            const QByteArray crashAt = run < points.size() ? points[run] : QByteArray();
            const bool killServer = run >= randomRuns + int(points.size());
            QProcess p;
            ASSERT_TRUE(start(p, args, crashAt)) << what.toStdString() << " run " << run;
            if (killServer) {
                QThread::msleep(QRandomGenerator::global()->bounded(10, maxMillis));
                server->kill();
                p.waitForFinished(30000);
                if (p.state() != QProcess::NotRunning) {
                    p.kill();
                    p.waitForFinished(10000);
                }
                server->start();
            } else if (crashAt.isEmpty()) {
                QThread::msleep(QRandomGenerator::global()->bounded(10, maxMillis));
                p.kill();
            }
            p.waitForFinished(30000);
            const QByteArray out = p.readAll();
            if (!killServer) {
                ASSERT_FALSE(out.contains("err")) << out.toStdString();
                // Killed in the middle of its work, not ended for want of it.
                EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << what.toStdString() << " run " << run;
            }
            SCOPED_TRACE(what.toStdString() + " run " + std::to_string(run) + " " + crashAt.toStdString());
            const Check c = reopen();
            EXPECT_EQ(c.dangling, 0);
            EXPECT_EQ(c.orphans, 0);
            EXPECT_EQ(c.limboLeft, 0);
            EXPECT_TRUE(c.recovery.failures.isEmpty()) << c.recovery.failures.join(" ").toStdString();
            resolved += c.recovery.committed + c.recovery.rolledBack;
            if (crashAt == "prepared")
                rolledBackByRecovery += c.recovery.rolledBack;
            if (crashAt == "first")
                committedByRecovery += c.recovery.committed;
        }
        // The recovery really ran: what was prepared and not committed went
        // back, what was committed on one side was completed on the other.
        EXPECT_GT(rolledBackByRecovery, 0);
        EXPECT_GT(committedByRecovery, 0);
        EXPECT_GT(resolved, 1);
    }

    // A database of the test's server or folder, as a workstation of its
    // own reaches it.
    db::ConnectParams paramsOf(const QString& file) const
    {
        return server ? server->workstation(server->dataFolder() + file)
                      : test::localParams(QFileInfo(conn.database).absolutePath() + QLatin1Char('/') + file);
    }

    // A contract of an earlier year gets an attachment, and the workstation
    // dies at each moment of the save's commit: after the main database
    // prepared its part and before the documents' prepare was sent, with
    // both prepared, after the main database committed. The save's note of
    // that year's database is in limbo with the save in the first two, and
    // the year's database, which the login does not open, is all that holds
    // the save in the last. The next login resolves it every time, without
    // a warning, and the year's contracts and documents read; the logins
    // after it have nothing left to do.
    void earlierYearCutAtEachMoment()
    {
        const int earlier = QDate::currentDate().year() - 2;
        struct Moment {
            QByteArray at;
            int limboInMain, limboInYear;  // what the cut leaves prepared
            bool saved;                    // the attachment after the login
        };
        const Moment moments[] = {
            {"firstprepared", 1, 0, false},
            {"prepared", 1, 1, false},
            {"first", 0, 1, true},
        };
        int attachments = 0;
        for (const Moment& m : moments) {
            SCOPED_TRACE(m.at.toStdString());
            QProcess p;
            ASSERT_TRUE(start(p, {"attach", QString::number(earlier), attachment}, m.at));
            p.waitForFinished(30000);
            const QByteArray out = p.readAll();
            ASSERT_FALSE(out.contains("err")) << out.toStdString();
            ASSERT_EQ(p.exitStatus(), QProcess::CrashExit) << out.toStdString();

            QString file;
            {
                db::Database main;
                main.open(conn);
                db::Transaction tr(main);
                const int id = db::Query::scalar(main, tr, QStringLiteral("select DBFS_ID from DBFS where ANNO = %1")
                                                               .arg(earlier))
                                   .toInt();
                ASSERT_GT(id, 0);
                file = QStringLiteral("QRVFS_%1.FDB").arg(id);
                EXPECT_EQ(db::LimboIds(main.attachment()).size(), m.limboInMain) << "the cut is not where it should be";
            }
            const db::ConnectParams year = paramsOf(file);
            {
                db::Database fs;
                fs.open(year);
                EXPECT_EQ(db::LimboIds(fs.attachment()).size(), m.limboInYear) << "the cut is not where it should be";
            }

            scripted.clear();
            const Check c = reopen();
            EXPECT_EQ(c.recovery.committed, m.saved ? 1 : 0);
            EXPECT_EQ(c.recovery.rolledBack, m.saved ? 0 : 1);
            EXPECT_TRUE(c.recovery.failures.isEmpty()) << c.recovery.failures.join(" ").toStdString();
            EXPECT_TRUE(scripted.shown.empty()) << scripted.texts().join(" | ").toStdString();
            attachments += m.saved ? 1 : 0;
            // The year's contracts with their attachments, and its documents,
            // as the program reads them.
            try {
                db::Database main, fs;
                fs.open(year);
                EXPECT_EQ(db::LimboIds(fs.attachment()).size(), 0) << "the save is still in limbo after the login";
                main.open(conn);
                EXPECT_EQ(db::LimboIds(main.attachment()).size(), 0) << "the save is still in limbo after the login";
                db::Transaction tr(main);
                db::Query(main, tr, QStringLiteral("select C.* from CONTRATTI C where C.DBYEAR = %1").arg(earlier))
                    .fetchAll();
                EXPECT_EQ(db::Query::scalar(main, tr,
                                            QStringLiteral("select count(*) from CONTRATTI_ALLEGATI A join CONTRATTI C "
                                                           "on C.CONTRATTO_ID = A.CONTRATTO_ID where C.DBYEAR = %1")
                                                .arg(earlier))
                              .toInt(),
                          attachments);
                // Nothing is noted any more: the following logins look at
                // this year's database only.
                EXPECT_EQ(db::Query::scalar(main, tr, "select count(*) from TWO_PHASE_PARTNERS").toInt(), 0);
                db::Transaction ftr(fs);
                EXPECT_EQ(db::Query(fs, ftr, "select FILE_ID, SOURCE_ID, octet_length(FILE_DATA) from FILES").fetchAll().size(),
                          size_t(attachments));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "that year's contracts or documents do not read: " << e.what();
            }
            // The next logins find nothing to do, and say nothing.
            for (int login = 0; login < 2; ++login) {
                scripted.clear();
                const Check again = reopen();
                EXPECT_EQ(again.recovery.committed + again.recovery.rolledBack, 0);
                EXPECT_TRUE(again.recovery.failures.isEmpty()) << again.recovery.failures.join(" ").toStdString();
                EXPECT_TRUE(scripted.shown.empty()) << scripted.texts().join(" | ").toStdString();
            }
        }
    }

    // A workstation dies in the middle of a save (both parts prepared) and
    // another logs in while the server still lists the dead workstation's
    // attachment (here: the login runs just before the kill, so that the
    // moment is certain; with the embedded engine one program alone opens
    // the files). The login leaves the save to its workstation and
    // says so; the contract list, read right afterwards, looks again by
    // itself and reads, without a word.
    void loginRightAfterAWorkstationDies()
    {
        QProcess p;
        ASSERT_TRUE(start(p, {"save", attachment, "1"}, {}, "prepared"));
        QByteArray out;
        while (!out.contains("paused") && p.waitForReadyRead(30000))
            out += p.readAll();
        ASSERT_TRUE(out.contains("paused")) << out.toStdString();

        Tdm data;
        data.Database.open(conn);
        UserLogged = TUserLogged();
        UserLogged.user_id = 1;
        UserLogged.username = QStringLiteral("ADMIN");
        UserLogged.profilo = QStringLiteral("A");
        ASSERT_TRUE(dm->FileStorage->ConnectCurrentYear());
        scripted.clear();
        const db::LimboReport r = dm->FileStorage->RecoverInDoubt();
        p.kill();
        p.waitForFinished(10000);
        EXPECT_EQ(r.busy, 1);
        EXPECT_EQ(r.committed + r.rolledBack, 0);
        EXPECT_EQ(scripted.shown.size(), 1u) << scripted.texts().join(" | ").toStdString();
        EXPECT_TRUE(scripted.texts().join(" | ").contains(
            QStringLiteral("Un salvataggio è stato lasciato com'è, perché un'altra postazione potrebbe ancora starlo "
                           "completando")))
            << scripted.texts().join(" | ").toStdString();

        // The year's list, as the window reads it first.
        scripted.clear();
        int rows = -1;
        try {
            ContrattiFilter f;
            f.anno = QDate::currentDate().year();
            dm->ContrattiOpen(f);
            dm->ContrattiDataSet()->fetchAll();
            rows = dm->ContrattiDataSet()->recordCount();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the contract list fails: " << e.what();
        }
        EXPECT_TRUE(scripted.shown.empty()) << scripted.texts().join(" | ").toStdString();
        // The save, cut with both parts prepared, is undone on both sides.
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(db::LimboIds(dm->Database.attachment()).size() + db::LimboIds(dm->FS_Database.attachment()).size(), 0);
        data.CloseDatabase();
        dm->FileStorage->Disconnect();
    }

    // Records of n earlier recoveries in the main database and this year's
    // documents database: joint commits of nothing left prepared by
    // workstations that went away, four at a time, then ended by the
    // program's recovery (the engine keeps their records for good).
    void leaveHistory(int n)
    {
        reopen();  // this year's database is made
        db::ConnectParams year;
        {
            db::Database main;
            main.open(conn);
            db::Transaction tr(main);
            const int id = db::Query::scalar(main, tr, QStringLiteral("select DBFS_ID from DBFS where ANNO = %1")
                                                           .arg(QDate::currentDate().year()))
                               .toInt();
            ASSERT_GT(id, 0);
            year = paramsOf(QStringLiteral("QRVFS_%1.FDB").arg(id));
        }
        db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
            if (s == db::TwoPhaseStep::Prepared)
                throw std::runtime_error("cut off");
        });
        std::vector<std::thread> workstations;
        std::atomic<int> cut{0};
        for (int w = 0; w < 4; ++w)
            workstations.emplace_back([&, w] {
                db::Database a, b;
                a.open(conn);
                b.open(year);
                for (int i = w; i < n; i += 4) {
                    db::Transaction ta(a), tb(b);
                    ta.start();
                    tb.start();
                    try {
                        db::commitRetainingTogether(ta, tb);
                    } catch (const std::runtime_error&) {
                        ++cut;
                    }
                    ta.dropHandle();
                    tb.dropHandle();
                }
            });
        for (std::thread& t : workstations)
            t.join();
        db::setTwoPhaseProbe(nullptr);
        ASSERT_EQ(cut, n);
        db::Database a, b;
        a.open(conn);
        b.open(year);
        const db::LimboReport r = db::RecoverLimbo({{conn, a.attachment(), nullptr, true}, {year, b.attachment(), nullptr}},
                                                   std::chrono::minutes(5));
        ASSERT_EQ(r.rolledBack, n);
        db::Transaction tr(a);
        ASSERT_GT(db::Query::scalar(a, tr, "select count(*) from RDB$TRANSACTIONS").toInt(), n - 1);
    }

    // A login while another workstation saves: the recovery does not wait
    // for it beyond its bound, and fails on nothing.
    void loginAmongOthers()
    {
        Tdm data;
        data.Database.open(conn);
        EXPECT_TRUE(dm->FileStorage->ConnectCurrentYear());
        QElapsedTimer clock;
        clock.start();
        const db::LimboReport r = dm->FileStorage->RecoverInDoubt();
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(" ").toStdString();
        data.CloseDatabase();
        dm->FileStorage->Disconnect();
    }

    virtual bool onServer() const { return false; }

    test::TempDir dir;
    ui::ScriptedUi scripted;
    std::unique_ptr<test::FbServer> server;
    db::ConnectParams conn;
    QString attachment;
};

class CrashSaveOnServer : public CrashSave {
protected:
    bool onServer() const override { return true; }
};

} // namespace

TEST_F(CrashSave, SavesAndRemovalsKilledAtAnyMomentLeaveRowsAndDocumentsTogether)
{
    killRuns({"save", attachment}, 30, 2000, "save");
    // Enough attachments to remove for every run: small documents, quickly
    // saved, behind the large ones the runs above saved (removed first).
    QFile small(dir.file("piccolo.pdf"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(4096, 'y'));
    small.close();
    QProcess p;
    // A removal takes a few milliseconds: each run of up to 200 ms may take
    // a few dozen, and a run that finds nothing left ends on its own.
    ASSERT_TRUE(start(p, {"save", small.fileName(), "800"}));
    ASSERT_TRUE(p.waitForFinished(300000));
    const Check before = reopen();
    ASSERT_GE(before.rows, 800);
    killRuns({"delete"}, 30, 200, "delete");
    const Check after = reopen();
    EXPECT_LT(after.rows, before.rows);
}

TEST_F(CrashSave, ASaveOnAnEarlierYearCutAtAnyMomentOfItsCommitIsResolvedAtTheNextLogin)
{
    earlierYearCutAtEachMoment();
}

TEST_F(CrashSaveOnServer, ASaveOnAnEarlierYearCutAtAnyMomentOfItsCommitIsResolvedAtTheNextLogin)
{
    earlierYearCutAtEachMoment();
}

TEST_F(CrashSaveOnServer, ALoginRightAfterAWorkstationDiesTellsWhatItLeftAndTheListReadsAfterwards)
{
    loginRightAfterAWorkstationDies();
}

// Through a server running as its own user: the workstation killed at
// random moments and between the phases, and the server itself killed
// during saves and started again.
TEST_F(CrashSaveOnServer, SavesKilledAtAnyMomentLeaveRowsAndDocumentsTogether)
{
    killRuns({"save", attachment}, 30, 1500, "save", 10);
}

// After more than a thousand recoveries, a workstation killed at random
// moments of its saves and at each moment between the phases while a
// second one saves too: the login in between neither waits for the second
// workstation nor fails, and once that one is killed as well, rows and
// documents are together and nothing is left prepared.
TEST_F(CrashSaveOnServer, SavesKilledAfterALongHistoryWithASecondWorkstationAtWorkLeaveRowsAndDocumentsTogether)
{
    leaveHistory(1100);
    QFile small(dir.file("piccolo.pdf"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write(QByteArray(4096, 'y'));
    small.close();
    const QList<QByteArray> points = {"firstprepared", "prepared", "first", {}, {}, {}, {}, {}};
    for (int run = 0; run < points.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " " + points[run].toStdString());
        QProcess second, first;
        ASSERT_TRUE(start(second, {"save", small.fileName(), "100000"}));
        ASSERT_TRUE(start(first, {"save", attachment}, points[run]));
        if (points[run].isEmpty()) {
            QThread::msleep(QRandomGenerator::global()->bounded(10, 1500));
            first.kill();
        }
        first.waitForFinished(30000);
        const QByteArray out = first.readAll();
        ASSERT_FALSE(out.contains("err")) << out.toStdString();
        EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
        loginAmongOthers();
        QThread::msleep(QRandomGenerator::global()->bounded(10, 300));
        second.kill();
        second.waitForFinished(30000);
        const QByteArray other = second.readAll();
        ASSERT_FALSE(other.contains("err")) << other.toStdString();
        EXPECT_TRUE(other.contains("saved")) << "the second workstation was not at work";
        const Check c = reopen();
        EXPECT_EQ(c.dangling, 0);
        EXPECT_EQ(c.orphans, 0);
        EXPECT_EQ(c.limboLeft, 0);
        EXPECT_TRUE(c.recovery.failures.isEmpty()) << c.recovery.failures.join(" ").toStdString();
    }
}

// The server killed at each moment of a save, the workstation going on
// after it: the user is told once, in Italian, what became of that save,
// and the next login finds the contract whole or absent.
TEST_F(CrashSaveOnServer, AServerKilledDuringASaveIsToldOnceWithWhatBecameOfIt)
{
    const QString lost =
        QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");
    struct Moment {
        const char* at;
        QString told;
        bool saved;  // the contract and its document after the next login
    };
    const Moment moments[] = {
        // The document is being stored: nothing of the contract is kept.
        {"attach", QStringLiteral("Errore durante il caricamento del file: il documento non è stato archiviato. ") + lost,
         false},
        // The contract and its document are about to be committed.
        {"save", QStringLiteral("Impossibile salvare le modifiche. ") + lost, false},
        // Both prepared, nothing committed: the next login undoes both.
        {"prepared", InDoubtSaveText(), false},
        // The first committed: the next login completes the other.
        {"first",
         QStringLiteral("I dati sono stati salvati, ma la memorizzazione dei documenti sarà completata al prossimo "
                        "accesso al programma."),
         true},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.at);
        const Check before = reopen();
        QProcess p;
        ASSERT_TRUE(start(p, {"save", attachment, "1"}, {}, m.at));
        QByteArray out;
        while (!out.contains("paused") && p.waitForReadyRead(30000))
            out += p.readAll();
        ASSERT_TRUE(out.contains("paused")) << out.toStdString();
        server->kill();
        p.write("\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        out += p.readAll();
        server->start();
        QStringList told;
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("told "))
                told << QString::fromUtf8(line.mid(5));
        ASSERT_EQ(told.size(), 1) << out.toStdString();
        // One message: the save's own, with nothing of the engine's English.
        EXPECT_EQ(told[0].split(QStringLiteral(" | ")).size(), 1) << told[0].toStdString();
        EXPECT_EQ(told[0], QString(m.told).replace(QLatin1Char('\r'), QLatin1Char(' '))) << told[0].toStdString();

        const Check after = reopen();
        EXPECT_EQ(after.dangling, 0);
        EXPECT_EQ(after.orphans, 0);
        EXPECT_EQ(after.limboLeft, 0);
        EXPECT_EQ(after.rows, before.rows + (m.saved ? 1 : 0));
    }
}
