/*
 * Serves a pretend cloud storage account to the program under test. Handle turns a request into a
 * reply from the DropboxState: token requests come first, then the bearer check, the injected
 * failures and the endpoints. One mutex guards that state, because the server and the test touch
 * it from different threads. FakeDropbox shares the state with its server, so files and tokens
 * outlive a stop and start. BrowserGrants has to come before the code exchange, since it registers
 * the challenge and redirect address that the exchange is checked against.
 */
#pragma once
// A small Dropbox of the tests' own on 127.0.0.1 over HTTPS: the API
// version 2 endpoints the program uses (OAuth 2 token with PKCE and refresh,
// account, space usage, create folder, upload, upload sessions), with an
// in-memory file tree. It can be stopped and started again on the same port
// (the service down, then up), refuse tokens, fail requests, and be slow.
// The server itself is the tests' local HTTP server.

#include "signing/SigningFixtures.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <map>
#include <set>

namespace dbxtest {

using sigtest::HttpReply;
using sigtest::HttpRequestSeen;

// The methods take no lock themselves: Handle calls them with m held, and m is not recursive, so
// locking inside them would deadlock. A test that reads or changes the state while requests may be
// running has to hold m.
struct DropboxState {
    std::mutex m;
    struct Entry {
        bool folder = false;
        QString display;
        QByteArray data;
    };
    // The key ignores case while Entry::display keeps the spelling sent, so /Backup/A.FBK and
    // /backup/a.fbk are one entry.
    std::map<QString, Entry> fs;  // lower-case path -> entry
    QString appKey = QStringLiteral("qrvtestkey");
    std::map<QString, QString> codes;  // authorisation code -> PKCE challenge
    QString redirectUri;
    QString refreshToken = QStringLiteral("rt-permanent-1");
    // Access tokens accepted now. The announced lifetime of 14400 seconds is not enforced here; a
    // token stays good until expireAll empties the set.
    std::set<QString> access;
    int issued = 0;
    int refreshes = 0;
    int failNext = 0;           // the next requests (not tokens) answer 503
    int uploadDelayMs = 0;      // a slow upload
    // Session id -> bytes received so far; the size is also the offset the next part must name.
    std::map<QString, QByteArray> sessions;
    qint64 allocated = 2147483648LL;
    qint64 used = 734003200LL;  // 700 MB
    std::vector<QString> calls; // "path" of every request, in order

    QString issue()
    {
        const QString t = QStringLiteral("at-%1").arg(++issued);
        access.insert(t);
        return t;
    }
    // Leaves the refresh token alone, so the next call gets a 401 and a refresh can then obtain a
    // new access token.
    void expireAll() { access.clear(); }
    bool exists(const QString& p) { return fs.count(p.toLower()) > 0; }
    QByteArray file(const QString& p)
    {
        auto it = fs.find(p.toLower());
        return it == fs.end() ? QByteArray() : it->second.data;
    }
    bool folder(const QString& p)
    {
        auto it = fs.find(p.toLower());
        return it != fs.end() && it->second.folder;
    }
};

// /a/b.fbk gives /a, and /a gives an empty string, which stands for the root. The root has no
// entry in fs, so callers test for the empty string before they look for the parent folder.
inline QString ParentOf(const QString& p) { return p.left(p.lastIndexOf(QLatin1Char('/'))); }

inline HttpReply Json(int status, const QJsonObject& o)
{
    HttpReply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

inline HttpReply Error409(const QString& summary)
{
    // The tag is the part of the summary before the first slash: path/not_found/ gives path.
    return Json(409, {{"error_summary", summary}, {"error", QJsonObject{{".tag", summary.section('/', 0, 0)}}}});
}

inline HttpReply Handle(DropboxState& s, const HttpRequestSeen& req)
{
    std::unique_lock l(s.m);
    // The second word of the request line, as in POST /2/files/upload HTTP/1.1; value() gives an
    // empty path for a malformed line instead of reading out of range.
    const QByteArray path = req.requestLine.split(' ').value(1);
    s.calls.push_back(QString::fromLatin1(path));
    if (path == "/oauth2/token") {
        const QUrlQuery form(QString::fromUtf8(req.body));
        const QString grant = form.queryItemValue("grant_type", QUrl::FullyDecoded);
        if (form.queryItemValue("client_id", QUrl::FullyDecoded) != s.appKey)
            return Json(400, {{"error", "invalid_client"}});
        if (grant == "authorization_code") {
            const QString code = form.queryItemValue("code", QUrl::FullyDecoded);
            const QString verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded);
            // PKCE's S256 method: the SHA-256 of the verifier in unpadded URL-safe base64 must
            // equal the challenge registered with the code.
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            auto it = s.codes.find(code);
            if (it == s.codes.end() || it->second != challenge ||
                form.queryItemValue("redirect_uri", QUrl::FullyDecoded) != s.redirectUri)
                return Json(400, {{"error", "invalid_grant"}});
            // A code works once. A failed exchange returns before this line and leaves the code
            // usable.
            s.codes.erase(it);
            return Json(200, {{"access_token", s.issue()},
                              {"token_type", "bearer"},
                              {"expires_in", 14400},
                              {"refresh_token", s.refreshToken}});
        }
        // An empty refreshToken in the state turns refreshing off, even for a request that sends
        // an empty one.
        if (grant == "refresh_token" && form.queryItemValue("refresh_token", QUrl::FullyDecoded) == s.refreshToken &&
            !s.refreshToken.isEmpty()) {
            ++s.refreshes;
            return Json(200, {{"access_token", s.issue()}, {"token_type", "bearer"}, {"expires_in", 14400}});
        }
        return Json(400, {{"error", "invalid_grant"}});
    }
    const QByteArray auth = req.header("Authorization");
    if (!auth.startsWith("Bearer ") || !s.access.count(QString::fromLatin1(auth.mid(7))))
        return Json(401, {{"error_summary", "expired_access_token/"}, {"error", QJsonObject{{".tag", "expired_access_token"}}}});
    // Counted after the bearer check, so a request refused with 401 does not use up one of the
    // planned failures.
    if (s.failNext > 0) {
        --s.failNext;
        HttpReply r;
        r.status = 503;
        r.body = "busy";
        return r;
    }
    // Plain calls carry their JSON in the body; uploads carry raw bytes there and their JSON in
    // the Dropbox-API-Arg header. The one that is not JSON parses to an empty object.
    const QJsonObject body = QJsonDocument::fromJson(req.body).object();
    const QJsonObject arg = QJsonDocument::fromJson(req.header("Dropbox-API-Arg")).object();
    if (path == "/2/users/get_current_account")
        return Json(200, {{"account_id", "dbid:1"}, {"name", QJsonObject{{"display_name", "Ufficio Contratti"}}}});
    if (path == "/2/users/get_space_usage")
        return Json(200, {{"used", double(s.used)},
                          {"allocation", QJsonObject{{".tag", "individual"}, {"allocated", double(s.allocated)}}}});
    // Shared by the single upload and the end of a session. The parent folder must exist unless it
    // is the root; an existing file is replaced, but a folder of that name is a conflict.
    const auto store = [&](const QString& p, const QByteArray& data) -> HttpReply {
        if (!s.folder(ParentOf(p)) && !ParentOf(p).isEmpty())
            return Error409("path/not_found/");
        if (s.folder(p))
            return Error409("path/conflict/folder/");
        s.fs[p.toLower()] = {false, p, data};
        return Json(200, {{"name", p.section('/', -1)}, {"path_display", p}, {"size", double(data.size())}});
    };
    if (path == "/2/files/create_folder_v2") {
        const QString p = body.value("path").toString();
        if (s.exists(p))
            return Error409(s.folder(p) ? "path/conflict/folder/" : "path/conflict/file/");
        if (!ParentOf(p).isEmpty() && !s.folder(ParentOf(p)))
            return Error409("path/not_found/");
        s.fs[p.toLower()] = {true, p, {}};
        return Json(200, {{"metadata", QJsonObject{{"name", p.section('/', -1)}, {"path_display", p}}}});
    }
    if (path == "/2/files/upload") {
        const int delay = s.uploadDelayMs;
        // The lock is released during the sleep so that other requests are answered and the test
        // can reach the state. The delay is copied beforehand, and store runs with the lock held
        // again, against the tree as it is by then.
        if (delay > 0) {
            l.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            l.lock();
        }
        return store(arg.value("path").toString(), req.body);
    }
    if (path == "/2/files/upload_session/start") {
        const QString id = QStringLiteral("sess-%1").arg(s.sessions.size() + 1);
        s.sessions[id] = req.body;
        return Json(200, {{"session_id", id}});
    }
    const QJsonObject cursor = arg.value("cursor").toObject();
    auto sess = s.sessions.find(cursor.value("session_id").toString());
    if ((path == "/2/files/upload_session/append_v2" || path == "/2/files/upload_session/finish") &&
        sess != s.sessions.end()) {
        const qint64 offset = qint64(cursor.value("offset").toDouble());
        // The part must start where the last one ended. After a start with 4 bytes and an append
        // of 4, the next offset is 8; repeating offset 4 gets a 409 with correct_offset 8, and
        // nothing is added.
        if (offset != sess->second.size())
            return Json(409, {{"error_summary", "incorrect_offset/"},
                              {"error", QJsonObject{{".tag", "incorrect_offset"}, {"correct_offset", double(sess->second.size())}}}});
        sess->second += req.body;
        if (path == "/2/files/upload_session/append_v2")
            return Json(200, {});
        // Copied before the erase, which destroys the bytes sess refers to. The session is gone
        // even when store then refuses the path.
        const QByteArray data = sess->second;
        s.sessions.erase(sess);
        return store(arg.value("commit").toObject().value("path").toString(), data);
    }
    // Also reached by an append or finish that names an unknown session.
    return Json(400, {{"error_summary", "unknown"}});
}

// The server: TLS with the test authority's server certificate; stop()
// closes the port, start() opens the same port.
class FakeDropbox {
public:
    // The handler holds its own share of the state. The state is declared before http_, so it
    // exists when the handler copies it.
    explicit FakeDropbox(const sigtest::Pki& pki)
        : pki_(pki), state(std::make_shared<DropboxState>()),
          http_([s = state](const HttpRequestSeen& req) { return Handle(*s, req); }, pki.serverCertFile,
                pki.serverKeyFile)
    {
    }
    void start() { http_.start(); }
    void stop() { http_.stop(); }
    QString url() const { return http_.url(QString()); }

    // Deployment lines pointing the program at this server.
    QString deployLines() const
    {
        // The API and content addresses are the same, so both kinds of call reach Handle. Handle
        // has no authorize endpoint: BrowserGrants reads that address instead of fetching it.
        return QStringLiteral("DROPBOX_API_URL=%1\nDROPBOX_CONTENT_URL=%1\nDROPBOX_AUTHORIZE_URL=%1/oauth2/authorize\n"
                              "DROPBOX_APP_KEY=%2\nDROPBOX_REDIRECT_PORT=0\nDROPBOX_RETRY_DELAY_MS=50\n")
            .arg(url(), state->appKey);
    }

    // Only a reference: the Pki must outlive this object.
    const sigtest::Pki& pki_;
    std::shared_ptr<DropboxState> state;

private:
    sigtest::LocalHttpServer http_;
};

// The user's browser: reads the authorisation address the program opened,
// lets the service issue a code for its challenge and goes back to the
// program's loopback address with it (or with a wrong state first).
inline std::thread BrowserGrants(DropboxState& s, const QString& authorizeUrl, bool wrongStateFirst = false,
                                 bool deny = false)
{
    const QUrlQuery q{QUrl(authorizeUrl)};
    const QString redirect = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    const QString state = q.queryItemValue("state", QUrl::FullyDecoded);
    {
        // Registered before the thread starts, so the code is already known when the program
        // receives it and asks for a token.
        std::lock_guard l(s.m);
        s.codes[QStringLiteral("code-42")] = q.queryItemValue("code_challenge", QUrl::FullyDecoded);
        s.redirectUri = redirect;
    }
    // Captures copies, because the thread outlives this call. The caller must join the returned
    // thread.
    return std::thread([redirect, state, wrongStateFirst, deny] {
        const QUrl r(redirect);
        const auto get = [&](const QString& query) {
            const int fd = sigtest::ConnectLocal(r.port());
            if (fd < 0)
                return;
            const QByteArray reqLine = "GET " + r.path().toUtf8() + "?" + query.toUtf8() +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            ::send(fd, reqLine.constData(), size_t(reqLine.size()), MSG_NOSIGNAL);
            char buf[4096];
            // Reads until the program closes the connection or an error occurs, so the wrong-state
            // visit is over before the real one begins.
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        };
        if (wrongStateFirst)
            get(QStringLiteral("code=stolen&state=not-the-state"));
        // The code stays registered on a denial, but the program is not told it.
        if (deny)
            get(QStringLiteral("error=access_denied&state=") + QUrl::toPercentEncoding(state));
        else
            get(QStringLiteral("code=code-42&state=") + QUrl::toPercentEncoding(state));
    });
}

} // namespace dbxtest
