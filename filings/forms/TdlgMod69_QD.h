#pragma once
// Frame D of the Mod. 69: one piece of real estate (MOD69_QD).

#include "filings/forms/FormsCommon.h"

class QCheckBox;
class QComboBox;

namespace qrv {

class TdlgMod69_QD : public FormRowDialog {
    Q_OBJECT
public:
    explicit TdlgMod69_QD(db::DataSet* qd, QWidget* parent = nullptr);

    QLineEdit* eCodiceComune;
    QToolButton* bCodiceComune;
    QCheckBox* chkAccatastamento;
    QComboBox* cbTU;
    QComboBox* cbIP;
    QLineEdit* eSezione;
    QLineEdit* eFoglio;
    QLineEdit* eParticella1;
    QLineEdit* eParticella2;
    QLineEdit* eSub;

protected:
    QStringList CheckLines() override;
};

} // namespace qrv
