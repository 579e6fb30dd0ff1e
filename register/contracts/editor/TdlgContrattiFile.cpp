// The contract editor's own documents: the unsigned and the signed contract
// file on the contract data page, the two receipts of the transcription.
#include "register/contracts/editor/TdlgContratti.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmCloud.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/contracts/editor/FileStorageSavepoint.h"
#include "register/contracts/scanner/TfrmTwain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace qrv {

namespace {

// Common start of the storing error. AllegaFileContratto shows it alone, while the two scanning
// methods append the path where the file was kept.
const QString kStoreFailed = QStringLiteral("Errore durante l'archiviazione del file.");

// Tells whether a slot is meant for a signed file. Slots are matched by the text of their prefix,
// so a copy of a slot constant matches as well as the constant itself. AllegaFileContratto uses
// the answer to decide whether confirmUnsigned must run.
bool isSignedSlot(const FileSlot& slot)
{
    return QLatin1String(slot.prefix) == QLatin1String(kSlotFirmato.prefix) ||
           QLatin1String(slot.prefix) == QLatin1String(kSlotRicevutaFD.prefix);
}

bool sameSlot(const FileSlot& a, const FileSlot& b) { return QLatin1String(a.prefix) == QLatin1String(b.prefix); }

// Removes a scan's folder once its file is stored (only a folder of ours).
void removeScanFolder(const QString& folder)
{
    // An empty path makes QDir stand for the program's working directory, so without this test the
    // recursive removal would start there.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

} // namespace

// Stores the file and points the slot at it, returning the new file id, or 0 on failure. The blob
// and the two slot fields belong together: either all are set and the savepoint is released, or
// the database work is rolled back. Callers test for a result below 1 and show their own message.
int TdlgContratti::storeInSlot(const FileSlot& slot, const QString& tag, const QString& path)
{
    // This comes before the savepoint is taken, so a failed storing does not roll back what it
    // does.
    StoreRecord();
    FileStorageSavepoint savepoint;
    int id = 0;
    try {
        // The slot's current file id is passed along with the new file, so it has to be read
        // before the record receives the new one.
        id = dm->FileStorage->SaveFileToBlob(ds_->asInt(SlotIdField(slot)), tag,
                                             ds_->asInt(QStringLiteral("CONTRATTO_ID")), path);
        // Name and id change together, and only for a valid id. They are set inside the try block,
        // so an exception from either also ends in the rollback below.
        if (id >= 1) {
            ds_->setValue(SlotNameField(slot), QFileInfo(path).fileName());
            ds_->setValue(SlotIdField(slot), id);
        }
    } catch (const std::exception& e) {
        qWarning("storeInSlot: %s", e.what());
        id = 0;
    }
    // A thrown error and a returned id below 1 meet here. For example, an exception sets id to 0,
    // the savepoint is rolled back and the caller gets 0.
    if (id < 1) {
        savepoint.rollback();
        return 0;
    }
    savepoint.release();
    return id;
}

// Returns the path to go on with. It is the given path when no signature is wanted, the hook's
// result when one was made, and empty when the operation must stop.
QString TdlgContratti::signOffered(const QString& path)
{
    // An empty question means that there is nothing to offer for this file, and the short circuit
    // then skips the dialog.
    const QString question = SignQuestion(path);
    if (question.isEmpty() || !dm->ShowMessageYesNo(question))
        return path;
    const auto& sign = contrattiEditorHooks().signFileAuto;
    // Without a signing hook the result is set to NODETECT, so a missing hook and a missing
    // certificate take the same way out: warning, empty path, nothing stored.
    const QString result = sign ? sign(path) : QString::fromLatin1("NODETECT");
    if (result == QLatin1String("NODETECT")) {
        ui::showWarning(QStringLiteral("Nessun certificato per la firma digitale è stato rilevato nel sitema. "
                                       "Operazione annullata."));
        return {};
    }
    return result;
}

// Lets a signed file through without a question. For an unsigned one the user decides, and a
// refusal makes the callers stop before anything is stored.
bool TdlgContratti::confirmUnsigned(const QString& path)
{
    if (IsSignedFile(path))
        return true;
    return dm->ShowMessageYesNo(QStringLiteral("Il file:\r\r%1\r\rnon risulta firmato digitalmente.\r"
                                               "Archiviarlo comunque tra i file firmati?")
                                    .arg(path));
}

// Attaches an existing file in the order choose, sign, check, store. The returned path is also the
// success signal: afterStored ignores an empty one, so each way out without a stored file returns
// empty.
QString TdlgContratti::AllegaFileContratto(const FileSlot& slot, bool offerSign)
{
    QString path = dm->FileStorage->DialogFileToOpen();
    if (path.isEmpty())
        return {};
    if (offerSign)
        path = signOffered(path);
    if (path.isEmpty())
        return {};
    // The check follows the signing, so it looks at the file that will really be stored. A file
    // just signed needs no confirmation if IsSignedFile recognises it.
    if (isSignedSlot(slot) && !confirmUnsigned(path))
        return {};
    if (storeInSlot(slot, QString::fromLatin1(slot.tag), path) < 1) {
        ui::showWarning(kStoreFailed);
        return {};
    }
    ui::showInfo(QStringLiteral("Il file:\r\r%1\r\rè stato archiviato correttamente.").arg(path));
    return path;
}

// Scans a document into a folder of its own and stores it in the slot. The scan is removed once
// stored or when no file came out, but is kept when the storing fails.
QString TdlgContratti::AcquisisciFileContratto(const FileSlot& slot)
{
    const QString folder = NewScanFolder();
    // If no folder could be had, the scan goes to the shared temporary directory. The folder
    // variable stays empty, so the cleanup below never touches that directory.
    const QString path = ScanDocument(folder.isEmpty() ? QDir::tempPath() : folder, QString(), this);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        removeScanFolder(folder);
        return {};
    }
    if (storeInSlot(slot, QString::fromLatin1(slot.tag), path) < 1) {
        // The scanned pages stay where they are, so the work is not lost.
        ui::showWarning(kStoreFailed + QStringLiteral("\rIl file acquisito è stato conservato in:\r") +
                        QDir::toNativeSeparators(path));
        return {};
    }
    // The folder goes only if the file lies directly in it. With folder /tmp/s1 and file
    // /tmp/s1/a.pdf both sides give /tmp/s1 and it is removed. The path returned afterwards may
    // name a file that no longer exists, so callers may use it as a success signal but not open
    // it.
    if (!folder.isEmpty() && QFileInfo(path).absolutePath() == QDir(folder).absolutePath())
        removeScanFolder(folder);
    return path;
}

// The scanning path for the signed contract. Its slot is fixed, and between scanning and storing
// it offers a signature and asks for confirmation if the file is still unsigned.
QString TdlgContratti::AcquisisciFileFirmato()
{
    const QString folder = NewScanFolder();
    const QString scanned = ScanDocument(folder.isEmpty() ? QDir::tempPath() : folder, QString(), this);
    if (scanned.isEmpty() || !QFileInfo::exists(scanned)) {
        removeScanFolder(folder);
        return {};
    }
    // The scan and the file to store are kept apart because signing may give another path. The
    // cleanup at the end must compare the scan's place, not that of the signed file.
    QString path = scanned;
    if (dm->ShowMessageYesNo(QStringLiteral("Si desidera controfirmare digitalmente il file acquisito?"))) {
        const auto& sign = contrattiEditorHooks().signFileAuto;
        path = sign ? sign(scanned) : QString::fromLatin1("NODETECT");
        if (path == QLatin1String("NODETECT")) {
            ui::showWarning(QStringLiteral("Nessun certificato per la firma digitale è stato rilevato nel sitema. "
                                           "Operazione annullata."));
            path.clear();
        }
    }
    if (path.isEmpty() || !confirmUnsigned(path))
        return {};
    if (storeInSlot(kSlotFirmato, QString::fromLatin1(kSlotFirmato.tag), path) < 1) {
        ui::showWarning(kStoreFailed + QStringLiteral("\rIl file è stato conservato in:\r") +
                        QDir::toNativeSeparators(path));
        return {};
    }
    // Stored: the scan (saved in our folder) is not needed any more.
    if (!folder.isEmpty() && QFileInfo(scanned).absolutePath() == QDir(folder).absolutePath())
        removeScanFolder(folder);
    return path;
}

// Opens the slot's stored file. It returns false silently when there is no record or no file, and
// warns only when a file id exists but the opening fails.
bool TdlgContratti::VisualizzaFileContratto(const FileSlot& slot)
{
    StoreRecord();
    // An empty dataset is still accepted while it is being edited, so a contract not yet in the
    // list can show its files.
    if (!ds_->isActive() || (ds_->isEmpty() && !ds_->isEditing()))
        return false;
    const int id = ds_->asInt(SlotIdField(slot));
    if (id <= 0)
        return false;
    if (OpenStoredFile(id, ds_->asString(SlotNameField(slot))))
        return true;
    ui::showWarning(QStringLiteral("Errore durante la visualizzazione del file."));
    return false;
}

// Saves a copy of the stored file to disk and returns its path, or empty if nothing was saved.
QString TdlgContratti::ScaricaFileContratto(const FileSlot& slot)
{
    StoreRecord();
    if (!ds_->isActive() || (ds_->isEmpty() && !ds_->isEditing()))
        return {};
    QString path;
    bool failed = false;
    try {
        path = dm->FileStorage->SaveFile(ds_->asInt(SlotIdField(slot)), ds_->asString(SlotNameField(slot)));
    } catch (const std::exception&) {
        failed = true;
    }
    if (path.isEmpty()) {
        // A cancelled save is silent. The exception flag is tested first, so UserAbort cannot hide
        // a real failure.
        if (failed || !dm->FileStorage->UserAbort)
            ui::showWarning(QStringLiteral("Errore durante il salvataggio del file."));
        return {};
    }
    if (dm->ShowMessageYesNo(QStringLiteral("Si desidera aprire la cartella in cui il file è stato scaricato?")))
        ui::shell().showInFolder(path);
    return path;
}

// Deletes the stored file first and empties the slot afterwards. If the deletion fails, the record
// still refers to the file.
bool TdlgContratti::RimuoviFileContratto(const FileSlot& slot)
{
    StoreRecord();
    const int id = ds_->asInt(SlotIdField(slot));
    if (id <= 0)
        return false;
    if (!dm->ShowMessageYesNo(QStringLiteral("Sei sicuro di voler eliminare l'allegato selezionato?")))
        return false;
    // Negative means failure, so a result of 0 counts as done. An exception is turned into the
    // same -1.
    int deleted = -1;
    try {
        deleted = dm->FileStorage->DeleteBlobFile(id);
    } catch (const std::exception&) {
        deleted = -1;
    }
    if (deleted < 0) {
        ui::showWarning(QStringLiteral("Errore durante l'eliminazione dell'allegato."));
        return false;
    }
    // An id of 0 is what the other methods here read as a slot without a file.
    ds_->setValue(SlotIdField(slot), 0);
    ds_->setValue(SlotNameField(slot), QString());
    AggiornaPulsantiFile();
    return true;
}

// Brings the file names and buttons in line with the record. It must run after each change of a
// slot; afterStored and RimuoviFileContratto do so.
void TdlgContratti::AggiornaPulsantiFile()
{
    // A closed dataset reads as four empty slots, so this can be called before a contract is open.
    const auto id = [this](const FileSlot& s) { return ds_->isActive() ? ds_->asInt(SlotIdField(s)) : 0; };
    const auto name = [this](const FileSlot& s) { return ds_->isActive() ? ds_->asString(SlotNameField(s)) : QString(); };
    const SlotButtons b = SlotButtonsOf(id(kSlotOriginale), id(kSlotFirmato), id(kSlotRicevutaNFD),
                                        id(kSlotRicevutaFD), FAutoUploadNFDEnabled, FAutoUploadFDEnabled);
    eFileOriginale->setText(name(kSlotOriginale));
    eFileFirmato->setText(name(kSlotFirmato));
    eRicevutaNFD->setText(name(kSlotRicevutaNFD));
    eRicevutaFD->setText(name(kSlotRicevutaFD));
    bVisualizzaOriginale->setEnabled(b.visualizzaOriginale);
    bRimuoviOriginale->setEnabled(b.rimuoviOriginale);
    bDropBoxOriginale->setVisible(b.dropboxOriginale);
    bScaricaFirmato->setEnabled(b.scaricaFirmato);
    bRimuoviFirmato->setEnabled(b.rimuoviFirmato);
    bDropBoxFirmato->setVisible(b.dropboxFirmato);
    bVisualizzaRicevutaNFD->setEnabled(b.visualizzaRicevutaNFD);
    bVisualizzaRicevutaFD->setEnabled(b.visualizzaRicevutaFD);
    // Receipt removal does not depend on the computed button states. RimuoviFileContratto itself
    // returns without a question when the slot is empty.
    bRimuoviRicevutaNFD->setEnabled(true);
    bRimuoviRicevutaFD->setEnabled(true);
}

// Runs after an attach or a scan. An empty path means nothing was stored, and then neither the
// flags nor the buttons change.
void TdlgContratti::afterStored(const FileSlot& slot, const QString& path)
{
    if (path.isEmpty())
        return;
    // The pending flag takes the value of the automatic upload setting, so storing with the
    // setting off also clears it. The receipts have no pending flag.
    if (sameSlot(slot, kSlotOriginale))
        PendingUploadNFD = FAutoUploadNFDEnabled;
    else if (sameSlot(slot, kSlotFirmato))
        PendingUploadFD = FAutoUploadFDEnabled;
    AggiornaPulsantiFile();
}

void TdlgContratti::InviaDropBox(const FileSlot& slot)
{
    StoreRecord();
    // In the edit's own transaction: a queued file goes with the contract.
    dm->SendDropBoxFileContratto(ds_, QString::fromLatin1(slot.prefix), false, false);
}

// Connects the buttons to the slot actions. Where a file is stored, the action runs first, as the
// argument, and its path is then judged by afterStored.
void TdlgContratti::connectFileSlots()
{
    const auto on = [this](QAbstractButton* b, std::function<void()> f) {
        // The function is moved into the connection because the helper's own parameter is gone
        // when the click comes. Each action runs through ui::guarded.
        connect(b, &QAbstractButton::clicked, this, [f = std::move(f)] { ui::guarded(f); });
    };
    on(bAllegaOriginale, [this] { afterStored(kSlotOriginale, AllegaFileContratto(kSlotOriginale, false)); });
    on(bScannerOriginale, [this] { afterStored(kSlotOriginale, AcquisisciFileContratto(kSlotOriginale)); });
    on(bVisualizzaOriginale, [this] { VisualizzaFileContratto(kSlotOriginale); });
    on(bRimuoviOriginale, [this] { RimuoviFileContratto(kSlotOriginale); });
    on(bDropBoxOriginale, [this] { InviaDropBox(kSlotOriginale); });
    // Only this attach action offers a signature. The signed receipt passes false, yet it still
    // goes through confirmUnsigned because isSignedSlot covers it.
    on(bAllegaFirmato, [this] { afterStored(kSlotFirmato, AllegaFileContratto(kSlotFirmato, true)); });
    on(bScannerFirmato, [this] { afterStored(kSlotFirmato, AcquisisciFileFirmato()); });
    on(bScaricaFirmato, [this] { ScaricaFileContratto(kSlotFirmato); });
    on(bRimuoviFirmato, [this] { RimuoviFileContratto(kSlotFirmato); });
    on(bDropBoxFirmato, [this] { InviaDropBox(kSlotFirmato); });
    on(bAllegaRicevutaNFD, [this] { afterStored(kSlotRicevutaNFD, AllegaFileContratto(kSlotRicevutaNFD, false)); });
    on(bScannerRicevutaNFD, [this] { afterStored(kSlotRicevutaNFD, AcquisisciFileContratto(kSlotRicevutaNFD)); });
    on(bVisualizzaRicevutaNFD, [this] { VisualizzaFileContratto(kSlotRicevutaNFD); });
    on(bRimuoviRicevutaNFD, [this] { RimuoviFileContratto(kSlotRicevutaNFD); });
    on(bAllegaRicevutaFD, [this] { afterStored(kSlotRicevutaFD, AllegaFileContratto(kSlotRicevutaFD, false)); });
    on(bVisualizzaRicevutaFD, [this] { VisualizzaFileContratto(kSlotRicevutaFD); });
    on(bRimuoviRicevutaFD, [this] { RimuoviFileContratto(kSlotRicevutaFD); });
}

} // namespace qrv
