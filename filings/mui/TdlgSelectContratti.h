#pragma once
// The contract picker: a modal multi-selection of contracts, shared by the
// Mod. RR request (the chosen contracts become its items) and the M.U.I.
// envelope (the chosen contracts join the envelope; only telematic
// contracts not yet in it are offered, and each chosen contract must hold
// the data the envelope needs).

#include <QDialog>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QTabBar;
class QTableView;
class QToolButton;
class QPushButton;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
}

// The filters of the picker's list.
struct SelectContrattiFilter {
    QString stato;          // empty: every state
    int anno = -1;          // above 0: that year
    QString tipo;           // empty: every kind
    int ufficioId = 0;
    int utenteId = 0;
    QString numero;         // part of the register number (trimmed by the caller)
    bool plicoMUI = false;  // telematic contracts only
    int plicoId = 0;        // above 0: contracts not yet in that envelope
};

struct SelectContrattiQuery {
    QString sql;
    QVariantMap params;
};

// The list's statement: one condition per filter set, every value bound,
// and the logged profile's limits ("O": own contracts; "D": contracts of the
// user's offices); ordered by contract date.
SelectContrattiQuery BuildSelectContrattiQuery(const SelectContrattiFilter& filter, int loggedUserId,
                                               const QString& profile);

// The check a chosen contract must pass for the envelope (the M.U.I. data
// of the contract at the data set's current row; shows its own messages).
using MuiCheckFn = std::function<bool(db::DataSet* contratto)>;
// The check the program uses (the data module's MUICheckDati unless replaced).
MuiCheckFn& SelectContrattiMuiCheck();

class TdlgSelectContratti : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSelectContratti(bool plicoMUI, QWidget* parent = nullptr);
    ~TdlgSelectContratti() override;

    bool FPlicoMUI = false;
    int FPlicoID = 0;
    MuiCheckFn muiCheck;

    // The year tabs: distinct years of CONTRATTI, newest first (none
    // selected); the current year alone, selected, when there is none.
    void BuildYears();
    // The chosen tab's year, or -1 while no tab was chosen (every year).
    int GetYear() const;
    // Reopens the list with the current filters for the envelope (0 none).
    void OpenDataset(int APlicoID);
    // The filters the controls hold.
    SelectContrattiFilter currentFilter() const;

    // "Seleziona": true when the selection is accepted (the dialog is then accepted).
    bool Seleziona();
    // The ids of the selected rows, in list order, and their values.
    std::vector<int> selectedRows() const;

    db::DataSet* list() const { return list_.get(); }

    QComboBox* cbStati = nullptr;
    QComboBox* cbUtenti = nullptr;
    QComboBox* cbUffici = nullptr;
    QComboBox* cbTipologia = nullptr;
    QTabBar* tabAnni = nullptr;
    QLineEdit* edNumero = nullptr;
    QToolButton* bCerca = nullptr;
    QTableView* grid = nullptr;
    QPushButton* bSeleziona = nullptr;
    QPushButton* bAnnulla = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reopen();
    std::unique_ptr<db::DataSet> list_;
    bool yearChosen_ = false;
    db::DataSetModel* model_ = nullptr;
};

// The picker for the current Mod. RR request: appends the chosen contracts
// to its items (the data set of MODRR_ITEMS of request modrrId).
void SelectContrattiModRR(db::DataSet* items, int modrrId, QWidget* parent = nullptr);
// The picker for an envelope: appends the chosen contracts to the envelope's
// contracts (IBttPlicoMUIContratti) with increasing NORD. Returns how many.
int SelectContrattiPlicoMUI(int plicoId, QWidget* parent = nullptr);

} // namespace qrv
