// The look-and-feel styles: index to themes, what SetApplStyle applies and
// stores, and the login dialog's list agreeing with the styles.

#include "core/Globals.h"
#include "core/dm/TdmStyle.h"
#include "shell/TdlgUserLogin.h"
#include "support/QtApp.h"

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <gtest/gtest.h>

using namespace qrv;

// Follows a style index through its three uses: the themes it stands for, the palettes
// SetApplStyle installs in the application, and its row in the login dialog's list. The first two
// tests need no QApplication object of their own, as they only compare theme values and colours;
// the other two call ensureApp before touching styles or widgets. SetApplStyle leaves its result
// in global state, namely ApplStyle and the application's style and palettes, and the checks read
// it from there.
TEST(ApplStyle, IndexTable)
{
    using T = TApplTheme;
    // Styles 2, 5, 8 and 9 mix themes, the others use a single one. The indexes 11, 12 and -1 have
    // no theme of their own and give the same four as 0.
    struct Row {
        int style;
        TStyleThemes themes;  // window, panels, menus, tab sets
    } rows[] = {
        {0, {T::Office2007Luna, T::Office2007Luna, T::Office2007Luna, T::Office2007Luna}},
        {1, {T::Office2003Blue, T::Office2003Blue, T::Office2003Blue, T::Office2003Blue}},
        {2, {T::WindowsXP, T::WindowsXP, T::OfficeXP, T::WindowsXP}},
        {3, {T::Office2003Olive, T::Office2003Olive, T::Office2003Olive, T::Office2003Olive}},
        {4, {T::Office2007Obsidian, T::Office2007Obsidian, T::Office2007Obsidian, T::Office2007Obsidian}},
        {5, {T::Office2003Classic, T::Office2003Classic, T::Office2007Silver, T::Office2007Obsidian}},
        {6, {T::Office2003Silver, T::Office2003Silver, T::Office2003Silver, T::Office2003Silver}},
        {7, {T::Office2007Silver, T::Office2007Silver, T::Office2007Silver, T::Office2007Silver}},
        {8, {T::Whidbey, T::Whidbey, T::OfficeXP, T::Whidbey}},
        {9, {T::WindowsVista, T::Whidbey, T::WindowsVista, T::WindowsVista}},
        {10, {T::Windows7, T::Windows7, T::Windows7, T::Windows7}},
        {11, {T::Office2007Luna, T::Office2007Luna, T::Office2007Luna, T::Office2007Luna}},
        {12, {T::Office2007Luna, T::Office2007Luna, T::Office2007Luna, T::Office2007Luna}},
        {-1, {T::Office2007Luna, T::Office2007Luna, T::Office2007Luna, T::Office2007Luna}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style);
        EXPECT_EQ(ThemesForStyle(r.style), r.themes);
    }
}

// Each pair is compared once, as b starts at a + 1. The loops cover the values from 0 to Windows7,
// so a theme placed after Windows7 would stay out of the comparison.
TEST(ApplStyle, ThemesLookDifferent)
{
    // Every theme has its own palette (a mix-up of two entries would show here).
    for (int a = 0; a <= static_cast<int>(TApplTheme::Windows7); ++a)
        for (int b = a + 1; b <= static_cast<int>(TApplTheme::Windows7); ++b) {
            const QPalette pa = PaletteForTheme(static_cast<TApplTheme>(a));
            const QPalette pb = PaletteForTheme(static_cast<TApplTheme>(b));
            // One differing colour is enough: two themes may share the window colour if their
            // highlights differ.
            EXPECT_TRUE(pa.color(QPalette::Window) != pb.color(QPalette::Window)
                        || pa.color(QPalette::Highlight) != pb.color(QPalette::Highlight))
                << ThemeName(static_cast<TApplTheme>(a)).toStdString() << " / "
                << ThemeName(static_cast<TApplTheme>(b)).toStdString();
        }
}

TEST(ApplStyle, SetApplStyleAppliesAndStores)
{
    test::ensureApp();
    TdmStyle styler;
    // The panels come last here but second in TStyleThemes. Style 9 shows it: Whidbey is its panel
    // theme and WindowsVista the other three.
    struct Row {
        int style;
        TApplTheme window;
        TApplTheme menus;
        TApplTheme tabSets;
        TApplTheme panels;
    } rows[] = {
        {4, TApplTheme::Office2007Obsidian, TApplTheme::Office2007Obsidian, TApplTheme::Office2007Obsidian,
         TApplTheme::Office2007Obsidian},
        {5, TApplTheme::Office2003Classic, TApplTheme::Office2007Silver, TApplTheme::Office2007Obsidian,
         TApplTheme::Office2003Classic},
        {9, TApplTheme::WindowsVista, TApplTheme::WindowsVista, TApplTheme::WindowsVista, TApplTheme::Whidbey},
        {11, TApplTheme::Office2007Luna, TApplTheme::Office2007Luna, TApplTheme::Office2007Luna,
         TApplTheme::Office2007Luna},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style);
        styler.SetApplStyle(r.style);
        // For 11 the stored value stays 11, although the themes applied are those of style 0.
        EXPECT_EQ(ApplStyle, r.style);  // also an index without a theme of its own
        EXPECT_EQ(styler.ApplToolPanelStyle, r.panels);
        // The style is the same for all rows; the themes differ through the palettes, from which
        // Fusion takes its colours.
        EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), PaletteForTheme(r.window).color(QPalette::Window));
        // Menus and tab bars have palettes registered under their class names. Row 5 tells them
        // apart, with a different theme each for window, menus and tab sets.
        EXPECT_EQ(QApplication::palette("QMenu").color(QPalette::Window),
                  PaletteForTheme(r.menus).color(QPalette::Window));
        EXPECT_EQ(QApplication::palette("QTabBar").color(QPalette::Window),
                  PaletteForTheme(r.tabSets).color(QPalette::Window));
    }
}

TEST(ApplStyle, LoginListMatchesTheStyles)
{
    test::ensureApp();
    const QStringList names = LookAndFeelNames();
    // Twelve names for the indexes 0 to 11: the position in the list is the style index, so order
    // matters as much as the wording.
    ASSERT_EQ(names.size(), 12);
    TdlgUserLogin dlg;
    // Fatal, so that the loop compares the two lists only when they have equal length.
    ASSERT_EQ(dlg.cbLookAndFeel->count(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(dlg.cbLookAndFeel->itemText(i), names[i]);
}
