#pragma once
// "Deleganti": one delegator of the Mod. 69 (MOD69_DELEGANTI).

#include "filings/forms/FormsCommon.h"

namespace qrv {

class TdlgMod69_Deleganti : public FormRowDialog {
    Q_OBJECT
public:
    explicit TdlgMod69_Deleganti(db::DataSet* deleganti, QWidget* parent = nullptr);

    QLineEdit* eCognome;
    QLineEdit* eNome;
    QLineEdit* eCodFis;

protected:
    QStringList CheckLines() override;
};

} // namespace qrv
