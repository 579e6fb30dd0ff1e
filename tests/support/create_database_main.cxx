// Creates a main database with the program's schema, reference data and the
// first administrator account of a deployment settings file: on a Firebird
// server ("host/port:path") or as a local file. Used by scripts/server.sh.
//
//   qrv_create_database DATABASE DEPLOY_INI
//
// The database account is QRV_DB_USER (default SYSDBA) with the password in
// QRV_DB_PASSWORD; the first administrator is ADMIN_USER / ADMIN_PASSWORD of
// the [DEPLOY] section of DEPLOY_INI.
#include "core/settings/Deployment.h"
#include "core/db/Database.h"
#include "core/schema/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qrv_create_database DATABASE DEPLOY_INI\n");
        return 2;
    }
    const QString deployFile = QString::fromLocal8Bit(argv[2]);
    if (!QFileInfo::exists(deployFile)) {
        std::fprintf(stderr, "%s does not exist\n", argv[2]);
        return 2;
    }
    qrv::Deployment& dep = qrv::Deployment::instance();
    dep.load(deployFile);
    const QString section = QString::fromLatin1(qrv::Deployment::kSection);
    const qrv::schema::AdminAccount admin{dep.value(section, QStringLiteral("ADMIN_USER")),
                                          dep.value(section, QStringLiteral("ADMIN_PASSWORD"))};
    qrv::db::ConnectParams p;
    p.database = QString::fromLocal8Bit(argv[1]);
    p.userName = QString::fromLocal8Bit(qgetenv("QRV_DB_USER"));
    if (p.userName.isEmpty())
        p.userName = QStringLiteral("SYSDBA");
    p.password = QString::fromLocal8Bit(qgetenv("QRV_DB_PASSWORD"));
    try {
        qrv::schema::createMainDatabase(p, admin);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The database was not created: %s\n", e.what());
        return 1;
    }
    std::printf("Created %s (first administrator: %s)\n", argv[1], admin.userName.toUtf8().constData());
    return 0;
}
