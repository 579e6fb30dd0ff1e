#include "core/schema/NewInstallation.h"
#include "core/settings/Deployment.h"
#include "core/settings/IniFile.h"
#include "core/settings/LocalSettings.h"
#include "core/Globals.h"
#include "core/db/Database.h"
#include "core/dm/DatabaseProblems.h"
#include "core/schema/NewDatabaseFile.h"
#include "core/schema/Schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace qrv {

QString EmbeddedDatabasePath() { return ApplicationDir + QStringLiteral("Database/QRV.FDB"); }

QStringList ProgramDatabasesIn(const QString& folder)
{
    static const QRegularExpression name(QStringLiteral("^(QRV|QRVFS_\\d+)\\.FDB$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.match(f).hasMatch())
            out << f;
    return out;
}

namespace {

// What the user reads when the main database is missing from a used
// installation; evidence tells how the program knows it was used.
QString missingMainText(const QString& path, const QString& evidence)
{
    return QStringLiteral("Il database principale %1 non è stato trovato, ma %2: il programma è già stato usato e il "
                          "database principale non è al suo posto.\r"
                          "Controllare che il disco o la cartella di rete che lo contiene sia raggiungibile; se il "
                          "file è stato cancellato o perso, ripristinarlo dall'ultima copia di sicurezza (backup). "
                          "Il programma non ha creato né modificato alcun file.")
        .arg(QDir::toNativeSeparators(path), evidence);
}

// The workstation settings show a login to this database: a complete
// start-up cleared the first-run flag, and the settings were written with
// this database's path (they are written only by a program that started
// with its database there).
bool settingsShowALoginTo(const QString& path)
{
    IniFile ini;
    if (!ini.load(LocalSettingsPath()))
        return false;
    const QString database = QStringLiteral("DATABASE");
    const QString user = QStringLiteral("USER_SETTINGS");
    const QString firstRun = QStringLiteral("PRIMAESECUZIONE");
    if (!ini.hasKey(user, firstRun) || ini.readBool(user, firstRun, true))
        return false;
    const QString stored = ini.readString(database, QStringLiteral("DATABASEPATH"));
    const auto normal = [](const QString& p) {
        return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(p)).absoluteFilePath());
    };
    return !stored.isEmpty() && normal(stored) == normal(path);
}

} // namespace

bool CreateDatabaseIfMissing()
{
    if (!IsEmbedded())
        return false;
    const QString path = EmbeddedDatabasePath();
    const QString folder = QFileInfo(path).absolutePath();
    RemoveUnfinishedDatabases(folder);
    if (QFileInfo::exists(path))
        return false;
    const QStringList others = ProgramDatabasesIn(folder);
    if (!others.isEmpty())
        throw MissingMainDatabase(missingMainText(path, QStringLiteral("la cartella %1 contiene altri database del "
                                                                       "programma (%2)")
                                                            .arg(QDir::toNativeSeparators(folder),
                                                                 others.join(QStringLiteral(", "))))
                                      .toStdString());
    // An empty or missing folder (a network share not mounted) of an
    // installation that logged in before is not a new installation either.
    if (settingsShowALoginTo(path))
        throw MissingMainDatabase(
            missingMainText(path, QStringLiteral("le impostazioni di questa postazione (%1) registrano accessi "
                                                 "precedenti a questo database")
                                      .arg(QDir::toNativeSeparators(LocalSettingsPath())))
                .toStdString());
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Impossibile creare la cartella " + folder).toStdString());
    const Deployment& dep = Deployment::instance();
    schema::AdminAccount admin{dep.value(QStringLiteral("DEPLOY"), QStringLiteral("ADMIN_USER")),
                               dep.value(QStringLiteral("DEPLOY"), QStringLiteral("ADMIN_PASSWORD"))};
    if (admin.userName.isEmpty() || admin.password.isEmpty())
        throw std::runtime_error("Il file qrv-deploy.ini non indica l'amministratore iniziale (ADMIN_USER, ADMIN_PASSWORD).");
    db::ConnectParams p;
    p.database = path;
    p.userName = dep.value(QStringLiteral("DEPLOY"), QStringLiteral("DB_USER"), QStringLiteral("SYSDBA"));
    p.password = dep.value(QStringLiteral("DEPLOY"), QStringLiteral("DB_PASSWORD"));
    // Another start that made it meanwhile made the same new database.
    return CreateDatabaseFile(path, p, [&admin](const db::ConnectParams& temp) {
               schema::createMainDatabase(temp, admin);
           }) == NewDatabaseResult::Created;
}

QString PrepareMainDatabaseAtStart()
{
    try {
        CreateDatabaseIfMissing();
        return {};
    } catch (const MissingMainDatabase& e) {
        return QString::fromStdString(e.what());
    } catch (const NewDatabaseFileError& e) {
        // Its text names the database and says why: said once.
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        // A folder the user may not write to, or a full disk, is said with
        // what to do about it.
        return WithExplanation(QStringLiteral("Impossibile creare il database %1.\r%2")
                                   .arg(EmbeddedDatabasePath(), QString::fromUtf8(e.what())),
                               DatabaseFileProblemText(e, MainDatabaseTitle(), EmbeddedDatabasePath()));
    }
}

} // namespace qrv
