// The contract list window: year tabs, filters, menus, search mode and the
// rebuild of the tabs after a saved contract (offscreen, scripted editor);
// and the list as the register grows: the year tabs found by walking the
// index give the years "select distinct" gives, a year's list, filtered or
// not, stays newest first, changing tab reads only the new year's first
// screen, and a database made before the list's index gets it at login.
#include "contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "core/schema/Repairs.h"
#include "register/contracts/list/ContrattiGrid.h"
#include "register/contracts/list/TfrmContratti.h"
#include "support/TdmEnv.h"
#include "support/TestDb.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace qrv;
using test::ContrattoRow;
using test::insertContratto;

namespace {

// Drives the contract list window on a test database and checks what the user would see. A test
// writes its contracts first and then calls make(), because the year tabs are already there once
// the window is built; OpenData, a tab change or a filter change then reads the list. The rows are
// read back through the shared contracts data set of dm, and the year passes through the global
// GestYear, which the window both reads and writes. The last test works on a database of its own.
class ContrattiFrame : public ::testing::Test {
protected:
    // The filters and GestYear are globals that outlive a test, so they are set anew before a
    // window can read them. The hooks are copied before they are replaced; the editor becomes an
    // empty QDialog, which a test fills through a dialog script.
    void SetUp() override
    {
        env.loginAs("A", 1);
        dm->OpenTables();
        FilterTipoContratto.clear();
        FilterUfficioID = 0;
        FilterUtenteID = 0;
        GestYear = 2025;
        savedHooks = contrattiHooks();
        contrattiHooks().createEditor = [](QWidget* parent) { return new QDialog(parent); };
        contrattiHooks().isAppaltiNode = [] { return false; };
        contrattiHooks().isAvcpNode = [] { return false; };
    }
    void TearDown() override
    {
        // The window goes first, while the hooks and the data set it was built on are still in
        // place. The packet size is put back because one test lowers it to 4.
        frame.reset();
        dm->ContrattiDataSet()->setFetchPacket(db::DataSet::kDefaultFetchPacket);
        contrattiHooks() = savedHooks;
    }
    // Not part of SetUp, so that a test can first write rows, set GestYear or change a hook that
    // the window reads when it is built.
    void make() { frame = std::make_unique<TfrmContratti>(nullptr, std::make_unique<test::NullFileStore>(true)); }
    // Positions in this list are not tab indexes, because hidden tabs are left out: with "2025"
    // and "2023" visible, 2023 is index 2 in the bar, since index 0 is a hidden tab.
    QStringList visibleTabs() const
    {
        QStringList out;
        for (int i = 0; i < frame->tsYears->count(); ++i)
            if (frame->tsYears->isTabVisible(i))
                out << frame->tsYears->tabText(i);
        return out;
    }
    void add(int anno, const char* numero, const char* tipo = "ARC", const char* stato = "B")
    {
        ContrattoRow r;
        r.anno = anno;
        r.numero = QLatin1String(numero);
        r.tipo = QLatin1String(tipo);
        r.stato = QLatin1String(stato);
        insertContratto(r);
    }

    // A contract of a year (none: no year) created `minute` minutes after
    // 8:00 of 1 March 2020, in the state given.
    int addAt(std::optional<int> anno, int minute, const char* stato = "B")
    {
        ContrattoRow r;
        // Without a year the row is written with 2020 and ANNO is set to null afterwards by its
        // id. The creation date lies in 2020 whatever the year, so `minute` alone decides the
        // order within a list.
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

// Tries the filters one at a time and undoes each before the next, since one left set would narrow
// the later lists as well.
TEST_F(ContrattiFrame, YearTabsAndTheFiltersOfTheList)
{
    add(2023, "1");
    add(2025, "2", "SP");
    add(2025, "3", "ARC", "P");
    make();
    EXPECT_EQ(frame->objectName(), "frmContratti");
    EXPECT_EQ(visibleTabs(), (QStringList{"2025", "2023"}));
    EXPECT_EQ(frame->GetYear(), 2025);

    frame->OpenData();
    EXPECT_EQ(test::contractNumbers(), (QStringList{"2", "3"}));
    frame->tsYears->setCurrentIndex(2);  // 2023
    EXPECT_EQ(test::contractNumbers(), QStringList{"1"});
    EXPECT_EQ(GestYear, 2023);
    frame->tsYears->setCurrentIndex(1);
    frame->cbStates->setCurrentIndex(2);  // "Pronti"
    EXPECT_EQ(test::contractNumbers(), QStringList{"3"});
    frame->cbStates->setCurrentIndex(0);
    FilterTipoContratto = "SP";
    frame->OpenData();
    EXPECT_EQ(test::contractNumbers(), QStringList{"2"});
    FilterTipoContratto.clear();
    frame->dgHeader->setFilterText(9, "3");  // the number's filter cell
    EXPECT_EQ(frame->GetSearchFields().numero, "3");
    EXPECT_EQ(test::contractNumbers(), QStringList{"3"});
    // Cleared, or the list of every year below would hold only contract 3.
    frame->dgHeader->setFilterText(9, "");

    // GestYear without contracts: no tab selected, every year listed.
    GestYear = 2024;
    // Aggiorna takes the year from GestYear again: 2024 has no tab here, so GetYear gives -1 and
    // the year no longer limits the list.
    frame->Aggiorna();
    EXPECT_EQ(frame->GetYear(), -1);
    EXPECT_EQ(test::contractNumbers(), (QStringList{"1", "2", "3"}));

    // A tab whose year lost its contracts stays until "Aggiorna".
    db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI where ANNO = 2023");
    // RefreshList reads the rows again but leaves the tabs alone; Aggiorna rebuilds them.
    frame->RefreshList();
    EXPECT_EQ(visibleTabs(), (QStringList{"2025", "2023"}));
    frame->Aggiorna();
    EXPECT_EQ(visibleTabs(), QStringList{"2025"});
}

// With an empty register the window makes a tab for today's year, selects it and overwrites
// GestYear, here 2001, with it.
TEST_F(ContrattiFrame, NoContractsGiveTheCurrentYear)
{
    GestYear = 2001;
    make();
    const QString now = QString::number(QDate::currentDate().year());
    EXPECT_EQ(visibleTabs(), QStringList{now});
    EXPECT_EQ(frame->GetYear(), now.toInt());
    EXPECT_EQ(GestYear, now.toInt());
}

// A kind with one sort of contract leaves the button without a menu, and NuovoTipo gives that
// kind: "ARC" shows just mNuovoAtto. An empty or unknown kind such as "XYZ" gives the button a
// menu with all three entries, and NuovoTipo is empty because the user must choose.
TEST_F(ContrattiFrame, NewContractMenusFollowTheKind)
{
    make();
    struct Case {
        const char* kind;
        bool dropDown;
        bool accordo, atto, scrittura;
    } cases[] = {{"SP", false, false, false, true},
                 {"ARC", false, false, true, false},
                 {"A1524190", false, true, false, false},
                 {"", true, true, true, true},
                 {"XYZ", true, true, true, true}};
    for (const auto& c : cases) {
        frame->SetupPopupMenu(QLatin1String(c.kind));
        EXPECT_EQ(frame->bNuovo->menu() != nullptr, c.dropDown) << c.kind;
        EXPECT_EQ(frame->NuovoTipo(), c.dropDown ? QString() : QLatin1String(c.kind)) << c.kind;
        EXPECT_EQ(frame->mNuovoAccordo->isVisible(), c.accordo) << c.kind;
        EXPECT_EQ(frame->mNuovoAtto->isVisible(), c.atto) << c.kind;
        EXPECT_EQ(frame->mNuovaScrittura->isVisible(), c.scrittura) << c.kind;
    }
    EXPECT_FALSE(frame->mConservazione->isVisible());
}

TEST_F(ContrattiFrame, OperatorHasNoUserFilter)
{
    env.loginAs("O", 7, "OPER");
    make();
    EXPECT_FALSE(frame->aUsers->isVisible());
    EXPECT_FALSE(frame->sepUsers->isVisible());
    env.loginAs("D", 7, "DIRIG");
    frame->SetProfile();
    EXPECT_TRUE(frame->aUsers->isVisible());
}

// The row has a signed file id and no unsigned one, so the two download items must differ. Columns
// 4 and 9 belong to header bands and column 0 to none; 9 and 10 have a filter cell, 8 has not.
TEST_F(ContrattiFrame, GridShowsTheColumnsAndTheDocumentItemsFollowTheRow)
{
    ContrattoRow r;
    r.anno = 2025;
    r.numero = "9";
    r.stato = "C";
    r.flagAppalto = "S";
    r.fileFirmatoId = 4;
    r.creazione = QDateTime(QDate(2025, 2, 3), QTime(10, 11, 12));
    insertContratto(r);
    make();
    frame->OpenData();
    const auto* m = frame->model;
    ASSERT_EQ(m->columnCount(), 13);
    EXPECT_EQ(m->headerData(9, Qt::Horizontal).toString(), "Numero");
    EXPECT_EQ(m->headerData(10, Qt::Horizontal).toString(), "C.I.G.");
    EXPECT_EQ(m->index(0, 0).data().toString(), "Completato");
    EXPECT_FALSE(m->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(m->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(m->index(0, 2).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(m->index(0, 4).data().toString(), "03/02/2025 10:11:12");
    EXPECT_EQ(m->index(0, 5).data().toString(), "ADMIN");
    EXPECT_FALSE(frame->mScaricaNonFirmato->isEnabled());
    EXPECT_TRUE(frame->mScaricaFirmato->isEnabled());
    EXPECT_EQ(frame->dgHeader->bandOf(4)->title, "DATI INTERNI");
    EXPECT_EQ(frame->dgHeader->bandOf(9)->title, "DATI CONTRATTO");
    EXPECT_EQ(frame->dgHeader->bandOf(0), nullptr);
    EXPECT_NE(frame->dgHeader->filterEdit(9), nullptr);
    EXPECT_NE(frame->dgHeader->filterEdit(10), nullptr);
    EXPECT_EQ(frame->dgHeader->filterEdit(8), nullptr);
}

// The lower-case "a-" finds A-1 of 2023 and A-2 of 2025, so the search ignores both case and the
// selected tab. OpenData ends it: the list is that of 2025 again, B-3 included.
TEST_F(ContrattiFrame, SearchModeHidesTheYearsAndSpansThemAll)
{
    add(2023, "A-1");
    add(2025, "A-2");
    add(2025, "B-3");
    make();
    frame->OpenData();
    TSearchPanelOptions o;
    o.numero = "a-";
    frame->ShowSearch(o);
    EXPECT_TRUE(frame->InSearchMode());
    EXPECT_TRUE(frame->tsYears->isHidden());
    EXPECT_TRUE(frame->bandHtml().contains("Contratti: pannello di ricerca"));
    EXPECT_EQ(test::contractNumbers(), (QStringList{"A-1", "A-2"}));
    frame->OpenData();  // a tree node: back to the year tabs
    EXPECT_FALSE(frame->InSearchMode());
    EXPECT_FALSE(frame->tsYears->isHidden());
    EXPECT_EQ(test::contractNumbers(), (QStringList{"A-2", "B-3"}));
}

// The scripted editor gives the contract ANNO 2021 and a date in 2022. The tabs come from ANNO,
// hence the new 2021, while the tab selected after the save follows the date, hence 2022.
TEST_F(ContrattiFrame, SavedContractOfANewYearRebuildsTheTabs)
{
    add(2025, "1");
    add(2022, "2");
    make();
    frame->OpenData();
    env.ui.dialogScripts.push_back([](QDialog&) {
        db::DataSet* ds = dm->ContrattiDataSet();
        ds->setValue("ANNO", 2021);
        ds->setValue("DATA_CONTRATTO", QDate(2022, 6, 1));
        return int(QDialog::Accepted);
    });
    frame->NewContratto("SP", false);
    EXPECT_EQ(visibleTabs(), (QStringList{"2025", "2022", "2021"}));
    EXPECT_EQ(frame->GetYear(), 2022);  // the year of the contract's date
    EXPECT_EQ(GestYear, 2022);
    EXPECT_TRUE(env.ui.shown.empty()) << env.ui.lastText().toStdString();
}

} // namespace

namespace {

TEST_F(ContrattiFrame, WithoutAnEditorNewAndEditStayOff)
{
    add(2025, "1");
    contrattiHooks().createEditor = nullptr;
    make();
    frame->OpenData();
    // A row is present, so an edit action that is off is off for lack of an editor and not for
    // lack of a contract.
    ASSERT_EQ(dm->ContrattiDataSet()->recordCount(), 1);
    EXPECT_FALSE(frame->bNuovo->isEnabled());
    EXPECT_FALSE(frame->aModifica->isEnabled());
    EXPECT_FALSE(frame->mModifica->isEnabled());
    EXPECT_FALSE(frame->mNuovoAtto->isEnabled());
    // A double click or a stray call opens nothing and says nothing.
    env.ui.clear();
    frame->EditContratto();
    frame->NewContratto("ARC", false);
    EXPECT_TRUE(env.ui.shown.empty());
    EXPECT_TRUE(env.ui.dialogsRun.empty());

    // With an editor they are on.
    frame.reset();
    contrattiHooks().createEditor = [](QWidget* parent) { return new QDialog(parent); };
    make();
    frame->OpenData();
    EXPECT_TRUE(frame->aModifica->isEnabled());
    EXPECT_TRUE(frame->mNuovoAtto->isEnabled());
}

// Compares the query behind the tabs with the plain distinct query, order included. None, 2020,
// 2020 and 2023 must give 2023, 2020, null; year 0 must count as a year and not be taken for null.
TEST_F(ContrattiFrame, TheYearsFoundThroughTheIndexAreTheDistinctYears)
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
            addAt(y, ++minute);
        EXPECT_EQ(column(QLatin1String(kContrattiYearsSql)),
                  column("select distinct ANNO from CONTRATTI order by ANNO desc nulls last"))
            << c.what;
    }
}

// The rows spread over 2023, 2024 and 2025 by i % 3, and the odd ones are "P". For 2023 the
// minutes are 50, 70, 30, 90, so the list must be 90, 70, 50, 30 and "Pronti" 90, 70.
TEST_F(ContrattiFrame, AYearsListFilteredOrNotIsNewestFirst)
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
        const int id = addAt(anno, minutes[i], stato);
        all.append({minutes[i], id});
        byYear[anno].append(minutes[i]);
        if (i % 2)
            readyByYear[anno].append(minutes[i]);
    }
    // Turns minutes into contract ids, newest first. The minute identifies the contract, so the
    // values in `minutes` must stay distinct; a repeated one would put ids in the result more than
    // once.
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

// The 30 contracts split by parity: odd minutes go to 2025, even ones to 2024, 15 each, well above
// the packet of 4. fetchedCount tells how many rows have really been read.
TEST_F(ContrattiFrame, ChangingTabReadsOnlyTheFirstScreenAndKeepsTheCurrentContract)
{
    for (int m = 1; m <= 30; ++m)
        addAt(2024 + m % 2, m);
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
    // The key is remembered and not the position: the contract added at minute 99 is the newest
    // and goes on top, moving this one from row 6 to row 7, counted from 0.
    const QVariant current = ds->keyValue();
    addAt(2025, 99);
    frame->RefreshList();
    EXPECT_EQ(ds->keyValue(), current);
    EXPECT_EQ(ds->recNo(), 7);
    // Row 7 needs two packets, 8 rows. The limit of 12 leaves room for one more, yet is below the
    // 16 contracts of 2025, so reading the whole list would fail.
    EXPECT_LE(ds->fetchedCount(), 12);
}

// Drops the index from a new database to get the state of an older one, then lets applyRepairs
// bring it back. The index counts as present only with the right columns in the right order and
// descending, which is what RDB$INDEX_TYPE = 1 means in Firebird.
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
        // Firebird carries out the drop at commit; without it the index would still be there for
        // the next check.
        t.commit();
    }
    ASSERT_TRUE(segments().isEmpty());
    QString error;
    ASSERT_TRUE(schema::applyRepairs(older.db, schema::allRepairs(), &error)) << error.toStdString();
    EXPECT_EQ(segments(), expected);
}

} // namespace
