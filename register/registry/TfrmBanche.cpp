#include "register/registry/TfrmBanche.h"
#include "core/settings/ConfManager.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "register/registry/TdlgBanche.h"

#include <QLineEdit>

namespace qrv {

TfrmBanche::TfrmBanche(QWidget* parent) : RegistryListFrame(QStringLiteral("frmBanche"), dm->IBttBanche, parent)
{
    dlg_ = new TdlgBanche(dm->IBttBanche, this);
    setup(dlg_, {QStringLiteral("Nuova banca"),
                    QStringLiteral("Banche"),
                    QStringLiteral("Elenco Banche"),
                    QStringLiteral("banche.xls"),
                    QStringLiteral("BANCA_ID"),
                    {{QStringLiteral("DENOMINAZIONE"), QStringLiteral("Denominazione")},
                     {QStringLiteral("IBAN"), QStringLiteral("C/C")},
                     {QStringLiteral("CITTA"), QStringLiteral("Città")},
                     {QStringLiteral("PROV"), QStringLiteral("Prov.")},
                     {QStringLiteral("INDIRIZZO"), QStringLiteral("Indirizzo")}},
                    {}});
    dsm->OnBeforeEdit = [this](TIBDataSetManager& sender, db::DataSet* dataSet) { OnBeforeEdit(sender, dataSet); };
    deleteRoutine = [] { return DeleteBanca(); };
}

TfrmBanche::~TfrmBanche() = default;

void TfrmBanche::OnBeforeEdit(TIBDataSetManager&, db::DataSet*)
{
    dlg_->edCodFisEnte->setText(dm->ConfManager->CodFis);
}

ui::ListFrame* CreateFrmBanche(QWidget* parent) { return new TfrmBanche(parent); }

} // namespace qrv
