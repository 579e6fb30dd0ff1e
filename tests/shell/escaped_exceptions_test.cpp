// Failures met while the user works do not end the program: a click on a
// list whose rows are followed by another list, over a connection that was
// lost, is told once (not once per click) with the way to reconnect, and
// the window goes on; a server that dies under the main window is told
// once, in Italian, whatever the user clicks, until "Aggiorna dati" or a
// login; and whatever a slot lets escape is caught where Qt delivers the
// event, told once, and the event loop goes on.

#include "mainwindow_fixture.h"
#include "office_day_fixture.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSetModel.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/ui/Application.h"
#include "shell/NavBar.h"
#include "shell/TfrmUtenti.h"
#include "support/FbServer.h"
#include "support/TdmEnv.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qrv;

namespace {

// The program's own application object; made before anything else asks
// for one.
ui::Application* theApp()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "qrv-test";
        static char* argv[] = {name, nullptr};
        new ui::Application(argc, argv);
    }
    return qobject_cast<ui::Application*>(QCoreApplication::instance());
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Removes the data module's attachment from a second one, as a server
// restart or an administrator would.
void loseConnection(const test::TdmEnv& env)
{
    auto other = env.openSecond();
    {
        db::Transaction tr(*other);
        db::Query::exec(*other, tr,
                        QStringLiteral("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                       "and MON$SYSTEM_FLAG = 0"));
        tr.commit();
    }
    other->close();
}

// A left click on a row of a grid, delivered as the window system would.
void clickRow(QTableView& grid, int row, int column)
{
    const QPoint at = grid.visualRect(grid.model()->index(row, column)).center();
    QWidget* vp = grid.viewport();
    const QPointF local(at), global(vp->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QApplication::sendEvent(vp, &release);
}

} // namespace

// The users list and the offices of the selected user: the connection is
// lost, the user clicks another user, and again and again.
TEST(EscapedExceptions, AClickOnAListWhoseFollowerCannotBeReadIsToldOnceAndTheWindowGoesOn)
{
    ASSERT_NE(theApp(), nullptr);
    test::TdmEnv env;
    Tdm& d = *env.data;
    const auto exec = [&](const QString& sql) {
        db::Query::exec(d.Database, d.Transaction, sql);
    };
    exec(QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (901, 'UFFICIO TECNICO')"));
    exec(QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, PROFILO, ABILITATO) values (901, 'ZETA', 'O', 'S')"));
    exec(QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, PROFILO, ABILITATO) values (902, 'ZETA2', 'O', 'S')"));
    exec(QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (901, 901, 901)"));
    exec(QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) values (902, 902, 901)"));
    d.Transaction.commitRetaining();
    d.OpenTables();

    TfrmUtenti frm;
    frm.resize(900, 500);
    frm.OpenData();
    frm.show();
    settle();
    db::DataSet& users = *d.IBttUtenti;
    db::DataSet& offices = *d.IBttUtentiUffici;
    ASSERT_GE(users.recordCount(), 3);
    ASSERT_TRUE(users.locateKey(901));
    settle();
    ASSERT_EQ(offices.recordCount(), 1);
    const int target = [&] {
        for (int r = 0; r < users.recordCount(); ++r)
            if (users.valueAt(r, users.fieldIndex(QStringLiteral("UTENTE_ID"))).toInt() == 902)
                return r;
        return -1;
    }();
    ASSERT_GE(target, 0);
    env.ui.clear();

    loseConnection(env);
    ASSERT_TRUE(d.ConnectionLost());
    ASSERT_NO_THROW(clickRow(*frm.dgUtenti, target, 1));
    settle();

    // Told once, as a list that cannot be read, under the warning title, in
    // Italian with the way to reconnect (not the engine's English).
    const QString told = QStringLiteral("Errore durante la lettura dei dati dell'elenco.\r"
                                        "La connessione al database si è interrotta: scegliere \"Aggiorna dati\" "
                                        "per ristabilirla.");
    ASSERT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(env.ui.shown.front().text, told) << env.ui.shown.front().text.toStdString();
    EXPECT_EQ(env.ui.shown.front().icon, ui::Icon::Warning);
    // The grid and its set stand on the clicked user; the offices shown are
    // none rather than the previous user's.
    EXPECT_EQ(frm.dgUtenti->currentIndex().row(), target);
    EXPECT_EQ(users.recNo(), target);
    EXPECT_TRUE(offices.isActive());
    EXPECT_EQ(offices.fetchedCount(), 0);

    // The window goes on; more clicks over the same loss tell nothing more.
    for (int click = 0; click < 5; ++click) {
        ASSERT_NO_THROW(clickRow(*frm.dgUtenti, click % 2 == 0 ? 0 : target, 1));
        settle();
    }
    EXPECT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(frm.dgUtenti->currentIndex().row(), 0);

    // "Aggiorna dati" makes the connection anew: the lists read again, and
    // a new loss is told again, once.
    d.ReconnectDatabase();
    d.CloseTables();
    d.OpenTables();
    frm.OpenData();
    settle();
    env.ui.clear();
    ASSERT_TRUE(users.locateKey(901));
    settle();
    EXPECT_EQ(offices.recordCount(), 1);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join(QStringLiteral(" | ")).toStdString();
    loseConnection(env);
    for (int click = 0; click < 3; ++click) {
        ASSERT_NO_THROW(clickRow(*frm.dgUtenti, click % 2 == 0 ? 0 : 1, 1));
        settle();
    }
    ASSERT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(env.ui.shown.front().text, told);

    frm.close();
    d.CloseTables();
}

namespace {

const QString kLostHint =
    QStringLiteral("La connessione al database si è interrotta: scegliere \"Aggiorna dati\" per ristabilirla.");

// A click on the button of a panel of the navigation bar.
void clickPanel(TfrmMain& w, int index)
{
    for (QToolButton* b : w.AdvNavBarMain->findChildren<QToolButton*>())
        if (b->text() == w.AdvNavBarMain->caption(index)) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button for the panel " << index;
}

// A node chosen in its tree, as a click on it does.
void choose(QTreeWidgetItem* node)
{
    ASSERT_NE(node, nullptr);
    node->treeWidget()->setCurrentItem(node);
}

// The list docked in the workspace read again with its own "Aggiorna"
// (nothing when a failure left no list docked).
void aggiorna(TfrmMain& w)
{
    ui::ListFrame* list = w.WorkSpaceList();
    if (!list)
        return;
    QAction* action = nullptr;
    for (QAction* a : list->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Aggiorna"))
            action = a;
    ASSERT_NE(action, nullptr) << list->objectName().toStdString();
    action->trigger();
}

// The user's clicks over both trees and the lists' "Aggiorna", each as
// the user makes it.
std::vector<std::pair<const char*, std::function<void(TfrmMain&)>>> clicksOverTheTrees()
{
    return {
        {"a kind of contract", [](TfrmMain& w) { choose(test::contractKindNode(w, QStringLiteral("ARC"))); }},
        {"\"Aggiorna\" of the contracts", aggiorna},
        {"an office", [](TfrmMain& w) { choose(w.gest_NdUffici->child(0)); }},
        {"the requests (Mod. RR)", [](TfrmMain& w) { choose(w.gest_ModRR); }},
        {"\"Aggiorna\" of the requests", aggiorna},
        {"the envelopes", [](TfrmMain& w) { choose(w.gest_PlichiMUI); }},
        {"all the contracts", [](TfrmMain& w) { choose(w.gest_NdContratti); }},
        {"the administration panel", [](TfrmMain& w) { clickPanel(w, 0); }},
        {"the offices", [](TfrmMain& w) { choose(w.ga_NdUffici); }},
        {"\"Aggiorna\" of the offices", aggiorna},
        {"the users", [](TfrmMain& w) { choose(w.ga_NdUtenti); }},
        {"the companies", [](TfrmMain& w) { choose(w.ga_NdAziende); }},
        {"back to the contracts' panel", [](TfrmMain& w) { clickPanel(w, 1); }},
        {"the contracts' root", [](TfrmMain& w) { choose(w.gest_NdRoot); }},
    };
}

class ServerLostUnderTheMainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(app, nullptr);
        test::writeOfficeRegister(3, 1, 1);
        dm->CloseDatabase();
        connection.server = server.host();
        connection.path = server.copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB"));
        connection.dbPassword = server.sysdbaPassword();
        ASSERT_TRUE(day.login(connection)) << shown();
        env.ui.clear();
    }
    void TearDown() override { day.logout(); }

    // Every click of clicksOverTheTrees, in order; the messages they showed.
    QStringList clickEverywhere()
    {
        env.ui.clear();
        for (const auto& [what, click] : clicksOverTheTrees()) {
            SCOPED_TRACE(what);
            EXPECT_NO_THROW(click(*day.window));
            test::settleEvents();
            if (HasFatalFailure())
                break;
        }
        return env.ui.texts();
    }
    std::string shown() const { return env.ui.texts().join(QLatin1Char('|')).toStdString(); }

    // The program's own application object, made before anything else.
    ui::Application* app = theApp();
    test::TdmEnv env;
    test::FbServer server;
    test::OfficeConnection connection;
    test::OfficeDay day{env.ui};
};

// The one message of a lost connection: in Italian, with the way back, and
// nothing of the engine's own (English) words.
void expectToldOnce(const QStringList& told)
{
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
    const QString& text = told.front();
    EXPECT_TRUE(text == kLostHint
                || text == QStringLiteral("Errore durante la lettura dei dati dell'elenco.\r") + kLostHint)
        << text.toStdString();
}

} // namespace

// The server dies after the login (killed, as a crash of its computer): the
// user clicks on both trees and "Aggiorna" of the lists, again and again.
TEST_F(ServerLostUnderTheMainWindow, ToldOnceInItalianUntilAggiornaDatiOrALogin)
{
    server.kill();
    expectToldOnce(clickEverywhere());
    // The window goes on: its workspace holds a window.
    EXPECT_NE(day.window->WorkSpaceForm.data(), nullptr);

    // "Aggiorna dati" with the server still down: told again, once, and
    // the clicks after it say nothing more.
    env.ui.clear();
    day.window->mmMainRefresh->trigger();
    test::settleEvents();
    expectToldOnce(env.ui.texts());
    EXPECT_EQ(clickEverywhere().join(QLatin1Char('|')).toStdString(), "");
    EXPECT_EQ(env.ui.waitDepth, 0);

    // The server is back: "Aggiorna dati" attaches again, silently, and the
    // lists read; a new loss is told again, once.
    server.start();
    env.ui.clear();
    day.window->mmMainRefresh->trigger();
    test::settleEvents();
    EXPECT_TRUE(env.ui.shown.empty()) << shown();
    ASSERT_NE(day.list(), nullptr);
    EXPECT_EQ(dm->ContrattiDataSet()->recordCount(), 3);
    EXPECT_EQ(clickEverywhere().join(QLatin1Char('|')).toStdString(), "");
    server.kill();
    expectToldOnce(clickEverywhere());

    // A login (the server back again) likewise starts anew.
    server.start();
    day.logout();
    ASSERT_TRUE(day.login(connection)) << shown();
    env.ui.clear();
    server.kill();
    expectToldOnce(clickEverywhere());
}

// The last line: slots that throw, reached by a queued call, a timer and a
// button click.
TEST(EscapedExceptions, AnExceptionEscapingASlotIsToldOnceAndTheEventLoopGoesOn)
{
    ASSERT_NE(theApp(), nullptr);
    ui::ScriptedUi scripted;

    struct Case {
        const char* name;
        std::function<void(QObject& ctx, const std::function<void()>& slot)> deliver;
    };
    const std::vector<Case> cases{
        {"queued call",
         [](QObject& ctx, const std::function<void()>& slot) {
             QMetaObject::invokeMethod(&ctx, slot, Qt::QueuedConnection);
         }},
        {"timer", [](QObject& ctx, const std::function<void()>& slot) { QTimer::singleShot(0, &ctx, slot); }},
        {"button click",
         [](QObject& ctx, const std::function<void()>& slot) {
             auto* button = new QPushButton(QStringLiteral("Prova"));
             button->setParent(nullptr);
             QObject::connect(&ctx, &QObject::destroyed, button, [button] { delete button; });
             QObject::connect(button, &QPushButton::clicked, &ctx, slot);
             button->show();
             QTimer::singleShot(0, button, [button] {
                 const QPointF at(button->rect().center());
                 QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                                   Qt::LeftButton, Qt::NoModifier);
                 QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                                     Qt::NoButton, Qt::NoModifier);
                 QApplication::sendEvent(button, &press);
                 QApplication::sendEvent(button, &release);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted.clear();
        QObject ctx;
        int thrown = 0, after = 0;
        // Two failures in the same turn of the loop: told once.
        const auto failing = [&] {
            ++thrown;
            throw db::FbError(QStringLiteral("lock conflict on no wait transaction"), {db::gds::lock_conflict}, -901);
        };
        c.deliver(ctx, failing);
        QMetaObject::invokeMethod(&ctx, [&] {
            ++thrown;
            throw std::runtime_error("seconda");
        }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&ctx, [&] { ++after; }, Qt::QueuedConnection);
        ASSERT_NO_THROW(settle());
        EXPECT_EQ(thrown, 2);
        EXPECT_EQ(after, 1);  // the loop went on to the next event
        ASSERT_EQ(scripted.shown.size(), 1u) << scripted.texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(scripted.shown.front().text,
                  QStringLiteral("Si è verificato un errore imprevisto: l'operazione non è stata completata.\r"
                                 "lock conflict on no wait transaction"));
        EXPECT_EQ(scripted.shown.front().title, QStringLiteral("Attenzione"));

        // Once told, a later failure is told again.
        scripted.clear();
        QTimer::singleShot(0, &ctx, [] { throw std::logic_error("terza"); });
        ASSERT_NO_THROW(settle());
        ASSERT_EQ(scripted.shown.size(), 1u);
        EXPECT_TRUE(scripted.shown.front().text.endsWith(QStringLiteral("\rterza")));

        // A lost connection is told as every action tells it: in Italian,
        // with the way back, once until the connection is made again.
        db::ConnectionMade();
        const auto lost = [] {
            throw db::FbError(QStringLiteral("Error reading data from the connection."), {db::gds::net_read_err},
                              -902);
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            scripted.clear();
            c.deliver(ctx, lost);
            ASSERT_NO_THROW(settle());
            c.deliver(ctx, lost);
            ASSERT_NO_THROW(settle());
            ASSERT_EQ(scripted.shown.size(), 1u) << scripted.texts().join(QStringLiteral(" | ")).toStdString();
            EXPECT_EQ(scripted.shown.front().text, kLostHint);
            EXPECT_EQ(scripted.shown.front().title, QStringLiteral("Attenzione"));
            db::ConnectionMade();
        }
    }
}
