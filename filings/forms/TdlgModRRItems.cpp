/*
 * Edits one act of a registration request inside a savepoint. RunModRRItemDialog prepares the row,
 * opens the dialog on it and then either keeps the changes or takes them back. The dialog posts
 * the row itself in BeforeAccept, so that a duplicate order number is reported while the user can
 * still correct it. In each outcome after the savepoint is set, the acts are reopened to match the
 * database.
 */
#include "filings/forms/TdlgModRRItems.h"
#include "core/db/DataSet.h"
#include "core/db/FbError.h"
#include "core/db/FieldBinder.h"
#include "core/db/Savepoint.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/ModRR.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/mui/MuiRowDialog.h"
#include "register/mui/MuiWidgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace qrv {

TdlgModRRItems::TdlgModRRItems(db::DataSet* items, QWidget* parent)
    : FormRowDialog(items, QStringLiteral("Compilazione MOD. RR"), QStringLiteral("Atto da registrare"), parent)
{
    setObjectName(QStringLiteral("dlgModRRItems"));
    QWidget* p = page();
    eData = new NullableDateEdit(p);
    eNord = new QSpinBox(p);
    eNord->setObjectName(QStringLiteral("eNord"));
    eNord->setRange(0, 9999);
    eNumero = FormEdit(p, 32, "eNumero");
    eImporto = MakeAmountEdit(p);
    eImporto->setObjectName(QStringLiteral("eImporto"));
    lblImportato = new QLabel(p);
    lblImportato->setStyleSheet(QStringLiteral("color: maroon; font-weight: bold"));
    place(0, 0, QStringLiteral("Data:"), eData);
    place(1, 0, QStringLiteral("Num. ordine:"), eNord);
    place(2, 0, QStringLiteral("Numero repertorio:"), eNumero);
    place(3, 0, QStringLiteral("Importo registro:"), eImporto);
    place(4, 0, QString(), lblImportato);
    resize(460, 240);
    eData->bindTo(binder(), QStringLiteral("DATA"));
    binder().bind(eNord, QStringLiteral("NORD"));
    binder().bind(eNumero, QStringLiteral("NUMERO_CONTRATTO"));
    eImporto->bindTo(binder(), QStringLiteral("IMPORTO_REGISTRO"));
}

// The order number and the amount stay editable for an imported act; the date and the register
// number are disabled.
void TdlgModRRItems::SetImportato(bool importato)
{
    lblImportato->setText(importato ? QStringLiteral("Record importato") : QStringLiteral("Record non importato"));
    eData->setEnabled(!importato);
    eNumero->setEnabled(!importato);
}

QStringList TdlgModRRItems::CheckLines() { return CheckModRRItemLines(CurrentRow(*dataSet())); }

// Returning false keeps the dialog from being accepted. Only a duplicate key is turned into a
// message; other database errors go on to the handler in RunModRRItemDialog.
bool TdlgModRRItems::BeforeAccept()
{
    try {
        dataSet()->post();
        return true;
    } catch (const db::FbError& e) {
        if (!e.isDuplicateKey())
            throw;
        ui::showWarning(QStringLiteral("NUMERO ORDINE già presente."));
        return false;
    }
}

bool RunModRRItemDialog(bool append, QWidget* parent)
{
    db::DataSet* items = ModRRItemsDataSet();
    // Editing needs a current act; appending also works on an empty list.
    if (!append && (items->isEmpty() || items->recNo() < 0))
        return false;
    std::optional<int> nord;
    const int modrrId = ModRRDataSet()->value(QStringLiteral("MODRR_ID")).toInt();
    // A number is fetched for a new act or for one whose NORD is below 1: an act with 0 gets the
    // next number, one with 3 keeps it. Without a number the function stops before touching the
    // row.
    if (append || items->asInt(QStringLiteral("NORD")) < 1) {
        nord = ModRR_Get_Num_Ord(modrrId);
        if (!nord)
            return false;
    }
    // Read before append, which moves the dataset to a new row. A new act is never imported.
    const bool importato = !append && items->asInt(QStringLiteral("CONTRATTO_ID")) > 0;
    TdlgModRRItems dlg(items, parent);
    // Set before the row is changed, so that a rollback also undoes the post made in BeforeAccept.
    db::Savepoint savepoint(items->database(), items->transaction());
    bool saved = false;
    try {
        if (append)
            items->append();
        else
            items->edit();
        if (nord)
            items->setValue(QStringLiteral("NORD"), *nord);
        dlg.LoadRecord();
        dlg.SetImportato(importato);
        if (ui::runModal(dlg) == QDialog::Accepted) {
            // After BeforeAccept has posted, the dataset is normally no longer editing and this
            // post is skipped.
            if (items->isEditing())
                items->post();
            saved = true;
        }
    } catch (...) {
        // The pending edit is dropped before the rollback, and the acts are reopened before the
        // error goes on to the caller.
        if (items->isEditing())
            items->cancel();
        savepoint.rollback();
        ModRRItemsOpen();
        throw;
    }
    if (saved) {
        savepoint.release();
        ModRRItemsOpen();
        return true;
    }
    // Cancel path: the same undoing as for an error, but reported as false.
    if (items->isEditing())
        items->cancel();
    savepoint.rollback();
    ModRRItemsOpen();
    return false;
}

} // namespace qrv
