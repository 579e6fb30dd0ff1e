#pragma once
// List window of the attachment types (TIP_ALLEGATI); user-defined types in bold.

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgTipAllegati;

class TfrmTipAllegati : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmTipAllegati(QWidget* parent = nullptr);
    ~TfrmTipAllegati() override;

    TdlgTipAllegati* dialog() const { return dlg_; }

    // After append: a new type is never predefined and has no M.U.I. code.
    static void OnInitNewRec(TIBDataSetManager& sender, db::DataSet* dataSet);
    // On dialog creation: nothing to do.
    static void OnCreateDialog(TIBDataSetManager& sender, db::DataSet* dataSet);

private:
    TdlgTipAllegati* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmTipAllegati(QWidget* parent);

} // namespace qrv
