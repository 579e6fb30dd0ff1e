#pragma once
// "Configurazione": the workstation settings of LocalSettings (work folders,
// time-stamp server account, smart-card library, HTTP proxy, background
// Dropbox synchronisation), and the proxy discovery through libproxy.

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace qrv {

// ----------------------------------------------------------------- uProxy

struct TProxyInfo {
    QString ProxyURL;
    QString ProxyBypass;
    bool ProxyAutoDetected = false;  // the values come from automatic discovery
};

// Error codes of the discovery (the numbers the messages have always used).
inline constexpr int kProxyScriptError = 12166;     // the configuration script has an error
inline constexpr int kProxyScriptDownload = 12167;  // the configuration script cannot be downloaded
inline constexpr int kProxyWpadFailed = 12180;      // WPAD found nothing
inline constexpr int kProxyInvalidUrl = 12005;
inline constexpr int kProxyNoResolver = 12004;

// The proxy the system would use for the address: 0 on success, else an
// error code. A proxy configured by hand in the environment (http_proxy,
// https_proxy, all_proxy and no_proxy, as libproxy reads them) is the
// configured proxy (ProxyAutoDetected false); otherwise libproxy's
// discovery (desktop settings, WPAD, a configuration script) answers and
// ProxyAutoDetected is true. ProxyURL lists libproxy's answers separated by
// ";" ("direct://" for no proxy).
int GetProxyForUrl(const QString& url, TProxyInfo& info);

// The text of the discovery's outcome, as "Rilevamento automatico Proxy" shows it.
QString ProxyDiscoveryText(int code, const TProxyInfo& info);

// The address the discovery is asked about: deployment setting PROXY_TEST_URL.
QString ProxyTestUrl();

// ----------------------------------------------------------------- dialog

class TdlgSettings : public QDialog {
    Q_OBJECT
public:
    explicit TdlgSettings(QWidget* parent = nullptr);
    ~TdlgSettings() override;

    QTabWidget* pgMain;
    QWidget* pgDir;
    QWidget* pgTSA;
    QWidget* pgSmartcard;
    QWidget* pgPrixy;
    QWidget* pgDropBox;

    QLineEdit* edFileTempDir;
    QLineEdit* edFileSignedDir;
    QLineEdit* edFileDownloadDir;
    QLineEdit* edFileMod69Dir;
    QLineEdit* edFileF23Dir;
    QLineEdit* edFileModRRDir;
    QLineEdit* edFilePlichiMUI_XMLDir;

    QLineEdit* edTSAServerAddr;
    QLineEdit* edTSAUserID;
    QLineEdit* edTSAUserPasswd;

    QLineEdit* edPKCS11DllPath;
    QPushButton* bPKCS11Browse;

    QCheckBox* cbProxyEnabled;
    QLineEdit* edProxyAddr;
    QLineEdit* edProxyPort;
    QLineEdit* edProxyUserID;
    QLineEdit* edProxyUserPasswd;
    QComboBox* cbProxyAuth;
    QPushButton* bProxyDiscovery;

    QCheckBox* edDropBoxAutorun;
    QCheckBox* edAutoUploadNFD;
    QCheckBox* edAutoUploadFD;

    QPushButton* bSave;    // "Salva"
    QPushButton* bCancel;  // "Annulla"

    // LocalSettings into the controls; then the enabling rules.
    void LoadData();
    // The controls into LocalSettings.
    void SaveData();
    // One line per problem; the warning and false when there is any.
    bool CheckSettings();
    // The enabling rules of the proxy and Dropbox pages.
    void ApplyEnabling();
    // "Sfoglia..." of a folder edit (index 0..6 in the table's order).
    void BrowseFolder(int index);
    // "Sfoglia..." of the PKCS#11 library.
    void BrowsePKCS11();
    // "Rilevamento automatico Proxy".
    void ProxyDiscovery();

    // The seven folder edits in the table's order.
    QLineEdit* folderEdit(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The dialog's pages and buttons, made in this order by the constructor.
    void buildPaginaDirectory();
    void buildPaginaMarcatura();
    void buildPaginaSmartCard();
    void buildPaginaProxy();
    void buildPaginaDropBox();
    void buildBottoni(QVBoxLayout* layout);

    QLineEdit* folders_[7];
};

// Shows the dialog at the page (0 "Directory", 1 "Marcatura", 2 "Smart
// Card", 3 "Proxy", 4 "DropBox"); with "Salva" accepted the controls go into
// LocalSettings, the copy for the cloud thread is published and the result
// is true; false on "Annulla" or a closed window.
bool ExecSettings(int page);

} // namespace qrv
