#pragma once
// The envelope editor: the envelope's own data, its contracts (or the debt
// to integrate), "Crea plico XML" with the optional signature, the result
// page with the written files and the agency's portal, and the receipt.
// It works on the current row of IBttPlicoMUI, put into insert or edit by
// the envelope list's dataset manager.

#include "core/storage/SaveCommit.h"
#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QToolBar;
class QAction;

namespace qrv {

namespace db {
class DataSet;
class DataSetModel;
class FieldBinder;
}

// Opens a contract of the envelope in the contract editor (envelope mode).
// True when the contract could be opened; tests replace it.
using EditContrattoFn = std::function<bool(int contrattoId)>;
EditContrattoFn& PlicoEditContrattoHook();

class TdlgPlichiMUI_XML : public QDialog {
    Q_OBJECT
public:
    explicit TdlgPlichiMUI_XML(QWidget* parent = nullptr);
    ~TdlgPlichiMUI_XML() override;

    QString XMLFileName;
    QString XMLFileNameSigned;
    QString FDSubject;
    bool StatoCompletoPending = false;
    bool FileStorageActive = false;
    // The row was appended for this run of the editor (not yet in the database).
    bool NewRecord = false;

    // Loads the current row into the controls and applies the rules; called when shown.
    void PrepareShow();
    // The end of an editing, told by the envelope list once the outcome is
    // known. Files this editing created stay only when the envelope was
    // saved and committed, and only those of the number it was saved under;
    // every other one is removed. A file the envelope had before and this
    // editing wrote over is put back as it was, unless the envelope was
    // saved under its number.
    void FinishEditing(bool kept);
    // The files this editing wrote so far.
    const QStringList& WrittenFiles() const { return writtenFiles_; }
    void RefreshControls();
    // Writes the controls into the row being edited.
    void StoreRecord() { storeControls(); }
    // Checks the envelope's fields and posts the row; false after telling why.
    bool CheckPlico();
    // "Crea plico XML".
    void bCreaPlicoClick();
    // "Salva": check, the "Completato" question, then, with CommitSave set,
    // the post and the commit from inside the window; close with OK once
    // stored. A refused commit that kept the work leaves the window open.
    void bSalvaClick();
    // Commits the save before the window closes (set by the envelope list
    // while it runs the editor); the user has been told of a failure.
    std::function<SaveCommit()> CommitSave;
    // "Annulla": close with cancel; the files written for a new envelope go.
    void bAnnullaClick();
    void ShowEsito();
    void lbHTMLResultAnchorClick(const QString& anchor);
    // Contracts of a registration envelope.
    void bSelezionaClick();
    void bRimuoviClick();
    void bModClick();
    // Receipt.
    void AllegaFile();
    void RimuoviFile();
    void VisualizzaFile();
    // The checkbox rules.
    void cbDisabilitaPagamentoClick();
    void cbFlagImportiAggiuntiviClick();

    db::DataSet* plico() const;
    db::DataSet* righe() const;

    // --- widgets
    QTabWidget* pages = nullptr;
    QWidget* pagePlico = nullptr;
    QWidget* pageRicevuta = nullptr;
    QWidget* pageEsito = nullptr;
    QGroupBox* pnlBanca = nullptr;
    QComboBox* cbBanca = nullptr;
    QLineEdit* edIBAN = nullptr;
    QLineEdit* edUtente = nullptr;
    QComboBox* cbUfficio = nullptr;
    QComboBox* cbStato = nullptr;
    QSpinBox* edProgr = nullptr;
    QPushButton* bProgr = nullptr;
    QCheckBox* cbDisabilitaPagamento = nullptr;
    QCheckBox* cbFirma = nullptr;
    QComboBox* cbPU = nullptr;
    QLineEdit* edPUCognome = nullptr;
    QLineEdit* edPUNome = nullptr;
    QLineEdit* edPUEmail = nullptr;
    QLineEdit* edPUPec = nullptr;
    QCheckBox* cbAccettazionePec = nullptr;
    QStackedWidget* inner = nullptr;
    QToolBar* tbContratti = nullptr;
    QAction* actRimuovi = nullptr;
    QAction* actSeleziona = nullptr;
    QAction* actModifica = nullptr;
    QAction* sepModifica = nullptr;
    QTableView* gridContratti = nullptr;
    QLabel* lbFooter = nullptr;
    QLineEdit* edCodiceAtto = nullptr;
    AmountEdit* edImportoDebito = nullptr;
    QCheckBox* cbFlagImportiAggiuntivi = nullptr;
    AmountEdit* edImportoNotifica = nullptr;
    AmountEdit* edImportoSanzioni = nullptr;
    AmountEdit* edImportoInteressi = nullptr;
    QPlainTextEdit* edNote = nullptr;
    QLineEdit* edRicevuta = nullptr;
    QPushButton* bAllega = nullptr;
    QPushButton* bVisualizza = nullptr;
    QPushButton* bRimuoviRicevuta = nullptr;
    QLabel* lbHTMLResult = nullptr;
    QPushButton* bSalva = nullptr;
    QPushButton* bAnnulla = nullptr;
    QPushButton* bCreaPlico = nullptr;

protected:
    // Every way of closing without "Salva" (the button, Esc, the window's close).
    void reject() override;

private:
    QWidget* buildPaginaPlico();
    QGroupBox* buildBanca();
    QGroupBox* buildDatiInterni();
    QGroupBox* buildPubblicoUfficiale();
    QGroupBox* buildAdempimenti();
    QGroupBox* buildIntegrazione();
    QWidget* buildPaginaRicevuta();
    QWidget* buildPaginaEsito();
    QDialogButtonBox* buildBottoni();
    void setupGridContratti();
    void connectActions();
    void fillLookups();
    void loadPU();
    void refreshRicevutaButtons();
    void storeControls();

    std::unique_ptr<db::FieldBinder> binder_;
    db::DataSetModel* model_ = nullptr;
    // Set while the row is loaded into the controls: the checkbox rules wait.
    bool loading_ = false;
    // Keeps a copy of a file that exists before this editing writes over it
    // (the XML file of the envelope's number, a signed copy); false, after
    // telling the user, when no copy could be made.
    bool keepOriginal(const QString& path);
    // A file this editing created (not one it wrote over).
    void noteWritten(const QString& path);

    QStringList writtenFiles_;
    struct Original {
        QString path;
        QString copy;
    };
    QList<Original> originals_;
};

} // namespace qrv
