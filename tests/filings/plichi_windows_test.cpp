// The envelope list, its editor and the contract picker, driven through the
// scripted UI seams on a real database: numbering (also two workstations at
// once), profile limits, the editor's checks, creation from a contract,
// "Crea plico XML" and save, cancel after creation, post failures, the
// picker's filters and M.U.I. check, the delete guard of contracts, and
// pictures of the windows (QRV_SHOTS).
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/db/DataSet.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "filings/Tdlgsegnalazioni.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/PlicoEditorLogic.h"
#include "filings/mui/PlicoXML.h"
#include "filings/mui/TdlgPlichiMUI_XML.h"
#include "filings/mui/TdlgSelectContratti.h"
#include "filings/mui/TfrmPlichiMUI_XML.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "shell/WorkspaceRegistry.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"
#include "filings/plico_fixture.h"
#include "signing/SigningFixtures.h"
#include "signing/HttpsClient.h"
#include "signing/SignFile.h"
#include "signing/SignNames.h"
#include "signing/TdlgPKCS11CertStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QProcess>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>

using namespace qrv;
using namespace qrv::test;

namespace {

// A small file in the test's folder; its path.
QString writeFile(const QString& path, const QByteArray& content)
{
    // The path comes back only after the content is written in full; a failed open or a short
    // write gives an empty string. Callers assert on the result, so a missing file stops the test
    // before a dialog is asked to use it. QFile closes when it goes out of scope, so the content
    // is on disk by the time the caller has the path.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}

// Reads through the data module's own transaction, so it also sees changes of this connection that
// are not committed yet. A null result converts to 0, which makes 0 mean either "none" or "null".
// Tests that must prove a commit read through env.openSecond() instead.
int scalarInt(const QString& sql, const QVariantMap& params = {})
{
    return db::Query::scalar(dm->Database, dm->Transaction, sql, params).toInt();
}

// A contract that passes the data module's M.U.I. check.
int readyContract(const plico::Fixture& f, const QString& numero, const QVariantMap& more = {})
{
    // The defaults go in first and the caller's fields are inserted after them, so an entry in
    // more replaces a default of the same name. The picker test uses this to blank
    // MUI_REPERTORIO_N2 with a null QVariant and get a contract that fails the check.
    QVariantMap m{{"MUI_REPERTORIO_N2", "1"}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        m.insert(it.key(), it.value());
    const int c = plico::contratto(numero, QDate(2024, 5, 1), f.segretario, m);
    // The order of these inserts matters: da() takes a and b, the ids of the contract's own
    // subject rows, not f.rossi and f.bianchi. The subjects must therefore be attached to the
    // contract first, as the group must exist before the negozio and the negozio before its tax
    // row. No commit is issued here; callers that need one do it themselves.
    const int a = plico::contrattoSoggetto(c, f.rossi, {{"STATO_CIVILE", "2"}});
    const int b = plico::contrattoSoggetto(c, f.bianchi, {{"STATO_CIVILE", "1"}});
    const int g = plico::gruppo(c, 1, QString(), 0);
    const int n = plico::negozio(g, QStringLiteral("1101"), 1000, 0);
    plico::da(n, QStringLiteral("D"), a);
    plico::da(n, QStringLiteral("A"), b);
    plico::tassa(n, QStringLiteral("9814"), 9, 90);
    return c;
}

// Stores an envelope behind the editor's back: the number is taken as given and the counter in
// CONF is not asked. It returns PLICHI_MUI_ID, which is not the envelope number progr. Bank and
// official stay unset while telematic payment is enabled, so a test that goes on to create or save
// such a draft calls payWithFixtureBank first.
int insertPlico(int progr, int utente, int ufficio, const QString& stato = QStringLiteral("B"))
{
    const int id = plico::nextId("GEN_PLICHI_MUI_ID");
    plico::insert(QStringLiteral("PLICHI_MUI"), {{"PLICHI_MUI_ID", id},
                                                 {"PROGR", progr},
                                                 {"UTENTE_ID", utente},
                                                 {"UFFICIO_ID", ufficio},
                                                 {"STATO", stato},
                                                 {"DATATIME_CREAZIONE", QDateTime(QDate(2024, 6, 1), QTime(10, 0))},
                                                 {"DISABILITA_PAGAMENTO_TELEMATICO", "N"}});
    return id;
}

// The order number is the caller's choice, so tests can build sequences with gaps, such as 1 and
// 3, which tell "highest plus one" from "count plus one".
void addToPlico(int plicoId, int contrattoId, int nord)
{
    plico::insert(QStringLiteral("PLICHI_MUI_CONTRATTI"), {{"PLICHI_MUI_CONTRATTI_ID", plico::nextId("GEN_PLICHI_MUI_CONTRATTI_ID")},
                                                           {"PLICHI_MUI_ID", plicoId},
                                                           {"CONTRATTO_ID", contrattoId},
                                                           {"NORD", nord}});
}

// The main database refuses every commit while the context variable
// RIFIUTA of that namespace ("USER_TRANSACTION" or "USER_SESSION") is '1'.
void refuseCommitsOnRequest(const char* contextNamespace)
{
    // Firebird carries out DDL at commit, so the exception is committed before the trigger that
    // names it is created.
    db::Query::exec(dm->Database, dm->Transaction, QStringLiteral("create exception E_COMMIT_RIFIUTATO 'commit rifiutato'"));
    dm->Transaction.commitRetaining();
    // The namespace decides how long the switch lasts: USER_TRANSACTION belongs to one
    // transaction, USER_SESSION to the whole connection. While the variable is unset,
    // rdb$get_context gives null, the comparison with '1' is not true and commits go through, so
    // installing the trigger does not disturb the rest of the test.
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("create trigger T_COMMIT_RIFIUTATO on transaction commit as begin "
                                   "if (rdb$get_context('%1', 'RIFIUTA') = '1') then "
                                   "exception E_COMMIT_RIFIUTATO; end")
                        .arg(QLatin1String(contextNamespace)));
    dm->Transaction.commitRetaining();
}

// GoogleTest builds a new fixture for each test, but the data sets, the settings, the hooks and
// the filter variables used here are global. Tests drive modal windows by queueing functions in
// env.ui.dialogScripts before the call that opens the window; the function plays the user and its
// return value is the dialog's result. Answers to questions and to file dialogs are queued in the
// same way, and env.ui records the texts shown.
class PlichiWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs(QStringLiteral("A"));
        // Both folders lie in the environment's own folder, so envelope files of one test are not
        // mixed with others. Only the XML folder is created here; the test that really signs
        // creates the signed folder itself.
        LocalSettings.Directory.FilePlichiMUI_XMLDir = env.folder() + QStringLiteral("/plichi");
        LocalSettings.Directory.FileSignedDir = env.folder() + QStringLiteral("/firmati");
        QDir().mkpath(LocalSettings.Directory.FilePlichiMUI_XMLDir);
        // The yearly document archive a new envelope selects.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(QDate::currentDate().year()));
        // The fixture rows come first because the configuration updates below store the ids of its
        // bank and its official.
        f = plico::standard();
        // The office ids are fixed at 1 and 2 because the tests pass these numbers literally to
        // insertPlico, and FilterPlichiUfficioID is set to 1 below.
        plico::insert(QStringLiteral("UFFICI"), {{"UFFICIO_ID", 1}, {"DENOMINAZIONE", "SEGRETERIA GENERALE"}});
        plico::insert(QStringLiteral("UFFICI"), {{"UFFICIO_ID", 2}, {"DENOMINAZIONE", "UFFICIO CONTRATTI"}});
        dm->Transaction.commitRetaining();
        // The envelope's defaults come from the configuration.
        db::Query::exec(dm->Database, dm->Transaction, QStringLiteral("update CONF set VAL_INT = :V where PARAM = 'BANCA_ID'"),
                        {{"V", f.banca}});
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("update CONF set VAL_INT = :V where PARAM = 'SEGRETARIO_ID'"), {{"V", f.segretario}});
        dm->Transaction.commitRetaining();
        // These variables outlive a test in the same process, and two tests switch signing on.
        // Resetting them here keeps the outcome independent of the order in which tests run.
        PlicoXMLFirmaDigitale = false;
        FilterPlichiUfficioID = 1;
        FilterUtenteID = 0;
    }
    // GoogleTest calls this before the fixture's members are destroyed, so the shared data set is
    // closed while env still exists.
    void TearDown() override { PlicoMUIDataSet()->close(); }
    // The fixture's bank and official on a stored envelope, committed.
    void payWithFixtureBank(int plicoId)
    {
        // With telematic payment enabled, a missing bank is reported as a mandatory field, so
        // envelopes made by insertPlico need this before the editor accepts them. The commit at
        // the end also covers the envelope and contract rows the test inserted just before, which
        // is why several tests have no commit of their own.
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("update PLICHI_MUI set BANCA_ID = :B, PUBBLICO_UFFICIALE_ID = :S "
                                       "where PLICHI_MUI_ID = :I"),
                        {{"B", f.banca}, {"S", f.segretario}, {"I", plicoId}});
        dm->Transaction.commitRetaining();
    }
    // A new envelope for a ready contract numbered numero, with its XML file
    // created; then does what the test asks in the open editor and closes
    // it as the test's steps leave it.
    struct NewEnvelope {
        // The value NewPlico returned: above 0 when the editor saved the envelope, 0 when it was
        // cancelled.
        int key = 0;
        int contratto = 0;
        QString created;  // the XML file written by "Crea plico XML"
        // The number the editor showed right after creation. It is copied out because the dialog
        // no longer exists when the test looks the envelope up.
        int progr = 0;
    };
    // Queues a script, then opens the editor through NewPlico, which runs that script before it
    // returns; capturing out and then by reference relies on this. The file name and the number
    // are copied before then is called, so they survive whatever the test does to the dialog. The
    // script returns dlg.result(), so the outcome is the one set by the button the test clicked.
    NewEnvelope newEnvelopeCreated(const QString& numero, const std::function<void(TdlgPlichiMUI_XML&)>& then)
    {
        NewEnvelope out;
        TfrmPlichiMUI_XML frame;
        frame.OpenData();
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
            // Shown explicitly so that isVisible() tells whether the editor is still open. Without
            // this it would be false from the start, and a refused save could not be told from a
            // completed one.
            dlg.show();
            dlg.bCreaPlicoClick();
            out.created = dlg.XMLFileName;
            out.progr = dlg.edProgr->value();
            then(dlg);
            return dlg.result();
        });
        // The contract is handed over through FContrattoID and committed before NewPlico, which
        // builds the envelope around it. The empty type asks for an ordinary registration; "I"
        // would ask for a debt integration.
        out.contratto = readyContract(f, numero);
        frame.FContrattoID = out.contratto;
        dm->Transaction.commitRetaining();
        out.key = frame.NewPlico(QString());
        return out;
    }

    // Declared before f, so the environment is constructed first and destroyed last.
    TdmEnv env;
    plico::Fixture f;
};

// ------------------------------------------------------------ data routines

TEST_F(PlichiWindows, NumbersAreReservedAndNeverGivenTwice)
{
    // The expected numbers follow the higher of the last reserved and the highest stored number,
    // plus one. With 41 stored the first call gives 42; 42 is then reserved though not stored, so
    // the second gives 43; after 100 is stored the third gives 101.
    insertPlico(41, 1, 1);
    dm->Transaction.commitRetaining();
    EXPECT_EQ(PlichiMUI_Get_Num_Prog(), 42);
    // Asked again before 42 was stored: the next one, not 42 again.
    EXPECT_EQ(PlichiMUI_Get_Num_Prog(), 43);
    // A higher number stored by hand moves the proposal past it.
    insertPlico(100, 1, 1);
    dm->Transaction.commitRetaining();
    EXPECT_EQ(PlichiMUI_Get_Num_Prog(), 101);

    // The order number inside an envelope starts at 1 when it has no contracts. With 1 and 3 in
    // use the next is 4, the highest plus one; counting the rows would give 3, which is taken.
    const int plicoId = insertPlico(7, 1, 1);
    EXPECT_EQ(PlichiMUI_Num_Ord(plicoId), 1);
    addToPlico(plicoId, f.c1, 1);
    addToPlico(plicoId, f.c2, 3);
    EXPECT_EQ(PlichiMUI_Num_Ord(plicoId), 4);
}

TEST_F(PlichiWindows, TwoWorkstationsAskingAtOnceGetDifferentNumbers)
{
    // Taking a number first gives a known starting point, from which the numbers of the other
    // workstation and of this one are worked out.
    const int first = PlichiMUI_Get_Num_Prog();
    ASSERT_GT(first, 0);
    // Another workstation is taking the next number and has not committed yet.
    auto other = env.openSecond();
    db::TxOptions o;
    o.wait = true;
    db::Transaction otherTr(*other, o);
    // The update is left uncommitted, so the other workstation keeps the counter's row locked. Its
    // value is first + 1: with first = 1 it writes 2, and this workstation must then get 3.
    const int othersNumber = first + 1;
    db::Query::exec(*other, otherTr, QStringLiteral("update CONF set VAL_INT = :V where PARAM = :P"),
                    {{"V", othersNumber}, {"P", QString::fromLatin1(kPlichiProgrKey)}});
    // Written by the asking thread while the main thread reads it, hence atomic. Zero can mean "no
    // answer yet" because a successful call gives a number above 0.
    std::atomic<int> mine{0};
    // The request needs its own thread because it blocks until otherTr commits, and that commit is
    // made by this thread. Until join() the main thread touches only the second connection,
    // leaving the data module to the asker.
    std::thread asker([&] { mine = PlichiMUI_Get_Num_Prog(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(mine.load(), 0) << "the second asker must wait for the first";
    otherTr.commit();
    asker.join();
    // One past the number the other workstation committed, so the waiting call went on from the
    // new value and not from the one it could see when it started. No message is expected, since
    // the wait ended in time.
    EXPECT_EQ(mine.load(), othersNumber + 1);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('\n').toStdString();
}

TEST_F(PlichiWindows, CounterHeldTooLongByAnotherWorkstationGivesUpWithAMessage)
{
    const int first = PlichiMUI_Get_Num_Prog();
    ASSERT_GT(first, 0);
    // A workstation stuck between its update of the counter and its commit.
    auto other = env.openSecond();
    db::Transaction stuck(*other);
    // Setting VAL_INT to itself changes no value, yet it still locks the row as a real reservation
    // would. The later rollback therefore leaves the counter exactly where it was.
    db::Query::exec(*other, stuck, QStringLiteral("update CONF set VAL_INT = VAL_INT where PARAM = :P"),
                    {{"P", QString::fromLatin1(kPlichiProgrKey)}});
    env.ui.clear();
    // Nobody releases the row during this call, so it has to give up by itself. Zero means that no
    // number was given, and callers must not use it as one.
    EXPECT_EQ(PlichiMUI_Get_Num_Prog(), 0);
    ASSERT_EQ(env.ui.shown.size(), 1u) << env.ui.texts().join('\n').toStdString();
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Il numero progressivo di invio è in uso da un'altra postazione, che "
                                                "non lo ha ancora rilasciato.\rRiprovare tra qualche istante."));
    // Once it lets go, the next number comes at once.
    stuck.rollback();
    env.ui.clear();
    // The failed attempt has used up nothing: the result is first + 1, as if it had not been made.
    EXPECT_EQ(PlichiMUI_Get_Num_Prog(), first + 1);
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST_F(PlichiWindows, ListFollowsProfile)
{
    // The operator (user 2) owns envelopes in both offices. The user with profile D (user 3) owns
    // none and is assigned to office 2 alone, so whatever that user sees must come from the
    // office.
    plico::insert(QStringLiteral("UTENTI"), {{"UTENTE_ID", 2}, {"USERNAME", "OPER"}, {"PROFILO", "O"}});
    plico::insert(QStringLiteral("UTENTI"), {{"UTENTE_ID", 3}, {"USERNAME", "DIRIG"}, {"PROFILO", "D"}});
    plico::insert(QStringLiteral("UTENTI_UFFICI"), {{"UTENTE_UFFICIO_ID", plico::nextId("GEN_UTENTI_UFFICI_ID")},
                                                    {"UTENTE_ID", 3},
                                                    {"UFFICIO_ID", 2}});
    insertPlico(1, 1, 1);
    insertPlico(2, 2, 1);
    insertPlico(3, 1, 2, QStringLiteral("C"));
    insertPlico(4, 2, 2);
    struct Case {
        const char* profile;
        int user;
        QString stato;
        QList<int> progr;
    };
    // Expected numbers, highest first. User 1 with profile A sees all four envelopes, or just
    // number 3 when filtered on state C. User 2 with profile O sees 4 and 2, the ones he owns.
    // User 3 with profile D sees 4 and 3, the ones of office 2, whoever made them.
    const Case cases[] = {{"A", 1, {}, {4, 3, 2, 1}},
                          {"A", 1, QStringLiteral("C"), {3}},
                          {"O", 2, {}, {4, 2}},
                          {"D", 3, {}, {4, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        env.loginAs(QString::fromLatin1(c.profile), c.user);
        // The two zeros leave the other filters open, so differences between the cases come from
        // the profile and the state alone.
        ASSERT_TRUE(PlichiMUIOpen(c.stato, 0, 0));
        db::DataSet* ds = PlicoMUIDataSet();
        QList<int> got;
        for (int r = 0; r < ds->recordCount(); ++r)
            got << ds->valueAt(r, ds->fieldIndex(QStringLiteral("PROGR"))).toInt();
        EXPECT_EQ(got, c.progr);
    }
    // The state must travel as a bound parameter and not as a quoted literal in the SQL text.
    const PlichiQuery q = BuildPlichiMUIQuery(QStringLiteral("B"), 2, 1, 3, QStringLiteral("D"));
    EXPECT_FALSE(q.sql.contains(QStringLiteral("'B'")));
    EXPECT_EQ(q.params.size(), 4);
}

TEST_F(PlichiWindows, EditorChecksAndControls)
{
    // change edits an input that is otherwise complete, and lines holds the exact warnings
    // expected, in order. An empty list means the envelope is accepted.
    struct Case {
        const char* what;
        std::function<void(PlicoCheckInput&)> change;
        QStringList lines;
    };
    // The table also fixes where rules stop. The emptied input in state B gets the four mandatory
    // fields but no complaint about contracts, which is tied to state C. Disabled payment lifts
    // the need for a bank. A PEC address made of one space counts as missing.
    const std::vector<Case> cases = {
        {"complete", [](PlicoCheckInput&) {}, {}},
        {"empty", [](PlicoCheckInput& i) { i = PlicoCheckInput(); i.stato = "B"; },
         {"NR. INVIO campo obligatorio", "UTENTE campo obligatorio", "UFFICIO campo obligatorio",
          "CONVENZIONE BANCARIA campo obligatorio"}},
        {"payment disabled needs no bank", [](PlicoCheckInput& i) { i.pagamentoDisabilitato = true; i.bancaId = 0; }, {}},
        {"PEC accepted without address", [](PlicoCheckInput& i) { i.accettazionePec = true; i.pecUfficiale = " "; },
         {"E-mail (P.E.C.): campo obligatorio"}},
        {"completed registration without contracts", [](PlicoCheckInput& i) { i.stato = "C"; i.contratti = 0; },
         {"Almeno un atto deve essere inserito nella richiesta;"}},
        {"debt integration", [](PlicoCheckInput& i) { i.integrazione = true; i.importiAggiuntivi = true; },
         {"CODICE RICHIESTA ATTO non impostato;", "IMPORTO DEBITO non impostato correttamente;",
          "IMPORTI AGGIUNTIVI non impostati;"}},
        {"debt integration with one additional amount",
         [](PlicoCheckInput& i) {
             // The counterpart of the case above: the code and a debt above 0 clear the first two
             // warnings, and a single additional amount of 0.01 clears the third. The other
             // additional amounts may stay at zero.
             i.integrazione = true;
             i.codiceAttoRichiesta = "X";
             i.importoDebito = 1;
             i.importiAggiuntivi = true;
             i.importoSanzioni = 0.01;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The complete input every case starts from; c.change runs last so that it can undo these
        // values.
        PlicoCheckInput in;
        in.progr = 1;
        in.utenteId = 1;
        in.ufficioId = 1;
        in.bancaId = 1;
        in.stato = "B";
        in.contratti = 1;
        c.change(in);
        EXPECT_EQ(CheckPlicoLines(in), c.lines);
    }
    // The first argument is the state, which opens or locks the editor; the second is the type,
    // which picks the caption. A draft can be created and changed and has no receipt page; a
    // completed envelope is the reverse.
    const PlicoControls draft = RefreshControlsState("B", "", false);
    EXPECT_TRUE(draft.creaPlico && draft.contrattiToolbar && draft.modificaVisible && !draft.ricevutaPage);
    EXPECT_EQ(draft.caption, QStringLiteral("Plico M.U.I. - Registrazione"));
    const PlicoControls done = RefreshControlsState("C", "I", true);
    EXPECT_TRUE(!done.creaPlico && !done.contrattiToolbar && done.datiBloccati && done.ricevutaPage && !done.modificaVisible);
    EXPECT_EQ(done.caption, QStringLiteral("Plico M.U.I. - Integrazione debito"));

    // The result page escapes file names and the signer.
    const QString html = EsitoHtml("/tmp/a&b/Plico1.xml", "/tmp/<x>/Plico1.xml.p7m", "Rossi <script>", "https://x");
    // File names and the signer come from outside the page, so they must appear as text: & becomes
    // &amp; and angle brackets become entities, which keeps a <script> in a certificate's name
    // from turning into markup.
    EXPECT_TRUE(html.contains("a&amp;b/Plico1.xml"));
    EXPECT_TRUE(html.contains("&lt;x&gt;"));
    EXPECT_TRUE(html.contains("Firmato da <b>Rossi &lt;script&gt;</b>."));
    EXPECT_FALSE(html.contains("<script>"));
    // With no signed file there must be no link to it; "apridest1" is the anchor that stands for
    // the signed copy.
    EXPECT_FALSE(EsitoHtml("/p/Plico1.xml", {}, {}, "https://x").contains("apridest1"));
}

// ------------------------------------------------------------ list and editor

TEST_F(PlichiWindows, EnvelopeFromContractCreatedSavedAndCompleted)
{
    TfrmPlichiMUI_XML frame;
    frame.resize(1100, 600);
    frame.OpenData();
    // Worked out before the editor opens. Nothing in this test has reserved a number yet, so the
    // highest stored number plus one is what the editor should propose.
    const int expectedProgr = scalarInt("select coalesce(max(PROGR), 0) + 1 from PLICHI_MUI");
    // Carries the path of the XML file out of the script, since the dialog is gone when the checks
    // after it run.
    QString shotsDone;
    env.ui.answers = {ui::Answer::Yes};  // "Impostare lo stato del plico come \"Completato\"?"
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        dlg.resize(900, 760);
        // The editor opens already filled: a reserved number, the contract handed over as row 1,
        // and the bank and official that SetUp wrote to the configuration.
        EXPECT_EQ(dlg.edProgr->value(), expectedProgr);
        EXPECT_EQ(dlg.righe()->recordCount(), 1);
        EXPECT_EQ(dlg.righe()->asInt("CONTRATTO_ID"), f.c1);
        EXPECT_EQ(dlg.righe()->asInt("NORD"), 1);
        EXPECT_EQ(dlg.cbBanca->currentData().toInt(), f.banca);
        EXPECT_EQ(dlg.cbPU->currentData().toInt(), f.segretario);
        // isVisibleTo(&dlg) asks whether the button would be seen if the dialog were shown. Plain
        // isVisible() is false for any child of a window that is not on screen.
        EXPECT_TRUE(dlg.bCreaPlico->isVisibleTo(&dlg));
        saveScreenshot(&dlg, QStringLiteral("plico_editor_adempimenti"));
        dlg.bCreaPlicoClick();
        EXPECT_FALSE(dlg.XMLFileName.isEmpty());
        EXPECT_TRUE(QFile::exists(dlg.XMLFileName));
        EXPECT_EQ(dlg.pages->currentWidget(), dlg.pageEsito);
        EXPECT_TRUE(dlg.lbHTMLResult->text().contains(QStringLiteral("Creazione Plico XML conclusa con successo.")));
        saveScreenshot(&dlg, QStringLiteral("plico_editor_esito"));
        // The links of the result page are followed by calling their handler with the anchor's
        // name. "apridest" must produce the one entry later found in shownInFolder, and "back"
        // returns to the first page, from which the envelope is saved.
        dlg.lbHTMLResultAnchorClick(QStringLiteral("apridest"));
        dlg.lbHTMLResultAnchorClick(QStringLiteral("back"));
        EXPECT_EQ(dlg.pages->currentIndex(), 0);
        shotsDone = dlg.XMLFileName;
        dlg.bSalvaClick();
        return dlg.result();
    });
    frame.OnPlicoCreate(f.c1);
    // The expectations inside a script count only if the script ran. The number of dialogs run
    // proves that it did, and that no second editor was opened.
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);
    EXPECT_EQ(env.ui.shownInFolder, std::vector<QString>{shotsDone});
    EXPECT_EQ(env.ui.texts(), QStringList{QStringLiteral("Impostare lo stato del plico come \"Completato\"?")})
        << env.ui.texts().join('\n').toStdString();
    // The queued Yes answers the question about "Completato", so the envelope is stored in state C
    // together with its contract row.
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI where PROGR = :P and STATO = 'C'", {{"P", expectedProgr}}), 1);
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI_CONTRATTI PC join PLICHI_MUI P on P.PLICHI_MUI_ID = "
                        "PC.PLICHI_MUI_ID where P.PROGR = :P and PC.CONTRATTO_ID = :C and PC.NORD = 1",
                        {{"P", expectedProgr}, {"C", f.c1}}),
              1);
    EXPECT_TRUE(QFile::exists(shotsDone));
    EXPECT_FALSE(PlicoXMLFirmaDigitale);
    // The handed-over contract is consumed; if it stayed set, the next new envelope from this list
    // would receive it as well.
    EXPECT_EQ(frame.FContrattoID, 0);

    // The list shows it; the completed envelope opens with its receipt page.
    frame.OpenData();
    saveScreenshot(&frame, QStringLiteral("plichi_list"));
    db::DataSet* ds = PlicoMUIDataSet();
    // Editing works on the current row of the shared data set, so the envelope has to be located
    // before beditClick.
    ASSERT_TRUE(ds->locate("PROGR", expectedProgr));
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        dlg.resize(900, 760);
        EXPECT_FALSE(dlg.bCreaPlico->isVisibleTo(&dlg));
        EXPECT_TRUE(dlg.pages->isTabVisible(dlg.pages->indexOf(dlg.pageRicevuta)));
        dlg.pages->setCurrentWidget(dlg.pageRicevuta);
        saveScreenshot(&dlg, QStringLiteral("plico_editor_ricevuta"));
        dlg.bAnnullaClick();
        return dlg.result();
    });
    EXPECT_EQ(frame.beditClick(), 0);
    // Cancelling an existing envelope keeps its file.
    EXPECT_TRUE(QFile::exists(shotsDone));
}

TEST_F(PlichiWindows, CancelAfterCreationLeavesNoFileAndNoReusedNumber)
{
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    QString written;
    int progr = 0;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        progr = dlg.edProgr->value();
        dlg.bCreaPlicoClick();
        written = dlg.XMLFileName;
        EXPECT_TRUE(QFile::exists(written));
        dlg.bAnnullaClick();
        return dlg.result();
    });
    frame.FContrattoID = f.c1;
    // A cancelled new envelope returns 0 and must leave no trace: its file is deleted, and neither
    // the envelope nor its contract row is stored.
    EXPECT_EQ(frame.NewPlico(QString()), 0);
    EXPECT_FALSE(written.isEmpty());
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI where PROGR = :P", {{"P", progr}}), 0);
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI_CONTRATTI"), 0);
    // The cancelled number stays used and leaves a gap. Giving it out again could put two
    // different envelopes under one number on two workstations.
    EXPECT_GT(PlichiMUI_Get_Num_Prog(), progr);
}

TEST_F(PlichiWindows, PostFailuresSayWhatFailed)
{
    insertPlico(50, 1, 1);
    dm->Transaction.commitRetaining();
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        // Number 50 is stored already, so this attempt must be recognised as a duplicate and named
        // as such.
        dlg.edProgr->setValue(50);
        EXPECT_FALSE(dlg.CheckPlico());
        EXPECT_EQ(env.ui.lastText(), QStringLiteral("Numero progressivo invio già presente in archivio."));
        // Another failure is not a duplicate number.
        dlg.edProgr->setValue(51);
        // The number is moved to the free 51 first, so the value of forty characters is the one
        // thing left to refuse. The message must then be the general one, not the text about
        // duplicates.
        dlg.plico()->setValue("PLICO_TIPO", QStringLiteral("X").repeated(40));
        EXPECT_FALSE(dlg.CheckPlico());
        EXPECT_TRUE(env.ui.lastText().startsWith(QStringLiteral("Impossibile salvare il plico.\r")))
            << env.ui.lastText().toStdString();
        dlg.bAnnullaClick();
        return dlg.result();
    });
    frame.NewPlico(QString());
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);
}

TEST_F(PlichiWindows, EditorRefusesWhatIsMissing)
{
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        // click() goes through the same signals as a user's click. Disabling payment hides the
        // bank panel and also clears BANCA_ID, so no bank the user can no longer see is stored.
        // isHidden() is asked because it does not depend on the dialog being on screen.
        dlg.cbDisabilitaPagamento->click();
        EXPECT_TRUE(dlg.pnlBanca->isHidden());
        EXPECT_EQ(dlg.plico()->asInt("BANCA_ID"), 0);
        dlg.bCreaPlicoClick();
        EXPECT_EQ(env.ui.lastText(),
                  QStringLiteral("Per creare il plico di trasmissione è necessario inserire almeno un adempimento."));
        dlg.bAnnullaClick();
        return dlg.result();
    });
    frame.NewPlico(QString());

    env.ui.clear();
    // A debt integration opens on its own page and needs no contracts. The same editor is used
    // twice: saved with nothing filled in it lists three warnings and stays open, then each
    // warning is cleared by one of the values set below, with interest of 3 as the single
    // additional amount.
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        EXPECT_EQ(dlg.inner->currentIndex(), 1);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Plico M.U.I. - Integrazione debito"));
        dlg.cbFlagImportiAggiuntivi->click();
        EXPECT_TRUE(dlg.edImportoInteressi->isEnabled());
        dlg.resize(900, 760);
        saveScreenshot(&dlg, QStringLiteral("plico_editor_integrazione"));
        dlg.bSalvaClick();
        EXPECT_EQ(env.ui.lastText(), QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r"
                                                    "CODICE RICHIESTA ATTO non impostato;\r"
                                                    "IMPORTO DEBITO non impostato correttamente;\r"
                                                    "IMPORTI AGGIUNTIVI non impostati;"));
        dlg.edCodiceAtto->setText(QStringLiteral("AB1"));
        dlg.edImportoDebito->setValue(120.5);
        dlg.edImportoInteressi->setValue(3);
        dlg.bCreaPlicoClick();
        EXPECT_TRUE(QFile::exists(dlg.XMLFileName)) << env.ui.texts().join('\n').toStdString();
        dlg.bSalvaClick();
        return dlg.result();
    });
    // "No" to the question about "Completato" keeps the envelope a draft, which the picture of the
    // list needs beside the completed one.
    env.ui.answers = {ui::Answer::No};
    EXPECT_GT(frame.NewPlico(QStringLiteral("I")), 0);

    // The list: drafts in bold, others in grey, debt integration white on red.
    insertPlico(90, 1, 1, QStringLiteral("C"));
    dm->Transaction.commitRetaining();
    frame.resize(1100, 300);
    frame.OpenData();
    // The two rows are the debt integration and number 90; the first envelope was cancelled and is
    // not stored.
    EXPECT_EQ(PlicoMUIDataSet()->recordCount(), 2);
    // The selection colour would cover the row colours the picture is meant to show.
    frame.grid->clearSelection();
    saveScreenshot(&frame, QStringLiteral("plichi_list_states"));
}

TEST_F(PlichiWindows, WarningsTreeOfARealEnvelope)
{
    // Three values are changed so that creating the envelope produces warnings: an eight-digit
    // contract number, an accented company name and a five-digit tax code. The first and the last
    // are looked up in the tree afterwards.
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update CONTRATTI set NUMERO_CONTRATTO = '12345678' where CONTRATTO_ID = :I"), {{"I", f.c1}});
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update SOGGETTI set RAG_SOC = 'Città' where SOGGETTO_ID = :I"), {{"I", f.dupont}});
    db::Query::exec(dm->Database, dm->Transaction,
                    QStringLiteral("update MUI_NEGOZI_TASS set CODICE_TRIBUTO = '98140' where CODICE_TRIBUTO = '9814'"));
    dm->Transaction.commitRetaining();
    const int plicoId = insertPlico(60, 1, 1);
    addToPlico(plicoId, f.c1, 1);
    addToPlico(plicoId, f.c2, 2);
    payWithFixtureBank(plicoId);
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    ASSERT_TRUE(PlicoMUIDataSet()->locate("PROGR", 60));
    QStringList tree;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        // Queued from inside the running script because the warnings window opens within
        // bCreaPlicoClick, while the editor is still open. The iterator visits nested nodes too,
        // so tree receives the labels of every level.
        env.ui.dialogScripts.push_back([&](QDialog& w) {
            auto& seg = static_cast<Tdlgsegnalazioni&>(w);
            seg.resize(820, 520);
            for (QTreeWidgetItemIterator it(seg.tvSeg); *it; ++it)
                tree << (*it)->text(0);
            saveScreenshot(&seg, QStringLiteral("plico_segnalazioni"));
            // Rejecting the warnings gives up the creation. The editor has already set its file
            // name by then, which is why the name ends in Plico60.xml while the file itself must
            // not exist.
            return int(QDialog::Rejected);
        });
        dlg.bCreaPlicoClick();
        EXPECT_TRUE(dlg.XMLFileName.endsWith(QStringLiteral("Plico60.xml")));
        EXPECT_FALSE(QFile::exists(dlg.XMLFileName));
        dlg.bAnnullaClick();
        return dlg.result();
    });
    frame.beditClick();
    EXPECT_TRUE(tree.contains(QStringLiteral("Plico n. 60")));
    EXPECT_TRUE(tree.contains(QStringLiteral("Adempimenti n. 12345678 del 15/03/2024 (COMPRAVENDITA DI TERRENO)")))
        << tree.join('\n').toStdString();
    EXPECT_TRUE(tree.contains(QStringLiteral("Tirbuto (98140)"))) << tree.join('\n').toStdString();
    EXPECT_EQ(env.ui.dialogsRun.size(), 2u);
}


TEST_F(PlichiWindows, ReceiptOfACompletedEnvelopeFollowsTheEditorsOutcome)
{
    const int year = QDate::currentDate().year();
    const int plicoId = insertPlico(95, 1, 1, QStringLiteral("C"));
    addToPlico(plicoId, f.c1, 1);
    // DBYEAR ties the envelope to the yearly archive its receipt goes to. The same year is
    // selected again below before the stored file is looked for.
    db::Query::exec(dm->Database, dm->Transaction, QStringLiteral("update PLICHI_MUI set DBYEAR = :Y, BANCA_ID = :B "
                                                                  "where PLICHI_MUI_ID = :I"),
                    {{"Y", year}, {"B", f.banca}, {"I", plicoId}});
    dm->Transaction.commitRetaining();
    const QString receipt = writeFile(env.folder() + QStringLiteral("/ricevuta sister.pdf"), "%PDF-1.4 ricevuta");
    ASSERT_FALSE(receipt.isEmpty());
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    // Cancel comes first because saving attaches the receipt for good. Each pass starts by
    // expecting no receipt, which shows as a disabled "Visualizza", and after a saved pass that
    // would no longer hold.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "cancelled");
        ASSERT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plicoId));
        int fileId = 0;
        env.ui.fileAnswers = {receipt};
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
            EXPECT_TRUE(dlg.FileStorageActive);
            EXPECT_FALSE(dlg.bVisualizza->isEnabled());
            dlg.AllegaFile();
            // The receipt gets its id as soon as it is attached, before the user decides about the
            // envelope. That is why cancelling has to remove it again from the archive.
            fileId = dlg.plico()->asInt("FILE_RICEVUTA_ID");
            EXPECT_GT(fileId, 0);
            EXPECT_EQ(dlg.edRicevuta->text(), QStringLiteral("ricevuta sister.pdf"));
            EXPECT_TRUE(dlg.bVisualizza->isEnabled());
            if (save)
                dlg.bSalvaClick();
            else
                dlg.bAnnullaClick();
            return dlg.result();
        });
        const int key = frame.beditClick();
        EXPECT_EQ(key > 0, save);
        ASSERT_GT(fileId, 0);
        dm->FileStorage->SelectDB(year);
        // File and envelope must agree: after a save the file exists and the row holds its id,
        // after a cancel the file is gone and the row still holds none.
        EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId) > 0, save);
        EXPECT_EQ(scalarInt("select coalesce(FILE_RICEVUTA_ID, 0) from PLICHI_MUI where PLICHI_MUI_ID = :I",
                            {{"I", plicoId}}),
                  save ? fileId : 0);
    }
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('\n').toStdString();
}

// A contract edited from a draft envelope may store documents: they are
// committed with the envelope's "Salva" as one, and go with its "Annulla".
TEST_F(PlichiWindows, DocumentsOfAContractEditedFromTheEnvelopeFollowTheEnvelope)
{
    const int plicoId = insertPlico(97, 1, 1);
    addToPlico(plicoId, f.c1, 1);
    payWithFixtureBank(plicoId);
    const QString document = writeFile(env.folder() + QStringLiteral("/planimetria.pdf"), "%PDF-1.4 planimetria");
    ASSERT_FALSE(document.isEmpty());
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    // The hook is global, so its value is kept and put back at the end; a later test relies on the
    // program's own function being there.
    const EditContrattoFn saved = PlicoEditContrattoHook();
    int fileId = 0;
    PlicoEditContrattoHook() = [&](int id) {
        // What the contract editor's attachment dialog stores.
        fileId = dm->FileStorage->SaveFileToBlob(0, QStringLiteral("COAT"), id, document);
        return fileId > 0;
    };
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "cancelled");
        ASSERT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plicoId));
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
            // A draft has no active file storage of its own, yet a document stored from within the
            // contract must still share the envelope's fate.
            EXPECT_FALSE(dlg.FileStorageActive);
            // "Modifica" acts on the current row, so the contract is located first.
            EXPECT_TRUE(dlg.righe()->locate("CONTRATTO_ID", f.c1));
            dlg.bModClick();
            if (save)
                dlg.bSalvaClick();
            else
                dlg.bAnnullaClick();
            return dlg.result();
        });
        // The id is set in both passes, since the document is stored before the outcome is known.
        // The rollback after this is essential: a document merely pending would still be visible
        // in the same transaction and look as if it had been saved.
        EXPECT_EQ(frame.beditClick() > 0, save);
        ASSERT_GT(fileId, 0);
        // Only what was committed outlives the file storage's rollback.
        dm->FS_Transaction.rollbackRetaining();
        EXPECT_EQ(dm->FileStorage->ExistsBlobFile(fileId) > 0, save);
    }
    PlicoEditContrattoHook() = saved;
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.texts().join('\n').toStdString();
}

TEST_F(PlichiWindows, RemovingAContractKeepsTheOtherNumbers)
{
    const int plicoId = insertPlico(96, 1, 1);
    // Two extra contracts: the third is in the envelope from the start and must keep its number,
    // the fourth is added later and must get a new one.
    const int third = readyContract(f, QStringLiteral("300"));
    const int fourth = readyContract(f, QStringLiteral("400"));
    addToPlico(plicoId, f.c1, 1);
    addToPlico(plicoId, f.c2, 2);
    addToPlico(plicoId, third, 3);
    payWithFixtureBank(plicoId);
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    ASSERT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plicoId));
    QList<int> opened;
    const EditContrattoFn saved = PlicoEditContrattoHook();
    PlicoEditContrattoHook() = [&](int id) {
        opened << id;
        return true;
    };
    // Confirms the removal of the contract from the envelope.
    env.ui.answers = {ui::Answer::Yes};
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        EXPECT_TRUE(dlg.righe()->locate("CONTRATTO_ID", f.c2));
        dlg.bRimuoviClick();
        QList<int> nord;
        for (int r = 0; r < dlg.righe()->recordCount(); ++r)
            nord << dlg.righe()->valueAt(r, dlg.righe()->fieldIndex("NORD")).toInt();
        // Number 2 is gone and 3 has not moved up to fill the gap.
        EXPECT_EQ(nord, (QList<int>{1, 3}));
        // Pushed to the front so that the picker, which the next click opens, takes this script
        // even if others are waiting.
        env.ui.dialogScripts.push_front([&](QDialog& p) {
            auto& picker = static_cast<TdlgSelectContratti&>(p);
            db::DataSet* list = picker.list();
            // The row is found by contract id because its position depends on the list's order.
            // The Rows flag selects the whole row.
            for (int r = 0; r < list->recordCount(); ++r)
                if (list->valueAt(r, list->fieldIndex("CONTRATTO_ID")).toInt() == fourth)
                    picker.grid->selectionModel()->select(picker.grid->model()->index(r, 0),
                                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
            EXPECT_TRUE(picker.Seleziona());
            return picker.result();
        });
        dlg.bSelezionaClick();
        EXPECT_TRUE(dlg.righe()->locate("CONTRATTO_ID", fourth));
        // The new row gets 4, one more than the highest number left. With two rows remaining,
        // counting would give 3, which the third contract holds.
        EXPECT_EQ(dlg.righe()->asInt("NORD"), 4);
        // "Modifica" opens the contract of the current row in the contract editor.
        EXPECT_TRUE(dlg.righe()->locate("CONTRATTO_ID", third));
        dlg.bModClick();
        dlg.bSalvaClick();
        return dlg.result();
    });
    EXPECT_GT(frame.beditClick(), 0);
    PlicoEditContrattoHook() = saved;
    EXPECT_EQ(opened, QList<int>{third});
    // Of the three rows stored one is new: the second contract has left and the fourth has come
    // in.
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI_CONTRATTI where PLICHI_MUI_ID = :I", {{"I", plicoId}}), 3);
    EXPECT_EQ(scalarInt("select NORD from PLICHI_MUI_CONTRATTI where PLICHI_MUI_ID = :I and CONTRATTO_ID = :C",
                        {{"I", plicoId}, {"C", fourth}}),
              4);
}

TEST_F(PlichiWindows, WithoutACertificateOnlyTheUnsignedFileIsListed)
{
    // An empty personal store and no smart-card module.
    const QString config = env.folder() + QStringLiteral("/config");
    // The personal certificate store is looked for under this folder, so pointing the variable
    // into the test's own folder hides certificates of the machine. It applies to the whole
    // process and is removed at the end.
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    LocalSettings.PKCS11Driver.DLLPath.clear();
    // Makes the editor open with signing ticked, so the missing certificate is noticed during
    // creation.
    PlicoXMLFirmaDigitale = true;
    TfrmPlichiMUI_XML frame;
    frame.OpenData();
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        EXPECT_TRUE(dlg.cbFirma->isChecked());
        dlg.bCreaPlicoClick();
        // Creation goes on without the signature: the XML file is written, the signed name stays
        // empty and the result page offers no link to a signed copy.
        EXPECT_TRUE(QFile::exists(dlg.XMLFileName));
        EXPECT_TRUE(dlg.XMLFileNameSigned.isEmpty());
        EXPECT_FALSE(dlg.lbHTMLResult->text().contains(QStringLiteral("apridest1")));
        dlg.bAnnullaClick();
        return dlg.result();
    });
    frame.FContrattoID = f.c1;
    frame.NewPlico(QString());
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(env.ui.texts().contains(
        QStringLiteral("Impossibile firmare digitalmente il plico XML. Nessun certificato è stato rilevato nel "
                       "sistema.\rSarà creato solo il plico xml non firmato.")))
        << env.ui.texts().join('\n').toStdString();
}

TEST_F(PlichiWindows, SignerLabelIsReadFromTheSignedEnvelope)
{
    const QString dir = env.folder();
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    ASSERT_FALSE(openssl.isEmpty());
    // Runs openssl in the test's folder, so relative file names are enough, and reports success
    // when the exit code is 0.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(openssl, args);
        p.waitForFinished(60000);
        return p.exitCode() == 0;
    };
    // A short-lived self-signed certificate whose names contain angle brackets and an ampersand,
    // the characters the result page has to escape.
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "k.pem", "-out", "c.pem", "-days", "2",
                     "-subj", "/CN=ROSSI <MARIO>/O=Comune & Co"}));
    QFile in(dir + "/Plico1.xml");
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("<Telematico />\r\n");
    in.close();
    // -nodetach puts the document inside the signature and DER is the binary form, so the result
    // is a single .p7m file holding both.
    ASSERT_TRUE(run({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", "Plico1.xml", "-signer", "c.pem",
                     "-inkey", "k.pem", "-out", "Plico1.xml.p7m"}));
    const QString label = SignerLabel(dir + "/Plico1.xml.p7m");
    // The label joins common name and organisation as "CN (O)" and is returned unescaped.
    // EsitoHtml does the escaping, so doing it here as well would show entities to the user. A
    // file that is not signed gives an empty label.
    EXPECT_EQ(label, QStringLiteral("ROSSI <MARIO> (Comune & Co)"));
    EXPECT_TRUE(SignerLabel(dir + "/Plico1.xml").isEmpty());
    const QString html = EsitoHtml(dir + "/Plico1.xml", dir + "/Plico1.xml.p7m", label, SisterPortalUrl());
    EXPECT_TRUE(html.contains(QStringLiteral("Firmato da <b>ROSSI &lt;MARIO&gt; (Comune &amp; Co)</b>.")));
}

TEST_F(PlichiWindows, ContractOfTheEnvelopeOpensInTheContractEditor)
{
    const ContrattiHooks saved = contrattiHooks();
    // An empty dialog replaces the real editor, so this half checks just which contract is open in
    // the shared data set when the editor runs.
    contrattiHooks().createEditor = [](QWidget* parent) { return new QDialog(parent); };
    int seen = 0;
    env.ui.dialogScripts.push_back([&](QDialog&) {
        seen = dm->ContrattiDataSet()->asInt("CONTRATTO_ID");
        return int(QDialog::Rejected);
    });
    // The result is true although the script rejects the dialog: it says that the contract could
    // be opened, not that it was changed. An unknown id gives false.
    EXPECT_TRUE(PlicoEditContrattoHook()(f.c2));
    // Restored here rather than at the end because the second half needs the program's own editor.
    contrattiHooks() = saved;
    EXPECT_EQ(seen, f.c2);
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);
    EXPECT_FALSE(PlicoEditContrattoHook()(999999));

    // The program's own contract editor, in envelope mode.
    env.ui.clear();
    QString editorClass;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        // The class name identifies the dialog without including its header.
        editorClass = QString::fromLatin1(d.metaObject()->className());
        seen = dm->ContrattiDataSet()->asInt("CONTRATTO_ID");
        return int(QDialog::Rejected);
    });
    EXPECT_TRUE(PlicoEditContrattoHook()(f.c1));
    EXPECT_EQ(editorClass, QStringLiteral("qrv::TdlgContratti"));
    EXPECT_EQ(seen, f.c1);
}

TEST_F(PlichiWindows, MainWindowHandOverMakesAnEnvelopeAndGuardsTheContract)
{
    // As the workspace does for "Plichi Reg. M.U.I. (XML)" after "Crea plico XML" in the contract editor.
    const WorkspaceRegistry::Entry* entry = WorkspaceRegistry::instance().find(QStringLiteral("frmPlichiMUI_XML"));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->handOverContract);
    std::unique_ptr<ui::ListFrame> frame(WorkspaceRegistry::instance().create(QStringLiteral("frmPlichiMUI_XML"), nullptr));
    ASSERT_NE(qobject_cast<TfrmPlichiMUI_XML*>(frame.get()), nullptr);
    // The contract is handed over before the frame is opened and shown, so it is waiting when the
    // list appears and the editor opens for it.
    entry->handOverContract(*frame, f.c1);
    // Starts at -1 so that a script that did not run cannot be mistaken for an editor without
    // rows.
    int rows = -1;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
        rows = dlg.righe()->recordCount();
        dlg.bSalvaClick();
        return dlg.result();
    });
    frame->OpenData();
    frame->show();
    // Lets events queued by show() be handled, so that work put off until the list is on screen is
    // done before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);  // one envelope, not one per show
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI_CONTRATTI where CONTRATTO_ID = :C", {{"C", f.c1}}), 1);

    // The contract list's delete now refuses that contract.
    db::DataSet* contratti = dm->ContrattiDataSet();
    // The delete works on the current record of the contracts data set, which has to be this
    // contract.
    ASSERT_TRUE(dm->ContrattiOpenByID(f.c1));
    env.ui.clear();
    EXPECT_FALSE(contrattiHooks().deleteContratto(contratti));
    EXPECT_TRUE(env.ui.lastText().startsWith(QStringLiteral("Impossibile eliminare il contratto")));
    EXPECT_EQ(scalarInt("select count(*) from CONTRATTI where CONTRATTO_ID = :C", {{"C", f.c1}}), 1);
}

// ------------------------------------------------------------ picker

TEST_F(PlichiWindows, PickerOffersTelematicContractsNotInTheEnvelopeAndChecksEach)
{
    // Three numbers that contain "12" and one contract excluded from telematic presentation.
    // Contract b lacks the second repertory number, so it is offered in the list but refused when
    // chosen.
    const int a = readyContract(f, QStringLiteral("12"));
    const int b = readyContract(f, QStringLiteral("112"), {{"MUI_REPERTORIO_N2", QVariant()}});  // fails the check
    const int c = readyContract(f, QStringLiteral("120"));
    readyContract(f, QStringLiteral("121"), {{"PRES_TELEMATICA", "N"}});
    const int plicoId = insertPlico(70, 1, 1);
    addToPlico(plicoId, f.c1, 1);
    dm->Transaction.commitRetaining();
    PlichiMUIOpen(QString(), 0, 0);
    ASSERT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plicoId));
    // Closed and opened again after the envelope has been located, so that the contract rows
    // belong to that envelope.
    PlicoMUIContrattiDataSet()->close();
    PlicoMUIContrattiDataSet()->open();

    // Clears the old selection first, then adds the matching rows one by one; ids that the list
    // does not show are passed over.
    auto selectRows = [](TdlgSelectContratti& dlg, const QList<int>& ids) {
        dlg.grid->clearSelection();
        db::DataSet* list = dlg.list();
        for (int r = 0; r < list->recordCount(); ++r)
            if (ids.contains(list->valueAt(r, list->fieldIndex("CONTRATTO_ID")).toInt()))
                dlg.grid->selectionModel()->select(dlg.grid->model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    QList<int> offered;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = static_cast<TdlgSelectContratti&>(d);
        db::DataSet* list = dlg.list();
        for (int r = 0; r < list->recordCount(); ++r)
            offered << list->valueAt(r, list->fieldIndex("CONTRATTO_ID")).toInt();
        dlg.resize(980, 520);
        EXPECT_EQ(dlg.GetYear(), -1);  // no tab chosen yet: every year
        saveScreenshot(&dlg, QStringLiteral("select_contratti"));
        EXPECT_FALSE(dlg.Seleziona());
        EXPECT_EQ(env.ui.lastText(), QStringLiteral("Selezionare almeno un contratto."));
        selectRows(dlg, {a, b, c});
        // One contract that fails refuses the whole selection, even though a and c are in order.
        // The same two pass on their own below.
        EXPECT_FALSE(dlg.Seleziona());  // the second misses its M.U.I. data
        EXPECT_TRUE(env.ui.lastText().contains(QStringLiteral("Secondo numero repertorio")))
            << env.ui.lastText().toStdString();
        selectRows(dlg, {a, c});
        EXPECT_TRUE(dlg.Seleziona());
        // The number box: "12" matches 12, 112 and 120, not 1234.
        dlg.edNumero->setText(QStringLiteral("12"));
        // The number box takes effect when the list is opened again, with the same envelope so
        // that its contracts stay excluded. The data set object remains the same, so list is still
        // valid.
        dlg.OpenDataset(dlg.FPlicoID);
        QList<QString> numeri;
        for (int r = 0; r < list->recordCount(); ++r)
            numeri << list->valueAt(r, list->fieldIndex("NUMERO_CONTRATTO")).toString();
        EXPECT_TRUE(numeri.contains("12") && numeri.contains("112") && numeri.contains("120"));
        // The list was reopened, so the rows are selected again before the picker is accepted.
        selectRows(dlg, {a, c});
        return int(QDialog::Accepted);
    });
    // Returns how many contracts were added. They continue after contract c1, which holds 1: a
    // gets 2 and c gets 3.
    EXPECT_EQ(SelectContrattiPlicoMUI(plicoId, nullptr), 2);
    EXPECT_TRUE(offered.contains(a) && offered.contains(b) && offered.contains(c) && offered.contains(f.c2));
    EXPECT_FALSE(offered.contains(f.c1));  // already in the envelope
    EXPECT_EQ(offered.size(), 4);          // the non-telematic one is not offered
    EXPECT_EQ(scalarInt("select NORD from PLICHI_MUI_CONTRATTI where PLICHI_MUI_ID = :P and CONTRATTO_ID = :C",
                        {{"P", plicoId}, {"C", a}}),
              2);
    EXPECT_EQ(scalarInt("select NORD from PLICHI_MUI_CONTRATTI where PLICHI_MUI_ID = :P and CONTRATTO_ID = :C",
                        {{"P", plicoId}, {"C", c}}),
              3);

    // An operator sees only his own contracts, whatever the combos say.
    const SelectContrattiQuery q = BuildSelectContrattiQuery(SelectContrattiFilter{}, 9, QStringLiteral("O"));
    EXPECT_TRUE(q.sql.contains(QStringLiteral("C.UTENTE_ID = :LOGGED")));
    EXPECT_EQ(q.params.value("LOGGED").toInt(), 9);
}

// The guard shows its message itself and returns true when the contract is held. The message names
// the envelope by its number 80, not by its id; for a contract in no envelope it returns false and
// stays silent.
TEST_F(PlichiWindows, ContractHeldByAnEnvelopeIsNotDeleted)
{
    const int plicoId = insertPlico(80, 1, 1);
    addToPlico(plicoId, f.c1, 1);
    EXPECT_TRUE(ContrattoInPlichi(f.c1));
    EXPECT_EQ(env.ui.lastText(), QStringLiteral("Impossibile eliminare il contratto: è contenuto nei plichi M.U.I. "
                                                "n. 80.\rRimuoverlo dai plichi prima di eliminarlo."));
    env.ui.clear();
    EXPECT_FALSE(ContrattoInPlichi(f.c2));
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST_F(PlichiWindows, EnvelopeFilesStayOnlyWithTheSavedNumber)
{
    // A commit refused by the database, when the test asks for it.
    refuseCommitsOnRequest("USER_TRANSACTION");

    // createdKept and saved are separate because they can differ: when the number changes after
    // creation the envelope is saved, but the file written under the first number must go.
    struct Case {
        const char* what;
        bool changeNumber;  // a new number taken after "Crea plico XML"
        bool commitFails;
        bool createdKept;   // the file of the number it was created under
        bool saved;
    };
    const Case cases[] = {
        {"saved as created", false, false, true, true},
        {"number changed after creation", true, false, false, true},
        {"commit refused", false, true, false, false},
        {"number changed and commit refused", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TfrmPlichiMUI_XML frame;
        frame.OpenData();
        QString created;
        int progr = 0;
        env.ui.clear();
        env.ui.answers = {ui::Answer::No};  // not "Completato"
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
            dlg.bCreaPlicoClick();
            created = dlg.XMLFileName;
            EXPECT_TRUE(QFile::exists(created));
            if (c.changeNumber)
                dlg.edProgr->setValue(PlichiMUI_Get_Num_Prog());
            progr = dlg.edProgr->value();
            // Set right before the save, so the creation of the file runs normally and the refusal
            // meets the final commit. rdb$set_context is a function, hence a select rather than a
            // statement.
            if (c.commitFails)
                db::Query::scalar(dm->Database, dm->Transaction,
                                  QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'RIFIUTA', '1') "
                                               "from RDB$DATABASE"));
            dlg.bSalvaClick();
            return dlg.result();
        });
        // Subtracting the array's start from the case's address gives its index, so the four cases
        // use contracts 770 to 773 and do not share one.
        frame.FContrattoID = readyContract(f, QStringLiteral("77%1").arg(int(&c - cases)));
        dm->Transaction.commitRetaining();
        const int key = frame.NewPlico(QString());
        EXPECT_EQ(key > 0, c.saved) << env.ui.texts().join('\n').toStdString();
        ASSERT_FALSE(created.isEmpty());
        EXPECT_EQ(QFile::exists(created), c.createdKept) << progr << " " << created.toStdString();
        EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI where PROGR = :P", {{"P", progr}}), c.saved ? 1 : 0);
        // No file of a number that is not stored stays in the folder.
        for (const QString& name : QDir(LocalSettings.Directory.FilePlichiMUI_XMLDir).entryList(QDir::Files)) {
            // Takes the number out of the file name: "Plico60.xml" without its first five
            // characters is "60.xml", and the part before the dot is 60. Each file left in the
            // folder must belong to a stored envelope.
            const int n = name.mid(5).section(QLatin1Char('.'), 0, 0).toInt();
            EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI where PROGR = :P", {{"P", n}}), 1) << name.toStdString();
        }
        // The refusal is lifted before the next case, whose contract is committed before its
        // editor opens.
        db::Query::scalar(dm->Database, dm->Transaction,
                          QStringLiteral("select rdb$set_context('USER_TRANSACTION', 'RIFIUTA', null) from RDB$DATABASE"));
    }
}

// An envelope that already has its XML file and a signed copy is created
// and signed again: "Annulla" puts both back as they were, "Salva" keeps the
// new ones; no copy is left behind either way.
TEST_F(PlichiWindows, CancelPutsBackTheFilesTheEnvelopeHadBefore)
{
    // A certificate in the personal store, no smart-card module.
    QTemporaryDir keys;
    // Must be set before PersonalStoreDir() is used below, so that the certificate is written to
    // the temporary store and the signing window looks for it there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(keys.filePath(QStringLiteral("config"))));
    sigtest::Pki pki(keys.path());
    // Makes the test's own authority the one signer certificates are checked against, as the user
    // certificate was issued by it.
    signing::SetDefaultCaFile(pki.caFile);
    QDir().mkpath(signing::PersonalStoreDir());
    sigtest::WriteP12(signing::PersonalStoreDir() + QStringLiteral("/mario.p12"), pki.userKey.get(), pki.user.get(),
                      pki.ca.get(), "");
    LocalSettings.PKCS11Driver.DLLPath.clear();
    QDir().mkpath(LocalSettings.Directory.FileSignedDir);

    const int plicoId = insertPlico(98, 1, 1);
    addToPlico(plicoId, f.c1, 1);
    payWithFixtureBank(plicoId);
    // Both names are computed with the program's own functions, so the files written here are the
    // ones the editor and the signing window will find and overwrite.
    const QString xml = TPlicoXMLWriter::PlicoFileName(LocalSettings.Directory.FilePlichiMUI_XMLDir, 98);
    const QString p7m = signing::DefaultDestName(xml, signing::kSignCAdES);
    // Hidden files are included so that a backup copy left under a hidden name would also be
    // noticed.
    const auto folders = [] {
        QStringList names;
        for (const QString& dir : {LocalSettings.Directory.FilePlichiMUI_XMLDir, LocalSettings.Directory.FileSignedDir})
            names += QDir(dir).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    };
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "saved" : "cancelled");
        // The old contents are written anew in each pass, as the saved pass replaces them. They
        // are short marker texts, so a comparison tells at once whether a file is the old or the
        // new one.
        ASSERT_EQ(writeFile(xml, "<plico di prima/>"), xml);
        ASSERT_EQ(writeFile(p7m, "firma di prima"), p7m);
        const QStringList before = folders();
        TfrmPlichiMUI_XML frame;
        frame.OpenData();
        ASSERT_TRUE(PlicoMUIDataSet()->locate("PLICHI_MUI_ID", plicoId));
        PlicoXMLFirmaDigitale = true;
        env.ui.clear();
        // "Il file ... esiste già. Vuoi sovrascriverlo?", then not "Completato".
        env.ui.answers = {ui::Answer::Yes, ui::Answer::No};
        env.ui.dialogScripts.push_back([&](QDialog& d) {
            auto& dlg = static_cast<TdlgPlichiMUI_XML&>(d);
            // Queued in front for the signing window, which opens inside bCreaPlicoClick. The
            // first click on bNext signs and leads to the result page, the second closes the
            // window.
            env.ui.dialogScripts.push_front([&](QDialog& w) {
                auto& wizard = static_cast<signing::TdlgPKCS11CertStorage&>(w);
                EXPECT_EQ(wizard.editDest->text(), p7m);
                wizard.bNext->click();  // signs
                EXPECT_EQ(wizard.currentPage(), signing::TdlgPKCS11CertStorage::PageResult)
                    << env.ui.texts().join('\n').toStdString();
                wizard.bNext->click();  // "Fine"
                return wizard.result();
            });
            dlg.bCreaPlicoClick();
            EXPECT_EQ(dlg.XMLFileName, xml);
            EXPECT_EQ(dlg.XMLFileNameSigned, p7m);
            // Proves that both files were really overwritten; otherwise finding the old contents
            // after "Annulla" would show nothing.
            EXPECT_NE(sigtest::ReadFile(xml), QByteArray("<plico di prima/>"));
            EXPECT_NE(sigtest::ReadFile(p7m), QByteArray("firma di prima"));
            if (save)
                dlg.bSalvaClick();
            else
                dlg.bAnnullaClick();
            return dlg.result();
        });
        EXPECT_EQ(frame.beditClick() > 0, save) << env.ui.texts().join('\n').toStdString();
        // The old content is back exactly when the envelope was cancelled. The list of names must
        // be the same in both cases, since saving replaces the two files and adds none.
        EXPECT_EQ(sigtest::ReadFile(xml) == "<plico di prima/>", !save);
        EXPECT_EQ(sigtest::ReadFile(p7m) == "firma di prima", !save);
        EXPECT_EQ(folders(), before);
    }
    qunsetenv("XDG_CONFIG_HOME");
}

// A save the database refuses while nothing is prepared leaves the editor
// open with the envelope, its number and its file; the next "Salva" stores
// them.
TEST_F(PlichiWindows, RefusedSaveKeepsTheEditorOpenAndTheNextSaveStoresIt)
{
    // The session namespace keeps the refusal on the connection until refuse(false), whichever
    // transaction is running, so the test decides when saving works again.
    refuseCommitsOnRequest("USER_SESSION");
    const auto refuse = [](bool on) {
        db::Query::scalar(dm->Database, dm->Transaction,
                          QStringLiteral("select rdb$set_context('USER_SESSION', 'RIFIUTA', '%1') from RDB$DATABASE")
                              .arg(on ? 1 : 0));
    };
    QStringList refusal;
    env.ui.clear();
    env.ui.answers = {ui::Answer::No};  // not "Completato"
    const NewEnvelope e = newEnvelopeCreated(QStringLiteral("881"), [&](TdlgPlichiMUI_XML& dlg) {
        refuse(true);
        // Cleared before each save so that the texts collected belong to that save alone.
        env.ui.shown.clear();
        dlg.bSalvaClick();
        refusal = env.ui.texts();
        refuse(false);
        EXPECT_TRUE(dlg.isVisible());
        // The refused save must leave the record in edit mode; a data set that had left it would
        // give the second "Salva" nothing to store.
        EXPECT_TRUE(PlicoMUIDataSet()->isEditing());
        EXPECT_TRUE(QFile::exists(dlg.XMLFileName));
        env.ui.shown.clear();
        dlg.bSalvaClick();
        EXPECT_FALSE(dlg.isVisible());
    });
    // The "Completato" question, then the refusal.
    ASSERT_EQ(refusal.size(), 2) << refusal.join('\n').toStdString();
    EXPECT_TRUE(refusal[1].startsWith("Il plico non è stato salvato")) << refusal[1].toStdString();
    EXPECT_TRUE(refusal[1].contains("commit rifiutato")) << refusal[1].toStdString();
    EXPECT_GT(e.key, 0) << env.ui.texts().join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(e.created));
    // A second connection sees committed data only. Reading through the data module could find the
    // rows even if they were still pending.
    auto other = env.openSecond();
    db::Transaction tr(*other);
    EXPECT_EQ(db::Query::scalar(*other, tr, "select count(*) from PLICHI_MUI where PROGR = :P", {{"P", e.progr}}).toInt(),
              1);
    EXPECT_EQ(db::Query::scalar(*other, tr, "select count(*) from PLICHI_MUI_CONTRATTI where CONTRATTO_ID = :C",
                                {{"C", e.contratto}})
                  .toInt(),
              1);
}

// The main database's connection lost while an envelope is being made:
// "Salva" says at once how to get it back, "Annulla" closes the editor with
// no further error and removes the envelope's file, and after "Aggiorna
// dati" nothing of it is stored.
TEST_F(PlichiWindows, ConnectionLostWhileEditingSaysHowToReconnect)
{
    QStringList onSave;
    env.ui.clear();
    const NewEnvelope e = newEnvelopeCreated(QStringLiteral("882"), [&](TdlgPlichiMUI_XML& dlg) {
        // Firebird's number for the data module's connection, read while it still works so that
        // the other connection can name it.
        const qlonglong attachment =
            db::Query::scalar(dm->Database, dm->Transaction, "select CURRENT_CONNECTION from RDB$DATABASE").toLongLong();
        auto other = env.openSecond();
        db::Transaction tr(*other);
        // Deleting a row of MON$ATTACHMENTS makes Firebird close that connection. It is done from
        // a second connection, as an administrator would, and the data module learns of it at its
        // next call.
        db::Query::exec(*other, tr, "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :I", {{"I", attachment}});
        tr.commit();
        env.ui.shown.clear();
        dlg.bSalvaClick();
        onSave = env.ui.texts();
        EXPECT_TRUE(dlg.isVisible());
        env.ui.shown.clear();
        // Cancelling can no longer reach the database, yet it has to close the editor and delete
        // the file without a message; the texts were cleared just before to show this.
        dlg.bAnnullaClick();
    });
    EXPECT_EQ(e.key, 0);
    EXPECT_EQ(onSave, QStringList{"Impossibile salvare le modifiche.\rLa connessione al database si è interrotta: "
                                  "scegliere \"Aggiorna dati\" per ristabilirla."});
    EXPECT_TRUE(env.ui.texts().isEmpty()) << env.ui.texts().join('\n').toStdString();
    EXPECT_FALSE(e.created.isEmpty());
    EXPECT_FALSE(QFile::exists(e.created));
    // The loss is still reported after the editor has closed, which tells the program to
    // reconnect. The order below matters: the connection first, then the tables closed and
    // reopened on it. Without it the last query would have no database to read.
    ASSERT_TRUE(dm->ConnectionLost());
    dm->ReconnectDatabase();
    dm->CloseTables();
    dm->OpenTables();
    EXPECT_EQ(scalarInt("select count(*) from PLICHI_MUI where PROGR = :P", {{"P", e.progr}}), 0);
}

} // namespace
