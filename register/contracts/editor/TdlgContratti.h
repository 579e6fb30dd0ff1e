#pragma once
// The contract editor: one CONTRATTI row, edited in place on the data
// module's IBttContratti (put in insert or edit state by the contract
// list's dataset manager), with the rows that hang from it. A section tree
// on the left chooses the one page the pager shows; above them the toolbar,
// the kind of the contract and the header every contract has. The editor
// never posts or cancels the contract itself: it closes with OK (post) or
// Cancel.

#include "register/contracts/editor/ContrattoFiles.h"
#include "core/dm/TdmMui.h"
#include "core/storage/SaveCommit.h"
#include "register/contracts/editor/ContrattoValidation.h"
#include "register/widgets/AmountEdit.h"

#include <QDialog>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QVariantMap>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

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
    // Set by the caller before the window is shown when it has just read
    // the contract's row again by its key, after taking its lock, for this
    // edit: the row's own look-ups (the secretary's names) are then shown
    // as read. Cleared once the row is loaded.
    bool RowReadForEdit = false;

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
    AmountEdit* eImponibile;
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
    // The contract's own documents: the unsigned and the signed file.
    QLineEdit* eFileOriginale;
    QPushButton* bAllegaOriginale;
    QPushButton* bScannerOriginale;
    QPushButton* bVisualizzaOriginale;
    QPushButton* bRimuoviOriginale;
    QToolButton* bDropBoxOriginale;
    QLineEdit* eFileFirmato;
    QPushButton* bAllegaFirmato;
    QPushButton* bScannerFirmato;
    QPushButton* bScaricaFirmato;
    QPushButton* bRimuoviFirmato;
    QToolButton* bDropBoxFirmato;

    // --- parties page
    QTableView* dgSoggetti;
    QPushButton* bAggiungiSoggetto;
    QPushButton* bDettaglioSoggetto;
    QPushButton* bRimuoviSoggetto;

    // --- secretary and requester page
    QLineEdit* eSegretario;
    QToolButton* bSelSegretario;
    QToolButton* bNuovoSegretario;
    QToolButton* bRimuoviSegretario;
    QLineEdit* eSegretarioNome;
    QLineEdit* eSegretarioCodFis;
    QLineEdit* eSegretarioEmail;
    QLineEdit* eSegretarioPec;
    QCheckBox* cbSegretarioAccPec;
    QLineEdit* eSegretarioIndirizzo;
    QLineEdit* eSegretarioCitta;
    QLineEdit* eSegretarioProv;
    QLineEdit* eSegretarioCap;
    QCheckBox* cbRichiedente;
    QGroupBox* pnlRichiedente;
    QLineEdit* eRichiedente;
    QToolButton* bSelRichiedente;
    QToolButton* bRimuoviRichiedente;
    QLineEdit* eRichiedenteNome;
    QLineEdit* eRichiedenteCodFis;
    QLineEdit* eRichiedenteIndirizzo;
    QLineEdit* eRichiedenteCitta;
    QLineEdit* eRichiedenteCap;
    QLineEdit* eRichiedenteProv;
    QLineEdit* eRichiedenteEmail;
    QLineEdit* eRichiedentePec;
    QCheckBox* cbRichiedenteAccPec;

    // --- deed text page
    QPlainTextEdit* mTestoAtto;
    QPushButton* bVerificaTesto;
    QPushButton* bTrasformaTesto;

    // --- attachments page
    QTableView* dgAllegati;
    QToolButton* bAllegaFile;
    QMenu* mnuTipiAllegato;
    QPushButton* bDettaglioAllegato;
    QPushButton* bRimuoviAllegato;
    QPushButton* bVisualizzaAllegato;
    QGroupBox* pnlAllegatiMUI;
    QTableView* dgAllegatiMUI;

    // --- Mod. 69 and F23 pages
    QTableView* dgMod69;
    QPushButton* bNuovoMod69;
    QPushButton* bEliminaMod69;
    QTableView* dgModF23;
    QPushButton* bNuovoModF23;
    QPushButton* bEliminaModF23;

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
    // The two receipts of the transcription.
    QLineEdit* eRicevutaNFD;
    QPushButton* bAllegaRicevutaNFD;
    QPushButton* bScannerRicevutaNFD;
    QPushButton* bVisualizzaRicevutaNFD;
    QPushButton* bRimuoviRicevutaNFD;
    QLineEdit* eRicevutaFD;
    QPushButton* bAllegaRicevutaFD;
    QPushButton* bVisualizzaRicevutaFD;
    QPushButton* bRimuoviRicevutaFD;

    // --- interfaces
    void SetProfile();
    void SetupForm(bool AMUI);
    // Reads the contract's deal groups when they are not read yet, and
    // chooses the registration page's view.
    void SetupMUIGruppiNegozi(bool AFlagMuiGruppiNegozi);
    // The list of a page (the Mod. 69, the F23) read when it first shows or
    // an action of it first needs it; left as it is once read.
    static void ReadPageList(db::DataSet* ds);
    // Shows the M.U.I. attachment summary for a telematic contract and, with
    // AMUI, reopens it.
    void SetupAllegatiMUI(bool AMUI);
    // The attachment-type menu of "Allega file..." is built again, from the
    // types of the moment, when it is next shown (the types are read then).
    void SetupAttachPopup();

    // --- the contract's documents (each takes the slot)
    // Chooses a file and stores it in the slot, offering to sign it when
    // offerSign; the stored path, empty when nothing was stored.
    QString AllegaFileContratto(const FileSlot& slot, bool offerSign);
    // Scans a document into the slot; the stored path or empty.
    QString AcquisisciFileContratto(const FileSlot& slot);
    // Scans a document, offers to countersign it and stores it in the signed slot.
    QString AcquisisciFileFirmato();
    bool VisualizzaFileContratto(const FileSlot& slot);
    // Saves the stored file where the user says; the path or empty.
    QString ScaricaFileContratto(const FileSlot& slot);
    bool RimuoviFileContratto(const FileSlot& slot);
    void AggiornaPulsantiFile();
    // "Invia a DropBox" of the unsigned or the signed file.
    void InviaDropBox(const FileSlot& slot);

    // --- parties
    bool AggiungiSoggetto();
    bool DettaglioSoggetto();
    bool RimuoviSoggetto();

    // --- secretary and requester
    void SelezionaSegretario();
    void NuovoSegretario();
    bool RimuoviSegretario();
    void SelezionaRichiedente();
    bool RimuoviRichiedente();
    void ShowRichiedente(bool visible);

    // --- deed text
    void VerificaTestoAtto();
    void TrasformaTestoAtto();

    // --- attachments
    bool NuovoAllegato(int tipAllegatoId);
    bool DettaglioAllegato();
    bool RimuoviAllegato();
    bool VisualizzaAllegato();

    // --- Mod. 69 and F23
    bool NuovoMod69();
    bool EliminaMod69();
    bool NuovoModF23();
    bool EliminaModF23();

    db::DataSet* dataSet() const { return ds_; }
    bool IsTelematico() const;
    // True when the row could not be loaded when the window was shown: the
    // fields are empty and nothing can be saved from them.
    bool LoadFailed() const { return loadFailed_; }
    // True when this editing changed something: a field of the row, a row
    // of its details (parties, attachments, forms, deal groups) or a
    // document of the file storage.
    bool HasChanges();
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

    // Commits the save from inside the window, before it closes, when the
    // list runs the editor in a transaction of its own (not set inside the
    // envelope editor, whose save commits). The user has been told of a
    // failure.
    std::function<SaveCommit()> CommitSave;

    // --- actions
    // The contract's own check: true when it passes, else the problems are shown.
    bool ValidateContratto();
    // "Salva && Esci".
    // Posts the contract row; false, with the window left open, when the
    // database refuses it (a register number already held: the message and
    // a new proposal are given).
    bool postContratto();
    // Posts and commits, and closes the window when the save is done or
    // nothing of it is left; false while the window stays open. forPlico:
    // the stored contract is handed to the envelope list.
    bool saveAndClose(bool forPlico = false);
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolBar* buildToolbar();
    // The caption of the contract's kind.
    QLabel* buildCaption();
    // The sections' tree beside the pager.
    QSplitter* buildSectionsAndPager();
    // Every page the tree can name, into the pager.
    void buildPages();
    // The row's columns bound to their fields.
    void bindFields();
    // The toolbar's actions and the header's and pages' own controls.
    void connectActions();
    // The size restored from maximised, within the screen.
    void fitToScreen();
    void buildHeader(QWidget* host);
    QWidget* buildGeneralPage();
    QWidget* buildContractDataPage();
    QWidget* buildTranscriptionPage();
    QWidget* buildSoggettiPage();
    QWidget* buildSegretarioPage();
    QGroupBox* buildSegretarioGroup(QWidget* page);
    QGroupBox* buildRichiedenteGroup(QWidget* page);
    QWidget* buildTestoAttoPage();
    QWidget* buildAllegatiPage();
    QWidget* buildMod69Page();
    QWidget* buildModF23Page();
    void connectFileSlots();
    void connectPages();
    // Stores a file in a slot inside a savepoint of the file storage; the
    // new id, 0 when nothing was stored (and nothing stays).
    int storeInSlot(const FileSlot& slot, const QString& tag, const QString& path);
    // Signing offered for path: the file to store, empty when nothing is.
    QString signOffered(const QString& path);
    // The user's word before an unsigned file goes into a signed slot.
    bool confirmUnsigned(const QString& path);
    // After a button stored a file: the pending uploads and the buttons.
    void afterStored(const FileSlot& slot, const QString& path);
    // Loads the bound fields from the row, not as a click.
    void loadFields();
    // The same, then the names of the secretary and of the requester.
    void reloadFields();
    // The read-only names of the secretary and of the requester; the
    // secretary's from the row's own look-ups with secretaryFromRow, else
    // asked of the database.
    void showPersonLookups(bool secretaryFromRow);
    QWidget* titledPage(const QString& title, QWidget* body = nullptr);
    static QLineEdit* upperEdit(QWidget* parent, int maxLength, const char* name);
    // A page for the pager with its column layout v, without margins.
    QWidget* newPage(QVBoxLayout*& v);
    // "Nuovo" of a registry list (TfrmUffici, TfrmSegretari) run hidden on
    // the contract's transaction, so that the new row is saved or dropped
    // with the contract; the list is gone on return. The new row's id, 0 or
    // less when none was added.
    template <class List>
    static int NuovoInContratto()
    {
        List frm;
        frm.hide();
        frm.dsm->UseTransaction = false;
        frm.OpenData();
        return frm.Nuovo();
    }
    void fillLookupCombos();
    void fillModPag(bool shown);
    bool modPagListed_ = false;
    // Builds the attachment-type menu when SetupAttachPopup asked for it.
    void fillAttachPopup();
    bool attachPopupStale_ = true;
    void fillTipoLookup();
    void finish(int result);
    bool saveChecksPass();
    // The contract's check, then the envelope's when the row needs it (or
    // always, for an envelope); the details both ask for, asked once.
    bool checksPass(bool envelope);
    bool validate(const std::function<ContractDetailsPresent()>& details);
    ContractDetailsPresent detailsPresent() const;
    // Runs the checks of a save ("Salva & Esci", "Sì" when closing, the
    // envelope's save): a connection lost while they read is said as a save
    // refused for it, as before the checks (Tdm::RefuseSaveWhileDisconnected),
    // not as the checks' own failures.
    bool checksPassConnected(const std::function<bool()>& checks);
    QVariantMap currentRow();
    // After a failed load: empty fields and detail lists, editing disabled.
    void clearAfterFailedLoad();
    void enableEditing(bool on);
    // The refusal of a save from a window whose row was not loaded.
    bool refuseUnloaded();
    // What the editing starts from, for HasChanges.
    void takeBaseline();
    // The main transaction and the rows it has written so far.
    QPair<qint64, qint64> transactionWrites();

    bool loadFailed_ = false;
    QVariantMap baselineRow_;
    QPair<qint64, qint64> baselineWrites_{-1, -1};
    int baselineDocuments_ = 0;

    db::DataSet* ds_;
    db::FieldBinder* binder_;
    QHash<Section, QWidget*> pages_;
    QHash<QTreeWidgetItem*, Section> nodeSection_;
};

} // namespace qrv
