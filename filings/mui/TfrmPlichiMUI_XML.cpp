/*
 * Lists the M.U.I. envelopes and runs their editor, keeping the main database, the file storage
 * and the written files in step. The toolbar, a double click or a queued request for a given
 * contract leads to NewPlico or beditClick, and from there to EditCommittingTogether, which opens
 * the editor through the data set manager and settles both databases. The manager's callbacks fill
 * a new row, load the dialog and tell it whether its files stay. FContrattoID,
 * FPlicoIntegrativoDebito and FileStorageActive carry the request to those callbacks, so they are
 * set before the manager runs.
 */
#include "filings/mui/TfrmPlichiMUI_XML.h"
#include "core/db/Transaction.h"

#include "core/settings/ConfManager.h"
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/FilingLists.h"
#include "filings/mui/PlichiMUIData.h"
#include "filings/mui/TdlgPlichiMUI_XML.h"
#include "register/contracts/list/ContrattiFlows.h"

#include <QtDebug>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace qrv {

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");

// The envelope grid: the state as an image, the kind in words, drafts in
// bold and the others in grey, a debt-integration kind white on red.
class PlichiGridModel : public db::DataSetModel {
public:
    using db::DataSetModel::DataSetModel;
    // The specific rules come before the general ones: the white text of a debt integration is
    // returned before the grey of a non-draft, so a row with state "C" and kind "I" is still white
    // on red in the kind column. A kind other than "I", null included, reads REGISTRAZIONE.
    QVariant data(const QModelIndex& index, int role) const override
    {
        db::DataSet* ds = dataSet();
        if (!index.isValid() || !ds || index.row() >= ds->fetchedCount())
            return {};
        const QString field = columns().at(index.column()).field;
        const QString stato = ds->valueAt(index.row(), ds->fieldIndex(QStringLiteral("STATO"))).toString();
        const bool integr = ds->valueAt(index.row(), ds->fieldIndex(QStringLiteral("PLICO_TIPO"))).toString()
                            == QLatin1String("I");
        if (field == QLatin1String("STATO")) {
            if (std::optional<QVariant> v = StatoCellData(stato, stato != QLatin1String("B"), role))
                return *v;
        }
        if (field == QLatin1String("PLICO_TIPO")) {
            if (role == Qt::DisplayRole)
                return integr ? QStringLiteral("INTEGRAZ. DEBITO") : QStringLiteral("REGISTRAZIONE");
            if (integr && role == Qt::BackgroundRole)
                return QColor(Qt::red);
            if (integr && role == Qt::ForegroundRole)
                return QColor(Qt::white);
        }
        if (role == Qt::FontRole && stato == QLatin1String("B")) {
            QFont f;
            f.setBold(true);
            return f;
        }
        if (role == Qt::ForegroundRole && stato != QLatin1String("B"))
            return QColor(Qt::darkGray);
        return db::DataSetModel::data(index, role);
    }
};

} // namespace

// Builds the grid and one editor dialog that is reused for all envelopes, with the manager's
// callbacks tied to it. Since the dialog outlives a single editing, the callbacks set NewRecord
// and FileStorageActive again for each run.
TfrmPlichiMUI_XML::TfrmPlichiMUI_XML(QWidget* parent) : ui::ListFrame(QStringLiteral("frmPlichiMUI_XML"), parent)
{
    setBandHtml(QStringLiteral("<b>Gestione plichi M.U.I. (XML)</b>"));
    if (dm->ConfManager)
        dm->ConfManager->LoadParams();
    db::DataSet* plichi = PlicoMUIDataSet();
    PlicoMUIContrattiDataSet();

    toolbar = new QToolBar(this);
    actElimina = toolbar->addAction(QStringLiteral("Elimina"));
    bNuovo = new QToolButton(toolbar);
    bNuovo->setText(QStringLiteral("Nuovo Plico"));
    bNuovo->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menuNuovo = new QMenu(bNuovo);
    actNuovoRegistrazione = menuNuovo->addAction(QStringLiteral("Nuovo plico per registrazione contratto"));
    actNuovoIntegrazione = menuNuovo->addAction(QStringLiteral("Nuovo plico per integrazione debito"));
    bNuovo->setMenu(menuNuovo);
    toolbar->addWidget(bNuovo);
    actModifica = toolbar->addAction(QStringLiteral("Modifica"));
    auto* bApri = new QToolButton(toolbar);
    bApri->setText(QStringLiteral("Apri..."));
    bApri->setPopupMode(QToolButton::InstantPopup);
    auto* menuApri = new QMenu(bApri);
    QAction* actApriPlichi = menuApri->addAction(QStringLiteral("Apri cartella plichi XML"));
    QAction* actApriFirmati = menuApri->addAction(QStringLiteral("Apri cartella file firmati digitalmente"));
    bApri->setMenu(menuApri);
    toolbar->addWidget(bApri);
    QAction* actStampa = toolbar->addAction(QStringLiteral("Stampa elenco"));
    QAction* actEsporta = toolbar->addAction(QStringLiteral("Esporta XLS"));
    actAggiorna = toolbar->addAction(QStringLiteral("Aggiorna"));
    AddUserStateFilters(toolbar, cbUtenti, cbStati);
    body()->addWidget(toolbar);

    grid = new QTableView(this);
    ui::setupListGrid(grid);
    model = new PlichiGridModel(plichi, this);
    model->setColumns({{QStringLiteral("STATO"), QStringLiteral("St.")},
                       {QStringLiteral("PLICO_TIPO"), QStringLiteral("Tipo")},
                       {QStringLiteral("LK_UTENTE"), QStringLiteral("Utente")},
                       {QStringLiteral("LK_UFFICIO"), QStringLiteral("Ufficio")},
                       {QStringLiteral("DATATIME_CREAZIONE"), QStringLiteral("Data creazione"), db::GridColumn::Format::Date},
                       {QStringLiteral("PROGR"), QStringLiteral("Nr. invio")},
                       {QStringLiteral("LK_BANCA"), QStringLiteral("Convenzione bancaria")}});
    grid->setModel(model);
    ui::followDataSet(grid, plichi);
    ui::fitColumnsToContents(grid);
    body()->addWidget(grid, 1);

    dlg = new TdlgPlichiMUI_XML(this);
    dsmPlichiMUI = dm->CreateDataSetManager(plichi, dlg, QStringLiteral("PLICHI_MUI_ID"));
    dsmPlichiMUI->setParent(this);
    // The contract rows are closed and reopened so that the dialog starts from freshly read ones.
    dsmPlichiMUI->OnCreateDialog = [this](TIBDataSetManager&, db::DataSet*) {
        ReloadUtenti();
        db::DataSet* righe = PlicoMUIContrattiDataSet();
        righe->close();
        righe->open();
        dlg->FileStorageActive = FileStorageActive;
    };
    // The defaults go in first because PrepareShow copies the row into the controls; the other way
    // round the dialog would show the row without them.
    dsmPlichiMUI->OnAfterAppend = [this](TIBDataSetManager&, db::DataSet* ds) {
        initNewRec(*ds);
        dlg->NewRecord = true;
        dlg->PrepareShow();
    };
    // The storage database follows the year kept in the envelope, not today's: one created in 2023
    // and edited in 2025 selects 2023.
    dsmPlichiMUI->OnBeforeEdit = [this](TIBDataSetManager&, db::DataSet* ds) {
        if (FileStorageActive)
            dm->FileStorage->SelectDB(ds->asInt(QStringLiteral("DBYEAR")));
    };
    dsmPlichiMUI->OnAfterEdit = [this](TIBDataSetManager&, db::DataSet*) {
        dlg->NewRecord = false;
        dlg->PrepareShow();
    };
    // The envelope files written by the editing stay only with a committed
    // save: kept here when the manager committed, else where both databases
    // are committed together (EditCommittingTogether).
    dsmPlichiMUI->OnAfterPost = [this](TIBDataSetManager& m, db::DataSet*) {
        if (m.UseTransaction)
            dlg->FinishEditing(true);
    };
    // A failed post and a cancel both count as not kept. EditCommittingTogether may report the
    // outcome again once the manager returns, so FinishEditing has to bear a second call.
    dsmPlichiMUI->OnPostError = [this](TIBDataSetManager&, db::DataSet*, bool&) { dlg->FinishEditing(false); };
    dsmPlichiMUI->OnCancel = [this](TIBDataSetManager&, db::DataSet*, bool&) { dlg->FinishEditing(false); };

    FollowUserStateFilters(cbUtenti, cbStati, FillComboStatiPlichi, this, [this] { reopen(); });
    FContrattoID = 0;

    connect(actElimina, &QAction::triggered, this, [this] { ui::guarded([this] { Elimina(); }); });
    connect(bNuovo, &QToolButton::clicked, this, [this] { ui::guarded([this] { NewPlico(QString()); }); });
    connect(actNuovoRegistrazione, &QAction::triggered, this, [this] { ui::guarded([this] { NewPlico(QString()); }); });
    connect(actNuovoIntegrazione, &QAction::triggered, this,
            [this] { ui::guarded([this] { NewPlico(QStringLiteral("I")); }); });
    connect(actModifica, &QAction::triggered, this, [this] { ui::guarded([this] { beditClick(); }); });
    connect(grid, &QTableView::doubleClicked, this, [this] { ui::guarded([this] { beditClick(); }); });
    connect(actApriPlichi, &QAction::triggered, this,
            [] { ui::shell().openFile(LocalSettings.Directory.FilePlichiMUI_XMLDir); });
    connect(actApriFirmati, &QAction::triggered, this,
            [] { ui::shell().openFile(LocalSettings.Directory.FileSignedDir); });
    connect(actStampa, &QAction::triggered, this,
            [this] { ui::guarded([this] { dm->PrintGrid(QStringLiteral("PLICHI M.U.I."), grid, false); }); });
    connect(actEsporta, &QAction::triggered, this,
            [this] { ui::guarded([this] { dm->ExportGrid(grid, QStringLiteral("PLICH_MUI.xls")); }); });
    connect(actAggiorna, &QAction::triggered, this, [this] { ui::guarded([this] { Aggiorna(); }); });
}

TfrmPlichiMUI_XML::~TfrmPlichiMUI_XML() = default;

void TfrmPlichiMUI_XML::reopen() { PlichiMUIOpen(GetSelectedStatoBC(cbStati), FilterUtenteID, FilterPlichiUfficioID); }

void TfrmPlichiMUI_XML::OpenData()
{
    reopen();
    postPlicoCreate();
}

void TfrmPlichiMUI_XML::showEvent(QShowEvent* event)
{
    ui::ListFrame::showEvent(event);
    postPlicoCreate();
}

// Goes through the event queue so that the editor opens after the frame's show event has ended and
// not inside it. createPosted_ stays set until the queued call arrives, so OpenData followed by
// showEvent opens one editor. The target is looked up by name at run time: renaming OnPlicoCreate
// means changing the string too.
void TfrmPlichiMUI_XML::postPlicoCreate()
{
    if (FContrattoID <= 0 || createPosted_)
        return;
    createPosted_ = true;
    QMetaObject::invokeMethod(this, "OnPlicoCreate", Qt::QueuedConnection, Q_ARG(int, FContrattoID));
}

// The flag is cleared first so that a later request can be posted. FContrattoID takes precedence;
// the id carried by the call is used only when the field was emptied meanwhile.
void TfrmPlichiMUI_XML::OnPlicoCreate(int contrattoId)
{
    createPosted_ = false;
    if (contrattoId > 0 && FContrattoID <= 0)
        FContrattoID = contrattoId;
    if (FContrattoID > 0)
        ui::guarded([this] { NewPlico(QString()); });
    // initNewRec normally empties the field; this covers a run that never reached it, so the
    // contract does not slip into the next new envelope.
    FContrattoID = 0;
}

void TfrmPlichiMUI_XML::initNewRec(db::DataSet& ds)
{
    const int year = QDate::currentDate().year();
    ds.setValue(QStringLiteral("DBYEAR"), year);
    if (dm->FileStorage)
        dm->FileStorage->SelectDB(year);
    ds.setValue(QStringLiteral("DISABILITA_PAGAMENTO_TELEMATICO"), QStringLiteral("N"));
    ds.setValue(QStringLiteral("DATATIME_CREAZIONE"), QDateTime::currentDateTime());
    ds.setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
    ds.setValue(QStringLiteral("PROGR"), PlichiMUI_Get_Num_Prog());
    // With exactly one office in the lookup that one is taken; with none or several, the office of
    // the list's filter.
    db::DataSet* uffici = dm->IBqrUfficiLookup;
    if (uffici && uffici->isActive() && uffici->recordCount() == 1)
        ds.setValue(QStringLiteral("UFFICIO_ID"), uffici->valueAt(0, uffici->fieldIndex(QStringLiteral("UFFICIO_ID"))));
    else
        ds.setValue(QStringLiteral("UFFICIO_ID"), FilterPlichiUfficioID);
    if (dm->ConfManager) {
        ds.setValue(QStringLiteral("BANCA_ID"), dm->ConfManager->BancaID);
        ds.setValue(QStringLiteral("PUBBLICO_UFFICIALE_ID"), dm->ConfManager->SegretarioID);
    }
    ds.setValue(QStringLiteral("STATO"), QStringLiteral("B"));
    ds.setValue(QStringLiteral("PLICO_TIPO"), FPlicoIntegrativoDebito ? QVariant(QStringLiteral("I")) : QVariant());
    ds.setValue(QStringLiteral("I_FLAG_IMPORTI_AGG"), QStringLiteral("N"));
    ds.setValue(QStringLiteral("SEGRETARIO_ACCETTAZIONE_PEC"), QStringLiteral("N"));
    if (FContrattoID > 0) {
        db::DataSet* righe = PlicoMUIContrattiDataSet();
        const int plicoId = ds.asInt(QStringLiteral("PLICHI_MUI_ID"));
        // The contract row is posted while the envelope itself is still being edited, so
        // PLICHI_MUI_ID must already hold the new key, and a cancel relies on the rollback to
        // remove the row.
        const int nord = PlichiMUI_Num_Ord(plicoId);
        if (nord > 0) {
            righe->append();
            righe->setValue(QStringLiteral("PLICHI_MUI_ID"), plicoId);
            righe->setValue(QStringLiteral("NORD"), nord);
            righe->setValue(QStringLiteral("CONTRATTO_ID"), FContrattoID);
            righe->post();
            righe->refresh();
        }
        FContrattoID = 0;
    }
}

// Returns the key of the stored envelope, or 0 or less when none was stored. The commands for a
// new envelope are off while the editor runs and come back on even when an exception passes
// through.
int TfrmPlichiMUI_XML::NewPlico(const QString& tipo)
{
    FileStorageActive = false;
    bNuovo->setEnabled(false);
    actNuovoRegistrazione->setEnabled(false);
    actNuovoIntegrazione->setEnabled(false);
    FPlicoIntegrativoDebito = tipo == QLatin1String("I");
    int key = 0;
    try {
        key = WithUserUffici(QString(), [this] { return EditCommittingTogether(true); });
    } catch (...) {
        bNuovo->setEnabled(true);
        actNuovoRegistrazione->setEnabled(true);
        actNuovoIntegrazione->setEnabled(true);
        throw;
    }
    bNuovo->setEnabled(true);
    actNuovoRegistrazione->setEnabled(true);
    actNuovoIntegrazione->setEnabled(true);
    return key;
}

// Drafts ("B") get the plain editing, every other state the one that first begins a file storage
// transaction. A closed or empty list gives 0.
int TfrmPlichiMUI_XML::beditClick()
{
    db::DataSet* ds = PlicoMUIDataSet();
    if (!ds->isActive() || ds->isEmpty())
        return 0;
    return ds->asString(QStringLiteral("STATO")) == QLatin1String("B") ? EditPlico() : EditPlicoFileStorage();
}

int TfrmPlichiMUI_XML::EditPlico()
{
    return WithUserUffici(QString(), [this] {
        FileStorageActive = false;
        return EditCommittingTogether(false);
    });
}

// BeginTrans comes first, and ending that transaction is left to EditCommittingTogether, which
// settles it together with the main database. The flag is raised before the editor opens, since
// OnCreateDialog and OnBeforeEdit read it, and lowered again on both ways out of the editing.
int TfrmPlichiMUI_XML::EditPlicoFileStorage()
{
    if (!dm->FileStorage || !dm->FileStorage->BeginTrans()) {
        ui::showWarning(QStringLiteral("Errore durante l'inizializzazione"), kAttenzione);
        return 0;
    }
    FileStorageActive = true;
    int key = 0;
    try {
        key = WithUserUffici(QString(), [this] { return EditCommittingTogether(false); });
    } catch (...) {
        FileStorageActive = false;
        throw;
    }
    FileStorageActive = false;
    return key;
}

namespace {
// Nothing of the save is stored: the engine's reason and, when a connection
// was lost, how to get it back.
QString notSavedText()
{
    // The reason comes from the last commit attempt, so this is called right after a failure,
    // before another commit is tried.
    return dm->WithConnectionLostHint(
        QStringLiteral("Errore durante il salvataggio del plico: nessuna modifica è stata salvata."),
        dm->FileStorage->LastCommitError);
}
} // namespace

// Three endings are possible: a key of 0 or less, so both databases are rolled back; a save
// already committed by "Salva" inside the window; or a row posted without that commit, which is
// then made here. A save refused once and accepted on the second try ends as the second case,
// because a positive key skips the rollback and committedInEditor is tested before the commit
// here.
int TfrmPlichiMUI_XML::EditCommittingTogether(bool append)
{
    // Without a file storage there is nothing to commit together, so UseTransaction is left alone
    // and OnAfterPost settles the files.
    if (!dm->FileStorage)
        return append ? dsmPlichiMUI->Append() : dsmPlichiMUI->Edit();
    db::Transaction& main = dm->Transaction;
    // A failed rollback of the main database is logged and not passed on, so the storage is rolled
    // back all the same; the result speaks for the storage alone.
    const auto rollbackBoth = [&] {
        try {
            main.rollbackRetaining();
        } catch (const std::exception& e) {
            qWarning("envelope: rollback failed: %s", e.what());
        }
        return dm->FileStorage->RollbackTrans();
    };
    // The save is committed from inside the editor, which stays open when
    // the database refuses it and the work is still there.
    bool committedInEditor = false;
    bool refusedInEditor = false;
    // The function refers to local variables of this run, which is why it is taken out of the
    // dialog on both paths after the editor returns.
    dlg->CommitSave = [&] {
        {
            ui::WaitCursorGuard wait;
            committedInEditor = dm->FileStorage->CommitTransWith(main, true);
        }
        if (committedInEditor)
            return SaveCommit::Committed;
        refusedInEditor = true;
        // LastCommitKept separates a refusal that left the work in place, where "Salva" can be
        // tried again, from a loss, where there is nothing left to store.
        if (dm->FileStorage->LastCommitKept) {
            ui::showWarning(dm->WithConnectionLostHint(
                                QStringLiteral("Il plico non è stato salvato: il database ha rifiutato il salvataggio.\r"
                                               "Le modifiche sono ancora nella finestra: è possibile salvarle di nuovo "
                                               "con \"Salva\" oppure annullarle."),
                                dm->FileStorage->LastCommitError),
                            kAttenzione);
            return SaveCommit::Kept;
        }
        ui::showWarning(notSavedText(), kAttenzione);
        return SaveCommit::Lost;
    };
    int key = 0;
    try {
        // Commits what was pending, so that a rollback after "Annulla" undoes this editing and
        // nothing earlier.
        main.commitRetaining();
        // A commit by the manager would store the envelope without the file storage. The false
        // value also keeps OnAfterPost from settling the files before the common commit.
        dsmPlichiMUI->UseTransaction = false;
        key = append ? dsmPlichiMUI->Append() : dsmPlichiMUI->Edit();
    } catch (...) {
        dlg->CommitSave = nullptr;
        dsmPlichiMUI->UseTransaction = true;
        rollbackBoth();
        throw;
    }
    dlg->CommitSave = nullptr;
    dsmPlichiMUI->UseTransaction = true;
    if (key <= 0) {
        if (!rollbackBoth())
            ui::showWarning(QStringLiteral("Errore durante l'annullamento della transazione."), kAttenzione);
        // The list forgets what a refused save left in its row.
        if (refusedInEditor)
            ui::guarded([&] { dsmPlichiMUI->RefreshDataSet(!append); });
    } else if (committedInEditor) {
        // Stored from inside the editor.
    } else if (!dm->FileStorage->CommitTransWith(main)) {
        ui::showWarning(notSavedText(), kAttenzione);
        // Turned to 0 so that the caller and FinishEditing treat the envelope as unsaved, although
        // the editor had returned a key.
        key = 0;
        ui::guarded([&] { dsmPlichiMUI->RefreshDataSet(!append); });
    }
    dlg->FinishEditing(key > 0);
    return key;
}

bool TfrmPlichiMUI_XML::Elimina() { return DeletePlicoMUI(); }

void TfrmPlichiMUI_XML::Aggiorna() { dsmPlichiMUI->RefreshDataSet(true); }

// True means the contract has to stay, and the user has been told why; for envelopes 4 and 9 the
// message lists "4, 9".
bool ContrattoInPlichi(int contrattoId)
{
    const QList<int> plichi = PlichiOfContratto(contrattoId);
    if (plichi.isEmpty())
        return false;
    QStringList numeri;
    for (int n : plichi)
        numeri << QString::number(n);
    ui::showWarning(QStringLiteral("Impossibile eliminare il contratto: è contenuto nei plichi M.U.I. n. %1.\r"
                                   "Rimuoverlo dai plichi prima di eliminarlo.")
                        .arg(numeri.join(QStringLiteral(", "))),
                    kAttenzione);
    return true;
}

// Wraps the deletion hook instead of replacing it: the former function is kept by value and runs
// when the contract is in no envelope, with DeleteContratto used when there was none. Each call
// adds another layer, so one call is enough.
void InstallPlichiContrattiGuard()
{
    ContrattiHooks& hooks = contrattiHooks();
    auto previous = hooks.deleteContratto;
    hooks.deleteContratto = [previous](db::DataSet* contratti) {
        if (contratti && ContrattoInPlichi(contratti->asInt(QStringLiteral("CONTRATTO_ID"))))
            return false;
        return previous ? previous(contratti) : DeleteContratto();
    };
}

} // namespace qrv
