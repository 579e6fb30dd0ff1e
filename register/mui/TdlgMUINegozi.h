#pragma once
// "Gestione negozio": one deal of a deal group (MUI_NEGOZI) with its danti
// causa, aventi causa and tax lines, edited in place on the current row of
// IBttContrattiMuiNegozi. Parties and tax lines are posted as soon as they
// are added; the deal itself is posted by whoever opened the dialog.

#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;
class QTabWidget;
class QTableView;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}

// The problems of a deal: no code, no party on either side.
QStringList CheckNegozioLines(const QString& codiceNegozio, int danti, int aventi);

// Adds the chosen parties of the contract to one side of the current deal
// (the data set of "D" or "A" rows), in the given order, each posted at
// once; a party already on that side is skipped. The number added.
int AddSoggettiNegozio(db::DataSet& side, const QString& tipoDa, const QList<int>& contrattoSoggettoIds);

class TdlgMUINegozi : public QDialog {
    Q_OBJECT
public:
    explicit TdlgMUINegozi(QWidget* parent = nullptr);
    ~TdlgMUINegozi() override;

    QComboBox* cbNegozioDescr;   // description - code
    QComboBox* cbNegozioCod;     // code - description
    AmountEdit* eImponibileRegistro;
    AmountEdit* eImponibileIpocatastale;
    QCheckBox* cbEsente;
    QCheckBox* cbSoggIva;
    QCheckBox* cbSospeso;
    QTabWidget* pages;
    QTableView* dgDanti;
    QTableView* dgAventi;
    QTableView* dgTributi;
    QPushButton* bAggiungiDanti;
    QPushButton* bRimuoviDanti;
    QPushButton* bAggiungiAventi;
    QPushButton* bRimuoviAventi;
    QPushButton* bAggiungiTributo;
    QPushButton* bModificaTributo;
    QPushButton* bRimuoviTributo;
    QPushButton* bSalva;
    QPushButton* bAnnulla;

    // Loads the deal into the fields (also done when shown).
    void LoadRecord();
    void StoreRecord();

    // "Aggiungi soggetto" / "Aggiundi soggetto": the party picker, then the
    // chosen parties on that side.
    void AggiungiSoggetto(const QString& tipoDa);
    // "Rimuovi" on a side: asks, then deletes the current party row.
    void RimuoviSoggetto(const QString& tipoDa);
    // "Aggiundi imposta" / "Modifica": the tax-line dialog on a new or the
    // current line; true when posted.
    bool AggiungiTributo();
    bool ModificaTributo();
    // "Rimuovi" on the tax lines: asks, then deletes the current line.
    void RimuoviTributo();
    // "Salva": writes the fields, checks; closes with OK when they pass.
    bool CheckNegozio();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGridLayout* buildDatiNegozio();
    // The two lists show the same code.
    void linkNegozioCombos();
    QTabWidget* buildPagine();
    void bindFields();
    void connectActions();
    bool runTributo(bool append);
    db::DataSet* negozi_;
    db::DataSet* danti_;
    db::DataSet* aventi_;
    db::DataSet* tass_;
    db::FieldBinder* binder_;
};

} // namespace qrv
