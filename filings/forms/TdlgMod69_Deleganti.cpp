/*
 * Edits one delegator row: three text fields are created on the base dialog's page, placed on its
 * grid and bound to their columns, while the check of the row is left to CheckMod69DelegantiLines.
 */
#include "filings/forms/TdlgMod69_Deleganti.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "filings/forms/Mod69.h"
#include "register/widgets/DialogConventions.h"

#include <QLineEdit>

namespace qrv {

TdlgMod69_Deleganti::TdlgMod69_Deleganti(db::DataSet* deleganti, QWidget* parent)
    : FormRowDialog(deleganti, QStringLiteral("Deleganti"), QStringLiteral("Delegante"), parent)
{
    setObjectName(QStringLiteral("dlgMod69_Deleganti"));
    eCognome = FormEdit(page(), 64, "eCognome");
    eNome = FormEdit(page(), 64, "eNome");
    eCodFis = FormEdit(page(), 16, "eCodFis");
    place(0, 0, QStringLiteral("Cognome:"), eCognome);
    place(1, 0, QStringLiteral("Nome:"), eNome);
    place(2, 0, QStringLiteral("Codice fiscale:"), eCodFis);
    resize(480, 180);
    binder().bind(eCognome, QStringLiteral("COGNOME"));
    binder().bind(eNome, QStringLiteral("NOME"));
    binder().bind(eCodFis, QStringLiteral("COD_FIS"));
}

// The check sees the data set's current row, not the edit fields, so typed text counts only once
// stored there.
QStringList TdlgMod69_Deleganti::CheckLines() { return CheckMod69DelegantiLines(CurrentRow(*dataSet())); }

} // namespace qrv
