#pragma once
// List window of the secretaries (SOGGETTI of kind "SEGRET").

#include "register/widgets/RegistryListFrame.h"

namespace qrv {

class TdlgSegretari;

class TfrmSegretari : public RegistryListFrame {
    Q_OBJECT
public:
    explicit TfrmSegretari(QWidget* parent = nullptr);
    ~TfrmSegretari() override;

    TdlgSegretari* dialog() const { return dlg_; }

    // After append: the new row is a secretary.
    static void OnInitNewRec(TIBDataSetManager& sender, db::DataSet* dataSet);

private:
    TdlgSegretari* dlg_;
};

// Makes the list window for the main window's workspace.
ui::ListFrame* CreateFrmSegretari(QWidget* parent);

} // namespace qrv
