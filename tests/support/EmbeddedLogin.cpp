/*
 * Stages the state a start of the program on the embedded engine would find: files first, then the
 * globals the login reads. The ASSERT macros return from this function alone, so a failed step
 * leaves the later ones undone.
 */
#include "support/EmbeddedLogin.h"

#include "core/Globals.h"
#include "core/schema/NewInstallation.h"
#include "core/settings/Deployment.h"
#include "shell/TdlgDBUpgrade.h"
#include "shell/TdlgUserLogin.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace qrv::test {

void prepareEmbeddedLogin(TdmEnv& env)
{
    QFile marker(env.folder() + QStringLiteral("/libfbembed.so"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    ASSERT_TRUE(QDir().mkpath(env.folder() + QStringLiteral("/Database")));
    // The attachment is closed before the copy, so that the file is copied at rest and not while
    // the engine still writes pages to it.
    env.data->CloseDatabase();
    ASSERT_TRUE(QFile::copy(env.dbPath(), EmbeddedDatabasePath()));
    QFile::setPermissions(EmbeddedDatabasePath(), QFile::ReadOwner | QFile::WriteOwner);
    QFile deploy(env.folder() + QStringLiteral("/qrv-deploy.ini"));
    ASSERT_TRUE(deploy.open(QIODevice::WriteOnly));
    deploy.write("[DEPLOY]\nADMIN_USER=ADMIN\nDB_USER=SYSDBA\n");
    deploy.close();
    Deployment::instance().load(deploy.fileName());
    ASSERT_TRUE(IsEmbedded());
    UserLogged = TUserLogged();
    UserLogged.username = QStringLiteral("ADMIN");
    DatabasePath = EmbeddedDatabasePath();
    DBUserName = QStringLiteral("SYSDBA");
    DBUserPassword.clear();
    TdlgUserLogin::RunDatabaseUpgrade = nullptr;
    TdlgUserLogin::ApplyStyle = nullptr;
    TdlgDBUpgrade::ResetRunFlag();
}

} // namespace qrv::test
