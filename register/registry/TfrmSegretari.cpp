#include "register/registry/TfrmSegretari.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "register/registry/TdlgSegretari.h"

namespace qrv {

TfrmSegretari::TfrmSegretari(QWidget* parent)
    : RegistryListFrame(QStringLiteral("frmSegretari"), dm->IBttSegretari, parent)
{
    dlg_ = new TdlgSegretari(dm->IBttSegretari, this);
    setup(dlg_, {QStringLiteral("Nuovo segretario"),
                    QStringLiteral("Anagrafica segretari"),
                    QStringLiteral("Elenco Segretari"),
                    QStringLiteral("segretari.xls"),
                    QStringLiteral("SOGGETTO_ID"),
                    {{QStringLiteral("RAG_SOC"), QStringLiteral("Cognome")},
                     {QStringLiteral("NOME"), QStringLiteral("Nome")},
                     {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale")},
                     {QStringLiteral("INDIRIZZO_RESID"), QStringLiteral("Indirizzo")},
                     {QStringLiteral("CAP_RESID"), QStringLiteral("CAP")},
                     {QStringLiteral("CITTA_RESID"), QStringLiteral("Città")},
                     {QStringLiteral("PROV_RESID"), QStringLiteral("Prov.")}},
                    {{0, 3, QStringLiteral("Segretario")}, {3, 4, QStringLiteral("Residenza")}}});
    dsm->OnAfterAppend = &TfrmSegretari::OnInitNewRec;
    deleteRoutine = [] { return DeleteSegretario(); };
}

TfrmSegretari::~TfrmSegretari() = default;

void TfrmSegretari::OnInitNewRec(TIBDataSetManager&, db::DataSet* dataSet)
{
    dataSet->setValue(QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("SEGRET"));
}

ui::ListFrame* CreateFrmSegretari(QWidget* parent) { return new TfrmSegretari(parent); }

} // namespace qrv
