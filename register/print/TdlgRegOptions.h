#pragma once
// "Stampa registro": the period of the deeds, the contract kind and the
// office of the printed register.

#include <QDate>
#include <QDialog>

class QComboBox;
class QPushButton;

namespace qrv {

class NullableDateEdit;

class TdlgRegOptions : public QDialog {
    Q_OBJECT
public:
    explicit TdlgRegOptions(QWidget* parent = nullptr);
    ~TdlgRegOptions() override;

    // "Tutti", then every kind by description, each carrying its code.
    void FillTipologie();

    QString GetTipCode() const;    // empty for "Tutti"
    QString GetTipDesc() const;    // empty for "Tutti"
    int GetUfficioCod() const;     // 0 for "Tutti"
    QString GetUfficioDesc() const;
    QDate GetInizio() const;       // invalid when empty
    QDate GetFine() const;

    // "Stampa": a date typed that does not exist is shown as not valid and
    // the dialog stays open; otherwise checks the period and closes with
    // OK, or with Cancel after showing the problems.
    void Stampa();

    NullableDateEdit* edStipulaInizio;
    NullableDateEdit* edStipulaFine;
    QComboBox* cbTipAtto;
    QComboBox* cbUffici;
    QPushButton* bStampa;
    QPushButton* bAnnulla;
};

// Options, then the print; true when a register was produced.
bool ExecStampaRegistro(QWidget* parent = nullptr);

} // namespace qrv
