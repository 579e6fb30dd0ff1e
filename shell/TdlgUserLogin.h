#pragma once
// The login dialog: connects the data module's main database, validates the
// application user, upgrades an older database, loads the authority
// configuration and connects the file storage of the current year.
//
// The main window calls ShowUserLogin() whenever a login is needed (at
// start, after a logout, after a failed start-up step) and goes on only when
// it returns true; on false it ends the program without the exit question.

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace qrv {

namespace db { class FbError; }

// Result of the parameter check.
enum TdbParams { dbpOK, dbpUserReq, dbpDBConnReq };

// The values of the dialog's edits.
struct TLoginFields {
    QString userName;
    QString userPasswd;
    QString serverName;
    QString databasePath;
    QString dbUserName;
    QString dbUserPassword;
};

// The check of the values, trimmed of blanks: always dbpOK on the embedded
// engine; else dbpUserReq when the user name or password is empty; else
// dbpDBConnReq when a connection value is empty.
TdbParams CheckDatabaseParams(const TLoginFields& fields, bool embedded);

// "Interbase error" directly followed by the error code, a blank and the SQL
// code, both with the locale's thousands separators.
QString InterbaseErrorText(long gdsCode, int sqlCode);

// The warning for a failed connection, followed by what the error says of
// the database file (damaged, not writable, not found) and what to do;
// askConfig is set when the question about the server configuration follows
// it. serverName is empty with the embedded engine: then a database held by
// another process's engine is told as the program already open on this
// computer (ProgramAlreadyOpenText), with no question.
QString ConnectionErrorText(const db::FbError& error, const QString& databasePath, const QString& serverName,
                            bool* askConfig);
QString ProgramAlreadyOpenText(const QString& databasePath);

inline constexpr const char* kAskServerConfig = "Si desidera controllare la configurazione del Server?";
inline constexpr const char* kAskServerConfigTitle = "CONNESSIONE...";

class TdlgUserLogin : public QDialog {
    Q_OBJECT
public:
    explicit TdlgUserLogin(QWidget* parent = nullptr);
    ~TdlgUserLogin() override;

    // --- pages and edits
    QTabWidget* pager;
    QWidget* TabConnection;      // "Connessione"
    QWidget* TabConfiguration;   // "Impostazioni "
    QLineEdit* edUserName;
    QLineEdit* edUserPasswd;
    QLabel* lbLookAndFeel;
    QComboBox* cbLookAndFeel;
    QLabel* lbPrimoAccesso;
    QLineEdit* edServerName;
    QPushButton* bCercaComputer;
    QLineEdit* edDatabasePath;
    QLineEdit* edDbUserName;
    QLineEdit* edDbUserPassword;
    QPushButton* bFineSessione;
    QPushButton* bAggiornamenti;  // the update check
    QPushButton* bConnetti;

    // Prepares the dialog before it is shown: first-run hint, style item,
    // the connection values, the page and the focus.
    void FormShow();

    TdbParams CheckDatabaseParams() const;
    // The whole login; false leaves the dialog open (or, when the program
    // must end, closes it with Cancel and sets ProgramMustEnd).
    bool ConnectToDatabase();
    void FormToDbParams();
    void DbParamsToForm();

    // True when the configuration page is on the pager and is the current page.
    bool ConfigurationPageActive() const;
    bool ConfigurationPageVisible() const;
    void ShowConfigurationPage();

    // The style can be chosen only at the first login of a run.
    void SetLookAndFeelVisible(bool visible);

    // Set when the login met an error that ends the program (refused or
    // failed upgrade, file storage not connected).
    bool ProgramMustEnd() const { return programMustEnd_; }

    // "Connetti": ConnectToDatabase, then FormToDbParams and OK on success.
    void Connetti();
    // "Cerca computer": asks a host name, titled "Cerca server ...".
    void CercaComputer();

    // Applies a look-and-feel style at once; when empty the data module's
    // SetApplStyle is called.
    static std::function<void(int)> ApplyStyle;
    // Runs the database upgrade; true when it ended well. Defaults to the upgrade dialog.
    static std::function<bool()> RunDatabaseUpgrade;

private:
    // The dialog's parts, made in this order by the constructor.
    void buildIntestazione(QVBoxLayout* layout, const QString& caption);
    void buildPaginaConnessione();
    void buildPaginaImpostazioni();
    void buildBottoni(QVBoxLayout* layout);
    void connectBottoni();

    void setFields(const TLoginFields& f);
    TLoginFields fields() const;
    bool programMustEnd_ = false;
    int configIndex_ = -1;
};

// The one login dialog of the program run, created on first use.
TdlgUserLogin& UserLoginDialog();

// Shows the login dialog modally. True when the user is logged in: database
// connected, user validated (UserLogged filled), database upgraded,
// configuration loaded and the file storage of the current year connected.
// False when the user chose "Fine sessione" or the login met an error that
// ends the program; either way the caller ends the program.
bool ShowUserLogin();

// The program's start: shows the login dialog, prepared as ShowUserLogin
// prepares it and modal to the whole program, before the main window
// exists. whenPainted runs once, from the event loop, as soon as the
// window has painted (or, when it never paints, once the user answered
// it); it makes the main window, and the login window is raised over it
// again. The next ShowUserLogin goes on in this window as the user left it
// (what was typed meanwhile stays); an answer the user gave before it is
// that login's answer.
void ShowUserLoginAhead(std::function<void()> whenPainted);

// Unattended login, for automatic runs of the whole program (tests of its
// start and end): the variable names a file of this user, readable by him
// only, with USER= and PASSWORD= in section [LOGIN]. At the first login of
// the run the dialog takes those values and connects as if they were typed;
// nothing is skipped. Any other file is ignored.
inline constexpr const char* kUnattendedLoginVariable = "QRV_LOGIN_FILE";
std::optional<TLoginFields> UnattendedLogin();

// Hides the look-and-feel label and list (after a logout).
void HideLoginLookAndFeel();

// True when the last login met an error that ends the program (a refused
// or failed upgrade, a file storage that could not be connected), false
// when it succeeded or the user gave it up ("Fine sessione").
bool LoginEndedTheProgram();

} // namespace qrv
