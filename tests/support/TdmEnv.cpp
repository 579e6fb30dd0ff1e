/*
 * Points the program's globals at a temporary folder while a TdmEnv lives, so two of them should
 * not overlap in one process. The constructor copies the template and opens the copy through the
 * data module; the destructor closes it and puts the old ApplicationDir back.
 */
#include "support/TdmEnv.h"
#include "core/Globals.h"
#include "support/QtApp.h"

#include <QFile>
#include <stdexcept>

namespace qrv::test {

TdmEnv::TdmEnv()
{
    ensureApp();
    savedAppDir_ = ApplicationDir;
    ApplicationDir = dir_.path() + QLatin1Char('/');
    dbPath_ = dir_.file(QStringLiteral("QRV.FDB"));
    if (!QFile::copy(templatePath(), dbPath_))
        throw std::runtime_error("cannot copy the template database");
    QFile::setPermissions(dbPath_, QFile::ReadOwner | QFile::WriteOwner);
    data = std::make_unique<Tdm>();
    DatabasePath = dbPath_;
    data->Database.open(localParams(dbPath_));
}

TdmEnv::~TdmEnv()
{
    try {
        data->CloseDatabase();
    } catch (...) {
    }
    // Members are destroyed in reverse order, so without this reset dir_ would go before data.
    data.reset();
    UserLogged = TUserLogged();
    ApplicationDir = savedAppDir_;
}

void TdmEnv::loginAs(const QString& profile, int userId, const QString& userName)
{
    UserLogged = TUserLogged();
    UserLogged.user_id = userId;
    UserLogged.username = userName;
    UserLogged.profilo = profile;
}

std::unique_ptr<db::Database> TdmEnv::openSecond() const
{
    auto second = std::make_unique<db::Database>();
    second->open(localParams(dbPath_));
    return second;
}

} // namespace qrv::test
