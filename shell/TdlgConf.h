#pragma once
// "Impostazione dati dell'Ente": the authority's configuration in one modal
// dialog of three pages. The dialog only moves values between its controls
// and TConfManager's properties; loading from and saving to the database
// are the main window's command (LoadParams before, SaveParams after OK).

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace qrv {

class TConfManager;
struct TComuneInfo;
struct TUffRegInfo;

// The lines of "Salva & Esci"'s check, in order; empty when it may close.
QStringList CheckConf(const QString& denominazione, const QString& codFis);

class TdlgConf : public QDialog {
    Q_OBJECT
public:
    explicit TdlgConf(QWidget* parent = nullptr);
    ~TdlgConf() override;

    // Properties into the controls; the first page is shown.
    void Load(const TConfManager& conf);
    // Controls back into the properties (nothing is written to the database).
    void Save(TConfManager& conf) const;

    // The secretaries (empty first entry) and banks (empty first entry),
    // each entry keeping its id; selects the given id, the empty entry
    // when it is not listed.
    void FillSegretari(int selectId);
    void FillBanche(int selectId);
    int SelectedSegretarioID() const;
    int SelectedBancaID() const;

    // The buttons' work.
    void SalvaEsci();
    void SelezionaCitta();
    void SelezionaUffReg();
    // "Crea...": a new secretary through the secretaries' list window,
    // posted in the main transaction; selected when created.
    void CreaSegretario();
    // Enables the numbering controls as the box says.
    void UpdateRepertorioControls();

    // The pickers; the registry pickers unless a test replaces them.
    std::function<bool(TComuneInfo&)> selectComune;
    std::function<bool(TUffRegInfo&)> selectUfficioRegistro;

    QTabWidget* pc;
    // Page "Ente"
    QLineEdit* xDenominazione;
    QLineEdit* xCodFis;
    QLineEdit* xCitta;
    QToolButton* bCitta;
    QLineEdit* xIndirizzo;
    QLineEdit* xCivico;
    QLineEdit* xProv;
    QLineEdit* xCap;
    QLineEdit* xEmailUfficiale;
    QLineEdit* xTel;
    QLineEdit* xFax;
    QLineEdit* xBelfiore;
    QLineEdit* xEmailPEC;
    // Page "Registrazione Atti"
    QComboBox* cbSegretario;
    QPushButton* bCreaSegretario;
    QLineEdit* xUffRegDenom;
    QToolButton* bUffReg;
    QLineEdit* xUffRegCodice;
    QLineEdit* xUffRegProv;
    QCheckBox* cbMUI;
    QComboBox* cbBanca;
    // Page "Repertorio meccanizzato"
    QCheckBox* cbRepertorioMeccanizzatoEnabled;
    QSpinBox* edRepertorioNumDigits;
    QCheckBox* cbRepertorioYearRestart;
    // Buttons
    QPushButton* bSalva;
    QPushButton* bAnnulla;

protected:
    void showEvent(QShowEvent* event) override;
private:
    // The dialog's pages and buttons, made in this order by the constructor.
    void buildPaginaEnte();
    void buildPaginaRegistrazione();
    void buildPaginaRepertorio();
    void buildBottoni();
    void connectBottoni();
};

// The dialog of the program (made on first use, then reused): loaded from
// the configuration, shown modally, and copied back on OK. True on OK.
bool ShowDlgConf(TConfManager& conf, QWidget* parent);

} // namespace qrv
