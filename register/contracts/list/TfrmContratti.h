#pragma once
// The contract list: the contracts of one year, filtered by state, user,
// the numbers typed in the grid's filter row and, after a search of the main
// window's panel, by its criteria. Contracts are created (directly or with
// the wizard), edited and deleted from here; the work itself is done by
// ContrattiFlows.

#include "core/dm/TdmRegister.h"
#include "core/ui/ListFrame.h"
#include "register/contracts/list/ContrattiFlows.h"

#include <QPointer>
#include <memory>

class QAction;
class QComboBox;
class QDialog;
class QMenu;
class QTabBar;
class QTableView;
class QToolBar;
class QToolButton;

namespace qrv {

class ContrattiModel;
class FilterHeaderView;
class TIBDataSetManager;

class TfrmContratti : public ui::ListFrame {
    Q_OBJECT
public:
    // files: the file storage (the data module's when none is given).
    explicit TfrmContratti(QWidget* parent = nullptr, std::unique_ptr<ContrattiFileStore> files = nullptr);
    ~TfrmContratti() override;

    // --- controls
    QToolBar* tbContratti;
    QToolButton* bNuovo;
    QAction* aNuovo;
    QAction* aModifica;
    QAction* aElimina;
    QAction* aAggiorna;
    QAction* aStampa;
    QAction* aEsporta;
    QToolButton* bWizard;
    QAction* aWizard;
    QAction* aRegistro;
    QComboBox* cbStates;
    QAction* sepUsers;
    QComboBox* cbUsers;
    QAction* aUsers;
    QTabBar* tsYears;
    QTableView* dgContr;
    FilterHeaderView* dgHeader;
    ContrattiModel* model;

    // The "Nuovo" drop-down of all kinds and the wizard's drop-down.
    QMenu* pmNuovo;
    QMenu* pmWizard;
    // The grid's context menu and its items.
    QMenu* pmContratti;
    QAction* mNuovoAccordo;
    QAction* mNuovoAtto;
    QAction* mNuovaScrittura;
    QAction* mModifica;
    QAction* mElimina;
    QAction* mScaricaNonFirmato;
    QAction* mScaricaFirmato;
    QMenu* pmDropBox;
    QAction* mDropBox;
    QAction* mDropBoxNonFirmato;
    QAction* mDropBoxFirmato;
    QAction* mConservazione;   // shown when a preservation sender is set

    // --- state
    TIBDataSetManager* dsmContratti = nullptr;
    QPointer<QDialog> dlgContratti;
    ContrattiFlows& flows() { return *flows_; }

    // --- interfaces
    // The new-contract menus for the kind of the tree node (empty: all kinds).
    void SetupPopupMenu(const QString& ATipoContratto);
    // The selected tab's year; -1 when no tab is selected.
    int GetYear() const;
    TSearchFieldsContr GetSearchFields() const;
    bool GetAVCP() const { return flows_->GetAVCP(); }
    bool GetAPPALTI() const { return flows_->GetAPPALTI(); }
    void SetProfile();
    void BuildYears();
    // True when the current contract's year has no tab yet.
    bool CheckBuildYears() const;

    // Reopens the list with its filters (leaving a search).
    void OpenData() override;
    // Reopens the list with the filters as they are.
    void RefreshList();
    // Shows the result of the main window's search panel.
    void ShowSearch(const TSearchPanelOptions& options);
    bool InSearchMode() const { return searchMode_; }

    // The kind that "Nuovo" creates directly (empty: the drop-down of all kinds).
    QString NuovoTipo() const { return nuovoTipo_; }

    // --- actions
    void NewContratto(const QString& tipo, bool wizard);
    void EditContratto();
    void DeleteContratto();
    void Aggiorna();
    void UpdateMenuItems();

private:
    void buildToolbar();
    void buildGrid();
    void buildContextMenu();
    void afterSaved();
    void currentChanged();

    std::unique_ptr<ContrattiFlows> flows_;
    QString nuovoTipo_;
    bool searchMode_ = false;
    TSearchPanelOptions search_;
    int lastBuiltYear_ = 0;
};

// The years of the register, newest first, as "select distinct ANNO" gives
// them (a contract without a year adds an empty one at the end), found by
// walking the index on ANNO from year to year instead of reading every
// contract. Each step asks for the first year from the next one on
// (">= Y + 1", not "> Y"): the index walk then starts at the next year,
// where "> Y" would start at year Y and step over every contract of it, so
// that the whole register would be read once after all.
inline constexpr const char* kContrattiYearsSql =
    "with recursive Y (ANNO) as ("
    "select min(C.ANNO) from CONTRATTI C "
    "union all "
    "select (select min(C.ANNO) from CONTRATTI C where C.ANNO >= Y.ANNO + 1) from Y where Y.ANNO is not null) "
    "select ANNO from (select ANNO from Y where ANNO is not null "
    "union all "
    "select null from RDB$DATABASE where exists (select 1 from CONTRATTI C where C.ANNO is null)) "
    "order by ANNO desc nulls last";

// The contract list for the workspace (named "frmContratti").
ui::ListFrame* CreateFrmContratti(QWidget* parent);

} // namespace qrv
