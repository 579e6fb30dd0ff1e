#pragma once
// "Compilazione Mod69": the Mod. 69 row being appended or edited, with its
// frames B (parties), C (deals), D (real estate) and the delegators.

#include "filings/forms/FormsCommon.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QTabWidget;

namespace qrv {

class NullableDateEdit;

class TdlgMod69 : public ModelloDialog {
    Q_OBJECT
public:
    explicit TdlgMod69(db::DataSet* mod69, QWidget* parent = nullptr);

    void LoadRecord() override;
    bool Check() override;
    // Reads the frame of the page shown (B, C, D or the delegators) when it
    // is not open on this form yet: a page's rows are read when it shows.
    void OpenShownFrame();

    // Row actions of the pages; true when something was written.
    bool AggiungiQB();
    bool ModificaQB();
    bool RimuoviQB();
    bool AttualizzaQB();
    bool AggiungiQC();
    bool ModificaQC();
    bool RimuoviQC();
    bool AggiungiQD();
    bool ModificaQD();
    bool RimuoviQD();
    bool AggiungiDelegante();
    bool ModificaDelegante();
    bool RimuoviDelegante();

    QLineEdit* eUffRegDenom;
    QToolButton* bUffReg;
    QLineEdit* eUffRegCodice;
    QLineEdit* eUffRegProv;
    QLineEdit* eNumRepertorio;
    QLineEdit* eDataStipula;
    QComboBox* cbAdempimento;
    NullableDateEdit* eDataFineProroga;
    QLineEdit* eTipologiaAtto;
    NullableDateEdit* eDataCreazione;
    QLineEdit* eDescrizione;
    QCheckBox* chkUsoAbitativo;
    QLineEdit* eRichCodFis;
    QTabWidget* pages;
    QTableView* dgQB;
    QTableView* dgQC;
    QTableView* dgQD;
    QTableView* dgDeleganti;
    QToolButton* bRimuoviQB;
    QToolButton* bAggiungiQB;
    QToolButton* bModificaQB;
    QToolButton* bAttualizzaQB;
    QToolButton* bRimuoviQC;
    QToolButton* bAggiungiQC;
    QToolButton* bModificaQC;
    QToolButton* bRimuoviQD;
    QToolButton* bAggiungiQD;
    QToolButton* bModificaQD;
    QToolButton* bRimuoviDelegante;
    QToolButton* bAggiungiDelegante;
    QToolButton* bModificaDelegante;
    QLineEdit* eDelegatoCogn;
    QLineEdit* eDelegatoNome;
    QLineEdit* eDelegatoCodFis;

private:
    QGroupBox* buildDatiGenerali();
    void buildPaginaQB();
    void buildPaginaQC();
    void buildPaginaQD();
    void buildPaginaDelega();
    void bindFields();
    void connectActions();
    int mod69Id() const;
    // A new row of a frame with the next order number; false when the number
    // cannot be read.
    bool appendNumbered(const QString& table, FormRowDialog& dlg, db::DataSet* ds,
                        const std::function<void()>& defaults = {});
    bool runEdit(FormRowDialog& dlg, const std::function<void()>& before = {});
};

} // namespace qrv
