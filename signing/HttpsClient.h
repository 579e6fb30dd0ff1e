#pragma once
// The program's one HTTP(S) client, over libcurl (loaded at the first
// request, so the program's start does not load it): the server
// certificate is always checked, the workstation's proxy is applied by the
// rule below, progress is reported and the transfer can be cancelled. Used
// for the time stamps, and by the preservation sender, Dropbox and the
// update check.

#include "core/settings/LocalSettings.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>

class QElapsedTimer;
class QIODevice;

namespace qrv::signing {

struct ProxySetup {
    enum class Kind { None, HttpProxy, Tunnel };
    enum class Auth { None, Basic, Digest, Ntlm };
    Kind kind = Kind::None;
    QString host;
    int port = 0;
    Auth auth = Auth::None;
    QString user;
    QString password;
    bool operator==(const ProxySetup&) const = default;
};

// The HTTPS proxy rule for a client about to reach an address: nothing when
// the proxy is off; a tunnel (CONNECT) when the address begins with "https"
// in any letter case, an HTTP proxy otherwise. Proxy authentication only
// with a proxy user: methods 0 and 1 basic, 2 digest, 3 NTLM.
ProxySetup ProxyForAddress(const QString& address, const THTTPProxy& proxy);
// The rule of the PDF signature's time stamp: always the HTTP proxy with the
// proxy user and password (basic), whatever the address.
ProxySetup PlainProxy(const THTTPProxy& proxy);

struct HttpsRequest {
    QString url;
    QByteArray method = "GET";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Account of the server (basic authentication). Never sent over plain http.
    QString user;
    QString password;
};

struct HttpsResponse {
    bool ok = false;          // the exchange took place (any HTTP status)
    long status = 0;          // HTTP status
    QByteArray body;          // empty when the reply went to a file
    qint64 received = 0;      // bytes of the reply body
    QByteArray contentType;
    QString error;            // Italian text when ok is false
    bool cancelled = false;
    bool tooLarge = false;    // the reply passed the size limit (declared or sent)
    bool timedOut = false;    // the overall or the stall limit ran out
};

// Reply limits fit for each kind of request: a time stamp, a JSON answer or
// an XML outcome is small; only a download to a file may be larger.
inline constexpr qint64 kMaxSmallReply = 4LL * 1024 * 1024;
// Overall time of a request that carries little: connection, request, reply.
inline constexpr int kSmallRequestSeconds = 120;
// The slowest line a transfer is planned for, in bytes per second: a request
// that carries n bytes gets kSmallRequestSeconds + n / kSlowestLine seconds.
inline constexpr qint64 kSlowestLine = 32 * 1024;
int TransferSeconds(qint64 bytes, int baseSeconds = kSmallRequestSeconds, qint64 bytesPerSecond = kSlowestLine);
// "4 MB", "512 KB": a size limit as the messages show it.
QString SizeText(qint64 bytes);

class HttpsClient {
public:
    HttpsClient();
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    void setProxy(const ProxySetup& proxy) { proxy_ = proxy; }
    const ProxySetup& proxy() const { return proxy_; }
    // Certificates of authorities trusted besides the system's (PEM file).
    void setCaFile(const QString& file) { caFile_ = file; }
    // Seconds. The overall limit is always on: 0 or less takes the limit of
    // a small request.
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    void setTimeout(int seconds) { timeout_ = seconds > 0 ? seconds : kSmallRequestSeconds; }
    int timeout() const { return timeout_; }
    // The largest reply body taken, declared or sent; a larger one stops the
    // transfer with a message (tooLarge). At least 1 byte.
    void setMaxReplyBytes(qint64 bytes) { maxReply_ = bytes > 0 ? bytes : 1; }
    qint64 maxReplyBytes() const { return maxReply_; }
    // A transfer that moves no data for this many seconds is given up (as
    // a time-out), even with no overall limit; 0 leaves it off.
    void setStallTimeout(int seconds) { stallTimeout_ = seconds; }
    // Called while data moves; returning false cancels the transfer.
    void setProgress(std::function<bool(qint64 done, qint64 total)> progress) { progress_ = std::move(progress); }
    // Cancels a running transfer; any thread.
    void cancel() { cancelled_ = true; }

    // The reply body is kept in the response, or written to sink when one
    // is given (a download); the size limit holds for both.
    HttpsResponse perform(const HttpsRequest& request, QIODevice* sink = nullptr);

private:
    ProxySetup proxy_;
    QString caFile_;
    int connectTimeout_ = 30;
    int timeout_ = kSmallRequestSeconds;
    int stallTimeout_ = 60;
    qint64 maxReply_ = kMaxSmallReply;
    std::function<bool(qint64, qint64)> progress_;
    std::atomic<bool> cancelled_{false};

    struct Transfer;
    static size_t onWrite(char* data, size_t size, size_t n, void* transfer);
    static int onProgress(void* self, long long dltotal, long long dlnow, long long ultotal, long long ulnow);

    // The steps of perform on its libcurl handle (curl), in their order.
    void setConnection(void* curl, const HttpsRequest& request, char* errbuf) const;
    void setReply(void* curl, Transfer& transfer);
    void setProxyOptions(void* curl) const;
    void readOutcome(void* curl, int code, const Transfer& transfer, const char* errbuf, const QElapsedTimer& elapsed,
                     const QString& host, HttpsResponse& resp) const;
    QString timeOutText(const QElapsedTimer& elapsed, const QString& host, const QString& detail) const;
};

// A certificate file trusted by every client besides the system's, for a
// deployment with a private authority (and for the tests).
void SetDefaultCaFile(const QString& file);
QString DefaultCaFile();

// Applies the HTTPS proxy rule of the workstation settings to the client.
void CheckAndSetupProxy(HttpsClient& client, const QString& address, const THTTPProxy& proxy = LocalSettings.Proxy);

} // namespace qrv::signing
