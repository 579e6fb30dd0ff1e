#include "core/dm/TdmUsers.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/util/PasswordHash.h"

#include <stdexcept>

namespace qrv {

QString ProfileDisplayName(const QString& profile)
{
    if (profile == QLatin1String(kProfileAdmin))
        return QStringLiteral("Amministratore");
    if (profile == QLatin1String(kProfileSecretary))
        return QStringLiteral("Segretario");
    if (profile == QLatin1String(kProfileManager))
        return QStringLiteral("Dirigente");
    if (profile == QLatin1String(kProfileOperator))
        return QStringLiteral("Operatore");
    return {};
}

QString LegacyPasswordNotStoredText(const QString& userName, const QString& reason)
{
    return QStringLiteral("La password dell'utente %1 è ancora memorizzata in chiaro e non è stato possibile "
                          "sostituirla con la forma protetta:\r%2\rAccesso non consentito: riprovare più tardi.")
        .arg(userName, reason);
}

namespace {

// Checks a typed password against the stored value. A stored value in the
// hash form is verified; anything else is a password kept in clear by an
// earlier version, compared as text. An empty stored value never matches.
enum class PwdMatch { No, Hash, Clear };

PwdMatch matchPassword(const QString& typed, const QString& stored)
{
    if (stored.isEmpty())
        return PwdMatch::No;
    if (isPasswordHash(stored))
        return verifyPassword(typed, stored) ? PwdMatch::Hash : PwdMatch::No;
    return typed == stored ? PwdMatch::Clear : PwdMatch::No;
}

} // namespace

bool TdmUsers::ValidateUser(const QString& uName, const QString& uPwd)
{
    Tdm& d = *dm;
    // Only the row of the typed name is read.
    db::Query q(d.Database, d.Transaction,
                QStringLiteral("select UTENTE_ID, USERNAME, USERPWD, COGNOME, NOME, PROFILO, EMAIL, ABILITATO "
                               "from UTENTI where USERNAME = :USERNAME"));
    q.bind(QStringLiteral("USERNAME"), uName);
    q.execute();
    bool found = false;
    db::Row row;
    while (q.next()) {
        // The engine ignores trailing blanks when it compares; the name must
        // match as a whole, letter case included.
        if (q.value(QStringLiteral("USERNAME")).toString() == uName) {
            row = q.row();
            found = true;
            break;
        }
    }
    auto field = [&](const char* name) { return row.value(q.columnIndex(QLatin1String(name))); };
    q.close();
    if (!found || uName.isEmpty())
        return false;

    if (field("ABILITATO").toString() == QLatin1String("N"))
        return false;

    const QString stored = field("USERPWD").toString();
    const PwdMatch match = matchPassword(uPwd, stored);
    if (match == PwdMatch::No)
        return false;

    const QString profile = field("PROFILO").toString();
    const QString profileName = ProfileDisplayName(profile);
    if (profileName.isEmpty())
        return false;

    const int userId = field("UTENTE_ID").toInt();
    if (match == PwdMatch::Clear) {
        // The password kept in clear is replaced by its hash before the user
        // is let in; when that cannot be written now (the row held by another
        // workstation, a database error) the login is refused and says why.
        try {
            db::Query::exec(d.Database, d.Transaction,
                            QStringLiteral("update UTENTI set USERPWD = :USERPWD where UTENTE_ID = :UTENTE_ID"),
                            {{QStringLiteral("USERPWD"), hashPassword(uPwd)},
                             {QStringLiteral("UTENTE_ID"), userId}});
            d.Transaction.commitRetaining();
        } catch (const std::exception& e) {
            try {
                d.Transaction.rollbackRetaining();
            } catch (...) {
            }
            const auto* fb = dynamic_cast<const db::FbError*>(&e);
            throw std::runtime_error(LegacyPasswordNotStoredText(uName, fb ? fb->message() : QString::fromUtf8(e.what()))
                                         .toStdString());
        }
    }

    TUserLogged u;
    u.user_id = userId;
    u.username = field("USERNAME").toString();
    u.cognome = field("COGNOME").toString();
    u.nome = field("NOME").toString();
    u.profilo = profile;
    u.email = field("EMAIL").toString();
    u.profilonome = profileName;
    UserLogged = u;
    const bool ownOnly = profile == QLatin1String(kProfileManager) || profile == QLatin1String(kProfileOperator);
    FilterUtenteID = ownOnly ? userId : 0;
    return true;
}

bool TdmUsers::CheckForDatabaseUpdate()
{
    Tdm& d = *dm;
    db::Query q(d.Database, d.Transaction, QStringLiteral("Select * from VERSIONI where VERSIONE_ID=:vid"));
    q.bind(QStringLiteral("vid"), kCurrentDatabaseVersion);
    q.execute();
    const bool present = q.next();
    q.close();
    return !present;
}

} // namespace qrv
