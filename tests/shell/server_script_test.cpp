// scripts/server.sh writes the workstations' deployment file with the
// server's SYSDBA password without ever putting the password on a command
// line (where ps shows it to every user): every program the script runs is
// recorded with its arguments, and none of them holds the password.
// Its start and status tell the same story of what runs on the server's
// ports: the server's process ended by its pid while a workstation still
// holds its events connection lingers without answering, and both name it
// (start starts nothing beside it, and starts the server once it has gone);
// a port another process listens on is named with that process.

#include "signing/SigningFixtures.h"

#include "core/db/Database.h"
#include "support/QtApp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using sigtest::ReadFile;
using sigtest::WriteFile;

TEST(ServerScript, DeploymentFileGetsThePasswordOffTheCommandLines)
{
    const QString source = qEnvironmentVariable("QRV_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    // As the script makes them (letters and digits), and one with the
    // characters an editing command would take for its own.
    for (const QByteArray& password : {QByteArray("Xk3pQ9vLm2Rt7WzA"), QByteArray("Pw9&x/Kq\\zT4")}) {
        SCOPED_TRACE(password.constData());
        QTemporaryDir dir;
        const QString server = dir.filePath("server");
        QDir().mkpath(server);
        WriteFile(server + "/sysdba.password", password + "\n");

        // Every external program the script may run, recorded then run.
        const QString bin = dir.filePath("bin");
        const QString log = dir.filePath("argv.log");
        QDir().mkpath(bin);
        for (const char* tool : {"sed", "awk", "cat", "tr", "head", "cp", "mv", "chmod", "mkdir", "grep", "printf",
                                 "echo", "env", "tee", "install", "perl", "python3"}) {
            const QString real = QStandardPaths::findExecutable(QLatin1String(tool));
            if (real.isEmpty())
                continue;
            const QString wrapper = bin + "/" + tool;
            WriteFile(wrapper, "#!/bin/bash\nprintf '%s\\n' \"" + QByteArray(tool) + " $*\" >> '" + QFile::encodeName(log) +
                               "'\nexec '" + QFile::encodeName(real) + "' \"$@\"\n");
            QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QProcess bash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QRV_SERVER_DIR", server);
        env.insert("PATH", bin + ":" + env.value("PATH"));
        bash.setProcessEnvironment(env);
        // The script's functions without its command dispatch, then the one
        // that writes the deployment file.
        const QString script = source + "/scripts/server.sh";
        bash.start("/bin/bash", {"-c", "source <(/usr/bin/sed '/^case /,$d' \"$0\"); root=\"$1\"; deploy_file",
                                 script, source});
        ASSERT_TRUE(bash.waitForFinished(30000));
        ASSERT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().constData();
        EXPECT_EQ(bash.readAllStandardOutput().trimmed(), QFile::encodeName(server + "/qrv-deploy.ini"));

        const QByteArray deploy = ReadFile(server + "/qrv-deploy.ini");
        EXPECT_TRUE(deploy.contains("\nDB_USER=SYSDBA\n")) << deploy.constData();
        EXPECT_TRUE(deploy.contains("\nDB_PASSWORD=" + password + "\n")) << "the password as it is, whatever it holds";
        EXPECT_EQ(QFile::permissions(server + "/qrv-deploy.ini") &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
        // The rest of the example file is kept line by line.
        const QList<QByteArray> example = ReadFile(source + "/data/qrv-deploy.ini.example").split('\n');
        for (const QByteArray& line : example) {
            if (!line.startsWith("DB_USER=") && !line.startsWith("DB_PASSWORD=")) {
                EXPECT_TRUE(deploy.contains(line)) << line.constData();
            }
        }

        EXPECT_FALSE(ReadFile(log).contains(password)) << ReadFile(log).constData();
    }
}

namespace {

// A port of 127.0.0.1 this test listens on until the end (none when
// listening is false: a port free now).
class Port {
public:
    explicit Port(bool listening)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && ::listen(fd_, 4) != 0))
            throw std::runtime_error("no port on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        if (!listening) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Port()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The state letter of a process and what follows it in /proc (empty when
// there is no such process).
QByteArray ProcessState(int pid)
{
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(") ");
    return end < 0 ? QByteArray() : stat.mid(end + 2);
}

struct Said {
    int exitCode = -1;
    QString text;  // what it wrote, both streams
};

// The script's server in a folder of its own, on two free ports.
class ServerScriptPorts : public ::testing::Test {
protected:
    void TearDown() override { say("stop"); }

    Said say(const QString& command)
    {
        QProcess bash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QRV_SERVER_DIR", server);
        env.insert("QRV_SERVER_PORT", QString::number(port));
        env.insert("QRV_SERVER_AUX_PORT", QString::number(auxPort));
        bash.setProcessEnvironment(env);
        bash.setProcessChannelMode(QProcess::MergedChannels);
        bash.start("/bin/bash", {qEnvironmentVariable("QRV_SOURCE_DIR") + "/scripts/server.sh", command});
        EXPECT_TRUE(bash.waitForFinished(120000)) << command.toStdString();
        return {bash.exitCode(), QString::fromUtf8(bash.readAll())};
    }
    int serverPid() const { return ReadFile(server + "/server.pid").trimmed().toInt(); }
    // The server's process lives but no longer answers: status and start
    // both name it and say it has not ended, and start starts nothing beside
    // it. What status said.
    QString expectToldEnding(int pid)
    {
        const QString told = QStringLiteral("process %1 no longer answers").arg(pid);
        const Said status = say("status");
        EXPECT_NE(status.exitCode, 0);
        EXPECT_TRUE(status.text.contains(told)) << status.text.toStdString();
        EXPECT_TRUE(status.text.contains("scripts/server.sh stop")) << status.text.toStdString();
        const Said start = say("start");
        EXPECT_NE(start.exitCode, 0) << start.text.toStdString();
        EXPECT_FALSE(start.text.contains("already runs")) << start.text.toStdString();
        EXPECT_TRUE(start.text.contains(told)) << start.text.toStdString();
        EXPECT_EQ(serverPid(), pid) << "a second server started beside the first";
        EXPECT_FALSE(Accepts(port));
        return status.text;
    }
    // Status once it says text (10 s at most).
    Said statusSaying(const QString& text)
    {
        Said s;
        for (int k = 0; k < 100; ++k) {
            s = say("status");
            if (s.text.contains(text))
                break;
            ::usleep(100 * 1000);
        }
        return s;
    }

    QTemporaryDir dir;
    const QString server = dir.filePath("server");
    int port = Port(false).port();
    int auxPort = Port(false).port();
};

} // namespace

TEST_F(ServerScriptPorts, AServerProcessThatHoldsAWorkstationsEventsWithoutAnsweringIsToldAlikeByStatusAndStart)
{
    // What the server's process is once ended by its pid while a workstation
    // holds its events connection, when it lingers (the test below meets it
    // when it can): the process server.pid names, "firebird", listening on
    // no port but holding the workstation's connection on the port of the
    // events, until the workstation lets go.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(auxPort));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int events = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(events, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t lingering = ::fork();
    if (lingering == 0) {
        ::close(events);
        ::close(ready[0]);
        ::prctl(PR_SET_NAME, "firebird");
        const int held = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        (void)!::write(ready[1], "r", 1);
        char byte = 0;
        while (::read(held, &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(listener);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    QDir().mkpath(server);
    WriteFile(server + "/server.pid", QByteArray::number(lingering) + "\n");

    const QString told = expectToldEnding(lingering);
    EXPECT_TRUE(told.contains("still holds 1 connection(s) of workstations")) << told.toStdString();

    // The workstation lets go: the process ends; not reaped yet, it counts as ended.
    ::close(events);
    for (int k = 0; k < 100 && !ProcessState(lingering).startsWith('Z'); ++k)
        ::usleep(50 * 1000);
    ASSERT_TRUE(ProcessState(lingering).startsWith('Z'));
    const Said gone = say("status");
    EXPECT_EQ(gone.text.trimmed(), "Not running.");
    EXPECT_NE(gone.exitCode, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(lingering, &status, 0), lingering);
}

TEST_F(ServerScriptPorts, TheServerEndedByItsPidWhileAWorkstationListensIsToldAlikeByStatusAndStart)
{
    qrv::test::ensureApp();
    qrv::db::ConnectParams params;
    params.database = QStringLiteral("127.0.0.1/%1:%2/data/QRV.FDB").arg(port).arg(server);
    params.userName = "SYSDBA";
    // Firebird 3 asked to end by its pid (SIGTERM) while a workstation holds
    // its events connection ends at once, or lingers, answering on no port,
    // until the workstation lets go, or now and then goes on serving: which
    // one is a race inside the server. A few tries to meet the lingering
    // one; whatever it does, status and start agree.
    bool lingered = false;
    for (int attempt = 0; attempt < 3 && !lingered; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const Said started = say("start");
        ASSERT_EQ(started.exitCode, 0) << started.text.toStdString();
        const int pid = serverPid();
        const Said running = say("status");
        EXPECT_EQ(running.exitCode, 0);
        EXPECT_TRUE(running.text.contains(QStringLiteral("Running: 127.0.0.1/%1 (pid %2)").arg(port).arg(pid)))
            << running.text.toStdString();

        params.password = QString::fromUtf8(ReadFile(server + "/sysdba.password").trimmed());
        if (attempt == 0) {
            qrv::db::Database maker;
            maker.create(params);
        }
        auto workstation = std::make_unique<qrv::db::Database>();
        workstation->listenTo({"QRV_UTENTI"});
        workstation->open(params);
        ASSERT_TRUE(workstation->eventsDelivered()) << workstation->eventsFailure().toStdString();

        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        for (int k = 0; k < 30 && Accepts(port); ++k)
            ::usleep(100 * 1000);
        if (Accepts(port)) {
            // It goes on serving: both say it runs.
            EXPECT_TRUE(say("status").text.contains(QStringLiteral("(pid %1)").arg(pid)));
            const Said start = say("start");
            EXPECT_EQ(start.exitCode, 0);
            EXPECT_TRUE(start.text.contains(QStringLiteral("already runs (pid %1,").arg(pid))) << start.text.toStdString();
            ::kill(pid, SIGKILL);
            workstation.reset();
            EXPECT_EQ(statusSaying("Not running.").text.trimmed(), "Not running.");
            continue;
        }
        ::usleep(1500 * 1000);  // a server that ends at once has ended by now
        if (!ProcessState(pid).isEmpty() && !ProcessState(pid).startsWith('Z')) {
            lingered = true;
            expectToldEnding(pid);
        }
        // The workstation lets go: the server ends, and status says so.
        workstation.reset();
        const Said gone = statusSaying("Not running.");
        EXPECT_EQ(gone.text.trimmed(), "Not running.");
        EXPECT_NE(gone.exitCode, 0);
    }
    // Start starts the server again.
    const Said again = say("start");
    EXPECT_EQ(again.exitCode, 0) << again.text.toStdString();
    EXPECT_EQ(say("status").exitCode, 0);
    if (!lingered)
        std::printf("The server ended at once in every try: its lingering is checked by the test above.\n");
}

TEST_F(ServerScriptPorts, APortAnotherProcessListensOnIsNamedByStatusAndStart)
{
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "the port of the events" : "the server's port");
        const Port held(true);
        (events ? auxPort : port) = held.port();
        const QString told = QStringLiteral("port %1 is held by process %2").arg(held.port()).arg(::getpid());
        const Said status = say("status");
        EXPECT_NE(status.exitCode, 0);
        EXPECT_TRUE(status.text.contains(told)) << status.text.toStdString();
        const Said start = say("start");
        EXPECT_NE(start.exitCode, 0);
        EXPECT_TRUE(start.text.contains(told)) << start.text.toStdString();
        EXPECT_FALSE(QFile::exists(server + "/server.pid")) << "a server was started";
        (events ? auxPort : port) = Port(false).port();
    }
}
