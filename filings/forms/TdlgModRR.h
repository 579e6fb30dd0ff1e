#pragma once
// "Modello RR": the request being appended or edited by the list's dataset
// manager, with the acts to register.

#include "filings/forms/FormsCommon.h"

class QComboBox;
class QGroupBox;
class QLabel;

namespace qrv {

class TdlgModRR : public ModelloDialog {
    Q_OBJECT
public:
    explicit TdlgModRR(db::DataSet* rr, QWidget* parent = nullptr);

    void LoadRecord() override;
    // The editor's check: the request's items, then the acts renumbered
    // 1..n and checked one by one.
    bool Check() override;

    bool AggiungiAtto();
    bool ModificaAtto();
    bool RimuoviAtto();
    bool SelezionaAtti();
    void UpdateFooter();

    QLineEdit* eUfficio;
    QToolButton* bUfficio;
    QComboBox* cbStato;
    QLineEdit* eRichiedente;
    QToolButton* bRichiedente;
    QLineEdit* eCitta;
    QToolButton* bCitta;
    QLineEdit* eProv;
    QLineEdit* eCap;
    QLineEdit* eIndirizzo;
    QLineEdit* eNCivico;
    QLineEdit* eCodFis;
    QComboBox* cbUtente;
    QComboBox* cbUfficio;
    QToolButton* bRimuovi;
    QToolButton* bAggiungi;
    QToolButton* bModifica;
    QToolButton* bSeleziona;
    QTableView* dgAtti;
    QLabel* lblFooter;

private:
    QGroupBox* buildAgenzia();
    QGroupBox* buildRichiedente();
    QGroupBox* buildUtenteUfficio();
    QGroupBox* buildAtti();
    void bindFields();
    void connectActions();
    void fillLists();
};

} // namespace qrv
