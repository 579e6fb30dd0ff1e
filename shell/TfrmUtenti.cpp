/*
 * Keeps the grid's model, the edit dialog and the data set manager on one shared data set,
 * dm->IBttUtenti, so its current row is the user that Modifica and Elimina act on. Adding and
 * changing go through the manager: Append or Edit runs the matching handler set in the
 * constructor, which shows the dialog. OpenData opens the data set; AggiungiUtente also opens it
 * when needed, while Modifica and Elimina do nothing on a closed or empty one. Toolbar clicks and
 * a double click on a row all run inside ui::guarded.
 */
#include "shell/TfrmUtenti.h"
#include "core/ui/ListGrid.h"
#include "core/storage/Deletes.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmUsers.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"
#include "shell/TdlgUtenti.h"

#include <QAction>
#include <QHeaderView>
#include <QTableView>
#include <QToolBar>

namespace qrv {

namespace {
// The grid's model: "Abilitato" as a check box.
class UtentiGridModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The test goes by position, so ABILITATO must stay the first entry given to setColumns.
        // Only the display text "Sì" checks the box; any other text, an empty one included, leaves
        // it unchecked. Other roles fall through to the base model.
        if (index.isValid() && index.column() == 0) {
            if (role == Qt::CheckStateRole)
                return displayText(index.row(), 0) == QStringLiteral("Sì") ? Qt::Checked : Qt::Unchecked;
        }
        return db::DataSetModel::data(index, role);
    }
};
} // namespace

// dm must exist before the frame is built, because the data set is taken from it here. The frame
// only borrows that data set and never deletes it.
TfrmUtenti::TfrmUtenti(QWidget* parent) : ui::ListFrame(QStringLiteral("frmUtenti"), parent), ds_(dm->IBttUtenti)
{
    setBandHtml(QStringLiteral("<b>Utenti</b>"));

    toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    actAggiungi = toolbar->addAction(QStringLiteral("Aggiungi utete"));
    actModifica = toolbar->addAction(QStringLiteral("Modifica"));
    actElimina = toolbar->addAction(QStringLiteral("Elimina"));
    toolbar->addSeparator();
    actAggiorna = toolbar->addAction(QStringLiteral("Aggiorna"));
    toolbar->addSeparator();
    actStampa = toolbar->addAction(QStringLiteral("Stampa elenco"));
    actEsporta = toolbar->addAction(QStringLiteral("Esporta XLS"));
    body()->addWidget(toolbar);

    model = new UtentiGridModel(ds_, this);
    model->setColumns({{QStringLiteral("ABILITATO"), QStringLiteral("Abilitato"), db::GridColumn::Format::Flag},
                       {QStringLiteral("USERNAME"), QStringLiteral("Nome utente")},
                       {QStringLiteral("COGNOME"), QStringLiteral("Cognome")},
                       {QStringLiteral("NOME"), QStringLiteral("Nome")},
                       {QStringLiteral("LK_PROFILO"), QStringLiteral("Profilo")}});
    dgUtenti = new QTableView(this);
    dgUtenti->setObjectName(QStringLiteral("dgUtenti"));
    dgUtenti->setModel(model);
    ui::setupListGrid(dgUtenti);
    ui::fitColumnsToContents(dgUtenti);
    body()->addWidget(dgUtenti, 1);

    // The dialog is made before the manager, which receives it together with the key field's name.
    dlgUtenti = new TdlgUtenti(ds_, this);
    dsmUtenti = dm->CreateDataSetManager(ds_, dlgUtenti, QStringLiteral("UTENTE_ID"));
    // The new record gets its office list and its default values before the dialog is shown.
    dsmUtenti->OnAfterAppend = [this](TIBDataSetManager&, db::DataSet*) {
        OnInitNewRec();
        dlgUtenti->FormShow();
    };
    dsmUtenti->OnAfterEdit = [this](TIBDataSetManager&, db::DataSet*) { dlgUtenti->FormShow(); };
    // An edit that was not saved leaves the list showing the database's values.
    dsmUtenti->OnCancel = [](TIBDataSetManager& m, db::DataSet*, bool& forceRefresh) {
        m.RefreshDataSet(true);
        forceRefresh = false;
    };
    dsmUtenti->OnAfterPost = [](TIBDataSetManager&, db::DataSet*) {
        if (dm->IBttUtentiUffici->isActive())
            dm->IBttUtentiUffici->refresh();
    };

    connect(actAggiungi, &QAction::triggered, this, [this] { ui::guarded([this] { AggiungiUtente(); }); });
    connect(actModifica, &QAction::triggered, this, [this] { ui::guarded([this] { Modifica(); }); });
    connect(actElimina, &QAction::triggered, this, [this] { ui::guarded([this] { Elimina(); }); });
    connect(actAggiorna, &QAction::triggered, this, [this] { ui::guarded([this] { Aggiorna(); }); });
    connect(actStampa, &QAction::triggered, this, [this] { ui::guarded([this] { StampaElenco(); }); });
    connect(actEsporta, &QAction::triggered, this, [this] { ui::guarded([this] { EsportaXLS(); }); });
    connect(dgUtenti, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { Modifica(); }); });
    ui::followDataSet(dgUtenti, ds_, 1);
}

// The manager goes first, while the grid and the frame's other child widgets still exist; Qt
// deletes those after this body has run.
TfrmUtenti::~TfrmUtenti() { delete dsmUtenti; }

void TfrmUtenti::OpenData()
{
    if (!ds_->isActive())
        ds_->open();
    ui::showCurrentRow(dgUtenti, ds_, 1);
}

void TfrmUtenti::OnInitNewRec()
{
    // The new user has no offices to look up yet, so 0 is passed where Modifica passes UTENTE_ID.
    // The value set next goes into the current record, so this must run after the append.
    dlgUtenti->BuildOfficeList(0);
    ds_->setValue(QStringLiteral("ABILITATO"), QStringLiteral("S"));
}

int TfrmUtenti::AggiungiUtente()
{
    db::DataSet& uffici = *dm->IBttUffici;
    if (uffici.isActive())
        uffici.refresh();
    else
        uffici.open();
    // The question is asked only when there are no offices. Refusing it returns 0 before the users
    // are opened or a record is appended.
    if (uffici.isEmpty()
        && !dm->ShowMessageYesNo(
            QStringLiteral("Avviso: per i profili DIRIGENTE e OPERATORE, è necessario definire prima gli uffici di "
                           "interesse nell'anagrafica uffici. In caso contrario, non sarà possibile salvare il "
                           "profilo utente desiderato.\rProcedere comunque?"),
            QStringLiteral("Informazioni")))
        return 0;
    if (!ds_->isActive())
        ds_->open();
    return dsmUtenti->Append();
}

int TfrmUtenti::Modifica()
{
    if (!ds_->isActive() || ds_->isEmpty())
        return 0;
    // The office list must be built before Edit, because the after-edit handler only shows the
    // dialog. Skipping this could leave the offices of the user edited before.
    dlgUtenti->BuildOfficeList(ds_->asInt(QStringLiteral("UTENTE_ID")));
    return dsmUtenti->Edit();
}

bool TfrmUtenti::Elimina()
{
    // The last-administrator check below runs only for an enabled administrator; a disabled one,
    // or a user with another profile, goes straight to DeleteUtente.
    if (!ds_->isActive() || ds_->isEmpty())
        return false;
    // The program must keep an administrator who can log in.
    if (ds_->asString(QStringLiteral("PROFILO")) == QLatin1String(kProfileAdmin)
        && ds_->asString(QStringLiteral("ABILITATO")) == QLatin1String("S")
        && IsLastEnabledAdmin(ds_->asInt(QStringLiteral("UTENTE_ID")))) {
        dm->ShowWarning(QStringLiteral("Impossibile eliminare l'unico amministratore abilitato."),
                        QStringLiteral("Attenzione"));
        return false;
    }
    return DeleteUtente();
}

void TfrmUtenti::Aggiorna() { dsmUtenti->RefreshDataSet(true); }

void TfrmUtenti::StampaElenco() { dm->PrintGrid(QStringLiteral("Elenco Utenti"), dgUtenti, false); }

void TfrmUtenti::EsportaXLS() { dm->ExportGrid(dgUtenti, QStringLiteral("utenti.xls")); }

} // namespace qrv
