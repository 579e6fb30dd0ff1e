#pragma once
// Data-entry dialog of an attachment type (TIP_ALLEGATI). A predefined type
// (CODICE_INTERNO set) opens read only with "Chiudi"; only predefined types
// carry a M.U.I. code, which is never editable.

#include "register/widgets/DataEntryDialog.h"

#include <QStringList>

class QLabel;

namespace qrv {

QStringList CheckTipAllegati(const QVariantMap& row);

// What the dialog shows for a row.
struct TipAllegatiLook {
    bool codiceMuiVisible = false;   // label and field "Codice M.U.I.:"
    bool descrizioneEditable = true;
    bool salvaVisible = true;
    QString otherButton;             // "Annulla" or "Chiudi"
};
TipAllegatiLook TipAllegatiLookFor(const QVariantMap& row);

class TdlgTipAllegati : public DataEntryDialog {
    Q_OBJECT
public:
    explicit TdlgTipAllegati(db::DataSet* dataSet, QWidget* parent = nullptr);

    QLineEdit* edDescrizione;
    QLineEdit* edCodiceMui;
    QLabel* lblCodiceMui;

protected:
    bool CheckRecord(const QVariantMap& row) override;
    void AfterLoad() override;
};

} // namespace qrv
