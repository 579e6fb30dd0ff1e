/*
 * Runs the background synchronization with Dropbox for the main window: one checkable action, a
 * docked panel and at most one worker thread, held in thread_. StartCloudThread configures and
 * starts the worker, StopCloudThread ends and deletes it, and OnTerminateCloudThread reacts when
 * it ends by itself. The user's toggle, login, logout, closing and the backup dialog all go
 * through these. The action's check mark is set from the outcome, not from the click.
 */
#include "services/dropbox/CloudSync.h"

#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "core/ui/UiSeams.h"
#include "services/backup/BackupUploader.h"
#include "services/dropbox/TCloudPanel.h"
#include "services/dropbox/TCloudThread.h"
#include "services/dropbox/TdlgDropBoxInfo.h"
#include "services/dropbox/TfrmCloudDropBox.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolBar>
#include <QToolButton>

namespace qrv::dropbox {

namespace {

CloudSync* g_sync = nullptr;

const QString kCaption = QStringLiteral("Abilita/Disabilita la sincronizzazione in background con DropBox");

QIcon CloudIcon()
{
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x61, 0xfe));
    p.drawEllipse(QRectF(3, 9, 10, 10));
    p.drawEllipse(QRectF(8, 5, 12, 12));
    p.drawRoundedRect(QRectF(3, 13, 19, 6), 3, 3);
    return QIcon(pm);
}

// Inserts the action after another one of the widget (at the end when the
// other is not there), preceded by a separator.
void InsertAfter(QWidget* w, QAction* after, QAction* action)
{
    const QList<QAction*> actions = w->actions();
    const qsizetype i = actions.indexOf(after);
    // With actions A, B, C and after = B, before is C and the result is A, B, separator, action,
    // C. When after is last or not found, before is null and insertAction appends.
    QAction* before = (i >= 0 && i + 1 < actions.size()) ? actions[i + 1] : nullptr;
    auto* sep = new QAction(w);
    sep->setSeparator(true);
    w->insertAction(before, sep);
    w->insertAction(before, action);
}

} // namespace

CloudSync::CloudSync(QMainWindow* window, QMenu* menu, QAction* menuAfter, QToolBar* toolbar, QAction* toolbarAfter)
    : QObject(window), window_(window)
{
    g_sync = this;
    // A transfer installed earlier is kept; the shared one is only the default.
    if (!GetCloudTransfer())
        SetCloudTransfer(&TfrmCloudDropBox::instance());

    mSyncDropBox = new QAction(CloudIcon(), kCaption, this);
    mSyncDropBox->setObjectName(QStringLiteral("mSyncDropBox"));
    mSyncDropBox->setCheckable(true);
    mSyncDropBox->setToolTip(kCaption);
    mSyncDropBox->setStatusTip(kCaption);
    // triggered comes from the user's clicks and not from setChecked, so SetToggle never leads
    // back into SyncToggled.
    connect(mSyncDropBox, &QAction::triggered, this, [this](bool on) { ui::guarded([&] { SyncToggled(on); }); });
    if (menu)
        InsertAfter(menu, menuAfter, mSyncDropBox);
    if (toolbar) {
        // The same action sits in menu and toolbar, so both share one check state.
        InsertAfter(toolbar, toolbarAfter, mSyncDropBox);
        if (QWidget* b = toolbar->widgetForAction(mSyncDropBox))
            b->setObjectName(QStringLiteral("bSyncDropBox"));
    }

    dock_ = new QDockWidget(window);
    dock_->setObjectName(QStringLiteral("dockCloud"));
    dock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // An empty widget in place of the title bar leaves the dock without one.
    dock_->setTitleBarWidget(new QWidget(dock_));
    panel_ = new TCloudPanel(dock_);
    dock_->setWidget(panel_);
    if (window)
        window->addDockWidget(Qt::BottomDockWidgetArea, dock_);
    dock_->hide();
    SetToggle(false);

    // The backup dialog hands its archive to the queue through this worker.
    backup::SetBackupUploader({[this] { return EnsureRunning(); },
                               [](int logBckId, const QString& zipFile, bool precheck) {
                                   return dm && dm->SendDropBoxBackups(precheck, logBckId, zipFile);
                               }});
}

CloudSync::~CloudSync()
{
    if (thread_) {
        thread_->RequestStop();
        // Destroying a QThread that is still running aborts the program, so the wait has to come
        // before the delete.
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    // The uploader's first callback captures this object and must not outlive it. If a later
    // CloudSync has registered itself, its callbacks are left alone.
    if (g_sync == this) {
        g_sync = nullptr;
        backup::SetBackupUploader({});
    }
}

CloudSync* CloudSync::instance() { return g_sync; }

TfrmCloudDropBox& CloudSync::Transfer() const
{
    // An installed transfer of another type cannot be returned from here, so the shared instance
    // takes its place.
    if (auto* t = dynamic_cast<TfrmCloudDropBox*>(GetCloudTransfer()))
        return *t;
    return TfrmCloudDropBox::instance();
}

bool CloudSync::IsRunning() const { return thread_ && thread_->isRunning(); }

void CloudSync::SetToggle(bool down)
{
    const QSignalBlocker block(mSyncDropBox);
    mSyncDropBox->setChecked(down);
}

bool CloudSync::StartCloudThread(bool checkConn, bool loginReq)
{
    // A worker that ended by itself is cleared first.
    if (thread_ && thread_->isFinished()) {
        delete thread_;
        thread_ = nullptr;
    }
    // False means that no new worker was started, also when one is already running; EnsureRunning
    // therefore asks IsRunning first.
    if (thread_)
        return false;
    // SyncToggled passes false for checkConn because it has just connected itself.
    if (checkConn && !Transfer().Connect(loginReq))
        return false;
    auto* t = new TCloudThread(UserLogged.user_id, TakeCloudSettings());
    if (dm) {
        const db::ConnectParams& p = dm->Database.params();
        t->DatabaseName = p.database;
        t->Username = p.userName;
        t->Passwd = p.password;
    }
    t->PollingTime = LocalSettings.Cloud.PollingTime;
    t->WorkDir = LocalSettings.Directory.FileTempDir;
    t->UIPanel = panel_;
    t->UIProgress = panel_->ProgressCloud;
    t->UILabel = panel_->lbCloud;
    t->UIMemo = panel_->mmCloudMemoLog;
    // Called after the fields above are filled and before start, so the hook can override any of
    // them while the worker is not yet reading them.
    if (configureThread)
        configureThread(*t);
    // Queued, so the handler runs later in this object's thread and not in the worker that is
    // ending.
    connect(t, &QThread::finished, this, [this] { OnTerminateCloudThread(); }, Qt::QueuedConnection);
    panel_->setCaption(QStringLiteral("Registro sincronizzazione"));
    panel_->setImageIndex(0);
    panel_->lbCloud->clear();
    panel_->ProgressCloud->setValue(0);
    panel_->ProgressCloud->hide();
    panel_->mmCloudMemoLog->clear();
    dock_->show();
    thread_ = t;
    t->start();
    CloudThreadRunning = true;
    return true;
}

void CloudSync::StopCloudThread(bool& cancelled, bool ask)
{
    // Without a worker the call still hides the dock, clears the check mark and resets
    // CloudThreadRunning.
    cancelled = false;
    if (thread_) {
        ui::WaitCursorGuard wait;
        if (ask && thread_->isRunning() && thread_->Uploading()) {
            if (!ui::askYesNo(QStringLiteral("Sincronizzazione in corso con DropBox. Uscire comunque?"),
                              QStringLiteral("Informazioni"))) {
                // Refusing leaves the worker, the dock and the flags as they were; the caller
                // learns of it only through cancelled.
                cancelled = true;
                return;
            }
        }
        // Events are processed during the wait below, so the worker's finished notice may arrive
        // there; this flag makes OnTerminateCloudThread leave the clean-up to this method.
        stopping_ = true;
        thread_->RequestStop();
        // The worker notices the stop within a moment (a transfer is
        // aborted at once); the panel keeps receiving its last messages.
        while (!thread_->wait(QDeadlineTimer(100)))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // One more pass delivers what the worker queued just before it ended, while its object
        // still exists. User input is left out so that a click cannot start or stop a worker in
        // between.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        delete thread_;
        thread_ = nullptr;
        stopping_ = false;
    }
    dock_->hide();
    SetToggle(false);
    CloudThreadRunning = false;
}

void CloudSync::OnTerminateCloudThread()
{
    // The last test also drops a late notice from an earlier worker when a new one is already
    // running in thread_.
    if (stopping_ || !thread_ || !thread_->isFinished())
        return;
    // Nothing is queued for a worker that is gone: files go at once again.
    CloudThreadRunning = false;
    dock_->hide();
    SetToggle(false);
    // Only an end nobody asked for is reported. The finished worker stays in thread_ until the
    // next start or stop deletes it.
    const QString reason = thread_->StopRequested() ? QString() : thread_->EndReason();
    if (!reason.isEmpty())
        ui::showWarning(QStringLiteral("La sincronizzazione in background con DropBox si è interrotta.\r%1").arg(reason),
                        QStringLiteral("Attenzione"));
}

void CloudSync::SyncToggled(bool on)
{
    bool cancelled = false;
    if (!on) {
        StopCloudThread(cancelled);
        // The click has already cleared the check mark, so a refused stop puts it back.
        if (cancelled)
            SetToggle(true);
        return;
    }
    // The click has already set the check mark; it is taken back until a worker has really
    // started, so every early return below leaves it off.
    SetToggle(false);
    StopCloudThread(cancelled);
    if (cancelled)
        return;
    TfrmCloudDropBox& cloud = Transfer();
    if (!cloud.Connect(true)) {
        QString text = QStringLiteral("Impossibile connettersi a DropBox.");
        if (!cloud.LastError().isEmpty())
            text += QLatin1Char('\r') + cloud.LastError();
        ui::showWarning(text, QStringLiteral("Attenzione"));
        return;
    }
    TdlgDropBoxInfo dlg(window_);
    dlg.Fill(cloud);
    if (ui::runModal(dlg) == QDialog::Accepted)
        SetToggle(StartCloudThread(false, true));
}

bool CloudSync::EnsureRunning()
{
    // Connects and starts only when no worker is running.
    const bool running = IsRunning() || StartCloudThread(true, true);
    SetToggle(running);
    return running;
}

void CloudSync::AfterLogin()
{
    const bool start = LocalSettings.Cloud.AutoRun || runningAtLogout_;
    // Used up by one login: a later one restarts the worker only if it was running at the logout
    // before it, or if AutoRun is set.
    runningAtLogout_ = false;
    if (start)
        SetToggle(StartCloudThread(true, false));
}

void CloudSync::BeforeLogout()
{
    // Noted before the stop, after which it would be false. With ask false nothing can be refused,
    // so cancelled is not looked at.
    runningAtLogout_ = IsRunning();
    bool cancelled = false;
    StopCloudThread(cancelled, false);
}

bool CloudSync::StopForClose(bool quiet)
{
    bool cancelled = false;
    // When quiet, no question is asked and the result is true.
    StopCloudThread(cancelled, !quiet);
    return !cancelled;
}

} // namespace qrv::dropbox
