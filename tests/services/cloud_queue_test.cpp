// The upload queue end to end on a real database: the data module queues a
// contract file and a backup archive, the background worker (its own
// attachment) uploads them to the local Dropbox service and closes the rows;
// the service down for a while loses nothing; a stop leaves the file in
// flight queued; a worker that ends by itself stops the queueing and says why.

#include "services/DropboxFake.h"

#include "core/settings/Deployment.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "services/backup/BackupUploader.h"
#include "services/dropbox/CloudSync.h"
#include "services/dropbox/TCloudPanel.h"
#include "services/dropbox/TCloudThread.h"
#include "services/dropbox/TfrmCloudDropBox.h"
#include "signing/HttpsClient.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::dropbox;

namespace {

// Exercises the upload queue from both ends: files are handed to the data module, and the results
// are read from the CLOUD_QUEUE rows, the fake service's stored files and the panel's log. The
// fixture builds certificates, service, deployment file, transfer window and CloudSync in that
// order, and TearDown first stops the worker. The global CloudThreadRunning decides the path:
// while it is true the data module queues a file, while it is false a contract file goes at once.
// Worker and service run beside the test's thread, so the tests wait through waitFor, which keeps
// the event loop turning.
struct QueueRow {
    // 1 while the row waits for the worker, 0 once it is closed; the default -1 differs from both.
    int ready = -1;
    // Tells a result only when READY is 0: then 0 is a finished upload and 2 a row given up. A row
    // still waiting after a stop holds 0 too.
    int code = -1;
    QString tag;
    QString file;
};

class CloudQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs(QStringLiteral("A"), 1);
        pki = std::make_unique<sigtest::Pki>(env.folder());
        // The client checks the service's certificate against this authority; the setting is
        // global, so TearDown takes it back.
        signing::SetDefaultCaFile(pki->caFile);
        server = std::make_unique<dbxtest::FakeDropbox>(*pki);
        const QString ini = env.folder() + "/qrv-deploy.ini";
        // Small limits keep the test files small: more than 65536 bytes goes up in a session, in
        // chunks of 16384.
        sigtest::WriteFile(ini, ("[DEPLOY]\nCIPHER_KEY=739154826037\n" + server->deployLines() +
                                 "DROPBOX_UPLOAD_LIMIT=65536\nDROPBOX_CHUNK_SIZE=16384\n")
                                    .toUtf8());
        Deployment::instance().load(ini);
        // With a refresh token already stored, the connection needs no login page.
        DropBoxAuthToken = st().refreshToken;
        temp = env.folder() + "/LocalDirectoryTemp";
        QDir().mkpath(temp);
        LocalSettings.Directory.FileTempDir = temp;
        LocalSettings.Cloud.PollingTime = 300;
        // Global, so a value left over from another test would choose between queueing and sending
        // at once.
        CloudThreadRunning = false;

        cloud = std::make_unique<TfrmCloudDropBox>();
        // Registers a plain pointer to the window; TearDown withdraws it before the window is
        // deleted.
        SetCloudTransfer(cloud.get());
        window = std::make_unique<QMainWindow>();
        QMenu* menu = window->menuBar()->addMenu(QStringLiteral("&Utiltà"));
        QAction* after = menu->addAction(QStringLiteral("Cambio password"));
        QToolBar* bar = window->addToolBar(QStringLiteral("Strumenti"));
        QAction* logout = bar->addAction(QStringLiteral("Disconnetti"));
        sync = new CloudSync(window.get(), menu, after, bar, logout);
        // Runs on the thread object itself, so the short pause also reaches workers that a test
        // starts later.
        sync->configureThread = [](TCloudThread& t) { t.PollingTime = 300; };
        window->resize(900, 600);
        window->show();

        // The contracts below belong to 2024 and their files are stored through this connection. A
        // failed ASSERT here makes googletest skip the test body, while TearDown still runs.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
    }
    void TearDown() override
    {
        bool cancelled = false;
        // Must come first: the worker has to be gone before the window, the transfer window and
        // the service it uses are taken down. The false asks for no confirmation, so nothing can
        // refuse the stop.
        sync->StopCloudThread(cancelled, false);
        window.reset();
        SetCloudTransfer(nullptr);
        cloud.reset();
        signing::SetDefaultCaFile({});
        DropBoxAuthToken.clear();
        CloudThreadRunning = false;
        LocalSettings = TLocalSettings();
    }
    dbxtest::DropboxState& st() { return *server->state; }

    // A contract of a kind with its unsigned file stored; the data set on it.
    std::unique_ptr<db::DataSet> contratto(int id, const QString& tipo, const QString& numero, const QString& fileName,
                                           const QByteArray& content)
    {
        // The id in the name keeps two contracts of one test from overwriting each other's source.
        const QString src = env.folder() + "/src-" + QString::number(id);
        sigtest::WriteFile(src, content);
        // The file archive has its own transaction, committed apart from the one that inserts the
        // contract row.
        dm->FileStorage->BeginTrans();
        const int fileId = dm->FileStorage->SaveFileToBlob(0, QStringLiteral("CONTORIG"), id, src);
        // EXPECT, not ASSERT: googletest's ASSERT needs a function that returns void.
        EXPECT_GT(fileId, 0);
        dm->FileStorage->CommitTrans();
        // Fills the columns of the original file and leaves those of the signed one out; the
        // missing signed file is a case of its own in the last test.
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, FILE_ORIGINALE_CONTRATTO_ID, FILE_ORIGINALE_CONTRATTO_NOME) "
                                       "values (:ID, :TIPO, 2024, 2024, :NUM, :FID, :FNOME)"),
                        {{"ID", id}, {"TIPO", tipo}, {"NUM", numero}, {"FID", fileId}, {"FNOME", fileName}});
        dm->Transaction.commitRetaining();
        auto ds = std::make_unique<db::DataSet>(dm->Database, dm->Transaction);
        ds->setSelectSql(QStringLiteral("select * from CONTRATTI where CONTRATTO_ID = :CONTRATTO_ID"));
        ds->setTable(QStringLiteral("CONTRATTI"), QStringLiteral("CONTRATTO_ID"));
        ds->setParam(QStringLiteral("CONTRATTO_ID"), id);
        ds->open();
        return ds;
    }
    std::vector<QueueRow> rows()
    {
        // Ends this transaction's pending work before reading, since the worker changes the same
        // rows from another attachment.
        dm->Transaction.commitRetaining();
        std::vector<QueueRow> out;
        // Ordered by id, so index 0 is the row queued first.
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select READY, ERROR_CODE, TAG, FILE_NAME from CLOUD_QUEUE order by CLOUD_QUEUE_ID"));
        for (const db::Row& r : q.fetchAll())
            out.push_back({r[0].toInt(), r[1].toInt(), r[2].toString(), r[3].toString()});
        return out;
    }
    // Processes events until the condition holds (false after the time).
    bool waitFor(const std::function<bool()>& cond, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // Checked before the first pause, so a condition that already holds costs no time.
            if (cond())
                return true;
            // Qt delivers queued calls from other threads only while this thread processes events;
            // with a bare sleep the panel would not change and waits on the memo would run out.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        // One last look, for a condition that came true during the final pause.
        return cond();
    }
    bool allClosed()
    {
        const auto r = rows();
        // all_of is true for an empty range, so without the first test a wait would succeed before
        // anything was queued.
        return !r.empty() && std::all_of(r.begin(), r.end(), [](const QueueRow& q) { return q.ready == 0; });
    }
    long folderCalls()
    {
        // The service adds to this list while it answers, so it is read under its lock.
        std::lock_guard l(st().m);
        return std::count(st().calls.begin(), st().calls.end(), QStringLiteral("/2/files/create_folder_v2"));
    }
    QString memo() const { return sync->Panel()->mmCloudMemoLog->toPlainText(); }

    // Members are destroyed in reverse order, so the database and folder of env outlive all the
    // others.
    test::TdmEnv env;
    std::unique_ptr<sigtest::Pki> pki;
    std::unique_ptr<dbxtest::FakeDropbox> server;
    std::unique_ptr<TfrmCloudDropBox> cloud;
    std::unique_ptr<QMainWindow> window;
    // Not deleted by the fixture itself and not to be used after window.reset().
    CloudSync* sync = nullptr;
    QString temp;
};

TEST_F(CloudQueueTest, ContractFileAndBackupAreQueuedUploadedAndClosed)
{
    ASSERT_TRUE(sync->StartCloudThread(true, false)) << cloud->LastError().toStdString();
    EXPECT_TRUE(CloudThreadRunning);
    EXPECT_TRUE(sync->Dock()->isVisible());

    // Two contracts whose files have the same name: their local copies differ.
    const QByteArray one = "contratto uno";
    // 100000 is above the limit of 65536: six chunks make 98304 bytes and a seventh carries the
    // remaining 1696.
    const QByteArray two(100000, 'x');  // sent in a session
    auto c1 = contratto(501, "ARC", "12/A", "atto è.pdf", one);
    auto c2 = contratto(502, "SP", "7", "atto è.pdf", two);
    EXPECT_TRUE(dm->SendDropBoxFileContratto(c1.get(), "FILE_ORIGINALE_CONTRATTO", true, false));
    EXPECT_EQ(env.ui.lastText(), "Il file selezionato è stato programmato per l'invio a DropBox.");
    EXPECT_TRUE(dm->SendDropBoxFileContratto(c2.get(), "FILE_ORIGINALE_CONTRATTO", true, true));

    // A backup run's archive.
    const QString zip = env.folder() + "/Database/Backups/BCK_7.zip";
    QDir().mkpath(QFileInfo(zip).absolutePath());
    sigtest::WriteFile(zip, "PK-archivio");
    EXPECT_TRUE(dm->SendDropBoxBackups(true, 7));
    // Both calls succeed, yet three rows are expected below: two contracts and one archive. The
    // pair adds a single row.
    EXPECT_TRUE(dm->SendDropBoxBackups(false, 7));

    auto queued = rows();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].tag, "NFD");
    EXPECT_EQ(queued[2].tag, "BCK");
    // Both contracts name their file "atto è.pdf"; one shared copy would send the second content
    // twice.
    EXPECT_NE(queued[0].file, queued[1].file);
    // Contract files are queued as copies in the temporary folder, the archive from where it
    // already lies.
    for (const QueueRow& r : queued)
        EXPECT_TRUE(r.file.startsWith(temp) || r.file == zip) << r.file.toStdString();

    // The panel during the upload of the session file.
    bool shot = false;
    ASSERT_TRUE(waitFor([&] {
        // Looked at on each turn of the wait. The picture is taken once, and missing the moment
        // does not fail the test.
        if (!shot && sync->Panel()->imageIndex() == 1 && sync->Panel()->ProgressCloud->value() > 0) {
            shot = true;
            test::saveScreenshot(window.get(), "cloud_panel_upload");
        }
        return allClosed();
    }));
    for (const QueueRow& r : rows())
        EXPECT_EQ(r.code, 0) << r.tag.toStdString();
    // Kind ARC gives REPERTORI and number "12/A" becomes "12_A", so the slash opens no further
    // folder.
    EXPECT_EQ(st().file("/ATTI/REPERTORI/2024/12_A/atto è.pdf"), one);
    EXPECT_EQ(st().file("/ATTI/SCRITTURE PRIVATE/2024/7/atto è.pdf"), two);
    const QString backupFolder = BackupFolderPath(QDate::currentDate().year(), 7, QDate::currentDate());
    EXPECT_EQ(st().file(backupFolder + "/BCK_7.zip"), "PK-archivio");
    // One closing line for each of the three files. The log is filled through the event loop and
    // can lag behind the rows, hence a further wait.
    EXPECT_TRUE(waitFor([&] { return memo().count("Fine sincronizzazione file") == 3; }, 5000)) << memo().toStdString();
    EXPECT_TRUE(memo().contains(">> Inizio sincronizzazione file atto è.pdf ..."));
    EXPECT_EQ(sync->Panel()->caption(), "Registro sincronizzazione");
    // No token in the log.
    EXPECT_FALSE(memo().contains(st().refreshToken));
}

TEST_F(CloudQueueTest, ServiceDownForTheFirstTriesThenUpLosesNothing)
{
    ASSERT_TRUE(sync->StartCloudThread(true, false));
    // The worker has made sure of its folders (after the connection's two).
    ASSERT_TRUE(waitFor([&] { return folderCalls() >= 4; }));
    server->stop();
    auto c = contratto(601, "A1524190", "3", "convenzione.pdf", "testo");
    ASSERT_TRUE(dm->SendDropBoxFileContratto(c.get(), "FILE_ORIGINALE_CONTRATTO", true, true));
    // Failed tries are written to the log; the row stays ready.
    ASSERT_TRUE(waitFor([&] { return memo().count("Impossibile collegarsi") >= 2; })) << memo().toStdString();
    EXPECT_EQ(rows().at(0).ready, 1);
    server->start();
    // No new start in between: the same worker picks the row up once the service answers again.
    ASSERT_TRUE(waitFor([&] { return allClosed(); })) << memo().toStdString();
    EXPECT_EQ(rows().at(0).code, 0);
    EXPECT_EQ(st().file("/ATTI/CONVENZIONI/2024/3/convenzione.pdf"), "testo");
    EXPECT_TRUE(sync->IsRunning());
}

TEST_F(CloudQueueTest, StopDuringAnUploadLeavesTheFileQueuedForTheNextStart)
{
    ASSERT_TRUE(sync->StartCloudThread(true, false));
    // Holds the answer back for four seconds, which leaves time to stop the worker in mid-upload.
    st().uploadDelayMs = 4000;
    auto c = contratto(701, "ARC", "9", "lento.pdf", "lento");
    ASSERT_TRUE(dm->SendDropBoxFileContratto(c.get(), "FILE_ORIGINALE_CONTRATTO", true, true));
    ASSERT_TRUE(waitFor([&] { return sync->Thread()->Uploading(); }));
    // Starts as the opposite of the expected value, so the check proves that the call wrote it.
    bool cancelled = true;
    sync->StopCloudThread(cancelled, false);
    EXPECT_FALSE(cancelled);
    // The transfer was aborted, not waited for: the slow service has not
    // answered it yet.
    EXPECT_TRUE(st().file("/ATTI/REPERTORI/2024/9/lento.pdf").isEmpty());
    EXPECT_FALSE(CloudThreadRunning);
    EXPECT_FALSE(sync->ToggleAction()->isChecked());
    // Still ready and without an error code, as if the upload had not begun.
    EXPECT_EQ(rows().at(0).ready, 1);
    EXPECT_EQ(rows().at(0).code, 0);

    // With a question: the user keeps it running.
    st().uploadDelayMs = 4000;
    ASSERT_TRUE(sync->StartCloudThread(false, false));
    ASSERT_TRUE(waitFor([&] { return sync->Thread()->Uploading(); }));
    // The scripted reply to the confirmation; No refuses the stop, reported through cancelled.
    env.ui.answers = {ui::Answer::No};
    sync->StopCloudThread(cancelled, true);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(sync->IsRunning());
    EXPECT_EQ(env.ui.lastText(), "Sincronizzazione in corso con DropBox. Uscire comunque?");

    // The next worker sends it.
    st().uploadDelayMs = 0;
    // The upload in flight may still be held for its four seconds, hence the longer limit.
    ASSERT_TRUE(waitFor([&] { return allClosed(); }, 30000));
    EXPECT_EQ(rows().at(0).code, 0);
    EXPECT_EQ(st().file("/ATTI/REPERTORI/2024/9/lento.pdf"), "lento");
}

TEST_F(CloudQueueTest, WorkerThatEndsByItselfStopsTheQueueingAndSaysWhy)
{
    ASSERT_TRUE(sync->StartCloudThread(true, false));
    // Checks the toggle first, so finding it unchecked below is a real change.
    sync->SetToggle(true);
    // A kind without a Dropbox folder: four tries, then code 2 and the end.
    auto bad = contratto(801, "XX", "1", "x.pdf", "x");
    // Queueing accepts the unknown kind; the failure shows up later, in the worker.
    ASSERT_TRUE(dm->SendDropBoxFileContratto(bad.get(), "FILE_ORIGINALE_CONTRATTO", true, true));
    ASSERT_TRUE(waitFor([&] { return !CloudThreadRunning; })) << memo().toStdString();
    EXPECT_EQ(rows().at(0).ready, 0);
    EXPECT_EQ(rows().at(0).code, 2);
    EXPECT_FALSE(sync->Dock()->isVisible());
    EXPECT_FALSE(sync->ToggleAction()->isChecked());
    EXPECT_TRUE(env.ui.lastText().startsWith("La sincronizzazione in background con DropBox si è interrotta."))
        << env.ui.lastText().toStdString();

    // Nothing is queued for the worker that is gone: the file goes at once.
    auto good = contratto(802, "ARC", "2", "subito.pdf", "subito");
    env.ui.clear();
    EXPECT_TRUE(dm->SendDropBoxFileContratto(good.get(), "FILE_ORIGINALE_CONTRATTO", true, false));
    EXPECT_EQ(env.ui.lastText(), "Trasferimento a DropBox avvenuto con successo!");
    // Still the one row of the refused contract: the second file went past the queue.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(st().file("/ATTI/REPERTORI/2024/2/subito.pdf"), "subito");
    // The copy of an immediate upload is removed.
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).filter("subito").isEmpty());

    // A new start clears the ended worker.
    EXPECT_TRUE(sync->StartCloudThread(false, false));
}

TEST_F(CloudQueueTest, BackupDialogStartsTheWorkerAndQueuesItsArchive)
{
    const backup::BackupUploader& up = backup::GetBackupUploader();
    ASSERT_TRUE(backup::BackupUploaderAvailable());
    EXPECT_TRUE(up.startSync());
    EXPECT_TRUE(sync->IsRunning());
    EXPECT_TRUE(sync->ToggleAction()->isChecked());
    EXPECT_TRUE(up.startSync());  // the running worker is kept
    const QString zip = env.folder() + "/BCK_12.zip";
    sigtest::WriteFile(zip, "zip");
    // A missing archive is refused although the worker runs.
    EXPECT_FALSE(up.sendBackups(12, env.folder() + "/manca.zip", true));
    ASSERT_TRUE(up.sendBackups(12, zip, true));
    ASSERT_TRUE(up.sendBackups(12, zip, false));
    ASSERT_TRUE(waitFor([&] { return allClosed(); }));
    EXPECT_EQ(rows().at(0).tag, "BCK");
    EXPECT_EQ(rows().at(0).code, 0);
    EXPECT_EQ(st().file(BackupFolderPath(QDate::currentDate().year(), 12, QDate::currentDate()) + "/BCK_12.zip"), "zip");
}

TEST_F(CloudQueueTest, MissingValuesAndMissingFilesAreReported)
{
    // The empty number is what the first check below must report.
    auto c = contratto(901, "ARC", "", "a.pdf", "a");
    CloudThreadRunning = true;  // queueing mode, no worker needed
    EXPECT_FALSE(dm->SendDropBoxFileContratto(c.get(), "FILE_ORIGINALE_CONTRATTO", true, false));
    EXPECT_EQ(env.ui.lastText(), "Sono state rilevate le seguenti segnalazioni: \r\rNUMERO contratto non assegnato;");
    EXPECT_TRUE(rows().empty());
    // No signed file: nothing, silently.
    env.ui.clear();
    EXPECT_FALSE(dm->SendDropBoxFileContratto(c.get(), "FILE_FIRMATO_CONTRATTO", true, false));
    EXPECT_TRUE(env.ui.shown.empty());
    // The backup archive that is not there.
    EXPECT_FALSE(dm->SendDropBoxBackups(true, 99));
    EXPECT_TRUE(env.ui.lastText().startsWith("Sono state rilevate le seguenti segnalazioni:\rFile di backup \""));
    EXPECT_TRUE(env.ui.lastText().endsWith("BCK_99.zip\" non esiste"));
    // Without a worker a backup is never queued.
    CloudThreadRunning = false;
    EXPECT_FALSE(dm->QueueCloudFile(99, "x.zip"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(TdmCloud::GetDropBoxDir("ARC"), "REPERTORI");
    EXPECT_EQ(TdmCloud::GetDropBoxDir("SP"), "SCRITTURE PRIVATE");
    EXPECT_EQ(TdmCloud::GetDropBoxDir("A1524190"), "CONVENZIONI");
    // Backups have no contract folder; their path comes from BackupFolderPath.
    EXPECT_EQ(TdmCloud::GetDropBoxDir("BCK"), "");
    // Both values fit ten steps for each whole thousand: 5500 gives 50, the odd 500 adding none.
    EXPECT_EQ(TCloudThread::PollingSteps(5500), 50);
    EXPECT_EQ(TCloudThread::PollingSteps(10000), 100);
}

} // namespace
