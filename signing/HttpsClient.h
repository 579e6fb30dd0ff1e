#pragma once
// The program's one HTTP(S) client, over libcurl: the server certificate is
// always checked, the workstation's proxy is applied by the rule below,
// progress is reported and the transfer can be cancelled. Used for the time
// stamps, and by the preservation sender, Dropbox and the update check.

#include "core/settings/LocalSettings.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>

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
    QByteArray body;
    QByteArray contentType;
    QString error;            // Italian text when ok is false
    bool cancelled = false;
};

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
    // Seconds; 0 leaves the limit off.
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    void setTimeout(int seconds) { timeout_ = seconds; }
    // A transfer that moves no data for this many seconds is given up (as
    // a time-out), even with no overall limit; 0 leaves it off.
    void setStallTimeout(int seconds) { stallTimeout_ = seconds; }
    // Called while data moves; returning false cancels the transfer.
    void setProgress(std::function<bool(qint64 done, qint64 total)> progress) { progress_ = std::move(progress); }
    // Cancels a running transfer; any thread.
    void cancel() { cancelled_ = true; }

    HttpsResponse perform(const HttpsRequest& request);

private:
    ProxySetup proxy_;
    QString caFile_;
    int connectTimeout_ = 30;
    int timeout_ = 120;
    int stallTimeout_ = 60;
    std::function<bool(qint64, qint64)> progress_;
    std::atomic<bool> cancelled_{false};

    static int onProgress(void* self, long long dltotal, long long dlnow, long long ultotal, long long ulnow);
};

// A certificate file trusted by every client besides the system's, for a
// deployment with a private authority (and for the tests).
void SetDefaultCaFile(const QString& file);
QString DefaultCaFile();

// Applies the HTTPS proxy rule of the workstation settings to the client.
void CheckAndSetupProxy(HttpsClient& client, const QString& address, const THTTPProxy& proxy = LocalSettings.Proxy);

} // namespace qrv::signing
