#pragma once
// "Tributo": one tax line of an F23 (MODF23_TRIBUTI), edited in place on the
// current row of IBttModF23_Tributi.

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}

class TdlgModF23Tributi : public QDialog {
    Q_OBJECT
public:
    explicit TdlgModF23Tributi(db::DataSet* tributi, QWidget* parent = nullptr);
    ~TdlgModF23Tributi() override;

    void LoadRecord();
    void StoreRecord();
    // "Salva": writes the fields, checks; closes with OK when they pass.
    bool CheckTributo();

    QComboBox* cbCodice;
    QLineEdit* eCodice;
    QLineEdit* eCodiceDest;
    QLabel* lblDest;
    QDoubleSpinBox* eImporto;
    QLabel* lblNotice;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

private:
    db::DataSet* ds_;
    db::FieldBinder* binder_;
    bool codTribEmpty_ = false;
};

} // namespace qrv
