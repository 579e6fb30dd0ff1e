// The databases a start makes on the embedded engine: a used installation
// whose main database is missing (archives beside it, or the settings of
// earlier logins) is told so and nothing is created; a new one gets its main
// database, and the first login its year's document archive, each appearing
// under its name only when complete and owner-only; a creation that fails
// says so once. Starts killed (SIGKILL) while they create either never block
// a later start, and on a server neither does a workstation or the server
// itself stopped while a first login creates the year's archive.

#include "core/Globals.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/NewDatabaseFile.h"
#include "core/schema/NewInstallation.h"
#include "core/settings/Deployment.h"
#include "core/settings/LocalSettings.h"
#include "support/FbServer.h"
#include "support/FileBytes.h"
#include "support/TestDb.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace qrv;

namespace {

// A program folder on the embedded engine with its deployment file.
QString MakeProgramFolder(const QString& dir)
{
    const QString folder = dir + QLatin1Char('/');
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile marker(folder + QStringLiteral("libfbembed.so"));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
    QFile deploy(folder + QStringLiteral("qrv-deploy.ini"));
    EXPECT_TRUE(deploy.open(QIODevice::WriteOnly));
    deploy.write(QByteArray("[DEPLOY]\nADMIN_USER=ADMIN\nADMIN_PASSWORD=") + test::kAdminPassword +
                 "\nDB_USER=SYSDBA\n");
    return folder;
}

// Everything in the database folder, hidden names too, with each file's
// permissions.
QStringList Listing(const QString& folder)
{
    QStringList out;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot, QDir::Name))
        out << QStringLiteral("%1 %2").arg(f.fileName()).arg(int(f.permissions()), 0, 16);
    return out;
}

// Whether a database file syncs every page it writes, as the program's do.
bool ForcedWrites(const QString& path)
{
    db::Database d;
    d.open(test::localParams(path));
    db::Transaction tr(d);
    const bool on = db::Query::scalar(d, tr, QStringLiteral("select MON$FORCED_WRITES from MON$DATABASE")).toInt() == 1;
    tr.commit();
    return on;
}

const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

class NewDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedDir = ApplicationDir;
        ApplicationDir = MakeProgramFolder(dir.path());
        Deployment::instance().load(ApplicationDir + QStringLiteral("qrv-deploy.ini"));
        ASSERT_TRUE(IsEmbedded());
    }
    void TearDown() override
    {
        ApplicationDir = savedDir;
        Deployment::instance().load(QStringLiteral("/nonexistent/qrv-deploy.ini"));
    }
    test::TempDir dir;
    QString savedDir;
};

} // namespace

TEST_F(NewDatabase, AUsedFolderWithoutItsMainDatabaseIsToldAndNothingIsCreated)
{
    const QString folder = ApplicationDir + QStringLiteral("Database");
    struct Case {
        const char* what;
        QStringList files;  // what the database folder holds
    };
    const Case cases[] = {
        {"a yearly archive", {QStringLiteral("QRVFS_1.FDB")}},
        {"several years, one in lower case", {QStringLiteral("QRVFS_2.FDB"), QStringLiteral("qrvfs_3.fdb")}},
        {"a yearly archive beside other files", {QStringLiteral("QRVFS_7.FDB"), QStringLiteral("note.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& f : c.files) {
            QFile file(folder + QLatin1Char('/') + f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("archive");
        }
        const QStringList before = Listing(folder);
        const QString message = PrepareMainDatabaseAtStart();
        EXPECT_TRUE(message.contains(QDir::toNativeSeparators(EmbeddedDatabasePath()))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("non è stato trovato"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("disco o la cartella di rete"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("ripristinarlo dall'ultima copia di sicurezza (backup)")))
            << message.toStdString();
        EXPECT_EQ(Listing(folder), before) << "nothing is created";
    }

    // A folder without a database of the program is a new installation.
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile other(folder + QStringLiteral("/LEGGIMI.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EXPECT_EQ(PrepareMainDatabaseAtStart(), QString());
    EXPECT_EQ(QFileInfo(EmbeddedDatabasePath()).permissions(), kOwnerOnly);
    EXPECT_TRUE(ForcedWrites(EmbeddedDatabasePath()));
    EXPECT_EQ(ProgramDatabasesIn(folder), QStringList{QStringLiteral("QRV.FDB")});
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "no work folder is left";
    // A second start finds it and creates nothing.
    const QStringList made = Listing(folder);
    EXPECT_EQ(PrepareMainDatabaseAtStart(), QString());
    EXPECT_EQ(Listing(folder), made);
}

TEST_F(NewDatabase, AnInstallationThatLoggedInBeforeIsToldWhenItsDatabaseFolderIsEmptyOrMissing)
{
    const QString folder = ApplicationDir + QStringLiteral("Database");
    struct Case {
        const char* what;
        bool folderThere;      // the database folder exists (empty)
        bool loggedIn;         // the settings are those of a start that logged in
        QString databasePath;  // the database the settings were written for
        bool created;
    };
    const Case cases[] = {
        {"empty folder after logins", true, true, EmbeddedDatabasePath(), false},
        {"missing folder after logins", false, true, EmbeddedDatabasePath(), false},
        {"a start that never logged in", true, false, EmbeddedDatabasePath(), true},
        {"logins to another program folder's database", false, true,
         dir.file(QStringLiteral("altra/Database/QRV.FDB")), true},
    };
    const bool savedFirstRun = PrimaEsecuzione;
    const QString savedPath = DatabasePath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        if (c.folderThere) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        // The settings as the program writes them at its end, the program
        // folder being this one or another.
        const QString savedDir = ApplicationDir;
        ApplicationDir = QFileInfo(QFileInfo(c.databasePath).absolutePath()).absolutePath() + QLatin1Char('/');
        ASSERT_TRUE(QDir().mkpath(ApplicationDir));
        PrimaEsecuzione = !c.loggedIn;
        DatabasePath = EmbeddedDatabasePath();
        SaveLocalSettings();
        const QString written = ApplicationDir + QStringLiteral("qrv.ini");
        ApplicationDir = savedDir;
        if (written != LocalSettingsPath()) {
            ASSERT_TRUE(QFile::rename(written, LocalSettingsPath()));
        }

        const QStringList before = Listing(ApplicationDir);
        const QString message = PrepareMainDatabaseAtStart();
        if (c.created) {
            EXPECT_EQ(message, QString());
            EXPECT_EQ(ProgramDatabasesIn(folder), QStringList{QStringLiteral("QRV.FDB")});
            QFile::remove(LocalSettingsPath());
            continue;
        }
        EXPECT_TRUE(message.startsWith(QStringLiteral("Il database principale %1 non è stato trovato, ma le "
                                                      "impostazioni di questa postazione (%2)")
                                           .arg(QDir::toNativeSeparators(EmbeddedDatabasePath()),
                                                QDir::toNativeSeparators(LocalSettingsPath()))))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("disco o la cartella di rete"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("ripristinarlo dall'ultima copia di sicurezza (backup)")))
            << message.toStdString();
        EXPECT_EQ(Listing(ApplicationDir), before) << "nothing is created";
        EXPECT_EQ(QFileInfo::exists(folder), c.folderThere);
        QFile::remove(LocalSettingsPath());
    }
    PrimaEsecuzione = savedFirstRun;
    DatabasePath = savedPath;
}

// A folder the program may not write to, whoever runs it: a read-only file
// system (as root), or a folder without the write permission.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : path_(QFile::encodeName(folder))
    {
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
            ok_ = mounted_;
        } else {
            ok_ = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~ReadOnlyFolder()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
        else
            QFile::setPermissions(QFile::decodeName(path_), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return ok_; }

private:
    QByteArray path_;
    bool mounted_ = false;
    bool ok_ = false;
};

TEST_F(NewDatabase, ACreationThatFailsSaysSoOnce)
{
    const QString folder = ApplicationDir + QStringLiteral("Database");
    ASSERT_TRUE(QDir().mkpath(folder));
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.ok())
        GTEST_SKIP() << "no read-only folder can be had here";
    const QString message = PrepareMainDatabaseAtStart();
    const QString cannot = QStringLiteral("Impossibile creare il database %1")
                               .arg(QDir::toNativeSeparators(EmbeddedDatabasePath()));
    EXPECT_TRUE(message.startsWith(cannot + QStringLiteral(": la cartella %1 non è scrivibile (")
                                                .arg(QDir::toNativeSeparators(folder))))
        << message.toStdString();
    EXPECT_EQ(message.count(QStringLiteral("Impossibile creare")), 1) << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(EmbeddedDatabasePath()));
}

TEST_F(NewDatabase, AWorkFolderLeftByACreationCutShortGoesAtTheNextStartButNotOneStillAtWork)
{
    const QString folder = ApplicationDir + QStringLiteral("Database");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString left = folder + QLatin1Char('/') + QLatin1String(kNewDatabasePrefix) + QStringLiteral("QRV.FDB-abc123");
    ASSERT_TRUE(QDir().mkpath(left));
    QFile half(left + QStringLiteral("/QRV.FDB"));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(QByteArray(8192, '\0'));
    half.close();
    EXPECT_EQ(PrepareMainDatabaseAtStart(), QString());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(QFileInfo(EmbeddedDatabasePath()).permissions(), kOwnerOnly);

    // A creation at work holds its folder: another start leaves it.
    QStringList removedMeanwhile;
    QFile::remove(EmbeddedDatabasePath());
    db::ConnectParams p = test::localParams(EmbeddedDatabasePath());
    const NewDatabaseResult r = CreateDatabaseFile(EmbeddedDatabasePath(), p, [&](const db::ConnectParams& temp) {
        EXPECT_TRUE(QFileInfo(temp.database).absolutePath().startsWith(folder + QLatin1Char('/')));
        EXPECT_EQ(int(QFileInfo(QFileInfo(temp.database).absolutePath()).permissions()) & 0x77, 0)
            << "the work folder is the owner's alone";
        removedMeanwhile = RemoveUnfinishedDatabases(folder);
        QFile::copy(test::templatePath(), temp.database);
    });
    EXPECT_EQ(r, NewDatabaseResult::Created);
    EXPECT_EQ(removedMeanwhile, QStringList());
    EXPECT_EQ(QFileInfo(EmbeddedDatabasePath()).permissions(), kOwnerOnly);
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

namespace {

// The start of the program and its first login in a process of its own
// (support/first_start_main.cxx).
class Start {
public:
    explicit Start(const QString& folder)
    {
        const QString program = qEnvironmentVariable("QRV_FIRST_START");
        EXPECT_FALSE(program.isEmpty()) << "QRV_FIRST_START not set: run the tests through ctest";
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, {folder, QString::fromLatin1(test::kAdminUser), QString::fromLatin1(test::kAdminPassword)});
        EXPECT_TRUE(process.waitForStarted(10000));
        clock.start();
    }
    ~Start()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Waits for an output line; false when the process ended first.
    bool waitFor(const QByteArray& line, int timeoutMs = 120000)
    {
        while (!output.contains(line + '\n')) {
            if (process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return false;
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return true;
    }
    // Lets it run to its end: true when it logged in.
    bool finish()
    {
        process.waitForFinished(180000);
        output += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
               output.contains("logged in\n");
    }
    void killAfter(qint64 ms)
    {
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, ms)));
        process.kill();  // SIGKILL
        process.waitForFinished(10000);
    }

    QProcess process;
    QElapsedTimer clock;
    QByteArray output;
};

} // namespace

TEST_F(NewDatabase, StartsKilledWhileTheyCreateTheDatabasesNeverBlockALaterStart)
{
    // An undisturbed first start gives the time of each creation.
    const QString measured = MakeProgramFolder(dir.file(QStringLiteral("misura")));
    qint64 registerMs = 0, loginMs = 0;
    {
        Start s(measured);
        ASSERT_TRUE(s.waitFor("register")) << s.output.toStdString();
        registerMs = s.clock.elapsed();
        ASSERT_TRUE(s.finish()) << s.output.toStdString();
        loginMs = s.clock.elapsed() - registerMs;
    }
    const QStringList made = ProgramDatabasesIn(measured + QStringLiteral("Database"));
    ASSERT_EQ(made.size(), 2) << made.join(' ').toStdString();

    constexpr int kKills = 10;
    auto* random = QRandomGenerator::global();
    for (const bool duringLogin : {false, true}) {
        for (int i = 0; i < kKills; ++i) {
            // Spread over the creation, a little past its end.
            const qint64 span = (duringLogin ? loginMs : registerMs) * 11 / 10;
            const qint64 delay = span * (i * 1000 + random->bounded(1000)) / (kKills * 1000);
            SCOPED_TRACE(QStringLiteral("%1, killed after %2 ms")
                             .arg(duringLogin ? QStringLiteral("first login") : QStringLiteral("first start"))
                             .arg(delay)
                             .toStdString());
            const QString folder = MakeProgramFolder(dir.file(QStringLiteral("%1-%2").arg(duringLogin).arg(i)));
            {
                Start first(folder);
                if (duringLogin) {
                    ASSERT_TRUE(first.waitFor("register")) << first.output.toStdString();
                }
                first.killAfter(delay);
            }
            // The next start works, with nothing to tell.
            {
                Start again(folder);
                EXPECT_TRUE(again.finish()) << again.output.toStdString();
                EXPECT_FALSE(again.output.contains("message:")) << again.output.toStdString();
            }
            const QString databases = folder + QStringLiteral("Database");
            EXPECT_GE(ProgramDatabasesIn(databases).size(), 2);
            for (const QString& f : ProgramDatabasesIn(databases)) {
                EXPECT_EQ(QFileInfo(databases + QLatin1Char('/') + f).permissions(), kOwnerOnly) << f.toStdString();
                EXPECT_TRUE(ForcedWrites(databases + QLatin1Char('/') + f)) << f.toStdString();
            }
            EXPECT_EQ(QDir(databases).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
                << "no work folder is left";
            // A year's archive named before the register listed it was adopted.
            db::Database main;
            main.open(test::localParams(databases + QStringLiteral("/QRV.FDB")));
            db::Transaction tr(main);
            for (const QString& f : QDir(databases).entryList({QStringLiteral("QRVFS_*.FDB")}, QDir::Files))
                EXPECT_EQ(db::Query::scalar(main, tr, QStringLiteral("select count(*) from DBFS where DBFS_ID = :I"),
                                            {{QStringLiteral("I"), f.mid(6, f.size() - 10).toInt()}})
                              .toInt(),
                          1)
                    << f.toStdString() << " is left unregistered";
        }
    }
}

namespace {

// A program folder whose program logs in to a database on a server.
QString MakeServerProgramFolder(const QString& dir, const test::FbServer& server, const QString& path)
{
    const QString folder = dir + QLatin1Char('/');
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile deploy(folder + QStringLiteral("qrv-deploy.ini"));
    EXPECT_TRUE(deploy.open(QIODevice::WriteOnly));
    deploy.write(QByteArray("[DEPLOY]\nADMIN_USER=ADMIN\nADMIN_PASSWORD=") + test::kAdminPassword +
                 "\nDB_USER=SYSDBA\nDB_PASSWORD=" + server.sysdbaPassword().toUtf8() + "\n");
    QFile ini(folder + QStringLiteral("qrv.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[DATABASE]\nUSERNAME=ADMIN\nSERVER=" + server.host().toUtf8() + "\nDATABASEPATH=" + path.toUtf8() +
              "\nDBUSERNAME=SYSDBA\n");
    return folder;
}

// A register on a server of its own, whose current year has no archive
// yet; its database syncs every commit, as the program's own do, so that
// a server killed loses nothing that was committed.
struct ServerRegister {
    ServerRegister()
    {
        path = server.createDatabase();
        db::ConnectParams p = server.workstation(path);
        p.forcedWrites = db::ConnectParams::ForcedWrites::On;
        db::Database d;
        d.open(p);
    }
    // The yearly archives in the server's folder that the register does
    // not list, and the number it lists for the current year (0: none).
    QStringList unregistered(int* currentYearId = nullptr)
    {
        db::Database d;
        d.open(server.workstation(path));
        db::Transaction tr(d);
        QStringList out;
        for (const QString& f : QDir(server.dataFolder()).entryList({QStringLiteral("QRVFS_*.FDB")}, QDir::Files))
            if (db::Query::scalar(d, tr, QStringLiteral("select count(*) from DBFS where DBFS_ID = :I"),
                                  {{QStringLiteral("I"), f.mid(6, f.size() - 10).toInt()}})
                    .toInt() == 0)
                out << f;
        if (currentYearId)
            *currentYearId = db::Query::scalar(d, tr, QStringLiteral("select coalesce(max(DBFS_ID), 0) from DBFS "
                                                                     "where ANNO = :Y"),
                                               {{QStringLiteral("Y"), QDate::currentDate().year()}})
                                 .toInt();
        return out;
    }
    QString yearFile(int id) const { return server.dataFolder() + QStringLiteral("QRVFS_%1.FDB").arg(id); }

    test::FbServer server;
    QString path;
};

// Waits until the file appears; false when the process ended first.
bool WaitForFile(QProcess& process, const QString& file)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(file)) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > 120000)
            return false;
        QThread::usleep(500);
    }
    return true;
}

// The killing moments, after the year's first file appeared on the server.
const int kKillAfterMs[] = {0, 25, 50, 100, 200, 400, 800};

} // namespace

TEST_F(NewDatabase, AServerOrWorkstationStoppedWhileAFirstLoginCreatesTheYearsArchiveNeverBlocksTheNextLogin)
{
    enum class Stop { LeftBefore, Server, Workstation };
    struct Moment {
        QString what;
        Stop stop;
        int afterMs;      // after the year's file appeared on the server
        QByteArray left;  // LeftBefore: the bytes of the file put under the name before the first login
    };
    std::vector<Moment> moments{{QStringLiteral("a file of 0 bytes under the name"), Stop::LeftBefore, 0, QByteArray()},
                                {QStringLiteral("a damaged file under the name"), Stop::LeftBefore, 0,
                                 QByteArray(16384, 'x')}};
    for (const int ms : kKillAfterMs) {
        moments.push_back({QStringLiteral("server killed %1 ms after the file appeared").arg(ms), Stop::Server, ms, {}});
        moments.push_back(
            {QStringLiteral("workstation killed %1 ms after the file appeared").arg(ms), Stop::Workstation, ms, {}});
    }
    int run = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what.toStdString());
        ServerRegister reg;
        const QString folder = MakeServerProgramFolder(dir.file(QStringLiteral("server-%1").arg(++run)), reg.server,
                                                       reg.path);
        if (m.stop == Stop::LeftBefore) {
            const QString left = dir.file(QStringLiteral("lasciato-%1").arg(run));
            QFile f(left);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(m.left);
            f.close();
            reg.server.copyDatabase(left, QStringLiteral("QRVFS_1.FDB"));
        } else {
            Start first(folder);
            ASSERT_TRUE(WaitForFile(first.process, reg.yearFile(1))) << first.output.toStdString();
            if (m.stop == Stop::Workstation) {
                first.killAfter(m.afterMs);
            } else {
                QThread::msleep(static_cast<unsigned long>(m.afterMs));
                reg.server.kill();
                first.finish();
                reg.server.start();
            }
        }
        // The next login works: the file left is its year's archive, or it
        // is named in the warning and left where it is.
        Start again(folder);
        ASSERT_TRUE(again.finish()) << again.output.toStdString();
        int id = 0;
        const QStringList left = reg.unregistered(&id);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(QFileInfo::exists(reg.yearFile(id)));
        for (const QString& f : left) {
            EXPECT_TRUE(again.output.contains(QDir::toNativeSeparators(reg.server.dataFolder() + f).toUtf8()))
                << f.toStdString() << ": " << again.output.toStdString();
            EXPECT_TRUE(again.output.contains("rimasto dove si trova, sul server")) << again.output.toStdString();
        }
        if (m.stop == Stop::LeftBefore) {
            EXPECT_EQ(left.join(' ').toStdString(), "QRVFS_1.FDB");
            EXPECT_EQ(test::readAll(reg.yearFile(1)), m.left) << "the file is left as it was";
        }
        // The server is still there for the others.
        db::Database other;
        EXPECT_NO_THROW(other.open(reg.server.workstation(reg.path)));
    }
}
