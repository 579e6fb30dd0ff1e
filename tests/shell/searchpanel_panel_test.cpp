// The search panel: its criteria record, the check, the reset, the word
// modes, and the search docking the contract list.
#include "../register/contratti_fixture.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/contracts/list/ContrattiGrid.h"
#include "register/contracts/list/TfrmContratti.h"
#include "shell/SearchPanel.h"
#include "support/TdmEnv.h"
#include "support/Typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <functional>

using namespace qrv;

namespace {

const QString kNoCriterion = QStringLiteral("Selezionare almeno un criterio di ricerca.");

// The order of the members matters: env is built before the panel and destroyed after it. The
// login happens in SetUp, so the panel's constructor has already run by then.
class SearchPanelTest : public ::testing::Test {
protected:
    void SetUp() override { env.loginAs("A", 1); }
    test::TdmEnv env;
    SearchPanel panel;
};

TEST_F(SearchPanelTest, ClearLeavesAlmenoTickedAndEverythingEmpty)
{
    // The panel is first moved away from its defaults, with a different box ticked in each word
    // group, so that the reset has something to undo.
    panel.edNum->setText("12");
    panel.cbNumOption->setChecked(true);
    panel.cbCIGOption->setChecked(true);
    panel.edOggetto->setText("ponte");
    panel.cbOggettoFrase->setChecked(true);
    panel.cbTestoAttoTutte->setChecked(true);
    panel.edStipulaInizio->setDate(QDate(2024, 1, 1));
    panel.cbDescrizioneAtto->setCurrentIndex(3);
    panel.ClearSearchPanel();
    for (QLineEdit* e : {panel.edNum, panel.edCIG, panel.edOggetto, panel.edTestoAtto, panel.edSoggetto})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_TRUE(panel.edStipulaInizio->isEmpty());
    EXPECT_TRUE(panel.edStipulaFine->isEmpty());
    EXPECT_FALSE(panel.cbNumOption->isChecked());
    EXPECT_FALSE(panel.cbCIGOption->isChecked());
    EXPECT_TRUE(panel.cbOggettoAlmeno->isChecked());
    EXPECT_FALSE(panel.cbOggettoTutte->isChecked() || panel.cbOggettoFrase->isChecked());
    EXPECT_TRUE(panel.cbTestoAttoAlmeno->isChecked());
    EXPECT_FALSE(panel.cbTestoAttoTutte->isChecked() || panel.cbTestoAttoFrase->isChecked());
    EXPECT_TRUE(panel.cbDescrizioneAtto->currentText().isEmpty());
    // The reset empties the choice made with index 3 but must keep the list of descriptions
    // itself.
    EXPECT_EQ(panel.cbDescrizioneAtto->count(), 10);
}

TEST_F(SearchPanelTest, WordBoxesExcludeEachOtherAndMayAllBeEmpty)
{
    // The rows run in order on one panel with no reset between them, so each starts from the tick
    // the previous one left. The third moves it back from cbOggettoFrase to cbOggettoAlmeno; the
    // fourth finds it there already and then removes it.
    struct Case {
        QCheckBox* tick;
        bool untickAfter;
        const char* mode;
    } cases[] = {{panel.cbOggettoTutte, false, "T"},
                 {panel.cbOggettoFrase, false, "F"},
                 {panel.cbOggettoAlmeno, false, "A"},
                 {panel.cbOggettoAlmeno, true, "A"}};  // none ticked: at least one word
    for (const auto& c : cases) {
        c.tick->setChecked(true);
        if (c.untickAfter)
            c.tick->setChecked(false);
        // Each bool counts as 0 or 1, so the sum is the number of boxes ticked in this group.
        const int ticked = panel.cbOggettoAlmeno->isChecked() + panel.cbOggettoTutte->isChecked() +
                           panel.cbOggettoFrase->isChecked();
        EXPECT_EQ(ticked, c.untickAfter ? 0 : 1);
        EXPECT_EQ(panel.GetSearchPanel().oggetto_option, c.mode);
        // The other group is not touched.
        EXPECT_TRUE(panel.cbTestoAttoAlmeno->isChecked());
    }
    panel.cbTestoAttoFrase->setChecked(true);
    EXPECT_EQ(panel.GetSearchPanel().testo_atto_option, "F");
    EXPECT_FALSE(panel.cbTestoAttoAlmeno->isChecked());
}

TEST_F(SearchPanelTest, CheckNeedsOneCriterion)
{
    // A value in a field is not always a criterion: blanks do not count, nor does 30/12/1899 as a
    // date. Text with no word box ticked does not count either, although GetSearchPanel still
    // reports mode "A" for that state, so the check has to look at the boxes and not at the mode.
    struct Case {
        const char* name;
        std::function<void(SearchPanel&)> fill;
        bool ok;
    } cases[] = {
        {"nothing", [](SearchPanel&) {}, false},
        {"blank number", [](SearchPanel& p) { p.edNum->setText("   "); }, false},
        {"number", [](SearchPanel& p) { p.edNum->setText("12"); }, true},
        {"cig", [](SearchPanel& p) { p.edCIG->setText("Z1"); }, true},
        {"start date", [](SearchPanel& p) { p.edStipulaInizio->setDate(QDate(2024, 1, 1)); }, true},
        {"end date", [](SearchPanel& p) { p.edStipulaFine->setDate(QDate(2024, 1, 1)); }, true},
        {"date before 31/12/1899", [](SearchPanel& p) { p.edStipulaInizio->setDate(QDate(1899, 12, 30)); }, false},
        {"subject with a box", [](SearchPanel& p) { p.edOggetto->setText("ponte"); }, true},
        {"subject without boxes",
         [](SearchPanel& p) {
             // ClearSearchPanel has just ticked cbOggettoAlmeno, so unticking that one box leaves
             // the group with none.
             p.edOggetto->setText("ponte");
             p.cbOggettoAlmeno->setChecked(false);
         },
         false},
        {"act text without boxes",
         [](SearchPanel& p) {
             p.edTestoAtto->setText("clausola");
             p.cbTestoAttoAlmeno->setChecked(false);
         },
         false},
        {"act text", [](SearchPanel& p) { p.edTestoAtto->setText("clausola"); }, true},
        {"party", [](SearchPanel& p) { p.edSoggetto->setText("rossi"); }, true},
        {"description", [](SearchPanel& p) { p.cbDescrizioneAtto->setCurrentIndex(2); }, true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty panel and an empty message list; otherwise the criterion
        // of one case would let the next one pass.
        panel.ClearSearchPanel();
        env.ui.clear();
        c.fill(panel);
        EXPECT_EQ(panel.CheckSearchPanel(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_TRUE(env.ui.shown.empty()) << c.name;
        } else {
            // An ASSERT, since back() on an empty list is undefined.
            ASSERT_EQ(env.ui.shown.size(), 1u) << c.name;
            EXPECT_EQ(env.ui.lastText(), kNoCriterion) << c.name;
            EXPECT_EQ(env.ui.shown.back().title, "Informazioni") << c.name;
        }
    }
}

TEST_F(SearchPanelTest, GetSearchPanelFillsTheRecord)
{
    // The blanks around the number are dropped, while its inner text and case are kept: " 12/a "
    // becomes "12/a".
    panel.edNum->setText(" 12/a ");
    panel.cbNumOption->setChecked(true);
    panel.edCIG->setText("Z9");
    panel.edOggetto->setText("ponte strada");
    panel.cbOggettoTutte->setChecked(true);
    panel.edTestoAtto->setText("clausola");
    panel.edSoggetto->setText("rossi");
    panel.cbDescrizioneAtto->setCurrentIndex(2);
    panel.edStipulaInizio->setDate(QDate(2024, 2, 1));
    const TSearchPanelOptions o = panel.GetSearchPanel();
    EXPECT_EQ(o.numero, "12/a");
    // A ticked option box gives "E" and an unticked one an empty string, as cig_option shows
    // below.
    EXPECT_EQ(o.numero_option, "E");
    EXPECT_EQ(o.cig, "Z9");
    EXPECT_EQ(o.cig_option, "");
    EXPECT_EQ(o.oggetto, "ponte strada");
    EXPECT_EQ(o.oggetto_option, "T");
    EXPECT_EQ(o.testo_atto, "clausola");
    EXPECT_EQ(o.testo_atto_option, "A");
    EXPECT_EQ(o.soggetto, "rossi");
    // The record carries the text of the chosen entry, not its index 2.
    EXPECT_EQ(o.descrizione_atto, "ATTO AMMINISTRATIVO");
    EXPECT_EQ(o.inizio, QDate(2024, 2, 1));
    EXPECT_FALSE(o.fine.isValid());  // only a start date
    EXPECT_TRUE(o.nome_file_nfd.isEmpty());
    EXPECT_TRUE(o.nome_file_fd.isEmpty());
    // Nothing was entered for the file names or the year, so they stay empty and 0.
    EXPECT_EQ(o.anno, 0);
}

// Adds what a real search needs to the panel: open tables, stubbed contract hooks and a docking
// callback. The hooks and FilterTipoContratto are global, so TearDown puts the first back and
// clears the second.
class SearchRun : public SearchPanelTest {
protected:
    void SetUp() override
    {
        SearchPanelTest::SetUp();
        dm->OpenTables();
        // The copy must be taken before the stubs below overwrite the hooks.
        saved = contrattiHooks();
        contrattiHooks().createEditor = [](QWidget* p) { return new QDialog(p); };
        contrattiHooks().isAppaltiNode = [] { return false; };
        contrattiHooks().isAvcpNode = [] { return false; };
        FilterTipoContratto = "SP";  // set by the tree; the search ignores it
        GestYear = 2025;
        // Counts the calls, builds the list on the first one and returns the same list afterwards.
        // The fixture keeps ownership and the panel gets a bare pointer. A test may fill the list
        // beforehand to have its own docked.
        panel.DockContratti = [this]() -> TfrmContratti* {
            ++docked;
            if (!list)
                list = std::make_unique<TfrmContratti>();
            return list.get();
        };
    }
    void TearDown() override
    {
        // The list goes first, while the stubbed hooks it was created with are still in place.
        list.reset();
        contrattiHooks() = saved;
        FilterTipoContratto.clear();
    }
    ContrattiHooks saved;
    std::unique_ptr<TfrmContratti> list;
    int docked = 0;
};

TEST_F(SearchRun, SearchDocksTheListAndSpansEveryYearAndKind)
{
    // One row is reused, so a field keeps its value until it is changed: R-2 still has "ponte"
    // from R-1, and R-3 has the year and kind of R-2.
    test::ContrattoRow r;
    r.anno = 2023;
    r.numero = "R-1";
    r.oggetto = "ponte";
    test::insertContratto(r);
    r.anno = 2025;
    r.numero = "R-2";
    r.tipo = "SP";
    test::insertContratto(r);
    r.numero = "R-3";
    r.oggetto = "strada";
    test::insertContratto(r);

    panel.edOggetto->setText("ponte");
    EXPECT_TRUE(panel.bSearchClick());
    EXPECT_EQ(docked, 1);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->InSearchMode());
    EXPECT_TRUE(list->tsYears->isHidden());
    // R-1 is from 2023 while GestYear is 2025, so its presence shows that the search is not tied
    // to the working year. R-3 is left out by its subject, "strada".
    EXPECT_EQ(test::contractNumbers(), (QStringList{"R-1", "R-2"}));
    EXPECT_EQ(SearchPanelOptions.oggetto, "ponte");

    // Enter in a field searches like "Cerca...".
    panel.edOggetto->setText("strada");
    // sendEvent delivers the key directly and returns once it is handled, so the results can be
    // checked on the next lines and the event may live on the stack.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(panel.edOggetto, &enter);
    EXPECT_EQ(docked, 2);
    EXPECT_EQ(test::contractNumbers(), QStringList{"R-3"});

    // No criterion: nothing is docked or reopened.
    panel.ClearSearchPanel();
    env.ui.clear();
    EXPECT_FALSE(panel.bSearchClick());
    // The criteria are checked before the docking callback is called, so the count stays at 2.
    EXPECT_EQ(docked, 2);
    EXPECT_EQ(env.ui.lastText(), kNoCriterion);
    EXPECT_EQ(SearchPanelOptions.oggetto, "strada");  // the last search is kept
}

TEST_F(SearchRun, AnImpossibleDateIsToldBeforeSearchingAndKept)
{
    // With or without another criterion, a date that does not exist is
    // neither taken as no date nor searched for.
    const struct {
        const char* field;
        const char* oggetto;
        const char* line;
    } cases[] = {
        {"edStipulaInizio", "", "Campo STIPULA DAL: data non valida"},
        {"edStipulaFine", "ponte", "Campo STIPULA AL: data non valida"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        panel.ClearSearchPanel();
        // The first case has no other criterion, so it also shows that the date is reported in
        // place of the "no criterion" message.
        panel.edOggetto->setText(QString::fromUtf8(c.oggetto));
        NullableDateEdit* date = panel.findChild<NullableDateEdit*>(QString::fromLatin1(c.field));
        ASSERT_NE(date, nullptr);
        // The keys are typed because a QDate cannot hold 31 February: setDate would pass an
        // invalid date and never leave the text in the field. The eight digits end up as
        // "31/02/2025".
        test::typeKeys(date->lineEdit(), QStringLiteral("31022025"));
        env.ui.clear();
        EXPECT_FALSE(panel.bSearchClick());
        // The count runs over both cases, since the fixture is not rebuilt between them.
        EXPECT_EQ(docked, 0);
        ASSERT_EQ(env.ui.shown.size(), 1u);
        EXPECT_EQ(env.ui.shown[0].icon, ui::Icon::Warning);
        EXPECT_EQ(env.ui.lastText(),
                  QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r") + QString::fromUtf8(c.line));
        // The refused text stays in the field for the user to correct.
        EXPECT_EQ(date->lineEdit()->text(), QStringLiteral("31/02/2025"));
    }
}

TEST_F(SearchRun, SearchIsRefusedWithoutTheContractList)
{
    panel.DockContratti = [] { return static_cast<TfrmContratti*>(nullptr); };
    // A valid criterion, so that the refusal can only come from the missing list.
    panel.edNum->setText("1");
    // The first round has a callback that returns null; the second has no callback at all, because
    // the end of the first round removes it. Both must give the same message.
    for (int round = 0; round < 2; ++round) {
        env.ui.clear();
        EXPECT_FALSE(panel.bSearchClick());
        ASSERT_EQ(env.ui.shown.size(), 1u);
        EXPECT_EQ(env.ui.lastText(), QString::fromUtf8(kSearchWithoutList));
        EXPECT_EQ(env.ui.shown.back().title, "Attenzione");
        panel.DockContratti = nullptr;
    }
}

} // namespace

TEST_F(SearchRun, SearchIgnoresTheListsStateAndGridFilters)
{
    // The two rows differ only in number and state, so a filter on either could tell them apart.
    test::ContrattoRow r;
    r.anno = 2025;
    r.numero = "S-1";
    r.oggetto = "ponte";
    r.stato = "B";
    test::insertContratto(r);
    r.numero = "S-2";
    r.stato = "C";
    test::insertContratto(r);

    // The docked list was narrowed to completed contracts and a number.
    list = std::make_unique<TfrmContratti>();
    list->cbStates->setCurrentIndex(3);
    list->dgHeader->setFilterText(9, "S-2");  // the number column's filter cell
    // Confirms that the filter text has reached the list's own search fields; without it, the test
    // would also pass with no filter to ignore.
    ASSERT_EQ(list->GetSearchFields().numero, "S-2");

    panel.edOggetto->setText("ponte");
    EXPECT_TRUE(panel.bSearchClick());
    // The number filter "S-2" alone would have dropped S-1, so finding both rows shows that only
    // the panel's criteria were applied.
    EXPECT_EQ(test::contractNumbers(), (QStringList{"S-1", "S-2"}));
}
