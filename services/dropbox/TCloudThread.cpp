/*
 * Sends queued files to Dropbox from a thread that owns its database connection and client. run()
 * opens both, makes the two top folders, then loops: read the oldest ready row, upload its file,
 * close the row with a code. A failed upload leaves the row ready, so the next pass reads it
 * again. Other threads act only through flags under CloudThreadLock, which the client's cancel
 * check reads, and through thread interruption, which ends the loop and the waits. Panel updates
 * are posted with copied values.
 */
#include "services/dropbox/TCloudThread.h"

#include "core/dm/TdmCloud.h"
#include "core/db/Database.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"
#include "services/dropbox/DropboxClient.h"
#include "services/dropbox/TCloudPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <cmath>

namespace qrv::dropbox {

// A global, so all workers share it. It is not recursive: code that holds it must not call end(),
// Uploading() or a client method that runs the cancel check, or the thread locks itself out.
std::mutex CloudThreadLock;

namespace {

// The outer join keeps rows whose REC_ID matches no contract. The order makes the lowest id come
// first, so a row left ready after a failure is retried before later ones.
const QString kReadSql = QStringLiteral(
    "select Q.*,C.DBYEAR,C.ANNO,C.NUMERO_CONTRATTO,C.TIPO_CONTRATTO_COD,C.FILE_ORIGINALE_CONTRATTO_NOME,"
    "C.FILE_FIRMATO_CONTRATTO_NOME from CLOUD_QUEUE Q "
    "left outer join CONTRATTI C on (C.CONTRATTO_ID=Q.REC_ID) "
    "where Q.READY=1 and Q.UTENTE_ID=:UTENTE_ID "
    "order by Q.CLOUD_QUEUE_ID asc");
const QString kMarkSql =
    QStringLiteral("update CLOUD_QUEUE set READY=0,ERROR_CODE=:CODE where CLOUD_QUEUE_ID=:ID");

// Rounds up to whole kilobytes: 1 byte gives 1, 1024 give 1, 1025 give 2, and 0 stays 0.
qint64 KbUp(qint64 bytes) { return (bytes + 1023) / 1024; }

QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM-yyyy hh:mm:ss")); }

// Runs on the user-interface thread, later; nothing here waits for it.
template <typename F>
void Post(F&& f)
{
    // The application object is the context, so the function runs in its thread. Without an
    // application the message is dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
}

} // namespace

// Members are destroyed in reverse order, so the transaction goes before the database it works on;
// keep them declared this way round.
struct TCloudThread::Db {
    db::Database database;
    std::unique_ptr<db::Transaction> transaction;
};

TCloudThread::TCloudThread(int queueUserId, const TCloudSettingsSnapshot& settings, QObject* parent)
    : QThread(parent), settings_(settings), FQueueUserID(queueUserId)
{
    PollingTime = settings.Cloud.PollingTime > 0 ? settings.Cloud.PollingTime : kDefaultPollingTime;
    WorkDir = settings.FileTempDir;
}

TCloudThread::~TCloudThread()
{
    // The owner waits for the end before it frees the object.
    RequestStop();
    // run() uses members that are destroyed right after this body, so the destructor must block
    // until the thread has ended.
    QThread::wait();
}

bool TCloudThread::Uploading() const
{
    std::lock_guard l(CloudThreadLock);
    return FUploading;
}

void TCloudThread::CancelUpload()
{
    // Only sets the flag: the transfer stops when the client next asks its cancel check, so this
    // returns before the upload has ended.
    std::lock_guard l(CloudThreadLock);
    FCancelled = true;
}

void TCloudThread::RequestStop()
{
    {
        std::lock_guard l(CloudThreadLock);
        FStopping = true;
    }
    // Both signals are needed: the flag stops a transfer through the cancel check, the
    // interruption ends the main loop and pollWait. Nothing sets FStopping back to false.
    requestInterruption();
}

bool TCloudThread::StopRequested() const
{
    std::lock_guard l(CloudThreadLock);
    return FStopping;
}

QString TCloudThread::EndReason() const
{
    std::lock_guard l(CloudThreadLock);
    return endReason_;
}

int TCloudThread::Uploaded() const
{
    std::lock_guard l(CloudThreadLock);
    return FUploaded;
}

int TCloudThread::PollingSteps(int pollingMs)
{
    if (pollingMs <= 0)
        return 0;
    // 250 ms give 2 steps, and 50 ms still give 1, so a positive time never turns into a loop
    // without a wait.
    if (pollingMs < 1000)
        return std::max(1, pollingMs / 100);
    return (pollingMs / 1000) * 10;
}

QString TCloudThread::FolderOf(const TQueueItem& item)
{
    if (item.atto_tipo == QLatin1String(cloudq::TagBackup))
        return QStringLiteral("/BACKUPS/%1/%2").arg(item.atto_anno).arg(CloudSafeName(item.atto_num));
    const QString kind = TdmCloud::GetDropBoxDir(item.atto_tipo);
    // An empty result makes CloudUploadItem fail before it contacts the service.
    if (kind.isEmpty())
        return {};
    return ContractFolderPath(kind, item.atto_anno, item.atto_num);
}

void TCloudThread::end(const QString& reason)
{
    std::lock_guard l(CloudThreadLock);
    // After a stop request errors are expected results of the abort, so they are not recorded as a
    // reason.
    if (!FStopping)
        endReason_ = reason;
}

void TCloudThread::log(const QString& line)
{
    // The guarded pointer is tested inside the posted function, because the control may be
    // destroyed between posting and running. The other posted updates do the same.
    Post([memo = UIMemo, line] {
        if (memo)
            memo->appendPlainText(line);
    });
}

void TCloudThread::showStart()
{
    const QString file = FFileUploading;
    const QString line = QStringLiteral("%1: >> Inizio sincronizzazione file %2 ...").arg(Now(), file);
    // -1 makes the first progress report of each file pass the throttle in showProgress.
    lastShownKb_ = -1;
    Post([label = UILabel, panel = UIPanel, memo = UIMemo, bar = UIProgress, file, line] {
        if (label)
            label->setText(QStringLiteral("invio di %1 in corso...").arg(file));
        if (panel) {
            panel->setImageIndex(1);
            panel->setCaption(QStringLiteral("Sincronizzazione di %1 in corso...").arg(file));
        }
        if (memo)
            memo->appendPlainText(line);
        if (bar) {
            bar->setValue(0);
            bar->show();
        }
    });
}

void TCloudThread::showProgress(qint64 done, qint64 total)
{
    // A report of zero bytes marks the start of a file and fixes the maximum used by the later
    // reports.
    if (done == 0) {
        FProgressPosition = 0;
        FProgressMax = KbUp(total);
    }
    FProgressPosition = KbUp(done);
    // One message per whole percent at most: the panel need not see more.
    const qint64 step = std::max<qint64>(1, FProgressMax / 100);
    // For a file of 10000 KB the step is 100 KB: after 300 is shown, 350 is skipped and 400 is
    // posted. The final position is let through even when it is less than a step away.
    if (lastShownKb_ >= 0 && FProgressPosition - lastShownKb_ < step && FProgressPosition != FProgressMax)
        return;
    lastShownKb_ = FProgressPosition;
    const qint64 pos = FProgressPosition, max = FProgressMax;
    const QString file = FFileUploading;
    Post([panel = UIPanel, bar = UIProgress, pos, max, file] {
        if (bar) {
            // The bar holds int: a file over 2 TB shows in megabytes.
            const qint64 scale = max > INT_MAX ? 1024 : 1;
            // Range and value use the same scale: 3000000000 KB exceeds an int, so the bar gets
            // 2929687 as its maximum.
            bar->setRange(0, int(max / scale));
            bar->setValue(int(std::min(pos, max) / scale));
        }
        if (panel) {
            QString percent;
            // An empty file has a maximum of 0, so the percentage is left out rather than dividing
            // by zero. Exact halves round to even by default: 1 of 8 KB is 12.5 and shows as 12%.
            if (max != 0)
                percent = QStringLiteral("(%1%)").arg(qint64(std::nearbyint(double(pos) / double(max) * 100.0)));
            panel->setCaption(QStringLiteral("Sincronizzazione di %1 in corso...%2").arg(file, percent));
        }
    });
}

void TCloudThread::showEnd()
{
    const QString line = QStringLiteral("%1:    Fine sincronizzazione file %2 ...").arg(Now(), FFileUploading);
    Post([label = UILabel, panel = UIPanel, memo = UIMemo, bar = UIProgress, line] {
        if (label)
            label->clear();
        if (panel) {
            panel->setImageIndex(0);
            panel->setCaption(QStringLiteral("Registro sincronizzazione"));
        }
        if (memo)
            memo->appendPlainText(line);
        if (bar)
            bar->hide();
    });
}

bool TCloudThread::CloudOpenDatabase()
{
    {
        std::lock_guard l(CloudThreadLock);
        FCancelled = false;
    }
    if (WorkDir.isEmpty() || !QDir().mkpath(WorkDir)) {
        end(QStringLiteral("Impossibile creare la cartella di lavoro \"%1\".").arg(WorkDir));
        return false;
    }
    try {
        db_ = std::make_unique<Db>();
        db::ConnectParams p;
        p.database = DatabaseName;
        p.userName = Username;
        p.password = Passwd;
        db_->database.open(p);
        // This one transaction serves the worker's whole life; the later commits and rollbacks are
        // retaining ones, so it stays open until run() ends.
        db_->transaction = std::make_unique<db::Transaction>(db_->database, db::TxOptions::standard());
        db_->transaction->start();
        return true;
    } catch (const std::exception& e) {
        end(QStringLiteral("Impossibile collegarsi al database: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// Returns the row's id, 0 when nothing is ready, or -1 after an error whose reason is already
// recorded. Only the first row is taken; the query runs afresh on each pass.
int TCloudThread::CloudNextQueueItem(TQueueItem& item)
{
    item = TQueueItem();
    try {
        db_->transaction->commitRetaining();
        db::Query q(db_->database, *db_->transaction, kReadSql);
        q.bind(QStringLiteral("UTENTE_ID"), FQueueUserID);
        q.execute();
        if (!q.next()) {
            q.close();
            return 0;
        }
        const int id = q.value(QStringLiteral("CLOUD_QUEUE_ID")).toInt();
        item.file_temp = q.value(QStringLiteral("FILE_NAME")).toString();
        item.tag = q.value(QStringLiteral("TAG")).toString().trimmed();
        item.table_id = q.value(QStringLiteral("TABLE_ID")).toInt();
        item.rec_id = q.value(QStringLiteral("REC_ID")).toInt();
        item.dbyear = q.value(QStringLiteral("DBYEAR")).toInt();
        // A tag that matches none of the three leaves the name empty, and run() then closes the
        // row with NoFileName.
        if (item.tag == QLatin1String(cloudq::TagNonFirmato))
            item.atto_file_name = q.value(QStringLiteral("FILE_ORIGINALE_CONTRATTO_NOME")).toString();
        else if (item.tag == QLatin1String(cloudq::TagFirmato))
            item.atto_file_name = q.value(QStringLiteral("FILE_FIRMATO_CONTRATTO_NOME")).toString();
        else if (item.tag == QLatin1String(cloudq::TagBackup))
            item.atto_file_name = QFileInfo(item.file_temp).fileName();
        if (item.tag != QLatin1String(cloudq::TagBackup)) {
            item.atto_anno = q.value(QStringLiteral("ANNO")).toInt();
            item.atto_num = q.value(QStringLiteral("NUMERO_CONTRATTO")).toString();
            item.atto_tipo = q.value(QStringLiteral("TIPO_CONTRATTO_COD")).toString();
        } else {
            const QDate today = QDate::currentDate();
            item.atto_anno = today.year();
            // Row 12 read on 5 March 2024 gives "ID12_2024_03_05", which FolderOf places under
            // "/BACKUPS/2024".
            item.atto_num = QStringLiteral("ID%1_%2").arg(item.rec_id).arg(today.toString(QStringLiteral("yyyy_MM_dd")));
            item.atto_tipo = QLatin1String(cloudq::TagBackup);
        }
        q.close();
        return id;
    } catch (const std::exception& e) {
        end(QStringLiteral("Errore durante la lettura della coda di invio: %1").arg(QString::fromUtf8(e.what())));
        return -1;
    }
}

bool TCloudThread::CloudMarkQueueItem(int id, int code)
{
    try {
        db::Query::exec(db_->database, *db_->transaction, kMarkSql,
                        {{QStringLiteral("CODE"), code}, {QStringLiteral("ID"), id}});
        // Commits at once, so a row closed here stays closed whatever happens to later files.
        db_->transaction->commitRetaining();
        return true;
    } catch (const std::exception& e) {
        // Clears the failed update but keeps the transaction open. A second error here is
        // swallowed so that the first one is the one reported.
        try {
            db_->transaction->rollbackRetaining();
        } catch (const std::exception&) {
        }
        end(QStringLiteral("Errore durante l'aggiornamento della coda di invio: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// True means the row needs no retry: the file was sent, or the upload was cancelled or stopped.
// The caller reads the flags to tell these apart. False leaves the text in lastFailure_.
bool TCloudThread::CloudUploadItem(const TQueueItem& item)
{
    lastFailure_.clear();
    const QString folder = FolderOf(item);
    if (folder.isEmpty()) {
        lastFailure_ = QStringLiteral("il tipo di contratto \"%1\" non ha una cartella in DropBox.").arg(item.atto_tipo);
        log(QStringLiteral("%1:    %2").arg(Now(), lastFailure_));
        return false;
    }
    {
        std::lock_guard l(CloudThreadLock);
        // Clears a cancel meant for an earlier file, which would otherwise abort this one at its
        // first check.
        FCancelled = false;
    }
    if (!dropbox_->ensureFolderTree(folder)) {
        lastFailure_ = dropbox_->lastError();
        if (!dropbox_->cancelled())
            log(QStringLiteral("%1:    %2").arg(Now(), lastFailure_));
        // A cancel while the folders are being made counts as handled, not as a failure, and the
        // upload is not begun.
        return dropbox_->cancelled();
    }
    {
        std::lock_guard l(CloudThreadLock);
        FUploading = true;
    }
    const bool ok = dropbox_->uploadFile(item.file_temp, folder + QLatin1Char('/') + CloudSafeName(item.atto_file_name));
    bool cancelled = false;
    {
        std::lock_guard l(CloudThreadLock);
        FUploading = false;
        if (ok)
            ++FUploaded;
        // Read under the same lock that ends the upload, so an abort asked by the user is neither
        // logged nor counted as a failure.
        cancelled = FCancelled || FStopping;
    }
    if (!ok && !cancelled) {
        lastFailure_ = dropbox_->lastError();
        log(QStringLiteral("%1:    %2").arg(Now(), lastFailure_));
    }
    return ok || cancelled;
}

bool TCloudThread::pollWait(int pollingMs)
{
    const int steps = PollingSteps(pollingMs);
    for (int i = 0; i < steps; ++i) {
        // Checked before each sleep, so a stop is noticed within about 100 ms instead of after the
        // whole polling time.
        if (isInterruptionRequested())
            return false;
        QThread::msleep(100);
    }
    return !isInterruptionRequested();
}

void TCloudThread::run()
{
    if (!CloudOpenDatabase()) {
        db_.reset();
        return;
    }
    if (settings_.DropBoxAuthToken.isEmpty()) {
        end(QStringLiteral("Il programma non è autorizzato ad accedere a DropBox: abilitare di nuovo la "
                           "sincronizzazione per autorizzarlo."));
        db_.reset();
        return;
    }
    dropbox_ = std::make_unique<DropboxClient>(ConfigSource ? ConfigSource() : DropboxConfig::FromDeployment());
    dropbox_->setProxy(settings_.Proxy);
    dropbox_->setRefreshToken(settings_.DropBoxAuthToken);
    // The client calls this on the worker thread and it takes the lock, so no client call may be
    // made with the lock held. Clearing FUploading here lets Uploading() turn false before
    // uploadFile returns.
    dropbox_->setCancelCheck([this] {
        std::lock_guard l(CloudThreadLock);
        const bool stop = FCancelled || FStopping;
        if (stop)
            FUploading = false;
        return stop;
    });
    dropbox_->setProgress([this](qint64 done, qint64 total) { showProgress(done, total); });

    for (const char* top : {"/ATTI", "/BACKUPS"}) {
        if (!dropbox_->ensureFolder(QLatin1String(top))) {
            end(QStringLiteral("Impossibile preparare le cartelle di DropBox: %1").arg(dropbox_->lastError()));
            dropbox_.reset();
            db_.reset();
            return;
        }
    }

    int failures = 0;
    while (!isInterruptionRequested()) {
        TQueueItem item;
        const int id = CloudNextQueueItem(item);
        if (id < 0)
            break;
        if (id == 0) {
            // The result can be ignored, since the loop condition tests the interruption again.
            pollWait(PollingTime);
            continue;
        }
        // Another try could not supply a name, so the row is closed and the next one read without
        // a wait.
        if (item.atto_file_name.isEmpty()) {
            if (!CloudMarkQueueItem(id, cloudq::NoFileName))
                break;
            continue;
        }
        if (!QFileInfo(item.file_temp).isFile()) {
            log(QStringLiteral("%1:    File locale \"%2\" non trovato.").arg(Now(), item.file_temp));
            if (!CloudMarkQueueItem(id, cloudq::LocalFileMissing))
                break;
            pollWait(PollingTime);
            continue;
        }
        FFileUploading = item.atto_file_name;
        showStart();
        const bool ok = CloudUploadItem(item);
        bool stopping = false, cancelled = false;
        {
            std::lock_guard l(CloudThreadLock);
            stopping = FStopping;
            cancelled = FCancelled;
        }
        // Must come before the test of ok: CloudUploadItem also returns true for a stop, and
        // marking the row would keep the next worker from sending the file.
        if (stopping) {
            // Aborted by the stop: the row stays ready for the next worker.
            log(QStringLiteral("%1:    Sincronizzazione interrotta: il file %2 sarà inviato al prossimo avvio.")
                    .arg(Now(), FFileUploading));
            showEnd();
            break;
        }
        if (ok) {
            failures = 0;
            if (!CloudMarkQueueItem(id, cancelled ? cloudq::Cancelled : cloudq::Sent))
                break;
            showEnd();
            continue;
        }
        ++failures;
        // Failures 1 to 3 wait and try again; the fourth closes the row and ends the worker. Only
        // an upload that returned true resets the count.
        if (failures > 3) {
            CloudMarkQueueItem(id, cloudq::TooManyFailures);
            end(QStringLiteral("Quattro tentativi falliti di inviare il file \"%1\": %2")
                    .arg(FFileUploading, lastFailure_));
            break;
        }
        pollWait(PollingTime);
    }
    // The marks are already committed one by one, so an error in this last commit loses none of
    // them and is ignored.
    dropbox_.reset();
    try {
        if (db_ && db_->transaction)
            db_->transaction->commit();
    } catch (const std::exception&) {
    }
    db_.reset();
}

} // namespace qrv::dropbox
