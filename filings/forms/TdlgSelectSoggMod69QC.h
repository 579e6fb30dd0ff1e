#pragma once
// The party picker of a Mod. 69 deal: every frame-B row of the form with a
// check box "Sel."; the caller adds the ticked ones as danti or aventi causa.

#include <QDialog>
#include <QList>
#include <QString>

class QPushButton;
class QTableWidget;

namespace qrv {

// One row of the picker's list (mtMod69QCSoggettiContratto).
struct SoggMod69QC {
    bool sel = false;
    QString denominazione;
    QString nome;
    QString codFis;
    int mod69QbId = 0;
};

class TdlgSelectSoggMod69QC : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSelectSoggMod69QC(QWidget* parent = nullptr);

    // Fills the list with the form's frame-B rows; false (after the notice)
    // when they cannot be read.
    bool LoadMemTable(int mod69Id);
    // The rows with their ticks as they stand.
    QList<SoggMod69QC> Rows() const;
    // Ticks the row of a frame-B key.
    void SetSel(int mod69QbId, bool sel);

    QTableWidget* dgSoggetti;
    QPushButton* bSalva;
    QPushButton* bAnnulla;
};

// Runs the picker; true on "Salva" with the chosen frame-B keys.
bool SelectSoggettiMod69QC(bool danti, int mod69Id, QList<int>& chosen, QWidget* parent = nullptr);

} // namespace qrv
