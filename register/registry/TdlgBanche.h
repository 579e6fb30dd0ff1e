#pragma once
// Data-entry dialog of a bank (BANCHE): the authority's account with its
// IBAN checked against the domestic codes.

#include "register/widgets/DataEntryDialog.h"

#include <QStringList>

namespace qrv {

// The checks of a bank's row: the name, then the IBAN (refused when it fails
// its check digits or is empty, else compared with CIN, ABI, CAB and C/C).
QStringList CheckBanche(const QVariantMap& row);

class TdlgBanche : public DataEntryDialog {
    Q_OBJECT
public:
    explicit TdlgBanche(db::DataSet* dataSet, QWidget* parent = nullptr);

    void SelectCitta();

    // "Cod. Fis. Ente / Intestatario CC:": read only, not bound; filled by the
    // list window before an existing bank is edited.
    QLineEdit* edCodFisEnte;
    QToolButton* bCitta;

protected:
    bool CheckRecord(const QVariantMap& row) override;
};

} // namespace qrv
