#include "signing/HttpsClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <dlfcn.h>
#include <mutex>
#include <type_traits>

namespace qrv::signing {

namespace {

// libcurl, loaded at the first request and initialised then: the program's
// start does not load it nor the libraries it brings (TLS, HTTP/2, SSH,
// Kerberos, LDAP). Every entry is null when it cannot be loaded.
struct CurlApi {
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
};

const CurlApi& Curl()
{
    static const CurlApi api = [] {
        CurlApi all;
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return CurlApi{};
        bool found = true;
        const auto take = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(::dlsym(lib, name));
            found = found && entry;
        };
        CURLcode (*globalInit)(long) = nullptr;
        take(globalInit, "curl_global_init");
        take(all.easy_init, "curl_easy_init");
        take(all.easy_setopt, "curl_easy_setopt");
        take(all.easy_perform, "curl_easy_perform");
        take(all.easy_getinfo, "curl_easy_getinfo");
        take(all.easy_strerror, "curl_easy_strerror");
        take(all.easy_cleanup, "curl_easy_cleanup");
        take(all.slist_append, "curl_slist_append");
        take(all.slist_free_all, "curl_slist_free_all");
        if (!found || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return CurlApi{};
        return all;
    }();
    return api;
}

std::mutex gCaMutex;
QString gDefaultCaFile;

ProxySetup::Auth AuthOf(int method)
{
    switch (method) {
    case 0:
    case 1: return ProxySetup::Auth::Basic;
    case 2: return ProxySetup::Auth::Digest;
    case 3: return ProxySetup::Auth::Ntlm;
    default: return ProxySetup::Auth::None;
    }
}

long CurlAuth(ProxySetup::Auth auth)
{
    switch (auth) {
    case ProxySetup::Auth::Basic: return CURLAUTH_BASIC;
    case ProxySetup::Auth::Digest: return CURLAUTH_DIGEST;
    case ProxySetup::Auth::Ntlm: return CURLAUTH_NTLM;
    default: return CURLAUTH_NONE;
    }
}

QString HostOf(const QString& url)
{
    const QUrl u(url);
    return u.host().isEmpty() ? url : u.host();
}

// Only http and https; the server's account never over plain http. False
// with the message otherwise.
bool AddressAllowed(const HttpsRequest& request, QString* error)
{
    const QUrl url(request.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("Indirizzo non valido: %1").arg(request.url);
        return false;
    }
    if (scheme == QLatin1String("http") && (!request.user.isEmpty() || !request.password.isEmpty())) {
        *error = QStringLiteral("L'account del server %1 non viene inviato su una connessione non cifrata (http): "
                                "impostare un indirizzo https.")
                     .arg(HostOf(request.url));
        return false;
    }
    return true;
}

// A libcurl handle and the header list it sends, freed together.
struct CurlRequest {
    CURL* curl = Curl().easy_init ? Curl().easy_init() : nullptr;
    curl_slist* headers = nullptr;
    CurlRequest() = default;
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;
    ~CurlRequest()
    {
        if (!curl)
            return;
        Curl().slist_free_all(headers);
        Curl().easy_cleanup(curl);
    }
};

// The server's account (basic authentication), when the request has one.
void SetAccount(CURL* curl, const HttpsRequest& request)
{
    const QByteArray user = request.user.toUtf8();
    const QByteArray pass = request.password.toUtf8();
    if (!request.user.isEmpty() || !request.password.isEmpty()) {
        Curl().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        Curl().easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        Curl().easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    }
}

// The headers, the method and the body; returns the header list, which
// lives as long as the handle.
curl_slist* SetMethod(CURL* curl, const HttpsRequest& request)
{
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers)
        headers = Curl().slist_append(headers, (h.first + ": " + h.second).constData());
    // No "Expect: 100-continue" round trip.
    headers = Curl().slist_append(headers, "Expect:");
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        Curl().easy_setopt(curl, CURLOPT_POST, 1L);
        Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        if (!request.body.isEmpty()) {
            Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
            Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
    }
    return headers;
}

} // namespace

ProxySetup ProxyForAddress(const QString& address, const THTTPProxy& proxy)
{
    ProxySetup out;
    if (!proxy.Enabled)
        return out;
    out.kind = address.left(5).toUpper() == QLatin1String("HTTPS") ? ProxySetup::Kind::Tunnel
                                                                  : ProxySetup::Kind::HttpProxy;
    out.host = proxy.ServerAddr;
    out.port = proxy.Port;
    if (!proxy.UserID.isEmpty()) {
        out.auth = AuthOf(proxy.AuthMethod);
        if (out.auth != ProxySetup::Auth::None) {
            out.user = proxy.UserID;
            out.password = proxy.UserPasswd;
        }
    }
    return out;
}

ProxySetup PlainProxy(const THTTPProxy& proxy)
{
    ProxySetup out;
    if (!proxy.Enabled)
        return out;
    out.kind = ProxySetup::Kind::HttpProxy;
    out.host = proxy.ServerAddr;
    out.port = proxy.Port;
    out.user = proxy.UserID;
    out.password = proxy.UserPasswd;
    out.auth = proxy.UserID.isEmpty() ? ProxySetup::Auth::None : ProxySetup::Auth::Basic;
    return out;
}

int TransferSeconds(qint64 bytes, int baseSeconds, qint64 bytesPerSecond)
{
    const qint64 extra = bytesPerSecond > 0 ? std::max<qint64>(0, bytes) / bytesPerSecond : 0;
    return int(std::min<qint64>(qint64(baseSeconds) + extra, 24 * 3600));
}

QString SizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 MB").arg((bytes + 1024 * 1024 - 1) / (1024 * 1024));
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

void CheckAndSetupProxy(HttpsClient& client, const QString& address, const THTTPProxy& proxy)
{
    client.setProxy(ProxyForAddress(address, proxy));
}

void SetDefaultCaFile(const QString& file)
{
    std::lock_guard lock(gCaMutex);
    gDefaultCaFile = file;
}

QString DefaultCaFile()
{
    std::lock_guard lock(gCaMutex);
    return gDefaultCaFile;
}

HttpsClient::HttpsClient() = default;

HttpsClient::~HttpsClient() = default;

// One transfer's reply: where its body goes and how much of it came.
struct HttpsClient::Transfer {
    QByteArray* body = nullptr;
    QIODevice* sink = nullptr;
    qint64 max = 0;
    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
};

size_t HttpsClient::onWrite(char* data, size_t size, size_t n, void* transfer)
{
    auto* t = static_cast<Transfer*>(transfer);
    const qint64 len = qint64(size * n);
    // Past the limit nothing more is kept: returning less than was given
    // ends the transfer.
    if (t->received + len > t->max) {
        t->tooLarge = true;
        return 0;
    }
    if (t->sink) {
        if (t->sink->write(data, len) != len) {
            t->sinkFailed = true;
            return 0;
        }
    } else {
        t->body->append(data, qsizetype(len));
    }
    t->received += len;
    return size_t(len);
}

int HttpsClient::onProgress(void* self, long long dltotal, long long dlnow, long long ultotal, long long ulnow)
{
    auto* c = static_cast<HttpsClient*>(self);
    if (c->cancelled_)
        return 1;
    if (c->progress_) {
        const qint64 done = dlnow + ulnow;
        const qint64 total = dltotal + ultotal;
        if (!c->progress_(done, total)) {
            c->cancelled_ = true;
            return 1;
        }
    }
    return 0;
}

// One request, step by step: the address is checked (http or https only,
// and an account never goes over plain http); a libcurl handle is made and
// set up, each group of options in its own step (the connection with its
// certificate checks and time limits, the reply with its size limit and
// progress, the proxy, the server's account, the method with its headers
// and body); the transfer runs; its outcome becomes the response. Failure
// cases, each told in Italian in error with ok false: an address that is not
// valid or would send an account in clear, a handle that cannot be made (or
// libcurl, loaded at the first request, that cannot be loaded), a
// reply over the size limit (declared or sent; the body is dropped), a reply
// that cannot be written to the sink, a cancel by the user or the progress
// callback, the overall or the stall limit running out (timedOut), a server
// certificate that is not valid, a server or proxy out of reach, and any
// other error of the exchange. An HTTP error status is not a failure here:
// ok is true and the caller reads status.
HttpsResponse HttpsClient::perform(const HttpsRequest& request, QIODevice* sink)
{
    HttpsResponse resp;
    if (!AddressAllowed(request, &resp.error))
        return resp;
    CurlRequest handle;
    if (!handle.curl) {
        resp.error = Curl().easy_init
            ? QStringLiteral("Impossibile preparare la connessione.")
            : QStringLiteral("Impossibile preparare la connessione: la libreria libcurl non è installata.");
        return resp;
    }
    cancelled_ = false;
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.body = &resp.body;
    transfer.sink = sink;
    transfer.max = maxReply_;
    setConnection(handle.curl, request, errbuf);
    setReply(handle.curl, transfer);
    setProxyOptions(handle.curl);
    SetAccount(handle.curl, request);
    handle.headers = SetMethod(handle.curl, request);

    QElapsedTimer elapsed;
    elapsed.start();
    const CURLcode rc = Curl().easy_perform(handle.curl);
    resp.received = transfer.received;
    readOutcome(handle.curl, rc, transfer, errbuf, elapsed, HostOf(request.url), resp);
    return resp;
}

// The address, its certificate checks and the time limits.
void HttpsClient::setConnection(void* curl, const HttpsRequest& request, char* errbuf) const
{
    const QByteArray urlBytes = request.url.toUtf8();
    Curl().easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const QString ca = caFile_.isEmpty() ? DefaultCaFile() : caFile_;
    const QByteArray caBytes = QFile::encodeName(ca);
    if (!ca.isEmpty()) {
        Curl().easy_setopt(curl, CURLOPT_CAINFO, caBytes.constData());
        Curl().easy_setopt(curl, CURLOPT_PROXY_CAINFO, caBytes.constData());
    }
    if (connectTimeout_ > 0)
        Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectTimeout_));
    // Every request ends within its overall limit, whatever the server does.
    Curl().easy_setopt(curl, CURLOPT_TIMEOUT, long(timeout_));
    if (stallTimeout_ > 0) {
        Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(stallTimeout_));
    }
}

// Where the reply goes, its size limit, and the progress and cancel.
void HttpsClient::setReply(void* curl, Transfer& transfer)
{
    // A declared length over the limit is refused before any byte is taken.
    Curl().easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxReply_));
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpsClient::onWrite);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpsClient::onProgress);
    Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

// Proxy: only what the rule says; the environment's proxy is not used.
void HttpsClient::setProxyOptions(void* curl) const
{
    const QByteArray proxyHost = proxy_.host.toUtf8();
    const QByteArray proxyUser = proxy_.user.toUtf8();
    const QByteArray proxyPass = proxy_.password.toUtf8();
    if (proxy_.kind == ProxySetup::Kind::None) {
        Curl().easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    Curl().easy_setopt(curl, CURLOPT_PROXY, proxyHost.constData());
    Curl().easy_setopt(curl, CURLOPT_PROXYPORT, long(proxy_.port));
    Curl().easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    Curl().easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, proxy_.kind == ProxySetup::Kind::Tunnel ? 1L : 0L);
    if (proxy_.auth != ProxySetup::Auth::None) {
        Curl().easy_setopt(curl, CURLOPT_PROXYAUTH, CurlAuth(proxy_.auth));
        Curl().easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        Curl().easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPass.constData());
    }
}

// The transfer's result as the response: the reply's status and type, or
// the failure told in Italian.
void HttpsClient::readOutcome(void* curl, int code, const Transfer& transfer, const char* errbuf,
                              const QElapsedTimer& elapsed, const QString& host, HttpsResponse& resp) const
{
    const auto rc = CURLcode(code);
    const QString detail = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(Curl().easy_strerror(rc));
    if (rc != CURLE_OK && (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)) {
        resp.tooLarge = true;
        resp.body.clear();
        resp.error = QStringLiteral("La risposta del server %1 supera la dimensione massima ammessa (%2): "
                                    "trasferimento interrotto.")
                         .arg(host, SizeText(maxReply_));
        return;
    }
    if (rc != CURLE_OK && transfer.sinkFailed) {
        resp.error = QStringLiteral("Impossibile scrivere su disco la risposta del server %1: trasferimento "
                                    "interrotto.")
                         .arg(host);
        return;
    }
    switch (rc) {
    case CURLE_OK: {
        resp.ok = true;
        Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
        char* ct = nullptr;
        if (Curl().easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
            resp.contentType = QByteArray(ct);
        break;
    }
    case CURLE_ABORTED_BY_CALLBACK:
        resp.cancelled = true;
        resp.error = QStringLiteral("Operazione annullata dall'utente.");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        resp.timedOut = true;
        resp.error = timeOutText(elapsed, host, detail);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        resp.error = QStringLiteral("Il certificato del server %1 non è valido (%2).").arg(host, detail);
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        resp.error = QStringLiteral("Impossibile collegarsi a %1 (%2).").arg(host, detail);
        break;
    default:
        resp.error = QStringLiteral("Errore di comunicazione con %1 (%2).").arg(host, detail);
        break;
    }
}

// The overall limit, unless the stall limit (shorter) ran out first.
QString HttpsClient::timeOutText(const QElapsedTimer& elapsed, const QString& host, const QString& detail) const
{
    if (elapsed.elapsed() + 500 >= qint64(timeout_) * 1000 || stallTimeout_ <= 0 || stallTimeout_ >= timeout_)
        return QStringLiteral("Il server %1 non ha completato la risposta entro il tempo massimo previsto "
                              "(%2 s): trasferimento interrotto.")
            .arg(host)
            .arg(timeout_);
    return QStringLiteral("Il server %1 non ha risposto in tempo (%2).").arg(host, detail);
}

} // namespace qrv::signing
