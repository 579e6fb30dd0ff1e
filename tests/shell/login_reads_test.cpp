// What the login reads: the versions and the mark of the structure repairs
// in one statement, which alone decides whether the repairs are looked for;
// the registry lists are not read at the login, so the first window that
// shows one lists what was added after the login.
#include "core/Globals.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmUsers.h"
#include "core/schema/Repairs.h"
#include "register/registry/TfrmAziende.h"
#include "register/registry/TfrmPrivati.h"
#include "register/registry/TfrmTipAllegati.h"
#include "register/registry/TfrmUffici.h"
#include "support/TdmEnv.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace qrv;

namespace {

// Sets the mark the main database holds, in a transaction of its own
// (0: the database holds none).
void storeMark(db::Database& database, qint64 mark)
{
    schema::writeRepairsMark(database, 1);
    if (mark > 0) {
        schema::writeRepairsMark(database, mark);
        return;
    }
    db::Transaction tr(database);
    db::Query::exec(database, tr,
                    QStringLiteral("drop sequence %1").arg(QString::fromLatin1(schema::kRepairsMarkSequence)));
    tr.commit();
}

} // namespace

TEST(LoginReads, TheMarkReadWithTheVersionsDecidesWhetherTheRepairsAreLookedFor)
{
    int checks = 0;
    const std::vector<schema::SchemaRepair> repairs = {
        {QStringLiteral("nothing to change"),
         [&](db::Database&, db::Transaction&) {
             ++checks;
             return false;
         },
         {QStringLiteral("alter table CONF add NEVER_ADDED integer")}},
    };
    const qint64 ours = schema::repairsMark(repairs, kCurrentDatabaseVersion);
    struct Case {
        const char* name;
        qint64 stored;  // 0: no mark
        int checks;
    } cases[] = {
        {"the mark of these repairs", ours, 0},
        {"no mark", 0, 1},
        {"the mark of other repairs", 12345, 1},
        {"the mark of these repairs at another version", schema::repairsMark(repairs, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TdmEnv env;
        storeMark(dm->Database, c.stored);
        checks = 0;

        EXPECT_EQ(dm->GetDatabaseVersion(), kCurrentDatabaseVersion);
        EXPECT_TRUE(dm->HasDatabaseVersion(kCurrentDatabaseVersion));
        EXPECT_FALSE(dm->HasDatabaseVersion(kCurrentDatabaseVersion + 1));
        EXPECT_EQ(dm->StoredRepairsMark(), c.stored > 0 ? std::optional<qint64>(c.stored) : std::nullopt);

        QString error;
        ASSERT_TRUE(schema::applyRepairsOnce(dm->Database, repairs, DBVersion, dm->StoredRepairsMark(), &error))
            << error.toStdString();
        EXPECT_EQ(checks, c.checks);
        // The next login finds this program's mark in the same read.
        dm->GetDatabaseVersion();
        EXPECT_EQ(dm->StoredRepairsMark(), std::optional<qint64>(ours));
        dm->Transaction.rollback();
    }
}

TEST(LoginReads, ADatabaseWithoutVersionsHasNoMarkAndNeedsTheUpgrade)
{
    test::TdmEnv env;
    schema::writeRepairsMark(dm->Database, 777);
    db::Query::exec(dm->Database, dm->Transaction, QStringLiteral("delete from VERSIONI"));
    EXPECT_EQ(dm->GetDatabaseVersion(), 0);
    EXPECT_FALSE(dm->HasDatabaseVersion(kCurrentDatabaseVersion));
    EXPECT_EQ(dm->StoredRepairsMark(), std::nullopt);
    dm->Transaction.rollback();
    // The rows back: the mark is read again with them.
    dm->GetDatabaseVersion();
    EXPECT_TRUE(dm->HasDatabaseVersion(kCurrentDatabaseVersion));
    EXPECT_EQ(dm->StoredRepairsMark(), std::optional<qint64>(777));
}

TEST(LoginReads, ARegistryListFirstShownAfterTheLoginListsWhatWasAddedMeanwhile)
{
    struct Case {
        const char* name;
        const char* insert;
        const char* column;
        const char* added;
        std::function<std::unique_ptr<RegistryListFrame>()> window;
    } cases[] = {
        {"Privati",
         "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) values (gen_id(GEN_SOGGETTI_ID, 1), "
         "'PRIVATO', 'ROSSI')",
         "RAG_SOC", "ROSSI",
         [] { return std::make_unique<TfrmPrivati>(); }},
        {"Aziende",
         "insert into SOGGETTI (SOGGETTO_ID, TIPO_SOGGETTO, RAG_SOC) values (gen_id(GEN_SOGGETTI_ID, 1), "
         "'AZIENDA', 'EDILIZIA SRL')",
         "RAG_SOC", "EDILIZIA SRL",
         [] { return std::make_unique<TfrmAziende>(); }},
        {"TipAllegati",
         "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE, CODICE_MUI) values "
         "(gen_id(GEN_TIP_ALLEGATI_ID, 1), 'PLANIMETRIA', 'A')",
         "DESCRIZIONE", "PLANIMETRIA",
         [] { return std::make_unique<TfrmTipAllegati>(); }},
        {"Uffici", "insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (901, 'AVVOCATURA')", "DENOMINAZIONE",
         "AVVOCATURA",
         [] { return std::make_unique<TfrmUffici>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TdmEnv env;
        env.loginAs(QStringLiteral("A"));
        dm->OpenTables();
        // Another workstation adds a row after the login.
        {
            std::unique_ptr<db::Database> other = env.openSecond();
            db::Transaction tr(*other);
            db::Query::exec(*other, tr, QString::fromLatin1(c.insert));
            tr.commit();
        }
        // The hidden list the contract editor uses to add a row, as the docked one.
        std::unique_ptr<RegistryListFrame> frm = c.window();
        frm->OpenData();
        const db::DataSet& ds = *frm->dataSet();
        ASSERT_TRUE(ds.isActive());
        EXPECT_EQ(frm->grid->model()->rowCount(), ds.recordCount());
        const int column = ds.fieldIndex(QString::fromLatin1(c.column));
        int added = 0;
        for (int r = 0; r < ds.recordCount(); ++r)
            if (ds.valueAt(r, column).toString() == QString::fromLatin1(c.added))
                ++added;
        EXPECT_EQ(added, 1);
        frm.reset();
        dm->CloseTables();
    }
}
