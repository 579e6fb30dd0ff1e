// The users list and editor: the editor's checks, the office links of
// managers and operators, the administrator rules, and failures that must
// not look like a saved edit.

#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/util/PasswordHash.h"
#include "shell/TdlgUtenti.h"
#include "shell/TfrmUtenti.h"
#include "support/TdmEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <set>

using namespace qrv;

// Checks the editor's rules as a plain function, with no window or database: a filled-in
// TUtenteInput goes in and the text of the problems comes out, empty when there are none.
TEST(UsersChecks, ProblemsTable)
{
    // The fragments begin with a carriage return, so several problems are simply joined, in the
    // order user, password, profile.
    const QString user = QStringLiteral("\rCampo UTENTE obbligatorio;");
    const QString pwd = QStringLiteral("\rCampo PASSWORD obbligatorio;");
    const QString prof = QStringLiteral("\rCampo PROFILO obbligatorio;");
    const QString office = QStringLiteral("\rPer il PROFILO selezionato è necessario selezionare almeno un UFFICIO;");
    struct Case {
        TUtenteInput in;
        QString expected;
    };
    auto input = [](const char* name, bool isNew, const char* pwd, const char* profile, int offices) {
        TUtenteInput in;
        in.username = QString::fromUtf8(name);
        in.isNew = isNew;
        in.typedPassword = QString::fromUtf8(pwd);
        in.profilo = QString::fromUtf8(profile);
        in.markedOffices = offices;
        return in;
    };
    // In the first row no profile is chosen, so the office rule stays silent and three problems
    // are joined. A name of blanks counts as empty. Profiles D and O need at least one office; S
    // and A pass with none.
    const Case cases[] = {
        {input("", true, "", "", 0), user + pwd + prof},
        {input("  ", false, "", "A", 0), user},
        {input("mario", true, "", "A", 0), pwd},
        {input("mario", false, "", "A", 0), {}},  // an existing user keeps his password
        {input("mario", true, "x", "D", 0), office},
        {input("mario", true, "x", "O", 0), office},
        {input("mario", true, "x", "O", 1), {}},
        {input("mario", true, "x", "S", 0), {}},
        {input("mario", true, "x", "A", 0), {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The cases have no names, so a failure is traced by its position, counted from 0.
        SCOPED_TRACE(i++);
        EXPECT_EQ(CheckUtente(c.in), c.expected);
    }
}

namespace {

// Fixture for the users window on a real database, with ADMIN logged in. The helpers write
// offices, users and links directly with SQL; the tests then act through the window and the
// scripted editor, and read the tables again to see what was really stored. Methods of the window
// work on the current row of IBttUtenti, so a test selects a user before it edits or deletes him.
class UsersWindowTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    std::unique_ptr<TfrmUtenti> frm;
    int adminId = 0;

    void SetUp() override
    {
        adminId = scalar(QStringLiteral("select UTENTE_ID from UTENTI where USERNAME = 'ADMIN'")).toInt();
        env.loginAs(QStringLiteral("A"), adminId);
        env.data->OpenTables();
        frm = std::make_unique<TfrmUtenti>();
        frm->OpenData();
    }
    // The window goes while the datasets it works on still exist in env.
    void TearDown() override { frm.reset(); }

    QVariant scalar(const QString& sql, const QVariantMap& params = {})
    {
        return db::Query::scalar(env.data->Database, env.data->Transaction, sql, params);
    }
    void exec(const QString& sql, const QVariantMap& params = {})
    {
        db::Query::exec(env.data->Database, env.data->Transaction, sql, params);
        // Makes the row visible to other attachments, which the test with a second workstation
        // relies on, while keeping the transaction's context for the datasets that are open.
        env.data->Transaction.commitRetaining();
    }
    int addOffice(const QString& name)
    {
        // RDB$DATABASE has exactly one row, so the generator advances once. Taking the key from it
        // keeps later keys from the same generator from colliding with this one.
        const int id = scalar(QStringLiteral("select gen_id(GEN_UFFICI_ID, 1) from RDB$DATABASE")).toInt();
        exec(QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:ID, :N)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("N"), name}});
        return id;
    }
    // The password is the same for these users, so tests can log them in. Pass "N" as enabled for
    // a user who is switched off.
    int addUser(const QString& name, const QString& profile, const QString& enabled = QStringLiteral("S"))
    {
        const int id = scalar(QStringLiteral("select gen_id(GEN_UTENTI_ID, 1) from RDB$DATABASE")).toInt();
        exec(QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, USERPWD, PROFILO, ABILITATO) "
                            "values (:ID, :U, :P, :PR, :A)"),
             {{QStringLiteral("ID"), id},
              {QStringLiteral("U"), name},
              {QStringLiteral("P"), hashPassword(QStringLiteral("segreto1"))},
              {QStringLiteral("PR"), profile},
              {QStringLiteral("A"), enabled}});
        // The insert went past the dataset, so the list is refreshed; otherwise select might not
        // find the new user.
        frm->Aggiorna();
        return id;
    }
    // Returns the key of the link row, so that a test can tell a link left alone from one deleted
    // and inserted again.
    int link(int user, int office)
    {
        const int id = scalar(QStringLiteral("select gen_id(GEN_UTENTI_UFFICI_ID, 1) from RDB$DATABASE")).toInt();
        exec(QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (:ID, :U, :F)"),
             {{QStringLiteral("ID"), id}, {QStringLiteral("U"), user}, {QStringLiteral("F"), office}});
        return id;
    }
    // Link row id -> office id of a user.
    std::set<std::pair<int, int>> links(int user)
    {
        // A set makes the comparison independent of the order in which the query returns the rows.
        std::set<std::pair<int, int>> out;
        db::Query q(env.data->Database, env.data->Transaction,
                    QStringLiteral("select UTENTE_UFFICIO_ID, UFFICIO_ID from UTENTI_UFFICI where UTENTE_ID = :U"));
        q.bind(QStringLiteral("U"), user);
        q.execute();
        while (q.next())
            out.insert({q.value(0).toInt(), q.value(1).toInt()});
        return out;
    }
    // The assertion is fatal only for this helper: it records the failure and returns here, and
    // the calling test goes on.
    void select(int user) { ASSERT_TRUE(env.data->IBttUtenti->locate(QStringLiteral("UTENTE_ID"), user)); }
    static void setProfile(TdlgUtenti& d, const char* letter)
    {
        // Chosen by the letter stored with the item, not by its caption. An unknown letter gives
        // index -1, which clears the selection.
        d.cbProfilo->setCurrentIndex(d.cbProfilo->findData(QString::fromLatin1(letter)));
    }
};

} // namespace

TEST_F(UsersWindowTest, NewManagerNeedsAnOfficeAndStartsEnabled)
{
    // Two offices exist, so the single link found at the end proves that the marked one was saved,
    // not just whichever was there.
    const int legale = addOffice(QStringLiteral("UFFICIO LEGALE"));
    addOffice(QStringLiteral("UFFICIO TECNICO"));
    env.ui.dialogScripts.push_back([&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        EXPECT_TRUE(d.chkAbilitato->isChecked());
        EXPECT_FALSE(d.UfficiPageVisible());
        EXPECT_EQ(d.dgUffici->rowCount(), 2);
        d.edUsername->setText(QStringLiteral("Rossi"));
        d.edPassword->setText(QStringLiteral("primo123"));
        d.edCognome->setText(QStringLiteral("ROSSI"));
        setProfile(d, "D");
        EXPECT_TRUE(d.UfficiPageVisible());  // at once when the profile changes
        // Everything but the office is filled in, so the message checked below can name that
        // problem alone.
        d.bSalva->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.MarkOffice(QStringLiteral("UFFICIO LEGALE"), true));
        // Saves again in the same dialog: the refusal must have kept what was typed.
        d.bSalva->click();
        return d.result();
    });
    const int id = frm->AggiungiUtente();
    // Fatal, because the queries below use the key; AggiungiUtente gives 0 when no user was added.
    ASSERT_GT(id, 0);
    EXPECT_EQ(env.ui.texts(),
              QStringList{QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\rPer il PROFILO selezionato è "
                                         "necessario selezionare almeno un UFFICIO;")});
    EXPECT_EQ(env.ui.shown.front().title, QStringLiteral("Informazioni"));
    EXPECT_EQ(scalar(QStringLiteral("select ABILITATO from UTENTI where UTENTE_ID = :ID"), {{"ID", id}}).toString(),
              QStringLiteral("S"));
    const QString pwd = scalar(QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"), {{"ID", id}}).toString();
    EXPECT_TRUE(verifyPassword(QStringLiteral("primo123"), pwd));
    ASSERT_EQ(links(id).size(), 1u);
    // links returns a temporary set, so its iterator may be used only within this one expression.
    EXPECT_EQ(links(id).begin()->second, legale);
    // Saved for good: the new user logs in.
    EXPECT_TRUE(env.data->ValidateUser(QStringLiteral("Rossi"), QStringLiteral("primo123")));
    // ValidateUser fills UserLogged for the user it accepts, so this depends on the call just
    // above.
    EXPECT_EQ(UserLogged.profilonome, QStringLiteral("Dirigente"));
}

TEST_F(UsersWindowTest, OfficeReconciliationAddsOneAndRemovesOne)
{
    const int a = addOffice(QStringLiteral("ANAGRAFE"));
    const int b = addOffice(QStringLiteral("BILANCIO"));
    const int c = addOffice(QStringLiteral("CULTURA"));
    const int ope = addUser(QStringLiteral("Verdi"), QStringLiteral("O"));
    const int other = addUser(QStringLiteral("Bianchi"), QStringLiteral("O"));
    link(ope, a);
    const int keepB = link(ope, b);
    // Another user shares the office that is about to be unmarked, so a delete by office alone
    // would be noticed.
    const int otherA = link(other, a);
    select(ope);
    env.ui.dialogScripts.push_back([&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        EXPECT_TRUE(d.UfficiPageVisible());
        EXPECT_TRUE(d.edPassword->text().isEmpty());
        // One entry per office, linked or not: this user has two links, but there are three
        // offices.
        EXPECT_EQ(d.mtUU.size(), 3u);
        // The links go from ANAGRAFE and BILANCIO to BILANCIO and CULTURA: one row to delete, one
        // to insert and one to leave alone.
        d.MarkOffice(QStringLiteral("ANAGRAFE"), false);
        d.MarkOffice(QStringLiteral("CULTURA"), true);
        d.bSalva->click();
        return d.result();
    });
    EXPECT_EQ(frm->Modifica(), ope);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('|').toStdString();
    const auto now = links(ope);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_TRUE(now.count({keepB, b}));  // untouched row keeps its key
    // The new link must have a key of its own, so a row that was merely changed to another office
    // is not accepted in place of the kept one.
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [&](auto& l) { return l.second == c && l.first != keepB; }));
    EXPECT_EQ(links(other), (std::set<std::pair<int, int>>{{otherA, a}}));  // another user's link stays
    // The password left empty keeps the stored one.
    EXPECT_TRUE(env.data->ValidateUser(QStringLiteral("Verdi"), QStringLiteral("segreto1")));
}

TEST_F(UsersWindowTest, AdministratorRules)
{
    // An office exists, so the page hidden below is due to the profile and not to a lack of
    // offices.
    addOffice(QStringLiteral("ANAGRAFE"));
    select(adminId);
    // Editing the only administrator: name and profile fixed, no offices, and he cannot be disabled.
    env.ui.dialogScripts.push_back([&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        EXPECT_FALSE(d.edUsername->isEnabled());
        EXPECT_FALSE(d.cbProfilo->isEnabled());
        EXPECT_FALSE(d.UfficiPageVisible());
        d.chkAbilitato->setChecked(false);
        d.bSalva->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        // The refused save leaves the editor open, so the script has to cancel it, and Modifica
        // then returns 0 for no change.
        d.bAnnulla->click();
        return d.result();
    });
    EXPECT_EQ(frm->Modifica(), 0);
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\rDeve "
                                                         "restare almeno un AMMINISTRATORE abilitato;")});
    EXPECT_EQ(scalar(QStringLiteral("select ABILITATO from UTENTI where UTENTE_ID = :ID"), {{"ID", adminId}}).toString(),
              QStringLiteral("S"));

    // Nor deleted.
    env.ui.clear();
    select(adminId);
    EXPECT_FALSE(frm->Elimina());
    // This is the only message: the refusal comes before any request to confirm the deletion.
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Impossibile eliminare l'unico amministratore abilitato.")});
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UTENTI where UTENTE_ID = :ID"), {{"ID", adminId}}).toInt(), 1);

    // A disabled administrator does not count; an enabled second one does.
    const int off = addUser(QStringLiteral("Spento"), QStringLiteral("A"), QStringLiteral("N"));
    // Two administrators now exist, but one is switched off, so ADMIN is still the last enabled
    // one. The user added next is enabled and changes the answer.
    EXPECT_TRUE(IsLastEnabledAdmin(adminId));
    const int second = addUser(QStringLiteral("Vice"), QStringLiteral("A"));
    EXPECT_FALSE(IsLastEnabledAdmin(adminId));
    env.ui.clear();
    // addUser has refreshed the list, so the row to edit is chosen again.
    select(adminId);
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        d.chkAbilitato->setChecked(false);
        d.bSalva->click();
        return d.result();
    });
    // The same change that was refused above is now accepted, and Modifica returns the user's key.
    EXPECT_EQ(frm->Modifica(), adminId);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('|').toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select ABILITATO from UTENTI where UTENTE_ID = :ID"), {{"ID", adminId}}).toString(),
              QStringLiteral("N"));
    // Now "Vice" is the last enabled administrator.
    select(second);
    env.ui.clear();
    // Three administrators are stored, but "Spento" and ADMIN are both disabled, so deleting
    // "Vice" would leave none enabled.
    EXPECT_FALSE(frm->Elimina());
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Impossibile eliminare l'unico amministratore abilitato.")});
    (void)off;
}

TEST_F(UsersWindowTest, NoOfficeAsksFirstAndNoAddsNothing)
{
    const int before = scalar(QStringLiteral("select count(*) from UTENTI")).toInt();
    // No office has been added in this test, which is what makes the window ask before it opens
    // the editor.
    env.ui.answers = {ui::Answer::No};
    EXPECT_EQ(frm->AggiungiUtente(), 0);
    ASSERT_EQ(env.ui.shown.size(), 1u);
    EXPECT_TRUE(env.ui.shown[0].text.startsWith(QStringLiteral("Avviso: per i profili DIRIGENTE e OPERATORE")));
    EXPECT_TRUE(env.ui.shown[0].text.endsWith(QStringLiteral("\rProcedere comunque?")));
    EXPECT_EQ(env.ui.shown[0].buttons, ui::Buttons::YesNo);
    // The answer No stops the addition before the editor is shown.
    EXPECT_TRUE(env.ui.dialogsRun.empty());

    // Yes: a secretary needs no office; the office grid is disabled when there is none.
    env.ui.clear();
    env.ui.answers = {ui::Answer::Yes};
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        EXPECT_FALSE(d.dgUffici->isEnabled());
        d.edUsername->setText(QStringLiteral("Neri"));
        d.edPassword->setText(QStringLiteral("segreto9"));
        // The profile S passes without an office, so the save can succeed even in a database that
        // has none.
        setProfile(d, "S");
        d.bSalva->click();
        return d.result();
    });
    EXPECT_GT(frm->AggiungiUtente(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UTENTI")).toInt(), before + 1);
}

TEST_F(UsersWindowTest, DuplicateNameKeepsTheEditorOpen)
{
    // There are no offices here either, so the question must be answered with Yes before the
    // editor opens.
    env.ui.answers = {ui::Answer::Yes};
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        // The name passes the editor's own checks, since it is not empty; what refuses it is that
        // ADMIN is already stored.
        d.edUsername->setText(QStringLiteral("ADMIN"));
        d.edPassword->setText(QStringLiteral("segreto9"));
        setProfile(d, "S");
        d.bSalva->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.bAnnulla->click();
        return d.result();
    });
    EXPECT_EQ(frm->AggiungiUtente(), 0);
    // The question about offices is recorded too, so the text is looked for among the messages
    // instead of being compared with the whole list.
    EXPECT_TRUE(env.ui.texts().contains(
        QStringLiteral("Impossibile salvare le modifiche.\rElemento già presente in archivio.")));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UTENTI where USERNAME = 'ADMIN'")).toInt(), 1);
}

TEST_F(UsersWindowTest, OfficeLinkThatCannotBeSavedUndoesTheEdit)
{
    const int a = addOffice(QStringLiteral("ANAGRAFE"));
    addOffice(QStringLiteral("BILANCIO"));
    const int ope = addUser(QStringLiteral("Verdi"), QStringLiteral("O"));
    const int linkA = link(ope, a);
    // Another workstation holds the link row that the edit must delete.
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    // The update writes back the same office, yet while it is uncommitted the row cannot be
    // deleted from the first attachment.
    db::Query::exec(*second, tr2,
                    QStringLiteral("update UTENTI_UFFICI set UFFICIO_ID = UFFICIO_ID where UTENTE_UFFICIO_ID = :ID"),
                    {{QStringLiteral("ID"), linkA}});
    select(ope);
    env.ui.dialogScripts.push_back([](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgUtenti&>(dlg);
        // The surname and the new link to BILANCIO could be saved by themselves. They are part of
        // the edit so that the test can show they are undone together with the delete that fails.
        d.edCognome->setText(QStringLiteral("VERDI"));
        d.MarkOffice(QStringLiteral("ANAGRAFE"), false);
        d.MarkOffice(QStringLiteral("BILANCIO"), true);
        d.bSalva->click();
        return d.result();
    });
    EXPECT_EQ(frm->Modifica(), 0);
    ASSERT_FALSE(env.ui.shown.empty());
    // The last message is the one that counts, whatever was shown before it.
    EXPECT_TRUE(env.ui.shown.back().text.startsWith(
        QStringLiteral("Impossibile salvare gli uffici dell'utente: le modifiche non sono state salvate.")));
    tr2.rollback();
    second->close();
    // Nothing of the edit is in the database, and the list shows what is there.
    EXPECT_TRUE(scalar(QStringLiteral("select COGNOME from UTENTI where UTENTE_ID = :ID"), {{"ID", ope}}).isNull());
    // The same key as before: the old link was kept, not deleted and created again.
    EXPECT_EQ(links(ope), (std::set<std::pair<int, int>>{{linkA, a}}));
    // The user edited is still the current row of the list. addUser gave him no surname, so a null
    // here means that the typed one is gone from the dataset as well as from the table.
    EXPECT_EQ(env.data->IBttUtenti->asInt(QStringLiteral("UTENTE_ID")), ope);
    EXPECT_TRUE(env.data->IBttUtenti->isNull(QStringLiteral("COGNOME")));
}

TEST_F(UsersWindowTest, DeleteOfAnotherUserGoesThroughTheGuardedDelete)
{
    const int ope = addUser(QStringLiteral("Verdi"), QStringLiteral("O"));
    select(ope);
    // A default answer serves however many confirmations the deletion asks for, so the test does
    // not depend on their number.
    env.ui.defaultAnswer = ui::Answer::Yes;
    // This user is no administrator, so the rule about the last enabled one does not stand in the
    // way.
    EXPECT_TRUE(frm->Elimina());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from UTENTI where UTENTE_ID = :ID"), {{"ID", ope}}).toInt(), 0);
}
