#pragma once
// The deal groups of the contract on the contract editor's registration
// page: the flag that switches to several groups, the group list (toolbar
// and grid) of the multi-group view and the panel of the single-group view,
// which holds the one group's deals through an embedded group dialog.

#include <QPointer>
#include <functional>
#include <QWidget>

class QAction;
class QCheckBox;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace qrv {

namespace db {
class DataSet;
}
class TdlgMUIGruppiNegozi;

// Multi-group view when the contract asks for it or has more than one group.
bool IsMultiGroupView(bool flagMuiGruppiNegozi, int groups);

class MuiGruppiNegoziPage : public QWidget {
    Q_OBJECT
public:
    explicit MuiGruppiNegoziPage(QWidget* parent = nullptr);
    ~MuiGruppiNegoziPage() override;

    QCheckBox* cbFlagGruppi;
    QWidget* pnlGruppi;
    QToolBar* tbGruppi;
    QAction* aAggiungiGruppo;
    QAction* aModificaGruppo;
    QAction* aRimuoviGruppo;
    QTableView* dgGruppi;
    QWidget* pnlSingolo;

    // Chooses the view: the group list, or the single group embedded.
    void SetupMUIGruppiNegozi(bool AFlagMuiGruppiNegozi);
    bool MultiGroupView() const { return multi_; }
    // With true embeds the group dialog into the single-group panel (once);
    // with false frees it.
    void EmbedGruppiNegozi(bool embed);
    TdlgMUIGruppiNegozi* Embedded() const { return embedded_; }
    // Creates the contract's first group when it has none; true when it
    // created one. A group number that cannot be read creates nothing.
    bool InitGruppoNegozi();

    // The group list's toolbar.
    bool AggiungiGruppo();
    bool ModificaGruppo();
    void RimuoviGruppo();

    // Called when the flag box is clicked, before the view changes (the
    // editor writes the flag into the contract).
    std::function<void(bool)> onFlagClicked;

private:
    bool runGruppo(bool append);
    db::DataSet* gruppi_;
    QVBoxLayout* singoloLayout_;
    QPointer<TdlgMUIGruppiNegozi> embedded_;
    bool multi_ = false;
};

} // namespace qrv
