// Selecting tree nodes: which list window the workspace docks (kept or
// new), the filters it opens with, its title band, the hand-over of a
// contract to the envelope list, and errors raised while a list opens.

#include "mainwindow_fixture.h"
#include "core/db/FbError.h"
#include "shell/NavBar.h"
#include "shell/NavigationTrees.h"
#include "shell/TfrmIdle.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTextDocument>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

namespace {

// What a list window saw when it opened its data.
struct Opened {
    // Taken from objectName(), so a test can tell which list opened as well as the filters it had.
    QString window;
    QString tipo;
    int ufficio;
    int modrr;
    int plichi;
    int contratto;  // FContrattoID of the envelope list
};
// The registry creates the lists on behalf of the window, so tests have no handle on them
// beforehand. The fakes report through these globals instead, and SetUp resets them because they
// outlive each test.
std::vector<Opened> g_opened;
std::vector<QString> g_popups;
int g_created = 0;
bool g_failNextOpen = false;

template <const char* Name>
class FakeList : public ui::ListFrame {
public:
    // Counting constructions shows whether a list was kept or made again, which a pointer
    // comparison alone cannot prove, because a new object may land at the old address.
    explicit FakeList(QWidget* parent) : ListFrame(QString::fromLatin1(Name), parent) { ++g_created; }
    void OpenData() override
    {
        // The flag is cleared before the throw, so exactly one open fails and the next succeeds.
        // The failed open adds no entry to g_opened.
        if (g_failNextOpen) {
            g_failNextOpen = false;
            throw db::FbError(QStringLiteral("lock conflict on no wait transaction"), {db::gds::lock_conflict}, -901);
        }
        // A snapshot at the moment of opening: a filter that the window sets after calling
        // OpenData would not show up here. The values follow the field order of Opened.
        g_opened.push_back({objectName(), FilterTipoContratto, FilterUfficioID, FilterModRRUfficioID,
                            FilterPlichiUfficioID, contratto()});
    }
    // Lists without a contract report 0. FakePlichi overrides this, so the shared OpenData can
    // record the contract handed to it.
    virtual int contratto() const { return 0; }
};

// These are named arrays and not literals in the alias, since a string literal cannot be a
// template argument of pointer type.
constexpr char kContratti[] = "frmContratti";
constexpr char kModRR[] = "frmModRR";
constexpr char kPlichi[] = "frmPlichiMUI_XML";
constexpr char kUffici[] = "frmUffici";

class FakeContratti : public FakeList<kContratti> {
public:
    using FakeList::FakeList;
    void SetupPopupMenu(const QString& kind) { g_popups.push_back(kind); }
};
class FakePlichi : public FakeList<kPlichi> {
public:
    using FakeList::FakeList;
    // Keeps its value for as long as the list lives. When the window reuses the list, a later 0
    // therefore means that the window wrote 0 into it.
    int FContrattoID = 0;
    int contratto() const override { return FContrattoID; }
};
using FakeModRR = FakeList<kModRR>;
using FakeUffici = FakeList<kUffici>;

class Workspace : public ::testing::Test {
protected:
    // Four lists are registered. Names left out, such as frmBanche, let the tests reach the case
    // of a node whose list cannot be created.
    void SetUp() override
    {
        g_opened.clear();
        g_popups.clear();
        g_created = 0;
        g_failNextOpen = false;
        registry.add<FakeContratti>(QStringLiteral("frmContratti"));
        registry.add<FakeModRR>(QStringLiteral("frmModRR"));
        registry.add<FakePlichi>(QStringLiteral("frmPlichiMUI_XML"));
        registry.add<FakeUffici>(QStringLiteral("frmUffici"));
    }

    // Kept apart from SetUp so that a test can first add an office or take a list out of the
    // registry. The session start builds the tree and opens the first list, so such changes must
    // come earlier.
    void start(const QString& profile = QStringLiteral("A"))
    {
        s.loginAs(profile);
        w = s.makeWindow(&registry);
        ASSERT_TRUE(w->StartSession());
        ASSERT_TRUE(w->LoggedIn);
    }

    void select(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        // Goes through the tree's own selection signal, as a click would, and the workspace has
        // changed by the time the call returns. Selecting the node that is already current emits
        // no signal and so does nothing.
        node->treeWidget()->setCurrentItem(node);
    }

    ui::ListFrame* docked() const { return w->WorkSpaceList(); }

    // Members are destroyed in reverse order: the window goes first, then the registry it points
    // to, and the environment last. Keep this order when adding members.
    ShellEnv s;
    WorkspaceRegistry registry;
    std::unique_ptr<TfrmMain> w;
};

} // namespace

// ------------------------------------------------------------------ the table

TEST(WorkspacePlan, TransitionTable)
{
    // The fields are node type, text value and number. A kind carries its code in the text, an
    // office its id in the number, and the part not used stays empty or 0.
    const TNodeInfo kindSP{QStringLiteral("TC"), QStringLiteral("SP"), 0};
    const TNodeInfo office7{QStringLiteral("UF"), QString(), 7};
    const QString c = QStringLiteral("frmContratti");
    const QString rr = QStringLiteral("frmModRR");
    const QString pl = QStringLiteral("frmPlichiMUI_XML");
    using R = NodeRole;
    // One decision: the node's role, its record (null for nodes without one), its caption and the
    // name of the window docked at that moment. No real window is needed, because PlanWorkspace
    // works on plain values.
    struct Row {
        R role;
        const TNodeInfo* info;
        QString caption;
        QString docked;
        WorkspaceStep expected;
    };
    // Positional shorthand for the expected step. A band of nullopt means that the present band is
    // left alone, which differs from an empty text.
    auto step = [](QString window, bool reuse, QString tipo, int uff, int rrUff, int plUff,
                   std::optional<QString> band, QStringList reopen, bool popup, bool handOver, bool open) {
        WorkspaceStep s;
        s.window = window;
        s.reuse = reuse;
        s.filterTipoContratto = tipo;
        s.filterUfficioID = uff;
        s.filterModRRUfficioID = rrUff;
        s.filterPlichiUfficioID = plUff;
        s.bandText = band;
        s.reopen = reopen;
        s.setupPopupMenu = popup;
        s.handOverContract = handOver;
        s.openData = open;
        return s;
    };
    const QStringList users = {QStringLiteral("IBttUtenti")};
    const QStringList usersBanks = {QStringLiteral("IBttUtenti"), QStringLiteral("IBttBanche")};
    // For contract tree nodes, reuse is true just when the docked name equals the wanted one: MOD.
    // RR over frmContratti makes a new list, its office over frmModRR keeps it. Office id 7 goes
    // into one of the three office filters, according to the group, and the other two stay 0.
    const Row rows[] = {
        {R::GestRoot, nullptr, "QRV", "", step(c, false, "", 0, 0, 0, "QRV", {}, true, false, true)},
        {R::GestRoot, nullptr, "QRV", "frmIdle", step(c, false, "", 0, 0, 0, "QRV", {}, true, false, true)},
        {R::GestContratti, nullptr, "Tutti i contratti", c,
         step(c, true, "", 0, 0, 0, "Tutti i contratti", {}, true, false, true)},
        {R::GestKind, &kindSP, "Scritture private", c,
         step(c, true, "SP", 0, 0, 0, "Scritture private", {}, true, false, true)},
        {R::GestUffici, nullptr, "Contratti degli Uffici", c,
         step(c, true, "", 0, 0, 0, std::nullopt, {}, true, false, true)},
        {R::GestUfficiOffice, &office7, "RAGIONERIA", c,
         step(c, true, "", 7, 0, 0, "Contratti\\RAGIONERIA", {}, false, false, true)},
        {R::GestAVCP, nullptr, "Contratti L.190/20012 (AVCP)", pl,
         step(c, false, "", 0, 0, 0, "Contratti L.190/20012 (AVCP)", {}, true, false, true)},
        {R::GestAppalti, nullptr, "Contratti di Appalto", c,
         step(c, true, "", 0, 0, 0, "Contratti di Appalto", {}, true, false, true)},
        {R::GestModRR, nullptr, "Richieste Reg. (MOD. RR)", c,
         step(rr, false, "", 0, 0, 0, "Gestione richieste reg. (MODRR)", users, false, false, true)},
        {R::GestModRROffice, &office7, "RAGIONERIA", rr,
         step(rr, true, "", 0, 7, 0, "Gestione richieste reg. (MODRR)\\RAGIONERIA", users, false, false, true)},
        {R::GestPlichi, nullptr, "Plichi Reg. M.U.I. (XML)", rr,
         step(pl, false, "", 0, 0, 0, "Gestione plichi M.U.I. (XML)", usersBanks, false, true, true)},
        {R::GestPlichiOffice, &office7, "RAGIONERIA", pl,
         step(pl, true, "", 0, 0, 7, "Gestione plichi M.U.I. (XML)\\RAGIONERIA", usersBanks, false, true, true)},
        // Administration lists are made new every time, even over themselves.
        {R::ArchUffici, nullptr, "Uffici", "frmUffici",
         step("frmUffici", false, "", 0, 0, 0, std::nullopt, {"IBttUffici"}, false, false, false)},
        {R::ArchUtenti, nullptr, "Utenti", c,
         step("frmUtenti", false, "", 0, 0, 0, std::nullopt, users, false, false, false)},
        {R::ArchTipAllegati, nullptr, "Tipologia allegati", c,
         step("frmTipAllegati", false, "", 0, 0, 0, std::nullopt, {"IBttTipAllegati"}, false, false, false)},
        {R::ArchBanche, nullptr, "Banche", c,
         step("frmBanche", false, "", 0, 0, 0, std::nullopt, {"IBttBanche"}, false, false, false)},
        {R::ArchSegretari, nullptr, "Segretari", c,
         step("frmSegretari", false, "", 0, 0, 0, std::nullopt, {"IBttSegretari"}, false, false, false)},
        {R::ArchPrivati, nullptr, "Privati", c,
         step("frmPrivati", false, "", 0, 0, 0, std::nullopt, {"IBttPrivati"}, false, false, false)},
        {R::ArchAziende, nullptr, "Aziende", c,
         step("frmAziende", false, "", 0, 0, 0, std::nullopt, {"IBttAziende"}, false, false, false)},
        // Nodes without a list: the idle window.
        {R::ArchSoggetti, nullptr, "Anagrafica soggetti", c,
         step("", false, "", 0, 0, 0, std::nullopt, {}, false, false, false)},
        {R::ArchRoot, nullptr, "Pannello di Amministrazione", c,
         step("", false, "", 0, 0, 0, std::nullopt, {}, false, false, false)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.caption.toStdString() + " over " + r.docked.toStdString());
        EXPECT_EQ(PlanWorkspace(r.role, r.info, r.caption, r.docked), r.expected);
    }
}

TEST(WorkspacePlan, BandEscapesNamesFromTheDatabase)
{
    const QString html = BandHtml(QStringLiteral("Contratti\\<b>Uff & Co</b>"));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Uff &amp; Co&lt;/b&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>Uff")));
    QTextDocument doc;
    // Parsing the markup back gives what the user will read. Together with the checks on the raw
    // html, this shows that the name is neither interpreted as tags nor altered on screen.
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Contratti\\<b>Uff & Co</b>"));
    EXPECT_TRUE(html.contains(QStringLiteral("font-size:9pt")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight:bold")));
    EXPECT_TRUE(html.contains(QStringLiteral("align=\"left\"")));
}

// ------------------------------------------------------------------ the window

TEST_F(Workspace, ContractNodesKeepTheListAndReloadIt)
{
    start();
    ASSERT_NE(docked(), nullptr);
    // A QPointer turns null if the list is deleted, so the comparisons further down cannot pass on
    // a dangling address.
    QPointer<ui::ListFrame> list = docked();
    EXPECT_EQ(list->objectName(), QStringLiteral("frmContratti"));
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);
    EXPECT_EQ(bandText(*w), ApplicationTitle());
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0].tipo, QString());

    // A kind: same window, band and filter of the kind, new-contract menu for it.
    select(contractKindNode(*w, QStringLiteral("SP")));
    EXPECT_EQ(docked(), list.data());
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(bandText(*w), QStringLiteral("Scritture private"));
    ASSERT_EQ(g_opened.size(), 2u);
    EXPECT_EQ(g_opened[1].tipo, QStringLiteral("SP"));
    EXPECT_EQ(g_popups.back(), QStringLiteral("SP"));
    // Bold marks the selected kind. It has to be taken off again when the selection moves on,
    // which is checked after the next step.
    EXPECT_TRUE(contractKindNode(*w, QStringLiteral("SP"))->font(0).bold());

    // "Contratti degli Uffici": unfiltered reload, the band keeps the kind's caption.
    select(w->gest_NdUffici);
    EXPECT_EQ(docked(), list.data());
    EXPECT_EQ(bandText(*w), QStringLiteral("Scritture private"));
    ASSERT_EQ(g_opened.size(), 3u);
    EXPECT_EQ(g_opened[2].tipo, QString());
    EXPECT_EQ(g_opened[2].ufficio, 0);
    EXPECT_FALSE(contractKindNode(*w, QStringLiteral("SP"))->font(0).bold());

    // An office: office filter and its band.
    select(childNamed(w->gest_NdUffici, QStringLiteral("RAGIONERIA")));
    EXPECT_EQ(docked(), list.data());
    EXPECT_EQ(bandText(*w), QStringLiteral("Contratti\\RAGIONERIA"));
    EXPECT_EQ(g_opened.back().ufficio, s.ragioneria);

    // The transparency-law node: the list can ask for it through the meta-object system.
    select(w->gest_NdAVCP);
    bool avcp = false;
    // The call goes by name, so renaming the method or changing its return type makes it return
    // false at run time without a compile error. It must be a direct connection, because a queued
    // call cannot deliver a return value.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "IsAVCPNodeSelected", Qt::DirectConnection,
                                          Q_RETURN_ARG(bool, avcp)));
    EXPECT_TRUE(avcp);
    // Both nodes open the contracts list with the same empty filters, so these two queries are
    // what tells them apart.
    EXPECT_FALSE(w->IsAppaltiNodeSelected());
    EXPECT_EQ(g_opened.back().ufficio, 0);
}

TEST_F(Workspace, AnotherGroupReplacesTheList)
{
    start();
    QPointer<ui::ListFrame> contratti = docked();
    select(childNamed(w->gest_ModRR, QStringLiteral("UFFICIO TECNICO")));
    // Lets posted events run first, so that the null pointer below shows the old list was
    // destroyed and not merely hidden.
    QCoreApplication::processEvents();
    EXPECT_TRUE(contratti.isNull());
    ASSERT_NE(docked(), nullptr);
    EXPECT_EQ(docked()->objectName(), QStringLiteral("frmModRR"));
    EXPECT_EQ(bandText(*w), QStringLiteral("Gestione richieste reg. (MODRR)\\UFFICIO TECNICO"));
    EXPECT_EQ(g_opened.back().modrr, s.ufficioTecnico);
    // The office id belongs to the MOD. RR filter alone; the contracts filter must stay 0.
    EXPECT_EQ(g_opened.back().ufficio, 0);
    EXPECT_EQ(docked()->parentWidget(), w->pnlWorkSpace);
    // Asks whether the list would be visible if its parent were shown, so the test does not depend
    // on the main window being on screen.
    EXPECT_TRUE(docked()->isVisibleTo(w->pnlWorkSpace));
    // Exactly one list window in the workspace.
    EXPECT_EQ(w->pnlWorkSpace->findChildren<ui::ListFrame*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(Workspace, NodesWithoutAListShowTheIdleWindow)
{
    start();
    // Panel 0 holds the administration tree. Its selections take effect just while that panel is
    // active, so the switch must precede select.
    w->AdvNavBarMain->setActivePanel(0);
    select(w->ga_NdSoggetti);
    EXPECT_NE(qobject_cast<TfrmIdle*>(w->WorkSpaceForm.data()), nullptr);
    // With the idle window docked, WorkSpaceNode falls back to the contract root and does not name
    // the node that was selected.
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);

    // An administration list that is registered...
    select(w->ga_NdUffici);
    ASSERT_NE(docked(), nullptr);
    EXPECT_EQ(docked()->objectName(), QStringLiteral("frmUffici"));
    EXPECT_EQ(w->WorkSpaceNode, w->ga_NdUffici);
    // ...and one that is not built yet.
    select(w->ga_NdBanche);
    EXPECT_EQ(docked(), nullptr);
    EXPECT_NE(qobject_cast<TfrmIdle*>(w->WorkSpaceForm.data()), nullptr);
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);
    EXPECT_EQ(w->pnlWorkSpace->findChildren<ui::ListFrame*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(Workspace, OfficeNamesAreEscapedInTheBand)
{
    // Added before start, since the tree reads the offices when the session begins; a later
    // addition would need a rebuild.
    s.addOffice(QStringLiteral("<b>Uff & Co</b>"));
    start();
    QTreeWidgetItem* office = childNamed(w->gest_NdUffici, QStringLiteral("<b>Uff & Co</b>"));
    ASSERT_NE(office, nullptr);
    // The node's tool tip is rich text too.
    ASSERT_TRUE(Qt::mightBeRichText(office->toolTip(0)));
    QTextDocument tip;
    tip.setHtml(office->toolTip(0));
    EXPECT_EQ(tip.toPlainText(), QStringLiteral("<b>Uff & Co</b>"));
    select(office);
    EXPECT_FALSE(docked()->bandHtml().contains(QStringLiteral("<b>Uff")));
    EXPECT_EQ(bandText(*w), QStringLiteral("Contratti\\<b>Uff & Co</b>"));
    select(childNamed(w->gest_PlichiMUI, QStringLiteral("<b>Uff & Co</b>")));
    EXPECT_EQ(bandText(*w), QStringLiteral("Gestione plichi M.U.I. (XML)\\<b>Uff & Co</b>"));
}

TEST_F(Workspace, EnvelopeRequestReachesTheEnvelopeListOnce)
{
    start();
    // Posted as the contracts list posts it.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "OnPlicoCreate", Qt::QueuedConnection, Q_ARG(int, 57)));
    QCoreApplication::processEvents();
    EXPECT_EQ(w->gTree->currentItem(), w->gest_PlichiMUI);
    ASSERT_EQ(docked()->objectName(), QStringLiteral("frmPlichiMUI_XML"));
    // The fake records the contract inside OpenData, so 57 here means that the window handed it
    // over before opening the list.
    EXPECT_EQ(g_opened.back().contratto, 57);
    EXPECT_EQ(w->InitPlicoContrattoID, 0);

    // Leaving the group and coming back creates a new envelope list. It opens with 0 because the
    // pending contract was cleared when it was served.
    select(w->gest_NdRoot);
    select(w->gest_PlichiMUI);
    EXPECT_EQ(g_opened.back().contratto, 0);

    // A request of 0 changes nothing.
    const size_t before = g_opened.size();
    w->OnPlicoCreate(0);
    EXPECT_EQ(g_opened.size(), before);
}

TEST_F(Workspace, EnvelopeRequestForTheSelectedNodeIsServedAtOnceNotLater)
{
    start();
    // The envelope node is now current, so selecting it again would emit no signal. The request
    // below must open the list by itself and cannot count on a selection change.
    select(w->gest_PlichiMUI);
    QPointer<ui::ListFrame> list = docked();
    ASSERT_EQ(list->objectName(), QStringLiteral("frmPlichiMUI_XML"));
    const int createdBefore = g_created;

    w->OnPlicoCreate(58);
    EXPECT_EQ(docked(), list.data());          // the docked envelope list stays
    EXPECT_EQ(g_created, createdBefore);
    EXPECT_EQ(g_opened.back().contratto, 58);  // and receives the contract now
    EXPECT_EQ(w->InitPlicoContrattoID, 0);

    // A later selection in the same group does not receive it again.
    select(childNamed(w->gest_PlichiMUI, QStringLiteral("RAGIONERIA")));
    // The docked list is reused for an office of the same group and would still hold 58, so the
    // window has to write 0 into it before reopening.
    EXPECT_EQ(g_opened.back().contratto, 0);
    EXPECT_EQ(g_opened.back().plichi, s.ragioneria);
    int served = 0;
    // Adds one for each recorded opening with contract 58, which would expose a second delivery
    // hidden behind the last entry.
    for (const Opened& o : g_opened)
        served += o.contratto == 58;
    EXPECT_EQ(served, 1);
}

TEST_F(Workspace, EnvelopeRequestWithoutAnEnvelopeListIsDropped)
{
    registry.remove(QStringLiteral("frmPlichiMUI_XML"));
    start();
    w->OnPlicoCreate(59);
    // The pending contract is cleared even though no list took it. If it stayed, the next visit to
    // the envelope node would deliver a request long forgotten.
    EXPECT_EQ(w->InitPlicoContrattoID, 0);
    EXPECT_NE(qobject_cast<TfrmIdle*>(w->WorkSpaceForm.data()), nullptr);

    // Once the list exists, a plain selection does not deliver the old request.
    registry.add<FakePlichi>(QStringLiteral("frmPlichiMUI_XML"));
    // The request left the envelope node selected, so another node has to come in between for its
    // selection to count as a change.
    select(w->gest_NdRoot);
    select(w->gest_PlichiMUI);
    EXPECT_EQ(g_opened.back().contratto, 0);
}

TEST_F(Workspace, ErrorWhileAListOpensIsReportedAndTheWorkspaceStaysSound)
{
    start();
    s.env.ui.shown.clear();
    // Armed after start, because the session opens a list itself and would use up the failure
    // there.
    g_failNextOpen = true;
    QTreeWidgetItem* sp = contractKindNode(*w, QStringLiteral("SP"));
    // Qt does not support exceptions that leave a slot or an event handler, so the window has to
    // catch the database error itself and show its text.
    EXPECT_NO_THROW(select(sp));
    ASSERT_EQ(s.env.ui.shown.size(), 1u);
    EXPECT_EQ(s.env.ui.shown[0].text, QStringLiteral("lock conflict on no wait transaction"));
    EXPECT_EQ(s.env.ui.shown[0].title, QStringLiteral("Attenzione"));
    // The list is docked for the node it was opened for.
    ASSERT_NE(docked(), nullptr);
    // The node is recorded although its list failed to load, which keeps the docked window and
    // WorkSpaceNode in agreement.
    EXPECT_EQ(w->WorkSpaceNode, sp);
    EXPECT_TRUE(docked()->isVisibleTo(w->pnlWorkSpace));

    // The next selection works normally.
    select(w->gest_NdContratti);
    EXPECT_EQ(g_opened.back().tipo, QString());
    // Still the one message from before: the second opening succeeded without a new report.
    EXPECT_EQ(s.env.ui.shown.size(), 1u);
}

TEST_F(Workspace, DatabaseErrorsOfTreeEventsAndRefreshAreReported)
{
    start();
    // Starts from the administration panel, so that clicking "Gestione" is a real change of panel
    // and leads to reading the tree.
    w->AdvNavBarMain->setActivePanel(0);
    select(w->ga_NdUffici);
    // Taken while the database is still open, to compare with the tree after the failed read.
    const int kindsBefore = w->gest_NdContratti->childCount();
    s.env.ui.shown.clear();
    dm->CloseDatabase();

    // The user activates "Gestione": the tree cannot be read.
    QToolButton* gestButton = nullptr;
    // The buttons have no member to reach them by, so the one wanted is found by its caption. A
    // changed caption stops the test at the assertion below.
    for (QToolButton* b : w->AdvNavBarMain->findChildren<QToolButton*>())
        if (b->text() == QStringLiteral("Gestione"))
            gestButton = b;
    ASSERT_NE(gestButton, nullptr);
    EXPECT_NO_THROW(gestButton->click());
    ASSERT_EQ(s.env.ui.shown.size(), 1u);
    EXPECT_EQ(s.env.ui.shown[0].title, QStringLiteral("Attenzione"));
    ASSERT_NE(w->gest_NdContratti, nullptr);
    // For the old items to survive, the new data must be read completely before the tree is
    // emptied.
    EXPECT_EQ(w->gest_NdContratti->childCount(), kindsBefore);  // the old tree stays
    EXPECT_NE(qobject_cast<TfrmIdle*>(w->WorkSpaceForm.data()), nullptr);  // not an empty workspace

    // "Aggiorna dati" likewise, and the wait cursor is gone afterwards.
    EXPECT_NO_THROW(w->mmMainRefresh->trigger());
    EXPECT_EQ(s.env.ui.shown.size(), 2u);
    // A depth of 0 means that each start of the wait cursor was matched by an end, on the error
    // path as well.
    EXPECT_EQ(s.env.ui.waitDepth, 0);
}

TEST_F(Workspace, RefreshRebuildsTheContractTreeAndRestartsUnfiltered)
{
    start();
    // A filtered starting point: without it, the empty filter after the refresh would prove
    // nothing.
    select(contractKindNode(*w, QStringLiteral("ARC")));
    s.addOffice(QStringLiteral("AVVOCATURA"));
    w->mmMainRefresh->trigger();
    // The rebuild replaces the items, so the nodes are read again from the window and no pointer
    // from before the trigger is used.
    EXPECT_EQ(w->gTree->currentItem(), w->gest_NdRoot);
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);
    EXPECT_EQ(g_opened.back().tipo, QString());
    EXPECT_NE(childNamed(w->gest_NdUffici, QStringLiteral("AVVOCATURA")), nullptr);
    EXPECT_EQ(bandText(*w), ApplicationTitle());
    EXPECT_EQ(s.env.ui.waitDepth, 0);
}

TEST_F(Workspace, ActivatingTheContractPanelRestartsTheContractsList)
{
    start();
    select(contractKindNode(*w, QStringLiteral("ARC")));
    w->AdvNavBarMain->setActivePanel(0);
    select(w->ga_NdUffici);
    EXPECT_EQ(docked()->objectName(), QStringLiteral("frmUffici"));

    w->AdvNavBarMain->setActivePanel(1);
    // The handler is called directly after the panel is set, which puts the test on the same path
    // as a user's change of panel without looking for a button.
    w->AdvNavBarMainChange(1);
    EXPECT_EQ(docked()->objectName(), QStringLiteral("frmContratti"));
    // The contract tree does not return to the ARC node chosen earlier: it restarts at the root,
    // with no kind filter.
    EXPECT_EQ(w->gTree->currentItem(), w->gest_NdRoot);
    EXPECT_EQ(g_opened.back().tipo, QString());

    // Back to the administration panel: its selected node is shown again.
    w->AdvNavBarMain->setActivePanel(0);
    w->AdvNavBarMainChange(0);
    EXPECT_EQ(docked()->objectName(), QStringLiteral("frmUffici"));
    // Unlike the contract tree, the administration tree keeps its selection, and activating the
    // panel makes a new list for that node.
    EXPECT_EQ(w->WorkSpaceNode, w->ga_NdUffici);
}

TEST_F(Workspace, AdministrationSelectionIsIgnoredWhileTheContractPanelIsActive)
{
    start();
    QPointer<ui::ListFrame> list = docked();
    // The administration tree changes while "Gestione" is the active panel.
    select(w->ga_NdUffici);
    EXPECT_EQ(docked(), list.data());
    EXPECT_EQ(w->WorkSpaceNode, w->gest_NdRoot);
}
