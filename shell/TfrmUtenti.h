#pragma once
// The users list of the administration panel: add, edit, delete, refresh,
// print and export the application's users; each user is edited in TdlgUtenti.

#include "core/ui/ListFrame.h"

class QAction;
class QTableView;
class QToolBar;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
}
class TIBDataSetManager;
class TdlgUtenti;

class TfrmUtenti : public ui::ListFrame {
    Q_OBJECT
public:
    explicit TfrmUtenti(QWidget* parent = nullptr);
    ~TfrmUtenti() override;

    void OpenData() override;

    // The toolbar's entries, each on the current row of the grid.
    // "Aggiungi utete": the key of the new user, 0 when nothing was added.
    int AggiungiUtente();
    int Modifica();
    bool Elimina();
    void Aggiorna();
    void StampaElenco();
    void EsportaXLS();

    // The after-append handler: the office list of the new user, enabled.
    void OnInitNewRec();

    QToolBar* toolbar;
    QAction* actAggiungi;
    QAction* actModifica;
    QAction* actElimina;
    QAction* actAggiorna;
    QAction* actStampa;
    QAction* actEsporta;
    QTableView* dgUtenti;
    db::DataSetModel* model;

    TdlgUtenti* dlgUtenti;
    TIBDataSetManager* dsmUtenti;

private:
    db::DataSet* ds_;
};

} // namespace qrv
