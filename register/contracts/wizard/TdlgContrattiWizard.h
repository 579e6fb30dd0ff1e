#pragma once
// "Creazione guidata dell'adempimento": four steps that collect what a
// contract needs for its telematic registration before the contract
// exists (deed and M.U.I. data, one deal with its taxes, the danti and
// aventi causa, the deed text). It works only on the wizard's tables
// (ContrattiWizard()) and stores nothing; the contract list creates the
// contract from them after OK.

#include "register/contracts/wizard/ContrattiWizardData.h"
#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTabBar;

namespace qrv {

class NullableDateEdit;
struct TSoggettoInfo;

class TdlgContrattiWizard : public QDialog {
    Q_OBJECT
public:
    explicit TdlgContrattiWizard(ContrattiWizardTables& tables, QWidget* parent = nullptr);
    ~TdlgContrattiWizard() override;

    // Shows the tables' values in the pages (after InitWizard).
    void LoadFromTables();
    // Writes the values typed so far into the contract row.
    void StoreToTables();

    // Shows a step (clamped to 0..3); leaving the first page is refused
    // while its date or taxable value is missing (the step stays 0).
    // False when refused.
    bool ShowWizardStep(int step);
    void Avanti();
    void Indietro();
    // The final check; true when the contract may be created.
    bool CheckWizard();
    // "Imposta numero di repertorio".
    void ImpostaNumero();
    // Adds a party on side "D" or "A" through the party picker.
    void AddSoggettoWizard(const QString& side);
    // "Rimuovi": asks, then removes the selected party row.
    void RimuoviSoggetto();
    // "Trasforma" and "Verifica" on the deed text.
    void Trasforma();
    void Verifica();
    // Enables each tax's code and amount as its box says.
    void UpdateTributi();
    void RefreshSoggetti();

    int FWizardAction = 0;
    QString FTipoContrattoCod;
    QString FTipoContrattoDescr;
    bool FIsRepertorio = false;

    // The party picker; the registry's unless a test replaces it.
    std::function<bool(TSoggettoInfo&)> selectSoggetto;

    QTabBar* tabs;            // hidden: the pages' names
    QStackedWidget* pages;
    // Step 0 "Adempimento"
    QCheckBox* cbPresTelematica;
    QComboBox* cbDescrAtto;
    QSpinBox* eAnno;
    NullableDateEdit* eDataContratto;
    QLineEdit* eNumeroContratto;
    QPushButton* bNumRep;
    QLineEdit* eRepertorioN2;
    QComboBox* cbTipoBollo;
    QComboBox* cbElaborazione;
    QComboBox* cbModPag;
    AmountEdit* eImponibile;
    // Step 1 "Registrazione e Liquidazione"
    QComboBox* cbCodiceNegozio;
    QComboBox* cbDescrNegozio;
    AmountEdit* eImponibileNegozio;
    QCheckBox* cbSoggIva;
    QCheckBox* cbRegistro;
    QComboBox* cbRegistroTributo;
    AmountEdit* eRegistroImporto;
    QCheckBox* cbBollo;
    QComboBox* cbBolloTributo;
    AmountEdit* eBolloImporto;
    // Step 2 "Soggetti"
    QTableWidget* gridSoggetti;
    QPushButton* bAddDanti;
    QPushButton* bAddAventi;
    QPushButton* bRimuovi;
    // Step 3 "Testo dell'Atto"
    QPlainTextEdit* mTestoAtto;
    QPushButton* bTrasforma;
    QPushButton* bVerifica;
    // Buttons
    QPushButton* bIndietro;
    QPushButton* bAnnulla;
    QPushButton* bAvanti;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The page of each step.
    QWidget* buildPaginaAdempimento();
    QWidget* buildPaginaRegistrazione();
    QWidget* buildPaginaSoggetti();
    QWidget* buildPaginaTestoAtto();
    // Back, cancel and next, in their row.
    QHBoxLayout* buildBottoni();
    void connectBottoni();

    ContrattiWizardTables& t_;
};

// Runs the wizard for a contract kind with the proposed number and year;
// true when it closed with OK (the tables then hold the new contract).
bool ExecContrattiWizard(const QString& tipoCod, const QString& tipoDescr, bool isRepertorio,
                         const QString& numero, int anno, QWidget* parent = nullptr);

} // namespace qrv
