#pragma once
// The dataset manager behind every list window: appends or edits one row of
// a data set through its modal data-entry dialog, with the main transaction
// committed around it and the row lock probed before an edit. The owning
// window hooks into each step through the events below.
//
// A list window typically does:
//   dsm = dm->CreateDataSetManager(dm->IBttUffici, dlg, "UFFICIO_ID");
//   dsm->OnAfterAppend = [](TIBDataSetManager&, db::DataSet* ds) { ...defaults... };
//   "Nuovo":     if (const int id = dsm->Append(); id > 0) ...;
//   "Modifica":  dsm->Edit();
//   "Aggiorna":  dsm->RefreshDataSet(true);
// and deletes the manager when the window goes.

#include "core/ui/UiSeams.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QDialog;

namespace qrv {

namespace db {
class DataSet;
}

class TIBDataSetManager;

// dataSet is the manager's IBDataSet (null only when the manager has none;
// OnCreateDialog fires before that is checked).
using TDataSetManagerNotify = std::function<void(TIBDataSetManager& sender, db::DataSet* dataSet)>;
// ForceRefreshDataSet arrives true; an append that ends with it still true
// reopens the data set.
using TDataSetManagerNotifyAbort =
    std::function<void(TIBDataSetManager& sender, db::DataSet* dataSet, bool& forceRefreshDataSet)>;

// Misuse of the manager ("DataSet non definito.", "FormData non definito.").
class DataSetManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIBDataSetManager : public QObject {
    Q_OBJECT
public:
    explicit TIBDataSetManager(QObject* owner = nullptr);
    ~TIBDataSetManager() override;

    // --- properties
    db::DataSet* IBDataSet = nullptr;
    QPointer<QDialog> FormData;
    QString KeyFieldName;
    bool UseRecordLock = true;
    bool UseTransaction = true;

    // --- events, in the order they fire
    TDataSetManagerNotify OnCreateDialog;
    TDataSetManagerNotify OnBeforeAppend;
    TDataSetManagerNotify OnAfterAppend;
    TDataSetManagerNotify OnBeforeEdit;
    TDataSetManagerNotify OnAfterEdit;
    TDataSetManagerNotify OnAfterPost;
    TDataSetManagerNotifyAbort OnPostError;
    TDataSetManagerNotifyAbort OnCancel;
    TDataSetManagerNotify OnFreeDialog;

    // Appends a row and shows the dialog; the key of the posted row, or 0.
    int Append();
    // Edits the current row through the dialog; the key of the posted row, or 0
    // (empty data set, row locked or gone, dialog cancelled, post failed).
    int Edit();
    // True when the current row cannot be edited now: held by another
    // transaction ("Record bloccato"), no longer in the database, or the probe
    // itself failed; the user has been told. False when UseRecordLock is off.
    bool IsRecordLocked();
    // Closes and reopens the data set; with useBookmark the current row stays current.
    void RefreshDataSet(bool useBookmark);

private:
    int run(bool append);
    int dialogRun(bool append, std::optional<ui::WaitCursorGuard>& wait);
    // Fires an event that was assigned.
    void fire(const TDataSetManagerNotify& event);
    void fireAbort(const TDataSetManagerNotifyAbort& event, bool& forceRefresh);
};

// How the lock probe ended.
enum class TRowLockProbe {
    Free,     // the row is now held by this transaction
    Locked,   // another transaction holds the row; "Record bloccato" was shown
    Failed,   // the row is gone or the probe could not run; the user was told
};

// The lock probe on the current row of any data set: re-reads the row and
// writes it back unchanged in the data set's (nowait) transaction. A lost
// connection is thrown, for the caller's action to tell it as a loss.
TRowLockProbe ProbeRowLock(db::DataSet& dataSet);

// True when the current row cannot be taken (see ProbeRowLock: Locked or Failed).
bool IsDataSetLocked(db::DataSet* dataSet);

// Posts the data set when it is in edit or insert state. True on success or
// when there was nothing to post; on failure false, the set stays in its
// state, and with showErrors the reason is shown under "Informazioni"
// (a lost connection under "Attenzione", as SaveRefusedText says it).
bool PostDataSet(db::DataSet* dataSet, bool showErrors);

// What the user is told when a dialog's row cannot be posted: a duplicate
// key, or "Impossibile salvare le modifiche." with the reason (for a lost
// connection the way to make it anew).
QString SaveRefusedText(const std::exception& error);

// The text PostDataSet shows for a failure (duplicate key, database error
// with its codes, any other error's message).
QString PostErrorText(const std::exception& error);

} // namespace qrv
