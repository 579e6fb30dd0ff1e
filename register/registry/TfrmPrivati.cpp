#include "register/registry/TfrmPrivati.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "register/registry/TdlgPrivati.h"

namespace qrv {

TfrmPrivati::TfrmPrivati(QWidget* parent) : RegistryListFrame(QStringLiteral("frmPrivati"), dm->IBttPrivati, parent)
{
    dlg_ = new TdlgPrivati(dm->IBttPrivati, this);
    setup(dlg_, {QStringLiteral("Nuovo soggetto"),
                    QStringLiteral("Anagrafica soggetti privati"),
                    QStringLiteral("Elenco soggetti privati"),
                    QStringLiteral("soggetti_privati.xls"),
                    QStringLiteral("SOGGETTO_ID"),
                    {{QStringLiteral("RAG_SOC"), QStringLiteral("Cognome")},
                     {QStringLiteral("NOME"), QStringLiteral("Nome")},
                     {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale")},
                     {QStringLiteral("PIVA"), QStringLiteral("P. IVA")},
                     {QStringLiteral("INDIRIZZO_RESID"), QStringLiteral("Indirizzo")},
                     {QStringLiteral("CAP_RESID"), QStringLiteral("CAP")},
                     {QStringLiteral("CITTA_RESID"), QStringLiteral("Città")},
                     {QStringLiteral("PROV_RESID"), QStringLiteral("Prov.")}},
                    {{0, 4, QStringLiteral("Soggetto")}, {4, 4, QStringLiteral("Residenza")}}});
    dsm->OnAfterAppend = &TfrmPrivati::OnInitNewRec;
    deleteRoutine = [] { return DeleteSoggetto(); };
}

TfrmPrivati::~TfrmPrivati() = default;

void TfrmPrivati::OnInitNewRec(TIBDataSetManager&, db::DataSet* dataSet)
{
    dataSet->setValue(QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("PRIVATO"));
}

ui::ListFrame* CreateFrmPrivati(QWidget* parent) { return new TfrmPrivati(parent); }

} // namespace qrv
