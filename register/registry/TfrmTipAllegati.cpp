#include "register/registry/TfrmTipAllegati.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "register/registry/TdlgTipAllegati.h"

namespace qrv {

TfrmTipAllegati::TfrmTipAllegati(QWidget* parent)
    : RegistryListFrame(QStringLiteral("frmTipAllegati"), dm->IBttTipAllegati, parent)
{
    dlg_ = new TdlgTipAllegati(dm->IBttTipAllegati, this);
    setup(dlg_, {QStringLiteral("Nuovo"),
                    QStringLiteral("Tipologia allegati"),
                    QStringLiteral("Tipologia allegati"),
                    QStringLiteral("tipologia_allegati.xls"),
                    QStringLiteral("TIP_ALLEGATO_ID"),
                    {{QStringLiteral("CODICE_MUI"), QStringLiteral("Cod. M.U.I.")},
                     {QStringLiteral("DESCRIZIONE"), QStringLiteral("Descrizione allegato")}},
                    {}});
    // The types the users defined (no internal code) stand out in bold.
    db::DataSet* ds = dm->IBttTipAllegati;
    model->boldRow = [ds](int row) {
        const QVariant code = ds->valueAt(row, ds->fieldIndex(QStringLiteral("CODICE_INTERNO")));
        return code.isNull() || code.toString().trimmed().isEmpty();
    };
    model->alignment = [](int column) -> Qt::Alignment {
        return column == 0 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    };
    dsm->OnCreateDialog = &TfrmTipAllegati::OnCreateDialog;
    dsm->OnAfterAppend = &TfrmTipAllegati::OnInitNewRec;
    deleteRoutine = [] { return DeleteTipAllegato(); };
}

TfrmTipAllegati::~TfrmTipAllegati() = default;

void TfrmTipAllegati::OnInitNewRec(TIBDataSetManager&, db::DataSet* dataSet)
{
    dataSet->clearValue(QStringLiteral("CODICE_INTERNO"));
    dataSet->clearValue(QStringLiteral("CODICE_MUI"));
}

void TfrmTipAllegati::OnCreateDialog(TIBDataSetManager&, db::DataSet*) {}

ui::ListFrame* CreateFrmTipAllegati(QWidget* parent) { return new TfrmTipAllegati(parent); }

} // namespace qrv
