#include "core/schema/NewInstallation.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/db/Database.h"
#include "core/schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace qrv {

QString EmbeddedDatabasePath() { return ApplicationDir + QStringLiteral("Database/QRV.FDB"); }

bool CreateDatabaseIfMissing()
{
    if (!IsEmbedded())
        return false;
    const QString path = EmbeddedDatabasePath();
    if (QFileInfo::exists(path))
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error(("Impossibile creare la cartella " + QFileInfo(path).absolutePath()).toStdString());
    const Deployment& dep = Deployment::instance();
    schema::AdminAccount admin{dep.value(QStringLiteral("DEPLOY"), QStringLiteral("ADMIN_USER")),
                               dep.value(QStringLiteral("DEPLOY"), QStringLiteral("ADMIN_PASSWORD"))};
    if (admin.userName.isEmpty() || admin.password.isEmpty())
        throw std::runtime_error("Il file qrv-deploy.ini non indica l'amministratore iniziale (ADMIN_USER, ADMIN_PASSWORD).");
    db::ConnectParams p;
    p.database = path;
    p.userName = dep.value(QStringLiteral("DEPLOY"), QStringLiteral("DB_USER"), QStringLiteral("SYSDBA"));
    p.password = dep.value(QStringLiteral("DEPLOY"), QStringLiteral("DB_PASSWORD"));
    schema::createMainDatabase(p, admin);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace qrv
