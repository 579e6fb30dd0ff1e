// Database backups through a Firebird server that runs as an operating-system
// user of its own: the backup is streamed from the server into the
// workstation's own folder (owner-only, restored with gbak to the same rows),
// a server lost half-way leaves the previous backup as it was, a server that
// stops answering is cut off at the limit on silence, and a backup longer
// than that limit goes on while bytes come.
#include "core/Globals.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/FbService.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/dm/Tdm.h"
#include "services/backup/BackupNames.h"
#include "services/backup/BackupRunner.h"
#include "services/backup/BackupUploader.h"
#include "services/backup/FbBackupService.h"
#include "support/DatabaseDump.h"
#include "support/FbServer.h"
#include "support/FileBytes.h"
#include "support/CutSave.h"
#include "support/Relay.h"
#include "support/TdmEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ibase.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace qrv;
using namespace qrv::backup;
using test::dumpDatabase;
using test::dumpDifference;
using test::readAll;
using test::restoreWithGbak;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

uid_t ownerOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The data module of a workstation attached to a database of a private
// server (which runs as a user of its own when the tests run as root);
// ApplicationDir is the workstation's own temporary folder.
class ServerBackupTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    std::unique_ptr<test::FbServer> server;
    QString path;        // the database, on the server
    QString backups;     // the workstation's own backup folder
    QStringList statuses;
    int ticks = 0;

    void SetUp() override
    {
        env.loginAs(QStringLiteral("A"));
        QFile::remove(ApplicationDir + QLatin1String(kEmbeddedEngineMarker));
        server = std::make_unique<test::FbServer>();
        path = server->createDatabase();
        dm->Transaction.rollback();
        dm->Database.close();
        dm->Database.open(server->workstation(path));
        DatabasePath = path;
        DatabaseServer = server->host();
        backups = ApplicationDir + QStringLiteral("Database/Backups/");
        SetBackupUploader({});
    }

    void TearDown() override
    {
        try {
            dm->CloseDatabase();
        } catch (...) {
        }
        DatabaseServer.clear();
    }

    BackupView view(const std::function<void(int)>& progress = {})
    {
        BackupView v;
        v.status = [this](const QString& s) { statuses << s; };
        v.databaseProgress = [progress](int p) {
            if (progress)
                progress(p);
        };
        return v;
    }

    bool run(BackupRunner& runner)
    {
        const BackupPlan plan = LoadBackupPlan(kOverwrite, QDateTime::currentDateTime());
        EXPECT_EQ(plan.backupName, backups + QStringLiteral("QRV.FBK"));
        return PrepareBackupFolders(plan) && runner.Run(plan, QStringLiteral("dal server"));
    }
};

TEST_F(ServerBackupTest, StreamedFromTheServerIntoTheWorkstationsOwnFolder)
{
    EXPECT_EQ(test::FbServer::ownOsUser(), ::geteuid() == 0) << "the server runs as a user of its own under root";
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, "
                    "UTENTE_ID, OGGETTO_CONTRATTO) values (77, 'ARC', 2024, 2024, '77', 'B', 1, 'Copia dal server — ok')");
    dm->Transaction.commitRetaining();

    BackupRunner runner(view());
    ASSERT_TRUE(run(runner)) << (env.ui.shown.empty() ? std::string() : env.ui.shown.back().text.toStdString());
    EXPECT_EQ(env.ui.shown.back().text, QStringLiteral("Processo di Backup concluso con successo!"));
    EXPECT_EQ(runner.ZipFile(), QString()) << "a server's backups make no archive";
    const QString fbk = backups + QStringLiteral("QRV.FBK");
    EXPECT_EQ(runner.Files(), QStringList{fbk});

    // The program wrote it: the tests' user owns it, nobody else reads it.
    EXPECT_EQ(modeOf(fbk), mode_t(0600));
    EXPECT_EQ(modeOf(backups), mode_t(0700));
    EXPECT_EQ(ownerOf(fbk), ::geteuid());
    EXPECT_EQ(QDir(backups).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("QRV.FBK")});

    // The engine's own tool restores it, embedded, as the tests' user; the
    // program opens the result and finds the server's rows.
    const QString restored = env.folder() + QStringLiteral("/FROM_SERVER.FDB");
    ASSERT_EQ(restoreWithGbak(fbk, restored), QString());
    const QStringList want = dumpDatabase(server->workstation(path));
    EXPECT_TRUE(want.filter(QStringLiteral("Copia dal server — ok")).size() == 1);
    EXPECT_EQ(dumpDifference(want, dumpDatabase(restored)).toStdString(), "");

    // The run is logged on the server with the workstation's file.
    db::Database other;
    other.open(server->workstation(path));
    db::Transaction tr(other);
    EXPECT_EQ(db::Query::scalar(other, tr, "select FILE_BCK_NAME from LOG_BCK").toString(), fbk);
}

TEST_F(ServerBackupTest, AServerLostHalfWayLeavesThePreviousBackupAsItWas)
{
    BackupRunner first(view());
    ASSERT_TRUE(run(first));
    const QString fbk = backups + QStringLiteral("QRV.FBK");
    const QByteArray before = readAll(fbk);
    ASSERT_GT(before.size(), 0);
    for (int i = 0; i < 200; ++i)
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, STATO, UTENTE_ID, OGGETTO_CONTRATTO) values "
                                       "(%1, 'ARC', 2024, 2024, '%1', 'B', 1, '%2')")
                            .arg(1000 + i)
                            .arg(QString(200, QLatin1Char('x'))));
    dm->Transaction.commitRetaining();

    // The backup goes through a slow network; the server dies once part of
    // the new backup was written.
    test::Relay relay(server->port(), std::chrono::milliseconds(15));
    DatabaseServer = relay.host();
    int killedAt = -1;
    BackupRunner second(view([&](int p) {
        if (p > 0 && p < 1000 && killedAt < 0) {
            killedAt = p;
            server->kill();
        }
    }));
    env.ui.shown.clear();
    EXPECT_FALSE(run(second));
    EXPECT_GT(killedAt, 0) << "the server was killed during the stream";
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, QStringLiteral("Errore durante il backup del database %1.").arg(path));
    EXPECT_TRUE(readAll(fbk) == before) << "the previous backup is byte for byte the same";
    EXPECT_EQ(QDir(backups).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("QRV.FBK")})
        << "nothing of the failed run is left";
}

// The process listening on a TCP port of this computer (0 when none is found).
pid_t listenerOf(int port)
{
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return 0;
    QString inode;
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (f.size() > 9 && f[1].endsWith(local) && f[3] == QLatin1String("0A"))
            inode = f[9];
    }
    if (inode.isEmpty())
        return 0;
    const QString target = QStringLiteral("socket:[%1]").arg(inode);
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            char link[128] = {};
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
            if (n > 0 && QString::fromLatin1(link, static_cast<int>(n)) == target)
                return static_cast<pid_t>(pid.toInt());
        }
    }
    return 0;
}

TEST_F(ServerBackupTest, AServerThatStopsAnsweringIsCutOffAtTheLimit)
{
    const pid_t pid = listenerOf(server->port());
    ASSERT_GT(pid, 0) << "the test server's process";
    const ServiceAccount account{server->host(), QStringLiteral("SYSDBA"), server->sysdbaPassword()};
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("stream.fbk")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The server freezes once the stream has begun: it neither sends nor
    // closes the connection. The backup's limit is the time without output;
    // any other conversation's (the listing of prepared transactions) its
    // whole time.
    struct Case {
        const char* what;
        std::function<void(const std::function<void()>& began)> converse;
        QString message;
    };
    const std::vector<Case> cases = {
        {"the backup's stream",
         [&](const std::function<void()>& began) {
             StreamBackup(account, path, out.handle(), [&](qint64) { began(); }, 1500);
         },
         QStringLiteral("Il servizio del database non risponde da oltre 2 secondi.")},
        {"a conversation of bounded time",
         [&](const std::function<void()>& began) {
             db::ServiceSession service(account);
             service.start([&](db::Status& st, Firebird::IXpbBuilder* spb) {
                 spb->insertTag(st.get(), isc_action_svc_backup);
                 spb->insertString(st.get(), isc_spb_dbname, path.toUtf8().constData());
                 spb->insertString(st.get(), isc_spb_bkp_file, "stdout");
             });
             service.read(isc_info_svc_to_eof, [&](const char*, int) { began(); }, 0, 1500);
         },
         QStringLiteral("Il server del database non ha completato la risposta entro il tempo o la dimensione previsti: l'operazione non è riuscita. Riprovare; se il problema si ripete, verificare che il server Firebird sia attivo e raggiungibile.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool frozen = false;
        QElapsedTimer timer;
        QString error;
        try {
            c.converse([&] {
                if (!frozen) {
                    frozen = ::kill(pid, SIGSTOP) == 0;
                    timer.start();
                }
            });
        } catch (const db::FbError& e) {
            error = e.message();
        }
        const qint64 waited = frozen ? timer.elapsed() : -1;
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(frozen);
        EXPECT_EQ(error, c.message);
        EXPECT_LT(waited, 30000) << "given up within the limit and its margin";
    }
}

// A backup over a slow network that takes longer than the limit on silence
// goes on for as long as bytes keep coming: the limit counts only the time
// without any, not the time since the stream began.
TEST_F(ServerBackupTest, ABackupLongerThanTheStallLimitGoesOnWhileBytesCome)
{
    // Deed texts enough for the stream to last several times the limit
    // through 10 ms a round trip.
    constexpr qint64 kStallMillis = 1000;
    const QString deed = QString(QStringLiteral("Le parti convengono e stipulano quanto segue. ")).repeated(200);
    for (int i = 0; i < 600; ++i)
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, STATO, UTENTE_ID, OGGETTO_CONTRATTO, TESTO_ATTO) values "
                                       "(:ID, 'ARC', 2024, 2024, :ID, 'B', 1, :OGG, :TESTO)"),
                        {{QStringLiteral("ID"), 5000 + i},
                         {QStringLiteral("OGG"), QStringLiteral("Contratto %1").arg(i)},
                         {QStringLiteral("TESTO"), QStringLiteral("%1 %2").arg(i).arg(deed)}});
    dm->Transaction.commitRetaining();

    test::Relay relay(server->port(), std::chrono::microseconds(5000));
    const ServiceAccount account{relay.host(), QStringLiteral("SYSDBA"), server->sysdbaPassword()};
    QTemporaryDir dir;
    const QString fbk = dir.filePath(QStringLiteral("slow.fbk"));
    QFile out(fbk);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    QString error;
    try {
        StreamBackup(account, path, out.handle(), [&](qint64 n) { bytes = n; }, kStallMillis);
    } catch (const db::FbError& e) {
        error = e.message();
    }
    const qint64 took = timer.elapsed();
    out.close();
    EXPECT_EQ(error, QString()) << "after " << took << " ms and " << bytes << " bytes";
    // The stream lasted past the limit and its margin (2 s): a limit counted
    // from the start would have cut it.
    EXPECT_GT(took, kStallMillis + 2000 + 2000) << bytes << " bytes: the register is too small to show it";
    ASSERT_TRUE(error.isEmpty());

    const QString restored = env.folder() + QStringLiteral("/SLOW.FDB");
    ASSERT_EQ(restoreWithGbak(fbk, restored), QString());
    EXPECT_EQ(dumpDifference(dumpDatabase(server->workstation(path)), dumpDatabase(restored)).toStdString(), "");
}


} // namespace

// A save that another workstation holds between the two phases of its
// commit (suspended there: both parts prepared, its attachments alive) holds
// rows the backup must read, and the engine's backup would wait for it. The
// run waits a short while and then stops before reading, naming the archive
// as the program names it and saying what to do, instead of waiting until
// the limit on silence; a save that ends within the wait is waited for.
TEST_F(ServerBackupTest, ASaveHeldBetweenItsPhasesIsWaitedForBrieflyThenTold)
{
    db::Database a, b;
    a.open(server->workstation(path));
    b.open(server->workstation(path));
    db::Transaction ta(a), tb(b);
    const QString insert = QStringLiteral(
        "insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, NUMERO_CONTRATTO, STATO, UTENTE_ID, "
        "OGGETTO_CONTRATTO) values (:ID, 'ARC', 2024, 2024, :ID, 'B', 1, 'IN CORSO')");
    db::Query::run(a, ta, insert, {{QStringLiteral("ID"), 9001}});
    db::Query::run(b, tb, insert, {{QStringLiteral("ID"), 9002}});
    test::stopJointCommitAt(db::TwoPhaseStep::Prepared, ta, tb);

    {
        BackupRunner runner(view());
        runner.SetHeldSaveWait(std::chrono::milliseconds(1500));
        env.ui.shown.clear();
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(run(runner));
        EXPECT_LT(elapsed.elapsed(), kBackupStallMillis / 2);
        ASSERT_EQ(env.ui.shown.size(), 1u);
        EXPECT_EQ(env.ui.shown[0].text,
                  QStringLiteral("Errore durante il backup del database %1.\rL'archivio principale (QRV.FDB) è "
                                 "occupato da un salvataggio in corso su un'altra postazione, che non si è ancora "
                                 "concluso: finché non si conclude, il backup non può leggere l'archivio. Attendere "
                                 "che le altre postazioni abbiano finito di salvare e ripetere il backup. Se una "
                                 "postazione resta bloccata durante un salvataggio, chiudere il programma su di "
                                 "essa: il salvataggio rimasto a metà sarà completato o annullato al prossimo "
                                 "accesso al programma.")
                      .arg(path));
        EXPECT_TRUE(statuses.filter(QStringLiteral("in attesa di un salvataggio in corso su un'altra postazione"))
                        .size() == 1)
            << statuses.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(QDir(backups).entryList(QDir::Files).isEmpty());
    }

    // The workstation goes on during the wait: the run waits for it, and
    // its backup holds the save.
    std::thread goesOn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ta.commit();
        tb.commit();
    });
    BackupRunner runner(view());
    runner.SetHeldSaveWait(std::chrono::seconds(30));
    env.ui.shown.clear();
    EXPECT_TRUE(run(runner)) << (env.ui.shown.empty() ? std::string() : env.ui.shown[0].text.toStdString());
    goesOn.join();
    const QString restored = env.folder() + QStringLiteral("/HELD.FDB");
    ASSERT_EQ(restoreWithGbak(backups + QStringLiteral("QRV.FBK"), restored), QString());
    EXPECT_EQ(dumpDatabase(restored).filter(QStringLiteral("IN CORSO")).size(), 2);
}
