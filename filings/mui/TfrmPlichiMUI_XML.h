#pragma once
// The list of the M.U.I. envelopes docked in the workspace: new envelopes
// for registration or debt integration, edit (a completed envelope inside
// a file-storage transaction, for its receipt), delete, the envelope and
// signed-files folders, print and export, and the filters by user and state.
// A contract handed over by the main window gets a new envelope at once.

#include "core/ui/ListFrame.h"

#include <QString>

class QAction;
class QComboBox;
class QTableView;
class QToolBar;
class QToolButton;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
}
class TIBDataSetManager;
class TdlgPlichiMUI_XML;

class TfrmPlichiMUI_XML : public ui::ListFrame {
    Q_OBJECT
public:
    explicit TfrmPlichiMUI_XML(QWidget* parent = nullptr);
    ~TfrmPlichiMUI_XML() override;

    bool FileStorageActive = false;
    bool FPlicoIntegrativoDebito = false;
    TIBDataSetManager* dsmPlichiMUI = nullptr;
    // The contract handed over for a new envelope; 0 when none.
    int FContrattoID = 0;
    TdlgPlichiMUI_XML* dlg = nullptr;

    void OpenData() override;

    // A new envelope ("" registration, "I" debt integration); the key of
    // the saved envelope, 0 when none was saved.
    int NewPlico(const QString& tipo);
    // "Modifica": the current envelope; the key, 0 when nothing was saved.
    int beditClick();
    bool Elimina();
    void Aggiorna();
    // A new registration envelope holding the handed-over contract.
    Q_INVOKABLE void OnPlicoCreate(int contrattoId);

    QToolBar* toolbar = nullptr;
    QToolButton* bNuovo = nullptr;
    QAction* actNuovoRegistrazione = nullptr;
    QAction* actNuovoIntegrazione = nullptr;
    QAction* actModifica = nullptr;
    QAction* actElimina = nullptr;
    QAction* actAggiorna = nullptr;
    QComboBox* cbUtenti = nullptr;
    QComboBox* cbStati = nullptr;
    QTableView* grid = nullptr;
    db::DataSetModel* model = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initNewRec(db::DataSet& ds);
    void reopen();
    int EditPlico();
    int EditPlicoFileStorage();
    // Runs the envelope editor with the manager's own commit off: on "Salva"
    // the envelope and every document stored meanwhile (its receipt, the
    // documents of a contract edited from the envelope) are committed as
    // one (two-phase); on cancel both are rolled back.
    int EditCommittingTogether(bool append);
    void postPlicoCreate();
    bool createPosted_ = false;
};

// Contracts held by an envelope cannot be deleted: the contract list asks
// this before its delete (a warning names the envelopes). Installs the
// guard into the contract list's hooks.
bool ContrattoInPlichi(int contrattoId);
void InstallPlichiContrattiGuard();

} // namespace qrv
