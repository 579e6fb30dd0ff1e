// The warnings tree of the M.U.I. envelope and its dialog: where each warning
// hangs, which nodes are shared, and the "open contract" button.

#include "filings/MuiChecker.h"
#include "filings/Tdlgsegnalazioni.h"

#include "core/ui/ScriptedUi.h"
#include "support/QtApp.h"

#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

using qrv::BuildSegnalazioniTree;
using qrv::MuiChecker;
using qrv::SegnalazioniNode;
using qrv::Tdlgsegnalazioni;
using Kind = SegnalazioniNode::Kind;

// QString lives in the global namespace, so this overload must too: GoogleTest finds PrintTo by
// argument-dependent lookup. With it, a failed comparison shows the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// A build as the envelope writer makes it: envelope values, then a contract
// with its act text, two parties, a deal group with a deal and a tax line,
// then a second contract.
MuiChecker sampleBuild()
{
    MuiChecker c;
    // Each check below is meant to add exactly one warning, 13 in all. The first test refers to
    // them by position, w[0] for the CodiceFiscalePubblicoUfficiale and w[12] for the last date,
    // so a check added or moved here shifts the indexes there.
    c.Clear();
    // Envelope level.
    c.CheckCodiceFiscale(QStringLiteral("CodiceFiscalePubblicoUfficiale"), QStringLiteral("XYZ"));
    // Seven characters against the 5 passed as last argument. AdempID is not set yet, so this
    // warning and the one before it belong to the envelope and not to a contract.
    c.CheckTestoLibero(QStringLiteral("Cap"), QStringLiteral("1234567"), 5);

    // First contract.
    c.context.RecType = QStringLiteral("ADEMP");
    // The context is sticky: what is set here goes with every later warning until it is
    // overwritten. That is why the ids below are put back to zero by hand once a party or a deal
    // is done.
    c.context.AdempID = 10;
    c.context.AdempNum = QStringLiteral("12/2015");
    c.context.AdempData = QDate(2015, 6, 25);
    c.context.AdempDescr = QStringLiteral("COMPRAVENDITA");
    c.CheckTesto(QStringLiteral("PrimoNumeroRepertorio"), QStringLiteral("12345678"), 7);
    // The subsection ends up at the end of the message, as " - (...)". It is cleared right after
    // the one check it concerns, or the party warnings would carry it as well.
    c.subsection = QStringLiteral("Sezione Dati Segretario => Subsezione Richiedente");
    c.CheckAlfabetico(QStringLiteral("DenominazioneRichiedente"), QStringLiteral("Rossi2"), 50);
    c.subsection.clear();

    // Parties.
    c.context.RecType = QStringLiteral("SOGG");
    c.context.SoggID = 5;
    c.context.SoggCodFis = QStringLiteral("RSSMRA80A01H501U");
    c.CheckTestoLibero(QStringLiteral("Comune"), QStringLiteral("Città"), 50);
    c.CheckTestoLibero(QStringLiteral("Indirizzo"), QStringLiteral("via | 1"), 50);
    c.context.SoggID = 6;
    c.context.SoggCodFis = QStringLiteral("06363391001");
    c.CheckAlfanumerico(QStringLiteral("Denominazione"), QStringLiteral("a@b"), 50);
    // SoggID stays zero from here to the end, while SoggCodFis keeps its last value. The closing
    // DataNascita warning relies on this: it has RecType SOGG but no party id, so it must not get
    // a party node.
    c.context.SoggID = 0;

    // Deal group, deal, tax line (two warnings on the same tax line).
    c.context.RecType = QStringLiteral("GRUPPONEGOZIO");
    c.context.GruppoID = 7;
    c.context.GruppoCod = QStringLiteral("N00001");
    c.CheckImporto(QStringLiteral("Valore"), 1e12);
    c.context.RecType = QStringLiteral("NEGOZIO");
    // GruppoID is still 7 here, so the deal nests inside its group. In the same way the tax line
    // below nests inside deal 8.
    c.context.NegozioID = 8;
    c.context.NegozioCod = QStringLiteral("1101");
    c.CheckTestoLibero(QStringLiteral("Descrizione"), QStringLiteral("°"), 0);
    c.context.RecType = QStringLiteral("TRIBUTO");
    c.context.NegozioTassID = 9;
    c.context.TributoCod = QStringLiteral("9814");
    c.CheckImporto(QStringLiteral("Importo"), 1e12);
    c.CheckAliquota(QStringLiteral("Aliquota"), 100);
    // Only the ids are reset, and the codes keep their old text. The act text warning that follows
    // must therefore hang directly below contract 10.
    c.context.GruppoID = c.context.NegozioID = c.context.NegozioTassID = 0;

    // Act text: directly under the contract.
    c.context.RecType = QStringLiteral("ADEMP");
    c.context.AdempTestoAtto = true;
    c.CheckTestoAtto(QStringLiteral("è"));
    c.context.AdempTestoAtto = false;

    // Second contract: a party warning without a party id stays under the contract.
    c.context.AdempID = 11;
    c.context.AdempNum = QStringLiteral("13/2015");
    c.context.AdempData = QDate(2015, 7, 1);
    c.context.AdempDescr = QStringLiteral("LOCAZIONE");
    c.context.RecType = QStringLiteral("SOGG");
    c.CheckData(QStringLiteral("DataNascita"), QDate());
    return c;
}

// Looks at direct children only and returns the first with this exact text. The pointer leads into
// the tree itself, so it is valid only while the vector of roots lives. It is nullptr when nothing
// matches, so the tests assert on it before use.
const SegnalazioniNode* child(const SegnalazioniNode& n, const QString& text)
{
    for (const auto& c : n.children) {
        if (c.text == text)
            return &c;
    }
    return nullptr;
}

// Walks the whole tree and counts leaves by their record. Group nodes have a record too, that of
// the warning which created them, so they must be left out or that warning would count twice.
void countLeaves(const SegnalazioniNode& n, std::map<int, int>& leaves)
{
    if (n.kind == Kind::Leaf)
        ++leaves[n.record];
    for (const auto& c : n.children)
        countLeaves(c, leaves);
}

// Takes the leaves directly below n, in tree order, and skips group nodes without going into them.
// Contract 10 thus gives w[2], w[3] and w[11], although parties and deals were added between them.
QStringList leafTexts(const SegnalazioniNode& n)
{
    QStringList out;
    for (const auto& c : n.children) {
        if (c.kind == Kind::Leaf)
            out << c.text;
    }
    return out;
}

} // namespace

TEST(Segnalazioni, TreeGroupsEachWarningOnceByContractPartyGroupDealAndTaxLine)
{
    const MuiChecker c = sampleBuild();
    const auto& w = c.warnings;
    // An ASSERT, because the lines below index w up to 11 and would read past the end of a shorter
    // list.
    ASSERT_EQ(w.size(), 13u);

    const auto roots = BuildSegnalazioniTree(QStringLiteral("Plico n. 7"), w);
    ASSERT_EQ(roots.size(), 1u);
    const SegnalazioniNode& root = roots.front();
    EXPECT_EQ(root.text, QStringLiteral("Plico n. 7"));
    // The root stands for no warning, so it has -1 where the other group nodes checked here have
    // an index into w.
    EXPECT_EQ(root.record, -1);

    // Every warning is shown exactly once.
    std::map<int, int> leaves;
    countLeaves(root, leaves);
    // Thirteen different records, together with a count of 1 for each below, mean that no warning
    // is lost and none is shown twice.
    ASSERT_EQ(leaves.size(), w.size());
    for (const auto& [record, count] : leaves)
        EXPECT_EQ(count, 1) << "warning " << record;

    // One node for the envelope's own warnings, then one for each of the two contracts.
    ASSERT_EQ(root.children.size(), 3u);
    const SegnalazioniNode& plico = root.children[0];
    EXPECT_EQ(plico.text, QStringLiteral("Dati telemtaici del plico"));
    EXPECT_EQ(leafTexts(plico), (QStringList{w[0].messaggio, w[1].messaggio}));

    // The label is put together from the context: number, date as day/month/year and description.
    // QDate(2015, 6, 25) becomes 25/06/2015.
    const SegnalazioniNode* first = child(root, QStringLiteral("Adempimenti n. 12/2015 del 25/06/2015 (COMPRAVENDITA)"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->record, 2); // the record of the first warning that created it
    // Contract-level warnings, the requester's and the act text's hang directly below it.
    EXPECT_EQ(leafTexts(*first), (QStringList{w[2].messaggio, w[3].messaggio, w[11].messaggio}));
    EXPECT_TRUE(w[3].messaggio.endsWith(QStringLiteral(" - (Sezione Dati Segretario => Subsezione Richiedente)")));
    EXPECT_EQ(w[11].messaggio, QStringLiteral("TestoAtto: (...) - Non sono ammessi i caratteri accentati éèòàùì"));

    const SegnalazioniNode* party5 = child(*first, QStringLiteral("Soggetto (RSSMRA80A01H501U)"));
    ASSERT_NE(party5, nullptr);
    // Party 5 was first met at w[4], so its node keeps record 4. The second warning, w[5], joins
    // that node without changing it.
    EXPECT_EQ(party5->record, 4);
    EXPECT_EQ(leafTexts(*party5), (QStringList{w[4].messaggio, w[5].messaggio}));
    const SegnalazioniNode* party6 = child(*first, QStringLiteral("Soggetto (06363391001)"));
    ASSERT_NE(party6, nullptr);
    EXPECT_EQ(leafTexts(*party6), QStringList{w[6].messaggio});

    const SegnalazioniNode* group = child(*first, QStringLiteral("Negozio Complessivo (N00001)"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(leafTexts(*group), QStringList{w[7].messaggio});
    const SegnalazioniNode* deal = child(*group, QStringLiteral("Negozio (1101)"));
    ASSERT_NE(deal, nullptr);
    EXPECT_EQ(leafTexts(*deal), QStringList{w[8].messaggio});
    ASSERT_EQ(deal->children.size(), 2u); // its own leaf and one shared tax-line node
    const SegnalazioniNode* tax = child(*deal, QStringLiteral("Tirbuto (9814)"));
    ASSERT_NE(tax, nullptr);
    EXPECT_EQ(tax->record, 9);
    EXPECT_EQ(leafTexts(*tax), (QStringList{w[9].messaggio, w[10].messaggio}));

    const SegnalazioniNode* second = child(root, QStringLiteral("Adempimenti n. 13/2015 del 01/07/2015 (LOCAZIONE)"));
    ASSERT_NE(second, nullptr);
    // A single child, which is the leaf itself: with SoggID at zero no party node is put in
    // between.
    ASSERT_EQ(second->children.size(), 1u);
    EXPECT_EQ(second->children[0].kind, Kind::Leaf);
    EXPECT_EQ(second->children[0].text,
              QStringLiteral("DataNascita: (00/00/0000) - Data non valida"));

    // Without warnings there is no root either; the result is an empty vector, not a lone title.
    EXPECT_TRUE(BuildSegnalazioniTree(QStringLiteral("Plico n. 7"), {}).empty());
}

TEST(Segnalazioni, ReturningToAContractAfterAnotherReusesItsNodes)
{
    MuiChecker c;
    // Changes the context only; the warning comes from the call after it. Date and description
    // stay unset, so the contracts are looked up by position below and not by label.
    auto enter = [&](int ademp, int sogg) {
        c.context.AdempID = ademp;
        c.context.AdempNum = QString::number(ademp);
        c.context.RecType = QStringLiteral("SOGG");
        c.context.SoggID = sogg;
        c.context.SoggCodFis = QStringLiteral("CF%1").arg(sogg);
    };
    enter(1, 3);
    c.AddSegnalazione(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("m"));
    enter(2, 3); // the same party id under another contract gets its own node
    c.AddSegnalazione(QStringLiteral("b"), QStringLiteral("2"), QStringLiteral("m"));
    enter(1, 3);
    c.AddSegnalazione(QStringLiteral("c"), QStringLiteral("3"), QStringLiteral("m"));

    const auto roots = BuildSegnalazioniTree(QStringLiteral("T"), c.warnings);
    ASSERT_EQ(roots.size(), 1u);
    // Three warnings but two contracts, and no envelope node, since each warning here has a
    // contract. Party 3 of contract 1 gets warnings 0 and 2 in one node, although warning 1 came
    // in between.
    ASSERT_EQ(roots[0].children.size(), 2u);
    const SegnalazioniNode& one = roots[0].children[0];
    ASSERT_EQ(one.children.size(), 1u);
    EXPECT_EQ(one.children[0].text, QStringLiteral("Soggetto (CF3)"));
    EXPECT_EQ(leafTexts(one.children[0]), (QStringList{c.warnings[0].messaggio, c.warnings[2].messaggio}));
    ASSERT_EQ(roots[0].children[1].children.size(), 1u);
    EXPECT_EQ(leafTexts(roots[0].children[1].children[0]), QStringList{c.warnings[1].messaggio});
}

namespace {

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& text)
{
    // MatchRecursive is needed to reach the nested items; without it findItems looks at the top
    // level only, which here is just the root.
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.front();
}

} // namespace

TEST(Segnalazioni, DialogShowsTheTreeAndOpensTheSelectedContract)
{
    qrv::test::ensureApp();
    qrv::ui::ScriptedUi ui;
    const MuiChecker c = sampleBuild();

    std::vector<int> opened;
    bool located = true;
    // Stands in for the envelope list. It notes which contract was asked for and answers with
    // located, captured by reference so that the script can switch it to false halfway.
    auto open = [&](int id) {
        opened.push_back(id);
        return located;
    };

    // All checks on the dialog sit inside the script. If it never ran they would be skipped
    // silently, so this flag is checked at the end.
    bool scriptRan = false;
    ui.dialogScripts.push_back([&](QDialog& d) {
        scriptRan = true;
        auto* dlg = qobject_cast<Tdlgsegnalazioni*>(&d);
        EXPECT_NE(dlg, nullptr);
        // The ASSERT macros return without a value, which a lambda returning int does not allow.
        // Hence EXPECT_NE followed by an explicit exit.
        if (!dlg)
            return int(QDialog::Rejected);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Plico n. 7"));
        QTreeWidget* tree = dlg->tvSeg;
        EXPECT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Plico n. 7"));

        // Every node is expanded.
        int total = 0;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* it) {
            ++total;
            // Leaves are skipped, as they have nothing to expand.
            if (it->childCount() > 0) {
                EXPECT_TRUE(it->isExpanded()) << it->text(0).toStdString();
            }
            for (int i = 0; i < it->childCount(); ++i)
                walk(it->child(i));
        };
        walk(tree->topLevelItem(0));
        // Rows are 22 pixels high.
        EXPECT_EQ(tree->itemDelegate()->sizeHint(QStyleOptionViewItem(), tree->model()->index(0, 0)).height(), 22);
        // Root, envelope node, two contracts, two parties, group, deal, tax line and 13 leaves.
        EXPECT_EQ(total, 9 + 13);

        // isHidden tells the button's own state. isVisible would also be false for a button that
        // is not hidden but whose dialog is not on screen.
        EXPECT_TRUE(dlg->bAdempOpen->isHidden());
        // The root and the envelope nodes leave the button hidden.
        tree->setCurrentItem(tree->topLevelItem(0));
        EXPECT_TRUE(dlg->bAdempOpen->isHidden());
        tree->setCurrentItem(findItem(tree, c.warnings[0].messaggio));
        EXPECT_TRUE(dlg->bAdempOpen->isHidden());
        dlg->bAdempOpen->click(); // hidden: does nothing
        // QAbstractButton::click ignores a disabled button, not a hidden one, so hiding alone
        // would not keep the callback from being called.
        EXPECT_TRUE(opened.empty());

        // A party node carries its contract.
        tree->setCurrentItem(findItem(tree, QStringLiteral("Soggetto (RSSMRA80A01H501U)")));
        EXPECT_FALSE(dlg->bAdempOpen->isHidden());
        EXPECT_EQ(dlg->bAdempOpen->text(), QStringLiteral("Apri adempimento n. 12/2015"));
        dlg->bAdempOpen->click();
        EXPECT_EQ(opened, std::vector<int>{10});
        // A contract that is found gives no message.
        EXPECT_TRUE(ui.shown.empty());

        // A contract no longer in the envelope.
        located = false;
        tree->setCurrentItem(findItem(tree, QStringLiteral("Adempimenti n. 13/2015 del 01/07/2015 (LOCAZIONE)")));
        EXPECT_EQ(dlg->bAdempOpen->text(), QStringLiteral("Apri adempimento n. 13/2015"));
        dlg->bAdempOpen->click();
        // The callback is still asked for contract 11; it is its false answer that brings up the
        // message below.
        EXPECT_EQ(opened, (std::vector<int>{10, 11}));
        EXPECT_EQ(ui.lastText(), QStringLiteral("Errore durante il posizionamento sull'adempimento."));
        // EXPECT does not stop the script, and back() on an empty list is undefined.
        if (!ui.shown.empty()) {
            EXPECT_EQ(ui.shown.back().title, QStringLiteral("Attenzione"));
        }

        dlg->bChiudi->click();
        return dlg->result();
    });

    qrv::ShowSegnalazioni(QStringLiteral("Plico n. 7"), c.warnings, open);
    EXPECT_TRUE(scriptRan);
    // The list is compared whole, so exactly one dialog was run.
    EXPECT_EQ(ui.dialogsRun, std::vector<QString>{QStringLiteral("qrv::Tdlgsegnalazioni")});
}

TEST(Segnalazioni, WithoutTheEnvelopeListTheContractCannotBeLocated)
{
    qrv::test::ensureApp();
    qrv::ui::ScriptedUi ui;
    MuiChecker c;
    c.context.AdempID = 4;
    c.context.AdempNum = QStringLiteral("4/2016");
    c.CheckFlag(QString());
    c.CheckData(QStringLiteral("DataAtto"), QDate());
    // The dialog is built directly and gets no callback, so there is nothing that could locate the
    // contract.
    Tdlgsegnalazioni dlg;
    dlg.BuildTree(QStringLiteral("Plico n. 1"), c.warnings);
    // The current item is a leaf and not a contract node, yet the button names contract 4/2016: a
    // leaf leads to its contract as well.
    dlg.tvSeg->setCurrentItem(findItem(dlg.tvSeg, c.warnings[0].messaggio));
    EXPECT_EQ(dlg.bAdempOpen->text(), QStringLiteral("Apri adempimento n. 4/2016"));
    dlg.bAdempOpen->click();
    EXPECT_EQ(ui.texts(), QStringList{QStringLiteral("Errore durante il posizionamento sull'adempimento.")});
}
