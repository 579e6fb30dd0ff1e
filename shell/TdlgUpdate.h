#pragma once
// "Aggiornamento automatico": looks for a newer version of the program on
// the update service, downloads it, checks the maker's signature, installs
// it into the program folder and lets the program restart into it.
//
// The update service: a control file at UPDATE_SERVER (deployment setting)
// + "/swupdates/qrv/update.inf", an ini file:
//
//     [UPDATE]
//     VERSION=2.10
//     PACKAGE=qrv-2.10.zip            ; beside the control file, or an https address
//     SIGNATURE=qrv-2.10.zip.sig      ; optional, PACKAGE + ".sig" by default
//     SIZE=48213011                   ; optional, the package's size in bytes
//     DATE=15/03/2026                 ; optional, dd/mm/yyyy
//     TIME=10:30                      ; optional, hh:nn
//
// The package is a zip archive of the files of the program folder, with its
// own description "qrv-package.ini" ([PACKAGE] VERSION=2.10) naming the
// version it installs, which must be the published one; its signature is a
// detached signature of the archive's bytes made with the maker's private
// key (RSA or EC with SHA-256, or Ed25519), checked with the public key
// shipped beside the program (UPDATE_KEY_FILE, by default
// "qrv-update-key.pem" in the program folder) before anything is installed.

#include "shell/UpdatePackage.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qrv {

namespace signing {
class HttpsClient;
}

inline constexpr const char* kProgramVersion = "2.02";
inline constexpr const char* kUpdateInfoPath = "/swupdates/qrv/update.inf";
// The largest package taken when the control file does not give its size;
// the control file and the signature are small files.
inline constexpr qint64 kMaxPackageBytes = 512LL * 1024 * 1024;
inline constexpr qint64 kMaxUpdateTextBytes = 64LL * 1024;

// ------------------------------------------------------------------ versions

struct TVersionNumber {
    int major = 0;
    int minor = 0;
};
// A version text: digits, optionally "." and one to five digits ("2.02",
// "2.10", "3"). Anything else ("2.02b", "", "2.", "v3") is no version.
std::optional<TVersionNumber> ParseVersionNumber(const QString& text);

enum class VersionCheck { Newer, NotNewer, Invalid };
// The published version against the program's: newer when its major part is
// greater, or equal with a greater minor part (2.10 is newer than 2.02, 2.1
// is not). A published text that is no version is Invalid, never compared.
VersionCheck CheckPublishedVersion(const QString& published, const QString& own = QLatin1String(kProgramVersion));

// ------------------------------------------------------------------ control file

struct TUpdateInfo {
    QString version;
    QString packageUrl;
    QString signatureUrl;
    qint64 size = 0;  // the package's size when the control file gives it, else 0
    QString date;
    QString time;
};
// Reads the control file; addresses relative to controlUrl are resolved
// against it. False with the reason when the file names no version.
bool ParseUpdateInfo(const QByteArray& text, const QString& controlUrl, TUpdateInfo& info, QString* error = nullptr);

// The control file's address: UPDATE_SERVER + kUpdateInfoPath; empty when
// the setting is missing.
QString UpdateControlUrl();
// The public key of the update signatures.
QString UpdatePublicKeyFile();

// ------------------------------------------------------------------ restart

// After an accepted restart: when the program ends, it is started again.
void RequestProgramRestart();
bool ProgramRestartRequested();
void CancelProgramRestart();
// Starts the program again; replaced by tests.
extern std::function<void()> LaunchProgramAgain;

// ------------------------------------------------------------------ dialog

class TdlgUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TdlgUpdate(QWidget* parent = nullptr);
    ~TdlgUpdate() override;

    QLabel* lbInfo;
    QProgressBar* ProgressBar1;
    QLabel* StatusBar1;     // the status line: wraps long messages, never cuts them
    QPushButton* bCerca;    // "Cerca aggiornamenti"
    QPushButton* bUscita;   // "Uscita"

    // The check starts when the dialog is shown; callers leave it off.
    bool Automatic = false;

    // Where the check looks and installs (the settings by default).
    QString ControlUrl;
    QString PublicKeyFile;
    QString ProgramDir;
    QString OwnVersion = QLatin1String(kProgramVersion);
    // The largest package downloaded when the control file gives no size.
    qint64 MaxPackageBytes = kMaxPackageBytes;
    // Prepares each client before a transfer (tests give it their trust).
    static std::function<void(signing::HttpsClient&)> PrepareClient;

    enum class Outcome { None, NoUpdate, NotNeeded, FilesNotFound, InvalidVersion, Failed, BadSignature, Installed };
    Outcome LastOutcome() const { return outcome_; }
    QString StatusText() const;
    bool Busy() const { return busy_; }

    // "Cerca aggiornamenti": the whole check, download, verification and
    // installation, then the restart question.
    void CercaAggiornamenti();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void setStatus(const QString& text);
    void setBusy(bool busy);
    // Ends the check with an information box and closes the dialog.
    void finish(Outcome outcome, const QString& status, const QString& info);
    // Reports a failure in the status bar and a warning box.
    void fail(Outcome outcome, const QString& text);
    // Downloads an address into a file with progress, never more than
    // maxBytes and never held whole in memory; false with reason.
    bool download(const QString& url, const QString& file, qint64 maxBytes, bool* notFound, QString* error);
    // A small file (at most maxBytes) into memory, or into sink when given.
    bool fetch(const QString& url, QByteArray* body, qint64 maxBytes, bool* notFound, QString* error,
               QIODevice* sink = nullptr);

    // The steps of CercaAggiornamenti, in its order; each that ends the
    // check tells why (status bar and a box) and returns false.
    bool readControlFile(TUpdateInfo& info);
    bool checkPublishedVersion(const TUpdateInfo& info);
    // The package is written only into a program folder that can take it.
    bool checkProgramFolder(const TUpdateInfo& info);
    bool makeWorkFolder(const QString& work);
    bool downloadPackage(const TUpdateInfo& info, const QString& packageName, const QString& packageFile);
    // The signature fetched and checked; a package that fails goes.
    bool verifyPackage(const TUpdateInfo& info, const QString& packageFile);
    bool installDownloaded(const TUpdateInfo& info, const QString& packageFile);
    // Installed: asks whether to restart into the new version.
    void offerRestart(const TUpdateInfo& info);

    Outcome outcome_ = Outcome::None;
    bool busy_ = false;
    bool showProgress_ = false;  // the transfer under way is the package
};

// Shows the update dialog modally in manual mode; true when the user
// accepted the restart (QuitWithoutConfirm is then set and the program is
// started again when it ends).
bool ExecUpdate(QWidget* parent = nullptr);

} // namespace qrv
