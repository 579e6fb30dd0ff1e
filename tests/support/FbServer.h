#pragma once
// A private Firebird 3 server for the tests of several workstations: the
// server binary of Debian's firebird3.0-server package, started as a child
// process on a free port of 127.0.0.1 with its own root folder (firebird.conf,
// security database with its own SYSDBA password, lock folder, data folder),
// and stopped (folder removed) at the end. No system service. When the tests
// run as root the server runs as an operating-system user of its own
// ("qrvfb", made when missing), as an office's server does: its folder and
// files belong to that user, and the tests reach it over TCP only.
//
//   test::FbServer server;                      // starts it (throws when it cannot)
//   const QString path = server.createDatabase();  // the program's schema
//   db::Database a, b;                          // two workstations
//   a.open(server.workstation(path));
//   b.open(server.workstation(path));
//
// The server dies with the test process, also when that one crashes.

#include "core/db/Database.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace qrv::test {

class FbServer {
public:
    // Starts the server at once (start()).
    FbServer();
    ~FbServer();
    FbServer(const FbServer&) = delete;
    FbServer& operator=(const FbServer&) = delete;

    // Where the server and the tool that makes its security database are
    // looked for (QRV_FIREBIRD_SERVER and QRV_FIREBIRD_ISQL override them).
    static QString serverBinary();
    static QString isqlBinary();

    // Starts (again, after stop()); throws std::runtime_error with the reason.
    void start();
    // Stops the server; its databases stay in the folder until destruction.
    void stop();
    // Kills the server process at once (SIGKILL), as a crash of the server
    // computer's process would; start() brings it back on the same port.
    void kill();
    bool running() const;

    int port() const { return port_; }
    // The port the server's events leave from (RemoteAuxPort; 0: one the
    // system picks, the default). Taken at the next start().
    void setAuxPort(int port);
    // The operating-system user the server runs as; ownOsUser(): one that
    // is not the tests' own (the tests run as root).
    QString osUser() const;
    static bool ownOsUser();
    // The server name the program's connection takes: "127.0.0.1/<port>".
    QString host() const;
    // The server's data folder, where its databases live (with a trailing "/").
    QString dataFolder() const;
    QString sysdbaPassword() const { return password_; }

    // A new main database on the server with the program's schema and
    // reference data: a copy of the template the test run built from the
    // schema (fast). Returns its path on the server.
    QString createDatabase(const QString& name = QStringLiteral("QRV.FDB"));
    // A copy of a database file (closed, not in use) on the server, under
    // that name. Returns its path on the server.
    QString copyDatabase(const QString& file, const QString& name);
    // The same, but created through the server with the program's own
    // creation routine, as a new installation does (slower).
    QString createDatabaseFromSchema(const QString& name, const QString& adminUser, const QString& adminPassword);

    // The connection parameters of one workstation for a database of this
    // server: "127.0.0.1/<port>:<path>", SYSDBA and the server's password.
    db::ConnectParams workstation(const QString& path) const;

private:
    void writeRoot();
    void makeSecurityDatabase();
    bool launch();

    std::unique_ptr<QTemporaryDir> root_;
    QProcess process_;
    QString password_;
    int port_ = 0;
    int auxPort_ = 0;
};

} // namespace qrv::test
