#pragma once
// The Dropbox storage client: API version 2 over the program's HTTPS client
// (server certificates always checked, the workstation's proxy through a web
// tunnel). Authorisation is OAuth 2 with PKCE: the program keeps a refresh
// token and asks for short-lived access tokens, refreshing one that expired
// or was refused. Paths are relative to the application's own folder of the
// account. One client serves one thread at a time; cancel() from any thread.

#include "core/settings/LocalSettings.h"
#include "signing/HttpsClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>

namespace qrv::dropbox {

// Addresses and limits of the service, from the deployment file
// (qrv-deploy.ini, section DEPLOY), never built into the program apart from
// the service's public addresses and the documented limits.
struct DropboxConfig {
    QString apiUrl = QStringLiteral("https://api.dropboxapi.com");           // DROPBOX_API_URL
    QString contentUrl = QStringLiteral("https://content.dropboxapi.com");   // DROPBOX_CONTENT_URL
    QString authorizeUrl = QStringLiteral("https://www.dropbox.com/oauth2/authorize");  // DROPBOX_AUTHORIZE_URL
    QString appKey;       // DROPBOX_APP_KEY
    QString appSecret;    // DROPBOX_APP_SECRET (optional with PKCE)
    int redirectPort = 53682;  // DROPBOX_REDIRECT_PORT: loopback port registered for the application (0: any)
    qint64 singleUploadLimit = 157286400;  // DROPBOX_UPLOAD_LIMIT: larger files go in upload sessions
    qint64 chunkSize = 4194304;            // DROPBOX_CHUNK_SIZE
    int retries = 2;                       // further tries of a request after a network or server failure
    int retryDelayMs = 2000;               // DROPBOX_RETRY_DELAY_MS
    int timeoutSeconds = 60;               // connection, and a transfer that moves nothing
    // Every request ends within requestSeconds plus the time its bytes take
    // at slowestLine bytes per second; every reply is a JSON answer of at
    // most maxReplyBytes.
    int requestSeconds = signing::kSmallRequestSeconds;
    qint64 slowestLine = signing::kSlowestLine;
    qint64 maxReplyBytes = signing::kMaxSmallReply;
    // How often an upload session goes on from the offset the service names
    // ("incorrect_offset") before the upload fails.
    int offsetRetries = 3;

    static DropboxConfig FromDeployment();
};

// Account and space, sizes in bytes.
struct DropboxAccount {
    QString displayName;
    qint64 allocated = 0;  // total quota
    qint64 used = 0;       // the user's own files
    qint64 shared = 0;     // the rest of a shared (team) allocation in use
};

enum class DropboxErrorKind { None, Network, Unauthorized, Conflict, NotFound, RateLimited, Server, Refused, Cancelled, Local };

class DropboxClient {
public:
    explicit DropboxClient(DropboxConfig config = DropboxConfig::FromDeployment());
    ~DropboxClient();
    DropboxClient(const DropboxClient&) = delete;
    DropboxClient& operator=(const DropboxClient&) = delete;

    const DropboxConfig& config() const { return config_; }
    // Dropbox is always reached through a web tunnel when the proxy is on.
    void setProxy(const THTTPProxy& proxy);
    void setRefreshToken(const QString& token);
    QString refreshToken() const { return refreshToken_; }
    void clearTokens();
    bool hasSession() const { return !refreshToken_.isEmpty(); }

    // --- authorisation (PKCE)
    // A new code verifier and state; the address of the authorisation page
    // for the given loopback redirect.
    QString beginAuthorization(const QString& redirectUri);
    const QString& state() const { return state_; }
    // Exchanges the code of the redirect for the tokens.
    bool finishAuthorization(const QString& code);
    // A new access token from the refresh token.
    bool refreshAccessToken();

    // --- account
    bool getAccount(DropboxAccount& account);

    // --- folders and files ("/ATTI", "/ATTI/REPERTORI/2024", ...)
    // Creates the folder when missing; true when it exists afterwards.
    bool ensureFolder(const QString& path);
    // Every folder of the path, from the top.
    bool ensureFolderTree(const QString& path);
    // Writes the local file to the path, replacing a file of that path:
    // one request up to the single-upload limit, an upload session above.
    bool uploadFile(const QString& localPath, const QString& remotePath);

    // Progress of uploadFile (bytes done, total), on the calling thread.
    void setProgress(std::function<void(qint64, qint64)> progress) { progress_ = std::move(progress); }
    // Asked while data moves and between requests; true stops the transfer.
    void setCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return lastKind_ == DropboxErrorKind::Cancelled; }

    DropboxErrorKind lastErrorKind() const { return lastKind_; }
    // Italian text of the last failure; never holds a token or a secret.
    QString lastError() const { return lastError_; }
    // The service's own summary of the last refusal ("path/conflict/file/..").
    QString lastErrorSummary() const { return lastSummary_; }

    // A Dropbox-API-Arg header value: JSON with every character outside
    // ASCII written as \uXXXX, as the service asks.
    static QByteArray ApiArg(const QJsonObject& arg);

private:
    struct Result {
        bool ok = false;
        long status = 0;
        QByteArray body;
    };
    // One request with the access token: refreshes a missing or refused
    // token once, retries network and server failures.
    Result call(const QString& url, const QByteArray& body, const QByteArray& contentType, const QByteArray& apiArg,
                bool progress, qint64 progressBase, qint64 progressTotal);
    Result tokenRequest(const QList<QPair<QString, QString>>& form);
    void fail(DropboxErrorKind kind, const QString& text, const QString& summary = {});
    void failFromResponse(long status, const QByteArray& body);
    bool stopAsked() const;
    bool pause(int ms) const;
    void setupClient();
    // A reply of the service that is not JSON fails the request.
    bool jsonReply(const QByteArray& body);
    bool uploadSession(const QString& localPath, const QString& remotePath, qint64 size);

    DropboxConfig config_;
    THTTPProxy proxy_;
    std::unique_ptr<signing::HttpsClient> http_;
    QString refreshToken_;
    QString accessToken_;
    qint64 accessExpiresMs_ = 0;  // monotonic milliseconds
    QString verifier_;
    QString state_;
    QString redirectUri_;
    std::function<void(qint64, qint64)> progress_;
    std::function<bool()> cancelCheck_;
    std::atomic<bool> cancelled_{false};
    DropboxErrorKind lastKind_ = DropboxErrorKind::None;
    QString lastError_;
    QString lastSummary_;
};

// Why an upload session stopped on "incorrect_offset": the point the service
// asked for (correct, -1 when it named none), the bytes already sent and the
// file's size; corrections are the points already taken.
QString OffsetRefusedText(qint64 correct, qint64 sent, qint64 size, int corrections);

// Dropbox path of a contract file's folder: "/ATTI/<kind folder>/<year>/<number>",
// each element made safe (a "/" in the number never makes a further level).
QString ContractFolderPath(const QString& kindFolder, int year, const QString& number);
// "/BACKUPS/<year>/ID<log id>_<yyyy_mm_dd>".
QString BackupFolderPath(int year, int logBckId, const QDate& day);
// Size in whole megabytes with the thousands separator of the workstation's
// language and " MB".
QString MegabytesText(qint64 bytes);

} // namespace qrv::dropbox
