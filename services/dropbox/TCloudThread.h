#pragma once
// The background worker of the Dropbox synchronisation: with a database
// attachment of its own it reads the queue CLOUD_QUEUE of one user, uploads
// each ready file into the Dropbox folder layout and closes its row with a
// code; it polls when the queue is empty or an upload failed. It never
// touches a control itself: the panel is updated by messages posted to the
// user-interface thread, and nothing it does waits for that thread.
//
// Stopping: RequestStop aborts a running transfer at once and leaves its row
// ready, so the file is sent by the next worker; the thread then ends by
// itself. It also ends by itself when its database, the authorisation, the
// queue or the fourth failed upload in a row fails; EndReason says why.

#include "core/settings/LocalSettings.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <QThread>

#include <mutex>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace qrv::dropbox {

class DropboxClient;
struct DropboxConfig;
class TCloudPanel;

// The one lock of the worker's flags (uploading, cancelled, stopping); held
// only to read or write them, never across a network call or a message.
extern std::mutex CloudThreadLock;

// One job as the worker reads it.
struct TQueueItem {
    QString tag;
    int table_id = 0;
    int rec_id = 0;
    QString atto_tipo;       // contract kind code, or "BCK"
    QString atto_file_name;  // the name in Dropbox
    QString atto_num;        // the number folder (backups: "ID<id>_<yyyy_mm_dd>")
    int dbyear = 0;
    int atto_anno = 0;       // the year folder
    QString file_temp;       // the local copy
};

class TCloudThread : public QThread {
    Q_OBJECT
public:
    // The user whose rows are sent; settings: a copy taken on the
    // user-interface thread (TakeCloudSettings).
    TCloudThread(int queueUserId, const TCloudSettingsSnapshot& settings, QObject* parent = nullptr);
    ~TCloudThread() override;

    // --- set before start
    QPointer<QLabel> UILabel;
    QPointer<TCloudPanel> UIPanel;
    QPointer<QPlainTextEdit> UIMemo;
    QPointer<QProgressBar> UIProgress;
    QString WorkDir;
    int PollingTime = 10000;  // milliseconds
    QString DatabaseName;
    QString Username;
    QString Passwd;
    // Test hook: the configuration of the worker's Dropbox client (the
    // deployment's when not set).
    std::function<DropboxConfig()> ConfigSource;

    // --- any thread
    bool Uploading() const;
    // Cancels the running upload; its row is closed as cancelled (code 4).
    void CancelUpload();
    // Ends the worker: a running upload is aborted and its row stays ready.
    void RequestStop();
    bool StopRequested() const;
    // Why the worker ended by itself (empty after a stop or while it runs).
    QString EndReason() const;
    int Uploaded() const;

    // The wait after an empty queue or a failed upload, in steps of 100 ms:
    // whole seconds of the polling time, ten steps each (5500 ms: 50 steps);
    // below one second (tests), one step per 100 ms.
    static int PollingSteps(int pollingMs);
    // The Dropbox folder of a job ("" when its kind has none).
    static QString FolderOf(const TQueueItem& item);

protected:
    void run() override;

private:
    bool CloudOpenDatabase();
    int CloudNextQueueItem(TQueueItem& item);
    bool CloudMarkQueueItem(int id, int code);
    bool CloudUploadItem(const TQueueItem& item);
    bool pollWait(int pollingMs);
    void end(const QString& reason);
    void showStart();
    void showProgress(qint64 done, qint64 total);
    void showEnd();
    void log(const QString& line);

    struct Db;
    std::unique_ptr<Db> db_;
    std::unique_ptr<DropboxClient> dropbox_;
    TCloudSettingsSnapshot settings_;
    int FQueueUserID;
    QString FFileUploading;
    qint64 FProgressPosition = 0;
    qint64 FProgressMax = 0;
    qint64 lastShownKb_ = -1;
    QString lastFailure_;  // why the last upload failed
    // Guarded by CloudThreadLock.
    bool FUploading = false;
    bool FCancelled = false;
    bool FStopping = false;
    int FUploaded = 0;
    QString endReason_;
};

} // namespace qrv::dropbox
