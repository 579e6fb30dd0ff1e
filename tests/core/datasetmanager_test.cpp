// The dataset manager of the list windows, against a real database: the
// events around append and edit, the key it returns, what ends up in the
// database, the lock probe against a second attachment, and the guarded post.
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "support/TdmEnv.h"

#include <QDialog>
#include <gtest/gtest.h>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace qrv;
using qrv::db::DsState;
using qrv::db::Query;
using qrv::ui::Answer;

namespace {

// Both texts are compared for equality, including the carriage return in the second, so rewording
// a message in the program means changing it here as well.
const QString kLockText = QStringLiteral("Il record selezionato è utilizzato da un altro utente!");
const QString kDuplicate = QStringLiteral("Impossibile salvare le modifiche.\rElemento già presente in archivio.");

// Each test starts from two committed offices, an open list and a manager bound to a dialog. A
// test queues what the dialog will do, calls Append or Edit, then compares the recorded events,
// the returned key, the messages shown and the rows a second attachment can see.
class DataSetManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment comes first because dm is used from here on. The manager is created
        // after the list is open and the dialog exists, since it is given both.
        env = std::make_unique<test::TdmEnv>();
        env->loginAs(QStringLiteral("A"));
        // Two offices committed before the window opens.
        for (const char* name : {"AFFARI GENERALI", "SEGRETERIA"}) {
            // A transaction of its own, committed at once, keeps these rows out of the data
            // module's transaction, so no later rollback there can remove them.
            db::Transaction t(dm->Database);
            Query::exec(dm->Database, t,
                        QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) "
                                       "values (gen_id(GEN_UFFICI_ID, 1), :N)"),
                        {{QStringLiteral("N"), QString::fromUtf8(name)}});
            t.commit();
        }
        uffici = dm->IBttUffici;
        uffici->open();
        dialog = std::make_unique<QDialog>();
        dsm = dm->CreateDataSetManager(uffici, dialog.get(), QStringLiteral("UFFICIO_ID"));
        record(*dsm);
    }
    void TearDown() override
    {
        // The manager was given the dialog and the data set, so it goes before them. It is held by
        // a plain pointer and deleted by hand; the environment, created first, goes last.
        delete dsm;
        dialog.reset();
        env.reset();
    }

    // Every event appends its name; abort events also say whether the data
    // set was still holding the user's row when they fired.
    void record(TIBDataSetManager& m)
    {
        // Builds one handler per event. The inner lambda keeps just the pointer to the name, which
        // stays valid after this method returns because the names are string literals.
        auto note = [this](const char* name) {
            return [this, name](TIBDataSetManager& sender, db::DataSet* ds) {
                EXPECT_EQ(&sender, dsm);
                EXPECT_EQ(ds, uffici);
                events << QString::fromUtf8(name);
            };
        };
        m.OnCreateDialog = note("CreateDialog");
        m.OnBeforeAppend = note("BeforeAppend");
        m.OnAfterAppend = note("AfterAppend");
        m.OnBeforeEdit = note("BeforeEdit");
        m.OnAfterEdit = note("AfterEdit");
        m.OnAfterPost = note("AfterPost");
        m.OnFreeDialog = note("FreeDialog");
        // The flag arrives true, meaning the list will be reopened after the failure. Writing
        // false into the reference keeps the list open as it is; keepRefreshFlag lets a test
        // choose.
        m.OnPostError = [this](TIBDataSetManager&, db::DataSet*, bool& force) {
            EXPECT_TRUE(force);
            events << QStringLiteral("PostError");
            force = keepRefreshFlag;
        };
        m.OnCancel = [this](TIBDataSetManager&, db::DataSet*, bool& force) {
            EXPECT_TRUE(force);
            events << QStringLiteral("Cancel");
            force = keepRefreshFlag;
        };
    }

    // The data-entry dialog: records itself, types the name into the row and
    // closes with the given result.
    void scriptDialog(const QString& name, int result, DsState expectedState)
    {
        // The lambda runs later, inside Append or Edit, so name, result and expectedState are
        // captured by copy: the parameters are gone by then. A null name leaves the row untouched,
        // while an empty one would be written to it.
        env->ui.dialogScripts.push_back([=, this](QDialog& d) {
            EXPECT_EQ(&d, dialog.get());
            EXPECT_EQ(uffici->state(), expectedState);
            events << QStringLiteral("Dialog");
            if (!name.isNull())
                uffici->setValue(QStringLiteral("DENOMINAZIONE"), name);
            return result;
        });
    }

    // What another workstation sees: committed rows only.
    QStringList committedNames()
    {
        // A new attachment and transaction per call show what is committed at that moment. The
        // attachment is declared before the transaction so that it is destroyed after it.
        auto second = env->openSecond();
        db::Transaction t(*second);
        Query q(*second, t, QStringLiteral("select DENOMINAZIONE from UFFICI order by DENOMINAZIONE"));
        QStringList out;
        for (const auto& row : q.fetchAll())
            out << row[0].toString();
        return out;
    }
    // Gives 0 when no committed row has that name, which tests use to show that a row is still
    // pending.
    int committedId(const QString& name)
    {
        auto second = env->openSecond();
        db::Transaction t(*second);
        return Query::scalar(*second, t, QStringLiteral("select UFFICIO_ID from UFFICI where DENOMINAZIONE = :N"),
                             {{QStringLiteral("N"), name}})
            .toInt();
    }

    std::unique_ptr<test::TdmEnv> env;
    // Belongs to the data module; the fixture just borrows it.
    db::DataSet* uffici = nullptr;
    std::unique_ptr<QDialog> dialog;
    TIBDataSetManager* dsm = nullptr;
    QStringList events;
    bool keepRefreshFlag = true;
};

// The plain successful path: the returned key, the committed row and the list's current row must
// all agree. A wait depth of 0 shows that whatever raised the wait cursor also lowered it.
TEST_F(DataSetManagerTest, AppendConfirmedPostsCommitsAndReturnsTheNewKey)
{
    scriptDialog(QStringLiteral("CONTRATTI"), QDialog::Accepted, DsState::Insert);
    const int id = dsm->Append();
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeAppend", "AfterAppend", "Dialog", "AfterPost",
                                   "FreeDialog"}));
    EXPECT_GT(id, 0);
    EXPECT_EQ(committedId(QStringLiteral("CONTRATTI")), id);
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "CONTRATTI", "SEGRETERIA"}));
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_EQ(uffici->asInt(QStringLiteral("UFFICIO_ID")), id);
    EXPECT_TRUE(env->ui.shown.empty());
    EXPECT_EQ(env->ui.waitDepth, 0);
}

// The name SEGRETERIA is already taken, so the post fails after the dialog was accepted. PostError
// takes the place of AfterPost, FreeDialog still fires, and the key returned is 0.
TEST_F(DataSetManagerTest, AppendWhosePostFailsOnTheUniqueNameTellsTheUserAndKeepsTheDatabase)
{
    scriptDialog(QStringLiteral("SEGRETERIA"), QDialog::Accepted, DsState::Insert);
    int resets = 0;
    // Counted while the test runs: the connection goes with this object.
    QObject counting;
    QObject::connect(uffici, &db::DataSet::reset, &counting, [&] { ++resets; });
    const int id = dsm->Append();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeAppend", "AfterAppend", "Dialog", "PostError",
                                   "FreeDialog"}));
    // The input is not dropped silently: the user is told why.
    ASSERT_EQ(env->ui.shown.size(), 1u);
    EXPECT_EQ(env->ui.shown[0].text, kDuplicate);
    EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Attenzione"));
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "SEGRETERIA"}));
    // Reopened after the failed append: the list holds the database's rows only.
    EXPECT_GE(resets, 1);
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_EQ(uffici->recordCount(), 2);
}

// Cancelling is not an error: the Cancel event fires, no message is shown and the unsaved row
// leaves the list.
TEST_F(DataSetManagerTest, AppendCancelledLeavesNothingBehind)
{
    scriptDialog(QStringLiteral("PROTOCOLLO"), QDialog::Rejected, DsState::Insert);
    const int id = dsm->Append();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeAppend", "AfterAppend", "Dialog", "Cancel",
                                   "FreeDialog"}));
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "SEGRETERIA"}));
    EXPECT_EQ(uffici->recordCount(), 2);
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_TRUE(env->ui.shown.empty());
}

// Runs both ways an append can be abandoned, a cancelled dialog and a failed post. With the flag
// cleared the list must drop the unsaved row without reopening, so the count is still 2 while no
// reset is seen.
TEST_F(DataSetManagerTest, AbortEventsThatClearTheRefreshFlagKeepTheDataSetOpenWithoutReopening)
{
    keepRefreshFlag = false;
    int resets = 0;
    // Counted while the test runs: the connection goes with this object.
    QObject counting;
    QObject::connect(uffici, &db::DataSet::reset, &counting, [&] { ++resets; });
    scriptDialog(QStringLiteral("PROTOCOLLO"), QDialog::Rejected, DsState::Insert);
    EXPECT_EQ(dsm->Append(), 0);
    scriptDialog(QStringLiteral("SEGRETERIA"), QDialog::Accepted, DsState::Insert);
    EXPECT_EQ(dsm->Append(), 0);
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(uffici->isActive());
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_EQ(uffici->recordCount(), 2);
}

TEST_F(DataSetManagerTest, EditConfirmedHoldsTheRowWhileTheDialogIsOpenAndCommitsTheChange)
{
    ASSERT_TRUE(uffici->locate(QStringLiteral("DENOMINAZIONE"), QStringLiteral("SEGRETERIA")));
    const int key = uffici->asInt(QStringLiteral("UFFICIO_ID"));
    auto second = env->openSecond();
    // Stays false if the other attachment's update succeeds, so a row that is not held makes the
    // check after Edit fail.
    bool heldWhileOpen = false;
    env->ui.dialogScripts.push_back([&](QDialog&) {
        events << QStringLiteral("Dialog");
        EXPECT_EQ(uffici->state(), DsState::Edit);
        // Another workstation's probe of the same row fails at once.
        db::Transaction t(*second);
        try {
            // Setting the key to itself changes no data but still needs the record lock, which
            // makes it a probe.
            Query::exec(*second, t, QStringLiteral("update UFFICI set UFFICIO_ID = UFFICIO_ID where UFFICIO_ID = :K"),
                        {{QStringLiteral("K"), key}});
        } catch (const db::FbError& e) {
            heldWhileOpen = e.isLockConflict();
        }
        uffici->setValue(QStringLiteral("DENOMINAZIONE"), QStringLiteral("SEGRETERIA GENERALE"));
        return int(QDialog::Accepted);
    });
    const int id = dsm->Edit();
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeEdit", "AfterEdit", "Dialog", "AfterPost", "FreeDialog"}));
    EXPECT_EQ(id, key);
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "SEGRETERIA GENERALE"}));
    EXPECT_TRUE(env->ui.shown.empty());
}

TEST_F(DataSetManagerTest, EditOfARowLockedByAnotherAttachmentWarnsAndChangesNothing)
{
    ASSERT_TRUE(uffici->locate(QStringLiteral("DENOMINAZIONE"), QStringLiteral("SEGRETERIA")));
    const int key = uffici->asInt(QStringLiteral("UFFICIO_ID"));
    auto second = env->openSecond();
    // Left uncommitted on purpose: the open transaction is what holds the row until the rollback
    // further down. It lives on the heap, declared after its attachment so that it is destroyed
    // first.
    auto other = std::make_unique<db::Transaction>(*second);
    Query::exec(*second, *other, QStringLiteral("update UFFICI set DENOMINAZIONE = 'SEGRETERIA 2' where UFFICIO_ID = :K"),
                {{QStringLiteral("K"), key}});

    scriptDialog(QStringLiteral("MAI SALVATO"), QDialog::Accepted, DsState::Edit);
    EXPECT_EQ(dsm->Edit(), 0);
    // The lock is probed before BeforeEdit, so a refused edit neither reaches the edit events nor
    // opens the dialog. CreateDialog and FreeDialog still come as a pair.
    EXPECT_EQ(events, QStringList({"CreateDialog", "FreeDialog"}));
    EXPECT_TRUE(env->ui.dialogsRun.empty());
    ASSERT_EQ(env->ui.shown.size(), 1u);
    EXPECT_EQ(env->ui.shown[0].text, kLockText);
    EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Record bloccato"));
    EXPECT_EQ(env->ui.shown[0].icon, ui::Icon::Warning);
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_EQ(env->ui.waitDepth, 0);

    // Once the other workstation is done, the probe lets the edit through.
    other->rollback();
    // The script queued above was not used by the refused edit, so it runs now. The other side's
    // new name was rolled back, hence the list ends with MAI SALVATO and not SEGRETERIA 2.
    events.clear();
    EXPECT_EQ(dsm->Edit(), key);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeEdit", "AfterEdit", "Dialog", "AfterPost", "FreeDialog"}));
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "MAI SALVATO"}));
}

TEST_F(DataSetManagerTest, EditOfARowDeletedByAnotherWorkstationIsReportedNotThrown)
{
    ASSERT_TRUE(uffici->locate(QStringLiteral("DENOMINAZIONE"), QStringLiteral("SEGRETERIA")));
    const int key = uffici->asInt(QStringLiteral("UFFICIO_ID"));
    {
        // The deletion is committed while the list still shows the row, so the edit starts from a
        // record that no longer exists.
        auto second = env->openSecond();
        db::Transaction t(*second);
        Query::exec(*second, t, QStringLiteral("delete from UFFICI where UFFICIO_ID = :K"), {{QStringLiteral("K"), key}});
        t.commit();
    }
    scriptDialog(QStringLiteral("FANTASMA"), QDialog::Accepted, DsState::Edit);
    // Starts at -1 so that the 0 checked below must have come from Edit.
    int id = -1;
    // A slot of the list window would call it just like this.
    EXPECT_NO_THROW(id = dsm->Edit());
    EXPECT_EQ(id, 0);
    EXPECT_EQ(events, QStringList({"CreateDialog", "FreeDialog"}));
    EXPECT_TRUE(env->ui.dialogsRun.empty());
    ASSERT_EQ(env->ui.shown.size(), 1u);
    EXPECT_TRUE(env->ui.shown[0].text.contains(QStringLiteral("eliminato da un altro utente")));
    // The list no longer shows the vanished row, and nothing was written.
    EXPECT_FALSE(uffici->locate(QStringLiteral("UFFICIO_ID"), key));
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI"}));
}

// Renaming one office to the other's name breaks the unique rule at post time. Beyond the message,
// the row must show its old value again and its lock must be released, or other workstations would
// stay shut out.
TEST_F(DataSetManagerTest, EditWhosePostFailsIsReportedAndTheRowGoesBackToItsValues)
{
    ASSERT_TRUE(uffici->locate(QStringLiteral("DENOMINAZIONE"), QStringLiteral("AFFARI GENERALI")));
    scriptDialog(QStringLiteral("SEGRETERIA"), QDialog::Accepted, DsState::Edit);
    EXPECT_EQ(dsm->Edit(), 0);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeEdit", "AfterEdit", "Dialog", "PostError", "FreeDialog"}));
    ASSERT_EQ(env->ui.shown.size(), 1u);
    EXPECT_EQ(env->ui.shown[0].text, kDuplicate);
    EXPECT_EQ(uffici->state(), DsState::Browse);
    EXPECT_EQ(uffici->asString(QStringLiteral("DENOMINAZIONE")), QStringLiteral("AFFARI GENERALI"));
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "SEGRETERIA"}));
    // The row is no longer held: another workstation can take it.
    auto second = env->openSecond();
    db::Transaction t(*second);
    // Without a where clause this touches both rows, so a lock left on either one would make it
    // throw.
    EXPECT_NO_THROW(Query::exec(*second, t, QStringLiteral("update UFFICI set DENOMINAZIONE = DENOMINAZIONE")));
}

TEST_F(DataSetManagerTest, EditOnAnEmptyListShowsNoDialog)
{
    uffici->close();
    // Keys come from a generator and are positive, so this selects nothing. The list is closed
    // before its statement is changed and opened again afterwards.
    uffici->setSelectSql(QStringLiteral("select * from UFFICI where UFFICIO_ID < 0"));
    uffici->open();
    // Queued although it must not run: dialogsRun being empty then shows that Edit stopped before
    // the dialog. An empty list is not reported to the user either.
    scriptDialog(QStringLiteral("X"), QDialog::Accepted, DsState::Edit);
    EXPECT_EQ(dsm->Edit(), 0);
    EXPECT_EQ(events, QStringList({"CreateDialog", "FreeDialog"}));
    EXPECT_TRUE(env->ui.dialogsRun.empty());
    EXPECT_TRUE(env->ui.shown.empty());
}

// A dialog may save its row before it closes. The manager then finds the data set in Browse state
// and must skip its own post, yet still commit, fire AfterPost and return the new key.
TEST_F(DataSetManagerTest, DialogThatPostedItselfIsNotPostedAgainAndTheKeyStillFollows)
{
    env->ui.dialogScripts.push_back([&](QDialog&) {
        events << QStringLiteral("Dialog");
        uffici->setValue(QStringLiteral("DENOMINAZIONE"), QStringLiteral("RAGIONERIA"));
        EXPECT_TRUE(PostDataSet(uffici, true));
        EXPECT_EQ(uffici->state(), DsState::Browse);
        return int(QDialog::Accepted);
    });
    const int id = dsm->Append();
    EXPECT_GT(id, 0);
    EXPECT_EQ(committedId(QStringLiteral("RAGIONERIA")), id);
    EXPECT_EQ(events, QStringList({"CreateDialog", "BeforeAppend", "AfterAppend", "Dialog", "AfterPost",
                                   "FreeDialog"}));
}

// A result of 0 does not prove that nothing was saved: without a key field there is no value to
// return, although the row is committed.
TEST_F(DataSetManagerTest, WithoutKeyFieldTheResultIsZeroEvenAfterAPost)
{
    dsm->KeyFieldName.clear();
    scriptDialog(QStringLiteral("ECONOMATO"), QDialog::Accepted, DsState::Insert);
    EXPECT_EQ(dsm->Append(), 0);
    EXPECT_GT(committedId(QStringLiteral("ECONOMATO")), 0);
}

// With UseTransaction off the row is posted but not committed. Append already returns the key,
// while the second attachment finds no row (0) until the caller commits, and then finds that same
// key.
TEST_F(DataSetManagerTest, WithoutUseTransactionTheRowStaysInTheCallersTransaction)
{
    dsm->UseTransaction = false;
    scriptDialog(QStringLiteral("TRIBUTI"), QDialog::Accepted, DsState::Insert);
    const int id = dsm->Append();
    EXPECT_GT(id, 0);
    EXPECT_EQ(committedId(QStringLiteral("TRIBUTI")), 0);  // not committed yet
    dm->Transaction.commitRetaining();
    EXPECT_EQ(committedId(QStringLiteral("TRIBUTI")), id);
}

TEST_F(DataSetManagerTest, MissingDataSetOrFormReachesTheCallerAfterFreeDialog)
{
    struct Case {
        bool dropDataSet;
        const char* text;
    };
    for (const Case c : {Case{true, "DataSet non definito."}, Case{false, "FormData non definito."}}) {
        events.clear();
        // A separate manager with handlers of its own is needed here, because those set by record
        // expect the fixture's manager as sender.
        TIBDataSetManager m;
        m.IBDataSet = c.dropDataSet ? nullptr : uffici;
        m.FormData = c.dropDataSet ? dialog.get() : nullptr;
        QStringList seen;
        m.OnCreateDialog = [&](TIBDataSetManager&, db::DataSet*) { seen << "CreateDialog"; };
        m.OnFreeDialog = [&](TIBDataSetManager&, db::DataSet*) { seen << "FreeDialog"; };
        try {
            // Unlike a lock or a failed post, a missing data set or form is a setup error and is
            // thrown to the caller. FreeDialog must still fire first, so what CreateDialog made
            // can be released.
            m.Append();
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const DataSetManagerError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(c.text));
        }
        EXPECT_EQ(seen, QStringList({"CreateDialog", "FreeDialog"}));
        // Also holds when just the form is missing: the list must not be left in a half-started
        // insert.
        EXPECT_EQ(uffici->state(), DsState::Browse);
    }
}

TEST_F(DataSetManagerTest, RefreshDataSetKeepsTheCurrentRowWithTheBookmarkAndShowsOthersChanges)
{
    ASSERT_TRUE(uffici->locate(QStringLiteral("DENOMINAZIONE"), QStringLiteral("SEGRETERIA")));
    {
        auto second = env->openSecond();
        db::Transaction t(*second);
        // Key 99 is written directly, well above the two generated keys, so it does not collide
        // with them.
        Query::exec(*second, t, QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (99, 'ANAGRAFE')"));
        t.commit();
    }
    // True returns to the row that was current before the reopening; false, tested below, leaves
    // the list on its first row, whose number is 0.
    dsm->RefreshDataSet(true);
    EXPECT_EQ(uffici->recordCount(), 3);
    EXPECT_EQ(uffici->asString(QStringLiteral("DENOMINAZIONE")), QStringLiteral("SEGRETERIA"));
    dsm->RefreshDataSet(false);
    EXPECT_EQ(uffici->recNo(), 0);
    EXPECT_EQ(uffici->asString(QStringLiteral("DENOMINAZIONE")), QStringLiteral("AFFARI GENERALI"));
}

// Calls the guarded post directly, without a manager. It answers true when the row is saved or
// there is nothing to post, and false on failure; showErrors decides whether the user is told, not
// what is returned.
TEST_F(DataSetManagerTest, PostDataSetAnswersAndReportsByKindOfFailure)
{
    // Browse state: nothing to post, nothing touched.
    EXPECT_TRUE(PostDataSet(uffici, true));
    EXPECT_TRUE(env->ui.shown.empty());

    struct Case {
        QString name;
        bool showErrors;
        bool ok;
        QString message;  // empty: nothing shown
    };
    const QString tooLong(80, QLatin1Char('X'));  // DENOMINAZIONE holds 64 characters
    // The same duplicate name runs twice, with and without messages. The valid name comes last,
    // showing that earlier failures do not stop a later post in the same transaction.
    const std::vector<Case> cases = {
        {QStringLiteral("SEGRETERIA"), true, false, kDuplicate},
        {QStringLiteral("SEGRETERIA"), false, false, {}},
        // A too long bound value: the engine's first code is "Dynamic SQL Error" (335544569)
        // with SQL code -303, both grouped as the Italian locale does.
        {tooLong, true, false, QStringLiteral("EIBInterBaseError335.544.569 -303")},
        {QStringLiteral("URBANISTICA"), true, true, {}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the count of one message refers to this post alone.
        env->ui.clear();
        uffici->append();
        uffici->setValue(QStringLiteral("DENOMINAZIONE"), c.name);
        EXPECT_EQ(PostDataSet(uffici, c.showErrors), c.ok) << c.name.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(env->ui.shown.empty());
        } else {
            ASSERT_EQ(env->ui.shown.size(), 1u);
            EXPECT_EQ(env->ui.shown[0].text, c.message);
            // The title here is Informazioni, whereas the same duplicate text shown through the
            // manager's Append carries Attenzione.
            EXPECT_EQ(env->ui.shown[0].title, QStringLiteral("Informazioni"));
            EXPECT_EQ(env->ui.shown[0].icon, ui::Icon::Information);
        }
        // A failed post keeps the dialog's input in the row.
        EXPECT_EQ(uffici->state(), c.ok ? DsState::Browse : DsState::Insert);
        // The input must still be there so the user can correct it. The cancel then brings the
        // list back to Browse, ready for the next case's append.
        if (!c.ok) {
            EXPECT_EQ(uffici->asString(QStringLiteral("DENOMINAZIONE")), c.name);
            uffici->cancel();
        }
    }
    // PostDataSet does not commit by itself, so this is needed before the second attachment can
    // see URBANISTICA. The failed rows must not appear.
    dm->Transaction.commitRetaining();
    EXPECT_EQ(committedNames(), QStringList({"AFFARI GENERALI", "SEGRETERIA", "URBANISTICA"}));
}

} // namespace
