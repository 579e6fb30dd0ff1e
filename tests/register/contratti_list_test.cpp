// The contract list as the register grows: the year tabs found by walking
// the index give the years "select distinct" gives; a year's list, filtered
// or not, stays newest first; changing tab reads only the new year's first
// screen; and a database made before the list's index gets it at login.
#include "contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "register/contracts/ContrattiGrid.h"
#include "register/contracts/TfrmContratti.h"
#include "support/TdmEnv.h"
#include "support/TestDb.h"

#include <QComboBox>
#include <QDialog>
#include <QTabBar>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace qrv;
using test::ContrattoRow;
using test::insertContratto;

namespace {

class NullFiles : public ContrattiFileStore {
public:
    bool SelectDB(int) override { return true; }
    bool BeginTrans() override { return true; }
    bool CommitTrans() override { return true; }
    bool RollbackTrans() override { return true; }
    bool ShowFile(int, const QString&) override { return true; }
    QString SaveFile(int, const QString&) override { return {}; }
    bool SaveFileSilent(int, const QString&) override { return true; }
    bool UserAbort() const override { return true; }
};

class ContrattiList : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.loginAs("A", 1);
        dm->OpenTables();
        FilterTipoContratto.clear();
        FilterUfficioID = 0;
        FilterUtenteID = 0;
        savedHooks = contrattiHooks();
        contrattiHooks().createEditor = [](QWidget* parent) { return new QDialog(parent); };
        contrattiHooks().isAppaltiNode = [] { return false; };
        contrattiHooks().isAvcpNode = [] { return false; };
    }
    void TearDown() override
    {
        frame.reset();
        dm->ContrattiDataSet()->setFetchPacket(db::DataSet::kDefaultFetchPacket);
        contrattiHooks() = savedHooks;
    }
    void make() { frame = std::make_unique<TfrmContratti>(nullptr, std::make_unique<NullFiles>()); }

    // A contract of a year (none: no year) created minute after 8:00 of
    // 1 March of 2020, in the state given.
    int add(std::optional<int> anno, int minute, const char* stato = "B")
    {
        ContrattoRow r;
        r.anno = anno.value_or(2020);
        r.numero = QString::number(minute);
        r.stato = QLatin1String(stato);
        r.creazione = QDateTime(QDate(2020, 3, 1), QTime(8, 0)).addSecs(minute * 60);
        const int id = insertContratto(r);
        if (!anno)
            db::Query::exec(dm->Database, dm->Transaction, "update CONTRATTI set ANNO = null where CONTRATTO_ID = :I",
                            {{"I", id}});
        return id;
    }
    QList<QVariant> column(const QString& sql) const
    {
        QList<QVariant> out;
        db::Query q(dm->Database, dm->Transaction, sql);
        q.execute();
        while (q.next())
            out << q.value(0);
        return out;
    }
    // The list's contracts (every row read), in the list's order.
    QList<int> listed() const
    {
        QList<int> out;
        db::DataSet* ds = dm->ContrattiDataSet();
        for (int r = 0; r < ds->recordCount(); ++r)
            out << ds->valueAt(r, ds->fieldIndex("CONTRATTO_ID")).toInt();
        return out;
    }
    int tabOf(int year) const
    {
        for (int i = 0; i < frame->tsYears->count(); ++i)
            if (frame->tsYears->tabText(i) == QString::number(year))
                return i;
        return -1;
    }

    test::TdmEnv env;
    ContrattiHooks savedHooks;
    std::unique_ptr<TfrmContratti> frame;
};

TEST_F(ContrattiList, TheYearsFoundThroughTheIndexAreTheDistinctYears)
{
    struct Case {
        const char* what;
        std::vector<std::optional<int>> years;  // one contract each
    } cases[] = {
        {"empty register", {}},
        {"one year", {2024, 2024, 2024}},
        {"gap years, several contracts each", {2019, 2019, 2019, 2021, 2021, 2025, 2025, 2025, 2025, 2026}},
        {"years next to each other", {2022, 2023, 2023, 2024}},
        {"a contract without a year", {std::nullopt, 2020, 2020, 2023}},
        {"only contracts without a year", {std::nullopt, std::nullopt}},
        {"year 0 and far years", {0, 0, 1, 1999, 9999, 9999}},
    };
    for (const Case& c : cases) {
        db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI");
        int minute = 0;
        for (const auto& y : c.years)
            add(y, ++minute);
        EXPECT_EQ(column(QLatin1String(kContrattiYearsSql)),
                  column("select distinct ANNO from CONTRATTI order by ANNO desc nulls last"))
            << c.what;
    }
}

TEST_F(ContrattiList, AYearsListFilteredOrNotIsNewestFirst)
{
    // Contracts of three years written out of order of creation, so that
    // neither the key nor the order of writing gives the list's order.
    const int minutes[] = {50, 10, 40, 70, 20, 60, 30, 80, 5, 90, 15, 65};
    QMap<int, QList<int>> byYear;       // newest first
    QMap<int, QList<int>> readyByYear;  // state "P", newest first
    QList<std::pair<int, int>> all;     // (minute, id)
    for (int i = 0; i < 12; ++i) {
        const int anno = 2023 + i % 3;
        const char* stato = i % 2 ? "P" : "B";
        const int id = add(anno, minutes[i], stato);
        all.append({minutes[i], id});
        byYear[anno].append(minutes[i]);
        if (i % 2)
            readyByYear[anno].append(minutes[i]);
    }
    const auto idsNewestFirst = [&](const QList<int>& mins) {
        QList<int> sorted = mins;
        std::sort(sorted.begin(), sorted.end(), std::greater<int>());
        QList<int> ids;
        for (int m : sorted)
            for (const auto& [minute, id] : all)
                if (minute == m)
                    ids << id;
        return ids;
    };
    GestYear = 2025;
    make();
    frame->OpenData();
    for (int anno : {2025, 2024, 2023}) {
        frame->tsYears->setCurrentIndex(tabOf(anno));
        frame->cbStates->setCurrentIndex(0);
        EXPECT_EQ(listed(), idsNewestFirst(byYear[anno])) << anno;
        frame->cbStates->setCurrentIndex(2);  // "Pronti"
        EXPECT_EQ(listed(), idsNewestFirst(readyByYear[anno])) << anno;
    }
    // Every year (no tab), filtered by state.
    frame->cbStates->setCurrentIndex(0);
    GestYear = 2030;
    frame->Aggiorna();
    ASSERT_EQ(frame->GetYear(), -1);
    QList<int> everyMinute;
    for (const auto& [minute, id] : all)
        everyMinute << minute;
    EXPECT_EQ(listed(), idsNewestFirst(everyMinute));
}

TEST_F(ContrattiList, ChangingTabReadsOnlyTheFirstScreenAndKeepsTheCurrentContract)
{
    for (int m = 1; m <= 30; ++m)
        add(2024 + m % 2, m);
    GestYear = 2025;
    make();
    db::DataSet* ds = dm->ContrattiDataSet();
    ds->setFetchPacket(4);
    frame->OpenData();
    ASSERT_EQ(ds->fetchedCount(), 4);

    // The current contract of 2025 is not among 2024's: the new year's list
    // is not read through to look for it.
    frame->tsYears->setCurrentIndex(tabOf(2024));
    EXPECT_EQ(ds->fetchedCount(), 4);
    EXPECT_EQ(ds->recNo(), 0);
    frame->tsYears->setCurrentIndex(tabOf(2025));
    EXPECT_EQ(ds->fetchedCount(), 4);

    // A contract further down the list stays current when the list is read
    // again, and a contract added above it does not lose it.
    ds->moveTo(6);
    const QVariant current = ds->keyValue();
    add(2025, 99);
    frame->RefreshList();
    EXPECT_EQ(ds->keyValue(), current);
    EXPECT_EQ(ds->recNo(), 7);
    EXPECT_LE(ds->fetchedCount(), 12);
}

TEST(ContrattiListIndex, ADatabaseMadeWithoutTheListIndexGetsIt)
{
    test::TestDb older;
    const QString name = QStringLiteral("IDX_CONTRATTI_ANNO_CREAZIONE");
    const auto segments = [&] {
        db::Transaction t(older.db);
        QList<QVariant> out;
        db::Query q(older.db, t,
                    "select trim(S.RDB$FIELD_NAME) from RDB$INDEX_SEGMENTS S join RDB$INDICES I on I.RDB$INDEX_NAME = "
                    "S.RDB$INDEX_NAME where I.RDB$INDEX_NAME = :N and I.RDB$INDEX_TYPE = 1 order by S.RDB$FIELD_POSITION");
        q.bind("N", name);
        q.execute();
        while (q.next())
            out << q.value(0);
        return out;
    };
    const QList<QVariant> expected = {"ANNO", "DATA_CREAZIONE"};
    ASSERT_EQ(segments(), expected);  // a new database has it
    {
        db::Transaction t(older.db);
        db::Query::exec(older.db, t, QStringLiteral("drop index %1").arg(name));
        t.commit();
    }
    ASSERT_TRUE(segments().isEmpty());
    QString error;
    ASSERT_TRUE(schema::applyRepairs(older.db, schema::allRepairs(), &error)) << error.toStdString();
    EXPECT_EQ(segments(), expected);
}

} // namespace
