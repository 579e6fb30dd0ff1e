#pragma once
// "Compilazione MOD. RR": one act of a request (MODRR_ITEMS). An act taken
// from the register keeps its date and number.

#include "filings/forms/FormsCommon.h"
#include "register/widgets/AmountEdit.h"

class QLabel;
class QSpinBox;

namespace qrv {

class NullableDateEdit;

class TdlgModRRItems : public FormRowDialog {
    Q_OBJECT
public:
    explicit TdlgModRRItems(db::DataSet* items, QWidget* parent = nullptr);

    // Shows the act as imported (date and number locked) or typed.
    void SetImportato(bool importato);

    NullableDateEdit* eData;
    QSpinBox* eNord;
    QLineEdit* eNumero;
    AmountEdit* eImporto;
    QLabel* lblImportato;

protected:
    QStringList CheckLines() override;
    // Posts the act at once; a number another act has is refused.
    bool BeforeAccept() override;
};

// Runs the act dialog on a new act (append, with the next order number) or
// the current one; OK keeps the act, anything else takes it back. True when
// the act was saved.
bool RunModRRItemDialog(bool append, QWidget* parent = nullptr);

} // namespace qrv
