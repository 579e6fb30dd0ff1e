#pragma once
// The contract editor: one CONTRATTI row, edited in place on the data
// module's IBttContratti (put in insert or edit state by the contract
// list's dataset manager), with the rows that hang from it. A section tree
// on the left chooses the one page the pager shows; above them the toolbar,
// the kind of the contract and the header every contract has. The editor
// never posts or cancels the contract itself: it closes with OK (post) or
// Cancel.

#include "register/contracts/ContrattoValidation.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qrv {

namespace db {
class DataSet;
class FieldBinder;
}
class MuiGruppiNegoziPage;
class NullableDateEdit;

class TdlgContratti : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool PlicoXMLMode MEMBER PlicoXMLMode)
public:
    explicit TdlgContratti(QWidget* parent = nullptr);
    ~TdlgContratti() override;

    // --- state
    bool EvtEnable = false;
    bool FAutoUploadNFDEnabled = false;
    bool FAutoUploadFDEnabled = false;
    // Set by the caller before the window is shown: the envelope editor
    // edits the contract, so no envelope is started from here.
    bool PlicoXMLMode = false;

    // --- toolbar, kind, header
    QToolBar* tbEditor;
    QAction* aSalva;
    QAction* aAnnulla;
    QAction* sepPlico;
    QAction* aCreaPlico;
    QLabel* lblTipo;
    QComboBox* cbStato;
    QSpinBox* eAnno;
    QLabel* lblDataContratto;
    NullableDateEdit* eDataContratto;
    QLabel* lblNumero;
    QLineEdit* eNumero;
    QToolButton* bNumRep;
    QLabel* lblRep2;
    QLineEdit* eRep2;
    QLabel* lblCig;
    QLineEdit* eCig;
    QCheckBox* cbTelematico;

    // --- sections
    QLabel* lblSezioni;
    QTreeWidget* tvSezioni;
    QTreeWidgetItem* cRoot = nullptr;
    QTreeWidgetItem* ndDatiGenerali = nullptr;
    QTreeWidgetItem* ndDatiPrivatiAzienda = nullptr;
    QTreeWidgetItem* ndDatiSegretario = nullptr;
    QTreeWidgetItem* ndDatiContratto = nullptr;
    QTreeWidgetItem* ndTestoAtto = nullptr;
    QTreeWidgetItem* ndRegLiq = nullptr;
    QTreeWidgetItem* ndAllegatiVari = nullptr;
    QTreeWidgetItem* ndModello69 = nullptr;
    QTreeWidgetItem* ndTrascrizione = nullptr;
    QTreeWidgetItem* ndModF23 = nullptr;
    QTreeWidgetItem* ndGesFis = nullptr;
    QStackedWidget* pager;

    // --- general page
    NullableDateEdit* eDataInizio;
    NullableDateEdit* eDataFine;
    QDoubleSpinBox* eImponibile;
    QPlainTextEdit* mOggetto;
    QComboBox* cbUtente;
    QComboBox* cbUfficio;
    QToolButton* bNuovoUfficio;
    QCheckBox* cbAvcp;
    QCheckBox* cbAppalto;
    QGroupBox* pnlMUI;
    QComboBox* cbDescrAtto;
    QComboBox* cbDestinazione;
    QComboBox* cbTipoBollo;
    QComboBox* cbModPag;
    QCheckBox* cbPresentTitolo;
    QCheckBox* cbRestituzioneDuplo;
    QCheckBox* cbAllegaTitolo;  // never shown

    // --- contract data page
    QLineEdit* eEnteProto;
    QDateTimeEdit* eDataOraProto;
    QLineEdit* eNumeroProto;
    QLineEdit* eMarcaBolloIdent;
    NullableDateEdit* eMarcaBolloData;

    // --- registration page
    MuiGruppiNegoziPage* pgRegLiq;

    // --- transcription page
    QLineEdit* eTrascrUfficio;
    QLineEdit* eTrascrProv;
    QLineEdit* eTrascrCap;
    QLineEdit* eRegGenerale;
    QLineEdit* eRegParticolare;
    QLineEdit* ePresentazioneNum;
    NullableDateEdit* ePresentazioneData;

    // --- interfaces
    void SetProfile();
    void SetupForm(bool AMUI);
    void SetupMUIGruppiNegozi(bool AFlagMuiGruppiNegozi);

    db::DataSet* dataSet() const { return ds_; }
    bool IsTelematico() const;
    // Copies the row into the fields / the fields into the row.
    void LoadRecord();
    void StoreRecord();

    // The section tree for the telematic flag; the nodes' texts in order.
    void SetupTree(bool telematic);
    QStringList TreeNodes() const;
    // Selects a node and shows its page.
    void SelectNode(QTreeWidgetItem* node);
    void SelectSection(Section section);
    // The title of the page shown.
    QString CurrentPageTitle() const;
    void SetupCaption();

    // --- actions
    // The contract's own check: true when it passes, else the problems are shown.
    bool ValidateContratto();
    // "Salva && Esci".
    bool Salva();
    // "Crea plico XML".
    bool CreaPlicoXML();
    // The register-number button.
    void AggiornaNumRepertorio();
    // The office's "+" button.
    void NuovoUfficio();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildHeader(QWidget* host);
    QWidget* buildGeneralPage();
    QWidget* buildContractDataPage();
    QWidget* buildTranscriptionPage();
    QWidget* titledPage(const QString& title, QWidget* body = nullptr);
    void fillLookupCombos();
    void fillTipoLookup();
    void finish(int result);
    bool saveChecksPass();
    QVariantMap currentRow();

    db::DataSet* ds_;
    db::FieldBinder* binder_;
    QHash<Section, QWidget*> pages_;
    QHash<QTreeWidgetItem*, Section> nodeSection_;
};

} // namespace qrv
