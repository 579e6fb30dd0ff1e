// Builds the template database that the tests copy: schema, reference data
// and the test administrator.
#include "core/db/Database.h"
#include "core/schema/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_template_db PATH\n");
        return 2;
    }
    // The same fallback folder as in TestDb.cpp, so both use one lock folder when run by hand.
    if (!std::getenv("FIREBIRD_LOCK"))
        setenv("FIREBIRD_LOCK", "/tmp/qrv-fblock-tests", 0);
    const QString path = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A template left by an earlier run is removed, so the new one starts from nothing; a missing
    // file is no error here.
    QFile::remove(path);
    try {
        qrv::db::ConnectParams p;
        p.database = path;
        p.userName = QStringLiteral("SYSDBA");
        // Must match kAdminUser and kAdminPassword in TestDb.h.
        qrv::schema::createMainDatabase(p, {QStringLiteral("ADMIN"), QStringLiteral("test-admin-pw")});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "template database: %s\n", e.what());
        return 1;
    }
    return 0;
}
