/*
 * Keeps one Dropbox connection and carries out uploads behind a modal progress window. Connect
 * prepares the session, the account figures and the top folders; UploadTo then runs the blocking
 * client calls on a worker thread while a nested event loop keeps the window alive. The worker
 * reports back through calls queued to the user-interface thread, and the cancel flag is the
 * atomic that both threads share. Failures are left as text in lastError_.
 */
#include "services/dropbox/TfrmCloudDropBox.h"

#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/ui/UiSeams.h"
#include "services/dropbox/TfrmLogin.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <thread>

namespace qrv::dropbox {

namespace {
// Set by instance() alone and reset by the destructor, so it never points to a destroyed window.
TfrmCloudDropBox* g_instance = nullptr;

// Rounds up, so a started kilobyte counts: 0 gives 0, 1 gives 1, 1025 gives 2. Used for both total
// and done, it lets the last step reach the bar's maximum exactly.
qint64 KbUp(qint64 bytes) { return (bytes + 1023) / 1024; }
} // namespace

TfrmCloudDropBox::TfrmCloudDropBox(QWidget* parent, DropboxConfig config) : QDialog(parent), Dropbox(std::move(config))
{
    setObjectName(QStringLiteral("frmCloudDropBox"));
    setWindowTitle(QStringLiteral("Trasferimento a DropBox"));
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    top->addWidget(image, 0, Qt::AlignTop);
    lbMessageInfo = new QLabel(this);
    lbMessageInfo->setObjectName(QStringLiteral("lbMessageInfo"));
    lbMessageInfo->setWordWrap(true);
    top->addWidget(lbMessageInfo, 1);
    layout->addLayout(top);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    layout->addWidget(bevel);
    barProgress = new QProgressBar(this);
    barProgress->setObjectName(QStringLiteral("barProgress"));
    barProgress->setValue(0);
    barProgress->hide();
    layout->addWidget(barProgress);
    Button1 = new QPushButton(QStringLiteral("Annulla"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    layout->addWidget(Button1, 0, Qt::AlignRight);
    // The click only raises the flag. The transfer sees it through the cancel check set in
    // UploadTo, which also hides the window once the worker has ended.
    connect(Button1, &QPushButton::clicked, this, [this] { FCancelled = true; });
    resize(460, 150);
    Dropbox.clearTokens();
}

TfrmCloudDropBox::~TfrmCloudDropBox()
{
    // The constructor is public, so another instance may be the one going away; the shared
    // pointers are reset only when they point to this one.
    if (g_instance == this)
        g_instance = nullptr;
    if (GetCloudTransfer() == this)
        SetCloudTransfer(nullptr);
}

TfrmCloudDropBox& TfrmCloudDropBox::instance()
{
    if (!g_instance) {
        g_instance = new TfrmCloudDropBox(nullptr);
        // Freed when the event loop ends, before the application object.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { delete g_instance; });
    }
    return *g_instance;
}

// The texts are cleared first, so after a failed read the account dialog shows blanks and not the
// previous account's values.
bool TfrmCloudDropBox::readAccountInfo()
{
    DisplayName.clear();
    QuotaAvailable.clear();
    RegularFiles.clear();
    QuotaRemain.clear();
    SharedFiles.clear();
    DropboxAccount a;
    if (!Dropbox.getAccount(a))
        return false;
    DisplayName = a.displayName;
    QuotaAvailable = MegabytesText(a.allocated);
    RegularFiles = MegabytesText(a.used);
    SharedFiles = MegabytesText(a.shared);
    QuotaRemain = MegabytesText(a.used + a.shared);
    // Bytes to whole kilobytes, rounded down, the unit QuotaBarRange takes: 2147483648 bytes
    // become 2097152.
    SpaceQuotaMax = a.allocated / 1024;
    SpaceQuotaPosition = (a.used + a.shared) / 1024;
    return true;
}

bool TfrmCloudDropBox::topFolders()
{
    for (const char* folder : {"/ATTI", "/BACKUPS"}) {
        if (!Dropbox.ensureFolder(QLatin1String(folder))) {
            setError(Dropbox.lastError());
            return false;
        }
    }
    return true;
}

// Tries the stored authorisation first and turns to the login window only when there is no session
// or the service refused it. Other failures, such as those of the network, return at once with
// their text, so the user isn't asked to authorise again for nothing.
bool TfrmCloudDropBox::Connect(bool loginAllowed)
{
    ui::WaitCursorGuard wait;
    lastError_.clear();
    Dropbox.setProxy(LocalSettings.Proxy);
    Dropbox.setRefreshToken(DropBoxAuthToken);
    if (Dropbox.hasSession()) {
        if (readAccountInfo())
            return topFolders();
        setError(Dropbox.lastError());
        // Only a refused authorisation is mended by a new one.
        if (Dropbox.lastErrorKind() != DropboxErrorKind::Unauthorized)
            return false;
    }
    if (!loginAllowed) {
        // A refusal reported just above keeps its own text; the general one is for a program
        // without a session.
        if (lastError_.isEmpty())
            setError(QStringLiteral("Il programma non è ancora autorizzato ad accedere a DropBox."));
        return false;
    }
    if (Dropbox.config().appKey.isEmpty()) {
        setError(QStringLiteral("Manca la chiave dell'applicazione DropBox (DROPBOX_APP_KEY) nel file %1.")
                     .arg(QLatin1String(Deployment::kFileName)));
        return false;
    }
    QString code;
    if (!TfrmLogin::Execute(Dropbox, &code, parentWidget())) {
        // Also drops the refusal text from the first attempt. Execute has already shown its own
        // warning when the port was taken, so LastError stays empty here.
        setError({});
        return false;
    }
    if (!Dropbox.finishAuthorization(code)) {
        setError(Dropbox.lastError());
        return false;
    }
    // The new authorisation is kept (written, enciphered, with the settings).
    DropBoxAuthToken = Dropbox.refreshToken();
    DropBoxAuthTokenSecret.clear();
    PublishCloudSettings();
    // The result isn't tested: without the figures the texts stay blank, and topFolders decides
    // whether the connection counts as made.
    readAccountInfo();
    return topFolders();
}

bool TfrmCloudDropBox::UploadFile(const QString& kindFolder, int year, const QString& number, const QString& localPath,
                                  const QString& dropboxName)
{
    // Reset here as well as in UploadTo, because the return for an empty folder would otherwise
    // leave the cancellation of an earlier upload visible to the caller.
    FCancelled = false;
    lastError_.clear();
    if (kindFolder.isEmpty()) {
        setError(QStringLiteral("Il tipo del contratto non ha una cartella in DropBox."));
        return false;
    }
    return UploadTo(ContractFolderPath(kindFolder, year, number), localPath, dropboxName);
}

// Blocks its caller until the transfer ends, yet events are still handled meanwhile. The result is
// true for a finished upload and also for a cancelled one, so callers must ask Cancelled() to tell
// them apart.
bool TfrmCloudDropBox::UploadTo(const QString& folder, const QString& localPath, const QString& dropboxName)
{
    FCancelled = false;
    lastError_.clear();
    const QString remote = folder + QLatin1Char('/') + CloudSafeName(dropboxName);
    // Only windows that were enabled are noted, so those already disabled stay so afterwards.
    // QPointer covers a window destroyed while the nested loop runs.
    QList<QPointer<QWidget>> disabled;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->isEnabled()) {
            w->setEnabled(false);
            disabled << w;
        }
    lbMessageInfo->setText(QStringLiteral("Connessione in corso..."));
    barProgress->setValue(0);
    barProgress->hide();
    // Shown from a modal window (the contract editor), a plain window would
    // be blocked by it: this one is modal itself while it is up, above the
    // window that opened it, so "Annulla" answers.
    QWidget* opener = QApplication::activeModalWidget();
    if (!opener)
        opener = QApplication::activeWindow();
    // Set before show(), as Qt applies a change of modality only when the window is next shown.
    setWindowModality(Qt::ApplicationModal);
    if (opener && opener != this) {
        // Forces the native window to be created; before that windowHandle() may be null and no
        // transient parent could be set.
        winId();
        if (QWindow* w = windowHandle())
            w->setTransientParent(opener->window()->windowHandle());
    }
    show();
    raise();
    activateWindow();
    QCoreApplication::processEvents();

    // The transfer runs off this thread; this window keeps painting and
    // "Annulla" keeps answering.
    QEventLoop loop;
    bool ok = false;
    QString error;
    QPointer<TfrmCloudDropBox> self(this);
    // Called from the worker, which is why FCancelled is atomic.
    Dropbox.setCancelCheck([this] { return FCancelled.load(); });
    // Also called from the worker, where widgets must not be touched: each step is queued to
    // qApp's thread, and self is tested there in case the window has gone by then.
    Dropbox.setProgress([self](qint64 done, qint64 total) {
        QMetaObject::invokeMethod(
            qApp,
            [self, done, total] {
                if (!self)
                    return;
                if (done == 0) {
                    self->barProgress->setRange(0, int(std::min<qint64>(KbUp(total), INT_MAX)));
                    self->barProgress->show();
                }
                self->barProgress->setValue(int(std::min<qint64>(KbUp(done), self->barProgress->maximum())));
                if (self->onProgress)
                    self->onProgress(done, total);
            },
            Qt::QueuedConnection);
    });
    const QString folderShown = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // Captures the locals by reference, which holds because join() comes before they go out of
    // scope.
    std::thread worker([&] {
        bool done = Dropbox.ensureFolderTree(folder);
        if (done) {
            QMetaObject::invokeMethod(
                qApp,
                [self, dropboxName, folderShown] {
                    if (self)
                        self->lbMessageInfo->setText(QStringLiteral("Trasferimento di \"%1\" in \"%2\"")
                                                         .arg(CloudSafeName(dropboxName), folderShown));
                },
                Qt::QueuedConnection);
            done = Dropbox.uploadFile(localPath, remote);
        }
        ok = done;
        if (!done)
            error = Dropbox.lastError();
        // Queued, so a worker that finishes before loop.exec() starts still ends the loop; a
        // direct quit() at that moment would be lost and the loop would never return.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    FUploading = true;
    loop.exec();
    // After join() the worker's writes to ok and error are complete, so both can be read without a
    // lock.
    worker.join();
    FUploading = false;
    QCoreApplication::processEvents();  // the last progress steps
    // The callbacks are removed only now, since the worker could still call them until join()
    // returned.
    Dropbox.setProgress({});
    Dropbox.setCancelCheck({});
    if (ok)
        ++FUploaded;
    barProgress->hide();
    for (const QPointer<QWidget>& w : disabled)
        if (w)
            w->setEnabled(true);
    hide();
    setWindowModality(Qt::NonModal);
    if (QWindow* w = windowHandle())
        w->setTransientParent(nullptr);
    // Tested before ok, so the error of a broken-off transfer isn't reported. If the click came
    // too late to stop the upload, FUploaded has still been raised.
    if (FCancelled)
        return true;
    if (!ok)
        setError(error);
    return ok;
}

} // namespace qrv::dropbox
