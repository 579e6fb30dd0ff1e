#pragma once
// List window of the companies (SOGGETTI of kind "AZIENDA").

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgAziende;

class TfrmAziende : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmAziende(QWidget* parent = nullptr);
    ~TfrmAziende() override;

    TdlgAziende* dialog() const { return dlg_; }

    // After append: the new row is a company.
    static void OnInitNewRec(TIBDataSetManager& sender, db::DataSet* dataSet);

private:
    TdlgAziende* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmAziende(QWidget* parent);

} // namespace qrv
