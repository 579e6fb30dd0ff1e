/*
 * Talks to the Dropbox web API over HTTPS: authorises the program, reads account data, creates
 * folders and uploads files, and builds the cloud paths and texts that go with them. The first
 * authorisation takes two steps, beginAuthorization for the address to open and
 * finishAuthorization for the code that comes back. API operations then go through call, which
 * renews the short-lived access token with the stored refresh token and repeats requests that
 * failed for passing reasons. Operations return a bool, and fail keeps the kind, text and summary
 * of a failure for the caller. A stop request is looked at between attempts, during pauses and
 * from the progress callback.
 */
#include "services/dropbox/DropboxClient.h"

#include "core/settings/Deployment.h"
#include "core/dm/TdmCloud.h"
#include "signing/HttpsClient.h"

#include <QCryptographicHash>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <thread>

namespace qrv::dropbox {

namespace {

// Milliseconds from the steady clock, which doesn't jump when the system time is changed. The
// value only makes sense compared with another NowMs of the same run, so an expiry time built from
// it must not be saved.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The URL alphabet and the dropped "=" padding let the result stand in a query without further
// escaping. 48 bytes give 64 characters, 18 give 24, and a 32-byte SHA-256 hash gives 43.
QString Base64Url(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Draws from the operating system's generator, not a seeded one, because the values become the
// verifier and state of an authorisation and must not be predictable.
QByteArray RandomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator* rng = QRandomGenerator::system();
    // bounded(256) excludes its upper end, so each byte is 0 to 255; the loop fills the whole
    // array, which starts uninitialised.
    for (int i = 0; i < n; ++i)
        out[i] = char(rng->bounded(256));
    return out;
}

// Takes off one trailing slash, so that a configured address can be joined with a path that starts
// with "/" without doubling it.
QString Trimmed(const QString& url) { return url.endsWith(QLatin1Char('/')) ? url.chopped(1) : url; }

// Gives an empty object for broken JSON, an array or null, so callers can look up keys at once and
// meet missing values, not a parse error.
QJsonObject ParseObject(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Finds the short reason in an error reply, trying the most specific form first: "error_summary"
// of the API calls, then a plain string in "error", as the token endpoint sends it. An "error"
// that is an object is passed over, since it has no text to show.
QString Summary(const QByteArray& body)
{
    const QJsonObject o = ParseObject(body);
    if (o.contains(QLatin1String("error_summary")))
        return o.value(QLatin1String("error_summary")).toString();
    if (o.contains(QLatin1String("error")) && o.value(QLatin1String("error")).isString())
        return o.value(QLatin1String("error")).toString();
    // A plain-text refusal (bad request): its first line, short.
    return QString::fromUtf8(body.left(200)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

// Starts from the defaults of DropboxConfig and replaces a field only where the deployment
// settings hold a usable value, so a missing or blank entry leaves the default.
DropboxConfig DropboxConfig::FromDeployment()
{
    DropboxConfig c;
    const Deployment& d = Deployment::instance();
    const QString s = QLatin1String(Deployment::kSection);
    const auto text = [&](const char* key, QString& field) {
        const QString v = d.value(s, QLatin1String(key)).trimmed();
        if (!v.isEmpty())
            field = v;
    };
    // Accepts whole numbers from 0 up: "abc", "-5" or an empty text leave the default, while "0"
    // is taken. The cast goes to the type of the field passed in, so one lambda serves fields of
    // different widths.
    const auto number = [&](const char* key, auto& field) {
        bool ok = false;
        const qint64 v = d.value(s, QLatin1String(key)).trimmed().toLongLong(&ok);
        if (ok && v >= 0)
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    };
    text("DROPBOX_API_URL", c.apiUrl);
    text("DROPBOX_CONTENT_URL", c.contentUrl);
    text("DROPBOX_AUTHORIZE_URL", c.authorizeUrl);
    text("DROPBOX_APP_KEY", c.appKey);
    text("DROPBOX_APP_SECRET", c.appSecret);
    number("DROPBOX_REDIRECT_PORT", c.redirectPort);
    number("DROPBOX_UPLOAD_LIMIT", c.singleUploadLimit);
    number("DROPBOX_CHUNK_SIZE", c.chunkSize);
    number("DROPBOX_RETRY_DELAY_MS", c.retryDelayMs);
    // number lets 0 through, but with chunks of 0 bytes the offset in uploadSession would never
    // advance and its loop would not end.
    if (c.chunkSize < 1)
        c.chunkSize = 4194304;
    return c;
}

DropboxClient::DropboxClient(DropboxConfig config)
    : config_(std::move(config)), http_(std::make_unique<signing::HttpsClient>())
{
    setupClient();
}

// Defined here, where HttpsClient is a complete type, as the unique_ptr needs to delete it.
DropboxClient::~DropboxClient() = default;

// Carries the limits of config_ and the current proxy over to the HTTP client. It runs at
// construction and again from setProxy; the overall timeout set here is replaced before each
// request by tokenRequest and call.
void DropboxClient::setupClient()
{
    // A request's overall limit grows with the bytes it carries (an upload
    // of 150 MB on a slow line takes long) and is set before each request;
    // a transfer that moves nothing for as long as a connection may take is
    // given up earlier, and the worker tries the file again later.
    http_->setTimeout(config_.requestSeconds);
    http_->setConnectTimeout(config_.timeoutSeconds);
    http_->setStallTimeout(config_.timeoutSeconds);
    http_->setMaxReplyBytes(config_.maxReplyBytes);
    // With the proxy disabled the default ProxySetup is still handed over below, so that switching
    // the proxy off also replaces one set earlier.
    signing::ProxySetup p;
    if (proxy_.Enabled) {
        // Always a web tunnel, whatever the address.
        p = signing::ProxyForAddress(QStringLiteral("https://"), proxy_);
    }
    http_->setProxy(p);
}

void DropboxClient::setProxy(const THTTPProxy& proxy)
{
    proxy_ = proxy;
    setupClient();
}

// An access token belongs to the authorisation it was obtained with, so a different refresh token
// drops it and the next call fetches a new one. Setting the same token again keeps the access
// token in use.
void DropboxClient::setRefreshToken(const QString& token)
{
    if (token != refreshToken_) {
        accessToken_.clear();
        accessExpiresMs_ = 0;
    }
    refreshToken_ = token;
}

// After this, call fails with Unauthorized before sending anything, as refreshAccessToken has no
// refresh token to work with.
void DropboxClient::clearTokens()
{
    refreshToken_.clear();
    accessToken_.clear();
    accessExpiresMs_ = 0;
}

// Records the three parts together, so that text and summary never remain from an earlier failure
// of another kind. With DropboxErrorKind::None it clears the record.
void DropboxClient::fail(DropboxErrorKind kind, const QString& text, const QString& summary)
{
    lastKind_ = kind;
    lastError_ = text;
    lastSummary_ = summary;
}

// Turns an HTTP status into a failure kind. The API uses 409 for errors of the operation itself,
// so there the summary decides: "path/not_found/" becomes NotFound, any other 409 Conflict. The
// summary is stored too, because ensureFolder and uploadSession tell their special cases apart by
// it.
void DropboxClient::failFromResponse(long status, const QByteArray& body)
{
    const QString summary = Summary(body);
    if (status == 401)
        fail(DropboxErrorKind::Unauthorized,
             QStringLiteral("DropBox non riconosce l'autorizzazione del programma: abilitare di nuovo la "
                            "sincronizzazione per autorizzarlo (%1).")
                 .arg(summary),
             summary);
    else if (status == 409)
        fail(summary.contains(QLatin1String("not_found")) ? DropboxErrorKind::NotFound : DropboxErrorKind::Conflict,
             QStringLiteral("DropBox ha rifiutato l'operazione (%1).").arg(summary), summary);
    else if (status == 429)
        fail(DropboxErrorKind::RateLimited, QStringLiteral("DropBox chiede di attendere prima di altre richieste."),
             summary);
    else if (status >= 500)
        fail(DropboxErrorKind::Server, QStringLiteral("Il servizio DropBox ha risposto con un errore (HTTP %1): riprovare più tardi.").arg(status),
             summary);
    else
        fail(DropboxErrorKind::Refused, QStringLiteral("DropBox ha rifiutato la richiesta (HTTP %1: %2).").arg(status).arg(summary),
             summary);
}

// Checks that a reply with status 200 really is JSON: a web page or a cut-off body put in its
// place would otherwise pass for success. On refusal it records a Server failure, so callers need
// only return.
bool DropboxClient::jsonReply(const QByteArray& body)
{
    // Every answer of the API is a JSON value: an object, or null for the
    // calls that return nothing.
    if (body.trimmed() == "null")
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray()))
        return true;
    fail(DropboxErrorKind::Server,
         QStringLiteral("DropBox ha inviato una risposta non valida (%1): l'operazione non è riuscita. Riprovare più "
                        "tardi; se il problema si ripete, verificare la connessione a Internet e il proxy nella "
                        "Configurazione.")
             .arg(error.error == QJsonParseError::NoError ? QStringLiteral("dati diversi da quelli attesi")
                                                         : QStringLiteral("risposta incompleta o illeggibile")));
    return false;
}

// A stop can come from the flag or from the optional callback. The flag is cleared when
// getAccount, ensureFolder, uploadFile or finishAuthorization begins; the callback is asked anew
// each time the flag is not set.
bool DropboxClient::stopAsked() const { return cancelled_ || (cancelCheck_ && cancelCheck_()); }

// Waits in slices of at most about 50 ms so that a stop is noticed soon: 120 ms become roughly 50,
// 50 and 21. Returns false when a stop was asked, also for a wait of 0 ms, and callers then give
// up retrying.
bool DropboxClient::pause(int ms) const
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (stopAsked())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(50, ms - t.elapsed() + 1)));
    }
    return !stopAsked();
}

QByteArray DropboxClient::ApiArg(const QJsonObject& arg)
{
    const QString json = QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(json.size());
    for (const QChar c : json) {
        const ushort u = c.unicode();
        if (u < 0x80)
            out += char(u);
        else
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    }
    return out;
}

// Posts a form to the token endpoint for finishAuthorization and refreshAccessToken. It stands
// apart from call because it needs no access token, and call itself comes here to get one. A
// connection failure or a status from 500 up, except 501, is tried again; other answers are final.
DropboxClient::Result DropboxClient::tokenRequest(const QList<QPair<QString, QString>>& form)
{
    Result r;
    QUrlQuery q;
    // Values are encoded beforehand because QUrlQuery leaves a "+" as it is, and a form reader
    // would take it for a space: "a+b" has to go out as "a%2Bb".
    for (const auto& [k, v] : form)
        q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    signing::HttpsRequest req;
    req.url = Trimmed(config_.apiUrl) + QStringLiteral("/oauth2/token");
    req.method = "POST";
    req.body = q.query(QUrl::FullyEncoded).toUtf8();
    req.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
    // Without a secret the app identifies itself by the client_id in the form alone, which both
    // callers include.
    if (!config_.appSecret.isEmpty()) {
        req.user = config_.appKey;
        req.password = config_.appSecret;
    }
    // Returning false once a stop is asked is how a stop reaches a request already under way.
    http_->setProgress([this](qint64, qint64) { return !stopAsked(); });
    http_->setTimeout(config_.requestSeconds);
    for (int attempt = 0;; ++attempt) {
        const signing::HttpsResponse resp = http_->perform(req);
        if (resp.cancelled) {
            fail(DropboxErrorKind::Cancelled, QStringLiteral("Operazione annullata dall'utente."));
            return r;
        }
        if (!resp.ok && resp.tooLarge) {
            // A server that answers without end is not asked again.
            fail(DropboxErrorKind::Server, resp.error);
            return r;
        }
        if (!resp.ok) {
            fail(DropboxErrorKind::Network, resp.error);
        } else if (resp.status >= 500 && resp.status != 501) {
            failFromResponse(resp.status, resp.body);
        } else {
            r.ok = resp.status == 200;
            r.status = resp.status;
            r.body = resp.body;
            // Status 200 alone is not enough; jsonReply has already recorded the failure when it
            // refuses the body.
            if (r.ok && !jsonReply(r.body)) {
                r.ok = false;
                return r;
            }
            if (!r.ok) {
                const QJsonObject o = ParseObject(resp.body);
                const QString err = o.value(QLatin1String("error")).toString();
                // "invalid_grant" is the standard OAuth answer for a code or refresh token that is
                // no longer valid. It gets its own text, since only a new authorisation helps
                // there.
                fail(DropboxErrorKind::Unauthorized,
                     err == QLatin1String("invalid_grant")
                         ? QStringLiteral("DropBox non riconosce più l'autorizzazione del programma: abilitare di nuovo "
                                          "la sincronizzazione per autorizzarlo.")
                         : QStringLiteral("DropBox ha rifiutato l'autorizzazione (%1).").arg(err.isEmpty() ? QString::number(resp.status) : err),
                     err);
            }
            return r;
        }
        // retries counts the repeats, not the attempts: with 3, up to four requests go out. The
        // failure recorded by the last attempt remains for the caller.
        if (attempt >= config_.retries || !pause(config_.retryDelayMs))
            return r;
    }
}

// Builds the address where the user grants access, and sends nothing itself. The verifier stays in
// this object and only its SHA-256 hash goes into the address, so a code caught on its way back
// can't be exchanged without it. A second call replaces verifier and state, after which a code
// from the first address no longer fits.
QString DropboxClient::beginAuthorization(const QString& redirectUri)
{
    verifier_ = Base64Url(RandomBytes(48));
    state_ = Base64Url(RandomBytes(18));
    redirectUri_ = redirectUri;
    const QString challenge = Base64Url(QCryptographicHash::hash(verifier_.toLatin1(), QCryptographicHash::Sha256));
    QUrl url(config_.authorizeUrl);
    // Starting from the address's own query keeps parameters that the configured address may
    // already carry.
    QUrlQuery q(url);
    q.addQueryItem(QStringLiteral("client_id"), config_.appKey);
    q.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    q.addQueryItem(QStringLiteral("code_challenge"), challenge);
    q.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // "offline" asks for a refresh token besides the access token; finishAuthorization treats an
    // answer without one as a failure.
    q.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    q.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    q.addQueryItem(QStringLiteral("state"), state_);
    url.setQuery(q);
    return url.toString(QUrl::FullyEncoded);
}

// Exchanges the code for tokens, using the verifier and redirect address remembered by
// beginAuthorization, which must have run before. OAuth requires the same redirect address in both
// steps. Tokens already held are replaced only when both new ones arrive.
bool DropboxClient::finishAuthorization(const QString& code)
{
    cancelled_ = false;
    QList<QPair<QString, QString>> form{{QStringLiteral("code"), code},
                                        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                        {QStringLiteral("code_verifier"), verifier_},
                                        {QStringLiteral("client_id"), config_.appKey},
                                        {QStringLiteral("redirect_uri"), redirectUri_}};
    const Result r = tokenRequest(form);
    // Cleared on failure as well, so another try has to start again from beginAuthorization.
    verifier_.clear();
    if (!r.ok)
        return false;
    const QJsonObject o = ParseObject(r.body);
    const QString refresh = o.value(QLatin1String("refresh_token")).toString();
    const QString access = o.value(QLatin1String("access_token")).toString();
    if (refresh.isEmpty() || access.isEmpty()) {
        fail(DropboxErrorKind::Refused, QStringLiteral("DropBox non ha concesso un'autorizzazione permanente."));
        return false;
    }
    refreshToken_ = refresh;
    accessToken_ = access;
    // Counts the token as expired a minute early, so that it doesn't run out between the check and
    // the request. With 14400 seconds, also the value used when "expires_in" is missing, it is
    // good for 14340000 ms, or 239 minutes.
    accessExpiresMs_ = NowMs() + qint64(o.value(QLatin1String("expires_in")).toInt(14400)) * 1000 - 60000;
    fail(DropboxErrorKind::None, {});
    return true;
}

// Drops the old access token first, so a failure can't leave a stale one in use. The refresh token
// is kept even when the service refuses it.
bool DropboxClient::refreshAccessToken()
{
    accessToken_.clear();
    if (refreshToken_.isEmpty()) {
        fail(DropboxErrorKind::Unauthorized, QStringLiteral("Il programma non è autorizzato ad accedere a DropBox."));
        return false;
    }
    QList<QPair<QString, QString>> form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                        {QStringLiteral("refresh_token"), refreshToken_},
                                        {QStringLiteral("client_id"), config_.appKey}};
    const Result r = tokenRequest(form);
    if (!r.ok)
        return false;
    const QJsonObject o = ParseObject(r.body);
    accessToken_ = o.value(QLatin1String("access_token")).toString();
    if (accessToken_.isEmpty()) {
        fail(DropboxErrorKind::Refused, QStringLiteral("DropBox non ha concesso l'accesso."));
        return false;
    }
    accessExpiresMs_ = NowMs() + qint64(o.value(QLatin1String("expires_in")).toInt(14400)) * 1000 - 60000;
    return true;
}

DropboxClient::Result DropboxClient::call(const QString& url, const QByteArray& body, const QByteArray& contentType,
                                          const QByteArray& apiArg, bool progress, qint64 progressBase,
                                          qint64 progressTotal)
{
    Result r;
    fail(DropboxErrorKind::None, {});
    // Limits the reaction to a 401 to one renewal. It is also set when the token was renewed
    // before sending: if a brand-new token is refused, another would not help, and the 401 goes to
    // the caller.
    bool refreshed = false;
    int networkTries = 0;
    for (;;) {
        if (stopAsked()) {
            fail(DropboxErrorKind::Cancelled, QStringLiteral("Operazione annullata dall'utente."));
            return r;
        }
        if (accessToken_.isEmpty() || NowMs() >= accessExpiresMs_) {
            if (!refreshAccessToken())
                return r;
            refreshed = true;
        }
        // Built anew on each pass, because the token may have changed since the last one.
        signing::HttpsRequest req;
        req.url = url;
        req.method = "POST";
        req.body = body;
        req.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + accessToken_.toUtf8()));
        if (!contentType.isEmpty())
            req.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
        if (!apiArg.isEmpty())
            req.headers.append(qMakePair(QByteArray("Dropbox-API-Arg"), apiArg));
        const qint64 sending = body.size();
        // The overall limit follows the size of this body, so a large chunk gets more time than a
        // short query.
        http_->setTimeout(signing::TransferSeconds(sending, config_.requestSeconds, config_.slowestLine));
        http_->setProgress([this, progress, progressBase, progressTotal, sending](qint64 done, qint64) {
            if (stopAsked())
                return false;
            // The cap keeps the count within this body: from base 4194304 with 4194304 bytes to
            // send, it never passes 8388608, where the next chunk begins. A repeated request
            // starts again from the base.
            if (progress && progress_)
                progress_(progressBase + std::min(done, sending), progressTotal);
            return true;
        });
        const signing::HttpsResponse resp = http_->perform(req);
        // Removes the callback, so that nothing sent later through http_ reports with the figures
        // of this request.
        http_->setProgress({});
        // A transfer that failed while a stop was asked counts as cancelled, not as a network
        // error, and is not repeated.
        if (resp.cancelled || (!resp.ok && stopAsked())) {
            fail(DropboxErrorKind::Cancelled, QStringLiteral("Operazione annullata dall'utente."));
            return r;
        }
        bool retry = false;
        if (!resp.ok && resp.tooLarge) {
            // A server that answers without end is not asked again.
            fail(DropboxErrorKind::Server, resp.error);
            return r;
        }
        if (!resp.ok) {
            fail(DropboxErrorKind::Network, resp.error);
            retry = true;
        } else if (resp.status == 401 && !refreshed) {
            // The access token expired or was revoked: one new token, then again.
            accessToken_.clear();
            refreshed = true;
            continue;
        } else if (resp.status == 429 || resp.status >= 500) {
            failFromResponse(resp.status, resp.body);
            retry = true;
        } else {
            // Final answers end here, including a second 401 and the 409 that ensureFolder and
            // uploadSession interpret themselves.
            r.status = resp.status;
            r.body = resp.body;
            r.ok = resp.status == 200 && jsonReply(resp.body);
            if (resp.status != 200)
                failFromResponse(resp.status, resp.body);
            return r;
        }
        if (retry) {
            // The wait grows with each repeat: with a delay of 1000 ms and 3 retries it is 1000,
            // 2000, then 3000 ms. If the wait was cut short by a stop, Cancelled replaces the
            // failure recorded above.
            if (networkTries >= config_.retries || !pause(config_.retryDelayMs * (networkTries + 1))) {
                if (stopAsked())
                    fail(DropboxErrorKind::Cancelled, QStringLiteral("Operazione annullata dall'utente."));
                return r;
            }
            ++networkTries;
        }
    }
}

// Needs two requests, name first and then space. The account is emptied at the start, but if the
// second request fails the name is already filled in, so the values count only when this returns
// true.
bool DropboxClient::getAccount(DropboxAccount& account)
{
    cancelled_ = false;
    account = DropboxAccount();
    const QString base = Trimmed(config_.apiUrl);
    // The body is the JSON value null because this call takes no arguments.
    Result r = call(base + QStringLiteral("/2/users/get_current_account"), "null", "application/json", {}, false, 0, 0);
    if (!r.ok)
        return false;
    const QJsonObject a = ParseObject(r.body);
    const QJsonValue name = a.value(QLatin1String("name")).toObject().value(QLatin1String("display_name"));
    if (!name.isString()) {
        fail(DropboxErrorKind::Server, QStringLiteral("DropBox ha inviato una risposta non valida (dati dell'account "
                                                      "mancanti): operazione non riuscita."));
        return false;
    }
    account.displayName = name.toString();
    r = call(base + QStringLiteral("/2/users/get_space_usage"), "null", "application/json", {}, false, 0, 0);
    if (!r.ok)
        return false;
    const QJsonObject u = ParseObject(r.body);
    if (!u.value(QLatin1String("used")).isDouble() || !u.value(QLatin1String("allocation")).isObject()) {
        fail(DropboxErrorKind::Server, QStringLiteral("DropBox ha inviato una risposta non valida (spazio "
                                                      "dell'account mancante): operazione non riuscita."));
        return false;
    }
    // Sizes are read as double since they can exceed an int; whole numbers up to 2^53 bytes stay
    // exact.
    account.used = qint64(u.value(QLatin1String("used")).toDouble());
    const QJsonObject alloc = u.value(QLatin1String("allocation")).toObject();
    account.allocated = qint64(alloc.value(QLatin1String("allocated")).toDouble());
    // In a team the space is common, and the allocation's own "used" covers the whole team. What
    // the others occupy is the difference: 500 used by the team and 120 by this account give 380
    // shared. The floor of 0 covers figures that don't agree.
    if (alloc.value(QLatin1String(".tag")).toString() == QLatin1String("team")) {
        const qint64 teamUsed = qint64(alloc.value(QLatin1String("used")).toDouble());
        account.shared = std::max<qint64>(0, teamUsed - account.used);
    }
    return true;
}

// Succeeds when the folder exists afterwards, whether created now or found there, so it can be
// repeated freely. A file of that name is a failure with its own text.
bool DropboxClient::ensureFolder(const QString& path)
{
    cancelled_ = false;
    QJsonObject arg{{QStringLiteral("path"), path}, {QStringLiteral("autorename"), false}};
    const Result r = call(Trimmed(config_.apiUrl) + QStringLiteral("/2/files/create_folder_v2"),
                          QJsonDocument(arg).toJson(QJsonDocument::Compact), "application/json", {}, false, 0, 0);
    if (r.ok)
        return true;
    // Dropbox compares names without regard to case: a folder of the same
    // name in other letters is the folder.
    if (r.status == 409 && lastSummary_.startsWith(QLatin1String("path/conflict/folder"))) {
        fail(DropboxErrorKind::None, {});
        return true;
    }
    // Must come after the folder case above, whose summary begins with the same "path/conflict".
    if (r.status == 409 && lastSummary_.startsWith(QLatin1String("path/conflict")))
        fail(DropboxErrorKind::Conflict,
             QStringLiteral("In DropBox esiste un file con il nome della cartella \"%1\".").arg(path), lastSummary_);
    return false;
}

// Creates the path level by level from the top: "/ATTI/A/2024" asks for "/ATTI", "/ATTI/A" and
// then the whole. Doubled or trailing slashes are ignored, and an empty path succeeds without a
// request. It stops at the first failure and leaves the levels already made.
bool DropboxClient::ensureFolderTree(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& p : parts) {
        current += QLatin1Char('/') + p;
        if (!ensureFolder(current))
            return false;
    }
    return true;
}

// Sends a file of up to singleUploadLimit bytes in one request, held whole in memory, and hands a
// larger one to uploadSession. An existing remote file is overwritten and never renamed, so
// repeating an upload leaves no second copy.
bool DropboxClient::uploadFile(const QString& localPath, const QString& remotePath)
{
    cancelled_ = false;
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(DropboxErrorKind::Local, QStringLiteral("Impossibile leggere il file \"%1\".").arg(localPath));
        return false;
    }
    const qint64 size = f.size();
    if (size > config_.singleUploadLimit) {
        // Closed here because uploadSession opens the file again by its path.
        f.close();
        return uploadSession(localPath, remotePath, size);
    }
    const QByteArray data = f.readAll();
    f.close();
    // A different length means a read error or a file that changed after its size was taken;
    // sending it would replace the remote copy with an incomplete one.
    if (data.size() != size) {
        fail(DropboxErrorKind::Local, QStringLiteral("Impossibile leggere il file \"%1\".").arg(localPath));
        return false;
    }
    if (progress_)
        progress_(0, size);
    const QJsonObject arg{{QStringLiteral("path"), remotePath},
                          {QStringLiteral("mode"), QStringLiteral("overwrite")},
                          {QStringLiteral("autorename"), false},
                          {QStringLiteral("mute"), true}};
    const Result r = call(Trimmed(config_.contentUrl) + QStringLiteral("/2/files/upload"), data,
                          "application/octet-stream", ApiArg(arg), true, 0, size);
    if (r.ok && progress_)
        progress_(size, size);
    return r.ok;
}

// Sends the file in chunks, then commits it under its remote name. With 10000000 bytes and chunks
// of 4194304, the requests start at 0, 4194304 and 8388608, the last carrying 1611392 bytes.
// Nothing appears at remotePath before the final request, so a transfer broken off earlier leaves
// the old remote file untouched.
bool DropboxClient::uploadSession(const QString& localPath, const QString& remotePath, qint64 size)
{
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(DropboxErrorKind::Local, QStringLiteral("Impossibile leggere il file \"%1\".").arg(localPath));
        return false;
    }
    const QString base = Trimmed(config_.contentUrl);
    if (progress_)
        progress_(0, size);
    QString sessionId;
    qint64 offset = 0;
    int offsetCorrections = 0;
    for (;;) {
        // Positions the file on each pass, because after a correction the offset may be anywhere,
        // not just at a multiple of the chunk size.
        if (!f.seek(offset)) {
            fail(DropboxErrorKind::Local, QStringLiteral("Impossibile leggere il file \"%1\".").arg(localPath));
            return false;
        }
        const QByteArray chunk = f.read(std::min(config_.chunkSize, size - offset));
        // A short read means the file shrank or failed; the size announced for progress and used
        // to end the loop would no longer hold.
        if (chunk.size() != std::min(config_.chunkSize, size - offset)) {
            fail(DropboxErrorKind::Local, QStringLiteral("Impossibile leggere il file \"%1\".").arg(localPath));
            return false;
        }
        Result r;
        // The first chunk opens the session and travels with that request; the id it returns ties
        // the later ones together.
        if (sessionId.isEmpty()) {
            r = call(base + QStringLiteral("/2/files/upload_session/start"), chunk, "application/octet-stream",
                     ApiArg({{QStringLiteral("close"), false}}), true, offset, size);
            if (r.ok)
                sessionId = ParseObject(r.body).value(QLatin1String("session_id")).toString();
            if (r.ok && sessionId.isEmpty()) {
                fail(DropboxErrorKind::Refused, QStringLiteral("DropBox non ha aperto la sessione di trasferimento."));
                return false;
            }
        } else {
            const QJsonObject cursor{{QStringLiteral("session_id"), sessionId}, {QStringLiteral("offset"), double(offset)}};
            r = call(base + QStringLiteral("/2/files/upload_session/append_v2"), chunk, "application/octet-stream",
                     ApiArg({{QStringLiteral("cursor"), cursor}, {QStringLiteral("close"), false}}), true, offset, size);
            if (!r.ok && r.status == 409 && lastSummary_.contains(QLatin1String("incorrect_offset"))) {
                // A chunk whose reply was lost arrived after all: go on from
                // where the service is, a few times and only forward.
                const QJsonObject e = ParseObject(r.body).value(QLatin1String("error")).toObject();
                // A missing "correct_offset" becomes -1, which fails the test below and makes
                // OffsetRefusedText say that no point was given.
                const qint64 correct = qint64(e.value(QLatin1String("correct_offset")).toDouble(-1));
                // Example: the chunk from 4194304 arrived but its reply was lost, call sent it
                // again, and the service answers 8388608; the loop goes on from there. Accepting
                // only forward moves, and at most offsetRetries of them, keeps the loop from going
                // round without end.
                if (correct > offset && correct <= size && offsetCorrections < config_.offsetRetries) {
                    ++offsetCorrections;
                    offset = correct;
                    // The lost reply belonged to the last chunk: everything has arrived, and only
                    // the commit below is left.
                    if (offset >= size)
                        break;
                    continue;
                }
                fail(DropboxErrorKind::Server, OffsetRefusedText(correct, offset, size, offsetCorrections), lastSummary_);
                return false;
            }
        }
        if (!r.ok)
            return false;
        offset += chunk.size();
        if (progress_)
            progress_(offset, size);
        if (offset >= size)
            break;
    }
    const QJsonObject cursor{{QStringLiteral("session_id"), sessionId}, {QStringLiteral("offset"), double(offset)}};
    const QJsonObject commit{{QStringLiteral("path"), remotePath},
                             {QStringLiteral("mode"), QStringLiteral("overwrite")},
                             {QStringLiteral("autorename"), false},
                             {QStringLiteral("mute"), true}};
    // The body is empty because the chunks already hold all the data; the offset in the cursor
    // lets the service check that it has the full length.
    const Result r = call(base + QStringLiteral("/2/files/upload_session/finish"), QByteArray(),
                          "application/octet-stream",
                          ApiArg({{QStringLiteral("cursor"), cursor}, {QStringLiteral("commit"), commit}}), false, 0, 0);
    return r.ok;
}

// Chooses the text by why uploadSession didn't follow the correction. A point that was acceptable
// in itself can only have been refused for the number of corrections; the + 1 counts the request
// just turned down, so after 3 accepted ones the text says 4.
QString OffsetRefusedText(qint64 correct, qint64 sent, qint64 size, int corrections)
{
    // Only a point past the bytes already sent, and within the file, can
    // be the one to go on from.
    if (correct > sent && correct <= size)
        return QStringLiteral("DropBox ha chiesto troppe volte (%1) di riprendere il trasferimento da un altro "
                              "punto: trasferimento interrotto.")
            .arg(corrections + 1);
    if (correct < 0)
        return QStringLiteral("DropBox ha rifiutato il blocco inviato dal byte %1 senza indicare da quale punto "
                              "riprendere il trasferimento: trasferimento interrotto.")
            .arg(sent);
    // Left over are points from 0 to the byte already reached and points past the end: with
    // 4194304 sent of 10000000, both 4194304 and 10000001 end here.
    return QStringLiteral("DropBox ha chiesto di riprendere il trasferimento da un punto non valido: era atteso un "
                          "punto oltre il byte %1 (e non oltre %2, la dimensione del file), è arrivato il byte %3: "
                          "trasferimento interrotto.")
        .arg(sent)
        .arg(size)
        .arg(correct);
}

// Kind and number are free text and go through CloudSafeName before they become folder names; the
// year is a number and needs no such step.
QString ContractFolderPath(const QString& kindFolder, int year, const QString& number)
{
    return QStringLiteral("/ATTI/%1/%2/%3").arg(CloudSafeName(kindFolder)).arg(year).arg(CloudSafeName(number));
}

// Year 2024, id 7 and 5 March 2024 give "/BACKUPS/2024/ID7_2024_03_05". The year folder comes from
// its own parameter and is not compared with the day.
QString BackupFolderPath(int year, int logBckId, const QDate& day)
{
    return QStringLiteral("/BACKUPS/%1/ID%2_%3").arg(year).arg(logBckId).arg(day.toString(QStringLiteral("yyyy_MM_dd")));
}

// Whole megabytes of 1048576 bytes, rounded down: 1048575 bytes show as "0 MB", 12884901888 as
// "12.288 MB". The Italian locale is fixed, so the grouping doesn't follow the system settings.
QString MegabytesText(qint64 bytes)
{
    return QLocale(QLocale::Italian, QLocale::Italy).toString(bytes / 1048576) + QStringLiteral(" MB");
}

} // namespace qrv::dropbox
