#include "register/contracts/list/ContrattiFlows.h"
#include "core/storage/Deletes.h"
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/ConnectionLoss.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/db/Transaction.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/editor/ContrattoCopie.h"
#include "register/contracts/editor/FileStorageSavepoint.h"
#include "register/contracts/editor/TdlgContratti.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QWidget>
#include <QtDebug>
#include <optional>
#include <stdexcept>

namespace qrv {

namespace {

const QString kFileOriginale = QStringLiteral("FILE_ORIGINALE_CONTRATTO");
const QString kFileFirmato = QStringLiteral("FILE_FIRMATO_CONTRATTO");

// Asks the main window (a window of an upper layer) a yes/no question by name.
bool askMainWindow(const char* method)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmMain")) {
            bool answer = false;
            if (QMetaObject::invokeMethod(w, method, Qt::DirectConnection, Q_RETURN_ARG(bool, answer)))
                return answer;
        }
    }
    return false;
}

void postPlicoCreate(int contrattoId)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain"))
            QMetaObject::invokeMethod(w, "OnPlicoCreate", Qt::QueuedConnection, Q_ARG(int, contrattoId));
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

const QString kInitFailedText = QStringLiteral("Errore durante l'inizializzazione");

class DmFileStore : public ContrattiFileStore {
public:
    bool SelectDB(int year) override { return dm->FileStorage->SelectDB(year); }
    bool PendingElsewhere(int year) const override
    {
        return dm->FileStorage->FSInTrans > 0 && dm->FileStorage->FSDbYear != year;
    }
    bool BeginTrans() override { return dm->FileStorage->BeginTrans(); }
    bool CommitTrans() override { return dm->FileStorage->CommitTrans(); }
    bool RollbackTrans() override { return dm->FileStorage->RollbackTrans(); }
    bool CommitTransWith(db::Transaction& main, bool keepWhenIntact) override
    {
        return dm->FileStorage->CommitTransWith(main, keepWhenIntact);
    }
    QString LastCommitError() const override { return dm->FileStorage->LastCommitError; }
    bool LastCommitKept() const override { return dm->FileStorage->LastCommitKept; }
    bool ShowFile(int fileId, const QString& fileName) override { return dm->FileStorage->ShowFile(fileId, fileName); }
    QString SaveFile(int fileId, const QString& fileName) override
    {
        return dm->FileStorage->SaveFile(fileId, fileName);
    }
    bool SaveFileSilent(int fileId, const QString& path) override
    {
        return dm->FileStorage->SaveFileSilent(fileId, path);
    }
    bool UserAbort() const override { return dm->FileStorage->UserAbort; }
};

} // namespace

bool ContrattiFileStore::CommitTransWith(db::Transaction& main, bool /*keepWhenIntact*/)
{
    if (!CommitTrans()) {
        main.rollbackRetaining();
        return false;
    }
    main.commitRetaining();
    return true;
}

ContrattiHooks& contrattiHooks()
{
    static ContrattiHooks hooks = [] {
        ContrattiHooks h;
        h.isAppaltiNode = [] { return askMainWindow("IsAppaltiNodeSelected"); };
        h.isAvcpNode = [] { return askMainWindow("IsAVCPNodeSelected"); };
        h.plicoCreate = postPlicoCreate;
        h.createEditor = [](QWidget* parent) -> QDialog* { return new TdlgContratti(parent); };
        return h;
    }();
    return hooks;
}

std::unique_ptr<ContrattiFileStore> MakeDmFileStore() { return std::make_unique<DmFileStore>(); }

QString SelectDBErrorText(int year)
{
    return QStringLiteral("Impossibile aprire l'archivio dei documenti dell'anno %1.").arg(year);
}

YearTabs PlanYearTabs(const QList<int>& yearsDesc, int gestYear, int currentYear)
{
    YearTabs t;
    t.gestYear = gestYear;
    for (int y : yearsDesc) {
        if (y <= 0)
            continue;
        if (y == gestYear && t.selected < 0)
            t.selected = static_cast<int>(t.years.size());
        t.years << y;
    }
    if (t.selected < 0 && t.years.isEmpty()) {
        t.gestYear = currentYear;
        t.years << currentYear;
        t.selected = 0;
    }
    return t;
}

ContrattoMenuState MenuStateOf(const db::DataSet* ds)
{
    ContrattoMenuState m;
    if (!ds || !ds->isActive() || ds->recNo() < 0)
        return m;
    m.scaricaNonFirmato = ds->asInt(QStringLiteral("FILE_ORIGINALE_CONTRATTO_ID")) > 0;
    m.scaricaFirmato = ds->asInt(QStringLiteral("FILE_FIRMATO_CONTRATTO_ID")) > 0;
    m.inviaDropBox = m.scaricaNonFirmato || m.scaricaFirmato;
    return m;
}

// ---------------------------------------------------------------------------

ContrattiFlows::ContrattiFlows(TIBDataSetManager* dsm, std::unique_ptr<ContrattiFileStore> files)
    : hooks(contrattiHooks()), dsm_(dsm), files_(std::move(files))
{
    if (!files_)
        files_ = MakeDmFileStore();
    if (dsm_) {
        dsm_->OnAfterAppend = [this](TIBDataSetManager&, db::DataSet*) { ContrattoAfterAppend(); };
        dsm_->OnBeforeEdit = [this](TIBDataSetManager&, db::DataSet*) { ContrattoBeforeEdit(); };
        dsm_->OnAfterEdit = [this](TIBDataSetManager&, db::DataSet*) { ContrattoAfterEdit(); };
        dsm_->OnCreateDialog = [this](TIBDataSetManager&, db::DataSet*) { ContrattoCreateDialog(); };
    }
}

ContrattiFlows::~ContrattiFlows()
{
    if (dsm_) {
        dsm_->OnAfterAppend = nullptr;
        dsm_->OnBeforeEdit = nullptr;
        dsm_->OnAfterEdit = nullptr;
        dsm_->OnCreateDialog = nullptr;
    }
}

db::DataSet* ContrattiFlows::contratti() const
{
    return dsm_ && dsm_->IBDataSet ? dsm_->IBDataSet : dm->ContrattiDataSet();
}

bool ContrattiFlows::GetAPPALTI() const { return hooks.isAppaltiNode && hooks.isAppaltiNode(); }

bool ContrattiFlows::GetAVCP() const { return hooks.isAvcpNode && hooks.isAvcpNode(); }

bool ContrattiFlows::selectYear(int year)
{
    if (files_->SelectDB(year))
        return true;
    ui::showWarning(SelectDBErrorText(year));
    return false;
}

// --- handlers of the dataset manager

void ContrattiFlows::ContrattoAfterAppend()
{
    db::DataSet& ds = *contratti();
    const int year = QDate::currentDate().year();
    // The documents of the new contract go to this year's archive; without
    // it nothing could be stored where the contract will look for it.
    ds.setValue(QStringLiteral("DBYEAR"), year);
    if (!files_->SelectDB(year))
        throw std::runtime_error(SelectDBErrorText(year).toStdString());

    const int anno = FAnnoGest > 0 ? FAnnoGest : year;
    ds.setValue(QStringLiteral("ANNO"), anno);
    ds.setValue(QStringLiteral("STATO"), QString::fromLatin1(kStatoBozza));
    ds.setValue(QStringLiteral("DATA_CREAZIONE"), QDateTime::currentDateTime());
    ds.setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
    ds.setValue(QStringLiteral("TIPO_CONTRATTO_COD"), FTipContratto);

    if (FTipContratto == QLatin1String(kTipoContrattoRepertorio)) {
        QString numero = FNumRep;
        QString wrong;
        if (numero.isEmpty())
            numero = dm->GetNumRepertorio(anno, wrong);
        if (wrong.isEmpty() && !numero.isEmpty())
            ds.setValue(QStringLiteral("NUMERO_CONTRATTO"), numero);
    }

    if (GetAPPALTI())
        ds.setValue(QStringLiteral("FLAG_APPALTO"), QStringLiteral("S"));
    if (GetAVCP())
        ds.setValue(QStringLiteral("AVCP_L1902012"), QStringLiteral("S"));

    const TSoggettoInfo segretario = dm->GetSegreatarioEnte();
    if (segretario.soggetto_id > 0)
        dm->ContrattoSegretarioCopiaDati(segretario);

    // A user bound to exactly one office gets it whatever the tree shows.
    db::DataSet* uffici = dm->IBqrUfficiLookup;
    QVariant ufficio;
    if (uffici && uffici->isActive() && uffici->recordCount() == 1)
        ufficio = uffici->valueAt(0, uffici->fieldIndex(QStringLiteral("UFFICIO_ID")));
    else if (FilterUfficioID > 0)
        ufficio = FilterUfficioID;
    ds.setValue(QStringLiteral("UFFICIO_ID"), ufficio);

    const TConfManager& conf = *dm->ConfManager;
    ds.setValue(QStringLiteral("UFF_REG_CODICE"), conf.UffRegCodice);
    ds.setValue(QStringLiteral("UFF_REG_DENOMINAZIONE"), conf.UffRegDenominazione);
    ds.setValue(QStringLiteral("UFF_REG_PROV"), conf.UffRegProv);
    ds.setValue(QStringLiteral("PRES_TELEMATICA"), conf.MUI);
    // Nothing copied from the registries or the configuration may make the
    // contract's post fail.
    FitToColumnWidths(ds, ContrattoCopiedFields());

    if (FWizardActive && hooks.applyWizard)
        hooks.applyWizard();
}

void ContrattiFlows::ContrattoBeforeEdit()
{
    const int year = contrattoYear();
    if (!files_->SelectDB(year))
        throw std::runtime_error(SelectDBErrorText(year).toStdString());
}

int ContrattiFlows::contrattoYear()
{
    // A contract without a year takes this one at its edit (see
    // ContrattoAfterEdit): its documents go to this year's archive.
    const int year = contratti()->asInt(QStringLiteral("DBYEAR"));
    return year > 0 ? year : QDate::currentDate().year();
}

void ContrattiFlows::ContrattoAfterEdit()
{
    db::DataSet& ds = *contratti();
    if (ds.asInt(QStringLiteral("DBYEAR")) <= 0)
        ds.setValue(QStringLiteral("DBYEAR"), QDate::currentDate().year());
}

void ContrattiFlows::ContrattoCreateDialog()
{
    // The contract's own detail rows are opened by the editor when it loads
    // the contract; of the look-ups, those not open yet are read, and those
    // whose tables a workstation changed since they were read (the offices'
    // look-up is refreshed by the edit's start, OpenUfficiLookup).
    dm->RefreshLookup(dm->IBttUtenti, {Tdm::kUtentiEvent});
    dm->RefreshLookup(dm->dataSet(QStringLiteral("IBqrSoggettiLookup")), {Tdm::kSoggettiEvent});
    if (dsm_ && dsm_->FormData)
        dsm_->FormData->setProperty("PlicoXMLMode", PlicoXMLMode);
}

// --- creation and edit

namespace {

const QString kNothingSavedText =
    QStringLiteral("Errore durante il salvataggio del contratto: nessuna modifica è stata salvata.");

} // namespace

SaveCommit ContrattiFlows::commitFromEditor(db::Transaction& main)
{
    bool committed = false;
    {
        ui::WaitCursorGuard wait;
        committed = files_->CommitTransWith(main, true);
    }
    if (committed) {
        committedInEditor_ = true;
        return SaveCommit::Committed;
    }
    commitFailedInEditor_ = true;
    if (files_->LastCommitKept()) {
        ui::showWarning(dm->WithConnectionLostHint(
            QStringLiteral("Il contratto non è stato salvato: il database ha rifiutato il salvataggio.\r"
                           "Le modifiche sono ancora nella finestra: è possibile salvarle di nuovo con "
                           "\"Salva & Esci\" oppure annullarle."),
            files_->LastCommitError()));
        return SaveCommit::Kept;
    }
    ui::showWarning(dm->WithConnectionLostHint(kNothingSavedText, files_->LastCommitError()));
    return SaveCommit::Lost;
}

bool ContrattiFlows::endBracket(int key, db::Transaction& main)
{
    if (committedInEditor_)
        return key > 0;
    if (key > 0) {
        if (files_->CommitTransWith(main))
            return true;
        ui::showWarning(dm->WithConnectionLostHint(kNothingSavedText, files_->LastCommitError()));
        return false;
    }
    try {
        main.rollbackRetaining();
    } catch (const std::exception& e) {
        qWarning("contract: rollback failed: %s", e.what());
    }
    if (!files_->RollbackTrans())
        ui::showWarning(QStringLiteral("Errore durante l'annullamento della transazione."));
    return false;
}

void ContrattiFlows::commitBeforeEdit(db::Transaction& main)
{
    // The transaction reads committed data: a commit gives no fresher view,
    // it only ends what was written.
    if (!main.inTransaction() || !main.writtenSinceEnd())
        return;
    main.commitRetaining();
}

TRowLockProbe ContrattiFlows::takeContratto()
{
    db::DataSet& ds = *contratti();
    if (!ds.isActive() || ds.recNo() < 0 || ds.tableName().isEmpty() || ds.keyField().isEmpty())
        return TRowLockProbe::Free;
    const auto cannotTell = [](const QString& why) {
        ui::showWarning(QStringLiteral("Impossibile verificare se il record selezionato è utilizzato da un altro "
                                       "utente.\r") + why);
        return TRowLockProbe::Failed;
    };
    try {
        // Taken first, read after: no other workstation can change the row
        // between the read and the edit. The row is locked as a write of it
        // would (the table has no trigger a write without change would run):
        // at once refused when another transaction holds it, held from now on.
        // One round trip, the first time too: the statement travels with
        // its key.
        const bool there =
            db::Query::singleInteger(
                ds.database(), ds.transaction(),
                QStringLiteral("select %2 from %1 where %2 = :K with lock").arg(ds.tableName(), ds.keyField()),
                {{QStringLiteral("K"), ds.value(ds.keyField())}})
                .has_value();
        if (!there) {
            ui::showWarning(QStringLiteral("Il record selezionato non è più presente in archivio: "
                                           "è stato eliminato da un altro utente."));
            try {
                ds.refresh();
            } catch (const std::exception& e) {
                qWarning("contract: list not refreshed: %s", e.what());
            }
            return TRowLockProbe::Failed;
        }
        ds.refreshRecord();
        rowRead_ = true;
        return TRowLockProbe::Free;
    } catch (const db::FbError& e) {
        if (e.isConnectionLost())
            throw;
        if (e.isLockConflict()) {
            ui::showWarning(QStringLiteral("Il record selezionato è utilizzato da un altro utente!"),
                            QStringLiteral("Record bloccato"));
            return TRowLockProbe::Locked;
        }
        return cannotTell(e.message());
    } catch (const std::exception& e) {
        if (dm->ConnectionLost())
            throw;
        return cannotTell(QString::fromUtf8(e.what()));
    }
}

void ContrattiFlows::afterFlow(bool committed, int key)
{
    // Files archived by the editor go to Dropbox only when they were kept,
    // and always those of the contract just saved: the list may show
    // another row after its refresh.
    if (committed && key > 0 && hooks.sendDropBoxFile && (PendingUploadNFD || PendingUploadFD)) {
        ui::guarded([&] {
            std::unique_ptr<db::DataSet> own;
            db::DataSet* ds = savedContract(key, own);
            if (!ds) {
                ui::showWarning(QStringLiteral("Il contratto salvato non è stato trovato: i file non sono stati "
                                               "inviati a DropBox."));
                return;
            }
            if (PendingUploadNFD)
                ui::guarded([&] { hooks.sendDropBoxFile(ds, kFileOriginale, true); });
            if (PendingUploadFD)
                ui::guarded([&] { hooks.sendDropBoxFile(ds, kFileFirmato, true); });
        });
    }
    PendingUploadNFD = false;
    PendingUploadFD = false;
}

db::DataSet* ContrattiFlows::savedContract(int key, std::unique_ptr<db::DataSet>& own)
{
    db::DataSet* list = contratti();
    if (list && list->isActive() && list->locateKey(key))
        return list;
    // Not in the list as it is filtered now: the row itself.
    own = std::make_unique<db::DataSet>(dm->Database, dm->Transaction);
    own->setSelectSql(QStringLiteral("select * from CONTRATTI where CONTRATTO_ID = :CONTRATTO_ID"));
    own->setTable(QStringLiteral("CONTRATTI"), QStringLiteral("CONTRATTO_ID"));
    own->setParam(QStringLiteral("CONTRATTO_ID"), key);
    own->open();
    return own->isEmpty() ? nullptr : own.get();
}

ContrattoFlowResult ContrattiFlows::NewContratto(const QString& tipo, bool wizard)
{
    const int year = QDate::currentDate().year();
    const bool repertorio = tipo == QLatin1String(kTipoContrattoRepertorio);
    FAnnoGest = 0;
    FNumRep.clear();
    if (repertorio) {
        FAnnoGest = year;
        // A code that prevents numbering is dealt with when the number is needed.
        QString wrong;
        try {
            FNumRep = dm->GetNumRepertorio(year, wrong);
        } catch (const std::exception& e) {
            // Nothing can be made over a lost connection: said as the
            // editor's opening says it.
            if (!db::IsConnectionLost(e))
                throw;
            ui::showWarning(dm->WithConnectionLostHint(kInitFailedText));
            return {};
        }
    }
    FWizardActive = false;
    if (wizard) {
        if (!hooks.execWizard || !hooks.execWizard(tipo, repertorio, FNumRep, FAnnoGest))
            return {};
        FWizardActive = true;
    }

    if (setNuovoEnabled)
        setNuovoEnabled(false);
    FTipContratto = tipo;
    const ContrattoFlowResult result = runEditor(EditorRun::Append);
    FWizardActive = false;
    if (setNuovoEnabled)
        setNuovoEnabled(true);
    handOverPlico(result.committed);
    return result;
}

ContrattoFlowResult ContrattiFlows::EditContratto()
{
    if (setModificaEnabled)
        setModificaEnabled(false);
    const ContrattoFlowResult result = runEditor(EditorRun::Edit);
    if (setModificaEnabled)
        setModificaEnabled(true);
    handOverPlico(result.committed);
    return result;
}

struct ContrattiFlows::EditorSavepoints {
    std::optional<db::Savepoint> main;
    std::optional<FileStorageSavepoint> documents;
};

// The editor inside the file-storage bracket, as its steps: the bracket
// opens; the editor is given the commit of its save; the work before an
// edit is committed and the contract taken; the dataset manager runs the
// append or the edit; the bracket ends, committed (by the editor's save or
// here), kept for the envelope's save, or undone; a save not committed
// leaves nothing of it in the list; the list finds the saved contract and
// the files the editor archived go on.
// Failures: a bracket that cannot open, or a connection lost before the
// edit starts, ends the run before the editor shows (told, nothing saved);
// a contract another workstation holds is told and not edited; a refused
// save is told by the editor or by the bracket's end, and its key is 0.
ContrattoFlowResult ContrattiFlows::runEditor(EditorRun run)
{
    ContrattoFlowResult result;
    // Inside the envelope editor the contract's changes and documents join
    // the envelope's pending work: kept on "Salva", undone on cancel, and
    // committed together with the envelope by its own save.
    const bool nested = run == EditorRun::Edit && PlicoXMLMode;
    db::Transaction& main = contratti()->transaction();
    EditorSavepoints savepoints;
    if (!openBracket(nested, main, savepoints))
        return result;
    // The main transaction's work of the edit is committed at the end of
    // the bracket together with its documents.
    committedInEditor_ = false;
    commitFailedInEditor_ = false;
    TdlgContratti* editor = giveEditorItsCommit(nested, main);
    const bool lockWas = dsm_->UseRecordLock;
    const std::optional<TRowLockProbe> taken = prepareEdit(run, nested, main, editor, lockWas);
    if (!taken)
        return result;
    int key = runDataSetManager(run, *taken, lockWas);
    if (editor)
        editor->CommitSave = nullptr;
    // An edited contract refreshes the menu before the bracket ends, when it
    // was saved; a new one after, in any case.
    if (run == EditorRun::Edit && key > 0 && updateMenu)
        updateMenu();
    if (nested) {
        result.committed = endSavepoints(key, savepoints);
    } else {
        ui::WaitCursorGuard wait;
        result.committed = endBracket(key, main);
    }
    if (!result.committed && (key > 0 || commitFailedInEditor_)) {
        key = 0;
        forgetRefusedSave(run);
    }
    result.key = key;
    showSaved(run, key);
    afterFlow(result.committed, key);
    return result;
}

bool ContrattiFlows::openBracket(bool nested, db::Transaction& main, EditorSavepoints& savepoints)
{
    bool begun;
    {
        ui::WaitCursorGuard wait;
        try {
            if (nested) {
                // The savepoint goes into the contract's own yearly archive,
                // which the editor selects (a switch starts a new transaction).
                const int year = contrattoYear();
                // Another year's archive would drop the documents the
                // envelope has not saved yet.
                if (files_->PendingElsewhere(year)) {
                    ui::showWarning(QStringLiteral("Salvare il plico prima di modificare un contratto "
                                                   "dell'anno %1.").arg(year));
                    return false;
                }
                begun = files_->SelectDB(year);
                if (begun) {
                    savepoints.main.emplace(contratti()->database(), main);
                    savepoints.documents.emplace();
                }
            } else {
                begun = files_->BeginTrans();
            }
        } catch (const std::exception& e) {
            qWarning("contract: savepoint not taken: %s", e.what());
            begun = false;
        }
    }
    if (!begun) {
        ui::showWarning(dm->WithConnectionLostHint(kInitFailedText));
        return false;
    }
    return true;
}

TdlgContratti* ContrattiFlows::giveEditorItsCommit(bool nested, db::Transaction& main)
{
    // Outside the envelope editor the save is committed from inside the
    // editor, which stays open when the database refuses it.
    auto* editor = qobject_cast<TdlgContratti*>(dsm_->FormData.data());
    if (editor) {
        if (nested) {
            editor->CommitSave = nullptr;
        } else {
            editor->CommitSave = [this, &main] { return commitFromEditor(main); };
        }
    }
    return editor;
}

std::optional<TRowLockProbe> ContrattiFlows::prepareEdit(EditorRun run, bool nested, db::Transaction& main,
                                                         TdlgContratti* editor, bool lockWas)
{
    // The work before the edit is committed and the contract taken; a
    // connection lost meanwhile stops the edit before it starts.
    TRowLockProbe taken = TRowLockProbe::Free;
    const bool lock = run == EditorRun::Edit && lockWas;
    if (editor)
        editor->RowReadForEdit = false;
    try {
        if (!nested)
            commitBeforeEdit(main);
        if (lock) {
            rowRead_ = false;
            taken = takeContratto();
            if (editor)
                editor->RowReadForEdit = taken == TRowLockProbe::Free && rowRead_;
        }
    } catch (const std::exception& e) {
        if (!dm->ConnectionLost()) {
            taken = TRowLockProbe::Failed;
            ui::showWarning(errorText(e));
        } else {
            if (editor)
                editor->CommitSave = nullptr;
            ui::showWarning(dm->WithConnectionLostHint(kInitFailedText));
            return std::nullopt;
        }
    }
    return taken;
}

int ContrattiFlows::runDataSetManager(EditorRun run, TRowLockProbe taken, bool lockWas)
{
    int key = 0;
    try {
        dm->OpenUfficiLookup(UserLogged.user_id, UserLogged.profilo);
        dsm_->UseTransaction = false;
        if (run == EditorRun::Append) {
            key = dsm_->Append();
        } else if (taken == TRowLockProbe::Free) {
            // Taken above: the manager does not take it again.
            dsm_->UseRecordLock = false;
            try {
                key = dsm_->Edit();
            } catch (...) {
                dsm_->UseRecordLock = lockWas;
                throw;
            }
            dsm_->UseRecordLock = lockWas;
        }
    } catch (const std::exception& e) {
        key = 0;
        // A connection lost before the editor showed is said as the bracket
        // says it, with the way back, not in the engine's words.
        ui::showWarning(db::IsConnectionLost(e) ? dm->WithConnectionLostHint(kInitFailedText) : errorText(e));
    }
    return key;
}

bool ContrattiFlows::endSavepoints(int key, EditorSavepoints& savepoints)
{
    // Kept for the envelope's save, or undone.
    return ui::guarded([&] {
        if (key > 0) {
            savepoints.documents->release();
            savepoints.main->release();
        } else {
            savepoints.documents->rollback();
            savepoints.main->rollback();
        }
    }) && key > 0;
}

void ContrattiFlows::forgetRefusedSave(EditorRun run)
{
    // Nothing is saved that was not committed; the list forgets the row,
    // and what a refused save left in it. The refusal has been told (with
    // its reason: a lost connection, a full disk): a refresh that fails for
    // the same reason says nothing more, "Aggiorna dati" reads the list again.
    try {
        dsm_->RefreshDataSet(run == EditorRun::Edit);
    } catch (const std::exception& e) {
        qWarning("contract: list not refreshed after a refused save: %s", e.what());
    }
}

void ContrattiFlows::showSaved(EditorRun run, int key)
{
    ui::guarded([] { dm->OpenUfficiLookup(0, QString()); });
    if (run == EditorRun::Append && updateMenu)
        updateMenu();
    if (key > 0) {
        // The list finds the saved contract by its key.
        ui::guarded([&] {
            if (db::DataSet* ds = contratti(); ds && ds->isActive())
                ds->locateKey(key);
        });
        if (afterSaved)
            ui::guarded(afterSaved);
    }
}

void ContrattiFlows::handOverPlico(bool committed)
{
    if (committed && PendingPlicoContrattoID > 0 && hooks.plicoCreate)
        hooks.plicoCreate(PendingPlicoContrattoID);
    PendingPlicoContrattoID = 0;
}

bool ContrattiFlows::EliminaContratto()
{
    db::DataSet* ds = contratti();
    if (!ds || !ds->isActive() || ds->isEmpty())
        return false;
    if (!dm->ShowMessageYesNo(QStringLiteral("Sei sicuro di voler eliminare il contratto n. %1")
                                  .arg(ds->asString(QStringLiteral("NUMERO_CONTRATTO")))))
        return false;
    bool deleted = false;
    ui::guarded([&] { deleted = hooks.deleteContratto ? hooks.deleteContratto(ds) : DeleteContratto(); });
    if (updateMenu)
        updateMenu();
    return deleted;
}

// --- documents

ContrattiFlows::StoredFile ContrattiFlows::storedFile(const QString& fileField)
{
    db::DataSet* ds = contratti();
    if (!ds || ds->recNo() < 0)
        return {};
    const int id = ds->asInt(fileField + QStringLiteral("_ID"));
    if (id <= 0)
        return {};
    if (!selectYear(ds->asInt(QStringLiteral("DBYEAR"))))
        return {};
    return {ds, id, fileField};
}

QString ContrattiFlows::StoredFile::proposedName() const
{
    // The base name of the name kept in the database, or a name made from
    // the contract when none is left.
    const QString base = TFileStorageManager::StoredFileBaseName(row->asString(field + QStringLiteral("_NOME")));
    return base.isEmpty() ? QStringLiteral("CONTRATTO_%1").arg(row->asInt(QStringLiteral("CONTRATTO_ID"))) : base;
}

bool ContrattiFlows::ScaricaNonFirmato()
{
    const StoredFile file = storedFile(kFileOriginale);
    if (!file.row)
        return false;
    bool ok = false;
    try {
        ok = files_->ShowFile(file.id, file.proposedName());
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        ui::showWarning(QStringLiteral("Errore durante la visualizzazione del file."));
    return ok;
}

bool ContrattiFlows::ScaricaFirmato()
{
    const StoredFile file = storedFile(kFileFirmato);
    if (!file.row)
        return false;
    QString path;
    bool failed = false;
    try {
        path = files_->SaveFile(file.id, file.proposedName());
    } catch (const std::exception&) {
        failed = true;
    }
    if (path.isEmpty()) {
        if (failed || !files_->UserAbort())
            ui::showWarning(QStringLiteral("Errore durante il salvataggio del file."));
        return false;
    }
    ui::shell().showInFolder(path);
    return true;
}

bool ContrattiFlows::InvioConservazione()
{
    const StoredFile file = storedFile(kFileFirmato);
    if (!file.row)
        return false;
    const QString folder = LocalSettings.Directory.FileTempDir;
    const QString path =
        folder.isEmpty() ? QString() : TFileStorageManager::JoinStoredName(folder, file.proposedName());
    bool ok = false;
    if (!path.isEmpty()) {
        try {
            ok = files_->SaveFileSilent(file.id, path);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        ui::showWarning(QStringLiteral("Errore durante il salvataggio del file."));
        return false;
    }
    if (hooks.showParerSend)
        hooks.showParerSend(file.row, path);
    return true;
}

void ContrattiFlows::InviaDropBox(const QString& fileField)
{
    if (!hooks.sendDropBoxFile)
        return;
    if (const StoredFile file = storedFile(fileField); file.row)
        hooks.sendDropBoxFile(file.row, fileField, false);
}

} // namespace qrv
