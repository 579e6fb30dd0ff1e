// User validation at login against a real database: exact names, disabled
// users, profiles, wrong and legacy clear passwords.

#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmUsers.h"
#include "core/db/Query.h"
#include "core/util/PasswordHash.h"
#include "support/TdmEnv.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace qrv;

namespace {

// Google Test builds a new fixture object for each test, so each test works through its own env.
// The helpers use env.data's Database and Transaction, the pair that the data module itself
// exposes. UserLogged and FilterUtenteID are globals outside the fixture: they outlive a test, so
// a test that relies on their starting value must set it first.
class ValidateUserTest : public ::testing::Test {
protected:
    test::TdmEnv env;

    // storedPwd goes into USERPWD exactly as given, so the caller chooses the kind of row: a hash
    // from hashPassword, a clear text, or a null string for no password. enabled is 'S' or 'N'.
    // Surname, first name and e-mail are fixed, and TableOfCases compares against these same
    // values.
    int addUser(const QString& name, const QString& storedPwd, const QString& profile, const QString& enabled)
    {
        // The id is drawn before the insert so that it can be both bound and returned.
        // RDB$DATABASE holds a single row, so gen_id runs once and advances the generator by 1.
        const int id = db::Query::scalar(env.data->Database, env.data->Transaction,
                                         QStringLiteral("select gen_id(GEN_UTENTI_ID, 1) from RDB$DATABASE"))
                           .toInt();
        db::Query::exec(env.data->Database, env.data->Transaction,
                        QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, USERPWD, COGNOME, NOME, EMAIL, "
                                       "PROFILO, ABILITATO) values (:ID, :U, :P, :C, :N, :E, :PR, :A)"),
                        {{QStringLiteral("ID"), id},
                         {QStringLiteral("U"), name},
                         {QStringLiteral("P"), storedPwd},
                         {QStringLiteral("C"), QStringLiteral("ROSSI")},
                         {QStringLiteral("N"), QStringLiteral("MARIO")},
                         {QStringLiteral("E"), QStringLiteral("m.rossi@example.org")},
                         {QStringLiteral("PR"), profile},
                         {QStringLiteral("A"), enabled}});
        // The commit makes the row visible to a second attachment, which some tests use to update
        // it or read it back. The retaining form keeps the transaction in use for the statements
        // that follow.
        env.data->Transaction.commitRetaining();
        return id;
    }

    // Reads through env.data's own transaction, so it would also show a change not yet committed.
    // Proving a commit takes a read from another attachment.
    QString storedPwd(int id)
    {
        return db::Query::scalar(env.data->Database, env.data->Transaction,
                                 QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"),
                                 {{QStringLiteral("ID"), id}})
            .toString();
    }
};

} // namespace

TEST_F(ValidateUserTest, TableOfCases)
{
    // The ids are kept only for users whose login must succeed, since the table compares them with
    // UserLogged.user_id and, for two profiles, with the filter.
    const int segr = addUser(QStringLiteral("Mario"), hashPassword(QStringLiteral("segreto1")), QStringLiteral("S"),
                             QStringLiteral("S"));
    const int dir = addUser(QStringLiteral("Dirig"), hashPassword(QStringLiteral("segreto2")), QStringLiteral("D"),
                            QStringLiteral("S"));
    const int ope = addUser(QStringLiteral("Oper"), hashPassword(QStringLiteral("segreto3")), QStringLiteral("O"),
                            QStringLiteral("S"));
    // The password typed for this user is the right one, so the disabled flag 'N' is the only
    // reason left for a refusal. The next user isolates the profile letter in the same way.
    addUser(QStringLiteral("Spento"), hashPassword(QStringLiteral("segreto4")), QStringLiteral("S"),
            QStringLiteral("N"));
    addUser(QStringLiteral("Strano"), hashPassword(QStringLiteral("segreto5")), QStringLiteral("X"),
            QStringLiteral("S"));
    // The matching case types an empty password, so an empty entry against an empty stored value
    // must not count as a match.
    addUser(QStringLiteral("Vuoto"), QString(), QStringLiteral("S"), QStringLiteral("S"));
    const int admin = db::Query::scalar(env.data->Database, env.data->Transaction,
                                        QStringLiteral("select UTENTE_ID from UTENTI where USERNAME = 'ADMIN'"))
                          .toInt();

    // userId, profileName and filter are compared only when ok is true; refused cases fill them
    // with 0 and "" merely to complete the row.
    struct Case {
        const char* user;
        const char* pwd;
        bool ok;
        int userId;
        const char* profileName;
        int filter;
    };
    // The filter column shows the rule by profile: S and A expect 0, while D and O expect the
    // user's own id. If Dirig got id 12, his login must set FilterUtenteID to 12, whereas Mario's
    // sets it to 0.
    const Case cases[] = {
        {"Mario", "segreto1", true, segr, "Segretario", 0},
        {"ADMIN", test::kAdminPassword, true, admin, "Amministratore", 0},
        {"Dirig", "segreto2", true, dir, "Dirigente", dir},
        {"Oper", "segreto3", true, ope, "Operatore", ope},
        {"mario", "segreto1", false, 0, "", 0},      // other letter case
        {"MARIO", "segreto1", false, 0, "", 0},
        {"Mario ", "segreto1", false, 0, "", 0},     // trailing blank is not the same name
        {"Mari", "segreto1", false, 0, "", 0},
        {"Mario", "Segreto1", false, 0, "", 0},      // wrong password
        {"Mario", "", false, 0, "", 0},
        {"Spento", "segreto4", false, 0, "", 0},     // disabled
        {"Strano", "segreto5", false, 0, "", 0},     // unknown profile letter
        {"Vuoto", "", false, 0, "", 0},              // no stored password
        {"Nessuno", "segreto1", false, 0, "", 0},
        {"", "", false, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.pwd);
        // Each case starts from marker values, because an accepted case before it would leave its
        // own user in the globals. No accepted case expects "precedente" or -1, so a login that
        // wrote nothing, or a refusal that wrote something, shows up.
        TUserLogged before;
        before.username = QStringLiteral("precedente");
        UserLogged = before;
        FilterUtenteID = -1;
        const bool ok = env.data->ValidateUser(QString::fromUtf8(c.user), QString::fromUtf8(c.pwd));
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(UserLogged.user_id, c.userId);
            EXPECT_EQ(UserLogged.username, QString::fromUtf8(c.user));
            EXPECT_EQ(UserLogged.profilonome, QString::fromUtf8(c.profileName));
            EXPECT_EQ(FilterUtenteID, c.filter);
        } else {
            // A refused login leaves the last user as it was.
            EXPECT_EQ(UserLogged.username, QStringLiteral("precedente"));
            EXPECT_EQ(UserLogged.user_id, 0);
            EXPECT_EQ(FilterUtenteID, -1);
        }
    }
    // The whole record of one user.
    ASSERT_TRUE(env.data->ValidateUser(QStringLiteral("Dirig"), QStringLiteral("segreto2")));
    EXPECT_EQ(UserLogged.cognome, QStringLiteral("ROSSI"));
    EXPECT_EQ(UserLogged.nome, QStringLiteral("MARIO"));
    EXPECT_EQ(UserLogged.email, QStringLiteral("m.rossi@example.org"));
    EXPECT_EQ(UserLogged.profilo, QStringLiteral("D"));
    // IsDirig takes no user, so it is asked while the user with profile D is the last one
    // validated.
    EXPECT_TRUE(env.data->IsDirig());
}

TEST_F(ValidateUserTest, LegacyClearPasswordIsRehashedAndKeepsWorking)
{
    // The password is stored without hashPassword, which gives the clear text row this test starts
    // from.
    const int id = addUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1"), QStringLiteral("O"),
                           QStringLiteral("S"));
    // The wrong password has to be tried first, while the column still holds clear text; after the
    // accepted login below it would only exercise the comparison with a hash.
    EXPECT_FALSE(env.data->ValidateUser(QStringLiteral("Legacy"), QStringLiteral("vecchia2")));
    EXPECT_EQ(storedPwd(id), QStringLiteral("vecchia1"));  // a failed attempt changes nothing

    ASSERT_TRUE(env.data->ValidateUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1")));
    // Three separate properties are checked: the value has the form of a hash, the clear text is
    // not embedded in it, and it verifies against the original password.
    const QString stored = storedPwd(id);
    EXPECT_TRUE(isPasswordHash(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("vecchia1")));
    EXPECT_TRUE(verifyPassword(QStringLiteral("vecchia1"), stored));

    // Committed: another attachment sees the hash.
    auto second = env.openSecond();
    // This transaction starts after the login, on its own attachment, so it can read the hash only
    // if the login committed it.
    db::Transaction tr2(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr2, QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"),
                                {{QStringLiteral("ID"), id}})
                  .toString(),
              stored);
    tr2.commit();
    second->close();

    // The same password goes on working against the hash; the hash text itself does not.
    EXPECT_TRUE(env.data->ValidateUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1")));
    // Equal text shows that a login against a hash leaves the column alone; the rewrite happens
    // only from clear text.
    EXPECT_EQ(storedPwd(id), stored);
    // Typing the stored text would succeed if the column were still compared literally, so a value
    // recognised as a hash must only go through verification.
    EXPECT_FALSE(env.data->ValidateUser(QStringLiteral("Legacy"), stored));
}

TEST_F(ValidateUserTest, ReadsOnlyTheTypedUsersRow)
{
    addUser(QStringLiteral("Mario"), hashPassword(QStringLiteral("segreto1")), QStringLiteral("S"),
            QStringLiteral("S"));
    // The shared users data set (every user with his password hash) is not opened.
    ASSERT_FALSE(env.data->IBttUtenti->isActive());
    ASSERT_TRUE(env.data->ValidateUser(QStringLiteral("Mario"), QStringLiteral("segreto1")));
    EXPECT_FALSE(env.data->IBttUtenti->isActive());

    // Another user's row held by a second workstation does not stop the login.
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    // The update stays uncommitted until the rollback, so ADMIN's row is held during the whole
    // login of the other user.
    db::Query::exec(*second, tr2, QStringLiteral("update UTENTI set NOME = 'X' where USERNAME = 'ADMIN'"));
    EXPECT_TRUE(env.data->ValidateUser(QStringLiteral("Mario"), QStringLiteral("segreto1")));
    tr2.rollback();
    second->close();
}

TEST_F(ValidateUserTest, VersionCheckAsksForTheUpgradeOnlyWithoutRowTwo)
{
    // The database starts with row 2 in VERSIONI, so no upgrade is asked for. Replacing it with
    // row 1 turns the answer to true, which shows that having some version row is not enough.
    EXPECT_FALSE(env.data->CheckForDatabaseUpdate());
    db::Query::exec(env.data->Database, env.data->Transaction,
                    QStringLiteral("delete from VERSIONI where VERSIONE_ID = 2"));
    db::Query::exec(env.data->Database, env.data->Transaction,
                    QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) values (1, 'Versione 1', "
                                   "'2010-01-01')"));
    EXPECT_TRUE(env.data->CheckForDatabaseUpdate());
    EXPECT_EQ(env.data->GetDatabaseVersion(), 1);
}

// A clear password whose hash cannot be written (the row held by another
// workstation) refuses the login with its own message, keeps UserLogged as it
// was, and lets the user in once the row is free.
TEST_F(ValidateUserTest, LegacyClearPasswordThatCannotBeRehashedRefusesTheLogin)
{
    const int id = addUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1"), QStringLiteral("O"),
                           QStringLiteral("S"));
    // An earlier test in the same process may have left a user here; without the reset, the check
    // for user_id 0 after the refusal could fail for that reason.
    UserLogged = TUserLogged();
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    // Only NOME is changed, yet the engine locks whole rows, so writing USERPWD from the first
    // attachment conflicts with it. The second attachment finds the row because addUser committed
    // it.
    db::Query::exec(*second, tr2, QStringLiteral("update UTENTI set NOME = 'X' where UTENTE_ID = :ID"),
                    {{QStringLiteral("ID"), id}});
    try {
        env.data->ValidateUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1"));
        // Reached whether ValidateUser returned true or false: a plain refusal is not enough here,
        // the caller must get the exception with its message.
        ADD_FAILURE() << "the login went on with the password still in clear";
    } catch (const std::runtime_error& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("La password dell'utente Legacy è ancora memorizzata in chiaro")))
            << e.what();
        EXPECT_TRUE(text.endsWith(QStringLiteral("Accesso non consentito: riprovare più tardi."))) << e.what();
    }
    EXPECT_EQ(UserLogged.user_id, 0);
    EXPECT_EQ(storedPwd(id), QStringLiteral("vecchia1"));
    // Frees the row, and must come before the next login, which needs to write the hash. That
    // login runs on the same env.data, so the failed attempt must leave the module usable.
    tr2.rollback();
    second->close();

    ASSERT_TRUE(env.data->ValidateUser(QStringLiteral("Legacy"), QStringLiteral("vecchia1")));
    EXPECT_EQ(UserLogged.user_id, id);
    EXPECT_TRUE(isPasswordHash(storedPwd(id)));
}
