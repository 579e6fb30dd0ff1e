/*
 * Edits one deal group and the list of its deals, as a modal dialog or as a panel embedded in a
 * page. The binder carries the group's values between the current row and the header fields:
 * LoadRecord shows them, StoreRecord writes them back. In the modal case the caller puts the group
 * in insert or edit beforehand and posts it after acceptance; CheckGruppo only stores, checks and
 * accepts. Deals are added and edited through a further dialog, each run under its own savepoint.
 */
#include "register/mui/TdlgMUIGruppiNegozi.h"
#include "core/storage/Deletes.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "core/util/Amounts.h"
#include "register/widgets/DialogConventions.h"
#include "register/mui/MuiNegoziDataSets.h"
#include "register/mui/MuiRowDialog.h"
#include "register/mui/MuiWidgets.h"
#include "register/mui/TdlgMUINegozi.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace qrv {

// An empty list means that the check passed; each line is a message for the user.
QStringList CheckGruppoLines(int negozi)
{
    QStringList lines;
    if (negozi <= 0)
        lines << QStringLiteral("Inserire almeno un negozio nel gruppo selezionato;");
    return lines;
}

// Reads the rows again under the master's present key. A set that was closed ends up open, and
// null is ignored.
void ReopenDataSet(db::DataSet* ds)
{
    if (!ds)
        return;
    ds->close();
    ds->open();
}

// The binder is built from gruppi_ in the initialiser list, so gruppi_ must be declared before
// binder_ in the class.
TdlgMUIGruppiNegozi::TdlgMUIGruppiNegozi(QWidget* parent)
    : QDialog(parent), gruppi_(MuiGruppiNegoziDataSet()), negozi_(MuiNegoziDataSet()),
      binder_(new db::FieldBinder(*gruppi_))
{
    EnsureMuiNegoziDataSets();
    setObjectName(QStringLiteral("dlgMUIGruppiNegozi"));
    setWindowTitle(QStringLiteral("Gestione negozi dell'atto"));
    auto* main = new QVBoxLayout(this);

    pnlHeader = new QWidget(this);
    pnlHeader->setObjectName(QStringLiteral("pnlHeader"));
    auto* head = new QGridLayout(pnlHeader);
    head->setContentsMargins(0, 0, 0, 0);
    eGruppoId = new QLineEdit(pnlHeader);
    eGruppoId->setReadOnly(true);
    eGruppoId->setMaximumWidth(120);
    mAnnotazioni = new QPlainTextEdit(pnlHeader);
    mAnnotazioni->setMaximumHeight(70);
    eValore = MakeAmountEdit(pnlHeader);
    eValore->setMaximumWidth(180);
    head->addWidget(new QLabel(QStringLiteral("Gruppo ID."), pnlHeader), 0, 0);
    head->addWidget(eGruppoId, 0, 1, Qt::AlignLeft);
    head->addWidget(new QLabel(QStringLiteral("Annotazioni "), pnlHeader), 1, 0, Qt::AlignTop);
    head->addWidget(mAnnotazioni, 1, 1);
    auto* lblValore = new QLabel(QStringLiteral("Valore:"), pnlHeader);
    lblValore->setBuddy(eValore);
    head->addWidget(lblValore, 2, 0);
    head->addWidget(eValore, 2, 1, Qt::AlignLeft);
    head->setColumnStretch(1, 1);
    main->addWidget(pnlHeader);

    tbNegozi = new QToolBar(this);
    tbNegozi->setToolButtonStyle(Qt::ToolButtonTextOnly);
    aAggiungiNegozio = tbNegozi->addAction(QStringLiteral("Aggiungi negozio"));
    aModificaNegozio = tbNegozi->addAction(QStringLiteral("Modifica"));
    aRimuoviNegozio = tbNegozi->addAction(QStringLiteral("Rimuovi"));
    main->addWidget(tbNegozi);

    using F = db::GridColumn::Format;
    // Each band gives its first column and its span: "Negozio" covers columns 0 and 1, "Importo"
    // covers the two amounts at 5 and 6. Both must follow any change to the columns.
    dgNegozi = MakeMuiGrid(this, negozi_,
                           {{QStringLiteral("CODICE_NEGOZIO"), QStringLiteral("Codice"), F::Text},
                            {QStringLiteral("LK_NEGOZIO_DESCR"), QStringLiteral("Descrizione"), F::Text},
                            {QStringLiteral("ESENTE"), QStringLiteral("Esente"), F::Flag},
                            {QStringLiteral("SOGG_IVA"), QStringLiteral("Sogg. IVA"), F::Flag},
                            {QStringLiteral("SOSPESO"), QStringLiteral("Sospeso"), F::Flag},
                            {QStringLiteral("IMPONIBILE_REGISTRO"), QStringLiteral("Regsitro"), F::Amount},
                            {QStringLiteral("IPONIBILE_IPOCATASTALE"), QStringLiteral("Ipocatastale"), F::Amount}},
                           {{0, 2, QStringLiteral("Negozio")}, {5, 2, QStringLiteral("Importo")}});
    dgNegozi->setObjectName(QStringLiteral("dgNegozi"));
    main->addWidget(dgNegozi, 1);

    pnlButtons = new QWidget(this);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    auto* buttons = new QHBoxLayout(pnlButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The buttons are children of pnlButtons, so SetEmbedded can hide them together.
    SalvaAnnullaBar(pnlButtons, bSalva, bAnnulla, buttons);
    main->addWidget(pnlButtons);
    resize(820, 520);

    // Group 3 shows here as N000003, with six digits where the page's list has five.
    binder_->bindCustom(
        QStringLiteral("CODICE_PROGR"),
        [this](const QVariant& v) { eGruppoId->setText(v.isNull() ? QString() : FormatCodiceGruppo(v.toInt(), 6)); },
        [] { return QVariant(); });
    // The field's reader above gives back only a null value; read-only keeps that null from
    // replacing the group's number on store.
    binder_->setReadOnly(QStringLiteral("CODICE_PROGR"));
    binder_->bind(mAnnotazioni, QStringLiteral("ANNOTAZIONI"));
    eValore->bindTo(*binder_, QStringLiteral("VALORE_COMPLESSIVO"));

    connect(aAggiungiNegozio, &QAction::triggered, this, [this] { ui::guarded([this] { AggiungiNegozio(); }); });
    connect(aModificaNegozio, &QAction::triggered, this, [this] { ui::guarded([this] { ModificaNegozio(); }); });
    connect(dgNegozi, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { ModificaNegozio(); }); });
    connect(aRimuoviNegozio, &QAction::triggered, this, [this] { ui::guarded([this] { RimuoviNegozio(); }); });
    // Saving goes through the checks and does not accept directly, while "Annulla" rejects at once
    // and leaves the row's cancel and the rollback to RunRowDialog.
    connect(bSalva, &QPushButton::clicked, this, [this] { ui::guarded([this] { CheckGruppo(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
}

// The binder is deleted by hand here, while the fields bound to it still exist; the child widgets
// go later, in the base destructor.
TdlgMUIGruppiNegozi::~TdlgMUIGruppiNegozi() { delete binder_; }

void TdlgMUIGruppiNegozi::SetEmbedded(bool embedded)
{
    embedded_ = embedded;
    // A QDialog is a window even when it has a parent; this flag makes it a child that a layout
    // can place. Changing the flags can hide the widget, so it has to be shown afterwards.
    if (embedded)
        setWindowFlags(Qt::Widget);
    // Embedded, only the deals' toolbar and grid remain, and the caller gets no "Salva" or
    // "Annulla" from this dialog.
    pnlHeader->setVisible(!embedded);
    pnlButtons->setVisible(!embedded);
}

void TdlgMUIGruppiNegozi::showEvent(QShowEvent* event)
{
    // The embedded form has its header hidden, so there is nothing to load into view.
    if (!embedded_)
        LoadRecord();
    QDialog::showEvent(event);
}

void TdlgMUIGruppiNegozi::LoadRecord()
{
    // A recNo below 0 means no current row; the fields then keep what they show.
    if (gruppi_->isActive() && (gruppi_->recNo() >= 0))
        binder_->load();
}

void TdlgMUIGruppiNegozi::StoreRecord()
{
    // Outside insert or edit the typed values are silently left out, since the row cannot take
    // them.
    if (gruppi_->isEditing())
        binder_->store();
}

bool TdlgMUIGruppiNegozi::runNegozio(bool append)
{
    TdlgMUINegozi dlg(this);
    db::DataSet* danti = MuiNegoziDaDataSet(QStringLiteral("D"));
    db::DataSet* aventi = MuiNegoziDaDataSet(QStringLiteral("A"));
    db::DataSet* tass = MuiNegoziTassDataSet();
    // Called by RunRowDialog when the deal is already in insert or edit, so the three sets reopen
    // under that deal and not under the one selected before.
    const auto prepare = [&] {
        // The deal's parties and tax lines, under its key.
        for (db::DataSet* d : {danti, aventi, tass})
            ReopenDataSet(d);
        dlg.LoadRecord();
        return true;
    };
    // In a modal run this savepoint lies inside the group's own, so cancelling the group also
    // takes back deals already saved here. The three sets are read again after a cancelled deal
    // that wrote to them.
    return RunRowDialogFrom(aAggiungiNegozio, {negozi_, &dlg, append ? RowRun::Append : RowRun::Edit, prepare,
                                               {danti, aventi, tass}});
}

bool TdlgMUIGruppiNegozi::AggiungiNegozio()
{
    // A group still being inserted is accepted even with recNo below 0, so deals can be added
    // before the group itself is posted.
    if (!gruppi_->isActive() || (gruppi_->recNo() < 0 && !gruppi_->isEditing()))
        return false;
    return runNegozio(true);
}

bool TdlgMUIGruppiNegozi::ModificaNegozio()
{
    // Also reached by a double click on the grid, possibly with no deal in it.
    if (!negozi_->isActive() || negozi_->isEmpty())
        return false;
    return runNegozio(false);
}

void TdlgMUIGruppiNegozi::RimuoviNegozio()
{
    if (!negozi_->isActive() || negozi_->isEmpty())
        return;
    if (dm->ShowMessageYesNo(QStringLiteral("Eliminare il negozio selezionato?")))
        DeleteMuiNegozio();
}

bool TdlgMUIGruppiNegozi::CheckGruppo()
{
    // Stores before checking, so the row holds the typed values when the caller posts it. If a
    // check fails, the dialog stays open and the row stays in edit.
    StoreRecord();
    // An amount typed that cannot be read is told first, and alone.
    QStringList lines = InvalidAmountLines(this);
    // The deal count is checked only once the amounts can be read. A closed set counts as 0 deals
    // and so fails.
    if (lines.isEmpty())
        lines = CheckGruppoLines(negozi_->isActive() ? negozi_->recordCount() : 0);
    if (!PassHardChecks(lines))
        return false;
    // Ends the modal run with Accepted, which is what makes RunRowDialog post the group and
    // release its savepoint.
    accept();
    return true;
}

} // namespace qrv
