#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// Look and feel: the twelve items of the login dialog's list, each mapped to
// a theme. A theme is the Fusion style with a palette of its own; menus and
// tab sets may take a theme different from the rest of the window.

#include <QPalette>
#include <QString>
#include <QStringList>

namespace qrv {

enum class TApplTheme {
    Office2007Luna,
    Office2003Blue,
    WindowsXP,
    OfficeXP,
    Office2003Olive,
    Office2007Obsidian,
    Office2003Classic,
    Office2003Silver,
    Office2007Silver,
    Whidbey,
    WindowsVista,
    Windows7,
};

// The theme of each part of the user interface for one style.
struct TStyleThemes {
    TApplTheme window;   // toolbars, pagers, navigation bar, status bar
    TApplTheme panels;   // tool panels (ApplToolPanelStyle)
    TApplTheme menus;
    TApplTheme tabSets;

    bool operator==(const TStyleThemes&) const = default;
};

// "Luna", "Blue", "XP", ... "Windows8": the items of the login dialog's list,
// in the order of their style index.
QStringList LookAndFeelNames();

// The themes of a style index; any index outside 0..10 (11 "Windows8"
// included) gives the themes of style 0.
TStyleThemes ThemesForStyle(int style);

QString ThemeName(TApplTheme theme);
QPalette PaletteForTheme(TApplTheme theme);

class TdmStyle {
public:
    // Theme of the list windows' tool panels, set by SetApplStyle.
    TApplTheme ApplToolPanelStyle = TApplTheme::Office2007Luna;

    // Applies a look-and-feel style to the whole program (Fusion and the
    // theme's palettes) and stores the index in ApplStyle, also an index
    // without a theme of its own.
    void SetApplStyle(int Style);
};

} // namespace qrv
