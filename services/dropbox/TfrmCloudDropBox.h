#pragma once
// "Trasferimento a DropBox": the program's Dropbox connection on the
// user-interface thread. It connects with the stored authorisation (or asks
// the user to authorise the program), reads the account information, makes
// sure of the folders "/ATTI" and "/BACKUPS" and uploads one contract file at
// a time, showing its progress with "Annulla". The transfer runs off the
// user-interface thread while this window stays responsive. One instance for
// the whole run; the data module reaches it as its CloudTransfer.

#include "core/dm/TdmCloud.h"
#include "services/dropbox/DropboxClient.h"

#include <QDialog>

#include <atomic>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qrv::dropbox {

class TfrmCloudDropBox : public QDialog, public CloudTransfer {
    Q_OBJECT
public:
    explicit TfrmCloudDropBox(QWidget* parent = nullptr, DropboxConfig config = DropboxConfig::FromDeployment());
    ~TfrmCloudDropBox() override;

    // The program's instance, made on first use (user-interface thread).
    static TfrmCloudDropBox& instance();

    // --- CloudTransfer
    bool Connect(bool loginAllowed) override;
    bool UploadFile(const QString& kindFolder, int year, const QString& number, const QString& localPath,
                    const QString& dropboxName) override;
    bool Cancelled() const override { return FCancelled; }
    QString LastError() const override { return lastError_; }

    // Uploads any local file to a Dropbox folder (created when missing).
    bool UploadTo(const QString& folder, const QString& localPath, const QString& dropboxName);

    // --- components
    DropboxClient Dropbox;
    QProgressBar* barProgress;  // kilobytes; hidden outside uploads
    QPushButton* Button1;       // "Annulla"
    QLabel* lbMessageInfo;

    // --- state
    bool FUploading = false;
    int FUploaded = 0;
    std::atomic<bool> FCancelled{false};

    // --- account information (from the last Connect)
    QString DisplayName;
    QString QuotaAvailable;  // "2.048 MB"
    QString RegularFiles;
    QString QuotaRemain;     // own plus shared
    QString SharedFiles;
    qint64 SpaceQuotaMax = 0;       // kilobytes
    qint64 SpaceQuotaPosition = 0;  // kilobytes

    // Called on the user-interface thread at each progress step (tests).
    std::function<void(qint64 done, qint64 total)> onProgress;

private:
    bool readAccountInfo();
    bool topFolders();
    void setError(const QString& text) { lastError_ = text; }
    QString lastError_;
};

} // namespace qrv::dropbox
