#pragma once
// The revenue-office picker over UFF_REG: tab "Registro" lists the registry
// offices (kind 1) and returns their CODICE_REGISTRO, tab "Entrate" the
// revenue offices (kind 2) and returns their CODICE_ENTRATE.

#include "register/widgets/PickerDialog.h"

class QTabBar;

namespace qrv {

// The chosen office; all empty when nothing was chosen.
struct TUffRegInfo {
    QString codice_ufficio;
    QString denominazione;
    QString prov;
};

class TdlgSelectUffReg : public PickerDialog {
    Q_OBJECT
public:
    explicit TdlgSelectUffReg(QWidget* parent = nullptr);

    // TIPO_UFF of the active tab: 1 "Registro", 2 "Entrate".
    int GetTipoUfficio() const;
    // The code column of the active tab.
    QString CodeColumn() const;
    // The current row for the active tab (empty when there is none).
    TUffRegInfo CurrentInfo() const;

    QTabBar* tabs;

protected:
    void prepareList(db::DataSet& list, const QString& search) override;
};

// Shows the revenue-office picker; info is cleared first and filled on
// "Seleziona". Returns true when an office was chosen.
bool SelectUfficioRegistro(TUffRegInfo& info, QWidget* parent = nullptr);

} // namespace qrv
