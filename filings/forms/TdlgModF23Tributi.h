#pragma once
// "Tributo": one tax line of an F23 (MODF23_TRIBUTI), edited in place on the
// current row of IBttModF23_Tributi.

#include "filings/forms/FormsCommon.h"
#include "register/widgets/AmountEdit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qrv {

class TdlgModF23Tributi : public BoundDialog {
    Q_OBJECT
public:
    explicit TdlgModF23Tributi(db::DataSet* tributi, QWidget* parent = nullptr);

    // "Salva": writes the fields, checks; closes with OK when they pass.
    bool CheckTributo();

    QComboBox* cbCodice;
    QLineEdit* eCodice;
    QLineEdit* eCodiceDest;
    QLabel* lblDest;
    AmountEdit* eImporto;
    QLabel* lblNotice;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

private:
    bool codTribEmpty_ = false;
};

} // namespace qrv
