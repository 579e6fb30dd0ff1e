#pragma once
// List window of the banks (BANCHE).

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgBanche;

class TfrmBanche : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmBanche(QWidget* parent = nullptr);
    ~TfrmBanche() override;

    TdlgBanche* dialog() const { return dlg_; }

    // Before an existing bank is edited: the dialog shows the authority's fiscal code.
    void OnBeforeEdit(TIBDataSetManager& sender, db::DataSet* dataSet);

private:
    TdlgBanche* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmBanche(QWidget* parent);

} // namespace qrv
