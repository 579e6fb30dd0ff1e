#pragma once
// The main window: the cycle of login and logout, the start-up after a
// login, the navigation bar with the administration and contract trees, the
// workspace where one list window is docked at a time, the status bar, and
// the orderly shut-down.
//
// Other windows reach it through frmMain or, from a lower layer that cannot
// include this header, through Qt's meta-object system, for example the
// contracts list asking for an envelope:
//
//     for (QWidget* w : QApplication::topLevelWidgets())
//         if (w->objectName() == QLatin1String("frmMain"))
//             QMetaObject::invokeMethod(w, "OnPlicoCreate", Qt::QueuedConnection, Q_ARG(int, contrattoId));
//
// and asking which special contract node is selected (GetAVCP, GetAPPALTI):
//
//     bool avcp = false;
//     QMetaObject::invokeMethod(w, "IsAVCPNodeSelected", Qt::DirectConnection, Q_RETURN_ARG(bool, avcp));

#include "shell/NavigationTrees.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QIcon;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qrv {

namespace ui { class ListFrame; }
namespace dropbox { class CloudSync; }
class NavBar;
class SearchPanel;
class TSplashForm;
class TfrmContratti;
class WorkspaceRegistry;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- fields
    bool StartNow = true;          // until the first activation posted the login request
    int InitPlicoContrattoID = 0;  // contract handed to the envelope list, 0 none

    // Fixed nodes of the trees (nullptr when the node is not shown).
    QTreeWidgetItem* gest_NdRoot = nullptr;
    QTreeWidgetItem* gest_NdContratti = nullptr;
    QTreeWidgetItem* gest_NdUffici = nullptr;
    QTreeWidgetItem* gest_ModRR = nullptr;
    QTreeWidgetItem* gest_PlichiMUI = nullptr;
    QTreeWidgetItem* gest_NdAVCP = nullptr;
    QTreeWidgetItem* gest_NdAppalti = nullptr;
    QTreeWidgetItem* ga_NdRoot = nullptr;
    QTreeWidgetItem* ga_NdUtenti = nullptr;
    QTreeWidgetItem* ga_NdUffici = nullptr;
    QTreeWidgetItem* ga_NdSoggetti = nullptr;
    QTreeWidgetItem* ga_NdAziende = nullptr;
    QTreeWidgetItem* ga_NdPrivati = nullptr;
    QTreeWidgetItem* ga_NdSegretari = nullptr;
    QTreeWidgetItem* ga_NdBanche = nullptr;
    QTreeWidgetItem* ga_NdTipAllegati = nullptr;

    // Workspace state: the docked window and the node it belongs to.
    QPointer<QWidget> WorkSpaceForm;
    QTreeWidgetItem* WorkSpaceNode = nullptr;
    // The start-up after the last login has finished.
    bool LoggedIn = false;

    // --- components
    NavBar* AdvNavBarMain;
    QWidget* nbpArchivi;     // index 0, "Pannello di amministrazione"
    QWidget* nbpGest;        // index 1, "Gestione contratti"
    QWidget* nbpSearch;      // index 2, "Pannello di ricerca"
    SearchPanel* searchPanel; // the search form inside nbpSearch; null until the first login
    QTreeWidget* aTree;
    QTreeWidget* gTree;
    QWidget* pnlWorkSpace;
    QToolBar* tbMain;
    QMenu* mnuGestione;
    QMenu* mnuUtilita;
    QMenu* mnuHelp;             // "&?"
    // Commands shared by the menu and the toolbar (the toolbar's buttons
    // carry the button names: bmainRefresh, bClose, bLogout, bChangePwd,
    // bHelp, bInfo, bRemoteControl).
    QAction* mmMainRefresh;     // "Aggiorna dati"
    QAction* Fiineprogramma1;   // "Fine sessione di lavoro"
    QAction* mLogout;           // "Disconnetti"
    QAction* bChangePwd;        // "Cambio password"
    QAction* mInfo;             // "Informazioni..."
    QAction* mHelp;             // "Manuale d'Uso"
    QAction* Programmaassistenzaremota1;  // "Programma assistenza remota"
    // The seven "Apri cartella ..." items of the "Utiltà" menu.
    std::vector<QAction*> folderActions;
    std::vector<QLabel*> statusPanels;  // the eleven panels of the status bar

    // Administrators' entries that SetProfile shows or hides; a command's own
    // code sets them when it adds its action (nullptr until then).
    QAction* bConfig = nullptr;
    QAction* AdvToolBarSeparator4 = nullptr;
    QAction* mmConfig = nullptr;
    QAction* N3 = nullptr;
    QAction* mmBackupDatabases = nullptr;
    QAction* bBackup = nullptr;
    QAction* mmBackupDatabasesHistory = nullptr;  // "Storico  backups..."
    // "Firma un file digitalmente" (toolbar button bFileSign, item of "Utiltà").
    QAction* mmSignFile = nullptr;

    // The Dropbox toggle, the cloud panel and the synchronisation thread.
    dropbox::CloudSync* cloudSync = nullptr;  // made at the first login

    // The splash window shown after a login (created by the program).
    TSplashForm* SplashForm = nullptr;

    // --- seams for the program run and for tests
    // The login dialog; true when the user is logged in.
    std::function<bool()> LoginPrompt;
    // Writes the workstation settings at close.
    std::function<bool()> SaveSettings;
    // Hides the login dialog's look-and-feel choice after a logout.
    std::function<void()> HideLookAndFeel;
    // After a login that did not succeed: true when it met an error that
    // ends the program (not when the user gave it up).
    std::function<bool()> LoginEndedInError;
    // Least time the splash stays after a login, in milliseconds.
    int SplashMinimumMs = 3000;
    // The registry the workspace makes its list windows with.
    WorkspaceRegistry* Registry;

    // --- life cycle
    // Shows the window maximised on its screen. Restored, it takes the
    // screen's room for windows with its frame; where nothing maximises it
    // (no window manager, so no frame either) it takes that whole room.
    void ShowMaximizedOnScreen();
    void FormActivate();
    // Login and the start-up after it (handler of the login request).
    Q_INVOKABLE void OnLoginRequest();
    // The start-up steps after a successful login; false when one failed
    // (reported, database closed and the login offered again).
    bool StartSession();
    // Closes the database and asks for a new login ("Disconnetti").
    void UserReconnect();
    void SetProfile();
    void UpdateStatusBar();
    // Hands a contract to the envelope list and shows it (0 or less: nothing).
    Q_INVOKABLE void OnPlicoCreate(int contrattoId);
    // Posts the login request to the window.
    void PostLoginRequest();

    // --- navigation and workspace
    void BuildTreeArchivi();
    // lookupsFresh: the data module's look-ups were just opened (login,
    // "Aggiorna dati"), so the offices are taken from the office look-up
    // when it holds the ones the tree shows; otherwise they are read again.
    void BuildTreeGest(bool lookupsFresh = false);
    void ShowWorkSpace(QTreeWidgetItem* wsNode);
    bool FreeWorkSpace();
    void SetWorkSpace(QWidget* wsForm);
    void WSIdle();
    bool CanReuseWorkSpace(QTreeWidgetItem* node) const;
    void gTreeChange(QTreeWidgetItem* node);
    void aTreeChange(QTreeWidgetItem* node);
    void AdvNavBarMainChange(int index);
    // "Aggiorna dati".
    void MainRefresh();

    // Makes sure the contracts list is the docked window, docking it through
    // "Tutti i contratti" when another window is docked; the search of the
    // search panel then shows its result in it. nullptr when the list
    // cannot be docked (no session, or no contracts list in this build).
    TfrmContratti* DockContratti();

    // The contracts list asks which special node is selected.
    Q_INVOKABLE bool IsAVCPNodeSelected() const;
    Q_INVOKABLE bool IsAppaltiNodeSelected() const;

    // The role and data record of a tree node.
    static NodeRole RoleOf(const QTreeWidgetItem* node);
    static std::optional<TNodeInfo> InfoOf(const QTreeWidgetItem* node);
    // The docked list window (nullptr for none or the idle window).
    ui::ListFrame* WorkSpaceList() const;
    // True once the window has been closed in order (settings saved).
    bool IsShutDown() const { return shutDown_; }

    // Ends the program in order and without questions (SIGTERM, SIGINT,
    // SIGHUP): open dialogs and message boxes are cancelled one after the
    // other, so their pending edits are rolled back as a cancel does; then,
    // from the outermost event loop and once the window is not busy, the
    // window closes (settings written), the databases are detached and the
    // event loop ends with status 0. Runs on the user-interface thread
    // (EndProgramInOrder).
    Q_INVOKABLE void Terminate();
    bool IsTerminating() const { return terminating_; }
    // The window is being made, asks for the login, runs the start-up after
    // it or docks a window: it may not close until that is done.
    bool IsBusy() const { return busy_ > 0; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The window's parts, made in this order by the constructor.
    void buildNavBar();
    QWidget* buildTreePanel(const QString& name, const QString& treeName, QTreeWidget*& tree);
    void buildWorkspace();
    void installHooks();
    void connectNavigation();
    // The commands, the menus and the toolbar (TfrmMainActions.cpp).
    struct MenuCommands;
    void createActions();
    QAction* command(const QIcon& icon, const QString& caption, const char* name, const QString& hint,
                     std::function<void()> run);
    void createSessionCommands();
    void createHelpCommands();
    void createUtilityCommands(MenuCommands& local);
    void createAdminCommands(MenuCommands& local);
    void buildMenuGestione(const MenuCommands& local);
    void buildMenuUtilita(const MenuCommands& local);
    void buildMenuHelp(const MenuCommands& local);
    void buildToolBar(const MenuCommands& local);
    void createStatusBar();
    void fillTree(QTreeWidget* tree, QTreeWidgetItem* parent, const NavNode& node);
    void clearWorkspaceNodeOf(QTreeWidget* tree);
    void reportStartupError(const std::exception& e, const QString& userName);
    void tickClock();
    void selectGestRoot();
    void setSessionActions(bool loggedIn);
    void dockFor(QTreeWidgetItem* node);
    void ensureDocked();
    void keepSelectionVisible(QTreeWidget* tree);
    void updateSearchTab();

    // Counts the window's steps that may not be cut by its close.
    struct BusyScope {
        explicit BusyScope(TfrmMain& w) : w_(w) { ++w_.busy_; }
        ~BusyScope() { --w_.busy_; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;
        TfrmMain& w_;
    };

    QSplitter* splitter_;
    QTimer* clock_;
    bool shutDown_ = false;
    bool terminating_ = false;
    // A session was started since the program started; without one, a
    // close after a start that failed writes no settings.
    bool sessionStarted_ = false;
    bool keepSettingsFile_ = false;
    // A start-up after a login failed since the program started.
    bool startFailed_ = false;
    int busy_ = 0;
};

// The program's main window (nullptr before it is created and after it is gone).
extern TfrmMain* frmMain;

// Selects or clears the bold type of one tree item; nothing for nullptr.
void SetNodeBold(QTreeWidgetItem* node, bool bold);
// Frees every node's data record and clears the tree.
void FreeTreeNodeData(QTreeWidget* tree);

// Writes the workstation settings (SaveLocalSettings) and tells which
// settings could not be saved: in a warning, or with quiet (the program is
// being ended by a signal and nobody may answer a box) on the error output.
bool SaveLocalSettingsReporting(bool quiet = false);

// Termination requests (TfrmMainTermination.cpp): SIGTERM, SIGINT and SIGHUP
// (logout and shut-down of the desktop, Ctrl+C, a closed terminal) end the
// program in order, with status 0, whenever they come.
//
// InstallTerminationSignals: the program's first line. Takes the signals
// (also one already pending or blocked by whoever started the program),
// starts the watchdog that ends the process a few seconds after a request
// when the orderly end has not finished, and lets the embedded engine
// install its own handlers at once, to put the program's back over them.
void InstallTerminationSignals();
// Once the application object exists: a request is handed to the event
// loop, which runs EndProgramInOrder (at once when one came already).
void ConnectTerminationSignals();
// Puts the program's handlers back where something replaced them (the
// engine at its first use); after each login.
void KeepTerminationSignals();
// True once a request came, on any thread; the start checks it between
// its steps, before the event loop runs.
bool TerminationRequested();
// The orderly end (user-interface thread): the main window's Terminate, or
// without one the open dialogs cancelled and the event loop ended.
void EndProgramInOrder();
// Held while a file is being written whole: the watchdog lets it finish.
class TerminationHold {
public:
    TerminationHold();
    ~TerminationHold();
    TerminationHold(const TerminationHold&) = delete;
    TerminationHold& operator=(const TerminationHold&) = delete;
};

// The warning shown when the start-up after a login fails: the privileges
// message for a permission error 335544352, "Interbase error" with the codes
// for another permission error, else the error's own message.
QString StartupErrorText(const std::exception& e, const QString& userName);

} // namespace qrv
