#pragma once
// "Seleziona soggetti": the parties of a contract, each with a tick box, to
// choose the danti or aventi causa of a deal.

#include <QDialog>
#include <QList>
#include <QString>

class QPushButton;
class QStandardItemModel;
class QTableView;

namespace qrv {

// One row of the picker (the memory table mtSoggettNegoziMUI).
struct SoggNegozioMUI {
    QString SEL = QStringLiteral("N");  // "S" chosen
    QString DENOMINAZIONE;
    QString NOME;
    QString COD_FIS;
    int CONTRATTO_SOGGETTO_ID = 0;
};

class TdlgSelectSoggNegoziMUI : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSelectSoggNegoziMUI(QWidget* parent = nullptr);

    // Fills the picker with every party of the contract, none chosen, read
    // in the main transaction (parties added in the open contract count);
    // the deal takes no part in it. A failure warns "errore durante
    // l'apertura di LoadMemTable." and leaves the picker empty.
    void LoadMemTable(int AContrattoID, int ANegozioID);

    // The rows as they stand, the tick boxes included.
    QList<SoggNegozioMUI> Rows() const;
    // Ticks or clears a row.
    void SetSelected(int row, bool selected);

    QTableView* grid;
    QStandardItemModel* mtSoggettNegoziMUI;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

private:
    QList<int> ids_;
};

// Shows the picker with a title over all parties of the contract; true on
// "Salva", with the ids of the ticked parties in the picker's order.
bool SelectSoggettoNegozioMUI(const QString& title, int AContrattoID, int ANegozioID, QList<int>& chosen,
                              QWidget* parent = nullptr);

} // namespace qrv
