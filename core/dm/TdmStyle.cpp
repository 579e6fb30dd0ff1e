/*
 * Turns a style number into application colours: the number selects four themes, for windows,
 * menus, tab bars and panels, and a theme's row of colours becomes a Qt palette. SetApplStyle runs
 * the chain, switching widgets to the Fusion style before it installs the window, menu and tab
 * palettes. The panel theme gets no palette here; it is left in a global, as is the chosen number.
 * The colour table is indexed by the theme enumeration, so both must change together.
 */
#include "core/dm/TdmStyle.h"
#include "core/Globals.h"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QStyleFactory>

namespace qrv {

namespace {

struct ThemeColors {
    const char* name;
    QRgb window;
    QRgb windowText;
    QRgb button;
    QRgb buttonText;
    QRgb base;
    QRgb alternateBase;
    QRgb highlight;
    QRgb highlightedText;
};

// One entry per TApplTheme, in the order of the enumeration.
const ThemeColors kThemes[] = {
    {"Office 2007 Luna", 0xffd5e4f2, 0xff15428b, 0xffdce8f5, 0xff15428b, 0xffffffff, 0xffeef4fb, 0xffffd86b, 0xff000000},
    {"Office 2003 Blue", 0xffc3daf9, 0xff000000, 0xffd6e6fb, 0xff000000, 0xffffffff, 0xffe9f1fd, 0xffffc060, 0xff000000},
    {"Windows XP", 0xffece9d8, 0xff000000, 0xfff4f3ee, 0xff000000, 0xffffffff, 0xfff7f6f0, 0xff316ac5, 0xffffffff},
    {"Office XP", 0xfff9f8f7, 0xff000000, 0xffeeede5, 0xff000000, 0xffffffff, 0xfff6f5f1, 0xffb6bdd2, 0xff000000},
    {"Office 2003 Olive", 0xffe4ebc8, 0xff000000, 0xffd9e0b7, 0xff000000, 0xffffffff, 0xfff1f4e2, 0xffffc060, 0xff000000},
    {"Office 2007 Obsidian", 0xff535353, 0xfff0f0f0, 0xff666666, 0xfff5f5f5, 0xffffffff, 0xffececec, 0xffffd86b, 0xff000000},
    {"Office 2003 Classic", 0xffd4d0c8, 0xff000000, 0xffd4d0c8, 0xff000000, 0xffffffff, 0xfff4f2ee, 0xff0a246a, 0xffffffff},
    {"Office 2003 Silver", 0xffe3e2ec, 0xff000000, 0xffebeaf2, 0xff000000, 0xffffffff, 0xfff3f3f7, 0xffffc060, 0xff000000},
    {"Office 2007 Silver", 0xffdde1e6, 0xff3b3b3b, 0xffe8ebef, 0xff3b3b3b, 0xffffffff, 0xfff2f4f6, 0xffffd86b, 0xff000000},
    {"Whidbey", 0xfff0eee5, 0xff000000, 0xfff6f5ef, 0xff000000, 0xffffffff, 0xfff8f7f2, 0xffc1d2ee, 0xff000000},
    {"Windows Vista", 0xfff0f0f0, 0xff000000, 0xffededed, 0xff000000, 0xffffffff, 0xfff5f5f5, 0xff3399ff, 0xffffffff},
    {"Windows 7", 0xffe8eef7, 0xff1e395b, 0xfff0f4fa, 0xff1e395b, 0xffffffff, 0xfff3f7fc, 0xffcce8ff, 0xff000000},
};

const ThemeColors& colorsOf(TApplTheme theme) { return kThemes[static_cast<int>(theme)]; }

} // namespace

// Positions 0 to 10 line up with the numbers ThemesForStyle takes, so a name cannot be moved
// alone: Classico is entry 5 and case 5.
QStringList LookAndFeelNames()
{
    return {QStringLiteral("Luna"),     QStringLiteral("Blue"),
            QStringLiteral("XP"),       QStringLiteral("Olive"),
            QStringLiteral("Obsidian"), QStringLiteral("Classico"),
            QStringLiteral("Silver Office 2003"), QStringLiteral("Silver Office 2007"),
            QStringLiteral("Whidbey"),  QStringLiteral("Vista"),
            QStringLiteral("Windows7"), QStringLiteral("Windows8")};
}

TStyleThemes ThemesForStyle(int style)
{
    using T = TApplTheme;
    auto same = [](T t) { return TStyleThemes{t, t, t, t}; };
    switch (style) {
    case 1: return same(T::Office2003Blue);
    case 2: return {T::WindowsXP, T::WindowsXP, T::OfficeXP, T::WindowsXP};
    case 3: return same(T::Office2003Olive);
    case 4: return same(T::Office2007Obsidian);
    case 5: return {T::Office2003Classic, T::Office2003Classic, T::Office2007Silver, T::Office2007Obsidian};
    case 6: return same(T::Office2003Silver);
    case 7: return same(T::Office2007Silver);
    case 8: return {T::Whidbey, T::Whidbey, T::OfficeXP, T::Whidbey};
    case 9: return {T::WindowsVista, T::Whidbey, T::WindowsVista, T::WindowsVista};
    case 10: return same(T::Windows7);
    // Style 0 and any number without a case end here, so an out-of-range number still gets a full
    // set of themes.
    default: return same(T::Office2007Luna);
    }
}

QString ThemeName(TApplTheme theme) { return QString::fromLatin1(colorsOf(theme).name); }

QPalette PaletteForTheme(TApplTheme theme)
{
    const ThemeColors& c = colorsOf(theme);
    // This constructor derives the remaining shades, such as light, dark and mid, from the button
    // and window colours; the calls below replace single roles.
    QPalette pal{QColor(c.button), QColor(c.window)};
    pal.setColor(QPalette::WindowText, QColor(c.windowText));
    pal.setColor(QPalette::ButtonText, QColor(c.buttonText));
    pal.setColor(QPalette::Base, QColor(c.base));
    pal.setColor(QPalette::AlternateBase, QColor(c.alternateBase));
    // Black stays readable because every row of the table has a white base, even the dark Obsidian
    // theme.
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Highlight, QColor(c.highlight));
    pal.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    pal.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    pal.setColor(QPalette::ToolTipText, Qt::black);
    pal.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    pal.setColor(QPalette::Link, QColor(0x00, 0x44, 0xcc));
    // Light window text implies a dark window, so disabled text gets a lighter grey there.
    // Obsidian (lightness 240) takes 0xa0; Luna (lightness 80) takes 0x80.
    const QColor disabledText = QColor(c.windowText).lightness() > 128 ? QColor(0xa0, 0xa0, 0xa0)
                                                                        : QColor(0x80, 0x80, 0x80);
    // These follow the general calls because setColor without a group also sets the disabled group
    // and would overwrite them.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return pal;
}

void TdmStyle::SetApplStyle(int Style)
{
    const TStyleThemes themes = ThemesForStyle(Style);
    // Without a widget application there is nothing to colour, but the globals below are still
    // set.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Fusion paints from the palette, which some native styles partly ignore. The name test
        // avoids replacing the style object at each change of theme.
        if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The general palette must come first: setting one without a class name overrides those
        // set earlier for single classes, so the menus and tabs would lose theirs.
        QApplication::setPalette(PaletteForTheme(themes.window));
        QApplication::setPalette(PaletteForTheme(themes.menus), "QMenu");
        QApplication::setPalette(PaletteForTheme(themes.menus), "QMenuBar");
        QApplication::setPalette(PaletteForTheme(themes.tabSets), "QTabBar");
    }
    ApplToolPanelStyle = themes.panels;
    ApplStyle = Style;
}

} // namespace qrv
