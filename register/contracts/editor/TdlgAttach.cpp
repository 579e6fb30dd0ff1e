/*
 * Edits one attachment row of a contract and stores its document in the file storage. A file
 * chosen or scanned goes to the storage at once, while the row is posted only after the dialog is
 * accepted, so RunAttachDialog() puts a savepoint around the whole dialog to undo the document if
 * the row is not kept. Adding prepares the row first with AppendAllegato(). Removal works under
 * two savepoints, one for the rows and one for the documents, so that either both go or neither
 * does.
 */
#include "register/contracts/editor/TdlgAttach.h"
#include "core/storage/Deletes.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/LocalSettings.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/Savepoint.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/registry/TfrmTipAllegati.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/editor/FileStorageSavepoint.h"
#include "register/contracts/scanner/TfrmTwain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QToolButton>
#include <QtDebug>
#include <memory>

namespace qrv {

namespace {

const QString kTipAllegatoId = QStringLiteral("TIP_ALLEGATO_ID");
const QString kFileId = QStringLiteral("FILE_ID");
const QString kFileName = QStringLiteral("FILE_NAME");

// The description memo turns what the user types or pastes into capitals,
// as the other text fields do; a description loaded from the row stays as it
// was stored, so saving an untouched attachment rewrites nothing.
class UpperCaseMemo : public QPlainTextEdit {
public:
    explicit UpperCaseMemo(QWidget* parent) : QPlainTextEdit(parent)
    {
        // The document signals every change, including text loaded by the binder. The input_ flag,
        // set only while a user's event is handled, tells the two apart.
        connect(document(), &QTextDocument::contentsChange, this, [this](int pos, int, int added) {
            if (input_ && added > 0)
                upperCase(pos, added);
        });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override { asInput([&] { QPlainTextEdit::keyPressEvent(e); }); }
    void inputMethodEvent(QInputMethodEvent* e) override
    {
        asInput([&] { QPlainTextEdit::inputMethodEvent(e); });
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        asInput([&] { QPlainTextEdit::insertFromMimeData(source); });
    }

private:
    template <class F>
    void asInput(F&& f)
    {
        input_ = true;
        f();
        input_ = false;
    }
    // Turns the characters just put in into capitals, leaving the rest.
    void upperCase(int pos, int added)
    {
        QTextCursor c(document());
        c.setPosition(pos);
        // characterCount() includes the closing paragraph separator, so the last cursor position
        // is one less. After 5 characters the count is 6 and the last position 5; an end beyond it
        // would be refused by the cursor.
        c.setPosition(std::min(pos + added, document()->characterCount() - 1), QTextCursor::KeepAnchor);
        const QString text = c.selectedText();
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        // The insertion signals a change of its own. With the flag off that signal is ignored, so
        // this function does not call itself; the flag then goes back on for the rest of the
        // event.
        input_ = false;
        // selectedText() marks line ends with the paragraph separator character, which must become
        // a newline again to give separate lines.
        c.insertText(QString(upper).replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
        input_ = true;
    }

    bool input_ = false;
};

// The folder a scan is saved in: a new one under the workstation's
// temporary folder for each scan, so that names never meet.
std::unique_ptr<QTemporaryDir> scanFolder()
{
    QString base = LocalSettings.Directory.FileTempDir;
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath();
    auto dir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("scansione-XXXXXX")));
    // When no folder can be made in the configured place, a second attempt uses QTemporaryDir's
    // default location. The caller owns the folder, and it is deleted with the pointer unless
    // auto-removal is switched off.
    if (!dir->isValid())
        dir = std::make_unique<QTemporaryDir>();
    return dir;
}

} // namespace

QStringList CheckAllegato(const QVariantMap& row, const std::function<int(int fileId)>& existsBlobFile)
{
    QStringList lines;
    // The type is judged by its looked-up description, not by its id, so the look-up fields must
    // be filled before this check, as CheckRecord() does.
    if (FieldText(row, "LK_TIP_ALLEGATO").isEmpty())
        lines << QStringLiteral("Campo TIPOLOGIA ALLEGATO obbligatorio");
    // The storage is asked only when there is a file name, so a row without a file gives one
    // message and not two.
    if (FieldText(row, "FILE_NAME").isEmpty())
        lines << QStringLiteral("Campo FILE obbligatorio");
    else if (existsBlobFile(row.value(kFileId).toInt()) < 1)
        lines << QStringLiteral("FILE non caricato (Riprovare a caricare il file);");
    return lines;
}

TdlgAttach::TdlgAttach(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Allegato"), QStringLiteral("Dettaglio"), parent)
{
    setObjectName(QStringLiteral("dlgAttach"));
    bSalva->setText(QStringLiteral("Salva"));

    edDescrizione = new UpperCaseMemo(page());
    edDescrizione->setObjectName(QStringLiteral("edDESCRIZIONE"));
    // Tab moves to the next field instead of putting a tab character into the description.
    edDescrizione->setTabChangesFocus(true);
    binder_.bind(edDescrizione, QStringLiteral("DESCRIZIONE"));

    edFileName = new QLineEdit(page());
    edFileName->setObjectName(QStringLiteral("edFILE_NAME"));
    edFileName->setReadOnly(true);
    edFileName->setFocusPolicy(Qt::ClickFocus);
    // Written by the file buttons straight into the row, never by the field.
    binder_.bind(edFileName, kFileName);
    binder_.setReadOnly(kFileName);
    bSfoglia = new QPushButton(QStringLiteral("Sfoglia..."), page());
    bSfoglia->setObjectName(QStringLiteral("bSfoglia"));
    bScanner = new QPushButton(QStringLiteral("Scanner..."), page());
    bScanner->setObjectName(QStringLiteral("bScanner"));

    cbTipAllegato = new QComboBox(page());
    cbTipAllegato->setObjectName(QStringLiteral("cbTIP_ALLEGATO"));
    // Loading refills the list before choosing the entry, since an id can only be found among the
    // items present. A null or unknown id selects nothing, and with nothing selected the value
    // written back is null, not 0.
    binder_.bindCustom(
        kTipAllegatoId,
        [this](const QVariant& v) {
            FillTipologie();
            cbTipAllegato->setCurrentIndex(v.isNull() ? -1 : cbTipAllegato->findData(v.toInt()));
            showMuiCod();
        },
        [this]() -> QVariant {
            return cbTipAllegato->currentIndex() < 0 ? QVariant() : cbTipAllegato->currentData();
        });
    bNuovaTipologia = new QToolButton(page());
    bNuovaTipologia->setObjectName(QStringLiteral("bNuovaTipologia"));
    bNuovaTipologia->setText(QStringLiteral("+"));
    bNuovaTipologia->setToolTip(QStringLiteral("Nuova tipologia allegato"));
    // Without focus the button is left out of the Tab order, and clicking it does not take the
    // focus from the field being edited.
    bNuovaTipologia->setFocusPolicy(Qt::NoFocus);
    edMuiCod = new QLineEdit(page());
    edMuiCod->setObjectName(QStringLiteral("edLK_MUI_COD"));
    edMuiCod->setReadOnly(true);
    edMuiCod->setFocusPolicy(Qt::ClickFocus);
    edMuiCod->setMaximumWidth(edMuiCod->fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMMM")) + 12);

    chkMui = new QCheckBox(QStringLiteral("Conteagia come allegato M.U.I."), page());
    chkMui->setObjectName(QStringLiteral("chkFLAG_MUI"));
    binder_.bind(chkMui, QStringLiteral("FLAG_MUI"));

    int r = 0;
    place(r, 0, QStringLiteral("Tipologia allegato:"), cbTipAllegato, 2);
    grid()->addWidget(bNuovaTipologia, r, 4, Qt::AlignLeft);
    ++r;
    place(r, 0, QStringLiteral("Cod. M.U.I.:"), edMuiCod);
    grid()->addWidget(chkMui, r, 3, 1, 3);
    ++r;
    auto* fileBox = new QWidget(page());
    auto* fb = new QHBoxLayout(fileBox);
    fb->setContentsMargins(0, 0, 0, 0);
    fb->addWidget(edFileName, 1);
    fb->addWidget(bSfoglia);
    fb->addWidget(bScanner);
    place(r, 0, QStringLiteral("File da allegare:"), fileBox, 3);
    ++r;
    place(r, 0, QStringLiteral("Descrizione:"), edDescrizione, 3);
    finishLayout();
    // The description's row takes the spare height when the dialog grows; the row after it takes
    // none.
    grid()->setRowStretch(r, 1);
    grid()->setRowStretch(r + 1, 0);
    resize(640, 340);

    connect(bSfoglia, &QPushButton::clicked, this, [this] {
        // Over a lost connection no document can be stored: once told, the
        // dialog gives the attachment up rather than ask for the file again.
        if (!ui::guarded([this] { Sfoglia(); }) && dm->ConnectionLost())
            reject();
    });
    connect(bScanner, &QPushButton::clicked, this, [this] { ui::guarded([this] { Scanner(); }); });
    connect(bNuovaTipologia, &QToolButton::clicked, this, [this] { ui::guarded([this] { NuovaTipologia(); }); });
    // Follows the user's choice. Refilling blocks the box's signals, so the code that loads a
    // value calls showMuiCod() itself.
    connect(cbTipAllegato, &QComboBox::currentIndexChanged, this, [this] { showMuiCod(); });
}

void TdlgAttach::AfterLoad() { showMuiCod(); }

void TdlgAttach::FillTipologie()
{
    // The chosen id is kept across the refill and looked up again, because its position may have
    // changed. Signals are blocked since clearing and adding items would otherwise report passing
    // selections.
    const QVariant current = cbTipAllegato->currentData();
    const QSignalBlocker block(cbTipAllegato);
    cbTipAllegato->clear();
    // Read on the main transaction: a type added in the open contract edit is there too.
    for (const TipoAllegato& t : TipiAllegato()) {
        cbTipAllegato->addItem(t.descrizione, t.id);
        // Each item carries two values: the type's id under the default role, which findData()
        // searches, and its M.U.I. code under the next role, read by showMuiCod() and
        // CheckRecord().
        cbTipAllegato->setItemData(cbTipAllegato->count() - 1, t.codiceMui, Qt::UserRole + 1);
    }
    cbTipAllegato->setCurrentIndex(current.isValid() ? cbTipAllegato->findData(current) : -1);
}

void TdlgAttach::showMuiCod()
{
    const int i = cbTipAllegato->currentIndex();
    edMuiCod->setText(i < 0 ? QString() : cbTipAllegato->itemData(i, Qt::UserRole + 1).toString());
}

bool TdlgAttach::AttachFile(const QString& path)
{
    db::DataSet* ds = dataSet();
    const int fileId = dm->FileStorage->SaveFileToBlob(ds->asInt(kFileId), QString::fromLatin1(fstag::AllegatoContratto),
                                                       ds->asInt(QStringLiteral("CONTRATTO_ALLEGATO_ID")), path);
    // On failure the row and the field keep their earlier file. Scanner() uses this result to
    // decide whether the scanned pages must be kept.
    if (fileId <= 0)
        return false;
    // Remembered so that CheckRecord() can accept this document without asking the storage for it
    // again.
    storedFileId_ = fileId;
    StoreRecord();
    ds->setValue(kFileName, QFileInfo(path).fileName());
    ds->setValue(kFileId, fileId);
    edFileName->setText(QFileInfo(path).fileName());
    return true;
}

void TdlgAttach::Sfoglia()
{
    const QString path = dm->FileStorage->DialogFileToOpen();
    if (!path.isEmpty())
        AttachFile(path);
}

void TdlgAttach::Scanner()
{
    // The folder of this scan (and the scan in it) goes once the file is
    // stored; a file the user saved elsewhere is his and stays.
    const std::unique_ptr<QTemporaryDir> folder = scanFolder();
    const QString name = ScanDocument(folder->path(), QString(), this);
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    bool stored = false;
    QString error;
    // Caught here rather than left to the guard around the button: an exception leaving this
    // function would delete the temporary folder and the scanned pages with it.
    try {
        stored = AttachFile(name);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (stored)
        return;
    QString text = error.isEmpty() ? QStringLiteral("Impossibile archiviare il documento acquisito.") : error;
    // Only a scan lying directly in the temporary folder needs rescuing. For a file saved
    // elsewhere the folder may go, and the warning names no path.
    if (QFileInfo(name).absolutePath() == QDir(folder->path()).absolutePath()) {
        // The pages must not be lost with the failed store.
        folder->setAutoRemove(false);
        text += QStringLiteral("\rIl file acquisito è stato conservato in:\r") + QDir::toNativeSeparators(name);
    }
    dm->ShowWarning(text);
}

void TdlgAttach::NuovaTipologia()
{
    std::unique_ptr<TfrmTipAllegati> frame(new TfrmTipAllegati(nullptr));
    frame->OpenData();
    frame->dsm->UseTransaction = false;
    const int key = frame->dsm->Append();
    // No usable key means that no type was added, so the list and the current choice stay as they
    // are.
    if (key <= 0)
        return;
    // The order is needed: the list is read afresh before the new key is looked up, as findData()
    // gives -1 for a key the box does not hold yet.
    ForgetTipiAllegato();
    FillTipologie();
    cbTipAllegato->setCurrentIndex(cbTipAllegato->findData(key));
    StoreRecord();
    RefreshTipAllegatoLookups(*dataSet());
}

// Fills the type's look-up fields and then runs the check on the row read again from the data set.
// The row passed in is ignored because it was taken before those fields were written.
bool TdlgAttach::CheckRecord(const QVariantMap&)
{
    db::DataSet* ds = dataSet();
    // The type's look-ups come with the list of types; a type not in it is read.
    const int tipo = cbTipAllegato->findData(ds->value(QStringLiteral("TIP_ALLEGATO_ID")).toInt());
    // A null type reads as 0, so the second test keeps a row without a type from matching a list
    // entry.
    if (tipo >= 0 && ds->value(QStringLiteral("TIP_ALLEGATO_ID")).toInt() > 0) {
        ds->setValue(QStringLiteral("LK_TIP_ALLEGATO"), cbTipAllegato->itemText(tipo));
        ds->setValue(QStringLiteral("LK_MUI_COD"), cbTipAllegato->itemData(tipo, Qt::UserRole + 1));
    } else {
        RefreshTipAllegatoLookups(*ds);
    }
    const int stored = storedFileId_;
    return PassHardChecks(CheckAllegato(CurrentRow(*ds), [stored](int fileId) {
        // With storedFileId_ 42, a row whose FILE_ID is 42 passes at once, while 41 is looked up
        // in the storage. A row opened and saved without a new file takes the second way.
        return fileId > 0 && fileId == stored ? 1 : dm->FileStorage->ExistsBlobFile(fileId);
    }));
}

void AppendAllegato(db::DataSet& ds, int tipAllegatoId)
{
    // The row is left in insert state: the caller must post or cancel it, as RunAttachDialog()
    // does.
    ds.append();
    // Taken once, so a new row has exactly the same creation and modification time.
    const QDateTime now = QDateTime::currentDateTime();
    ds.setValue(QStringLiteral("DATA_CREAZIONE"), now);
    ds.setValue(QStringLiteral("DATA_MODIFICA"), now);
    ds.setValue(QStringLiteral("FIRMATO_DIGITALMENTE"), QStringLiteral("N"));
    // Zero or less means that no type was chosen in advance, and the type column is then left
    // unset.
    if (tipAllegatoId > 0) {
        ds.setValue(kTipAllegatoId, tipAllegatoId);
        RefreshTipAllegatoLookups(ds);
    }
}

bool RunAttachDialog(db::DataSet& ds, QWidget* parent)
{
    // Opened before the dialog exists, so that each document stored while it runs falls inside the
    // savepoint.
    FileStorageSavepoint savepoint;
    TdlgAttach dlg(&ds, parent);
    if (ui::runModal(dlg) == QDialog::Accepted) {
        ds.setValue(QStringLiteral("DATA_MODIFICA"), QDateTime::currentDateTime());
        // The documents are kept only after the row is posted. A post that returns false falls
        // through to the same undo as a cancelled dialog.
        if (PostDataSet(&ds, true)) {
            savepoint.release();
            return true;
        }
    }
    ds.cancel();
    // Called openly although the destructor would also roll back: here a failure reaches the
    // caller, while the destructor only logs it.
    savepoint.rollback();
    return false;
}

bool RemoveAllegato(db::DataSet& ds)
{
    if (!ds.isActive() || ds.isEmpty() || ds.recNo() < 0)
        return false;
    // The key and the file id are read before the removal, because afterwards the data set no
    // longer stands on this row.
    const QVariant key = ds.value(ds.keyField());
    const int fileId = ds.asInt(kFileId);
    try {
        db::Savepoint rows(ds.database(), ds.transaction());
        FileStorageSavepoint documents;
        // The row first: its document goes only when the row could go.
        ds.remove();
        // Only a negative result counts as a failure. Throwing leaves the block before either
        // release, so the removed row comes back too.
        if (fileId > 0 && dm->FileStorage->DeleteBlobFile(fileId) < 0)
            throw std::runtime_error("document not deleted");
        // The documents are released first: should that throw, the rows' savepoint is still open
        // and the removal of the row can be undone.
        documents.release();
        rows.release();
        return true;
    } catch (const std::exception& e) {
        qWarning("attachment not removed: %s", e.what());
    }
    // Both savepoints are undone: the data set shows the row again.
    RestoreDeletedRow(ds, key);
    return false;
}

} // namespace qrv
