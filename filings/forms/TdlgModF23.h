#pragma once
// "Compilazione MODELLO F23": the F23 row being appended or edited, with its
// tax lines; "Salva" closes with OK only through the form's check.

#include "filings/forms/FormsCommon.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class QPlainTextEdit;

namespace qrv {

class NullableDateEdit;

class TdlgModF23 : public ModelloDialog {
    Q_OBJECT
public:
    explicit TdlgModF23(db::DataSet* f23, QWidget* parent = nullptr);

    void LoadRecord() override;
    bool Check() override;

    // The tax lines' actions; true when something changed.
    bool AggiungiTributo();
    bool ModificaTributo();
    bool RimuoviTributo();
    // "EURO (lettere)": fills the total in words.
    bool CalcolaLettere();
    void UpdateFooter();

    QTabWidget* pages;
    QLineEdit* eConcessionario;
    QLineEdit* eDelega;
    NullableDateEdit* eDataCreazione;
    QLineEdit* eDescrizione;
    QLineEdit* eDenom[2];
    QLineEdit* eNome[2];
    NullableDateEdit* eDataNascita[2];
    QComboBox* cbSesso[2];
    QLineEdit* eComune[2];
    QLineEdit* eProv[2];
    QLineEdit* eCodFis[2];
    QLineEdit* eUfficioEnte;
    QToolButton* bUfficioEnte;
    QLineEdit* eCausale;
    QComboBox* cbCausale;
    QLineEdit* eAnno;
    QLineEdit* eNumero;
    QTableView* dgTributi;
    QLabel* lblFooter;
    QToolButton* bRimuovi;
    QToolButton* bAggiungi;
    QToolButton* bModifica;
    QLineEdit* eLettere;
    QToolButton* bLettere;

private:
    QWidget* buildPaginaDatiGenerali();
    QWidget* buildPaginaAnagrafici();
    void buildSoggetto(QGroupBox* box, QGridLayout* grid, int p);
    QWidget* buildPaginaVersamento();
    QGroupBox* buildVersamento(QWidget* page);
    void fillCausali();
    QGroupBox* buildTributi(QWidget* page);
    void bindFields();
    void connectActions();
};

} // namespace qrv
