/*
 * Runs a private Firebird server as a child process. The first start() makes the root folder,
 * password, port, configuration and security database; launch() then starts the binary and polls
 * the port until it answers. The port links both sides: writeRoot() writes it for the server,
 * host() and workstation() give it to the clients. Files the tests make go through giveToServer()
 * and child processes through runAsServerUser(), so that both belong to the same operating-system
 * user.
 */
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
#include <grp.h>
#include <pwd.h>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrv::test {

namespace {

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(("Firebird server: " + what).toStdString()); }

// A variable that is set but empty counts as unset, so the fallback holds then too.
QString envOr(const char* name, const QString& fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

// The folder of the installed engine's own files (message file, plugins.conf).
QString engineFolder()
{
    // A folder given by the environment is taken as it is; the search below runs when there is
    // none.
    const QString fixed = envOr("QRV_FIREBIRD_ROOT", {});
    if (!fixed.isEmpty())
        return fixed;
    // The library folder carries the machine's architecture in its name, as in
    // /usr/lib/x86_64-linux-gnu/firebird/3.0, so the subfolders are tried in turn until one holds
    // the message file.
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
    // Binding to port 0 lets the kernel choose a free port, and getsockname() tells which one. The
    // socket is closed again, so the port is free but not reserved: start() has to cope with
    // another process taking it.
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

// A plain TCP connection as a probe: it succeeds once somebody listens on the port, and is closed
// at once without a word of the Firebird protocol.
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

// The operating-system user the server runs as. When the tests run as root
// it is a system user of its own (QRV_FIREBIRD_USER, by default "qrvfb",
// made when missing), as an office's server runs: whatever the program and
// the server hand each other then crosses that boundary. Otherwise the
// server runs as the tests' own user.
struct ServerUser {
    bool own = false;
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

const ServerUser& serverUser()
{
    // The user is looked up, and made if need be, once per test program. When the lambda throws,
    // the static stays uninitialised and the next call tries again.
    static const ServerUser user = [] {
        ServerUser u;
        if (::geteuid() != 0) {
            if (const passwd* pw = ::getpwuid(::geteuid()))
                u.name = QString::fromLocal8Bit(pw->pw_name);
            u.uid = ::geteuid();
            u.gid = ::getegid();
            return u;
        }
        const QString name = envOr("QRV_FIREBIRD_USER", QStringLiteral("qrvfb"));
        const QByteArray n = name.toLocal8Bit();
        // Test programs run side by side: another one may be making the
        // user at the same moment (useradd then finds /etc/passwd locked).
        QString why;
        // Up to 50 attempts, each failed one followed by a pause of 100 to 299 ms. The random part
        // keeps programs that collided from retrying in step.
        for (int attempt = 0; attempt < 50 && !::getpwnam(n.constData()); ++attempt) {
            QProcess add;
            add.setProcessChannelMode(QProcess::MergedChannels);
            add.start(QFileInfo::exists(QStringLiteral("/usr/sbin/useradd")) ? QStringLiteral("/usr/sbin/useradd")
                                                                              : QStringLiteral("useradd"),
                       {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                   QStringLiteral("--user-group"), name});
            add.waitForFinished(30000);
            why = QString::fromLocal8Bit(add.readAll());
            // The user's existence decides, not the exit code of useradd: a user that another test
            // program has just made serves as well.
            if (!::getpwnam(n.constData()))
                QThread::msleep(100 + QRandomGenerator::global()->bounded(200));
        }
        if (!::getpwnam(n.constData()))
            fail(QStringLiteral("the server's user %1 could not be made: %2").arg(name, why));
        // getpwnam() returns a pointer to storage that a later call may overwrite, so the numbers
        // are copied out at once.
        const passwd* pw = ::getpwnam(n.constData());
        u.own = true;
        u.uid = pw->pw_uid;
        u.gid = pw->pw_gid;
        u.name = name;
        return u;
    }();
    return user;
}

// Hands a file or folder the tests made over to the server's user.
void giveToServer(const QString& path)
{
    // Without a user of its own the server runs as the tests' user, who owns the file already, and
    // nothing is done.
    const ServerUser& u = serverUser();
    if (u.own && ::chown(QFile::encodeName(path).constData(), u.uid, u.gid) != 0)
        fail(QStringLiteral("cannot hand %1 over to %2").arg(path, u.name));
}

// Runs a child process of the server's side as the server's user; it dies
// with the test process, however that one ends.
void runAsServerUser(QProcess& process)
{
    // The user is looked up here, in the parent, and captured by value. The modifier runs in the
    // child between fork and exec, where looking up or making a user would be out of place.
    const ServerUser u = serverUser();
    process.setChildProcessModifier([u] {
        // The order matters: groups and group id go first, because after setuid() the process no
        // longer has the right to change them. If a step fails, the child ends with 127 instead of
        // running on as root.
        if (u.own && (::setgroups(0, nullptr) != 0 || ::setgid(u.gid) != 0 || ::setuid(u.uid) != 0))
            ::_exit(127);
        // After the change of user: a change of credentials clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // A short write, on a full disk say, counts as a failure like a file that cannot be opened.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        fail(QStringLiteral("cannot write %1").arg(path));
    f.close();
    giveToServer(path);
}

} // namespace

// If start() throws, the destructor does not run, but the members are still destroyed: process_
// first, which kills a running child, then root_, which removes the folder.
FbServer::FbServer() { start(); }

FbServer::~FbServer()
{
    stop();
}

QString FbServer::serverBinary() { return envOr("QRV_FIREBIRD_SERVER", QStringLiteral("/usr/sbin/firebird")); }
QString FbServer::isqlBinary() { return envOr("QRV_FIREBIRD_ISQL", QStringLiteral("/usr/bin/isql-fb")); }

QString FbServer::host() const { return QStringLiteral("127.0.0.1/%1").arg(port_); }

QString FbServer::dataFolder() const { return root_->path() + QStringLiteral("/data/"); }

QString FbServer::osUser() const { return serverUser().name; }

bool FbServer::ownOsUser() { return serverUser().own; }

bool FbServer::running() const { return process_.state() == QProcess::Running; }

// Before the first start there is no folder yet, and the number waits in auxPort_ for writeRoot().
void FbServer::setAuxPort(int port)
{
    auxPort_ = port;
    if (root_)
        writeRoot();
}

void FbServer::start()
{
    if (running())
        return;
    for (const QString& tool : {serverBinary(), isqlBinary()})
        if (!QFileInfo(tool).isExecutable())
            fail(QStringLiteral("%1 is missing: install the packages of scripts/packages.txt "
                                "(scripts/install-deps.sh)").arg(tool));
    // Done at the first start only. A start after stop() or kill() keeps the folder, the password,
    // the security database and the port, so databases and connection parameters made earlier
    // still fit.
    if (!root_) {
        root_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qrv-fbserver-XXXXXX"));
        if (!root_->isValid())
            fail(QStringLiteral("no temporary folder"));
        password_ = QString::number(QRandomGenerator::system()->generate64(), 36);
        QDir(root_->path()).mkpath(QStringLiteral("lock"));
        QDir(root_->path()).mkpath(QStringLiteral("data"));
        // The empty string stands for the root folder itself. QTemporaryDir makes it for its owner
        // alone, so the server's user could not enter it before the hand-over.
        for (const QString& folder : {QString(), QStringLiteral("/lock"), QStringLiteral("/data")})
            giveToServer(root_->path() + folder);
        // The order matters: the configuration needs the port, and the tool that makes the
        // security database reads that configuration.
        port_ = freePort();
        writeRoot();
        makeSecurityDatabase();
    }
    // Another process may take the port between the look-up and the start.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // After a failed launch a new port is chosen and the configuration rewritten, since the
        // server learns its port from there. Three launches are tried in all.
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
    // The numbered markers are filled in the order of their numbers, not of their place in the
    // text: port, root folder, auxiliary port. DatabaseAccess limits the server to the data
    // folder, so a database placed elsewhere cannot be opened through it.
    const QString r = root_->path();
    // The engine reads its configuration and messages from $FIREBIRD; its
    // plugins and character sets stay where the package put them.
    writeFile(r + QStringLiteral("/firebird.conf"),
              QStringLiteral("RemoteServicePort = %1\n"
                             "RemoteAuxPort = %3\n"
                             "RemoteBindAddress = 127.0.0.1\n"
                             "SecurityDatabase = %2/security3.fdb\n"
                             "DatabaseAccess = Restrict %2/data\n"
                             "ServerMode = Super\n"
                             "UdfAccess = None\n")
                  .arg(port_)
                  .arg(r)
                  .arg(auxPort_)
                  .toUtf8());
    // Empty, so no database aliases are defined and databases are named by their path.
    writeFile(r + QStringLiteral("/databases.conf"), {});
    QFile plugins(engine + QStringLiteral("/plugins.conf"));
    writeFile(r + QStringLiteral("/plugins.conf"), plugins.open(QIODevice::ReadOnly) ? plugins.readAll() : QByteArray());
    // writeRoot() runs again for a new port or auxiliary port, and QFile::link() fails when the
    // name exists, so the old link goes first.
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
    // FIREBIRD points the tool at the private firebird.conf, and so at this folder's security
    // database instead of the installed one.
    env.insert(QStringLiteral("FIREBIRD"), r);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), r + QStringLiteral("/lock"));
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // Run as the server's user, so that the new security3.fdb belongs to the user who opens it
    // later.
    runAsServerUser(isql);
    isql.start(isqlBinary(), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                              QStringLiteral("-i"), script});
    const bool done = isql.waitForFinished(60000);
    // The script holds the password in plain text, so it is removed before the result is looked
    // at, on success and failure alike.
    QFile::remove(script);
    // A normal exit with code 0 is not enough; the database file must exist as well.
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
    runAsServerUser(process_);
    process_.start(serverBinary(), {});
    if (!process_.waitForStarted(10000))
        return false;
    // A started process is not yet a listening one, so the port is tried about every 20 ms, for at
    // most 20 seconds.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (process_.state() != QProcess::Running)
            return false;
        if (accepts(port_))
            return true;
        QThread::msleep(20);
    }
    // The process may still be running without having answered. It must end first, because a
    // QProcess cannot be started again while it runs.
    stop();
    return false;
}

void FbServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // SIGTERM gives the server up to 10 seconds to close its databases in order; after that it is
    // killed.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void FbServer::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    // The wait lets process_ reach NotRunning, which start() tests: without it a start right after
    // would take the server as still running and do nothing.
    process_.waitForFinished(10000);
}

QString FbServer::createDatabase(const QString& name) { return copyDatabase(templatePath(), name); }

QString FbServer::copyDatabase(const QString& file, const QString& name)
{
    const QString path = dataFolder() + name;
    // QFile::copy() does not overwrite, so a database of the same name is removed first.
    QFile::remove(path);
    if (!QFile::copy(file, path))
        fail(QStringLiteral("cannot copy %1 to %2").arg(file, path));
    // The copy takes over the permissions of its source, which may be read-only; the server's user
    // needs to write. They are set before the hand-over, while the file is still the tests' own.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    giveToServer(path);
    // Test databases need no flush to disk at every commit.
    QProcess gfix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same lock folder as the server's, so that the tool and the server see each other's locks
    // on the file. The path given below has no host, so the tool opens the file itself.
    env.insert(QStringLiteral("FIREBIRD_LOCK"), root_->path() + QStringLiteral("/lock"));
    gfix.setProcessEnvironment(env);
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    runAsServerUser(gfix);
    gfix.start(QStringLiteral("/usr/bin/gfix"), {QStringLiteral("-write"), QStringLiteral("async"), path});
    gfix.waitForFinished(30000);
    return path;
}

QString FbServer::createDatabaseFromSchema(const QString& name, const QString& adminUser, const QString& adminPassword)
{
    const QString path = dataFolder() + name;
    // The server creates the file over the connection, so it belongs to the server's user from the
    // start and needs no hand-over.
    schema::createMainDatabase(workstation(path), {adminUser, adminPassword});
    return path;
}

// Built from the present port: when a later start() has to move to another one, parameters taken
// before no longer reach the server, and new ones must be asked for.
db::ConnectParams FbServer::workstation(const QString& path) const
{
    db::ConnectParams p;
    p.database = db::Database::composeName(host(), path);
    p.userName = QStringLiteral("SYSDBA");
    p.password = password_;
    return p;
}

} // namespace qrv::test
