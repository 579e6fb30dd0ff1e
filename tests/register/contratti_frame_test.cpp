// The contract list window: year tabs, filters, menus, search mode and the
// rebuild of the tabs after a saved contract (offscreen, scripted editor).
#include "contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "register/contracts/ContrattiGrid.h"
#include "register/contracts/TfrmContratti.h"
#include "support/TdmEnv.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <gtest/gtest.h>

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

class ContrattiFrame : public ::testing::Test {
protected:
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
        frame.reset();
        contrattiHooks() = savedHooks;
    }
    void make() { frame = std::make_unique<TfrmContratti>(nullptr, std::make_unique<NullFiles>()); }
    QStringList visibleTabs() const
    {
        QStringList out;
        for (int i = 0; i < frame->tsYears->count(); ++i)
            if (frame->tsYears->isTabVisible(i))
                out << frame->tsYears->tabText(i);
        return out;
    }
    QStringList numbers() const
    {
        QStringList out;
        db::DataSet* ds = dm->ContrattiDataSet();
        for (int r = 0; r < ds->recordCount(); ++r)
            out << ds->valueAt(r, ds->fieldIndex("NUMERO_CONTRATTO")).toString();
        out.sort();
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

    test::TdmEnv env;
    ContrattiHooks savedHooks;
    std::unique_ptr<TfrmContratti> frame;
};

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
    EXPECT_EQ(numbers(), (QStringList{"2", "3"}));
    frame->tsYears->setCurrentIndex(2);  // 2023
    EXPECT_EQ(numbers(), QStringList{"1"});
    EXPECT_EQ(GestYear, 2023);
    frame->tsYears->setCurrentIndex(1);
    frame->cbStates->setCurrentIndex(2);  // "Pronti"
    EXPECT_EQ(numbers(), QStringList{"3"});
    frame->cbStates->setCurrentIndex(0);
    FilterTipoContratto = "SP";
    frame->OpenData();
    EXPECT_EQ(numbers(), QStringList{"2"});
    FilterTipoContratto.clear();
    frame->dgHeader->setFilterText(9, "3");  // the number's filter cell
    EXPECT_EQ(frame->GetSearchFields().numero, "3");
    EXPECT_EQ(numbers(), QStringList{"3"});
    frame->dgHeader->setFilterText(9, "");

    // GestYear without contracts: no tab selected, every year listed.
    GestYear = 2024;
    frame->Aggiorna();
    EXPECT_EQ(frame->GetYear(), -1);
    EXPECT_EQ(numbers(), (QStringList{"1", "2", "3"}));

    // A tab whose year lost its contracts stays until "Aggiorna".
    db::Query::exec(dm->Database, dm->Transaction, "delete from CONTRATTI where ANNO = 2023");
    frame->RefreshList();
    EXPECT_EQ(visibleTabs(), (QStringList{"2025", "2023"}));
    frame->Aggiorna();
    EXPECT_EQ(visibleTabs(), QStringList{"2025"});
}

TEST_F(ContrattiFrame, NoContractsGiveTheCurrentYear)
{
    GestYear = 2001;
    make();
    const QString now = QString::number(QDate::currentDate().year());
    EXPECT_EQ(visibleTabs(), QStringList{now});
    EXPECT_EQ(frame->GetYear(), now.toInt());
    EXPECT_EQ(GestYear, now.toInt());
}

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
    EXPECT_EQ(numbers(), (QStringList{"A-1", "A-2"}));
    frame->OpenData();  // a tree node: back to the year tabs
    EXPECT_FALSE(frame->InSearchMode());
    EXPECT_FALSE(frame->tsYears->isHidden());
    EXPECT_EQ(numbers(), (QStringList{"A-2", "B-3"}));
}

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

} // namespace
