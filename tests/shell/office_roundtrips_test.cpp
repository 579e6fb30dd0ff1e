// A working day over the network, counted: the real login dialog and main
// window on a private Firebird server, reached through a relay that counts
// the round trips of every action, and the contract list, editor, Mod. 69
// form and attachment dialog driven as a user drives them. Each action must
// stay within the round trips an office network allows.

#include "office_day_fixture.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "support/FbServer.h"
#include "support/Relay.h"
#include "support/TdmEnv.h"
#include "core/db/FbApi.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace qrv;
using namespace qrv::test;

namespace {

// The round trips of an action: what it should cost, and the most it may.
struct Budget {
    const char* action;
    quint64 aim;
    quint64 limit;
};

class OfficeRoundTrips : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg = writeOfficeRegister(4, 3, 1);
        // The signed deeds in this year's document database, which the
        // server holds beside the register.
        const QString signedFile = env.folder() + QStringLiteral("/atto.pdf.p7m");
        {
            QFile f(signedFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("0\x80\x06\x09").append(QByteArray(3000, 'x')));
        }
        ASSERT_TRUE(writeSignedFiles(reg, signedFile)) << dm->FileStorage->LastCommitError.toStdString();
        dm->FileStorage->Disconnect();
        dm->CloseDatabase();
        connection.server = relay.host();
        connection.path = server.copyDatabase(env.dbPath(), QStringLiteral("QRV.FDB"));
        QDirIterator yearly(env.folder(), {QStringLiteral("QRVFS_*.FDB")}, QDir::Files, QDirIterator::Subdirectories);
        int copied = 0;
        for (; yearly.hasNext(); ++copied) {
            const QFileInfo file(yearly.next());
            server.copyDatabase(file.filePath(), file.fileName());
        }
        ASSERT_EQ(copied, 1);
        connection.dbPassword = server.sysdbaPassword();
        LocalSettings.Directory.FileTempDir = env.folder() + QLatin1Char('/');
    }
    void TearDown() override
    {
        day.logout();
        LocalSettings.Directory.FileTempDir.clear();
    }

    // Starts counting an action.
    void begin()
    {
        static Relay* counting = nullptr;
        counting = &relay;
        db::setSqlTraceProbe([]() -> unsigned long long { return counting->roundTrips(); });
        relay.resetCount();
        if (db::sqlTraceOn())
            std::fprintf(stderr, "[sql] ==== begin\n");
    }
    // Ends it: the round trips it took, kept for the report.
    quint64 end(const char* action)
    {
        settleEvents();
        if (db::sqlTraceOn())
            std::fprintf(stderr, "[sql] ==== %s: %llu round trips\n", action,
                         static_cast<unsigned long long>(relay.roundTrips()));
        return counted[action] = relay.roundTrips();
    }
    std::string shown() const { return env.ui.texts().join(QLatin1Char('|')).toStdString(); }

    TdmEnv env;
    FbServer server;
    Relay relay{server.port()};
    OfficeRegister reg;
    OfficeConnection connection;
    OfficeDay day{env.ui};
    std::map<std::string, quint64> counted;
};

} // namespace

TEST_F(OfficeRoundTrips, EveryActionOfTheDayWithinItsRoundTrips)
{
    // The first login after the program's installation checks the
    // database's structure and creates this year's document archive: the
    // day counted is an ordinary one, after that.
    ASSERT_TRUE(day.login(connection)) << shown();
    day.logout();

    // Log in, to the first paint of the main window with its contract list,
    // the recovery of interrupted saves included (its share is shown).
    begin();
    ASSERT_TRUE(day.login(connection)) << shown();
    end("login");
    begin();
    dm->FileStorage->RecoverInDoubt();
    end("recovery of interrupted saves (within the login)");
    EXPECT_EQ(dm->ContrattiDataSet()->fetchedCount(), 4);
    // The list painted once more, as it is after the login (the texts of its
    // first screen read).
    day.window->grab();
    settleEvents();

    // Row clicks before the editor was ever used.
    const int a = reg.detailed[0], b = reg.detailed[1], c = reg.detailed[2];
    begin();
    EXPECT_TRUE(day.click(reg.oldest));
    EXPECT_TRUE(day.click(c));
    end("row click, editor never used");

    // The first contract: opened, looked at, closed.
    begin();
    day.edit(a, [&] { end("open a contract"); },
             [&](TdlgContratti& e) {
                 EXPECT_EQ(e.dgSoggetti->model()->rowCount(), kPartiesOfTheNewest);
                 EXPECT_EQ(e.dgAllegati->model()->rowCount(), 2);
                 EXPECT_EQ(e.mOggetto->toPlainText(), subjectText(4));
                 EXPECT_EQ(e.mTestoAtto->toPlainText(), deedText(4));
                 EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
                 EXPECT_EQ(e.dgModF23->model()->rowCount(), 1);
                 begin();
                 e.aAnnulla->trigger();
                 return e.result();
             });
    end("back to the list");
    EXPECT_TRUE(env.ui.shown.empty()) << shown();

    // Other rows of the list, after the editor was used.
    begin();
    EXPECT_TRUE(day.click(reg.oldest));
    end("row click");
    begin();
    EXPECT_TRUE(day.click(c));
    end("row click, second");

    // A second contract: the Mod. 69 form opened and cancelled, saved unchanged.
    begin();
    day.edit(b, [&] { end("open a second contract"); },
             [&](TdlgContratti& e) {
                 EXPECT_EQ(e.dgSoggetti->model()->rowCount(), 3);
                 EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
                 begin();
                 day.openAndCancelMod69(e);
                 end("open and cancel the Mod. 69 form");
                 EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
                 begin();
                 day.openAndCancelMod69(e);
                 end("open and cancel the Mod. 69 form again");
                 // Each page of the form reads its frame when it shows.
                 begin();
                 day.openAndCancelMod69(e, [](TdlgMod69& f) {
                     EXPECT_EQ(f.dgQB->model()->rowCount(), 1);
                     for (QTableView* frame : {f.dgQC, f.dgQD}) {
                         f.pages->setCurrentIndex(f.pages->currentIndex() + 1);
                         settleEvents();
                         EXPECT_EQ(frame->model()->rowCount(), 1) << frame->objectName().toStdString();
                     }
                     f.pages->setCurrentIndex(f.pages->currentIndex() + 1);
                     settleEvents();
                     EXPECT_EQ(f.dgDeleganti->model()->rowCount(), 0);
                 });
                 end("the Mod. 69 form's pages shown one by one");
                 begin();
                 e.Salva();
                 return e.result();
             });
    end("save unchanged");

    // A third: a file attached, a field changed, saved.
    const QString file = env.folder() + QStringLiteral("/planimetria.pdf");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 planimetria");
    }
    begin();
    day.edit(c, [&] { end("open a third contract"); },
             [&](TdlgContratti& e) {
                 begin();
                 EXPECT_TRUE(day.attach(e, reg.tipAllegato, file)) << shown();
                 end("attach a file");
                 EXPECT_EQ(e.dgAllegati->model()->rowCount(), 3);
                 // The new row shows its type as the database has it.
                 db::DataSet* attached = ContrattiAllegatiDataSet();
                 EXPECT_EQ(attached->asString(QStringLiteral("FILE_NAME")), QStringLiteral("planimetria.pdf"));
                 EXPECT_EQ(attached->asString(QStringLiteral("LK_TIP_ALLEGATO")),
                           db::Query::scalar(dm->Database, dm->Transaction,
                                             "select DESCRIZIONE from TIP_ALLEGATI where TIP_ALLEGATO_ID = :T",
                                             {{"T", reg.tipAllegato}})
                               .toString());
                 e.eCig->setText(QStringLiteral("Z0000000001"));
                 begin();
                 e.Salva();
                 return e.result();
             });
    end("save a change");
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction,
                                "select NUMERO_CIG from CONTRATTI where CONTRATTO_ID = :I", {{"I", c}})
                  .toString(),
              "Z0000000001");
    EXPECT_EQ(db::Query::scalar(dm->Database, dm->Transaction,
                                "select count(*) from CONTRATTI_ALLEGATI where CONTRATTO_ID = :I", {{"I", c}})
                  .toInt(),
              3);

    std::string report;
    for (const auto& [action, n] : counted)
        report += "  " + action + ": " + std::to_string(n) + "\n";
    std::printf("round trips per action:\n%s", report.c_str());

    // Each action's aim for an office network, and the most it may cost
    // now: where the aim is not reached yet, what the program does today,
    // so that no change makes an action dearer unnoticed.
    const Budget budgets[] = {
        // The recovery of interrupted saves included (2 of them), and the
        // listening to the other workstations' changes on a connection of
        // its own, attached beside the login's (its attach, 4, its channel
        // and the first queueing of the events, 4); the connection's
        // handshake takes one turn more now and then (43 or 44). The
        // secretaries and the banks are read where they are chosen, not at
        // the login.
        {"login", 40, 44},
        // The first contract of the day also prepares the editor's
        // statements; its subject and deed come with its row, and the lock
        // taken on it travels with its key. A paper registration does not
        // list the payment modes (a telematic one reads them, 2 more).
        {"open a contract", 12, 12},
        {"open a second contract", 10, 6},
        {"open a third contract", 10, 6},
        {"row click, editor never used", 0, 0},
        {"row click", 0, 0},
        {"row click, second", 0, 0},
        {"back to the list", 1, 1},
        // A small file travels inside the statement that writes it; the
        // row is not read back (its type's look-ups come from the list the
        // type was chosen in). The list of types, then one turn each, the
        // first time too: the attachment's key, the two inserts (sent with
        // their text) and the savepoint around the row (kept on its
        // release: the transaction's end ends it).
        {"attach a file", 6, 6},
        // The first time in the day: the frame of the page shown prepared,
        // then read; the other pages' frames when they show.
        {"open and cancel the Mod. 69 form", 5, 2},
        {"open and cancel the Mod. 69 form again", 4, 1},
        {"the Mod. 69 form's pages shown one by one", 7, 7},
        // The two databases' connections checked, nothing written, the
        // transaction's end.
        {"save unchanged", 6, 3},
        // With the attached document: both databases commit as one; the
        // row is not read back (nothing it shows depends on the change).
        {"save a change", 10, 10},
    };
    for (const Budget& budget : budgets) {
        ASSERT_TRUE(counted.count(budget.action)) << budget.action;
        const quint64 n = counted[budget.action];
        EXPECT_LE(n, budget.limit) << budget.action;
        if (n > budget.aim)
            std::printf("  %s: %llu round trips, aim %llu\n", budget.action, static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(budget.aim));
    }
}

TEST_F(OfficeRoundTrips, AUserOrOfficeAddedOnAnotherWorkstationIsInTheEditorAtItsNextOpen)
{
    ASSERT_TRUE(day.login(connection)) << shown();
    const int c = reg.detailed[0];
    const auto items = [](const QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    QStringList users, offices;
    // Opens the contract and closes it; its round trips to the first paint.
    const auto open = [&](const char* action) {
        begin();
        day.edit(c, [&] { end(action); },
                 [&](TdlgContratti& e) {
                     users = items(e.cbUtente);
                     offices = items(e.cbUfficio);
                     e.aAnnulla->trigger();
                     return e.result();
                 });
        return counted[action];
    };
    open("first open");
    const quint64 unchanged = open("open, nothing changed");
    EXPECT_FALSE(users.contains(QStringLiteral("NUOVA.UTENTE")));

    // Another workstation adds a user and an office.
    const quint64 usersBefore = dm->Database.changes(Tdm::kUtentiEvent);
    const quint64 officesBefore = dm->Database.changes(Tdm::kUfficiEvent);
    {
        db::Database other;
        other.open(server.workstation(connection.path));
        db::Transaction t(other);
        db::Query::run(other, t,
                       "insert into UTENTI (UTENTE_ID, USERNAME, PROFILO, ABILITATO) "
                       "values (9001, 'NUOVA.UTENTE', 'O', 'S')");
        db::Query::run(other, t,
                       "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (9001, 'UFFICIO NUOVO')");
        t.commit();
    }
    QElapsedTimer told;
    told.start();
    while ((dm->Database.changes(Tdm::kUtentiEvent) == usersBefore
            || dm->Database.changes(Tdm::kUfficiEvent) == officesBefore)
           && told.elapsed() < 5000)
        settleEvents();
    open("open after the change");
    EXPECT_TRUE(users.contains(QStringLiteral("NUOVA.UTENTE"))) << users.join(',').toStdString();
    EXPECT_TRUE(offices.contains(QStringLiteral("UFFICIO NUOVO"))) << offices.join(',').toStdString();
    // Read once: the next open costs what an open costs when nothing changed.
    EXPECT_EQ(open("open again"), unchanged);
    EXPECT_TRUE(env.ui.shown.empty()) << shown();
}
