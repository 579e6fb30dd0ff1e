#pragma once
// The list of the Mod. RR requests docked in the workspace: new, edit and
// delete through the dataset manager, refresh, print and export of the list,
// and the filters by state and user (the office comes from the tree node).

#include "core/ui/ListFrame.h"

class QAction;
class QComboBox;
class QTableView;
class QToolBar;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
}
class TIBDataSetManager;
class TdlgModRR;

class TfrmModRR : public ui::ListFrame {
    Q_OBJECT
public:
    explicit TfrmModRR(QWidget* parent = nullptr);
    ~TfrmModRR() override;

    void OpenData() override;
    // "Nuovo MOD. RR" / "Modifica": the key of the saved request, 0 when none.
    int Nuovo();
    int Modifica();
    bool Elimina();
    void Aggiorna();

    TdlgModRR* dlg = nullptr;
    TIBDataSetManager* dsmModRR = nullptr;
    QToolBar* toolbar = nullptr;
    QAction* actElimina = nullptr;
    QAction* actNuovo = nullptr;
    QAction* actModifica = nullptr;
    QAction* actAggiorna = nullptr;
    QComboBox* cbUtenti = nullptr;
    QComboBox* cbStati = nullptr;
    QTableView* grid = nullptr;
    db::DataSetModel* model = nullptr;

private:
    void reopen();
    // The office look-up restricted to the logged user's offices (profiles
    // other than "A" and "S") while a request is appended or edited.
    int runRestricted(bool append);
};

} // namespace qrv
