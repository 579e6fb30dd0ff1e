/*
 * Shows a contract's deal groups either as a list with its toolbar or, with a single group, as
 * that group's deals in an embedded dialog. SetupMUIGruppiNegozi picks the view from the flag and
 * the number of groups, and creates or frees the embedded dialog to match. Adding and editing a
 * group go through runGruppo, which opens a separate modal dialog under a savepoint. The page, the
 * embedded dialog and the modal one work on the same data sets of the data module, so they share
 * one current group. The groups should be open before the view is chosen, because a closed set
 * counts as no groups.
 */
#include "register/mui/MuiGruppiNegoziPage.h"
#include "core/storage/Deletes.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/MuiRowDialog.h"
#include "register/mui/MuiWidgets.h"
#include "register/mui/TdlgMUIGruppiNegozi.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace qrv {

// More than one group wins over the flag, so no group is hidden: false with 2 groups gives the
// list, false with 0 or 1 gives the single view.
bool IsMultiGroupView(bool flag, int groups) { return flag || groups > 1; }

MuiGruppiNegoziPage::MuiGruppiNegoziPage(QWidget* parent) : QWidget(parent), gruppi_(MuiGruppiNegoziDataSet())
{
    EnsureMuiNegoziDataSets();
    setObjectName(QStringLiteral("MuiGruppiNegoziPage"));
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    cbFlagGruppi = new QCheckBox(QStringLiteral("Gestione raggruppamento negozi  per regimi di tassazione diversi"),
                                 this);
    cbFlagGruppi->setObjectName(QStringLiteral("cbFlagGruppi"));
    main->addWidget(cbFlagGruppi);

    pnlGruppi = new QWidget(this);
    pnlGruppi->setObjectName(QStringLiteral("pnlGruppi"));
    auto* g = new QVBoxLayout(pnlGruppi);
    g->setContentsMargins(0, 0, 0, 0);
    tbGruppi = new QToolBar(pnlGruppi);
    tbGruppi->setToolButtonStyle(Qt::ToolButtonTextOnly);
    aAggiungiGruppo = tbGruppi->addAction(QStringLiteral("Aggiungi negozio complessivo"));
    aModificaGruppo = tbGruppi->addAction(QStringLiteral("Modifica"));
    aRimuoviGruppo = tbGruppi->addAction(QStringLiteral("Rimuovi"));
    g->addWidget(tbGruppi);
    using F = db::GridColumn::Format;
    // Filled by MakeMuiGrid through its last argument, because the column format below is added
    // after the grid is made.
    MuiGridModel* model = nullptr;
    dgGruppi = MakeMuiGrid(pnlGruppi, gruppi_,
                           {{QStringLiteral("CODICE_PROGR"), QStringLiteral("Gruppo ID."), F::Text},
                            {QStringLiteral("ANNOTAZIONI"), QStringLiteral("annotazioni"), F::Text},
                            {QStringLiteral("VALORE_COMPLESSIVO"), QStringLiteral("Importo complessivo"), F::Amount}},
                           {}, &model);
    // Key 0 is the position of CODICE_PROGR in the columns above and must follow it if they are
    // reordered. Group 3 shows as N00003; a null shows as empty text.
    model->formats.insert(0, [](const QVariant& v) { return v.isNull() ? QString() : FormatCodiceGruppo(v.toInt(), 5); });
    dgGruppi->setObjectName(QStringLiteral("dgGruppi"));
    g->addWidget(dgGruppi, 1);
    main->addWidget(pnlGruppi, 1);

    pnlSingolo = new QWidget(this);
    pnlSingolo->setObjectName(QStringLiteral("pnlSingolo"));
    singoloLayout_ = new QVBoxLayout(pnlSingolo);
    singoloLayout_->setContentsMargins(0, 0, 0, 0);
    main->addWidget(pnlSingolo, 1);

    // The clicked signal comes from the user's click and not from setChecked, so code that sets
    // the box does not run this. If onFlagClicked throws, the view stays as it was.
    connect(cbFlagGruppi, &QCheckBox::clicked, this, [this](bool on) {
        ui::guarded([&] {
            if (onFlagClicked)
                onFlagClicked(on);
            SetupMUIGruppiNegozi(on);
        });
    });
    connect(aAggiungiGruppo, &QAction::triggered, this, [this] { ui::guarded([this] { AggiungiGruppo(); }); });
    connect(aModificaGruppo, &QAction::triggered, this, [this] { ui::guarded([this] { ModificaGruppo(); }); });
    connect(dgGruppi, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { ModificaGruppo(); }); });
    connect(aRimuoviGruppo, &QAction::triggered, this, [this] { ui::guarded([this] { RimuoviGruppo(); }); });
}

// Frees the embedded dialog while the page's members still exist, ahead of the child deletion in
// the QWidget destructor.
MuiGruppiNegoziPage::~MuiGruppiNegoziPage() { EmbedGruppiNegozi(false); }

void MuiGruppiNegoziPage::SetupMUIGruppiNegozi(bool flag)
{
    // A closed set counts as 0 groups, which leaves the choice to the flag alone.
    const int groups = gruppi_->isActive() ? gruppi_->recordCount() : 0;
    multi_ = IsMultiGroupView(flag, groups);
    pnlGruppi->setVisible(multi_);
    pnlSingolo->setVisible(!multi_);
    EmbedGruppiNegozi(!multi_);
}

void MuiGruppiNegoziPage::EmbedGruppiNegozi(bool embed)
{
    if (!embed) {
        // Deleting null is harmless, so this branch may run when nothing is embedded.
        delete embedded_.data();
        embedded_ = nullptr;
        return;
    }
    // A repeated call keeps the dialog already there instead of stacking a second one in the
    // layout.
    if (embedded_)
        return;
    embedded_ = new TdlgMUIGruppiNegozi(pnlSingolo);
    // Must come before show: it turns the dialog from a window into a plain child, and showEvent
    // looks at the same setting.
    embedded_->SetEmbedded(true);
    singoloLayout_->addWidget(embedded_);
    QCoreApplication::processEvents();
    embedded_->show();
    // The deals follow the group's row once read (the page read them with
    // its groups): read here only when they were not.
    if (db::DataSet* negozi = MuiNegoziDataSet(); !negozi->isActive())
        negozi->open();
}

bool MuiGruppiNegoziPage::InitGruppoNegozi()
{
    if (!gruppi_->isActive())
        gruppi_->open();
    if (!gruppi_->isEmpty())
        return false;
    // A number of zero or less means that none could be had, and no row is started.
    const int num = dm->Contratti_MUIGruppi_Num(dm->ContrattiDataSet()->asInt(QStringLiteral("CONTRATTO_ID")));
    if (num <= 0)
        return false;
    // CONTRATTO_ID comes from the contract row that the set follows, so only the group number is
    // filled in.
    gruppi_->append();
    try {
        gruppi_->setValue(QStringLiteral("CODICE_PROGR"), num);
        gruppi_->post();
    } catch (...) {
        // Takes the set out of insert before the error goes on to the caller; otherwise the
        // half-made row would stay pending.
        gruppi_->cancel();
        throw;
    }
    // The deals follow the group's key, which has just changed to that of the new group.
    ReopenDataSet(MuiNegoziDataSet());
    return true;
}

bool MuiGruppiNegoziPage::runGruppo(bool append)
{
    TdlgMUIGruppiNegozi dlg(this);
    db::DataSet* negozi = MuiNegoziDataSet();
    // Runs inside RunRowDialog once the row is in insert or edit. Answering false there cancels
    // the row without showing the dialog.
    const auto prepare = [&] {
        if (append) {
            const int num =
                dm->Contratti_MUIGruppi_Num(dm->ContrattiDataSet()->asInt(QStringLiteral("CONTRATTO_ID")));
            if (num <= 0)
                return false;
            gruppi_->setValue(QStringLiteral("CODICE_PROGR"), num);
        }
        // The group's deals, under its key.
        ReopenDataSet(negozi);
        // Comes after the number is set, so that a new group's code is among the values loaded.
        dlg.LoadRecord();
        return true;
    };
    // The deals are passed as a dependent set, so a cancelled run that wrote some of them reads
    // them again. The add action is the control disabled during an edit as well.
    return RunRowDialogFrom(aAggiungiGruppo,
                            {gruppi_, &dlg, append ? RowRun::Append : RowRun::Edit, prepare, {negozi}});
}

bool MuiGruppiNegoziPage::AggiungiGruppo()
{
    if (!gruppi_->isActive())
        gruppi_->open();
    return runGruppo(true);
}

bool MuiGruppiNegoziPage::ModificaGruppo()
{
    // A double click on the grid also ends here, so having no group to edit is an ordinary case.
    if (!gruppi_->isActive() || gruppi_->isEmpty())
        return false;
    return runGruppo(false);
}

void MuiGruppiNegoziPage::RimuoviGruppo()
{
    if (!gruppi_->isActive() || gruppi_->isEmpty())
        return;
    if (dm->ShowMessageYesNo(QStringLiteral("Eliminare il reggruppamento di negozi selezionato?")))
        DeleteMuiGruppoNegozi();
}

} // namespace qrv
