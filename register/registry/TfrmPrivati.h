#pragma once
// List window of the private persons (SOGGETTI of kind "PRIVATO").

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgPrivati;

class TfrmPrivati : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmPrivati(QWidget* parent = nullptr);
    ~TfrmPrivati() override;

    TdlgPrivati* dialog() const { return dlg_; }

    // After append: the new row is a private person.
    static void OnInitNewRec(TIBDataSetManager& sender, db::DataSet* dataSet);

private:
    TdlgPrivati* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmPrivati(QWidget* parent);

} // namespace qrv
