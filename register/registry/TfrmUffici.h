#pragma once
// List window of the authority's offices (UFFICI).

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgUffici;

class TfrmUffici : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmUffici(QWidget* parent = nullptr);
    ~TfrmUffici() override;

    TdlgUffici* dialog() const { return dlg_; }

private:
    TdlgUffici* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmUffici(QWidget* parent);

} // namespace qrv
