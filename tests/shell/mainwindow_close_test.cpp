// Closing the main window: the exit question, and the workstation settings
// written exactly once whatever way the program ends.

#include "mainwindow_fixture.h"
#include "core/settings/LocalSettings.h"
#include "core/ui/ScriptedUi.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::test;

namespace {

// Matches on the exact text of the question and checks the title and buttons of each match on the
// way, so a count also verifies how the question was asked. The count covers everything shown
// since the environment was built, not just the last close.
int exitQuestions(const ui::ScriptedUi& ui)
{
    int n = 0;
    for (const ui::ShownMessage& m : ui.shown)
        if (m.text == QStringLiteral("Sei sicuro di voler uscire dal programma?")) {
            EXPECT_EQ(m.title, QStringLiteral("Fine programma"));
            EXPECT_EQ(m.buttons, ui::Buttons::YesNo);
            ++n;
        }
    return n;
}

} // namespace

TEST(MainWindowClose, AnswersToTheExitQuestion)
{
    struct Case {
        const char* name;
        std::vector<ui::Answer> answers;  // one per close attempt
        bool quitWithoutConfirm;
        int questions;
        bool closed;
    } cases[] = {
        {"yes", {ui::Answer::Yes}, false, 1, true},
        {"no", {ui::Answer::No}, false, 1, false},
        {"no then yes", {ui::Answer::No, ui::Answer::Yes}, false, 2, true},
        {"without confirmation", {}, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellEnv s;
        s.loginAs(QStringLiteral("A"));
        // Declared after the environment and before the window: the window keeps a pointer to the
        // registry and its save callback captures the environment, so both must be destroyed after
        // it.
        WorkspaceRegistry none;
        auto w = s.makeWindow(&none);
        w->StartNow = false;  // no login request on show
        w->show();
        // Set only once ShellEnv exists, because its constructor resets this global to false; its
        // destructor does so again for the next case.
        QuitWithoutConfirm = c.quitWithoutConfirm;
        s.env.ui.answers.assign(c.answers.begin(), c.answers.end());
        // An empty answer list still needs one close attempt; "no then yes" makes two.
        const size_t attempts = c.answers.empty() ? 1 : c.answers.size();
        for (size_t i = 0; i < attempts; ++i)
            w->close();
        EXPECT_EQ(exitQuestions(s.env.ui), c.questions);
        EXPECT_EQ(w->IsShutDown(), c.closed);
        EXPECT_EQ(w->isVisible(), !c.closed);
        EXPECT_EQ(s.saves, c.closed ? 1 : 0);
        // A further close after the shut-down asks nothing and writes nothing.
        w->close();
        // A refused close leaves the window open, so closing again asks once more: "no" goes from
        // 1 question to 2, while "yes" stays at 1.
        EXPECT_EQ(exitQuestions(s.env.ui), c.questions + (c.closed ? 0 : 1));
        EXPECT_EQ(s.saves, c.closed ? 1 : 0);
    }
}

TEST(MainWindowClose, ShutDownFreesTheWorkspaceAndTheTrees)
{
    ShellEnv s;
    s.loginAs(QStringLiteral("A"));
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    ASSERT_TRUE(w->StartSession());
    // The tree must hold nodes first, or the zero counts after the close would prove nothing.
    ASSERT_GT(w->gTree->topLevelItemCount(), 0);
    s.env.ui.answers = {ui::Answer::Yes};
    w->close();
    EXPECT_EQ(w->gTree->topLevelItemCount(), 0);
    EXPECT_EQ(w->aTree->topLevelItemCount(), 0);
    EXPECT_EQ(w->gest_NdRoot, nullptr);
    EXPECT_TRUE(w->WorkSpaceForm.isNull());
    EXPECT_EQ(s.saves, 1);
}

TEST(MainWindowClose, TheSettingsFileIsWrittenAtClose)
{
    ShellEnv s;
    s.loginAs(QStringLiteral("A"));
    WorkspaceRegistry none;
    auto w = s.makeWindow(&none);
    // Replaces the counting callback from makeWindow, so this close really writes the file.
    w->SaveSettings = [] { return SaveLocalSettings(); };
    const QString ini = LocalSettingsPath();
    // The file must be absent beforehand, or finding it later would not show that this run wrote
    // it.
    ASSERT_FALSE(QFile::exists(ini));
    ASSERT_TRUE(w->StartSession());
    EXPECT_FALSE(PrimaEsecuzione);  // the first successful start-up clears the first-run hint
    s.env.ui.answers = {ui::Answer::Yes};
    w->close();
    ASSERT_TRUE(QFile::exists(ini));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("PRIMAESECUZIONE"));
    EXPECT_TRUE(text.contains("ADMIN"));  // the last login name
}
