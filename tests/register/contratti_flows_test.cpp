// The contract list's flows without a window: creation and edit through the
// dataset manager inside the file-storage bracket (a fake storage, a
// scripted editor), deletion, the document actions, the defaults of a new
// contract and the year tabs.
#include "contratti_fixture.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "support/TdmEnv.h"

#include <QDialog>
#include <QDir>
#include <gtest/gtest.h>
#include <vector>

using namespace qrv;
using test::ContrattoRow;
using test::insertContratto;

namespace {

// Storage double that writes down each operation and answers from its public flags. A test sets
// the flags before it runs a flow and compares calls afterwards, which proves the order of the
// bracket as well as its outcome.
class FakeFiles : public ContrattiFileStore {
public:
    // All operations succeed unless a test says otherwise. A call is recorded before its answer is
    // given, so a refused one still shows up in calls.
    bool selectOk = true, beginOk = true, commitOk = true, rollbackOk = true;
    bool showResult = true, silentResult = true, userAbort = false;
    QString saveResult;
    std::vector<QString> calls;  // in order: "select 2024", "begin", "commit", "rollback", ...
    std::vector<QString> names;  // file names handed to the show/save operations

    bool SelectDB(int year) override
    {
        // The year is part of the entry, so a test can tell which year's archive the flow asked
        // for.
        calls.push_back(QStringLiteral("select %1").arg(year));
        return selectOk;
    }
    bool BeginTrans() override
    {
        calls.push_back("begin");
        return beginOk;
    }
    bool CommitTrans() override
    {
        calls.push_back("commit");
        return commitOk;
    }
    bool RollbackTrans() override
    {
        calls.push_back("rollback");
        return rollbackOk;
    }
    bool ShowFile(int fileId, const QString& fileName) override
    {
        calls.push_back(QStringLiteral("show %1").arg(fileId));
        names.push_back(fileName);
        return showResult;
    }
    QString SaveFile(int fileId, const QString& fileName) override
    {
        calls.push_back(QStringLiteral("save %1").arg(fileId));
        names.push_back(fileName);
        return saveResult;
    }
    bool SaveFileSilent(int fileId, const QString& path) override
    {
        calls.push_back(QStringLiteral("silent %1").arg(fileId));
        names.push_back(path);
        return silentResult;
    }
    bool UserAbort() const override { return userAbort; }

    // Matches whole entries only: "rollback" can be counted like this, while "select" would not
    // match "select 2024".
    int count(const QString& what) const { return static_cast<int>(std::count(calls.begin(), calls.end(), what)); }
};

// One call of the sendDropBoxFile hook: the field whose document was sent, and whether it went out
// silently.
struct SentFile {
    QString field;
    bool silent;
};

// Joins the real data module and dataset manager to a fake storage and a scripted editor. The
// tests queue a dialog script, run a flow, then look at three places: the calls in files, the hook
// recorders, and the rows a second connection can read.
class ContrattiFlowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs("A", 1);
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        // Opens the list without filters. Tests that insert rows repeat this call, because rows
        // written by plain SQL reach the data set only when it is opened again.
        dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
        dsm = dm->CreateDataSetManager(dm->ContrattiDataSet(), &editor, "CONTRATTO_ID");
        // The raw pointer is taken before ownership moves to flows. It lets the tests steer the
        // storage and is valid only as long as flows lives.
        auto f = std::make_unique<FakeFiles>();
        files = f.get();
        flows = std::make_unique<ContrattiFlows>(dsm, std::move(f));
        // Starts from default hooks and replaces two of them with recorders, so an upload or an
        // envelope ends up in a vector. Tests that need other hooks set them on top.
        flows->hooks = ContrattiHooks();
        flows->hooks.sendDropBoxFile = [this](db::DataSet*, const QString& field, bool silent) {
            sent.push_back({field, silent});
        };
        flows->hooks.plicoCreate = [this](int id) { plico.push_back(id); };
        // Keeps the whole sequence of on and off, so a test can see that the command was disabled
        // during the flow and enabled again after it.
        flows->setNuovoEnabled = [this](bool on) { nuovoEnabled.push_back(on); };
        // These are globals and outlive the fixture object. Without the reset, an office filter or
        // pending work left by one test would change the next.
        FilterUfficioID = 0;
        PendingPlicoContrattoID = 0;
        PendingUploadNFD = PendingUploadFD = false;
    }
    void TearDown() override
    {
        // flows was built on dsm, so it has to go first. dsm in turn goes before the editor it
        // points to, which is a member and is destroyed later.
        flows.reset();
        delete dsm;
        FilterUfficioID = 0;
    }

    // Committed rows, as another workstation sees them.
    int committedCount(const QString& where = {})
    {
        // A separate connection with its own transaction doesn't see what the main transaction has
        // only posted. The same count through dm would include uncommitted rows and prove nothing
        // about the commit.
        auto second = env.openSecond();
        db::Transaction tr(*second);
        return db::Query::scalar(*second, tr, "select count(*) from CONTRATTI " + where).toInt();
    }
    // Queues the answer of the next editor run. The edit works on the live contract data set while
    // the flow has the record open, then the dialog reports Accepted. Whatever the edit captures
    // by reference must still exist when the flow runs.
    void accept(std::function<void(db::DataSet&)> edit = {})
    {
        env.ui.dialogScripts.push_back([edit](QDialog&) {
            if (edit)
                edit(*dm->ContrattiDataSet());
            return int(QDialog::Accepted);
        });
    }
    // The edit runs here too, although the dialog is then rejected: tests use it to leave changes
    // and pending work that the flow has to take back.
    void reject(std::function<void(db::DataSet&)> edit = {})
    {
        env.ui.dialogScripts.push_back([edit](QDialog&) {
            if (edit)
                edit(*dm->ContrattiDataSet());
            return int(QDialog::Rejected);
        });
    }

    // Members are destroyed in reverse order, so the environment, declared first, outlives the
    // editor and the flows.
    test::TdmEnv env;
    QDialog editor;
    TIBDataSetManager* dsm = nullptr;
    FakeFiles* files = nullptr;
    std::unique_ptr<ContrattiFlows> flows;
    std::vector<SentFile> sent;
    std::vector<int> plico;
    std::vector<bool> nuovoEnabled;
    const int year = QDate::currentDate().year();
};

TEST_F(ContrattiFlowsTest, SavedNewContractCommitsTheFileStorageAndRunsThePendingWork)
{
    int seenKey = 0;
    accept([&](db::DataSet& ds) {
        // The key is read while the editor is open and compared later with the flow's result: the
        // new record has its final id before it is posted.
        seenKey = ds.asInt("CONTRATTO_ID");
        ds.setValue("OGGETTO_CONTRATTO", "LAVORI");
        // Raised from inside the dialog, so both the upload and the envelope are pending when the
        // editor closes and are due only if the save succeeds.
        PendingUploadNFD = true;
        PendingPlicoContrattoID = seenKey;
    });
    const ContrattoFlowResult r = flows->NewContratto("SP", false);
    EXPECT_GT(r.key, 0);
    EXPECT_EQ(r.key, seenKey);
    EXPECT_TRUE(r.committed);
    // The storage transaction opens before the year is selected, and the commit comes last. A new
    // contract uses the archive of the current year.
    EXPECT_EQ(files->calls, (std::vector<QString>{"begin", QStringLiteral("select %1").arg(year), "commit"}));
    EXPECT_EQ(committedCount(QStringLiteral("where CONTRATTO_ID = %1").arg(r.key)), 1);
    // PendingUploadNFD stands for the original document: exactly one upload, of
    // FILE_ORIGINALE_CONTRATTO.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field, "FILE_ORIGINALE_CONTRATTO");
    EXPECT_TRUE(sent[0].silent);
    EXPECT_EQ(plico, std::vector<int>{r.key});
    // Pending work is used up by the flow. If it stayed set, the next contract saved would send
    // this one's documents again.
    EXPECT_EQ(PendingPlicoContrattoID, 0);
    EXPECT_FALSE(PendingUploadNFD);
    EXPECT_EQ(nuovoEnabled, (std::vector<bool>{false, true}));
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
}

TEST_F(ContrattiFlowsTest, CancelledNewContractRollsBackAndSendsNothing)
{
    // Compared with the count before the flow rather than with zero, so the check doesn't depend
    // on what the database already holds.
    const int before = committedCount();
    reject([](db::DataSet& ds) {
        PendingUploadNFD = true;
        PendingUploadFD = true;
        PendingPlicoContrattoID = ds.asInt("CONTRATTO_ID");
    });
    const ContrattoFlowResult r = flows->NewContratto("A1524190", false);
    EXPECT_EQ(r.key, 0);
    EXPECT_FALSE(r.committed);
    EXPECT_EQ(files->count("rollback"), 1);
    EXPECT_EQ(files->count("commit"), 0);
    EXPECT_EQ(committedCount(), before);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(plico.empty());
    // Pending work is dropped on cancel as well. Otherwise it would wait for the next saved
    // contract and run under the wrong one.
    EXPECT_EQ(PendingPlicoContrattoID, 0);
    EXPECT_FALSE(PendingUploadNFD || PendingUploadFD);
}

TEST_F(ContrattiFlowsTest, BracketFailuresAreReportedWithTheirMessages)
{
    // One row for each step of the bracket that can fail. begin, commit and rollback are the
    // storage's answers, acceptEditor picks the script, and the rest is what must be seen. A
    // failed rollback can only be reached through a rejected editor.
    struct Case {
        const char* name;
        bool begin, commit, rollback, acceptEditor;
        const char* message;
        int key;  // 1: above 0 expected
        // A failing begin stops the flow before the editor, so only that case expects no dialog.
        bool dialogRun;
    } cases[] = {
        {"begin fails", false, true, true, true, "Errore durante l'inizializzazione", 0, false},
        // Neither the contract nor its documents: nothing is said saved.
        {"commit fails", true, false, true, true,
         "Errore durante il salvataggio del contratto: nessuna modifica è stata salvata.", 0, true},
        {"rollback fails", true, true, false, false, "Errore durante l'annullamento della transazione.", 0, true},
    };
    for (const Case& c : cases) {
        files->calls.clear();
        env.ui.clear();
        // The case with the failing begin never uses its queued script. Left in place, it would
        // answer the dialog of the following case.
        env.ui.dialogScripts.clear();
        sent.clear();
        plico.clear();
        files->beginOk = c.begin;
        files->commitOk = c.commit;
        files->rollbackOk = c.rollback;
        if (c.acceptEditor)
            accept([](db::DataSet& ds) {
                PendingUploadFD = true;
                PendingPlicoContrattoID = ds.asInt("CONTRATTO_ID");
            });
        else
            reject();
        const int before = committedCount();
        const ContrattoFlowResult r = flows->NewContratto("SP", false);
        // Matters most when the storage commit fails: the contract row must be missing too, or it
        // would stand committed without its documents.
        EXPECT_EQ(committedCount(), before) << c.name;
        EXPECT_EQ(r.key > 0, c.key == 1) << c.name;
        EXPECT_FALSE(r.committed) << c.name;
        // Exactly one message for each failure, so the user isn't told twice about the same
        // problem.
        ASSERT_EQ(env.ui.shown.size(), 1u) << c.name;
        EXPECT_EQ(env.ui.lastText(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(env.ui.shown.back().title, "Attenzione") << c.name;
        EXPECT_EQ(!env.ui.dialogsRun.empty(), c.dialogRun) << c.name;
        // No commit of the documents: no Dropbox upload and no envelope.
        EXPECT_TRUE(sent.empty()) << c.name;
        EXPECT_TRUE(plico.empty()) << c.name;
        // The recorder isn't cleared between cases, so only the last entry counts: whichever step
        // failed, the command has to be usable again.
        EXPECT_EQ(nuovoEnabled.back(), true) << c.name;
    }
}

TEST_F(ContrattiFlowsTest, UnselectableYearStopsTheCreation)
{
    const int before = committedCount();
    files->selectOk = false;
    accept();
    const ContrattoFlowResult r = flows->NewContratto("SP", false);
    EXPECT_EQ(r.key, 0);
    EXPECT_TRUE(env.ui.dialogsRun.empty());  // the editor never opened
    EXPECT_EQ(env.ui.lastText(), SelectDBErrorText(year));
    // begin has already run when the year is refused, so the bracket must still be closed, here
    // with a rollback.
    EXPECT_EQ(files->count("rollback"), 1);
    EXPECT_EQ(files->count("commit"), 0);
    EXPECT_EQ(committedCount(), before);
    // A data set left in insert mode would carry the abandoned record into the next operation.
    EXPECT_FALSE(dm->ContrattiDataSet()->isEditing());
}

TEST_F(ContrattiFlowsTest, FailedPostRollsBackTheFileStorage)
{
    // Forty digits are more than the post accepts. The editor itself says Accepted, so the failure
    // comes only after the dialog and has to undo a storage transaction that is already open.
    accept([](db::DataSet& ds) { ds.setValue("NUMERO_CONTRATTO", QString(40, QLatin1Char('9'))); });
    const ContrattoFlowResult r = flows->NewContratto("SP", false);
    EXPECT_EQ(r.key, 0);
    EXPECT_EQ(files->count("rollback"), 1);
    EXPECT_EQ(files->count("commit"), 0);
    EXPECT_TRUE(env.ui.lastText().startsWith("Impossibile salvare le modifiche.")) << env.ui.lastText().toStdString();
}

TEST_F(ContrattiFlowsTest, DefaultsOfANewContract)
{
    // Logs in again as user 5, so UTENTE_ID can be told apart from the user 1 of the fixture.
    env.loginAs("O", 5, "OPER");
    test::insertUfficio(3, "CONTRATTI");
    test::insertUfficio(4, "TECNICO");
    // User 5 belongs to office 3 alone. Together with the tree filter on office 4 below, this
    // shows that a single office of the user wins over the filter.
    test::linkUtenteUfficio(5, 3);
    // The address and e-mail are there to be copied into the contract. No certified address is
    // given, which is why SEGRETARIO_ACCETTAZIONE_PEC is expected to be "N".
    const int seg = test::insertSoggetto("SEGRET", "VERDI", {{"CITTA_RESID", "LUCCA"}, {"EMAIL", "v@ente.it"}});
    test::setConf("SEGRETARIO_ID", seg);
    test::setConf("REPENB", "S");
    test::setConf("REPND", 3);
    test::setConf("REPRY", "S");
    test::setConf("UFF_REG_CODICE", "TXX");
    test::setConf("UFF_REG_DENOM", "LUCCA");
    test::setConf("UFF_REG_PROV", "LU");
    test::setConf("MUI", "S");
    // The keys above were written straight into CONF, so the manager has to read them again before
    // the flow uses them.
    dm->ConfManager->LoadParams();
    ContrattoRow old;
    // The stored contract shares type ARC and the current year with the new one, so it is the one
    // to count on from: "004" is followed by "005", with the zeros kept.
    old.anno = year;
    old.numero = "004";
    insertContratto(old);
    FilterUfficioID = 4;  // the tree shows another office
    // The two node hooks answer differently on purpose: the first gives FLAG_APPALTO "S", the
    // second leaves AVCP_L1902012 null.
    flows->hooks.isAppaltiNode = [] { return true; };
    flows->hooks.isAvcpNode = [] { return false; };

    QVariantMap seen;
    // The values are read inside the editor, so they are the defaults as the user first sees them,
    // before anything is typed or posted.
    accept([&](db::DataSet& ds) {
        for (const char* f : {"DBYEAR", "ANNO", "STATO", "UTENTE_ID", "TIPO_CONTRATTO_COD", "NUMERO_CONTRATTO",
                              "FLAG_APPALTO", "AVCP_L1902012", "SEGRETARIO_ID", "SEGRETARIO_CITTA_RESID",
                              "SEGRETARIO_EMAIL", "SEGRETARIO_ACCETTAZIONE_PEC", "UFFICIO_ID", "UFF_REG_CODICE",
                              "UFF_REG_DENOMINAZIONE", "UFF_REG_PROV", "PRES_TELEMATICA"})
            seen.insert(f, ds.value(f));
        // Only the date is compared, because the time of creation can't be known in advance.
        seen.insert("CREATED_TODAY", ds.asDateTime("DATA_CREAZIONE").date() == QDate::currentDate());
    });
    ASSERT_GT(flows->NewContratto("ARC", false).key, 0);
    EXPECT_EQ(seen["DBYEAR"], year);
    EXPECT_EQ(seen["ANNO"], year);
    EXPECT_EQ(seen["STATO"], "B");
    EXPECT_EQ(seen["CREATED_TODAY"], true);
    EXPECT_EQ(seen["UTENTE_ID"], 5);
    EXPECT_EQ(seen["TIPO_CONTRATTO_COD"], "ARC");
    EXPECT_EQ(seen["NUMERO_CONTRATTO"], "005");
    EXPECT_EQ(seen["FLAG_APPALTO"], "S");
    EXPECT_TRUE(seen["AVCP_L1902012"].isNull());
    EXPECT_EQ(seen["SEGRETARIO_ID"], seg);
    EXPECT_EQ(seen["SEGRETARIO_CITTA_RESID"], "LUCCA");
    EXPECT_EQ(seen["SEGRETARIO_EMAIL"], "v@ente.it");
    EXPECT_EQ(seen["SEGRETARIO_ACCETTAZIONE_PEC"], "N");  // no certified address
    EXPECT_EQ(seen["UFFICIO_ID"], 3);                     // the user's only office
    EXPECT_EQ(seen["UFF_REG_CODICE"], "TXX");
    EXPECT_EQ(seen["UFF_REG_DENOMINAZIONE"], "LUCCA");
    EXPECT_EQ(seen["UFF_REG_PROV"], "LU");
    EXPECT_EQ(seen["PRES_TELEMATICA"], "S");
    // The office look-up is back to every office.
    EXPECT_EQ(dm->IBqrUfficiLookup->recordCount(), 2);

    // A user with two offices gets the tree's office; a wrong stored code leaves the number empty.
    test::linkUtenteUfficio(5, 4);
    // "12/A" now stands beside "004" and the "005" saved above. It can't be counted on from, so
    // the number is left for the user to fill in rather than set to "006".
    old.numero = "12/A";
    insertContratto(old);
    seen.clear();
    accept([&](db::DataSet& ds) {
        seen.insert("UFFICIO_ID", ds.value("UFFICIO_ID"));
        seen.insert("NUMERO_CONTRATTO", ds.value("NUMERO_CONTRATTO"));
    });
    ASSERT_GT(flows->NewContratto("ARC", false).key, 0);
    // With offices 3 and 4 both linked, the user's offices no longer decide, and FilterUfficioID,
    // still 4, does.
    EXPECT_EQ(seen["UFFICIO_ID"], 4);
    EXPECT_TRUE(seen["NUMERO_CONTRATTO"].isNull());

    // Numbering off: no number.
    test::setConf("REPENB", "N");
    dm->ConfManager->LoadParams();
    seen.clear();
    accept([&](db::DataSet& ds) { seen.insert("NUMERO_CONTRATTO", ds.value("NUMERO_CONTRATTO")); });
    ASSERT_GT(flows->NewContratto("ARC", false).key, 0);
    EXPECT_TRUE(seen["NUMERO_CONTRATTO"].isNull());
}

TEST_F(ContrattiFlowsTest, WizardRunsBeforeTheBracketAndItsDataAreApplied)
{
    int applied = 0;
    // Writes to the contract data set, so it works only if the flow calls it once the new record
    // is open. The count shows that it ran exactly once, and only for the confirmed wizard.
    flows->hooks.applyWizard = [&] {
        ++applied;
        dm->ContrattiDataSet()->setValue("NUMERO_CIG", "WIZ");
    };
    // False stands for a wizard that was not confirmed.
    flows->hooks.execWizard = [](const QString&, bool, QString&, int&) { return false; };
    EXPECT_EQ(flows->NewContratto("SP", true).key, 0);
    EXPECT_TRUE(files->calls.empty());  // not confirmed: nothing starts
    EXPECT_EQ(applied, 0);

    // Number and year are handed back through the references; the checks inside look at what the
    // flow passes in.
    flows->hooks.execWizard = [](const QString& tipo, bool rep, QString& num, int& anno) {
        EXPECT_EQ(tipo, "ARC");
        EXPECT_TRUE(rep);
        num = "77";
        anno = 2020;
        return true;
    };
    QString cig, numero;
    int anno = 0;
    // Read in the editor, so the wizard's data must be in the record before the dialog opens, not
    // merely after the save.
    accept([&](db::DataSet& ds) {
        cig = ds.asString("NUMERO_CIG");
        numero = ds.asString("NUMERO_CONTRATTO");
        anno = ds.asInt("ANNO");
    });
    // Automatic numbering is switched on so that there is something to override: the wizard's "77"
    // has to win over a computed number.
    test::setConf("REPENB", "S");
    dm->ConfManager->LoadParams();
    EXPECT_GT(flows->NewContratto("ARC", true).key, 0);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(cig, "WIZ");
    EXPECT_EQ(numero, "77");
    EXPECT_EQ(anno, 2020);
    EXPECT_FALSE(flows->FWizardActive);  // a direct creation afterwards does not apply it again
}

TEST_F(ContrattiFlowsTest, EditSelectsTheContractsYearAndCommits)
{
    ContrattoRow row;
    row.numero = "1";
    // A past year, so "select 2021" can only come from the contract and not from the current date.
    row.anno = 2021;
    row.dbyear = 2021;
    const int id = insertContratto(row);
    // Committed first, so the counts from the second connection compare against a row that is
    // really there.
    dm->Transaction.commitRetaining();
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    // The edit works on the current row of the list, so the cursor has to stand on the contract
    // before the flow starts.
    ASSERT_TRUE(dm->ContrattiDataSet()->locateKey(id));

    accept([](db::DataSet& ds) {
        ds.setValue("NUMERO_CONTRATTO", "1-BIS");
        PendingUploadFD = true;
    });
    const ContrattoFlowResult r = flows->EditContratto();
    EXPECT_EQ(r.key, id);
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(files->calls, (std::vector<QString>{"begin", "select 2021", "commit"}));
    EXPECT_EQ(committedCount("where NUMERO_CONTRATTO = '1-BIS'"), 1);
    ASSERT_EQ(sent.size(), 1u);
    // PendingUploadFD stands for the signed document, where PendingUploadNFD sent the original.
    EXPECT_EQ(sent[0].field, "FILE_FIRMATO_CONTRATTO");

    // The archive of the contract's year cannot be opened: the edit stops,
    // no other year's archive is used.
    files->calls.clear();
    files->selectOk = false;
    env.ui.clear();
    accept([](db::DataSet& ds) { ds.setValue("NUMERO_CONTRATTO", "1-TER"); });
    const ContrattoFlowResult r2 = flows->EditContratto();
    EXPECT_EQ(r2.key, 0);
    EXPECT_TRUE(env.ui.dialogsRun.empty());
    EXPECT_EQ(env.ui.lastText(), SelectDBErrorText(2021));
    // The same opening as a good edit, but closed by a rollback without the editor being shown.
    EXPECT_EQ(files->calls, (std::vector<QString>{"begin", "select 2021", "rollback"}));
    EXPECT_EQ(committedCount("where NUMERO_CONTRATTO = '1-TER'"), 0);

    // Cancelled edit: rollback, nothing changes.
    files->calls.clear();
    files->selectOk = true;
    // The accept queued for the refused edit was never used; without this it would answer the
    // dialog meant to be cancelled.
    env.ui.dialogScripts.clear();
    reject([](db::DataSet& ds) { ds.setValue("NUMERO_CONTRATTO", "1-QUATER"); });
    EXPECT_EQ(flows->EditContratto().key, 0);
    EXPECT_EQ(files->calls.back(), "rollback");
    // The value of the first, saved edit is still there, so neither the refused nor the cancelled
    // edit left a trace.
    EXPECT_EQ(committedCount("where NUMERO_CONTRATTO = '1-BIS'"), 1);
}

TEST_F(ContrattiFlowsTest, ContractWithoutDocumentYearGetsTheCurrentOne)
{
    const int id = insertContratto(ContrattoRow{});
    // insertContratto always fills DBYEAR, from anno when dbyear is 0, so the null has to be
    // written afterwards.
    db::Query::exec(dm->Database, dm->Transaction, "update CONTRATTI set DBYEAR = null");
    dm->Transaction.commitRetaining();
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    ASSERT_TRUE(dm->ContrattiDataSet()->locateKey(id));
    accept();
    EXPECT_EQ(flows->EditContratto().key, id);
    // Entry 0 is "begin", entry 1 the selection. The row's ANNO is 2024, but the fallback is the
    // current year.
    EXPECT_EQ(files->calls[1], QStringLiteral("select %1").arg(year));
    // The year is also stored in the row, so later accesses find the documents in the archive
    // where this edit put them.
    EXPECT_EQ(committedCount(QStringLiteral("where DBYEAR = %1").arg(year)), 1);
}

TEST_F(ContrattiFlowsTest, PlicoModeLeavesTheMainTransactionToTheEnvelopeEditor)
{
    const int id = insertContratto(ContrattoRow{});
    dm->Transaction.commitRetaining();
    dm->ContrattiOpenByID(id);
    // In this mode the contract is edited as part of a larger unit of work. The flow must neither
    // commit nor roll back the main transaction or the storage, since both belong to the envelope.
    flows->PlicoXMLMode = true;
    accept([](db::DataSet& ds) { ds.setValue("NUMERO_CIG", "PLICO"); });
    EXPECT_EQ(flows->EditContratto().key, id);
    EXPECT_FALSE(dsm->UseTransaction);
    // The editor learns of the mode through a dynamic property, as the flow knows it only as a
    // plain dialog.
    EXPECT_EQ(editor.property("PlicoXMLMode").toBool(), true);
    EXPECT_EQ(committedCount("where NUMERO_CIG = 'PLICO'"), 0);  // posted, not committed
    // Nor are its documents committed apart: they wait for the envelope's
    // save, which commits both as one.
    EXPECT_EQ(files->count("begin"), 0);
    EXPECT_EQ(files->count("commit"), 0);

    // A cancelled edit takes back what it wrote, and only that.
    reject([id](db::DataSet&) {
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("update CONTRATTI set NUMERO_CIG = 'ANNULLATO' where CONTRATTO_ID = %1").arg(id));
    });
    EXPECT_EQ(flows->EditContratto().key, 0);
    EXPECT_EQ(files->count("rollback"), 0);  // the envelope's documents stay pending
    dm->Transaction.commitRetaining();       // the envelope's save
    // Read together with the next check: the accepted edit survives the cancelled one in the same
    // transaction, so the undo reached back to the start of the second edit and no further.
    EXPECT_EQ(committedCount("where NUMERO_CIG = 'PLICO'"), 1);
    EXPECT_EQ(committedCount("where NUMERO_CIG = 'ANNULLATO'"), 0);
}

TEST_F(ContrattiFlowsTest, AContractEditCancelledInTheEnvelopeEditorIsFreeForOtherWorkstations)
{
    const int id = insertContratto(ContrattoRow{});
    dm->Transaction.commitRetaining();
    auto other = env.openSecond();
    // Another workstation takes the contract at once, or is told it is held.
    const auto otherTakes = [&] {
        // Each probe has its own transaction and rolls it back on success; otherwise the probe
        // would hold the contract and block the flow under test.
        db::Transaction tr(*other);
        try {
            db::Query q(*other, tr, QStringLiteral("select CONTRATTO_ID from CONTRATTI where CONTRATTO_ID = :I with lock"));
            q.bind("I", id).execute();
            // Firebird locks a row of a "with lock" select when it is fetched, so executing alone
            // would not be enough.
            q.next();
            q.close();
            tr.rollback();
            return true;
        } catch (const db::FbError& e) {
            // Only a lock conflict counts as held by someone else. Any other database error fails
            // the test instead of passing for a lock.
            EXPECT_TRUE(e.isLockConflict()) << e.message().toStdString();
            return false;
        }
    };
    // Inside the envelope editor, the contract opened and the edit cancelled,
    // untouched or after a write: the envelope's work goes on, the contract
    // is free again.
    const struct {
        const char* name;
        // Without a write, the lock comes from opening the editor alone; with one, the changed row
        // holds it as well. Cancelling has to release both kinds.
        bool write;
    } cases[] = {{"untouched", false}, {"after a write", true}};
    for (const auto& c : cases) {
        dm->ContrattiOpenByID(id);
        flows->PlicoXMLMode = true;
        // Starts as false, so the check below also fails if the editor never ran.
        bool heldMeanwhile = false;
        reject([&](db::DataSet&) {
            if (c.write)
                db::Query::exec(dm->Database, dm->Transaction,
                                QStringLiteral("update CONTRATTI set NUMERO_CIG = 'X' where CONTRATTO_ID = %1").arg(id));
            // Probed from inside the dialog, the only moment at which the contract has to be held.
            heldMeanwhile = !otherTakes();
        });
        EXPECT_EQ(flows->EditContratto().key, 0) << c.name;
        EXPECT_TRUE(heldMeanwhile) << c.name << ": the editor holds its contract";
        EXPECT_TRUE(otherTakes()) << c.name << ": still held after the cancel";
        // Ending the whole transaction would free the contract too, but would lose the envelope's
        // other work; this check rules that out.
        EXPECT_TRUE(dm->Transaction.inTransaction()) << c.name << ": the envelope's transaction goes on";
        flows->PlicoXMLMode = false;
    }
    dm->Transaction.rollbackRetaining();
}

TEST_F(ContrattiFlowsTest, DeleteAsksWithTheNumber)
{
    ContrattoRow row;
    row.numero = "12/A";
    insertContratto(row);
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    int deletes = 0;
    // Replaces the deletion with a counter, so this test is about the question alone and the row
    // stays for the second round.
    flows->hooks.deleteContratto = [&](db::DataSet*) {
        ++deletes;
        return true;
    };
    env.ui.answers = {ui::Answer::No};
    EXPECT_FALSE(flows->EliminaContratto());
    // The hook must not be reached after a No, whatever the flow returns.
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(env.ui.lastText(), "Sei sicuro di voler eliminare il contratto n. 12/A");
    EXPECT_EQ(env.ui.shown.back().title, "Informazioni");
    env.ui.answers = {ui::Answer::Yes};
    EXPECT_TRUE(flows->EliminaContratto());
    EXPECT_EQ(deletes, 1);

    // An empty list asks nothing.
    env.ui.clear();
    // The filter on "NONE" leaves no rows, so there is no contract whose number could be asked
    // about.
    dm->ContrattiOpen(false, false, {"NONE", {}}, {}, 0, 0, {}, 0, nullptr);
    EXPECT_FALSE(flows->EliminaContratto());
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST_F(ContrattiFlowsTest, DeleteRemovesTheContractForGood)
{
    // No deleteContratto hook is set here, so the deletion goes through to the database and the
    // real file storage, connected for 2024, the default year of the rows below.
    ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
    ContrattoRow row;
    row.numero = "7";
    const int id = insertContratto(row);
    // A second contract that must survive, to catch a deletion that takes more than the current
    // row.
    ContrattoRow kept;
    kept.numero = "8";
    insertContratto(kept);
    dm->Transaction.commitRetaining();
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    ASSERT_TRUE(dm->ContrattiDataSet()->locateKey(id));

    env.ui.answers = {ui::Answer::Yes};
    EXPECT_TRUE(flows->EliminaContratto());
    EXPECT_EQ(env.ui.shown.size(), 1u) << env.ui.lastText().toStdString();  // only the question
    EXPECT_EQ(committedCount(QStringLiteral("where CONTRATTO_ID = %1").arg(id)), 0);
    EXPECT_EQ(committedCount(), 1);
}

TEST_F(ContrattiFlowsTest, DocumentActionsStopWhenTheYearCannotBeSelected)
{
    ContrattoRow row;
    // dbyear stays 0, so insertContratto stores 2022 there as well, and that is the year the
    // actions must ask for.
    row.anno = 2022;
    // Both documents are present, so no action can stop for lack of a file before it gets to the
    // year.
    row.fileOriginaleId = 5;
    row.fileOriginaleNome = "atto.pdf";
    row.fileFirmatoId = 6;
    row.fileFirmatoNome = "atto.pdf.p7m";
    insertContratto(row);
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    LocalSettings.Directory.FileTempDir = env.folder();
    files->selectOk = false;
    // The actions share one loop as functions returning bool. The Dropbox one is wrapped so that
    // its result is whether the hook was reached.
    const std::function<bool()> actions[] = {[&] { return flows->ScaricaNonFirmato(); },
                                             [&] { return flows->ScaricaFirmato(); },
                                             [&] { return flows->InvioConservazione(); },
                                             [&] {
                                                 flows->InviaDropBox("FILE_FIRMATO_CONTRATTO");
                                                 return !sent.empty();
                                             }};
    int parer = 0;
    flows->hooks.showParerSend = [&](db::DataSet*, const QString&) { ++parer; };
    for (const auto& action : actions) {
        files->calls.clear();
        env.ui.clear();
        EXPECT_FALSE(action());
        // The refused selection is the only storage call: no show and no save follows, since the
        // file id could belong to another document in another year's archive.
        EXPECT_EQ(files->calls, std::vector<QString>{"select 2022"});
        EXPECT_EQ(env.ui.lastText(), SelectDBErrorText(2022));
    }
    EXPECT_EQ(parer, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ContrattiFlowsTest, StoredNamesBecomeBaseNamesInFolders)
{
    // The stored name may carry a path from another machine. Only its last part is used, whether
    // the separators are slashes or backslashes: "C:\\Documenti\\Contratti\\atto.pdf.p7m" gives
    // "atto.pdf.p7m". A last part of ".." counts as no name.
    struct Case {
        const char* stored;
        const char* base;
    } cases[] = {{"atto.pdf.p7m", "atto.pdf.p7m"},
                 {"../../../etc/atto.pdf.p7m", "atto.pdf.p7m"},
                 {"C:\\Documenti\\Contratti\\atto.pdf.p7m", "atto.pdf.p7m"},
                 {"/tmp/x/..", ""},
                 {"", ""}};
    LocalSettings.Directory.FileTempDir = env.folder();
    QString parerPath;
    flows->hooks.showParerSend = [&](db::DataSet*, const QString& path) { parerPath = path; };
    for (const auto& c : cases) {
        // Leaves one contract at a time, so the current row of the reopened list is the one just
        // inserted.
        db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI");
        ContrattoRow row;
        row.fileOriginaleId = 5;
        row.fileOriginaleNome = QString::fromUtf8(c.stored);
        row.fileFirmatoId = 6;
        row.fileFirmatoNome = QString::fromUtf8(c.stored);
        const int id = insertContratto(row);
        dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
        // Without a usable base name the key takes over: contract 12 would become "CONTRATTO_12".
        const QString expected = *c.base ? QString::fromUtf8(c.base) : QStringLiteral("CONTRATTO_%1").arg(id);

        files->names.clear();
        parerPath.clear();
        EXPECT_TRUE(flows->ScaricaNonFirmato()) << c.stored;
        EXPECT_TRUE(flows->InvioConservazione()) << c.stored;
        ASSERT_EQ(files->names.size(), 2u) << c.stored;
        // Entry 0 comes from ScaricaNonFirmato, which passes the bare name on.
        EXPECT_EQ(files->names[0], expected) << c.stored;
        // Entry 1 comes from InvioConservazione, which puts the base name under the temporary
        // folder. For "../../../etc/atto.pdf.p7m" the file therefore stays directly inside that
        // folder.
        EXPECT_EQ(files->names[1], QDir(env.folder()).filePath(expected)) << c.stored;
        // The send dialog must get the very path the file was written to.
        EXPECT_EQ(parerPath, files->names[1]) << c.stored;
    }
}

TEST_F(ContrattiFlowsTest, DownloadResults)
{
    ContrattoRow row;
    row.fileOriginaleId = 5;
    row.fileOriginaleNome = "atto.pdf";
    row.fileFirmatoId = 6;
    row.fileFirmatoNome = "atto.pdf.p7m";
    insertContratto(row);
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);

    files->showResult = false;
    EXPECT_FALSE(flows->ScaricaNonFirmato());
    EXPECT_EQ(env.ui.lastText(), "Errore durante la visualizzazione del file.");

    env.ui.clear();
    // A non-empty path means that the file was saved there, and the flow then shows it in its
    // folder without any message.
    files->saveResult = "/tmp/scaricati/atto.pdf.p7m";
    EXPECT_TRUE(flows->ScaricaFirmato());
    EXPECT_EQ(env.ui.shownInFolder, std::vector<QString>{"/tmp/scaricati/atto.pdf.p7m"});
    EXPECT_TRUE(env.ui.shown.empty());

    files->saveResult.clear();
    // The storage answers an empty path both for a cancel and for a failure. UserAbort() separates
    // them: the first call stays silent, the second, with the flag down, reports the error.
    files->userAbort = true;  // the user cancelled the dialog
    EXPECT_FALSE(flows->ScaricaFirmato());
    EXPECT_TRUE(env.ui.shown.empty());
    files->userAbort = false;
    EXPECT_FALSE(flows->ScaricaFirmato());
    EXPECT_EQ(env.ui.lastText(), "Errore durante il salvataggio del file.");

    // The preservation send needs the signed file written first.
    LocalSettings.Directory.FileTempDir = env.folder();
    files->silentResult = false;
    int parer = 0;
    flows->hooks.showParerSend = [&](db::DataSet*, const QString&) { ++parer; };
    EXPECT_FALSE(flows->InvioConservazione());
    // The send window must not open on a file that was never written.
    EXPECT_EQ(parer, 0);
    EXPECT_EQ(env.ui.lastText(), "Errore durante il salvataggio del file.");
}

TEST(ContrattiYears, PlanYearTabs)
{
    // years are the stored years and gest the year in use before the call; tabs, selected and
    // gestAfter are the expected plan. selected is an index into tabs, so 2024 in {2025, 2024,
    // 2023} gives 1.
    struct Case {
        QList<int> years;
        int gest;
        QList<int> tabs;
        int selected;
        int gestAfter;
    } cases[] = {
        {{2025, 2024, 2023}, 2024, {2025, 2024, 2023}, 1, 2024},
        {{2025, 2023}, 2024, {2025, 2023}, -1, 2024},  // no tab of GestYear: none selected, every year shown
        {{}, 2019, {2026}, 0, 2026},                    // nothing stored: the current year
        {{0, 2024}, 2024, {2024}, 0, 2024},              // year 0 gets no tab
        {{0}, 2024, {2026}, 0, 2026},
    };
    for (const auto& c : cases) {
        // The current year is passed in as 2026, so the table doesn't depend on the day of the
        // run. The year in use changes only when no stored year is left: 2019 with an empty list
        // becomes 2026, while 2024 without a tab of its own stays.
        const YearTabs t = PlanYearTabs(c.years, c.gest, 2026);
        EXPECT_EQ(t.years, c.tabs);
        EXPECT_EQ(t.selected, c.selected);
        EXPECT_EQ(t.gestYear, c.gestAfter);
    }
}

TEST_F(ContrattiFlowsTest, MenuStateFollowsTheStoredFiles)
{
    struct Case {
        // orig and firm are the ids of the original and the signed file, with 0 stored as null. a
        // expects the original's download, b the signed one's, and c the upload, which needs
        // either of them: {3, 0} enables a and c but not b.
        int orig, firm;
        bool a, b, c;
    } cases[] = {{0, 0, false, false, false}, {3, 0, true, false, true}, {0, 4, false, true, true}, {3, 4, true, true, true}};
    for (const auto& c : cases) {
        db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI");
        ContrattoRow row;
        row.fileOriginaleId = c.orig;
        row.fileFirmatoId = c.firm;
        insertContratto(row);
        dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
        const ContrattoMenuState m = MenuStateOf(dm->ContrattiDataSet());
        EXPECT_EQ(m.scaricaNonFirmato, c.a);
        EXPECT_EQ(m.scaricaFirmato, c.b);
        EXPECT_EQ(m.inviaDropBox, c.c);
    }
}

} // namespace
