#pragma once
// "Tassazione negozio": one tax line of a deal (MUI_NEGOZI_TASS), edited in
// place on the current row of IBttContrattiMuiNegoziTass.

#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}

// The problems of a tax line: code missing, amount not above 0.
QStringList CheckTributoLines(const QString& codiceTributo, double imposta);

class TdlgMUINegoziTass : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMUINegoziTass(db::DataSet* tass, QWidget* parent = nullptr);
    ~TdlgMUINegoziTass() override;

    QComboBox* cbCodiceTributo;
    QLabel* lblDescrizione;
    AmountEdit* eAliquota;
    AmountEdit* eImposta;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

    // Writes the fields into the line.
    void StoreRecord();
    // "Salva": writes the fields, checks; closes with OK when they pass.
    bool CheckTributo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    db::DataSet* ds_;
    db::FieldBinder* binder_;
};

} // namespace qrv
