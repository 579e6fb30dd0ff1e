#pragma once
// The signing wizard "Firma Digitale": device page (smart card through the
// PKCS#11 module of the settings), signing page (file, kind, destination,
// certificate, time stamp) and result page. Reached through SignFile and
// SignFileAuto (SignFile.h).

#include "signing/SignFile.h"
#include "signing/SigningKeys.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace qrv::signing {

class TdlgPKCS11CertStorage : public QDialog {
    Q_OBJECT
public:
    explicit TdlgPKCS11CertStorage(QWidget* parent = nullptr);
    ~TdlgPKCS11CertStorage() override;

    // Prepares the wizard for FMode; false when nothing usable was found.
    bool FormInitialize();

    // Wizard state.
    int FMode = 0;  // 0 smart card, 1 personal store
    QString FFileSource;
    QString FFileDest;
    bool FFileSigned = false;
    QStringList FLog;
    bool FUserSaveAsSelected = false;
    // The entry chosen at the last signing-page check (index into the list).
    int FSelectedCertificate = -1;
    QString FSignerName;
    // Told before a signature is written over a file that exists.
    BeforeReplace FBeforeReplace;

    // Pages and controls.
    QTabWidget* pages = nullptr;
    QWidget* pgInit = nullptr;
    QWidget* pgFirma = nullptr;
    QWidget* pgResult = nullptr;
    QLineEdit* editDLLPath = nullptr;
    QPushButton* btnOpen = nullptr;
    QComboBox* cbSlots = nullptr;
    QLineEdit* editPin = nullptr;
    QLineEdit* editSource = nullptr;
    QPushButton* btnBrowse = nullptr;
    QComboBox* cbSigLevel = nullptr;
    QLineEdit* editDest = nullptr;
    QPushButton* Button1 = nullptr;
    QComboBox* cbCerts = nullptr;
    QLabel* lbCertInfo = nullptr;
    QCheckBox* cbTimestamp = nullptr;
    QComboBox* cbTimestampType = nullptr;
    QPushButton* bTimestamp = nullptr;
    QPushButton* bLog = nullptr;
    QLabel* lbHTMLResult = nullptr;
    QPushButton* bPrev = nullptr;
    QPushButton* bNext = nullptr;

    // Shows the file to sign and its destination.
    void setSourceAndDest(const QString& source, const QString& dest);

    enum Page { PageInit, PageFirma, PageResult };
    void ShowPage(Page page);
    Page currentPage() const;

    // Steps, public so that callers and tests can drive them.
    bool OpenPKCS11Module();
    void ReloadPKCS11Module();
    bool ListStoreCertificatesIntoList();
    bool CheckDevicePage();
    bool OpenDeviceSession(QByteArray pin);
    void ListDeviceCertificates();
    void ShowCertificateInfo();
    bool CheckSignPage();
    bool SignSelectedFile(const QString& source, const QString& destination);
    bool SignCAdES(const QString& source, const QString& destination);
    bool SignPAdES(const QString& source, const QString& destination);
    void ShowSignResult();
    // The slot watch: one poll (the timer calls it every second), and what
    // it does with the slots as the module sees them now (tests give them).
    void PollSlots();
    void ApplySlots(const std::vector<SlotInfo>& now);

    // The module in use (device mode) and whether a session is open.
    const std::shared_ptr<Pkcs11Module>& module() const { return module_; }
    bool sessionOpen() const { return sessionOpen_; }
    const std::vector<SigningCredential>& credentials() const { return creds_; }

private:
    // The dialog's parts, made in this order by buildUi.
    void buildUi();
    void buildPaginaDispositivo();
    void buildPaginaFirma();
    QHBoxLayout* buildTimestampRow();
    void buildPaginaRisultato();
    void buildBottoni(QVBoxLayout* root);
    void keepTimestampRoom();
    void connectControls();
    void onNext();
    void onPrev();
    void onBrowseSource();
    void onBrowseDest();
    void onSigLevelChanged();
    void onLink(const QString& link);
    void showLog();
    void closeSession();
    void fillSlots();
    bool fillSlotsFromModule(QString* error);
    void fillCerts(std::vector<SigningCredential> creds);
    // The credential fixed at the last signing-page check, when it is still
    // in the list (and, with a smart card, its session still open): a
    // question's event loop may have let the slot watch empty the list.
    SigningCredential* selectedCredential();
    // Tells the user the signing device went away; false, for the caller.
    bool deviceGone();
    // The destination is the existing file the user chose to replace in the
    // save dialog (and still the one shown).
    bool replaceConfirmed(const QString& destination) const;

    std::shared_ptr<Pkcs11Module> module_;
    bool sessionOpen_ = false;
    unsigned long sessionSlot_ = 0;
    std::vector<SigningCredential> creds_;
    X509Ptr selectedCert_;  // the certificate fixed at the last check
    std::vector<SlotInfo> slotSnapshot_;
    QTimer* slotWatch_ = nullptr;
    QString confirmedReplace_;  // an existing file chosen in the save dialog
};

} // namespace qrv::signing
