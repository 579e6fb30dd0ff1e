#include "register/registry/TfrmUffici.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "register/registry/TdlgUffici.h"

namespace qrv {

TfrmUffici::TfrmUffici(QWidget* parent) : RegistryListFrame(QStringLiteral("frmUffici"), dm->IBttUffici, parent)
{
    dlg_ = new TdlgUffici(dm->IBttUffici, this);
    setup(dlg_, {QStringLiteral("Nuovo ufficio"),
                    QStringLiteral("Uffici"),
                    QStringLiteral("Elenco Uffici"),
                    QStringLiteral("uffici.xls"),
                    QStringLiteral("UFFICIO_ID"),
                    {{QStringLiteral("DENOMINAZIONE"), QStringLiteral("Denominazione ufficio")}},
                    {}});
    deleteRoutine = [] { return DeleteUfficio(); };
}

TfrmUffici::~TfrmUffici() = default;

ui::ListFrame* CreateFrmUffici(QWidget* parent) { return new TfrmUffici(parent); }

} // namespace qrv
