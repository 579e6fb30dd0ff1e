// The login dialog: the parameter check, the error texts, and whole logins on
// the embedded engine against a real database (user validation, upgrade of a
// version-1 database, configuration and file storage).

#include "core/settings/ConfManager.h"
#include "core/settings/Deployment.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/schema/NewInstallation.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "shell/TdlgDBUpgrade.h"
#include "shell/TdlgUserLogin.h"
#include "support/EmbeddedLogin.h"
#include "support/TdmEnv.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Sets the process-wide default QLocale for the lifetime of the object. The destructor puts back
// the C locale, not whatever was set before, so code that follows in the same process starts from
// C formatting.
struct ItalianLocale {
    ItalianLocale() { QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy)); }
    ~ItalianLocale() { QLocale::setDefault(QLocale::c()); }
};

} // namespace

// Checks the rule order of CheckDatabaseParams without opening a dialog or a database: embedded
// mode passes at once, then the user's two fields are looked at, then the four connection fields.
TEST(LoginChecks, DatabaseParamsTable)
{
    struct Case {
        TLoginFields f;
        bool embedded;
        TdbParams expected;
    };
    // A complete set of values, filled by position, so the order must match the members of
    // TLoginFields. The rows below start from it and spoil one or two fields.
    const TLoginFields full{"mario", "pw", "srv", "/db/QRV.FDB", "SYSDBA", "secret"};
    // Works on a copy, so a change made for one row cannot leak into the next and "full" stays
    // complete.
    auto with = [&](auto change) {
        TLoginFields f = full;
        change(f);
        return f;
    };
    // Strings of blanks count as missing, just like empty ones. Where a user field and a
    // connection field are both missing, as in the row without password and server name,
    // dbpUserReq wins over dbpDBConnReq.
    const Case cases[] = {
        {full, false, dbpOK},
        {TLoginFields{}, true, dbpOK},  // embedded: nothing is required here
        {with([](TLoginFields& f) { f.userName = "   "; }), false, dbpUserReq},
        {with([](TLoginFields& f) { f.userPasswd = ""; }), false, dbpUserReq},
        {with([](TLoginFields& f) { f.userPasswd = ""; f.serverName = ""; }), false, dbpUserReq},
        {with([](TLoginFields& f) { f.serverName = " "; }), false, dbpDBConnReq},
        {with([](TLoginFields& f) { f.databasePath = ""; }), false, dbpDBConnReq},
        {with([](TLoginFields& f) { f.dbUserName = ""; }), false, dbpDBConnReq},
        {with([](TLoginFields& f) { f.dbUserPassword = "  "; }), false, dbpDBConnReq},
        {TLoginFields{}, false, dbpUserReq},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Puts the row index into the failure message, since the rows have no name of their own.
        SCOPED_TRACE(i++);
        EXPECT_EQ(CheckDatabaseParams(c.f, c.embedded), c.expected);
    }
}

// Covers both branches of ConnectionErrorText: three engine codes get a sentence of their own and
// set the ask flag, the others get a generic text built from the two numbers with the flag off.
TEST(LoginChecks, ErrorTextTable)
{
    // Has to live through the whole loop: the expected texts use the Italian thousands separator,
    // so 335544352 is written 335.544.352 and -1000 is written -1.000. With the C locale set, the
    // generic rows would lose this grouping.
    ItalianLocale it;
    struct Case {
        long code;
        int sqlCode;
        QString text;
        bool ask;
    };
    // The last row is there for the SQL code: -1000 is the one value in the table long enough to
    // show that this number is grouped as well.
    const Case cases[] = {
        {335544344, -902, "Impossibile stabilire una connessione con il Database /srv/db/QRV.FDB.", true},
        {335544472, -902, "Nome Utente o/e Password errati!", true},
        {335544721, -902, "Impossibile stabilire una connessione con il server dbserver.", true},
        {335544352, -551, "Interbase error335.544.352 -551", false},
        {335544569, -104, "Interbase error335.544.569 -104", false},
        {335544351, -607, "Interbase error335.544.351 -607", false},
        {335542000, -1000, "Interbase error335.542.000 -1.000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Starts as the opposite of the expected value, so a function that forgot to write the
        // flag would fail the row instead of passing by luck.
        bool ask = !c.ask;
        // The second code is the same in each row while the expected texts differ, so the choice
        // has to come from the first code. The engine's own text appears in none of the expected
        // results.
        const db::FbError e(QStringLiteral("engine text"), {c.code, 335544382}, c.sqlCode);
        EXPECT_EQ(ConnectionErrorText(e, QStringLiteral("/srv/db/QRV.FDB"), QStringLiteral("dbserver"), &ask), c.text);
        EXPECT_EQ(ask, c.ask);
    }
    EXPECT_EQ(QString::fromLatin1(kAskServerConfig), QStringLiteral("Si desidera controllare la configurazione del Server?"));
    EXPECT_EQ(QString::fromLatin1(kAskServerConfigTitle), QStringLiteral("CONNESSIONE..."));
}

namespace {

// A program folder on the embedded engine: the marker beside the program,
// the main database in "Database/", the deployment file.
class EmbeddedLoginTest : public ::testing::Test {
protected:
    // Declared before the dialog, so it is destroyed after it; the dialog never outlives the
    // environment it works in.
    test::TdmEnv env;
    std::unique_ptr<TdlgUserLogin> dlg;

    void SetUp() override
    {
        // A fatal failure inside a helper only leaves the helper. This macro also ends SetUp, so
        // no dialog is built on a half-prepared folder.
        ASSERT_NO_FATAL_FAILURE(test::prepareEmbeddedLogin(env));
        // These are globals that survive from test to test, so they are set before the dialog is
        // constructed and first shown.
        DatabaseServer.clear();
        PrimaEsecuzione = true;
        dlg = std::make_unique<TdlgUserLogin>();
    }

    void TearDown() override
    {
        // The dialog goes first, then the storage connection that a successful login may have left
        // open. The Deployment singleton outlives the fixture, so it is finally pointed away from
        // this test's folder.
        dlg.reset();
        env.data->FileStorage->Disconnect();
        Deployment::instance().load(QStringLiteral("/nonexistent/qrv-deploy.ini"));
    }

    // Prepares a login but does not start it; the caller runs Connetti(). FormShow() must come
    // first because it fills in the user name and empties the password, which would overwrite
    // texts set earlier.
    void login(const QString& user, const QString& pwd)
    {
        dlg->FormShow();
        dlg->edUserName->setText(user);
        dlg->edUserPasswd->setText(pwd);
    }

    // Turns the prepared database into a version-1 one by dropping eight columns of PLICHI_MUI and
    // rewriting VERSIONI. It uses a connection of its own and closes it, so call it before
    // Connetti() opens the database.
    void makeVersion1()
    {
        db::Database d;
        d.open(test::localParams(EmbeddedDatabasePath()));
        {
            // The inner block ends the transaction object's life before the database it refers to
            // is closed.
            db::Transaction tr(d);
            for (const char* c : {"I_CODICE_ATTO_RICHIESTA", "I_IMPORTO_DEBITO", "I_IMPORTO_NOTIFICA",
                                  "I_IMPORTO_SANZIONI", "I_IMPORTO_INTERESSI", "I_FLAG_IMPORTI_AGG", "PLICO_TIPO",
                                  "NOTE"}) {
                // Each DROP is committed by itself, because Firebird carries out schema changes at
                // commit. The same transaction object is then used again for the next statement.
                db::Query::exec(d, tr, QStringLiteral("ALTER TABLE PLICHI_MUI DROP ") + QLatin1String(c));
                tr.commit();
            }
            // The old rows are removed first, so that version 1 is the only one recorded; a higher
            // version left behind would contradict the dropped columns.
            db::Query::exec(d, tr, QStringLiteral("delete from VERSIONI"));
            db::Query::exec(d, tr,
                            QStringLiteral("insert into VERSIONI (VERSIONE_ID, COMMENTO, DATA) "
                                           "values (1, 'Versione 1', '2010-03-01')"));
            tr.commit();
        }
        d.close();
    }
};

} // namespace

// PrimaEsecuzione is read on each FormShow(), not just at construction: the same dialog shows the
// hint on the first call and hides it on the second, after the flag is cleared.
TEST_F(EmbeddedLoginTest, FirstStartShowsTheHintAndHidesTheSettingsPage)
{
    dlg->FormShow();
    EXPECT_FALSE(dlg->ConfigurationPageVisible());
    // isHidden() tells the label's own state. isVisible() would also be false merely because the
    // parent window is not on screen.
    EXPECT_FALSE(dlg->lbPrimoAccesso->isHidden());
    EXPECT_TRUE(dlg->lbPrimoAccesso->text().contains(QStringLiteral("Nome utente: <b>ADMIN</b>")));
    // The hint may name the initial user, but it must not mention a password in any letter case.
    EXPECT_FALSE(dlg->lbPrimoAccesso->text().contains(QStringLiteral("Password"), Qt::CaseInsensitive));
    EXPECT_EQ(dlg->edUserName->text(), QStringLiteral("ADMIN"));
    EXPECT_TRUE(dlg->edUserPasswd->text().isEmpty());
    EXPECT_EQ(dlg->edUserPasswd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->cbLookAndFeel->count(), 12);
    EXPECT_TRUE(dlg->windowTitle().endsWith(QStringLiteral(" - VER. 2.02")));
    PrimaEsecuzione = false;
    dlg->FormShow();
    EXPECT_TRUE(dlg->lbPrimoAccesso->isHidden());
}

// The database is opened before the user is checked, and the file storage only after the check. A
// refusal therefore leaves the first open and the second unconnected, and the user can try again
// in the same dialog.
TEST_F(EmbeddedLoginTest, RefusedUserKeepsTheDialogOpenAndTheDatabaseConnected)
{
    struct Case {
        const char* user;
        const char* pwd;
    };
    // The third case has the right password with the user name in lower case: names are compared
    // with regard to case, so "admin" is not "ADMIN".
    for (const Case& c : {Case{"", ""}, Case{"ADMIN", "sbagliata"}, Case{"admin", test::kAdminPassword}}) {
        SCOPED_TRACE(c.user);
        // Drops the messages of the previous round, so the comparison below sees exactly one text.
        env.ui.clear();
        login(QString::fromUtf8(c.user), QString::fromUtf8(c.pwd));
        dlg->Connetti();
        EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Utente o Password errati.")});
        EXPECT_EQ(env.ui.shown.front().title, QStringLiteral("Attenzione"));
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        EXPECT_FALSE(dlg->ProgramMustEnd());
        EXPECT_TRUE(env.data->Database.isOpen());
        EXPECT_FALSE(env.data->FileStorage->IsConnected());
    }
}

// The complete path without any message: connection, user check, version check, configuration and
// file storage, each step seen through the global or the object it leaves behind.
TEST_F(EmbeddedLoginTest, AdministratorLogsInCompletely)
{
    login(QStringLiteral("ADMIN"), QString::fromLatin1(test::kAdminPassword));
    dlg->Connetti();
    // On failure the unexpected messages are printed, which usually tells at once which step
    // stopped the login.
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(UserLogged.profilo, QStringLiteral("A"));
    EXPECT_EQ(UserLogged.profilonome, QStringLiteral("Amministratore"));
    EXPECT_EQ(DBVersion, 2);
    EXPECT_EQ(DatabasePath, EmbeddedDatabasePath());
    // The file storage of this year is connected beside the main database.
    EXPECT_TRUE(env.data->FileStorage->IsConnected());
    EXPECT_EQ(env.data->FileStorage->FSDbYear, QDate::currentDate().year());
    EXPECT_TRUE(QFile::exists(env.folder() + QStringLiteral("/Database/QRVFS_1.FDB")));
    // The authority is kept as a party for an administrator.
    EXPECT_EQ(db::Query::scalar(env.data->Database, env.data->Transaction,
                                QStringLiteral("select count(*) from SOGGETTI where TIPO_SOGGETTO = 'ENTE'"))
                  .toInt(),
              1);
}

TEST_F(EmbeddedLoginTest, MissingDatabaseIsReportedWithItsPath)
{
    // Asserted, because if the file were still there the login would succeed and the checks below
    // would say nothing about a missing database.
    ASSERT_TRUE(QFile::remove(EmbeddedDatabasePath()));
    login(QStringLiteral("ADMIN"), QString::fromLatin1(test::kAdminPassword));
    dlg->Connetti();
    // Without a connection page there is no question about it. The warning
    // goes on with what is wrong with the file and what to do.
    EXPECT_EQ(env.ui.texts(),
              QStringList{QStringLiteral("Impossibile stabilire una connessione con il Database %1.\r"
                                         "Il database principale (%1) non è stato trovato.\r"
                                         "Controllare il percorso del database, oppure ripristinare il file "
                                         "dall'ultima copia di sicurezza (backup).")
                              .arg(EmbeddedDatabasePath())});
    // The failed attempt must not leave a new, empty database at the missing path.
    EXPECT_FALSE(QFile::exists(EmbeddedDatabasePath()));
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(env.data->Database.isOpen());
}

TEST_F(EmbeddedLoginTest, VersionOneDatabaseIsUpgradedBeforeTheConfiguration)
{
    makeVersion1();
    // The script stands in for the user when a modal dialog is run, and its return value becomes
    // the dialog's result. The cast to a reference throws if a different dialog turns up.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& up = dynamic_cast<TdlgDBUpgrade&>(d);
        up.FormActivate();
        up.bContinua->click();
        return up.result();
    });
    login(QStringLiteral("ADMIN"), QString::fromLatin1(test::kAdminPassword));
    dlg->Connetti();
    EXPECT_EQ(env.ui.dialogsRun, std::vector<QString>{QStringLiteral("qrv::TdlgDBUpgrade")});
    EXPECT_EQ(env.ui.texts(),
              QStringList{QStringLiteral("Aggiornamento del database alla versione 2\reseguito con successo.")});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(DBVersion, 2);
    // Asks the database again after the login, so the upgrade must have been stored and not just
    // reported.
    EXPECT_FALSE(env.data->CheckForDatabaseUpdate());
}

TEST_F(EmbeddedLoginTest, CancelledUpgradeEndsTheProgram)
{
    makeVersion1();
    // Returning Rejected without touching the dialog is the cancel.
    env.ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
    login(QStringLiteral("ADMIN"), QString::fromLatin1(test::kAdminPassword));
    dlg->Connetti();
    // This separates a cancelled upgrade from a refused user, where ProgramMustEnd() stays false
    // and the dialog remains open for another try.
    EXPECT_TRUE(dlg->ProgramMustEnd());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(env.ui.shown.empty());
    // Nothing after the upgrade ran: no version read, no file storage.
    EXPECT_FALSE(env.data->FileStorage->IsConnected());
    EXPECT_TRUE(env.data->CheckForDatabaseUpdate());
}

TEST_F(EmbeddedLoginTest, ShowUserLoginReportsTheOutcome)
{
    // Logged in.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& l = dynamic_cast<TdlgUserLogin&>(d);
        // Only the password is typed, because on a first start the dialog already proposes ADMIN
        // as the user name.
        l.edUserPasswd->setText(QString::fromLatin1(test::kAdminPassword));
        l.bConnetti->click();
        return l.result();
    });
    EXPECT_TRUE(ShowUserLogin());
    EXPECT_EQ(UserLogged.username, QStringLiteral("ADMIN"));
    // "Fine sessione".
    env.ui.dialogScripts.push_back([](QDialog& d) {
        dynamic_cast<TdlgUserLogin&>(d).bFineSessione->click();
        return d.result();
    });
    EXPECT_FALSE(ShowUserLogin());
}

namespace {

// Counts the paints of a window.
class PaintCount : public QObject {
public:
    // The counter watches the window but does not own it, and the window does not own the counter.
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the window; true would swallow it and the window would
        // never paint.
        return false;
    }
    int paints = 0;
};

// Runs the event loop in slices of up to 20 ms until the condition holds or 10 seconds have
// passed. The condition is evaluated once more at the end, so a timeout gives false, and "done"
// must be harmless to call repeatedly.
bool processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// The program's start: the login window is shown, modal, before the main
// window exists; the main window is made once the login window has painted
// (or once it was answered), and the first login goes on in that window:
// the password typed meanwhile stays, and an answer given before the login
// asked for it is that login's, the window not shown again.
TEST_F(EmbeddedLoginTest, StartShowsTheLoginFirstAndTheFirstLoginGoesOnInIt)
{
    enum class Answer { InTheLogin, ConnectedBefore, EndedBefore };
    const struct {
        const char* name;
        Answer answer;
        bool loggedIn;
    } cases[] = {{"answered in the login", Answer::InTheLogin, true},
                 {"connected before the login asked", Answer::ConnectedBefore, true},
                 {"ended before the login asked", Answer::EndedBefore, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.clear();
        // The previous round may have logged a user in. Starting from an empty record makes the
        // check of "profilo" below meaningful; the user name is set again so that the dialog
        // proposes it.
        UserLogged = TUserLogged();
        UserLogged.username = QStringLiteral("ADMIN");
        // The one dialog shared by all rounds, by ShowUserLoginAhead() and by ShowUserLogin(), so
        // what a round leaves in it is still there in the next.
        TdlgUserLogin& login = UserLoginDialog();
        PaintCount painted(&login);
        // -1 means the callback has not run yet. Once it runs, the value is the number of paints
        // seen up to then: 0 would mean it came before the first paint, 1 or more that the window
        // had painted.
        int paintsBeforeMade = -1;
        // The callback keeps references to locals of this round, so it has to run before the round
        // ends. That is why both branches below wait for it with an ASSERT.
        ShowUserLoginAhead([&] { paintsBeforeMade = painted.paints; });
        EXPECT_TRUE(login.isVisible());
        EXPECT_EQ(login.windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(login.edUserName->text(), QStringLiteral("ADMIN"));
        EXPECT_EQ(paintsBeforeMade, -1) << "made before the event loop ran";

        login.edUserPasswd->setText(QString::fromLatin1(test::kAdminPassword));
        if (c.answer == Answer::InTheLogin) {
            ASSERT_TRUE(processEventsUntil([&] { return paintsBeforeMade >= 0; }));
            EXPECT_GE(paintsBeforeMade, 1) << "made before the login window painted";
            // The login clicks "Connetti" only: the password is the one typed before.
            env.ui.dialogScripts.push_back([](QDialog& d) {
                EXPECT_TRUE(d.isVisible());
                dynamic_cast<TdlgUserLogin&>(d).bConnetti->click();
                return d.result();
            });
        } else {
            (c.answer == Answer::ConnectedBefore ? login.bConnetti : login.bFineSessione)->click();
            // The click itself closes the window, before the event loop runs. The callback must
            // still come afterwards, but the paint count is not checked here, as the window may
            // close without having painted.
            EXPECT_FALSE(login.isVisible());
            ASSERT_TRUE(processEventsUntil([&] { return paintsBeforeMade >= 0; }));
        }
        EXPECT_EQ(ShowUserLogin(), c.loggedIn);
        // An answer given early is used up without running the dialog again, so only the first
        // case counts a dialog run.
        EXPECT_EQ(env.ui.dialogsRun.size(), c.answer == Answer::InTheLogin ? 1u : 0u);
        EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(UserLogged.profilo, c.loggedIn ? QStringLiteral("A") : QString());
        EXPECT_FALSE(login.isVisible());
        // The counter is local to the round while the dialog lives on, so the filter is taken off
        // before the counter goes away.
        login.removeEventFilter(&painted);
    }
    // A later login shows the window again, prepared anew.
    env.ui.dialogScripts.push_back([](QDialog& d) {
        EXPECT_TRUE(dynamic_cast<TdlgUserLogin&>(d).edUserPasswd->text().isEmpty());
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(ShowUserLogin());
    // The last round of the loop cleared the record and ran no dialog, so the single entry is the
    // login just rejected.
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);
}

namespace {

// A server connection: the connection page is shown and its values are required.
class ServerLoginTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    std::unique_ptr<TdlgUserLogin> dlg;
    void SetUp() override
    {
        // The tests below need server mode. If this fails, the test body is not run.
        ASSERT_FALSE(IsEmbedded());
        // The dialog takes its proposed values from these globals, so they are emptied before it
        // is built; otherwise an earlier test's values would count as filled in.
        UserLogged = TUserLogged();
        DatabaseServer.clear();
        DatabasePath.clear();
        DBUserName.clear();
        DBUserPassword.clear();
        dlg = std::make_unique<TdlgUserLogin>();
    }
};

} // namespace

TEST_F(ServerLoginTest, MissingValuesAreAskedFor)
{
    dlg->FormShow();
    EXPECT_TRUE(dlg->ConfigurationPageVisible());
    // The user's fields are checked first.
    dlg->Connetti();
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Nome Utente o/e Password errati!"));
    dlg->edUserName->setText(QStringLiteral("ADMIN"));
    dlg->edUserPasswd->setText(QStringLiteral("x"));
    dlg->Connetti();
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Per connettersi al database è necessario\rimpostare i relativi parametri."));
    // Each attempt gave one message, and neither led to the question about the server
    // configuration: no connection was tried.
    EXPECT_EQ(env.ui.shown.size(), 2u);

    // The password is never proposed, so the dialog opens on "Connessione"
    // with the focus on the password once the last user name is known.
    UserLogged.username = QStringLiteral("ADMIN");
    dlg->FormShow();
    // The connection values are still missing too, but the emptied password is reported first,
    // which is why the dialog opens on the user's page.
    EXPECT_EQ(dlg->CheckDatabaseParams(), dbpUserReq);
    EXPECT_EQ(dlg->pager->currentWidget(), dlg->TabConnection);
    EXPECT_TRUE(dlg->edUserPasswd->text().isEmpty());
}

TEST_F(ServerLoginTest, UnreachableServerAsksAboutTheConfiguration)
{
    // A host that does not resolve: the network error of the engine.
    UserLogged.username = QStringLiteral("ADMIN");
    // The ".invalid" domain is reserved and never resolves, so the test needs no network. The
    // values are set before FormShow(), which brings them into the dialog.
    DatabaseServer = QStringLiteral("server-inesistente.invalid");
    DatabasePath = QStringLiteral("/srv/db/QRV.FDB");
    DBUserName = QStringLiteral("SYSDBA");
    DBUserPassword = QStringLiteral("segreta");
    dlg->FormShow();
    ASSERT_EQ(dlg->pager->currentWidget(), dlg->TabConnection);
    dlg->edUserPasswd->setText(QStringLiteral("x"));
    // The reply given to the yes/no question; Yes is what brings the settings page to the front.
    env.ui.answers = {ui::Answer::Yes};
    dlg->Connetti();
    // Asserted, since the lines below index both messages.
    ASSERT_EQ(env.ui.shown.size(), 2u) << env.ui.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(env.ui.shown[0].text,
              QStringLiteral("Impossibile stabilire una connessione con il server server-inesistente.invalid."));
    EXPECT_EQ(env.ui.shown[0].title, QStringLiteral("Attenzione"));
    EXPECT_EQ(env.ui.shown[1].text, QStringLiteral("Si desidera controllare la configurazione del Server?"));
    EXPECT_EQ(env.ui.shown[1].title, QStringLiteral("CONNESSIONE..."));
    EXPECT_EQ(env.ui.shown[1].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(env.ui.shown[1].icon, ui::Icon::Critical);
    EXPECT_TRUE(dlg->ConfigurationPageActive());

    // On the settings page the question is not asked again.
    env.ui.clear();
    dlg->Connetti();
    EXPECT_EQ(env.ui.shown.size(), 1u);
    EXPECT_FALSE(env.data->Database.isOpen());
}

// The default path is filled in only while the path field is empty; the server name is replaced by
// each accepted choice.
TEST_F(ServerLoginTest, ChosenComputerFillsServerAndDefaultPath)
{
    dlg->FormShow();
    env.ui.dialogScripts.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Cerca server ..."));
        // The blanks around the name must be trimmed. The field is found by its object name, so
        // renaming "edHost" in the dialog means changing this test as well.
        d.findChild<QLineEdit*>(QStringLiteral("edHost"))->setText(QStringLiteral("  srvlegale  "));
        return int(QDialog::Accepted);
    });
    dlg->bCercaComputer->click();
    EXPECT_EQ(dlg->edServerName->text(), QStringLiteral("srvlegale"));
    EXPECT_EQ(dlg->edDatabasePath->text(), EmbeddedDatabasePath());
    // A path already typed stays; a cancelled choice changes nothing.
    dlg->edDatabasePath->setText(QStringLiteral("/dati/QRV.FDB"));
    env.ui.dialogScripts.push_back([](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("edHost"))->setText(QStringLiteral("altro"));
        return int(QDialog::Accepted);
    });
    dlg->bCercaComputer->click();
    EXPECT_EQ(dlg->edServerName->text(), QStringLiteral("altro"));
    EXPECT_EQ(dlg->edDatabasePath->text(), QStringLiteral("/dati/QRV.FDB"));
    dlg->bCercaComputer->click();  // no script: cancelled
    EXPECT_EQ(dlg->edServerName->text(), QStringLiteral("altro"));
}
