#pragma once
// "Gestione negozi dell'atto": one deal group of a contract
// (MUI_GRUPPI_NEGOZI) with its deals, edited in place on the current row of
// IBttContrattiMuiGruppiNegozi. As a dialog it shows the group's header
// (number, notes, value) and "Salva" / "Annulla"; embedded in the contract
// editor's registration page only the deal toolbar and grid remain.

#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolBar;
class QAction;
class QWidget;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}

// The problem of a group without deals.
QStringList CheckGruppoLines(int negozi);

// Closes and opens a data set again (with its master's current key).
void ReopenDataSet(db::DataSet* ds);

class TdlgMUIGruppiNegozi : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMUIGruppiNegozi(QWidget* parent = nullptr);
    ~TdlgMUIGruppiNegozi() override;

    QWidget* pnlHeader;
    QLineEdit* eGruppoId;
    QPlainTextEdit* mAnnotazioni;
    AmountEdit* eValore;
    QToolBar* tbNegozi;
    QAction* aAggiungiNegozio;
    QAction* aModificaNegozio;
    QAction* aRimuoviNegozio;
    QTableView* dgNegozi;
    QWidget* pnlButtons;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

    // Embedded in a panel of the contract editor: no border, no header, no
    // buttons; works on the data sets directly.
    void SetEmbedded(bool embedded);
    bool IsEmbedded() const { return embedded_; }

    void LoadRecord();
    void StoreRecord();

    // "Aggiungi negozio" / "Modifica": the deal dialog on a new or the
    // current deal; true when the deal was posted.
    bool AggiungiNegozio();
    bool ModificaNegozio();
    // "Rimuovi": asks, then deletes the current deal with its parties and
    // tax lines.
    void RimuoviNegozio();
    // "Salva": writes the fields, checks; closes with OK when they pass.
    bool CheckGruppo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool runNegozio(bool append);
    db::DataSet* gruppi_;
    db::DataSet* negozi_;
    db::FieldBinder* binder_;
    bool embedded_ = false;
};

} // namespace qrv
