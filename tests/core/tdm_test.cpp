// The data module: version globals, shared tables, profile tests, Compact.
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "support/TdmEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

TEST(Tdm, DatabaseVersionWithAndWithoutRows)
{
    test::TdmEnv env;
    // The call returns the version and also fills the globals DBVersion, DBVersionDate and
    // DBVersionComment, which the next lines read.
    EXPECT_EQ(dm->GetDatabaseVersion(), 2);
    EXPECT_EQ(DBVersion, 2);
    EXPECT_TRUE(DBVersionDate.isValid());
    EXPECT_FALSE(DBVersionComment.isEmpty());

    db::Query::exec(dm->Database, dm->Transaction, "delete from VERSIONI");
    // With no row the result is 0, and the version and comment globals are reset, so the previous
    // read does not linger.
    EXPECT_EQ(dm->GetDatabaseVersion(), 0);
    EXPECT_EQ(DBVersion, 0);
    EXPECT_TRUE(DBVersionComment.isEmpty());
    dm->Transaction.rollback();
}

TEST(Tdm, OpenTablesOpensSharedSetsAndCloseDatabaseClosesThem)
{
    test::TdmEnv env;
    dm->OpenTables();
    // The profiles are shown by no window at the login: read when asked.
    EXPECT_FALSE(dm->IBttProfili->isActive());
    dm->IBttProfili->open();
    EXPECT_EQ(dm->IBttProfili->recordCount(), 4);
    EXPECT_TRUE(dm->IBqrTipContrattiLookup->isActive());
    EXPECT_EQ(dm->IBqrTipContrattiLookup->recordCount(), 3);
    EXPECT_TRUE(dm->IBttUtenti->isActive());
    ASSERT_EQ(dm->IBttUtenti->recordCount(), 1);
    EXPECT_FALSE(dm->IBttUtenti->asString("LK_PROFILO").isEmpty());
    EXPECT_TRUE(dm->IBqrUfficiLookup->isActive());
    // Closing the database also closes its tables: the profiles, opened above, turn inactive.
    dm->CloseDatabase();
    EXPECT_FALSE(dm->IBttProfili->isActive());
    EXPECT_FALSE(dm->Database.isOpen());
}

TEST(Tdm, OfficeLookupFollowsProfile)
{
    test::TdmEnv env;
    auto& db = dm->Database;
    auto& tr = dm->Transaction;
    for (int id : {1, 2, 3})
        db::Query::exec(db, tr, "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:I, :N)",
                        {{"I", id}, {"N", QStringLiteral("UFFICIO %1").arg(id)}});
    db::Query::exec(db, tr, "insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (1, 7, 2)");
    // User 7 is linked to office 2 only and user 8 to none. Profiles A and S see all three
    // offices; D, O and the unknown X see the linked ones. An empty profile gives three for user 0
    // but one for user 7, so the user counts too.
    struct Case {
        int user;
        const char* profile;
        int offices;
    } cases[] = {{0, "", 3}, {7, "A", 3}, {7, "S", 3}, {7, "D", 1}, {7, "O", 1}, {8, "O", 0}, {7, "X", 1}, {7, "", 1}};
    for (const auto& c : cases) {
        dm->OpenUfficiLookup(c.user, c.profile);
        EXPECT_EQ(dm->IBqrUfficiLookup->recordCount(), c.offices) << c.profile << " " << c.user;
    }
    EXPECT_TRUE(env.ui.shown.empty());
    tr.rollback();
}

TEST(Tdm, OfficeLookupFailureIsReported)
{
    test::TdmEnv env;
    // The closed connection makes the lookup fail; the routine must turn that into one message, as
    // an exception getting out would fail the test.
    dm->Database.close();
    dm->OpenUfficiLookup(0, "A");
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_EQ(env.ui.shown[0].text, "Errore durante la chiamata OpenUfficiLookup.");
    EXPECT_EQ(env.ui.shown[0].title, "Attenzione");
}

TEST(Tdm, ProfileTestsAreCaseSensitive)
{
    test::TdmEnv env;
    // "S" matches none of the three tests, though the office lookup treats it like "A".
    struct Case {
        const char* profile;
        bool admin, dirig, ope;
    } cases[] = {{"A", true, false, false}, {"D", false, true, false}, {"O", false, false, true},
                 {"S", false, false, false}, {"a", false, false, false}, {"", false, false, false}};
    for (const auto& c : cases) {
        env.loginAs(c.profile);
        EXPECT_EQ(dm->IsAdmin(), c.admin) << c.profile;
        EXPECT_EQ(dm->IsDirig(), c.dirig) << c.profile;
        EXPECT_EQ(dm->IsOpe(), c.ope) << c.profile;
    }
}

TEST(Tdm, EmbeddedMarkerBesideProgram)
{
    test::TdmEnv env;
    EXPECT_FALSE(dm->IsEmbedded());
    // An empty file is enough. The answer changes within the same data module, so it is not
    // remembered from the first call.
    QFile marker(ApplicationDir + kEmbeddedEngineMarker);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(dm->IsEmbedded());
}

TEST(Tdm, CompactKeepsCapitalsOfFirst31Characters)
{
    // The cut at 31 characters comes before the filter: thirty x and "AB" give "A", where
    // filtering first would give "AB". Digits, blanks and signs are dropped, so "A1-B2 C3" gives
    // "ABC".
    struct Case {
        QString in, out;
    } cases[] = {
        {"Mario Rossi", "MR"},
        {"ROSSI", "ROSSI"},
        {QString::fromUtf8("ÀNGELO d'Ècole"), "NGELO"},  // accented capitals are dropped
        {"abc", ""},
        {QString(30, 'x') + "AB", "A"},       // the 31st character counts, the 32nd does not
        {"A1-B2 C3", "ABC"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tdm::Compact(c.in), c.out) << c.in.toStdString();
}

TEST(Tdm, MessageRoutinesGoThroughTheMessenger)
{
    test::TdmEnv env;
    // The two questions use up the answers in order; the information and the warning before them
    // take none, or the first question would not get Yes.
    env.ui.answers = {ui::Answer::Yes, ui::Answer::No};
    dm->ShowInfo("Info", "Informazioni");
    dm->ShowWarning("Attento");
    EXPECT_TRUE(dm->ShowMessageYesNo("Procedere?"));
    EXPECT_FALSE(dm->ShowMessageYesNo("Procedere?"));
    ASSERT_EQ(env.ui.shown.size(), 4u);
    EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Information);
    EXPECT_EQ(env.ui.shown[1].icon, ui::Icon::Warning);
    EXPECT_EQ(env.ui.shown[1].title, "Attenzione");
    EXPECT_EQ(env.ui.shown[2].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(env.ui.shown[2].title, "Informazioni");
}

} // namespace
