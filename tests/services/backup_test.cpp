// Database backups on real embedded databases: the main database and two
// yearly file-storage databases with rows and documents are backed up by the
// engine's service manager, each ".FBK" file is restored with gbak into a new
// database whose rows and blobs equal the originals, the run is logged, the
// zip archive holds every backup file unchanged, the two backup types, a run
// that fails on its second database, a failed archive, the dialog (its
// controls during a run, the note, the type, the hand-over to Dropbox), the
// history and the main window's commands. (Backups through a server:
// backup_server_test.cpp.)
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/util/Utils.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/db/LimboRecovery.h"
#include "core/db/TwoPhase.h"
#include "services/backup/BackupNames.h"
#include "services/backup/BackupRunner.h"
#include "services/backup/BackupUploader.h"
#include "services/backup/BackupZip.h"
#include "services/backup/FbBackupService.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/FbService.h"
#include "services/backup/TdlgAnnotazioni.h"
#include "services/backup/TdlgBackupRestore.h"
#include "services/backup/TdlgBackupsHistory.h"
#include "shell/mainwindow_fixture.h"
#include "support/CutSave.h"
#include "support/DatabaseDump.h"
#include "support/FileBytes.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>
#include <ibase.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qrv;
using namespace qrv::backup;

namespace {

using test::dumpDatabase;
using test::dumpDifference;
using test::readAll;
using test::restoreWithGbak;

// The entries of a zip archive: name -> contents, with the method of each.
struct ZipEntry {
    // Uncompressed contents, or a marker text when the entry could not be read in full, so that a
    // comparison with the file on disk fails.
    QByteArray data;
    // The compression method's id as libzip reports it; -1 is no method's id and stands for an
    // entry that was not read.
    int method = -1;
};
// Opens the archive read-only and with ZIP_CHECKCONS, which makes libzip refuse an archive whose
// directory and entries disagree. A missing or inconsistent archive gives an empty map, so callers
// must assert the number of entries before they look at one.
std::map<QString, ZipEntry> readZip(const QString& path)
{
    std::map<QString, ZipEntry> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za)
        return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        ZipEntry e;
        e.method = st.comp_method;
        // st.size is the uncompressed size, and zip_fread returns inflated bytes, so the buffer
        // holds the file as it was before it was packed.
        e.data.resize(static_cast<qsizetype>(st.size));
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        const zip_int64_t got = zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        // Partial data is replaced by a marker instead of being kept, so a truncated entry cannot
        // pass for a shorter file.
        if (got != static_cast<zip_int64_t>(st.size))
            e.data = "<short read>";
        out[QString::fromUtf8(st.name)] = e;
    }
    zip_close(za);
    return out;
}

// Names of the finished backups, sorted. Pending files end in ".tmp" and so do not match the
// pattern, which lets the tests count a set while leftovers lie in the same folder.
QStringList fbkFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.FBK")}, QDir::Files, QDir::Name);
}

// Fixture with three databases: the main one with 30 contracts, 2023's with three documents and
// 2024's with two. Hence a successful run of one type adds or replaces three ".FBK" files, one
// LOG_BCK row and two LOG_BCK_ITEMS rows, the numbers the tests count on. It also records what a
// run shows through view(), so a test can check messages and progress without a window.
class BackupTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    QString folder;       // the main database's folder
    QString backups;      // its "Backups" folder
    QString zipFolder;    // ApplicationDir + "Database/Backups"
    int dbfs2023 = 0;
    int dbfs2024 = 0;

    void SetUp() override
    {
        // The login comes first: the steps below work through dm, its transaction and its file
        // storage.
        env.loginAs(QStringLiteral("A"));
        setEmbedded(true);
        // An empty server name counts as this computer (see IsLocalServer in the names test) and
        // is what the log's SERVER column is compared with.
        DatabaseServer.clear();
        folder = env.folder() + QLatin1Char('/');
        backups = folder + QStringLiteral("Backups/");
        zipFolder = ApplicationDir + QStringLiteral("Database/Backups/");
        // The uploader is a process-wide setting. Without one the dialog hides its Dropbox button,
        // which the dialog test relies on.
        SetBackupUploader({});
        // Rows in the main database, documents in two yearly databases.
        for (int i = 1; i <= 30; ++i)
            addContract(i);
        // The backup reads through its own connection and would miss uncommitted rows. The
        // retaining commit publishes them and keeps dm's transaction open for the test.
        dm->Transaction.commitRetaining();
        // The yearly files are named after the DBFS_ID and not after the year, so the ids are kept
        // to build names such as QRVFS_<id>.FDB.
        dbfs2023 = storeDocuments(2023, 3);
        dbfs2024 = storeDocuments(2024, 2);
    }

    // Puts the process-wide settings back. An uploader set by a test may hold references to that
    // test's local variables, which are gone once its body ends.
    void TearDown() override
    {
        SetBackupUploader({});
        DatabaseServer.clear();
    }

    // The existence of the marker file selects the embedded engine; its contents stay empty.
    // Opening it for writing creates it, and removing it makes the program behave as with a server
    // engine, which makes no archive.
    void setEmbedded(bool on)
    {
        const QString marker = ApplicationDir + QLatin1String(kEmbeddedEngineMarker);
        if (on) {
            QFile f(marker);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            QFile::remove(marker);
        }
    }

    // Inserts one contract without committing: the caller commits, or the backup will not contain
    // it. The subject holds a dash and an accented letter, so a restore that damaged the character
    // set would show up in the dump comparison. The ids must be new; SetUp takes 1 to 30.
    void addContract(int id)
    {
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, STATO, UTENTE_ID, OGGETTO_CONTRATTO, IMPONIBILE_CONTRATTO) "
                                       "values (:ID, 'ARC', 2024, 2024, :NUM, 'B', 1, :OGG, :IMP)"),
                        {{QStringLiteral("ID"), id},
                         {QStringLiteral("NUM"), QString::number(id)},
                         {QStringLiteral("OGG"), QStringLiteral("Manutenzione straordinaria n. %1 — città").arg(id)},
                         {QStringLiteral("IMP"), 1234.56 * id}});
    }

    // Stores documents in the year's database; its DBFS_ID.
    int storeDocuments(int year, int count)
    {
        // The steps depend on each other: ConnectYear selects the yearly database, the transaction
        // covers the saves that follow, and the commit makes the documents visible to a backup.
        // EXPECT is used because a function that returns a value cannot use ASSERT.
        TFileStorageManager& fs = *dm->FileStorage;
        EXPECT_TRUE(fs.ConnectYear(year));
        EXPECT_TRUE(fs.BeginTrans());
        for (int i = 0; i < count; ++i) {
            const QString src = folder + QStringLiteral("doc_%1_%2.bin").arg(year).arg(i);
            QFile f(src);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray bytes;
            // Sizes grow by 7001 bytes, giving 20000, 27001 and 34002 for the three documents of
            // 2023. The bytes depend on position, year and index: for 2023 and i = 0 the first is
            // 2023 & 0xff = 231 and the second 2054 & 0xff = 6. Swapped or shifted blobs therefore
            // differ in the dumps.
            for (int k = 0; k < 20000 + i * 7001; ++k)
                bytes.append(static_cast<char>((k * 31 + year + i) & 0xff));
            f.write(bytes);
            // Closed before the save, since buffered bytes might not yet be on disk when the file
            // is read by its path.
            f.close();
            EXPECT_GT(fs.SaveFileToBlob(0, QLatin1String(fstag::AllegatoContratto), i + 1, src), 0);
        }
        EXPECT_TRUE(fs.CommitTrans());
        bool isNew = false;
        return fs.GetDBYearID(year, isNew);
    }

    // What the run showed.
    QStringList statuses;
    // Holds what was logged since the runner last asked for a clear, not the lines of several runs
    // added up.
    QStringList lines;
    // -1 means that the progress callback has not been called.
    int lastZip = -1;
    int lastDb = -1;
    bool zipShown = false;
    // Builds the callbacks the runner reports to; they write into this fixture, so the view must
    // not outlive it. The initialisers are positional and have to follow the order of BackupView's
    // members: status, log line, clear, database progress, archive bar shown or hidden, archive
    // progress.
    BackupView view()
    {
        return BackupView{[this](const QString& s) { statuses << s; },
                          [this](const QString& l) { lines << l; },
                          [this] { lines.clear(); },
                          [this](int p) { lastDb = p; },
                          [this](bool v) { zipShown = v; },
                          [this](int p) { lastZip = p; }};
    }

    // Does what precedes a run outside the runner: it loads a plan for the current time and
    // prepares the folders. The plan is loaded anew on each call, because the file names of type 1
    // carry its time and the list of yearly databases comes from it. False means that either the
    // folders or the run itself failed.
    bool run(BackupRunner& runner, int type, const QString& note = QStringLiteral("nota"))
    {
        const BackupPlan plan = LoadBackupPlan(type, QDateTime::currentDateTime());
        if (!PrepareBackupFolders(plan))
            return false;
        return runner.Run(plan, note);
    }

    // LOG_BCK as another workstation sees it (committed rows only).
    std::vector<db::Row> committed(const QString& sql)
    {
        // A second connection with its own transaction does not see rows dm has written but not
        // committed. A test that reads through it therefore proves that the runner committed.
        auto second = env.openSecond();
        db::Transaction tr(*second);
        db::Query q(*second, tr, sql);
        return q.fetchAll();
    }
};

TEST_F(BackupTest, NamesKeepTheCaseOfThePathAndFollowTheType)
{
    // One-digit month, day, hour, minute and second show the padding: 7 March 2024, 9:05:01
    // becomes 20240307090501, always fourteen digits.
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 1));
    EXPECT_EQ(BackupFolder(QStringLiteral("/srv/Dati/qrv.fdb")), QStringLiteral("/srv/Dati/Backups/"));
    // A Windows path keeps its backslashes, also in the part that is added, even when the code
    // runs on another platform.
    EXPECT_EQ(BackupFolder(QStringLiteral("C:\\Qrv\\Database\\QRV.FDB")), QStringLiteral("C:\\Qrv\\Database\\Backups\\"));
    EXPECT_EQ(BackupSuffix(kOverwrite, t), QString());
    EXPECT_EQ(BackupSuffix(kAlwaysNew, t), QStringLiteral("_20240307090501"));
    EXPECT_EQ(MainBackupName(QStringLiteral("/b/"), QStringLiteral("_20240307090501")),
              QStringLiteral("/b/QRV_20240307090501.FBK"));
    EXPECT_EQ(FsBackupName(QStringLiteral("/b/"), 12, QString()), QStringLiteral("/b/QRVFS_12.FBK"));
    // The yearly database takes the main one's folder as written, but its own name and extension
    // are in capitals whatever the case of "qrv.fdb".
    EXPECT_EQ(FsDatabaseFile(QStringLiteral("/srv/Dati/qrv.fdb"), 3), QStringLiteral("/srv/Dati/QRVFS_3.FDB"));
    EXPECT_TRUE(IsLocalServer(QString()));
    // A port after the host name does not make the server a remote one.
    EXPECT_TRUE(IsLocalServer(QStringLiteral("localhost/3051")));
    EXPECT_TRUE(IsLocalServer(QStringLiteral("127.0.0.1")));
    EXPECT_FALSE(IsLocalServer(QStringLiteral("srv-db.comune.local")));

    // The plan of this connection: the yearly databases in DBFS order,
    // beside the main database under the path as written.
    const BackupPlan plan = LoadBackupPlan(kOverwrite, t);
    EXPECT_EQ(plan.databaseFile, env.dbPath());
    EXPECT_EQ(plan.backupName, backups + QStringLiteral("QRV.FBK"));
    // ASSERT and not EXPECT: the lines below index both rows.
    ASSERT_EQ(plan.fsRows.size(), 2u);
    EXPECT_EQ(plan.fsRows[0].anno, 2023);
    EXPECT_EQ(plan.fsRows[0].Databasename, folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2023));
    EXPECT_EQ(plan.fsRows[1].backupname, backups + QStringLiteral("QRVFS_%1.FBK").arg(dbfs2024));
    EXPECT_TRUE(QFileInfo::exists(plan.fsRows[0].Databasename));
}

TEST_F(BackupTest, RunBacksUpEveryDatabaseLogsItAndArchivesTheFiles)
{
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite, QStringLiteral("Prima copia — fine anno")));
    EXPECT_FALSE(runner.InProgress());

    // The look for interrupted saves, one status per database, then the end.
    const QString main = env.dbPath();
    // The id in the name is the DBFS_ID; the yearly backups lie beside QRV.FBK in the same folder.
    const QString fs2 = backups + QStringLiteral("QRVFS_%1.FBK").arg(dbfs2023);
    const QString fs3 = backups + QStringLiteral("QRVFS_%1.FBK").arg(dbfs2024);
    // The texts are compared whole and in order. The first database is shown by its database file,
    // the yearly ones by the backup file being written, which is why main and fs2 are different
    // kinds of path here.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Backup in corso... [controllo dei salvataggi interrotti]"),
                                     QStringLiteral("Backup in corso... [%1] 1/3").arg(main),
                                     QStringLiteral("Backup in corso... [%1] 2/3").arg(fs2),
                                     QStringLiteral("Backup in corso... [%1] 3/3").arg(fs3),
                                     QStringLiteral("Processo di Backup concluso con successo!")}));
    // Each database's own line, the register's first, all kept in the log.
    for (const QString& db : {main, folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2023),
                              folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2024)})
        EXPECT_EQ(lines.count(QStringLiteral("Backup di %1 terminato con successo!").arg(db)), 1) << db.toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("gbak:"); }))
        << "the service's verbose lines reach the log";
    // The database bar ends at its full scale of 1000, the archive's bar at kZipScale.
    EXPECT_EQ(lastDb, 1000);
    EXPECT_EQ(lastZip, kZipScale);
    // The archive bar is hidden again once the run is over.
    EXPECT_FALSE(zipShown);
    ASSERT_FALSE(env.ui.shown.empty());
    EXPECT_EQ(env.ui.shown.back().text, QStringLiteral("Processo di Backup concluso con successo!"));
    EXPECT_EQ(env.ui.shown.back().icon, ui::Icon::Information);

    // The files, nothing pending left.
    EXPECT_EQ(fbkFiles(backups), (QStringList{QStringLiteral("QRV.FBK"), QFileInfo(fs2).fileName(),
                                             QFileInfo(fs3).fileName()}));
    // Pending files have become the final ones by now; one left here would mean that a file was
    // copied or forgotten instead of renamed or removed.
    EXPECT_TRUE(QDir(backups).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

    // The log, committed.
    const auto logRows = committed("select LOG_BCK_ID, UTENTE_ID, FILE_BCK_NAME, DATA, HOST, SERVER, ANNOTAZIONI "
                                   "from LOG_BCK");
    ASSERT_EQ(logRows.size(), 1u);
    const int id = logRows[0][0].toInt();
    EXPECT_EQ(id, runner.LogBckId());
    EXPECT_EQ(logRows[0][1].toInt(), 1);
    EXPECT_EQ(logRows[0][2].toString(), backups + QStringLiteral("QRV.FBK"));
    // A minute of tolerance covers the time between writing the row and this check; the sign does
    // not matter.
    EXPECT_LE(qAbs(logRows[0][3].toDateTime().secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(logRows[0][4].toString(), GetLocalComputerName());
    EXPECT_EQ(logRows[0][5].toString(), QString());
    EXPECT_EQ(logRows[0][6].toString(), QStringLiteral("Prima copia — fine anno"));
    // The items list the yearly backups, in the order they were made. The main backup is not among
    // them, since its name stands in the LOG_BCK row itself.
    const auto items = committed("select LOG_BCK_ID, FILE_BCK_NAME from LOG_BCK_ITEMS order by LOG_BCK_ITEM_ID");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0][0].toInt(), id);
    EXPECT_EQ(items[0][1].toString(), fs2);
    EXPECT_EQ(items[1][0].toInt(), id);
    EXPECT_EQ(items[1][1].toString(), fs3);

    // Each backup restores into a database equal to its original.
    const std::vector<std::pair<QString, QString>> pairs = {
        {backups + QStringLiteral("QRV.FBK"), env.dbPath()},
        {fs2, folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2023)},
        {fs3, folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2024)}};
    for (const auto& [fbk, original] : pairs) {
        SCOPED_TRACE(fbk.toStdString());
        // QRVFS_2.FBK, for example, is restored as QRVFS_2_RESTORED.FDB beside the originals, so
        // no original is overwritten. The check on the documents after the loop uses the same
        // name.
        const QString restored = folder + QFileInfo(fbk).completeBaseName() + QStringLiteral("_RESTORED.FDB");
        // An empty answer is success; otherwise the text explains the failure and is printed by
        // the assertion.
        ASSERT_EQ(restoreWithGbak(fbk, restored), QString());
        const QStringList want = dumpDatabase(original);
        // Two empty dumps would be equal too, so the comparison counts for something only if the
        // original gave lines.
        EXPECT_GT(want.size(), 0);
        EXPECT_EQ(dumpDifference(want, dumpDatabase(restored)).toStdString(), "");
    }
    // The documents themselves are in the restored yearly database.
    EXPECT_EQ(dumpDatabase(folder + QStringLiteral("QRVFS_%1_RESTORED.FDB").arg(dbfs2023)).filter("FILES|").size(), 3);

    // The archive of this run holds every backup file, deflated, unchanged.
    const QString zipName = zipFolder + QStringLiteral("BCK_%1.zip").arg(id);
    // The archive is named after the run's LOG_BCK_ID, which ties it to its row in the log.
    EXPECT_EQ(runner.ZipFile(), zipName);
    const auto entries = readZip(zipName);
    ASSERT_EQ(entries.size(), 3u);
    for (const QString& f : {backups + QStringLiteral("QRV.FBK"), fs2, fs3}) {
        const auto it = entries.find(QFileInfo(f).fileName());
        ASSERT_NE(it, entries.end()) << f.toStdString();
        EXPECT_EQ(it->second.method, ZIP_CM_DEFLATE);
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the bytes
        // of a whole database.
        EXPECT_TRUE(it->second.data == readAll(f)) << f.toStdString();
    }
}

TEST_F(BackupTest, TypeZeroKeepsOneSetTypeOneKeepsEveryRun)
{
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite));
    const QByteArray first = readAll(backups + QStringLiteral("QRV.FBK"));
    // An id outside SetUp's 1 to 30. The new row makes the second backup differ from the first and
    // has to turn up in its restored database.
    addContract(500);
    dm->Transaction.commitRetaining();
    ASSERT_TRUE(run(runner, kOverwrite));
    EXPECT_EQ(fbkFiles(backups).size(), 3);
    EXPECT_NE(readAll(backups + QStringLiteral("QRV.FBK")), first) << "the second run replaced the first";
    // Different bytes alone could come from a time stamp in the file; the restore proves that the
    // second run's data is there.
    const QString restored = folder + QStringLiteral("AFTER_SECOND.FDB");
    ASSERT_EQ(restoreWithGbak(backups + QStringLiteral("QRV.FBK"), restored), QString());
    EXPECT_EQ(dumpDifference(dumpDatabase(env.dbPath()), dumpDatabase(restored)).toStdString(), "");

    // Type 1: new names each run, the earlier files stay.
    ASSERT_TRUE(run(runner, kAlwaysNew));
    // Two runs within one second would get the same names and the second would replace the first.
    // A little over a second guarantees a new stamp.
    QThread::msleep(1100);  // the names carry the second
    ASSERT_TRUE(run(runner, kAlwaysNew));
    const QStringList all = fbkFiles(backups);
    // Three files of the overwriting type and two stamped sets of three: nine in total.
    EXPECT_EQ(all.size(), 3 + 6);
    // Matches QRV_20240307090501.FBK and QRVFS_2_20240307090501.FBK. A name without the stamp,
    // such as QRVFS_2.FBK, lacks the fourteen digits and is filtered out.
    const QRegularExpression stamped(QStringLiteral("^QRV(FS_\\d+)?_\\d{14}\\.FBK$"));
    EXPECT_EQ(all.filter(stamped).size(), 6);
    // Four runs give four rows, and two yearly databases per run give eight items. Overwriting
    // replaces files, not the history in the log.
    EXPECT_EQ(committed("select LOG_BCK_ID from LOG_BCK").size(), 4u);
    EXPECT_EQ(committed("select LOG_BCK_ITEM_ID from LOG_BCK_ITEMS").size(), 8u);
    // Every run has its own archive.
    EXPECT_EQ(QDir(zipFolder).entryList({QStringLiteral("BCK_*.zip")}, QDir::Files).size(), 4);
}

TEST_F(BackupTest, FailureOnTheSecondDatabaseKeepsThePreviousBackupsAndLogsNothing)
{
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite));
    // The bytes of the good set, to compare with after the failed run.
    std::map<QString, QByteArray> before;
    for (const QString& f : fbkFiles(backups))
        before[f] = readAll(backups + f);
    ASSERT_EQ(before.size(), 3u);

    // The first yearly database's backup cannot be written (its name is
    // taken by a folder); the main database has changed.
    const QString lost = folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2023);
    // The pending name is built from the computer and the process id, so the test computes the
    // same name the run will use. The folder "x" inside keeps it from being an empty folder that
    // could simply be removed.
    ASSERT_TRUE(QDir().mkpath(PendingBackupName(backups + QStringLiteral("QRVFS_%1.FBK").arg(dbfs2023)) + "/x"));
    // With this row a new main backup would differ from the old one. The main database is backed
    // up before the failing one, so the byte comparison below shows whether its new file took the
    // old one's place too early.
    addContract(900);
    dm->Transaction.commitRetaining();
    // Drops the first run's messages, so that the single message expected below belongs to the
    // failed run.
    env.ui.shown.clear();
    statuses.clear();

    EXPECT_FALSE(run(runner, kOverwrite));
    EXPECT_FALSE(runner.InProgress());
    // The message names the database that failed, not the backup file that could not be written.
    const QString text = QStringLiteral("Errore durante il backup del database %1.").arg(lost);
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, text);
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(statuses.back(), text);
    EXPECT_FALSE(zipShown);

    // The previous set is untouched, nothing of the failed run is left, and
    // the log still holds the one good run.
    for (const auto& [name, bytes] : before)
        EXPECT_TRUE(readAll(backups + name) == bytes) << name.toStdString();
    // Counts files of whatever name, pending ones included. The folder made above is not a file
    // and does not count.
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(committed("select LOG_BCK_ID from LOG_BCK").size(), 1u);
    // Two items from the one good run: the failed run wrote neither its header row nor its items.
    EXPECT_EQ(committed("select LOG_BCK_ITEM_ID from LOG_BCK_ITEMS").size(), 2u);
    EXPECT_EQ(QDir(zipFolder).entryList({QStringLiteral("*.zip")}, QDir::Files).size(), 1);
}

// A save of an earlier year cut off after its first commit: the contract is
// committed, its document prepared in 2023's database by a workstation that
// is gone. The login looks at this year's database only; the backup finds
// and completes the save before it reads 2023's, and 2023's list reads.
TEST_F(BackupTest, ASaveLeftPreparedInAnEarlierYearIsCompletedBeforeItsBackup)
{
    dm->FileStorage->Disconnect();
    const db::ConnectParams mainParams = dm->Database.params();
    db::ConnectParams year = mainParams;
    year.database = folder + QStringLiteral("QRVFS_%1.FDB").arg(dbfs2023);
    // Cuts the save off between the two commits. The id 7777 appears in both statements, joins the
    // document to its contract, and lies outside SetUp's contracts, so the count at the end finds
    // this document alone.
    test::leaveSaveCutOff(mainParams, year, db::TwoPhaseStep::FirstCommitted,
                          "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, "
                          "STATO, UTENTE_ID, OGGETTO_CONTRATTO) values (7777, 'ARC', 2023, 2023, '7777', 'B', 1, 'CUT')",
                          {},
                          "insert into FILES (SOURCE_TAG, SOURCE_ID, CREATION, LAST_MODIFY) values "
                          "('CONTORIG', 7777, current_timestamp, current_timestamp)");
    {
        // Reading 2023's documents meets the save in limbo: the message is
        // the program's, not the engine's.
        db::Database b;
        // This connection lives in its own block and is closed before the backup runs.
        b.open(year);
        db::Transaction tr(b);
        try {
            db::Query(b, tr, "select FILE_ID from FILES").fetchAll();
            ADD_FAILURE() << "the prepared document read as committed";
        } catch (const db::FbError& e) {
            // The error keeps the engine's code, so callers can still tell the case apart, while
            // the text speaks of a "salvataggio" and avoids the engine's word.
            EXPECT_TRUE(e.hasCode(db::gds::rec_in_limbo)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("limbo"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("salvataggio"))) << e.message().toStdString();
        }
    }
    // With 2024 connected, the login's recovery does not reach 2023's database. The save is thus
    // still undecided when the run starts.
    ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
    dm->FileStorage->RecoverInDoubt();  // the login

    BackupRunner runner(view());
    env.ui.shown.clear();
    EXPECT_TRUE(run(runner, kOverwrite)) << (env.ui.shown.empty() ? std::string() : env.ui.shown[0].text.toStdString());
    // The log keeps the line on the save it completed.
    EXPECT_TRUE(lines.contains(QStringLiteral("Salvataggi interrotti completati: 1, annullati: 0")))
        << lines.join(QLatin1Char('\n')).toStdString();
    db::Database b;
    b.open(year);
    db::Transaction tr(b);
    // The document is there because the save was completed and not undone: its contract was
    // already committed, so undoing it would have left a contract without its document.
    EXPECT_EQ(db::Query::scalar(b, tr, "select count(*) from FILES where SOURCE_ID = 7777").toInt(), 1);
    // No prepared transaction remains in 2023's database.
    EXPECT_EQ(db::LimboIds(b.attachment()).size(), 0);
}

TEST_F(BackupTest, FailedArchiveIsAnErrorAndTheLogSaysSo)
{
    // The archive's name is taken by a folder.
    const int next = db::Query::scalar(dm->Database, dm->Transaction,
                                       "select gen_id(GEN_LOG_BCK_ID, 0) + 1 from RDB$DATABASE")
                         .toInt();
    // The number was read with gen_id(..., 0), which returns the generator's value without
    // advancing it; the next draw, the run's own, gives one more. A folder with something in it
    // now stands where the archive BCK_<id>.zip has to go, so it cannot be put in place.
    ASSERT_TRUE(QDir().mkpath(zipFolder + QStringLiteral("BCK_%1.zip/x").arg(next)));
    BackupRunner runner(view());
    EXPECT_FALSE(run(runner, kOverwrite));
    // One message in all: the error takes the place of the success text and does not follow it.
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Errore durante la creazione del file Zip."));
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(statuses.back(), QStringLiteral("Errore durante la creazione del file Zip."));
    // An empty name tells callers that there is no archive to hand over.
    EXPECT_EQ(runner.ZipFile(), QString());
    // The backups themselves are good and logged; the row says that the
    // archive named after it was not made.
    EXPECT_EQ(runner.LogBckId(), next);
    const auto rows = committed("select LOG_BCK_ID, ANNOTAZIONI from LOG_BCK");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toInt(), next);
    // The remark is added to the user's note on a new line, separated by CR LF, and does not
    // replace it.
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("nota\r\n[Archivio BCK_%1.zip non creato]").arg(next));
    EXPECT_EQ(fbkFiles(backups).size(), 3);
    // Hidden files are listed too, since a temporary piece might be one. The folder that blocks
    // the name is not a file and is left out.
    EXPECT_TRUE(QDir(zipFolder).entryList({QStringLiteral("BCK_*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "no piece of the archive is left";
}

TEST_F(BackupTest, BackupsAreTheOwnersOnlyAndAKilledRunLeavesNothingForLong)
{
    // What a run killed half-way leaves: pending backups and pieces of an
    // archive (and files of other names, which stay).
    ASSERT_TRUE(QDir().mkpath(backups));
    ASSERT_TRUE(QDir().mkpath(zipFolder));
    // Pending backups without a computer or process in their names, one of them stamped, and two
    // archive pieces with six characters after ".zip.".
    const QStringList leftovers = {backups + QStringLiteral("QRV.FBK.tmp"),
                                   backups + QStringLiteral("QRVFS_%1.FBK.tmp").arg(dbfs2023),
                                   backups + QStringLiteral("QRV_20240307090501.FBK.tmp"),
                                   zipFolder + QStringLiteral("BCK_3.zip.Ab12Xy"),
                                   zipFolder + QStringLiteral("BCK_41.zip.q9ZZ0a")};
    // Near misses that have to survive: a ".tmp" without ".FBK", an archive name with a
    // three-letter ending where the pieces above have six characters, and an unrelated text file.
    const QStringList others = {backups + QStringLiteral("appunti.tmp"), zipFolder + QStringLiteral("BCK_3.zip.old"),
                                zipFolder + QStringLiteral("LEGGIMI.txt")};
    for (const QString& f : leftovers + others) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
        file.write("resto");
    }

    // The archive is written before the log row: while it is being made
    // there is no row of this run, committed or not.
    int rowsWhileZipping = -1;
    BackupView v = view();
    // Replaces the recording callback but still keeps lastZip. It counts on the first report only,
    // and through dm's own transaction, which would also see a row that transaction had inserted
    // but not committed.
    v.zipProgress = [&](int p) {
        lastZip = p;
        if (rowsWhileZipping < 0)
            rowsWhileZipping =
                db::Query::scalar(dm->Database, dm->Transaction, "select count(*) from LOG_BCK").toInt();
    };
    BackupRunner runner(v);
    ASSERT_TRUE(run(runner, kOverwrite));
    EXPECT_EQ(rowsWhileZipping, 0);
    ASSERT_GT(runner.LogBckId(), 0);
    // The archive carries the run's id although the row did not exist while it was written: the id
    // is fixed first, the archive made next, the row inserted last.
    EXPECT_EQ(runner.ZipFile(), zipFolder + QStringLiteral("BCK_%1.zip").arg(runner.LogBckId()));

    for (const QString& f : leftovers)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    for (const QString& f : others)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // The run's log still says what was removed, above its databases' lines.
    for (const QString& f : leftovers)
        EXPECT_TRUE(lines.contains(QStringLiteral("Rimosso il file di un backup interrotto: %1").arg(f)))
            << f.toStdString() << "\n" << lines.join(QLatin1Char('\n')).toStdString();
    // indexOf gives -1 for a missing line, which would make this comparison pass; the loop above
    // has already proved that the removal line is there.
    EXPECT_LT(lines.indexOf(QStringLiteral("Rimosso il file di un backup interrotto: %1").arg(leftovers[0])),
              lines.indexOf(QStringLiteral("Backup di %1 terminato con successo!").arg(DatabasePath)));

    // They hold the whole register: nobody but their owner reads them.
    const QFileDevice::Permissions others_ = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The run's three backups and its archive make four files.
    QStringList made = runner.Files();
    made << runner.ZipFile();
    ASSERT_EQ(made.size(), 4);
    for (const QString& f : made) {
        ASSERT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
        // The mask picks the group's and the others' bits; none may be set. The owner's own bits
        // are not checked.
        EXPECT_EQ(QFile::permissions(f) & others_, QFileDevice::Permissions()) << f.toStdString();
    }
    // The folders are closed as well, so even the names of the files are hidden from other users.
    for (const QString& d : {backups, zipFolder})
        EXPECT_EQ(QFile::permissions(d) & others_, QFileDevice::Permissions()) << d.toStdString();
}

TEST_F(BackupTest, ServerEngineMakesNoArchive)
{
    // The server name is still empty and therefore local, so the missing marker alone decides that
    // no archive is made.
    setEmbedded(false);
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite));
    EXPECT_EQ(runner.ZipFile(), QString());
    // Not even the archive's folder is created, and the run still counts as a success.
    EXPECT_FALSE(QDir(zipFolder).exists());
    EXPECT_EQ(fbkFiles(backups).size(), 3);
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Processo di Backup concluso con successo!"));
}

// --- the dialog

struct DialogProbe {
    // Set by the first timer tick that meets a run in progress. It also keeps later ticks from
    // repeating the probe and, if it stays false, shows that the run did not let the event loop
    // work.
    bool sawRunning = false;
    bool controlsOffDuringRun = false;
    bool closeRefused = false;
    QString statusDuringRun;
};

TEST_F(BackupTest, DialogRunsWithItsControlsOffAndCannotBeClosedMeanwhile)
{
    DialogProbe probe;
    int finishedDuringRun = 0;
    QString nameAfterTypeChange;
    int rowsInGrid = 0;
    // Stands in for the user in the backup dialog. The second script answers the note dialog,
    // which opens inside the click on bEseguiBackups, so the scripts are queued in the order in
    // which the dialogs open.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgBackupRestore&>(d);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Backup Database"));
        EXPECT_TRUE(dlg.ZipProgressBar->isHidden());
        EXPECT_TRUE(dlg.bInviaDropBox->isHidden());
        EXPECT_EQ(dlg.edDatabaseFile->text(), env.dbPath());
        rowsInGrid = dlg.mtDbFileRepository->rowCount();
        // Changing the type recomputes the names at once.
        dlg.cbBackupType->setCurrentIndex(kAlwaysNew);
        // Read before the run, right after the change of type, to show that the name follows the
        // combo box without a further step.
        nameAfterTypeChange = dlg.edBackupName->text();
        test::saveScreenshot(&dlg, QStringLiteral("backup_dialog_ready"));
        // The finished signal would be emitted if reject() or close() got through; counting it
        // during the run catches a dialog that ends without its window disappearing.
        QObject::connect(&dlg, &QDialog::finished, &dlg, [&] {
            if (dlg.BackupInProgress())
                ++finishedDuringRun;
        });
        // While the run goes on, a timer tries to close the window.
        QTimer poke;
        QObject::connect(&poke, &QTimer::timeout, &dlg, [&] {
            // Waits until the run has started and then acts once; showing the window and taking
            // the picture may process events and bring the timer back here.
            if (!dlg.BackupInProgress() || probe.sawRunning)
                return;
            probe.sawRunning = true;
            probe.controlsOffDuringRun = !dlg.bEseguiBackups->isEnabled() && !dlg.bChiudi->isEnabled() &&
                                         !dlg.cbBackupType->isEnabled() && !dlg.bInviaDropBox->isEnabled();
            probe.statusDuringRun = dlg.lbBackupInfo->text();
            // A hidden window would make isVisible() false for the wrong reason, so the window is
            // shown before the attempts to close it and hidden again afterwards.
            dlg.show();
            test::saveScreenshot(&dlg, QStringLiteral("backup_dialog_running"));
            // Two different ways out: reject() is what the Esc key calls, close() what the
            // window's own button does. Both have to be refused.
            dlg.reject();
            dlg.close();
            probe.closeRefused = dlg.isVisible();
            dlg.hide();
        });
        poke.start(5);
        // The click returns when the run is over. During it the timer fires because the run keeps
        // processing events, so the probe is filled in before the next line.
        dlg.bEseguiBackups->click();
        poke.stop();
        test::saveScreenshot(&dlg, QStringLiteral("backup_dialog_done"));
        EXPECT_TRUE(dlg.BackupDone);
        EXPECT_TRUE(dlg.bEseguiBackups->isEnabled());
        EXPECT_TRUE(dlg.bInviaDropBox->isHidden()) << "no uploader: no Dropbox choice";
        // Chiudi works again and stores the chosen type, which is checked after the dialog has
        // ended.
        dlg.bChiudi->click();
        return dlg.result();
    });
    // The note dialog is cancelled: the run goes on without a note.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& note = static_cast<TdlgAnnotazioni&>(d);
        EXPECT_EQ(note.windowTitle(), QStringLiteral("Annotazioni"));
        // Text typed and then cancelled must not reach the log; ANNOTAZIONI is expected to be
        // empty.
        note.mmAnnotazioni->setPlainText(QStringLiteral("non salvata"));
        return int(QDialog::Rejected);
    });

    // Starts from the other type, so the script's choice is a real change and the stored value at
    // the end can only come from the dialog.
    dm->ConfManager->BackupType = kOverwrite;
    EXPECT_TRUE(ShowBackupDialog());
    EXPECT_EQ(rowsInGrid, 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/Backups/QRV_\\d{14}\\.FBK$")).match(nameAfterTypeChange).hasMatch())
        << nameAfterTypeChange.toStdString();
    EXPECT_TRUE(probe.sawRunning);
    EXPECT_TRUE(probe.controlsOffDuringRun);
    EXPECT_TRUE(probe.closeRefused) << "the window closed during the run";
    EXPECT_EQ(finishedDuringRun, 0);
    EXPECT_TRUE(probe.statusDuringRun.startsWith(QStringLiteral("Backup in corso... [")))
        << probe.statusDuringRun.toStdString();
    EXPECT_EQ(dm->ConfManager->BackupType, kAlwaysNew) << "Chiudi keeps the chosen type";
    const auto rows = committed("select ANNOTAZIONI, FILE_BCK_NAME from LOG_BCK");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0].toString().isEmpty());
    EXPECT_TRUE(rows[0][1].toString().contains(QRegularExpression(QStringLiteral("QRV_\\d{14}\\.FBK$"))));
    // The dialog closes the shared log data set when it ends, so that the next one to open it
    // reads fresh rows.
    EXPECT_FALSE(IBttLogBackups()->isActive());
    EXPECT_EQ(env.ui.dialogsRun,
              (std::vector<QString>{QStringLiteral("qrv::backup::TdlgBackupRestore"),
                                    QStringLiteral("qrv::backup::TdlgAnnotazioni")}));
}

TEST_F(BackupTest, DropboxGetsThisRunsArchive)
{
    // An older row dated later than now would be the log's current row.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into LOG_BCK (LOG_BCK_ID, UTENTE_ID, FILE_BCK_NAME, DATA) "
                    "values (gen_id(GEN_LOG_BCK_ID, 1), 1, '/old/QRV.FBK', '2099-01-01 00:00:00')");
    // Committed so that the planted row is part of the log like a real one when the dialog reads
    // it.
    dm->Transaction.commitRetaining();

    // One call of the second uploader function, kept to check its arguments and order after the
    // dialog has ended.
    struct Call {
        int id;
        QString zip;
        bool precheck;
    };
    std::vector<Call> calls;
    int starts = 0;
    bool startResult = false;
    // The first function says whether Dropbox can be used, the second receives the archive.
    // startResult is captured by reference, so the script can let the first attempt fail and the
    // second succeed with the same uploader.
    SetBackupUploader({[&] {
                           ++starts;
                           return startResult;
                       },
                       [&](int id, const QString& zip, bool precheck) {
                           calls.push_back({id, zip, precheck});
                           // Answers yes only if the archive is really on disk, so a wrong path
                           // would make the hand-over fail.
                           return QFileInfo::exists(zip);
                       }});
    int runId = 0;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgBackupRestore&>(d);
        dlg.bEseguiBackups->click();
        EXPECT_TRUE(dlg.BackupDone);
        EXPECT_FALSE(dlg.bInviaDropBox->isHidden());
        // Taken from the runner and not from the log, whose newest row by date is the planted one
        // of 2099.
        runId = dlg.Runner().LogBckId();
        // Dropbox cannot be reached: the dialog stays.
        env.ui.shown.clear();
        dlg.bInviaDropBox->click();
        EXPECT_EQ(env.ui.lastText(), QStringLiteral("Impossibile inviare il backup a DropBox."));
        EXPECT_FALSE(dlg.BackupSendToDropBox);
        startResult = true;
        // A second try in the same dialog, without a new backup: the failed attempt left the
        // button usable.
        dlg.bInviaDropBox->click();
        EXPECT_TRUE(dlg.BackupSendToDropBox);
        return dlg.result();
    });
    // Runs during the click on bEseguiBackups in the script above, although it is queued after it.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        static_cast<TdlgAnnotazioni&>(d).mmAnnotazioni->setPlainText(QStringLiteral("per Dropbox"));
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(ShowBackupDialog());
    EXPECT_EQ(starts, 2);
    // Two clicks on the button, yet two calls in total: a check first, then the hand-over itself,
    // both with the same run's id. The failed attempt added no hand-over of its own.
    ASSERT_EQ(calls.size(), 2u);
    const QString zip = zipFolder + QStringLiteral("BCK_%1.zip").arg(runId);
    // The planted row drew a value from the generator before the run did, so the run's id has to
    // be above 1.
    EXPECT_GT(runId, 1);
    EXPECT_EQ(calls[0].id, runId);
    EXPECT_EQ(calls[0].zip, zip);
    EXPECT_TRUE(calls[0].precheck);
    EXPECT_EQ(calls[1].id, runId);
    EXPECT_FALSE(calls[1].precheck);
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("I File di Backups sono stati pianificati per l'invio."));
}

TEST_F(BackupTest, HistoryListsTheRunsNewestFirst)
{
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite, QStringLiteral("prima")));
    // Puts the two rows more than a second apart, so that their dates alone decide the order.
    QThread::msleep(1100);
    ASSERT_TRUE(run(runner, kAlwaysNew, QStringLiteral("seconda")));
    QStringList headers;
    QStringList notes;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgBackupsHistory&>(d);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Storico dei backups"));
        for (int c = 0; c < dlg.model->columnCount(); ++c)
            headers << dlg.model->headerData(c, Qt::Horizontal).toString();
        // Column 2 is "Annotazioni", as the list of headers below shows; the notes tell the two
        // runs apart.
        for (int r = 0; r < dlg.model->rowCount(); ++r)
            notes << dlg.model->displayText(r, 2);
        dlg.show();
        test::saveScreenshot(&dlg, QStringLiteral("backup_history"));
        return int(QDialog::Accepted);
    });
    ShowBackupsHistory();
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Data di backup"), QStringLiteral("File di backup"),
                                    QStringLiteral("Annotazioni"), QStringLiteral("PC Host"),
                                    QStringLiteral("Server Database")}));
    EXPECT_EQ(notes, (QStringList{QStringLiteral("seconda"), QStringLiteral("prima")}));
    EXPECT_FALSE(IBttLogBackups()->isActive());
}

} // namespace

// --- the main window's commands

TEST(BackupMainWindow, CommandsInTheMenuAndToolbarForAdministrators)
{
    // "A" is the administrator, the profile that gets the backup command; "S" stands for the
    // others, who see the history alone.
    for (const char* profile : {"A", "S"}) {
        SCOPED_TRACE(profile);
        // A new environment for each profile, so nothing enabled for the administrator carries
        // over to the next pass.
        test::ShellEnv s;
        s.loginAs(QString::fromLatin1(profile));
        s.setEmbedded(true);
        // The backup code takes the main database from this global, so it must point to this
        // environment's file before the dialog is opened.
        DatabasePath = s.env.dbPath();
        WorkspaceRegistry none;
        auto w = s.makeWindow(&none);
        // Checked before StartSession, which is the step that applies the profile's rights to the
        // commands.
        EXPECT_FALSE(w->mmBackupDatabases->isEnabled()) << "off before the login";
        ASSERT_TRUE(w->StartSession());
        const bool admin = QLatin1String(profile) == QLatin1String("A");
        EXPECT_EQ(w->mmBackupDatabases->isEnabled(), admin);
        EXPECT_EQ(w->bBackup->isVisible(), admin);
        EXPECT_TRUE(w->mmBackupDatabasesHistory->isEnabled());
        EXPECT_EQ(w->mmBackupDatabases->text(), QStringLiteral("Backup database"));
        EXPECT_EQ(w->mmBackupDatabasesHistory->text(), QStringLiteral("Storico  backups..."));
        const QList<QAction*> items = w->mnuUtilita->actions();
        const qsizetype at = items.indexOf(w->mmBackupDatabases);
        // Guards the index below: indexOf gives -1 if the command is not in the menu, and the
        // history must have a place right after it.
        ASSERT_GE(at, 0);
        ASSERT_LT(at + 1, items.size());
        EXPECT_EQ(items[at + 1], w->mmBackupDatabasesHistory);
        EXPECT_TRUE(w->tbMain->actions().contains(w->bBackup));

        // The history opens for every profile, the backup dialog from the
        // administrator's button.
        s.env.ui.dialogsRun.clear();
        w->mmBackupDatabasesHistory->trigger();
        std::vector<QString> want{QStringLiteral("qrv::backup::TdlgBackupsHistory")};
        if (admin) {
            w->bBackup->trigger();
            want.push_back(QStringLiteral("qrv::backup::TdlgBackupRestore"));
        }
        EXPECT_EQ(s.env.ui.dialogsRun, want);
        // After a logout the backup command is off again.
        w->UserReconnect();
        EXPECT_FALSE(w->mmBackupDatabases->isEnabled());
        EXPECT_FALSE(w->bBackup->isVisible());
    }
}

namespace {

// A process that holds the lock of a file, as a backup running in another
// program (or on another workstation of a shared folder) does.
class LockHolder {
public:
    // Starts the flock command, which takes an exclusive lock and keeps it while "sleep 60" runs,
    // and returns once the lock is seen to be held. The file must already exist, because the probe
    // opens it without creating it. After 500 tries of 10 ms, about five seconds, the test is
    // marked as failed.
    explicit LockHolder(const QString& file)
    {
        p_.start(QStringLiteral("flock"), {QStringLiteral("-x"), file, QStringLiteral("sleep"), QStringLiteral("60")});
        p_.waitForStarted();
        // Until the lock is taken.
        for (int i = 0; i < 500; ++i) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
            // A separate open file has its own claim to the lock, so a refused non-blocking
            // request means that the other process holds it. If the request succeeds, closing the
            // descriptor gives the lock back at once and flock can take it.
            const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0)
                ::close(fd);
            if (taken)
                return;
            QThread::msleep(10);
        }
        ADD_FAILURE() << "the lock was not taken";
    }
    ~LockHolder()
    {
        p_.kill();
        p_.waitForFinished();
    }
    // The id of a process that runs as long as the holder does, at most for the sixty seconds of
    // the sleep. The leftovers test uses it as a living process of this computer.
    qint64 pid() const { return p_.processId(); }

private:
    QProcess p_;
};

TEST(BackupLeftovers, OnlyFilesNoRunningBackupHoldsAreRemoved)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // This computer's name as the pending files carry it.
    const QString own = QFileInfo(PendingBackupName(folder + QStringLiteral("QRV.FBK"))).fileName();
    // Skips "QRV" and "FBK" at the front and the process id and "tmp" at the back. For
    // QRV.FBK.pc1.4242.tmp this gives "pc1"; a name with dots, as in QRV.FBK.pc1.lan.4242.tmp,
    // comes out whole as "pc1.lan".
    const QString host = own.section(QLatin1Char('.'), 2, -3);
    EXPECT_EQ(own, QStringLiteral("QRV.FBK.%1.%2.tmp").arg(host).arg(QCoreApplication::applicationPid()));

    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    gone.waitForFinished();
    // A finished QProcess may report 0 as its id; 999999 then serves as the number of a process
    // that is not there.
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;

    const QString locked = folder + QStringLiteral("QRV.FBK.altro-pc.4242.tmp");
    const QString lockedOldName = folder + QStringLiteral("QRVFS_9.FBK.tmp");
    // Two hours back, for files that nobody has written to for a long time. From here a process on
    // another computer cannot be looked up, so its files are judged by their lock and their age.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * 3600);
    struct Case {
        QString name;
        bool stale;
        // Left invalid, the file keeps the time at which the test writes it, that is, now.
        QDateTime modified;
    };
    // The table pairs cases that differ in one respect: altro-pc's files 77 and 78 differ in age,
    // and the two names without a computer differ in the lock. A dead process or this process
    // without a lock makes a file stale even when it is new.
    std::vector<Case> cases = {
        {QStringLiteral("QRV.FBK.altro-pc.4242.tmp"), false, old},                         // locked by a run
        {QStringLiteral("QRVFS_9.FBK.tmp"), false, old},                                   // the same, older name
        {QStringLiteral("QRVFS_3.FBK.altro-pc.78.tmp"), false, {}},                        // written just now elsewhere
        {QStringLiteral("QRVFS_3.FBK.altro-pc.77.tmp"), true, old},                        // another computer, long still
        {QStringLiteral("QRV.FBK.%1.%2.tmp").arg(host).arg(deadPid), true, {}},             // its process is gone
        {QStringLiteral("QRV_20240307090501.FBK.%1.%2.tmp").arg(host).arg(QCoreApplication::applicationPid()), true,
         {}},                                                                              // this process, no lock
        {QStringLiteral("QRV.FBK.tmp"), true, {}},                                         // an older run's name
        {QStringLiteral("QRV.FBK"), false, old},                                           // a backup
        {QStringLiteral("appunti.tmp"), false, old},
    };
    for (const Case& c : cases) {
        QFile f(folder + c.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("parziale");
        // Written out before the time is set, since a later write would bring the modification
        // time back to now.
        f.flush();
        if (c.modified.isValid()) {
            ASSERT_TRUE(f.setFileTime(c.modified, QFileDevice::FileModificationTime));
        }
    }
    // The holders start after the files have been written, because they need them to exist, and
    // stay alive until the test ends, past the call that is checked.
    LockHolder holder(locked);
    LockHolder holderOfOldName(lockedOldName);
    // A file named by this computer whose process lives is a run's too.
    const QString alive = folder + QStringLiteral("QRV_20240101000000.FBK.%1.%2.tmp").arg(host).arg(holder.pid());
    {
        QFile f(alive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Added by hand because its name needs the holder's process id, which was not known when the
    // table was filled and its files written.
    cases.push_back({QFileInfo(alive).fileName(), false, {}});

    QStringList want;
    for (const Case& c : cases)
        if (c.stale)
            want << folder + c.name;
    QStringList got = LeftoverBackupFiles(folder);
    // Both lists are sorted, as the order in which leftovers are found is no part of the rule.
    // Four of the ten names are expected.
    want.sort();
    got.sort();
    EXPECT_EQ(got.join(QLatin1Char('\n')).toStdString(), want.join(QLatin1Char('\n')).toStdString());
}

TEST_F(BackupTest, ARunLeavesTheFileOfABackupRunningElsewhere)
{
    ASSERT_TRUE(QDir().mkpath(backups));
    // Another workstation's run, under the name the previous version gave it.
    const QString running = backups + QStringLiteral("QRVFS_%1.FBK.tmp").arg(dbfs2023);
    // As old as the other and from another computer, but without a lock: this one has to go.
    const QString stale = backups + QStringLiteral("QRV.FBK.altro-pc.4243.tmp");
    for (const QString& name : {running, stale}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("in corso");
        f.flush();
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    }
    // Held through the whole run, including its search for leftovers at the start.
    LockHolder holder(running);
    BackupRunner runner(view());
    ASSERT_TRUE(run(runner, kOverwrite));
    EXPECT_TRUE(QFileInfo::exists(running));
    // The contents are compared too: the run writes 2023's backup under a pending name of its own
    // and must not write into the other's file.
    EXPECT_EQ(readAll(running), QByteArray("in corso"));
    EXPECT_FALSE(QFileInfo::exists(stale));
    // The foreign file does not stop this run, which still finishes its three backups, 2023's
    // among them.
    EXPECT_EQ(fbkFiles(backups).size(), 3);
}

} // namespace
