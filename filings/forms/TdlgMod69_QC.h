#pragma once
// Frame C of the Mod. 69: one deal (MOD69_QC) with its danti and aventi
// causa, chosen among the frame-B rows.

#include "filings/forms/FormsCommon.h"
#include "register/widgets/AmountEdit.h"

class QCheckBox;
class QComboBox;
class QTabWidget;

namespace qrv {

class TdlgMod69_QC : public FormRowDialog {
    Q_OBJECT
public:
    explicit TdlgMod69_QC(db::DataSet* qc, QWidget* parent = nullptr);
    ~TdlgMod69_QC() override;

    // "Aggiungi soggetto" / "Rimuovi" of the danti (or aventi) causa.
    bool AggiungiCausa(bool danti);
    bool RimuoviCausa(bool danti);

    QLineEdit* eCodiceNegozio;
    QComboBox* cbCodiceNegozio;
    AmountEdit* eImponibile;
    QCheckBox* chkCol1;
    QCheckBox* chkCol2;
    QCheckBox* chkCol3;
    QTabWidget* pgCausa;
    QTableView* dgDanti;
    QTableView* dgAventi;
    QToolButton* bAggiungiDanti;
    QToolButton* bRimuoviDanti;
    QToolButton* bAggiungiAventi;
    QToolButton* bRimuoviAventi;

protected:
    QStringList CheckLines() override;
    void AfterLoad() override;
};

} // namespace qrv
