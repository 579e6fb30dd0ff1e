#include "register/registry/TdlgUffici.h"
#include "core/storage/TIBDataSetManager.h"
#include "register/widgets/DialogConventions.h"

#include <QLineEdit>

namespace qrv {

QStringList CheckUffici(const QVariantMap& row)
{
    return MissingFields(row, {{"DENOMINAZIONE", "Campo UFFICIO obbligatorio"}});
}

TdlgUffici::TdlgUffici(db::DataSet* dataSet, QWidget* parent)
    : DataEntryDialog(dataSet, QStringLiteral("Uffici"), QStringLiteral("Ufficio"), parent)
{
    setObjectName(QStringLiteral("dlgUffici"));
    edDenominazione = addText(QStringLiteral("DENOMINAZIONE"), 64);
    place(0, 0, QStringLiteral("Ufficio:"), edDenominazione);
    finishLayout();
    resize(480, 140);
}

bool TdlgUffici::CheckRecord(const QVariantMap& row)
{
    if (!PassHardChecks(CheckUffici(row)))
        return false;
    // Posted here, with its messages, so that a name already present keeps
    // the dialog open with the user's input.
    return PostDataSet(dataSet(), true);
}

} // namespace qrv
