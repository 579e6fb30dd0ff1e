#pragma once
// What the contract list decides and does, apart from its widgets: the
// defaults of a new contract, creating and editing a contract through the
// dataset manager inside the file-storage bracket, deleting, the document
// downloads and the preservation send, and the year tabs. The list window
// owns one ContrattiFlows; tests drive it without a window.

#include "core/dm/TdmRegister.h"
#include "core/storage/SaveCommit.h"
#include "core/storage/TIBDataSetManager.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
class Transaction;
}

class TdlgContratti;

// Work that other parts of the program do for the contract list. Each is
// set at start-up by the part that provides it; an empty hook means the
// function is not available in this build.
struct ContrattiHooks {
    // The contract editor, created once per list window.
    std::function<QDialog*(QWidget* parent)> createEditor;
    // The new-contract wizard for a kind; true when confirmed. It may
    // change the proposed number and the year.
    std::function<bool(const QString& tipo, bool isRepertorio, QString& numRep, int& annoGest)> execWizard;
    // Copies the confirmed wizard's data into the contract being appended.
    std::function<void()> applyWizard;
    // Sends a contract file ("FILE_ORIGINALE_CONTRATTO" or
    // "FILE_FIRMATO_CONTRATTO") of the current contract to Dropbox, in a
    // transaction of its own.
    std::function<void(db::DataSet* contratti, const QString& fileField, bool silent)> sendDropBoxFile;
    // Deletes the current contract with its details and stored files; true
    // when deleted. Unset: the guarded delete of the data module.
    std::function<bool(db::DataSet* contratti)> deleteContratto;
    // The preservation dialog for the current contract and its signed file.
    std::function<void(db::DataSet* contratti, const QString& path)> showParerSend;
    // Register printing options and print.
    std::function<void()> stampaRegistro;
    // Asks the main window for an envelope of the contract (posted, not sent).
    std::function<void(int contrattoId)> plicoCreate;
    // Whether the main window shows the tenders / transparency-law node.
    std::function<bool()> isAppaltiNode;
    std::function<bool()> isAvcpNode;
};

// The hooks every new contract list starts with.
ContrattiHooks& contrattiHooks();

// The file storage as the contract list uses it (the data module's manager
// in the program, a fake in tests).
class ContrattiFileStore {
public:
    virtual ~ContrattiFileStore() = default;
    virtual bool SelectDB(int year) = 0;
    // True when selecting that year would drop documents not yet committed.
    virtual bool PendingElsewhere(int /*year*/) const { return false; }
    virtual bool BeginTrans() = 0;
    virtual bool CommitTrans() = 0;
    virtual bool RollbackTrans() = 0;
    // Commits the main transaction's work and the bracket's documents as one
    // step; false when nothing was committed (both rolled back). The data
    // module's store does it as one distributed transaction; this default,
    // for stores without a database of their own, commits one after the other.
    // With keepWhenIntact, a commit refused before anything was prepared
    // keeps both transactions and the bracket (LastCommitKept).
    virtual bool CommitTransWith(db::Transaction& main, bool keepWhenIntact = false);
    // Why the last CommitTransWith failed (empty when unknown).
    virtual QString LastCommitError() const { return {}; }
    // The last CommitTransWith failed with both transactions kept.
    virtual bool LastCommitKept() const { return false; }
    virtual bool ShowFile(int fileId, const QString& fileName) = 0;
    virtual QString SaveFile(int fileId, const QString& fileName) = 0;
    virtual bool SaveFileSilent(int fileId, const QString& path) = 0;
    // The last save dialog was cancelled.
    virtual bool UserAbort() const = 0;
};

// The data module's file-storage manager.
std::unique_ptr<ContrattiFileStore> MakeDmFileStore();

// The message of a yearly document archive that cannot be selected.
QString SelectDBErrorText(int year);

// The year tabs: one per year above 0 (newest first, as read); the tab of
// gestYear is selected. With no tab at all the current year gets one and
// becomes gestYear; with tabs but none of gestYear, none is selected.
struct YearTabs {
    QList<int> years;
    int selected = -1;
    int gestYear = 0;
};
YearTabs PlanYearTabs(const QList<int>& yearsDesc, int gestYear, int currentYear);

// The enabled state of the document items, from the current contract.
struct ContrattoMenuState {
    bool scaricaNonFirmato = false;
    bool scaricaFirmato = false;
    bool inviaDropBox = false;
};
ContrattoMenuState MenuStateOf(const db::DataSet* contratti);

// The outcome of a creation or an edit.
struct ContrattoFlowResult {
    int key = 0;             // key of the saved contract, 0 when nothing was saved
    bool committed = false;  // the file storage was committed
};

class ContrattiFlows {
public:
    ContrattiFlows(TIBDataSetManager* dsm, std::unique_ptr<ContrattiFileStore> files);
    ~ContrattiFlows();

    // --- state of a creation
    QString FTipContratto;
    int FAnnoGest = 0;
    QString FNumRep;
    bool FWizardActive = false;
    // Opened by the envelope editor to edit one contract: the main
    // transaction is left to the envelope editor.
    bool PlicoXMLMode = false;

    ContrattiHooks hooks;

    // --- what the window does around the flows (each may stay empty)
    std::function<void(bool enabled)> setNuovoEnabled;
    std::function<void(bool enabled)> setModificaEnabled;
    std::function<void()> updateMenu;
    // After a saved contract: rebuild the year tabs when its year has none.
    std::function<void()> afterSaved;

    TIBDataSetManager* dsm() const { return dsm_; }
    db::DataSet* contratti() const;
    ContrattiFileStore& files() { return *files_; }

    bool GetAPPALTI() const;
    bool GetAVCP() const;

    // Handlers of the dataset manager (installed by the constructor).
    // Defaults of a new contract; throws when the year's document archive
    // cannot be selected (the append then stops).
    void ContrattoAfterAppend();
    // Selects the document archive of the contract's year; throws when it
    // cannot be selected (the edit then stops).
    void ContrattoBeforeEdit();
    // A contract stored without a document year gets the current one, the
    // archive its documents will be stored in from now on.
    void ContrattoAfterEdit();
    // Reopens what the editor shows before every append and edit.
    void ContrattoCreateDialog();

    // Creates a contract of a kind, with or without the wizard.
    ContrattoFlowResult NewContratto(const QString& tipo, bool wizard);
    // Edits the current contract.
    ContrattoFlowResult EditContratto();
    // Asks and deletes the current contract; true when it was deleted.
    bool EliminaContratto();

    // "Scarica file contratto non firmato": opens the unsigned file.
    bool ScaricaNonFirmato();
    // "Scarica file contratto firmato digitalmente": saves the signed file
    // where the user says and shows it in its folder.
    bool ScaricaFirmato();
    // "Invio in conservazione sostitutiva": the signed file to the temporary
    // folder, then the preservation dialog.
    bool InvioConservazione();
    // "Invia a DropBox": one contract file, not silent.
    void InviaDropBox(const QString& fileField);

private:
    enum class EditorRun { Append, Edit };
    // The year of the current contract's documents: its own, or this year.
    int contrattoYear();
    // The editor inside the file-storage bracket: opens the bracket, runs the
    // dataset manager's append or edit, ends the bracket and passes on the
    // files the editor archived.
    ContrattoFlowResult runEditor(EditorRun run);
    // The savepoints of an edit inside the envelope editor.
    struct EditorSavepoints;
    // Opens the bracket: a file-storage transaction, or inside the envelope
    // editor savepoints in the main transaction and in the contract's yearly
    // archive. False when it could not open (the user was told).
    bool openBracket(bool nested, db::Transaction& main, EditorSavepoints& savepoints);
    // The editor commits its save from inside, except inside the envelope
    // editor; the editor, or nullptr when the list has none of its kind.
    TdlgContratti* giveEditorItsCommit(bool nested, db::Transaction& main);
    // Commits the work before the edit and takes the contract; nullopt when
    // the connection was lost (told: the run stops).
    std::optional<TRowLockProbe> prepareEdit(EditorRun run, bool nested, db::Transaction& main,
                                             TdlgContratti* editor, bool lockWas);
    // The dataset manager's append, or its edit of a contract taken free;
    // the key of the saved contract, 0 when nothing was saved (told).
    int runDataSetManager(EditorRun run, TRowLockProbe taken, bool lockWas);
    // Releases the savepoints of a saved contract, or rolls them back; true
    // when the contract's work is kept.
    bool endSavepoints(int key, EditorSavepoints& savepoints);
    // Reads the list again after a save that was not committed.
    void forgetRefusedSave(EditorRun run);
    // The offices' look-up closed, the menu updated after an append, and
    // the list on the saved contract.
    void showSaved(EditorRun run, int key);
    // After a flow: the envelope the editor asked for, when it was committed.
    void handOverPlico(bool committed);
    // Ends the bracket after the editor closed; true when committed (by the
    // editor's save, or here). main: the transaction committed with the
    // documents.
    bool endBracket(int key, db::Transaction& main);
    // The commit of the editor's save, run from inside the editor. The user
    // has been told of a failure.
    SaveCommit commitFromEditor(db::Transaction& main);
    void afterFlow(bool committed, int key);
    // Commits what the main transaction holds before an edit starts, so
    // that the edit's rollback undoes only its own work; nothing is sent
    // when nothing was written since the transaction last ended.
    void commitBeforeEdit(db::Transaction& main);
    // Takes the current contract for this workstation and reads it again,
    // so that the editor shows it as it is now: the row is locked on the
    // nowait transaction (which fails at once when another workstation
    // holds it, and holds it from now on), then read. Locked or Failed
    // after the user was told; a lost connection is thrown.
    TRowLockProbe takeContratto();
    // Set by takeContratto when it read the row again.
    bool rowRead_ = false;
    // The saved contract: the list's row when the list holds it, else the
    // row read by key into own; nullptr when it is gone.
    db::DataSet* savedContract(int key, std::unique_ptr<db::DataSet>& own);
    bool selectYear(int year);
    // A document of the current contract: the columns <field>_ID and
    // <field>_NOME of its row.
    struct StoredFile {
        db::DataSet* row = nullptr;  // nullptr: no such document, or no archive
        int id = 0;
        QString field;
        // The name offered for the saved copy.
        QString proposedName() const;
    };
    // The document when the current contract holds it and the file storage
    // of the contract's year could be selected (a failure is reported).
    StoredFile storedFile(const QString& fileField);

    TIBDataSetManager* dsm_;
    std::unique_ptr<ContrattiFileStore> files_;
    // State of the editor's run: its save was committed from inside it; a
    // commit of it failed (the list's row may hold what was not stored).
    bool committedInEditor_ = false;
    bool commitFailedInEditor_ = false;
};

} // namespace qrv
