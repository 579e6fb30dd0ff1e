#pragma once
// The main window's navigation bar: a header with the active panel's
// caption, the active panel, and one button per panel at the bottom. A panel
// whose tab is hidden has no button; it can still be made active by code.
// The bar is at least as wide as the items of its panels' trees need, each
// up to a readable length; a longer item shows its beginning and its whole
// text in its tooltip.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qrv {

class NavBar : public QWidget {
    Q_OBJECT
public:
    explicit NavBar(QWidget* parent = nullptr);

    // Adds a panel and returns its index.
    int addPanel(QWidget* panel, const QString& caption, const QIcon& icon = {});
    int count() const { return static_cast<int>(panels_.size()); }
    QWidget* panel(int index) const;

    QString caption(int index) const;
    void setCaption(int index, const QString& caption);

    // Shows or hides the panel's tab (its button).
    void setTabVisible(int index, bool visible);
    bool isTabVisible(int index) const;

    int activePanel() const { return active_; }
    // Makes a panel the active one without raising activePanelChanged.
    void setActivePanel(int index);

    // The width the trees of the panels need for their items.
    int itemsWidth() const;
    // The readable length, in average characters, an item gets whole.
    static constexpr int kReadableChars = 45;

signals:
    // The user chose another panel.
    void activePanelChanged(int index);

private:
    struct Panel {
        QWidget* widget;
        QToolButton* button;
        QString caption;
    };
    void showActive();
    // Watches the trees of a panel: their items decide the bar's width.
    void watchTrees(QWidget* panel);
    void fitToItems();

    QLabel* header_;
    QStackedWidget* stack_;
    QVBoxLayout* buttons_;
    QButtonGroup* group_;
    std::vector<Panel> panels_;
    int active_ = -1;
    bool fitPending_ = false;
};

} // namespace qrv
