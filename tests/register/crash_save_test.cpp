// A contract saved with a 2 MB attachment, and an attachment removed, by a
// workstation process killed (SIGKILL) at random moments and between the
// two phases of the commit: after the recovery that the login runs, every
// attachment row has its document and every document has its row.

#include "core/Globals.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "core/ui/ScriptedUi.h"
#include "support/QtApp.h"
#include "support/TestDb.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

class CrashSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        dbPath = dir.file("QRV.FDB");
        ASSERT_TRUE(QFile::copy(test::templatePath(), dbPath));
        QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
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
    bool start(QProcess& p, const QStringList& args, const QByteArray& crashAt = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!crashAt.isEmpty())
            env.insert("QRV_CRASH_AT", crashAt);
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("QRV_CRASH_SAVE"), QStringList{dbPath} + args);
        if (!p.waitForStarted(10000))
            return false;
        while (p.waitForReadyRead(20000))
            if (p.readAll().contains("ready"))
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
        Tdm data;
        data.Database.open(test::localParams(dbPath));
        EXPECT_TRUE(dm->FileStorage->ConnectCurrentYear());
        c.recovery = dm->FileStorage->RecoverInDoubt();
        // Committed state only: a fresh transaction of each database.
        dm->FS_Transaction.commitRetaining();
        dm->Transaction.commitRetaining();
        QSet<int> ids;
        for (const auto& row : db::Query(dm->Database, dm->Transaction,
                                          "select FILE_ID from CONTRATTI_ALLEGATI").fetchAll())
            ids.insert(row.value(0).toInt());
        QSet<int> docs;
        for (const auto& row : db::Query(dm->FS_Database, dm->FS_Transaction,
                                          "select FILE_ID from FILES where SOURCE_TAG = 'COAT'").fetchAll())
            docs.insert(row.value(0).toInt());
        c.rows = ids.size();
        c.documents = docs.size();
        for (int id : ids)
            c.dangling += docs.contains(id) ? 0 : 1;
        for (int id : docs)
            c.orphans += ids.contains(id) ? 0 : 1;
        c.limboLeft = int(db::LimboIds(dm->Database.attachment()).size() +
                          db::LimboIds(dm->FS_Database.attachment()).size());
        data.CloseDatabase();
        dm->FileStorage->Disconnect();
        return c;
    }

    // Kills runs of the workstation, at random moments and at the two
    // points between the phases; checks after each.
    // maxMillis: the longest wait before a random kill, about one save or
    // removal, so that every step of it is hit.
    void killRuns(const QStringList& args, int randomRuns, int maxMillis, const QString& what)
    {
        int resolved = 0, committedByRecovery = 0, rolledBackByRecovery = 0;
        const QList<QByteArray> points = {"prepared", "first"};
        for (int run = 0; run < randomRuns + int(points.size()); ++run) {
            const QByteArray crashAt = run < points.size() ? points[run] : QByteArray();
            QProcess p;
            ASSERT_TRUE(start(p, args, crashAt)) << what.toStdString() << " run " << run;
            if (crashAt.isEmpty()) {
                QThread::msleep(QRandomGenerator::global()->bounded(10, maxMillis));
                p.kill();
            }
            p.waitForFinished(30000);
            const QByteArray out = p.readAll();
            ASSERT_FALSE(out.contains("err")) << out.toStdString();
            // Killed in the middle of its work, not ended for want of it.
            EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << what.toStdString() << " run " << run;
            const Check c = reopen();
            SCOPED_TRACE(what.toStdString() + " run " + std::to_string(run) + " " + crashAt.toStdString());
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

    test::TempDir dir;
    ui::ScriptedUi scripted;
    QString dbPath;
    QString attachment;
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
    ASSERT_TRUE(start(p, {"save", small.fileName(), "120"}));
    ASSERT_TRUE(p.waitForFinished(120000));
    const Check before = reopen();
    ASSERT_GE(before.rows, 120);
    killRuns({"delete"}, 30, 200, "delete");
    const Check after = reopen();
    EXPECT_LT(after.rows, before.rows);
}
