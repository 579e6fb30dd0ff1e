#include "support/FbServer.h"
#include "core/schema/Schema.h"
#include "support/TestDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrv::test {

namespace {

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(("Firebird server: " + what).toStdString()); }

QString envOr(const char* name, const QString& fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

// The folder of the installed engine's own files (message file, plugins.conf).
QString engineFolder()
{
    const QString fixed = envOr("QRV_FIREBIRD_ROOT", {});
    if (!fixed.isEmpty())
        return fixed;
    for (const QString& lib : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = QStringLiteral("/usr/lib/%1/firebird/3.0").arg(lib);
        if (QFileInfo::exists(candidate + QStringLiteral("/firebird.msg")))
            return candidate;
    }
    return {};
}

// A port of 127.0.0.1 that nobody listens on now.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        fail(QStringLiteral("no socket"));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    if (!ok)
        fail(QStringLiteral("no free port on 127.0.0.1"));
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail(QStringLiteral("cannot write %1").arg(path));
}

} // namespace

FbServer::FbServer() { start(); }

FbServer::~FbServer()
{
    stop();
}

QString FbServer::serverBinary() { return envOr("QRV_FIREBIRD_SERVER", QStringLiteral("/usr/sbin/firebird")); }
QString FbServer::isqlBinary() { return envOr("QRV_FIREBIRD_ISQL", QStringLiteral("/usr/bin/isql-fb")); }

QString FbServer::host() const { return QStringLiteral("127.0.0.1/%1").arg(port_); }

QString FbServer::dataFolder() const { return root_->path() + QStringLiteral("/data/"); }

bool FbServer::running() const { return process_.state() == QProcess::Running; }

void FbServer::start()
{
    if (running())
        return;
    for (const QString& tool : {serverBinary(), isqlBinary()})
        if (!QFileInfo(tool).isExecutable())
            fail(QStringLiteral("%1 is missing: install the packages of scripts/packages.txt "
                                "(scripts/install-deps.sh)").arg(tool));
    if (!root_) {
        root_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qrv-fbserver-XXXXXX"));
        if (!root_->isValid())
            fail(QStringLiteral("no temporary folder"));
        password_ = QString::number(QRandomGenerator::system()->generate64(), 36);
        QDir(root_->path()).mkpath(QStringLiteral("lock"));
        QDir(root_->path()).mkpath(QStringLiteral("data"));
        port_ = freePort();
        writeRoot();
        makeSecurityDatabase();
    }
    // Another process may take the port between the look-up and the start.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch())
            return;
        port_ = freePort();
        writeRoot();
    }
    fail(QStringLiteral("the server did not start: %1").arg(QString::fromLocal8Bit(process_.readAll())));
}

void FbServer::writeRoot()
{
    const QString engine = engineFolder();
    if (engine.isEmpty())
        fail(QStringLiteral("the engine's folder (firebird.msg) was not found"));
    const QString r = root_->path();
    // The engine reads its configuration and messages from $FIREBIRD; its
    // plugins and character sets stay where the package put them.
    writeFile(r + QStringLiteral("/firebird.conf"),
              QStringLiteral("RemoteServicePort = %1\n"
                             "RemoteBindAddress = 127.0.0.1\n"
                             "SecurityDatabase = %2/security3.fdb\n"
                             "DatabaseAccess = Restrict %2/data\n"
                             "ServerMode = Super\n"
                             "UdfAccess = None\n")
                  .arg(port_)
                  .arg(r)
                  .toUtf8());
    writeFile(r + QStringLiteral("/databases.conf"), {});
    QFile plugins(engine + QStringLiteral("/plugins.conf"));
    writeFile(r + QStringLiteral("/plugins.conf"), plugins.open(QIODevice::ReadOnly) ? plugins.readAll() : QByteArray());
    QFile::remove(r + QStringLiteral("/firebird.msg"));
    if (!QFile::link(engine + QStringLiteral("/firebird.msg"), r + QStringLiteral("/firebird.msg")))
        fail(QStringLiteral("cannot link firebird.msg"));
}

void FbServer::makeSecurityDatabase()
{
    // The security database, with SYSDBA, made by an embedded connection of
    // the engine's own tool under the private configuration.
    const QString r = root_->path();
    const QString script = r + QStringLiteral("/security.sql");
    writeFile(script, QStringLiteral("create database '%1/security3.fdb';\n"
                                     "create user SYSDBA password '%2' using plugin Srp;\n"
                                     "commit;\nexit;\n")
                          .arg(r, password_)
                          .toUtf8());
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), r);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), r + QStringLiteral("/lock"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(isqlBinary(), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                              QStringLiteral("-i"), script});
    const bool done = isql.waitForFinished(60000);
    QFile::remove(script);
    if (!done || isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0 ||
        !QFileInfo::exists(r + QStringLiteral("/security3.fdb")))
        fail(QStringLiteral("the security database was not made: %1").arg(QString::fromLocal8Bit(isql.readAll())));
}

bool FbServer::launch()
{
    const QString r = root_->path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), r);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), r + QStringLiteral("/lock"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The server goes with the test process, however that one ends.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(serverBinary(), {});
    if (!process_.waitForStarted(10000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (process_.state() != QProcess::Running)
            return false;
        if (accepts(port_))
            return true;
        QThread::msleep(20);
    }
    stop();
    return false;
}

void FbServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString FbServer::createDatabase(const QString& name) { return copyDatabase(templatePath(), name); }

QString FbServer::copyDatabase(const QString& file, const QString& name)
{
    const QString path = dataFolder() + name;
    QFile::remove(path);
    if (!QFile::copy(file, path))
        fail(QStringLiteral("cannot copy %1 to %2").arg(file, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Test databases need no flush to disk at every commit.
    QProcess gfix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD_LOCK"), root_->path() + QStringLiteral("/lock"));
    gfix.setProcessEnvironment(env);
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start(QStringLiteral("/usr/bin/gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
    gfix.waitForFinished(30000);
    return path;
}

QString FbServer::createDatabaseFromSchema(const QString& name, const QString& adminUser, const QString& adminPassword)
{
    const QString path = dataFolder() + name;
    schema::createMainDatabase(workstation(path), {adminUser, adminPassword});
    return path;
}

db::ConnectParams FbServer::workstation(const QString& path) const
{
    db::ConnectParams p;
    p.database = db::Database::composeName(host(), path);
    p.userName = QStringLiteral("SYSDBA");
    p.password = password_;
    return p;
}

} // namespace qrv::test
