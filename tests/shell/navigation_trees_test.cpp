// The contents of both navigation trees for each profile, with and without
// the embedded engine, as the main window builds them from the database.

#include "mainwindow_fixture.h"
#include "shell/NavigationTrees.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

namespace {

// Sorts in code with QString's operator<, a plain code unit comparison, so the expected order does
// not depend on the order in which the database returns rows without an "order by". An upper-case
// letter therefore sorts ahead of a lower-case one.
QStringList kindsInLookupOrder()
{
    db::Query q(dm->Database, dm->Transaction, QStringLiteral("select DESCRIZIONE from TIP_CONTRATTI"));
    QStringList out;
    for (const db::Row& r : q.fetchAll())
        out << r[0].toString();
    std::sort(out.begin(), out.end());
    return out;
}

struct ProfileCase {
    const char* profile;
    QStringList offices;  // by name, in the tree's order
};

} // namespace

TEST(NavigationTrees, OfficeGroupsFollowTheProfile)
{
    ShellEnv s;
    const QStringList all = {QStringLiteral("RAGIONERIA"), QStringLiteral("SEGRETERIA"),
                             QStringLiteral("UFFICIO TECNICO")};
    // "A" and "S" see the three offices, "D" loses RAGIONERIA and "O" keeps nothing else. The
    // lists are in name order because childCaptions is compared position by position.
    const ProfileCase cases[] = {
        {"A", all},
        {"S", all},
        {"D", {QStringLiteral("SEGRETERIA"), QStringLiteral("UFFICIO TECNICO")}},
        {"O", {QStringLiteral("RAGIONERIA")}},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        s.loginAs(QString::fromLatin1(c.profile));
        // The tables are opened after the login and closed at the end of the pass, since one
        // ShellEnv serves all four profiles and each pass has to start from the same state.
        dm->OpenTables();
        // An empty registry is enough because the test looks at tree items and docks no list. It
        // is declared before the window, so it outlives the window that was given its address.
        WorkspaceRegistry none;
        auto w = s.makeWindow(&none);
        w->BuildTreeGest();

        ASSERT_NE(w->gest_NdRoot, nullptr);
        EXPECT_EQ(w->gest_NdRoot->text(0), ApplicationTitle());
        EXPECT_EQ(childCaptions(w->gest_NdRoot),
                  QStringList({QStringLiteral("Tutti i contratti"), QStringLiteral("Richieste Reg. (MOD. RR)"),
                               QStringLiteral("Plichi Reg. M.U.I. (XML)")}));

        // Kinds first (by description), then the three fixed nodes.
        QStringList expected = kindsInLookupOrder();
        expected << QStringLiteral("Contratti degli Uffici") << QStringLiteral("Contratti L.190/20012 (AVCP)")
                 << QStringLiteral("Contratti di Appalto");
        EXPECT_EQ(childCaptions(w->gest_NdContratti), expected);

        // The same offices under each of the three groups, each carrying its id.
        for (QTreeWidgetItem* group : {w->gest_NdUffici, w->gest_ModRR, w->gest_PlichiMUI}) {
            SCOPED_TRACE(group->text(0).toStdString());
            EXPECT_EQ(childCaptions(group), c.offices);
            for (int i = 0; i < group->childCount(); ++i) {
                const auto info = TfrmMain::InfoOf(group->child(i));
                ASSERT_TRUE(info.has_value());
                EXPECT_EQ(info->node_type, QStringLiteral("UF"));
                const QString name = group->child(i)->text(0);
                // The last branch catches whatever name is left, so the id check relies on the
                // caption comparison above to report an unexpected office.
                const int id = name == QLatin1String("RAGIONERIA")   ? s.ragioneria
                               : name == QLatin1String("SEGRETERIA") ? s.segreteria
                                                                     : s.ufficioTecnico;
                EXPECT_EQ(info->val_int, id);
            }
        }

        // Kind nodes carry their code.
        for (int i = 0; i < w->gest_NdContratti->childCount(); ++i) {
            QTreeWidgetItem* item = w->gest_NdContratti->child(i);
            // The three fixed nodes share this parent but have other roles, and skipping them by
            // role keeps the loop independent of how many kinds the table holds.
            if (TfrmMain::RoleOf(item) != NodeRole::GestKind)
                continue;
            const auto info = TfrmMain::InfoOf(item);
            ASSERT_TRUE(info.has_value());
            EXPECT_EQ(info->node_type, QStringLiteral("TC"));
            // Goes back from the node's code to the description in the table. A code attached to
            // the wrong caption fails here, although the caption list alone would still match.
            const QString desc = db::Query::scalar(dm->Database, dm->Transaction,
                                                   QStringLiteral("select DESCRIZIONE from TIP_CONTRATTI "
                                                                  "where TIP_CONTRATTO_COD = :C"),
                                                   {{QStringLiteral("C"), info->val_str}})
                                     .toString();
            EXPECT_EQ(desc, item->text(0));
        }

        // Expansion: root one level, "Tutti i contratti" with its descendants.
        EXPECT_TRUE(w->gest_NdRoot->isExpanded());
        EXPECT_TRUE(w->gest_NdContratti->isExpanded());
        EXPECT_TRUE(w->gest_NdUffici->isExpanded());
        EXPECT_FALSE(w->gest_ModRR->isExpanded());
        EXPECT_FALSE(w->gest_PlichiMUI->isExpanded());
        dm->CloseTables();
    }
}

TEST(NavigationTrees, NoLoggedUserSeesEveryOffice)
{
    ShellEnv s;
    // User id 0 stands for nobody logged in and lifts the restriction even for profile "O", which
    // gets one office once a real operator id is passed.
    EXPECT_EQ(LoadOffices(dm->Database, dm->Transaction, 0, QStringLiteral("O")).size(), 3u);
    EXPECT_EQ(LoadOffices(dm->Database, dm->Transaction, ShellEnv::kOperatore, QStringLiteral("O")).size(), 1u);
    // Two conditions must hold together: a non-zero user id and a restricted profile. Id 0 with
    // "D" fails the first, 7 with "S" fails the second, and 7 with "D" meets both.
    EXPECT_FALSE(OfficesRestricted(0, QStringLiteral("D")));
    EXPECT_FALSE(OfficesRestricted(7, QStringLiteral("S")));
    EXPECT_TRUE(OfficesRestricted(7, QStringLiteral("D")));
}

TEST(NavigationTrees, AdministrationTreeByProfileAndEngine)
{
    ShellEnv s;
    const QStringList base = {QStringLiteral("Uffici"), QStringLiteral("Tipologia allegati"),
                              QStringLiteral("Banche"), QStringLiteral("Segretari"),
                              QStringLiteral("Anagrafica soggetti")};
    QStringList withUsers = base;
    // Index 1 puts "Utenti" between "Uffici" and "Tipologia allegati". The insertion works on a
    // copy, so base keeps its five entries.
    withUsers.insert(1, QStringLiteral("Utenti"));
    struct Case {
        const char* profile;
        bool embedded;
        QStringList children;
    } cases[] = {
        {"A", false, withUsers}, {"A", true, base}, {"S", false, base},
        {"D", false, base},      {"O", true, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.embedded ? " embedded" : " server"));
        s.loginAs(QString::fromLatin1(c.profile));
        s.setEmbedded(c.embedded);
        WorkspaceRegistry none;
        auto w = s.makeWindow(&none);
        w->BuildTreeArchivi();
        ASSERT_NE(w->ga_NdRoot, nullptr);
        EXPECT_EQ(w->ga_NdRoot->text(0), QStringLiteral("Pannello di Amministrazione"));
        EXPECT_EQ(childCaptions(w->ga_NdRoot), c.children);
        // The member pointer has to agree with the tree: null when the node was left out, set when
        // it is there. Code that uses ga_NdUtenti must therefore allow for null.
        EXPECT_EQ(w->ga_NdUtenti != nullptr, c.children.contains(QStringLiteral("Utenti")));
        EXPECT_EQ(childCaptions(w->ga_NdSoggetti), QStringList({QStringLiteral("Privati"), QStringLiteral("Aziende")}));
        EXPECT_TRUE(w->ga_NdSoggetti->isExpanded());
        // Static nodes carry no record.
        EXPECT_FALSE(TfrmMain::InfoOf(w->ga_NdUffici).has_value());
    }
}

TEST(NavigationTrees, RebuildingAfterAnOfficeIsAddedShowsIt)
{
    ShellEnv s;
    s.loginAs(QStringLiteral("A"));
    dm->OpenTables();
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    w->BuildTreeGest();
    // The count before the change proves that the fourth office below comes from the rebuild and
    // was not there from the start.
    EXPECT_EQ(w->gest_ModRR->childCount(), 3);
    s.addOffice(QStringLiteral("AVVOCATURA"));
    w->BuildTreeGest();
    // The new name sorts ahead of the three existing ones, so finding it first also checks the
    // order. The group is read again through the window because the rebuild replaced the items.
    EXPECT_EQ(childCaptions(w->gest_ModRR).first(), QStringLiteral("AVVOCATURA"));
    EXPECT_EQ(w->gest_ModRR->childCount(), 4);
    // The records went with the old items: the tree holds only the new ones.
    int items = 0;
    // The iterator walks collapsed branches too and yields null at the end. The sum below is 22; a
    // rebuild that appended to the first tree, with its 19 items for three offices, would give 41.
    for (QTreeWidgetItemIterator it(w->gTree); *it; ++it)
        ++items;
    // root, "Tutti i contratti", 3 kinds, offices group + 4, AVCP, Appalti, MOD. RR + 4, M.U.I. + 4
    EXPECT_EQ(items, 1 + 1 + 3 + (1 + 4) + 1 + 1 + (1 + 4) + (1 + 4));
}
