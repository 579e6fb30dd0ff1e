// The filter combo boxes of the list windows, per profile of the logged user,
// over a small set of users and offices.
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "support/TdmEnv.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// The texts come back in display order with the placeholder item included, so one list comparison
// checks content, order and count together.
QStringList itemTexts(const QComboBox& c)
{
    QStringList out;
    for (int i = 0; i < c.count(); ++i)
        out << c.itemText(i);
    return out;
}

// gtest builds a new fixture, and with it a new TdmEnv, for every test. SetUp then puts the same
// seven users, three offices and seven links into its database, and the expected lists in the
// tests are written against exactly these rows.
class FilterCombosTest : public ::testing::Test {
protected:
    test::TdmEnv env;

    void SetUp() override
    {
        // Every statement runs in the environment's own transaction, the one the combos are later
        // filled through. SetUp calls no commit, so the rows are visible only through that
        // transaction.
        auto exec = [this](const QString& sql, const QVariantMap& p = {}) {
            db::Query::exec(env.data->Database, env.data->Transaction, sql, p);
        };
        // The user table is emptied first because the tests compare complete lists; one leftover
        // user would break them. UFFICI is not emptied, so the office lists also rely on the
        // environment bringing no offices of its own.
        exec("delete from UTENTI");
        // Ids deliberately run against the surname order: ROSSI has id 1 but sorts sixth, ARANCIO
        // has id 7 but sorts first. A combo sorted by id would fail the comparisons.
        const struct {
            int id;
            const char* cognome;
            const char* nome;
            const char* user;
            const char* profilo;
        } users[] = {
            {1, "ROSSI", "MARIO", "mrossi", "A"},   {2, "BIANCHI", "ANNA", "abianchi", "D"},
            {3, "VERDI", "LUCA", "lverdi", "O"},    {4, "NERI", "PAOLA", "pneri", "O"},
            {5, "GIALLI", "ENZO", "egialli", "S"},  {6, "BLU", "CARLA", "cblu", "D"},
            {7, "ARANCIO", "ZENO", "zarancio", "O"},
        };
        for (const auto& u : users)
            exec("insert into UTENTI (UTENTE_ID, USERNAME, COGNOME, NOME, PROFILO, ABILITATO) "
                 "values (:ID, :U, :C, :N, :P, 'S')",
                 {{"ID", u.id}, {"U", u.user}, {"C", u.cognome}, {"N", u.nome}, {"P", u.profilo}});
        exec("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (11, 'AVVOCATURA')");
        exec("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (12, 'CONTRATTI')");
        exec("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (13, 'TRIBUTI')");
        // Manager 2 works for 12 and 13; operators 3 (12), 4 (11), 7 (12 and 13); manager 6 (12).
        const int links[][2] = {{2, 12}, {2, 13}, {3, 12}, {4, 11}, {7, 12}, {7, 13}, {6, 12}};
        // Incremented before use, so the seven links get the keys 101 to 107.
        int key = 100;
        for (const auto& l : links)
            exec("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (:K, :U, :F)",
                 {{"K", ++key}, {"U", l[0]}, {"F", l[1]}});
        // A global that outlives the fixture. It is cleared here and in TearDown so that a filter
        // left by one test cannot preselect a user in the next.
        FilterUtenteID = 0;
    }
    void TearDown() override { FilterUtenteID = 0; }
};

TEST_F(FilterCombosTest, UsersAndOfficesFollowTheProfile)
{
    // Each text is surname, name and the user name in brackets, sorted by surname after the
    // placeholder.
    const QStringList everyone = {"<Filtro Utente>",        "ARANCIO ZENO (zarancio)", "BIANCHI ANNA (abianchi)",
                                  "BLU CARLA (cblu)",       "GIALLI ENZO (egialli)",   "NERI PAOLA (pneri)",
                                  "ROSSI MARIO (mrossi)",   "VERDI LUCA (lverdi)"};
    const QStringList allOffices = {"<Tutti gli uffici>", "AVVOCATURA", "CONTRATTI", "TRIBUTI"};
    struct Case {
        const char* profile;
        int userId;
        QStringList users;
        QStringList offices;
    };
    // For manager 2, with offices 12 and 13, the operators are 3 and 7. User 7 is linked to both
    // offices but must be listed once; operator 4 belongs to office 11, and user 6 shares office
    // 12 but is a manager, so both are left out. Operator 3 sees every user but only his own
    // office.
    const Case cases[] = {
        {"A", 1, everyone, allOffices},
        {"S", 5, everyone, allOffices},
        // A manager picks among the operators of his offices; the user filter is always his own id.
        {"D", 2, {"<Filtro Utente>", "ARANCIO ZENO (zarancio)", "VERDI LUCA (lverdi)"},
         {"<Tutti gli uffici>", "CONTRATTI", "TRIBUTI"}},
        {"O", 3, everyone, {"<Tutti gli uffici>", "CONTRATTI"}},
        // No logged user id: every office.
        {"O", 0, everyone, allOffices},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.userId));
        env.loginAs(c.profile, c.userId);
        QComboBox users, offices;
        FillComboUtenti(&users);
        FillComboUffici(&offices, "<Tutti gli uffici>");
        EXPECT_EQ(itemTexts(users), c.users);
        // The list's filter made at the login lists the same users from
        // the users the login read.
        dm->IBttUtenti->close();
        // The loop keeps using the same dm, so closing first is what makes this open read the rows
        // again for the current case.
        dm->IBttUtenti->open();
        QComboBox atLogin;
        FillComboUtenti(&atLogin, true);
        EXPECT_EQ(itemTexts(atLogin), c.users);
        EXPECT_EQ(itemTexts(offices), c.offices);
        EXPECT_EQ(users.currentIndex(), 0);
        EXPECT_EQ(offices.currentIndex(), 0);

        // The first item is no filter.
        EXPECT_EQ(GetSelectedUfficioID(&offices), 0);
        // For operators and managers the selected id is the logged user's own, whatever item is
        // chosen. With profile O and id 0 the result is therefore 0 even when VERDI is selected
        // below.
        const bool ownFilter = QString(c.profile) == "O" || QString(c.profile) == "D";
        EXPECT_EQ(GetSelectedUtenteID(&users), ownFilter ? c.userId : 0);

        // The last items carry their ids.
        users.setCurrentIndex(users.count() - 1);
        offices.setCurrentIndex(offices.count() - 1);
        // VERDI (id 3) sorts last in every list.
        EXPECT_EQ(GetSelectedUtenteID(&users), ownFilter ? c.userId : 3);
        // Only operator 3 has a list ending with CONTRATTI, hence 12; the other cases end with
        // TRIBUTI, 13.
        const int lastOffice = c.offices.last() == "TRIBUTI" ? 13 : 12;
        EXPECT_EQ(GetSelectedUfficioID(&offices), lastOffice);
    }
}

TEST_F(FilterCombosTest, UsersReadAtTheLoginAreListedOnlyUntilTheTransactionEnds)
{
    env.loginAs("A", 1);
    dm->IBttUtenti->close();
    dm->IBttUtenti->open();
    // Another workstation adds a user; this one's transaction ends.
    db::Query::exec(dm->Database, dm->Transaction,
                    "insert into UTENTI (UTENTE_ID, USERNAME, COGNOME, NOME, PROFILO, ABILITATO) "
                    "values (8, 'aazzurro', 'AZZURRO', 'ADA', 'O', 'S')");
    // The data set was opened before the insert and is not reopened, so its rows still lack user
    // 8. Ending the transaction must make the next fill ignore them and read the table.
    dm->Transaction.commitRetaining();
    QComboBox users;
    FillComboUtenti(&users, true);
    EXPECT_TRUE(itemTexts(users).contains("AZZURRO ADA (aazzurro)")) << itemTexts(users).join("|").toStdString();
}

TEST_F(FilterCombosTest, UserComboPreselectsTheCurrentUserFilter)
{
    env.loginAs("A", 1);
    struct Case {
        int filter;
        QString expected;
    };
    // User 99 does not exist, so the combo must fall back to the placeholder and report 0 instead
    // of handing back the stale id.
    const Case cases[] = {{0, "<Filtro Utente>"}, {4, "NERI PAOLA (pneri)"}, {99, "<Filtro Utente>"}};
    for (const Case& c : cases) {
        // The filter has to be set before the fill, which reads it to choose the current item.
        FilterUtenteID = c.filter;
        QComboBox users;
        FillComboUtenti(&users);
        EXPECT_EQ(users.currentText(), c.expected) << c.filter;
        EXPECT_EQ(GetSelectedUtenteID(&users), c.filter == 99 ? 0 : c.filter);
    }
}

TEST_F(FilterCombosTest, FillingNeverFiresTheChangeSignalAndReplacesTheItems)
{
    env.loginAs("A", 1);
    QComboBox box;
    box.addItems({"vecchio 1", "vecchio 2", "vecchio 3"});
    // Starting on the third item means that emptying and refilling the box really changes index
    // and text, so an unblocked signal would be counted. The connections are made afterwards, so
    // this setup does not count.
    box.setCurrentIndex(2);
    int fired = 0;
    QObject::connect(&box, &QComboBox::currentIndexChanged, [&fired] { ++fired; });
    QObject::connect(&box, &QComboBox::currentTextChanged, [&fired] { ++fired; });
    FillComboTipologia(&box);
    FillComboUffici(&box, "<Filtro Ufficio>");
    FillComboStati(&box);
    FillComboUtenti(&box);
    EXPECT_EQ(fired, 0);
    // The placeholder plus seven users: only the last fill remains, nothing of the three before it
    // or of the old items.
    EXPECT_EQ(box.count(), 8);
    EXPECT_FALSE(box.itemData(0).isValid());
}

TEST_F(FilterCombosTest, KindsOfContractCarryTheirCode)
{
    QComboBox box;
    FillComboTipologia(&box);
    // The placeholder plus the three kinds already present in the environment's database; no test
    // row is added for them.
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.itemText(0), "<Filtro Tipologia Atto>");
    // By description; each item gives back the code of its row.
    for (int i = 1; i < box.count(); ++i) {
        box.setCurrentIndex(i);
        const QString code = GetSelectedTipologia(&box);
        EXPECT_EQ(db::Query::scalar(env.data->Database, env.data->Transaction,
                                    "select DESCRIZIONE from TIP_CONTRATTI where TIP_CONTRATTO_COD = :C", {{"C", code}})
                      .toString(),
                  box.itemText(i));
        // The first kind is not compared with the placeholder, which is outside the sorting. The
        // strict comparison also rules out two equal descriptions.
        if (i > 1) {
            EXPECT_LT(box.itemText(i - 1), box.itemText(i));
        }
    }
    box.setCurrentIndex(0);
    EXPECT_EQ(GetSelectedTipologia(&box), "");
    // Index -1 means no current item, which must read the same as the placeholder.
    box.setCurrentIndex(-1);
    EXPECT_EQ(GetSelectedTipologia(&box), "");
}

TEST(FilterCombosStates, ItemsAndCodes)
{
    test::TdmEnv env;
    QComboBox stati, modrr, plichi;
    FillComboStati(&stati);
    FillComboStatiModRR(&modrr);
    FillComboStatiPlichi(&plichi);
    EXPECT_EQ(itemTexts(stati), (QStringList{"<Filtro Stato>", "Bozze", "Pronti", "Completati"}));
    EXPECT_EQ(itemTexts(modrr), (QStringList{"<Filtro Stato>", "Bozze", "Completati"}));
    EXPECT_EQ(itemTexts(plichi), itemTexts(modrr));

    // The same index means different states in the two kinds of list: 2 is "P" where "Pronti"
    // exists and "C" where it is missing. That is why each box is paired with its own getter.
    const struct {
        QComboBox* box;
        QString (*get)(const QComboBox*);
        int index;
        const char* code;
    } cases[] = {
        {&stati, GetSelectedStato, -1, ""}, {&stati, GetSelectedStato, 0, ""},  {&stati, GetSelectedStato, 1, "B"},
        {&stati, GetSelectedStato, 2, "P"}, {&stati, GetSelectedStato, 3, "C"}, {&plichi, GetSelectedStatoBC, -1, ""},
        {&plichi, GetSelectedStatoBC, 0, ""}, {&plichi, GetSelectedStatoBC, 1, "B"},
        {&modrr, GetSelectedStatoBC, 2, "C"},
    };
    for (const auto& c : cases) {
        c.box->setCurrentIndex(c.index);
        EXPECT_EQ(c.get(c.box), c.code) << c.index;
    }
}

} // namespace
