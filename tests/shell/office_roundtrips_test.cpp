// A working day over the network, counted: the real login dialog and main
// window on a private Firebird server, reached through a relay that counts
// the round trips of every action, and the contract list, editor, Mod. 69
// form and attachment dialog driven as a user drives them. Each action must
// stay within the round trips an office network allows, for a day of paper
// registrations and for a day of telematic ones (payment mode, deal group
// with its notes, deals with their parties and tax lines).

#include "office_day_fixture.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/mui/MuiGruppiNegoziPage.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"
#include "support/FbServer.h"
#include "support/Relay.h"
#include "support/TdmEnv.h"
#include "core/db/FbApi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace qrv;
using namespace qrv::test;

namespace {

// The round trips of an action: what it should cost, and the most it may
// on a day of paper and of telematic registrations.
struct Budget {
    const char* action;
    quint64 aim;
    quint64 paper;
    quint64 telematic;
};
// An action a day of that kind has not.
constexpr quint64 kNotInTheDay = ~quint64(0);

// Each action's aim for an office network, and the most it may cost
// now with each kind of registration: where the aim is not reached
// yet, what the program does today, so that no change makes an action
// dearer unnoticed.
const Budget kBudgets[] = {
    // The recovery of interrupted saves included (2 of them), and the
    // listening to the other workstations' changes on a connection of
    // its own, attached after the login's (its attach, 4, its channel
    // and the first queueing of the events, 4); the connection's
    // handshake takes one turn more now and then (43 or 44). The
    // secretaries and the banks are read where they are chosen, not at
    // the login.
    {"login", 40, 44, 44},
    // The first contract of the day also prepares the editor's
    // statements; its subject and deed come with its row, and so do the
    // secretary's names; the lock taken on it travels with its key. The
    // contract's parties and attachments are read; its deal groups,
    // Mod. 69 and F23 when their page shows. A telematic registration
    // lists the payment modes (2 more, the first time in the day).
    {"open a contract", 12, 7, 9},
    {"open a second contract", 8, 4, 4},
    {"open a third contract", 8, 6, 4},  // its subject is longer than the row carries (2 KB)
    {"open a contract of the other kind", 8, 6, 4},
    {"row click, editor never used", 0, 0, 0},
    {"row click", 0, 0, 0},
    {"row click, second", 0, 0, 0},
    {"back to the list", 1, 1, 1},
    // The first time in the day: each list prepared, then read; the
    // deal groups, then the deals of the one group (a paper
    // registration has no such page).
    {"the registration page shown", 4, 0, 4},
    {"the Mod. 69 page shown", 2, 2, kNotInTheDay},
    {"the F23 page shown", 2, 2, 2},
    {"the Mod. 69 page shown, a later contract", 1, 1, kNotInTheDay},
    // A small file travels inside the statement that writes it; the
    // row is not read back (its type's look-ups come from the list the
    // type was chosen in). The list of types, then one turn each, the
    // first time too: the attachment's key, the two inserts (sent with
    // their text) and the savepoint around the row (kept on its
    // release: the transaction's end ends it). A telematic registration
    // reads again the envelope's summary of its attachments (2 more).
    {"attach a file", 6, 6, 8},
    // The first time in the day: the frame of the page shown prepared,
    // then read; the other pages' frames when they show.
    {"open and cancel the Mod. 69 form", 5, 2, kNotInTheDay},
    {"open and cancel the Mod. 69 form again", 4, 1, kNotInTheDay},
    {"the Mod. 69 form's pages shown one by one", 7, 7, kNotInTheDay},
    // The two databases' connections checked, the parties (and, for a
    // telematic registration, the deals with their danti and aventi
    // causa) asked in one statement sent with its key, nothing written,
    // the transaction's end.
    {"save unchanged", 6, 4, 4},
    // With the attached document: the details asked as above, the
    // changed column sent with its text, both databases commit as one;
    // the row is not read back (nothing it shows depends on the change).
    {"save a change", 10, 10, 10},
};

class OfficeRoundTrips : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg = writeOfficeRegister(7, 3, 1, 3);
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

// A day of one kind of registration: its three detailed contracts opened,
// saved unchanged and saved with a document, and then one of the other kind.
class OfficeDayRoundTrips : public OfficeRoundTrips, public ::testing::WithParamInterface<Registration> {
protected:
    // What the editor shows of the kind: a telematic registration its
    // payment mode by name and, on its registration page (shown), its one
    // deal group's deal, with the deal's name; a paper one neither.
    void showsItsKind(TdlgContratti& e, Registration kind)
    {
        SCOPED_TRACE(registrationName(kind));
        const bool telematic = kind == Registration::Telematic;
        EXPECT_EQ(e.cbTelematico->isChecked(), telematic);
        EXPECT_EQ(!e.pnlMUI->isHidden(), telematic);
        if (!telematic)
            return;
        EXPECT_EQ(e.cbModPag->currentText(),
                  db::Query::scalar(dm->Database, dm->Transaction,
                                    "select DESCRIZIONE from TAB_MUI_MODPAG where CODICE = (select MUI_MODPAG from "
                                    "CONTRATTI where CONTRATTO_ID = :I)",
                                    {{"I", e.dataSet()->asInt(QStringLiteral("CONTRATTO_ID"))}})
                      .toString());
        ASSERT_NE(e.pgRegLiq->Embedded(), nullptr);
        EXPECT_FALSE(e.pgRegLiq->MultiGroupView());
        const QAbstractItemModel* deals = e.pgRegLiq->Embedded()->dgNegozi->model();
        ASSERT_EQ(deals->rowCount(), 1);
        EXPECT_EQ(deals->index(0, 0).data().toString(), QStringLiteral("7003"));
        EXPECT_EQ(deals->index(0, 1).data().toString(), QStringLiteral("NEGOZIO 7003"));
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, OfficeDayRoundTrips, ::testing::Values(Registration::Paper, Registration::Telematic),
                         [](const ::testing::TestParamInfo<Registration>& info) {
                             return std::string(registrationName(info.param));
                         });

TEST_P(OfficeDayRoundTrips, EveryActionOfTheDayWithinItsRoundTrips)
{
    const Registration kind = GetParam();
    const Registration other = kind == Registration::Paper ? Registration::Telematic : Registration::Paper;
    // A telematic registration files no Mod. 69: the editor has no page for it.
    const bool paperForms = kind == Registration::Paper;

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
    EXPECT_EQ(dm->ContrattiDataSet()->fetchedCount(), 7);
    // The list painted once more, as it is after the login (the texts of its
    // first screen read).
    day.window->grab();
    settleEvents();

    // Row clicks before the editor was ever used.
    const std::vector<int>& contracts = detailedOf(reg, kind);
    const int a = contracts[0], b = contracts[1], c = contracts[2];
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
                 const int i = reg.numberOf(a);
                 EXPECT_EQ(e.mOggetto->toPlainText(), subjectText(i));
                 EXPECT_EQ(e.mTestoAtto->toPlainText(),
                           kind == Registration::Telematic ? deedText(i).toUpper() : deedText(i));
                 EXPECT_EQ(e.eSegretario->text(), QStringLiteral("VERDI"));
                 EXPECT_EQ(e.eSegretarioNome->text(), QStringLiteral("ANNA"));
                 // The pages that read their lists when they first show.
                 begin();
                 e.SelectSection(Section::RegLiq);
                 end("the registration page shown");
                 showsItsKind(e, kind);
                 if (paperForms) {
                     begin();
                     e.SelectSection(Section::Modello69);
                     end("the Mod. 69 page shown");
                     EXPECT_EQ(e.dgMod69->model()->rowCount(), 2);
                 }
                 begin();
                 e.SelectSection(Section::ModF23);
                 end("the F23 page shown");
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

    // A second contract: the Mod. 69 form opened and cancelled (a paper
    // registration), saved unchanged.
    begin();
    day.edit(b, [&] { end("open a second contract"); },
             [&](TdlgContratti& e) {
                 EXPECT_EQ(e.dgSoggetti->model()->rowCount(), 3);
                 e.SelectSection(Section::RegLiq);
                 showsItsKind(e, kind);
                 if (paperForms) {
                     begin();
                     e.SelectSection(Section::Modello69);
                     end("the Mod. 69 page shown, a later contract");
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
                 }
                 begin();
                 e.Salva();
                 return e.result();
             });
    end("save unchanged");
    EXPECT_TRUE(env.ui.shown.empty()) << shown();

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
                 e.SelectSection(Section::RegLiq);
                 showsItsKind(e, kind);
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
    EXPECT_TRUE(env.ui.shown.empty()) << shown();

    // A contract of the other kind, later in the day.
    begin();
    day.edit(detailedOf(reg, other)[1], [&] { end("open a contract of the other kind"); },
             [&](TdlgContratti& e) {
                 EXPECT_EQ(e.dgSoggetti->model()->rowCount(), 3);
                 e.SelectSection(Section::RegLiq);
                 showsItsKind(e, other);
                 e.aAnnulla->trigger();
                 return e.result();
             });
    EXPECT_TRUE(env.ui.shown.empty()) << shown();

    std::string report;
    for (const auto& [action, n] : counted)
        report += "  " + action + ": " + std::to_string(n) + "\n";
    std::printf("round trips per action, a day of %s registrations:\n%s", registrationName(kind), report.c_str());

    for (const Budget& budget : kBudgets) {
        const quint64 limit = kind == Registration::Paper ? budget.paper : budget.telematic;
        if (limit == kNotInTheDay) {
            EXPECT_FALSE(counted.count(budget.action)) << budget.action;
            continue;
        }
        ASSERT_TRUE(counted.count(budget.action)) << budget.action;
        const quint64 n = counted[budget.action];
        EXPECT_LE(n, limit) << budget.action;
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

TEST_F(OfficeRoundTrips, WhatAnotherWorkstationChangedIsInTheEditorAtItsNextOpen)
{
    // The secretary's names come with the contract's row, the deals with
    // the registration page: both as another workstation left them.
    ASSERT_TRUE(day.login(connection)) << shown();
    const int c = reg.telematic[1];
    const auto open = [&](const std::function<void(TdlgContratti&)>& look) {
        day.edit(c, nullptr, [&](TdlgContratti& e) {
            look(e);
            e.aAnnulla->trigger();
            return e.result();
        });
    };
    open([](TdlgContratti& e) {
        EXPECT_EQ(e.eSegretario->text(), QStringLiteral("VERDI"));
        e.SelectSection(Section::RegLiq);
        EXPECT_EQ(e.pgRegLiq->Embedded()->dgNegozi->model()->index(0, 1).data().toString(),
                  QStringLiteral("NEGOZIO 7003"));
    });
    {
        db::Database other;
        other.open(server.workstation(connection.path));
        db::Transaction t(other);
        db::Query::run(other, t, "update SOGGETTI set RAG_SOC = 'VERDI BIANCHI' where TIPO_SOGGETTO = 'SEGRET'");
        db::Query::run(other, t, "insert into TAB_CODICI_NEGOZIO (CODICE, DESCRIZIONE) values ('1001', 'VENDITA')");
        db::Query::run(other, t,
                       "update MUI_NEGOZI set CODICE_NEGOZIO = '1001' where MUI_GRUPPI_NEGOZI_ID in "
                       "(select MUI_GRUPPI_NEGOZI_ID from MUI_GRUPPI_NEGOZI where CONTRATTO_ID = :C)",
                       {{"C", c}});
        t.commit();
    }
    settleEvents();
    open([](TdlgContratti& e) {
        EXPECT_EQ(e.eSegretario->text(), QStringLiteral("VERDI BIANCHI"));
        e.SelectSection(Section::RegLiq);
        EXPECT_EQ(e.pgRegLiq->Embedded()->dgNegozi->model()->index(0, 1).data().toString(),
                  QStringLiteral("VENDITA"));
    });
    EXPECT_TRUE(env.ui.shown.empty()) << shown();
}
