#pragma once
// Data-entry dialog of one attachment of a contract (a row of
// CONTRATTI_ALLEGATI): its type, description, M.U.I. flag and the file,
// chosen on disk or scanned, stored as a document of the contract's year
// under the tag "COAT".

#include "register/widgets/DataEntryDialog.h"

#include <QStringList>
#include <functional>

class QCheckBox;
class QPlainTextEdit;

namespace qrv {

// The checks of an attachment row, in their order: the type, then the file
// (a name, and a document still in the file storage). existsBlobFile
// answers the FILE_ID when the document exists, else 0.
QStringList CheckAllegato(const QVariantMap& row, const std::function<int(int fileId)>& existsBlobFile);

class TdlgAttach : public DataEntryDialog {
    Q_OBJECT
public:
    explicit TdlgAttach(db::DataSet* dataSet, QWidget* parent = nullptr);

    // "Sfoglia...": a file chosen on disk.
    void Sfoglia();
    // "Scanner...": pages scanned into one file of the temporary folder,
    // removed from there once stored.
    void Scanner();
    // Stores a file as the row's document (replacing the one it has) and
    // takes its name; false when nothing was stored.
    bool AttachFile(const QString& path);
    // The plus button: a new attachment type through the registry's dialog,
    // kept in the caller's transaction, selected at once.
    void NuovaTipologia();
    // Refills the choice of types (keeping the row's).
    void FillTipologie();

    QPlainTextEdit* edDescrizione;
    QLineEdit* edFileName;
    QPushButton* bSfoglia;
    QPushButton* bScanner;
    QComboBox* cbTipAllegato;
    QToolButton* bNuovaTipologia;
    QLineEdit* edMuiCod;
    QCheckBox* chkMui;

protected:
    bool CheckRecord(const QVariantMap& row) override;
    void AfterLoad() override;

private:
    // The document this dialog stored (0: none): it is known to be there.
    int storedFileId_ = 0;
    void showMuiCod();
};

// Appends an attachment row to the open contract as the contract editor
// does: created and changed now, not signed, of the given type when above 0.
void AppendAllegato(db::DataSet& ds, int tipAllegatoId = 0);

// Shows the dialog on the current row of the contract's attachments (in
// insert or edit state) inside a savepoint of the file-storage transaction.
// OK: DATA_MODIFICA now, the row posted, its documents kept. Cancel (or a
// failed post): the row cancelled and every document stored or replaced
// meanwhile undone, so the row's name and its document always agree.
// True when the row was posted.
bool RunAttachDialog(db::DataSet& ds, QWidget* parent = nullptr);

// Removes the current attachment row and its document as one step, inside
// savepoints of both transactions: when either delete fails, both the row
// and the document stay (the data set shows the row again). The contract's
// save commits both together. True when removed.
bool RemoveAllegato(db::DataSet& ds);

} // namespace qrv
