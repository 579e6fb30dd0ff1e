#pragma once
// The place picker: a municipality or a foreign state of COMUNI, found by a
// part of its name. Every address and birth place is filled through
// SelectComune.

#include "register/widgets/PickerDialog.h"

namespace qrv {

// One row of COMUNI; an empty codice means that nothing was chosen.
struct TComuneInfo {
    QString codice;         // CODICE
    QString codice_i;       // COD_I
    QString denominazione;  // COMUNE
    QString provincia;      // PROVINCIA
    QString prov;           // PROV (empty for a foreign state)
    QString cap;            // CAP
    QString reg;            // REG
};

class TdlgComuniStatiEsteri : public PickerDialog {
    Q_OBJECT
public:
    explicit TdlgComuniStatiEsteri(QWidget* parent = nullptr);

    // Foreign states (PROV null) instead of municipalities.
    bool FStatiEsteri = false;

    // The current row of the list (empty codice when there is none).
    TComuneInfo CurrentInfo() const;

protected:
    void prepareList(db::DataSet& list, const QString& search) override;
};

// Shows the place picker for municipalities, or foreign states when
// statiEsteri is true. info is cleared first and filled on "Seleziona";
// returns true when a place was chosen.
bool SelectComune(bool statiEsteri, TComuneInfo& info, QWidget* parent = nullptr);

} // namespace qrv
