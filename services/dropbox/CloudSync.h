#pragma once
// The main window's side of the background Dropbox synchronisation: the
// toggle "Abilita/Disabilita la sincronizzazione in background con DropBox"
// (toolbar button bSyncDropBox and menu item mSyncDropBox), the cloud panel
// with the worker's log, and starting and stopping the worker at login,
// logout and close. The main window makes one; the backup dialog reaches it
// through CloudSync::instance().

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QDockWidget;
class QMainWindow;
class QMenu;
class QToolBar;

namespace qrv::dropbox {

class TCloudPanel;
class TCloudThread;
class TfrmCloudDropBox;

class CloudSync : public QObject {
    Q_OBJECT
public:
    // Adds the toggle to the menu (after menuAfter) and the toolbar (after
    // toolbarAfter), and the hidden cloud panel to the bottom of the window;
    // installs the Dropbox connection as the data module's when none is.
    CloudSync(QMainWindow* window, QMenu* menu, QAction* menuAfter, QToolBar* toolbar, QAction* toolbarAfter);
    ~CloudSync() override;

    static CloudSync* instance();

    // Starts the worker for the logged user. With checkConn, connects first
    // (loginReq: the user may be asked to authorise). False when a worker
    // runs or the connection failed.
    bool StartCloudThread(bool checkConn, bool loginReq);
    // Stops the worker. With ask, a running upload asks "Sincronizzazione in
    // corso con DropBox. Uscire comunque?"; No sets cancelled and changes
    // nothing. The upload in flight is aborted and stays queued.
    void StopCloudThread(bool& cancelled, bool ask = true);
    // The toggle pressed (on) or raised (off).
    void SyncToggled(bool on);
    // Shows the toggle down (or up) without running it; the backup dialog
    // after it started the worker.
    void SetToggle(bool down);

    // The backup dialog: keeps the running worker or starts one (connection
    // checked, authorisation allowed) and shows the toggle down; true when a
    // worker runs afterwards.
    bool EnsureRunning();

    // Login: starts the worker when the settings say so, or when it ran
    // before the last logout.
    void AfterLogin();
    // Logout: stops the worker without questions (its rows wait for it).
    void BeforeLogout();
    // Close: false when the user keeps the program open (quiet: no question).
    bool StopForClose(bool quiet);

    bool IsRunning() const;
    TCloudThread* Thread() const { return thread_; }
    TCloudPanel* Panel() const { return panel_; }
    QDockWidget* Dock() const { return dock_; }
    QAction* ToggleAction() const { return mSyncDropBox; }
    TfrmCloudDropBox& Transfer() const;

    QAction* mSyncDropBox;  // the toggle (menu item and toolbar button bSyncDropBox)

    // Test hook: changes the worker before it starts.
    std::function<void(TCloudThread&)> configureThread;

private:
    void OnTerminateCloudThread();

    QMainWindow* window_;
    QDockWidget* dock_;
    TCloudPanel* panel_;
    TCloudThread* thread_ = nullptr;
    bool runningAtLogout_ = false;
    bool stopping_ = false;
};

} // namespace qrv::dropbox
