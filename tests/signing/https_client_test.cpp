// The HTTPS client against local servers: certificate checks, the proxy
// rule (recorded by a local proxy), plain-http refusal of an account,
// time-outs and cancelling.

#include "SigningFixtures.h"

#include "signing/HttpsClient.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

using namespace qrv;
using namespace qrv::signing;
using namespace sigtest;

namespace {

// Members are built in order and destroyed in reverse, so the directory exists before Pki gets its
// path and outlives it.
struct Env {
    QTemporaryDir dir;
    std::unique_ptr<Pki> pki;
    Env() { pki = std::make_unique<Pki>(dir.path()); }
};

// Built on the first call and then shared, so the tests that need certificates use one set of keys
// and one directory for the whole process.
Env& env()
{
    static Env e;
    return e;
}

// The "ok:" prefix shows that a reply came from this handler, and the rest that the body arrived
// intact: "ciao" comes back as "ok:ciao", an empty body as "ok:".
HttpReply Echo(const HttpRequestSeen& r)
{
    HttpReply reply;
    reply.contentType = "text/plain";
    reply.body = "ok:" + r.body;
    return reply;
}

// The password is filled in only together with a user, so an empty user stands for a proxy without
// an account.
THTTPProxy Proxy(bool enabled, int port, const QString& user = {}, int method = 0)
{
    THTTPProxy p;
    p.Enabled = enabled;
    p.ServerAddr = "127.0.0.1";
    p.Port = port;
    p.UserID = user;
    p.UserPasswd = user.isEmpty() ? QString() : QStringLiteral("pw");
    p.AuthMethod = method;
    return p;
}

// Whether libcurl is among the libraries the process has loaded.
bool CurlLoaded()
{
    bool found = false;
    // The lambda captures nothing because the C interface takes a plain function pointer; the
    // result travels through the void pointer instead.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The name can be null, hence the check before strstr. The leading slash ties the
            // match to the start of a file name, while a version suffix such as ".so.4" still
            // matches.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libcurl.so"))
                *static_cast<bool*>(out) = true;
            // Zero tells dl_iterate_phdr to go on to the next library; another value would end the
            // walk.
            return 0;
        },
        &found);
    return found;
}

// Before main(), as the program's start finds it.
const bool gCurlLoadedAtStart = CurlLoaded();

} // namespace

// libcurl is loaded by the first request, not by the start of a program
// that links the client.
TEST(HttpsClient, LibcurlIsLoadedByTheFirstRequest)
{
    // The flag was set during static initialisation, so requests made by tests that ran earlier in
    // this process cannot change it.
    EXPECT_FALSE(gCurlLoadedAtStart);
    LocalHttpServer server(&Echo);
    HttpsRequest req;
    req.url = server.url("/x");
    HttpsClient c;
    const HttpsResponse r = c.perform(req);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.body, "ok:");
    EXPECT_TRUE(CurlLoaded());
}

TEST(HttpsClient, ChecksTheServerCertificate)
{
    Env& e = env();
    LocalHttpServer server(&Echo, e.pki->serverCertFile, e.pki->serverKeyFile);
    HttpsRequest req;
    req.url = server.url("/x");
    req.method = "POST";
    req.body = "ciao";

    // Trusted through the CA file: the exchange goes through.
    HttpsClient trusted;
    trusted.setCaFile(e.pki->caFile);
    const HttpsResponse ok = trusted.perform(req);
    ASSERT_TRUE(ok.ok) << ok.error.toStdString();
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "ok:ciao");

    // Without the test authority the same server is refused.
    HttpsClient untrusted;
    untrusted.setCaFile(e.dir.filePath("nessuna.pem"));
    // The file is written before perform() and holds a certificate made from a fresh key, so the
    // refusal comes from an authority that did not sign the server's certificate, not from a
    // missing file.
    WriteFile(e.dir.filePath("nessuna.pem"), CertPem(MakeCert(MakeKey(1024).get(), {"Altra CA", "", -60, 86400, true}).get()));
    const HttpsResponse bad = untrusted.perform(req);
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error.startsWith("Il certificato del server 127.0.0.1 non è valido")) << bad.error.toStdString();
    // The one request is the trusted client's: the refused exchange ended before its POST reached
    // the handler.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpsClient, AccountNeverSentOverPlainHttp)
{
    LocalHttpServer server(&Echo);
    HttpsRequest req;
    req.url = server.url("/x");
    req.user = "utente";
    req.password = "segreta";
    HttpsClient c;
    const HttpsResponse r = c.perform(req);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("non cifrata")) << r.error.toStdString();
    // An error alone would not prove that the account stayed private; the empty list shows that no
    // request reached the server.
    EXPECT_TRUE(server.requests().empty());
    // Without an account plain http is allowed.
    req.user.clear();
    // The same client is used again, so this also checks that a refusal does not block its later
    // requests.
    req.password.clear();
    EXPECT_TRUE(c.perform(req).ok);
}

TEST(HttpsClient, ProxyRuleTable)
{
    struct Case {
        const char* address;
        THTTPProxy proxy;
        ProxySetup::Kind kind;
        ProxySetup::Auth auth;
    };
    // With a user, methods 0 and 1 give Basic, 2 Digest, 3 Ntlm, and the unknown 7 None. Without a
    // user the method is ignored, as in the last row. The scheme picks Tunnel or HttpProxy,
    // whatever its letter case.
    const Case cases[] = {
        {"https://tsa.example/x", Proxy(false, 8080, "u"), ProxySetup::Kind::None, ProxySetup::Auth::None},
        {"https://tsa.example/x", Proxy(true, 8080), ProxySetup::Kind::Tunnel, ProxySetup::Auth::None},
        {"HtTpS://tsa.example/x", Proxy(true, 8080, "u", 0), ProxySetup::Kind::Tunnel, ProxySetup::Auth::Basic},
        {"http://tsa.example/x", Proxy(true, 8080, "u", 1), ProxySetup::Kind::HttpProxy, ProxySetup::Auth::Basic},
        {"http://tsa.example/x", Proxy(true, 8080, "u", 2), ProxySetup::Kind::HttpProxy, ProxySetup::Auth::Digest},
        {"https://tsa.example/x", Proxy(true, 8080, "u", 3), ProxySetup::Kind::Tunnel, ProxySetup::Auth::Ntlm},
        {"https://tsa.example/x", Proxy(true, 8080, "u", 7), ProxySetup::Kind::Tunnel, ProxySetup::Auth::None},
        {"http://tsa.example/x", Proxy(true, 8080, "", 2), ProxySetup::Kind::HttpProxy, ProxySetup::Auth::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const ProxySetup s = ProxyForAddress(c.address, c.proxy);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.auth, c.auth);
        if (c.proxy.Enabled) {
            EXPECT_EQ(s.host, "127.0.0.1");
            EXPECT_EQ(s.port, 8080);
        }
        // A user is expected only where a method was chosen: the row with method 7 has user "u"
        // but must yield an empty one.
        EXPECT_EQ(s.user, s.auth == ProxySetup::Auth::None ? QString() : QString("u"));
    }
    // The PDF time stamp always takes the HTTP proxy.
    EXPECT_EQ(PlainProxy(Proxy(true, 8080, "u", 3)).kind, ProxySetup::Kind::HttpProxy);
    // Method 3 gives Ntlm in the table above, but Basic under this rule.
    EXPECT_EQ(PlainProxy(Proxy(true, 8080, "u", 3)).auth, ProxySetup::Auth::Basic);
    EXPECT_EQ(PlainProxy(Proxy(false, 8080, "u", 3)).kind, ProxySetup::Kind::None);
}

TEST(HttpsClient, ProxyRuleOnTheWire)
{
    Env& e = env();
    LocalHttpServer tls(&Echo, e.pki->serverCertFile, e.pki->serverKeyFile);
    LocalHttpServer plain(&Echo);
    LocalProxy proxy;
    // For user "u" and password "pw" this is "Basic dTpwdw==", the exact header value the proxy
    // should record.
    const QByteArray basic = "Basic " + QByteArray("u:pw").toBase64();

    struct Case {
        QString url;
        bool pades;         // the PDF time-stamp rule
        QString user;
        QByteArray method;  // request line start seen by the proxy
        QByteArray auth;
    };
    const Case cases[] = {
        {tls.url("/a"), false, "", "CONNECT 127.0.0.1:", ""},
        {tls.url("/a").replace("https", "HTTPS"), false, "u", "CONNECT 127.0.0.1:", basic},
        {plain.url("/a"), false, "", "POST http://127.0.0.1:", ""},
        {plain.url("/a"), false, "u", "POST http://127.0.0.1:", basic},
        {plain.url("/a"), true, "u", "POST http://127.0.0.1:", basic},
        // libcurl reaches an https address through an HTTP proxy by CONNECT only.
        {tls.url("/a"), true, "", "CONNECT 127.0.0.1:", ""},
    };
    // How many requests the proxy had recorded by the end of the previous case; the list keeps
    // growing across cases.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString() + (c.pades ? " pades" : " cades"));
        const THTTPProxy settings = Proxy(true, proxy.port(), c.user, 1);
        HttpsClient client;
        client.setCaFile(e.pki->caFile);
        if (c.pades)
            client.setProxy(PlainProxy(settings));
        else
            CheckAndSetupProxy(client, c.url, settings);
        HttpsRequest req;
        req.url = c.url;
        req.method = "POST";
        req.body = "x";
        const HttpsResponse r = client.perform(req);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.body, "ok:x");
        const auto all = proxy.seen();
        // Strict growth proves that this case went through the proxy. A direct connection would
        // also return "ok:x" and pass the checks above.
        ASSERT_GT(all.size(), seen);
        // An authenticated tunnel may take a first refused round; the last one counts.
        const auto& last = all.back();
        EXPECT_TRUE(last.requestLine.startsWith(c.method)) << last.requestLine.constData();
        if (c.auth.isEmpty())
            EXPECT_TRUE(last.proxyAuthorization.isEmpty());
        else
            EXPECT_EQ(last.proxyAuthorization, c.auth);
        seen = all.size();
    }
    // Proxy off: the proxy sees nothing.
    HttpsClient direct;
    // The port is that of the running proxy, so the disabled flag alone must keep the request away
    // from it.
    CheckAndSetupProxy(direct, plain.url("/a"), Proxy(false, proxy.port()));
    HttpsRequest req;
    req.url = plain.url("/a");
    EXPECT_TRUE(direct.perform(req).ok);
    EXPECT_EQ(proxy.seen().size(), seen);
}

TEST(HttpsClient, TimeOutAndCancel)
{
    // The 2.5 s delay exceeds both 1 s limits set below, so each of them expires before the reply
    // is sent.
    LocalHttpServer slow([](const HttpRequestSeen&) {
        HttpReply r;
        r.delayMs = 2500;
        r.body = "tardi";
        return r;
    });
    HttpsRequest req;
    req.url = slow.url("/lento");

    HttpsClient timed;
    timed.setTimeout(1);
    const HttpsResponse t = timed.perform(req);
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.timedOut);
    EXPECT_EQ(t.error, "Il server 127.0.0.1 non ha completato la risposta entro il tempo massimo previsto (1 s): "
                       "trasferimento interrotto.");

    // A long overall limit (a long upload), but a server that sends nothing.
    HttpsClient stalled;
    // Zero does not mean unlimited: the client falls back to kSmallRequestSeconds.
    stalled.setTimeout(0);
    EXPECT_EQ(stalled.timeout(), kSmallRequestSeconds) << "there is always an overall limit";
    // Silence for 1 s ends this transfer, and its message differs from the one for the overall
    // limit, which tells the two apart.
    stalled.setStallTimeout(1);
    const HttpsResponse s = stalled.perform(req);
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.error.startsWith("Il server 127.0.0.1 non ha risposto in tempo")) << s.error.toStdString();

    HttpsClient cancelled;
    int calls = 0;
    // Returning false cancels the transfer. The counter allows two calls and stops at the third,
    // so the cancel arrives while the request is already under way.
    cancelled.setProgress([&](qint64, qint64) { return ++calls < 3; });
    const HttpsResponse c = cancelled.perform(req);
    EXPECT_FALSE(c.ok);
    EXPECT_TRUE(c.cancelled);
    EXPECT_EQ(c.error, "Operazione annullata dall'utente.");
}
