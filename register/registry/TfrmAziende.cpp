/*
 * Sets up the list window of companies over the shared dataset dm->IBttAziende. The constructor
 * gives the same dataset to the list and to its entry dialog, describes captions and columns
 * through setup, then installs the append and delete hooks. TdlgSelectSoggetti also creates this
 * window, unseen, just to append a company.
 */
#include "register/registry/TfrmAziende.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "register/registry/TdlgAziende.h"

namespace qrv {

TfrmAziende::TfrmAziende(QWidget* parent) : RegistryListFrame(QStringLiteral("frmAziende"), dm->IBttAziende, parent)
{
    // Parented to the window, so Qt deletes the dialog along with it.
    dlg_ = new TdlgAziende(dm->IBttAziende, this);
    setup(dlg_, {QStringLiteral("Nuova azienda"),
                    QStringLiteral("Anagrafica aziende"),
                    QStringLiteral("Elenco aziende"),
                    QStringLiteral("aziende.xls"),
                    QStringLiteral("SOGGETTO_ID"),
                    {{QStringLiteral("RAG_SOC"), QStringLiteral("Ragione sociale")},
                     {QStringLiteral("PIVA"), QStringLiteral("P. IVA")},
                     {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale")},
                     {QStringLiteral("RP_COGN"), QStringLiteral("Cognome")},
                     {QStringLiteral("RP_NOME"), QStringLiteral("Nome")},
                     {QStringLiteral("INDIRIZZO_RESID"), QStringLiteral("Indirizzo")},
                     {QStringLiteral("CAP_RESID"), QStringLiteral("CAP")},
                     {QStringLiteral("CITTA_RESID"), QStringLiteral("Città")},
                     {QStringLiteral("PROV_RESID"), QStringLiteral("Prov.")}},
                    {{0, 3, QStringLiteral("Azienda")},
                     {3, 2, QStringLiteral("Rappresentante legale")},
                     {5, 4, QStringLiteral("Sede legale")}}});
    dsm->OnAfterAppend = &TfrmAziende::OnInitNewRec;
    deleteRoutine = [] { return DeleteAzienda(); };
}

TfrmAziende::~TfrmAziende() = default;

void TfrmAziende::OnInitNewRec(TIBDataSetManager&, db::DataSet* dataSet)
{
    // Marks the new row as a company; without it the party picker, which filters by TIPO_SOGGETTO,
    // would not list the row under "AZIENDA".
    dataSet->setValue(QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("AZIENDA"));
}

ui::ListFrame* CreateFrmAziende(QWidget* parent) { return new TfrmAziende(parent); }

} // namespace qrv
