/*
 * Builds and runs the contract list window: toolbar, year tabs, grid and context menu over the
 * contracts dataset of dm. Creating, editing, deleting and downloading go to ContrattiFlows, which
 * reports back through functions set in the constructor. Changes of tab, combo or filter cell end
 * in RefreshList, which reopens the dataset with the current criteria. The dataset's row and the
 * grid's row follow each other, through the selection handler in buildGrid and through
 * currentChanged. The year is read from the selected tab, so BuildYears has to come before
 * RefreshList when the tabs may change.
 */
#include "register/contracts/list/TfrmContratti.h"
#include "core/ui/ListGrid.h"
#include "core/settings/ConfManager.h"
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/list/ContrattiGrid.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

namespace qrv {

namespace {

const QString kTipoAccordo = QString::fromLatin1(kTipoContrattoAccordo);
const QString kTipoAtto = QString::fromLatin1(kTipoContrattoRepertorio);
const QString kTipoScrittura = QString::fromLatin1(kTipoContrattoScrittura);

// The grid's columns, in order; the two number columns have a filter cell.
QVector<db::GridColumn> contrattiColumns()
{
    using F = db::GridColumn::Format;
    // The order matters beyond the display: the filter columns below and the bands in buildGrid
    // refer to these entries by position.
    return {
        {QStringLiteral("STATO"), QString(), F::Text},
        {QStringLiteral("FLAG_APPALTO"), QStringLiteral("Appalto"), F::Flag},
        {QStringLiteral("AVCP_L1902012"), QStringLiteral("L.190/2012"), F::Flag},
        {QStringLiteral("ANNO"), QStringLiteral("Anno"), F::Text},
        {QStringLiteral("DATA_CREAZIONE"), QStringLiteral("Creazione"), F::DateTime},
        {QStringLiteral("LK_UTENTE"), QStringLiteral("Utente"), F::Text},
        {QStringLiteral("LK_UFFICIO"), QStringLiteral("Ufficio"), F::Text},
        {QStringLiteral("LK_TIP_CONTRATTO"), QStringLiteral("Tipologia contratto"), F::Text},
        {QStringLiteral("DATA_CONTRATTO"), QStringLiteral("Data contratto"), F::Date},
        {QStringLiteral("NUMERO_CONTRATTO"), QStringLiteral("Numero"), F::Text},
        {QStringLiteral("NUMERO_CIG"), QStringLiteral("C.I.G."), F::Text},
        {QStringLiteral("DATA_INIZIO_CONTRATTO"), QStringLiteral("Inizio"), F::Date},
        {QStringLiteral("DATA_FINE_CONTRATTO"), QStringLiteral("Fine"), F::Date},
    };
}
// Counted from STATO as 0, NUMERO_CONTRATTO is 9 and NUMERO_CIG is 10; a column inserted before
// them shifts both numbers, and the bands as well.
constexpr int kColNumero = 9;
constexpr int kColCig = 10;

} // namespace

TfrmContratti::TfrmContratti(QWidget* parent, std::unique_ptr<ContrattiFileStore> files)
    : ui::ListFrame(QStringLiteral("frmContratti"), parent)
{
    ui::guarded([] { dm->ConfManager->LoadParamsOnce(); });
    const ContrattiHooks& hooks = contrattiHooks();
    // With an empty hook the dialog pointer stays null, and the rest of the window tests that
    // pointer to keep new and edit off.
    if (hooks.createEditor)
        dlgContratti = hooks.createEditor(this);
    dsmContratti = dm->CreateDataSetManager(dm->ContrattiDataSet(), dlgContratti, QStringLiteral("CONTRATTO_ID"));
    // Created before the toolbar and the context menu, which read its hooks while they are built.
    // The functions set below use buttons that do not exist yet; that works because they look them
    // up through this window when called, not now.
    flows_ = std::make_unique<ContrattiFlows>(dsmContratti, std::move(files));
    // Without a contract editor there is nothing to open: new and edit stay off.
    flows_->setNuovoEnabled = [this](bool on) { bNuovo->setEnabled(on && dlgContratti); };
    flows_->setModificaEnabled = [this](bool on) {
        aModifica->setEnabled(on && dlgContratti);
        mModifica->setEnabled(on && dlgContratti);
    };
    flows_->updateMenu = [this] { UpdateMenuItems(); };
    flows_->afterSaved = [this] { afterSaved(); };

    buildToolbar();
    tsYears = new QTabBar(this);
    tsYears->setObjectName(QStringLiteral("tsYears"));
    tsYears->setExpanding(false);
    tsYears->setDrawBase(true);
    body()->addWidget(tsYears);
    buildGrid();
    buildContextMenu();
    // Needs both the toolbar and the context menu, whose items it shows and hides; an empty kind
    // offers all three kinds.
    SetupPopupMenu(QString());

    BuildYears();
    connect(tsYears, &QTabBar::currentChanged, this, [this](int) {
        if (tsYears->signalsBlocked())
            return;
        // The hidden tab without a year gives -1; GestYear then keeps the last real year, so a
        // later BuildYears can select that tab again.
        if (const int y = GetYear(); y > 0)
            GestYear = y;
        ui::guarded([this] { RefreshList(); });
    });
    // The combos are filled before their signals are connected below, so that filling them does
    // not reload the list.
    ui::guarded([this] {
        FillComboUtenti(cbUsers, true);
        FillComboStati(cbStates);
    });
    // Entry 0 gets no icon; entries 1 to 3 get those of B, P and C, so entry 2 shows P. This
    // relies on FillComboStati adding the states in that order, and the count check covers a
    // shorter list.
    for (int i = 1; i < cbStates->count() && i <= 3; ++i)
        cbStates->setItemIcon(i, StatoIcon(QStringList{QStringLiteral("B"), QStringLiteral("P"), QStringLiteral("C")}
                                               .at(i - 1)));
    connect(cbStates, &QComboBox::currentIndexChanged, this, [this](int) { ui::guarded([this] { RefreshList(); }); });
    connect(cbUsers, &QComboBox::currentIndexChanged, this, [this](int) {
        ui::guarded([this] {
            // Stored first, because RefreshList takes the user from this field and not from the
            // combo.
            FilterUtenteID = GetSelectedUtenteID(cbUsers);
            RefreshList();
        });
    });
    SetProfile();
    if (!dlgContratti) {
        // No contract editor to open: new and edit stay off.
        for (QAction* a : {aModifica, mModifica, mNuovoAccordo, mNuovoAtto, mNuovaScrittura})
            a->setEnabled(false);
        bNuovo->setEnabled(false);
    }
    // Connected last, when the model, the grid and the menu items that currentChanged touches all
    // exist.
    connect(dm->ContrattiDataSet(), &db::DataSet::currentChanged, this, [this](int) { currentChanged(); });
    UpdateMenuItems();
}

TfrmContratti::~TfrmContratti()
{
    // The dataset is reached through dm and is not this window's own, so it must stop calling a
    // window that is being taken apart.
    disconnect(dm->ContrattiDataSet(), nullptr, this, nullptr);
    // The combos, tabs and header are still alive here; blocked, they cannot start a RefreshList
    // while the objects behind it go away, for instance when a filter cell loses the focus or the
    // user combo is cleared.
    cbUsers->blockSignals(true);
    cbStates->blockSignals(true);
    tsYears->blockSignals(true);
    dgHeader->blockSignals(true);
    // The flows hold a plain pointer to the dataset manager, so they go first; the manager was
    // given the dialog, so the dialog goes after it. The user combo's objects are released while
    // the combo still exists.
    flows_.reset();
    delete dsmContratti;
    delete dlgContratti.data();
    ClearComboObjects(cbUsers);
}

// ---------------------------------------------------------------------------
// Building

void TfrmContratti::buildToolbar()
{
    tbContratti = new QToolBar(this);
    tbContratti->setObjectName(QStringLiteral("tbContratti"));
    tbContratti->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbContratti->setIconSize(QSize(20, 20));
    QStyle* st = style();

    // Only built here; SetupPopupMenu decides whether the button opens this menu or creates one
    // fixed kind directly.
    pmNuovo = new QMenu(this);
    pmNuovo->addAction(QStringLiteral("Accordi in base all'artt. 15 L. 241/1990"), this,
                       [this] { NewContratto(kTipoAccordo, false); });
    pmNuovo->addAction(QStringLiteral("Atti repertorio comunale"), this, [this] { NewContratto(kTipoAtto, false); });
    pmNuovo->addAction(QStringLiteral("Scritture private"), this, [this] { NewContratto(kTipoScrittura, false); });
    bNuovo = new QToolButton(this);
    bNuovo->setObjectName(QStringLiteral("bNuovo"));
    bNuovo->setText(QStringLiteral("Nuovo"));
    bNuovo->setToolTip(QStringLiteral("Nuovo contratto"));
    bNuovo->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    bNuovo->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    connect(bNuovo, &QToolButton::clicked, this, [this] {
        // The kind is empty while the button offers the menu, and a click then creates nothing by
        // itself.
        if (!nuovoTipo_.isEmpty())
            NewContratto(nuovoTipo_, false);
    });
    // A widget in a toolbar is shown and hidden through the action returned here, not through the
    // widget itself; the user combo below is handled the same way.
    aNuovo = tbContratti->addWidget(bNuovo);

    aModifica = tbContratti->addAction(st->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Modifica"),
                                       this, [this] { EditContratto(); });
    aElimina = tbContratti->addAction(st->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Elimina"), this,
                                      [this] { DeleteContratto(); });
    aAggiorna = tbContratti->addAction(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Aggiorna"), this,
                                       [this] { Aggiorna(); });
    aAggiorna->setToolTip(QStringLiteral("Aggiorna i contratti visualizzati"));
    tbContratti->addSeparator();
    aStampa = tbContratti->addAction(st->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Stampa"),
                                     this, [this] {
                                         ui::guarded([this] { dm->PrintGrid(QStringLiteral("Contratti"), dgContr, true); });
                                     });
    aStampa->setToolTip(QStringLiteral("Stampa elenco visualizzato"));
    aEsporta = tbContratti->addAction(st->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Esporta"), this,
                                      [this] {
                                          ui::guarded([this] { dm->ExportGrid(dgContr, QStringLiteral("contratti.xls")); });
                                      });
    aEsporta->setToolTip(QStringLiteral("Esporta in formato excel l'elenco visualizzato"));
    tbContratti->addSeparator();

    pmWizard = new QMenu(this);
    pmWizard->addAction(QStringLiteral("Accordi in base all'artt. 15 L. 241/1990"), this,
                        [this] { NewContratto(kTipoAccordo, true); });
    pmWizard->addAction(QStringLiteral("Atti repertorio comunale"), this, [this] { NewContratto(kTipoAtto, true); });
    pmWizard->addAction(QStringLiteral("Scritture private"), this, [this] { NewContratto(kTipoScrittura, true); });
    bWizard = new QToolButton(this);
    bWizard->setObjectName(QStringLiteral("bWizard"));
    bWizard->setText(QStringLiteral("Procedura guidata"));
    bWizard->setToolTip(QStringLiteral("Procedura guidata per la creazione dell'adempimento"));
    bWizard->setIcon(st->standardIcon(QStyle::SP_ArrowForward));
    bWizard->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bWizard->setMenu(pmWizard);
    bWizard->setPopupMode(QToolButton::InstantPopup);
    // Decided once, when the toolbar is built: a wizard hook set on the flows afterwards does not
    // enable the button.
    bWizard->setEnabled(static_cast<bool>(flows_->hooks.execWizard));
    aWizard = tbContratti->addWidget(bWizard);

    aRegistro = tbContratti->addAction(st->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("Registro"),
                                       this, [this] {
                                           // The hook is read at the click, so the one set at that
                                           // moment runs, and an empty one is passed over.
                                           if (flows_->hooks.stampaRegistro)
                                               ui::guarded(flows_->hooks.stampaRegistro);
                                       });
    aRegistro->setEnabled(static_cast<bool>(flows_->hooks.stampaRegistro));
    tbContratti->addSeparator();

    cbStates = new QComboBox(this);
    cbStates->setObjectName(QStringLiteral("cbStates"));
    cbStates->setMinimumWidth(140);
    tbContratti->addWidget(cbStates);
    // The separator is kept in a member so that SetProfile can hide it together with the user
    // combo; otherwise a stray line would remain at the end of the bar.
    sepUsers = tbContratti->addSeparator();
    cbUsers = new QComboBox(this);
    cbUsers->setObjectName(QStringLiteral("cbUsers"));
    cbUsers->setMinimumWidth(200);
    aUsers = tbContratti->addWidget(cbUsers);
    body()->addWidget(tbContratti);
}

void TfrmContratti::buildGrid()
{
    dgContr = new QTableView(this);
    dgContr->setObjectName(QStringLiteral("dgContr"));
    // The model works directly on the contracts dataset, so reopening that dataset in RefreshList
    // changes the grid without a new model.
    model = new ContrattiModel(dm->ContrattiDataSet(), this);
    model->setColumns(contrattiColumns());
    dgHeader = new FilterHeaderView(dgContr);
    dgContr->setHorizontalHeader(dgHeader);
    dgContr->setModel(model);
    dgContr->setItemDelegate(new ContrattiItemDelegate(dgContr));
    // The first band covers the four columns from 3, ANNO to LK_UFFICIO; the second the six from
    // 7, LK_TIP_CONTRATTO to DATA_FINE_CONTRATTO. Columns 0 to 2 stand outside both.
    dgHeader->setBands({{3, 4, QStringLiteral("DATI INTERNI")}, {7, 6, QStringLiteral("DATI CONTRATTO")}});
    dgHeader->setFilterColumns({kColNumero, kColCig});
    dgContr->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgContr->setSelectionMode(QAbstractItemView::SingleSelection);
    dgContr->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgContr->setAlternatingRowColors(true);
    dgContr->verticalHeader()->setDefaultSectionSize(22);
    dgContr->verticalHeader()->setFixedWidth(14);
    dgContr->setWordWrap(false);
    // Columns as wide as their titles and contents; the room left goes to the long texts.
    ui::fitColumnsToContents(dgContr);
    dgContr->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dgContr, &QTableView::doubleClicked, this,
            [this](const QModelIndex&) { ui::guarded([this] { EditContratto(); }); });
    // The header only announces a change; the new texts are collected by GetSearchFields during
    // the reload.
    connect(dgHeader, &FilterHeaderView::filterChanged, this, [this] { ui::guarded([this] { RefreshList(); }); });
    // Has to follow setModel, which gives the table a new selection model; a connection made
    // earlier would stay on the old one.
    connect(dgContr->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [](const QModelIndex& current, const QModelIndex&) {
                db::DataSet* ds = dm->ContrattiDataSet();
                // The dataset follows the row chosen in the grid, but not while a record is being
                // edited, since moving would leave that record. The comparison with recNo also
                // ends the round trip when currentChanged itself moved the grid.
                if (current.isValid() && ds->isActive() && !ds->isEditing() && ds->recNo() != current.row())
                    ui::moveToChosenRow(ds, current.row());
            });
    // A reset clears the view's current index while the dataset still has a current row, so the
    // grid is put back on it.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { currentChanged(); });
    body()->addWidget(dgContr, 1);
}

void TfrmContratti::buildContextMenu()
{
    pmContratti = new QMenu(this);
    mNuovoAccordo = pmContratti->addAction(QStringLiteral("Nuovo accordo in base all'artt. 15 L. 241/1990"), this,
                                           [this] { NewContratto(kTipoAccordo, false); });
    mNuovoAtto = pmContratti->addAction(QStringLiteral("Nuovo atto repertorio comunale"), this,
                                        [this] { NewContratto(kTipoAtto, false); });
    mNuovaScrittura = pmContratti->addAction(QStringLiteral("Nuova scrittura privata"), this,
                                             [this] { NewContratto(kTipoScrittura, false); });
    pmContratti->addSeparator();
    mModifica = pmContratti->addAction(QStringLiteral("Modifica contratto"), this, [this] { EditContratto(); });
    mElimina = pmContratti->addAction(QStringLiteral("Elimina contratto"), this, [this] { DeleteContratto(); });
    mScaricaNonFirmato = pmContratti->addAction(QStringLiteral("Scarica file contratto non firmato"), this,
                                                [this] { ui::guarded([this] { flows_->ScaricaNonFirmato(); }); });
    mScaricaFirmato = pmContratti->addAction(QStringLiteral("Scarica file contratto firmato digitalmente"), this,
                                             [this] { ui::guarded([this] { flows_->ScaricaFirmato(); }); });
    pmContratti->addSeparator();
    pmDropBox = pmContratti->addMenu(QStringLiteral("Invia a DropBox"));
    // The action that stands for the whole submenu, kept so that UpdateMenuItems can disable the
    // submenu as one.
    mDropBox = pmDropBox->menuAction();
    mDropBoxNonFirmato = pmDropBox->addAction(QStringLiteral("Contratto non firmato"), this, [this] {
        ui::guarded([this] { flows_->InviaDropBox(QStringLiteral("FILE_ORIGINALE_CONTRATTO")); });
    });
    mDropBoxFirmato = pmDropBox->addAction(QStringLiteral("Contratto firmato digitalmente"), this, [this] {
        ui::guarded([this] { flows_->InviaDropBox(QStringLiteral("FILE_FIRMATO_CONTRATTO")); });
    });
    pmContratti->addSeparator();
    mConservazione = pmContratti->addAction(QStringLiteral("Invio in conservazione sostitutiva"), this,
                                            [this] { ui::guarded([this] { flows_->InvioConservazione(); }); });
    // Shown only where the program was given a preservation sender (the
    // deployment names the service).
    mConservazione->setVisible(bool(flows_->hooks.showParerSend));
    connect(dgContr, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmContratti->popup(dgContr->viewport()->mapToGlobal(pos)); });
}

// ---------------------------------------------------------------------------
// Interfaces

void TfrmContratti::SetupPopupMenu(const QString& ATipoContratto)
{
    // Everything is first put back to the neutral state, so the method can be called again with
    // another kind and nothing of the earlier choice remains.
    bNuovo->setMenu(nullptr);
    bNuovo->setPopupMode(QToolButton::DelayedPopup);
    nuovoTipo_.clear();
    mNuovoAccordo->setVisible(true);
    mNuovoAtto->setVisible(true);
    mNuovaScrittura->setVisible(true);
    if (ATipoContratto == kTipoScrittura || ATipoContratto == kTipoAtto || ATipoContratto == kTipoAccordo) {
        // With one of the three known kinds the button creates that kind at a click and the
        // context menu keeps only its entry. Any other value, the empty one included, takes the
        // branch below, where the button opens the menu of all three.
        nuovoTipo_ = ATipoContratto;
        mNuovoAccordo->setVisible(ATipoContratto == kTipoAccordo);
        mNuovoAtto->setVisible(ATipoContratto == kTipoAtto);
        mNuovaScrittura->setVisible(ATipoContratto == kTipoScrittura);
    } else {
        bNuovo->setMenu(pmNuovo);
        bNuovo->setPopupMode(QToolButton::InstantPopup);
    }
}

// The year on the selected tab, or -1 when there is no tab or its text is not a number, as with
// the hidden tab whose text is empty.
int TfrmContratti::GetYear() const
{
    const int i = tsYears->currentIndex();
    if (i < 0)
        return -1;
    bool ok = false;
    const int y = tsYears->tabText(i).toInt(&ok);
    return ok ? y : -1;
}

TSearchFieldsContr TfrmContratti::GetSearchFields() const
{
    // Takes the texts as they stand in the cells, so a number typed but not yet confirmed already
    // counts when something else reloads the list.
    return {dgHeader->filterText(kColNumero), dgHeader->filterText(kColCig)};
}

void TfrmContratti::SetProfile()
{
    // A user with profile "O" does not get the choice of user; any other profile does. Only the
    // visibility changes here, not FilterUtenteID.
    const bool operatore = UserLogged.profilo == QLatin1String("O");
    aUsers->setVisible(!operatore);
    sepUsers->setVisible(!operatore);
}

void TfrmContratti::BuildYears()
{
    // Removing, adding and selecting tabs would each reach the tab handler and reload the list.
    // With the signals blocked nothing reloads, so a caller that needs the new year's rows must
    // call RefreshList afterwards.
    const QSignalBlocker block(tsYears);
    while (tsYears->count() > 0)
        tsYears->removeTab(0);
    QList<int> years;
    db::Query q(dm->Database, dm->Transaction, QLatin1String(kContrattiYearsSql));
    q.execute();
    while (q.next())
        years << q.value(0).toInt();
    const YearTabs plan = PlanYearTabs(years, GestYear, QDate::currentDate().year());
    // Taken back from the plan, because with no year at all in the database the current year gets
    // a tab and becomes the selected one.
    GestYear = plan.gestYear;
    // A tab bar always has a current tab: the first, hidden one stands for
    // "no year selected" (the year filter is off and every year is shown).
    tsYears->addTab(QString());
    tsYears->setTabVisible(0, false);
    for (int y : plan.years)
        tsYears->addTab(QString::number(y));
    // The hidden tab at index 0 shifts the years by one. With 2025 and 2024 read and GestYear
    // 2024, the plan selects 1 and the tab is 2; a plan of -1 lands on tab 0, the hidden one.
    tsYears->setCurrentIndex(plan.selected + 1);
}

// True when the current contract's ANNO has no tab yet; without a current contract it answers
// false, so afterSaved leaves tabs and list alone.
bool TfrmContratti::CheckBuildYears() const
{
    db::DataSet* ds = dm->ContrattiDataSet();
    if (!ds->isActive() || ds->recNo() < 0)
        return false;
    const QString anno = QString::number(ds->asInt(QStringLiteral("ANNO")));
    // The loop may include the hidden tab: its empty text never equals a written number.
    for (int i = 0; i < tsYears->count(); ++i)
        if (tsYears->tabText(i) == anno)
            return false;
    return true;
}

void TfrmContratti::OpenData()
{
    // Cleared before the reload, because RefreshList chooses between the search and the normal
    // criteria by this flag.
    searchMode_ = false;
    tsYears->setVisible(true);
    RefreshList();
}

namespace {

// The row of the contract with that key among the first `rows` rows of the
// list (read as far as that, and no further); -1 when it is not there.
int rowAmongFirst(db::DataSet* ds, const QVariant& key, int rows)
{
    const int field = ds->fieldIndex(ds->keyField());
    // Both limits are tested anew at each step, since reading a value may fetch further rows; the
    // loop goes on as long as the row is there or more can be fetched.
    for (int r = 0; r < rows && (r < ds->fetchedCount() || ds->canFetchMore()); ++r) {
        const QVariant v = ds->valueAt(r, field);
        if (!v.isValid())
            break;
        if (v == key)
            return r;
    }
    return -1;
}

} // namespace

void TfrmContratti::RefreshList()
{
    db::DataSet* ds = dm->ContrattiDataSet();
    // Remembered before the dataset is reopened, because afterwards its current row belongs to the
    // new result.
    const QVariant key = ds->isActive() && ds->recNo() >= 0 ? ds->keyValue() : QVariant();
    // The current contract is looked for again down to where it was (and a
    // packet of rows more, for contracts added above it), never through the
    // whole new list: a contract the new filters leave out (another year's
    // tab) would otherwise read every row of it.
    const int rowBefore = key.isValid() ? ds->recNo() : 0;
    if (searchMode_) {
        // A reload during a search repeats the stored options and adds the grid's filter cells and
        // the state combo; year, user, kind and office stay out of it.
        dm->ContrattiOpen(false, false, GetSearchFields(), GetSelectedStato(cbStates), 0, 0, QString(), 0, &search_);
    } else {
        dm->ContrattiOpen(GetAPPALTI(), GetAVCP(), GetSearchFields(), GetSelectedStato(cbStates), FilterUtenteID,
                          GetYear(), FilterTipoContratto, FilterUfficioID, nullptr);
    }
    if (key.isValid() && !key.isNull()) {
        // At least one row more is examined even if the packet size is 0. A contract that was on
        // row 30 with a packet of 50 is looked for in rows 0 to 79.
        const int packet = std::max(ds->fetchPacket(), 1);
        if (const int row = rowAmongFirst(ds, key, rowBefore + packet); row >= 0)
            ds->moveTo(row);
    }
    // Runs whether or not the contract was found again, so that the grid and the menu items match
    // the row that is current now.
    currentChanged();
}

void TfrmContratti::ShowSearch(const TSearchPanelOptions& options)
{
    // The options are copied into the window because later reloads need them; the search mode
    // lasts until OpenData ends it.
    search_ = options;
    searchMode_ = true;
    tsYears->setVisible(false);
    setBandHtml(QStringLiteral("<p align=\"left\" style=\"font-size:9pt\"><b>Contratti: pannello di ricerca</b></p>"));
    // The search itself takes no state, year, kind, office, user or grid
    // filter; the query still limits operators and managers.
    dm->ContrattiOpen(false, false, TSearchFieldsContr{}, QString(), 0, 0, QString(), 0, &search_);
    currentChanged();
}

// ---------------------------------------------------------------------------
// Actions

void TfrmContratti::NewContratto(const QString& tipo, bool wizard)
{
    // The wizard's menu entries also arrive here, and their button depends only on the wizard
    // hook, so the missing editor has to be tested again.
    if (!dlgContratti)
        return;
    ui::guarded([&] { flows_->NewContratto(tipo, wizard); });
}

void TfrmContratti::EditContratto()
{
    db::DataSet* ds = dm->ContrattiDataSet();
    // A double click in the grid comes here without regard to the disabled edit actions, so the
    // editor and a non-empty list are checked at this point.
    if (!dlgContratti || !ds->isActive() || ds->isEmpty())
        return;
    ui::guarded([&] { flows_->EditContratto(); });
}

void TfrmContratti::DeleteContratto()
{
    ui::guarded([&] {
        // Reloads only after a real deletion; when the user declines, the list and its position
        // stay as they were. The year tabs are not rebuilt here, Aggiorna does that.
        if (flows_->EliminaContratto())
            RefreshList();
    });
}

void TfrmContratti::Aggiorna()
{
    ui::guarded([&] {
        // The tabs come first, since the reload reads its year from the one selected; their
        // signals are blocked meanwhile, so the list is loaded once.
        BuildYears();
        RefreshList();
    });
}

void TfrmContratti::UpdateMenuItems()
{
    const ContrattoMenuState m = MenuStateOf(dm->ContrattiDataSet());
    mScaricaNonFirmato->setEnabled(m.scaricaNonFirmato);
    mScaricaFirmato->setEnabled(m.scaricaFirmato);
    // The submenu needs both something to send and a sender. Its two entries follow their own
    // files, so a contract with only the unsigned file leaves the signed entry off.
    mDropBox->setEnabled(m.inviaDropBox && static_cast<bool>(flows_->hooks.sendDropBoxFile));
    mDropBoxNonFirmato->setEnabled(m.scaricaNonFirmato);
    mDropBoxFirmato->setEnabled(m.scaricaFirmato);
    // The preservation service takes the signed file.
    mConservazione->setEnabled(m.scaricaFirmato);
}

void TfrmContratti::afterSaved()
{
    // When the saved contract's year already has a tab, neither tabs nor list are touched.
    if (!CheckBuildYears())
        return;
    db::DataSet* ds = dm->ContrattiDataSet();
    const QDate date = ds->asDate(QStringLiteral("DATA_CONTRATTO"));
    // Set before BuildYears, which selects the tab by it. The contract's date decides when it is
    // valid, otherwise ANNO. Both are read before the reload, while the dataset still stands on
    // the saved contract.
    GestYear = date.isValid() ? date.year() : ds->asInt(QStringLiteral("ANNO"));
    BuildYears();
    // Called explicitly, because BuildYears selects the new tab with the signals blocked.
    RefreshList();
}

void TfrmContratti::currentChanged()
{
    db::DataSet* ds = dm->ContrattiDataSet();
    // A closed dataset counts as having no row, which leaves the grid's selection alone while the
    // menu is still updated.
    const int row = ds->isActive() ? ds->recNo() : -1;
    // The model may not hold the dataset's row yet, hence the upper limit. The index is set only
    // when the row differs; the selection handler then finds both rows equal and does not move the
    // dataset again.
    if (row >= 0 && row < model->rowCount() && dgContr->currentIndex().row() != row)
        dgContr->setCurrentIndex(model->index(row, 0));
    UpdateMenuItems();
}

// Gives callers the window as a plain ListFrame, with the file store left to the constructor's
// default; the parent passed in owns the new window.
ui::ListFrame* CreateFrmContratti(QWidget* parent) { return new TfrmContratti(parent); }

} // namespace qrv
