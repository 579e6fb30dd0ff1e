/*
 * Generates keys and certificates at run time, writes them in the forms that OpenSSL's tools,
 * SoftHSM2 and the local servers read, and answers time-stamp requests with them. Pki is the root
 * of the rest: its constructor signs the other certificates with the authority's key, and
 * SoftHsmToken and TsaServer take their keys, certificates and paths from it, so it must exist
 * before them and outlive a TsaServer. LocalProxy stands apart, with a thread that shares its
 * record of requests with the test under a mutex. Some helpers change environment variables or
 * application settings for the whole process, which later tests in that process then see.
 */
#pragma once
// Test material for the signing tests, made at test time: keys and
// certificates (an authority, a signer, a time-stamp unit, a TLS server),
// PKCS#12 files, a SoftHSM2 token, and small servers on 127.0.0.1 that speak
// HTTP(S), RFC 3161 and HTTP proxy.

#include "core/settings/LocalSettings.h"
#include "signing/CryptoUtil.h"
#include "signing/SigningKeys.h"
#include "support/LocalHttpServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sigtest {

using namespace qrv::signing;

inline PKeyPtr MakeKey(int bits = 2048)
{
    return PKeyPtr(EVP_RSA_gen(unsigned(bits)));
}

// Turns OpenSSL's configuration text for an extension, such as "critical,CA:TRUE", into its
// encoded form and appends it to the certificate. It has to run before X509_sign, because the
// signature covers the extensions.
inline void AddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // Without a configuration database, values must be complete in themselves and cannot refer to
    // a section of a config file.
    X509V3_set_ctx_nodb(&ctx);
    // Gives the subject certificate to values computed from it: "hash" is a digest of its public
    // key, so the key must already be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, at the end for -1, so ext is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// What MakeCert varies between certificates. The flags are tried in the order ca, tsa, server and
// the first one set decides the extensions; with none set the result is a document signer. Callers
// fill the struct by position, so the order of the fields matters.
struct CertProfile {
    QString cn;
    QString o;
    // An hour in the past, so that a certificate made now is already valid even for a clock that
    // runs slightly behind.
    long fromSeconds = -3600;          // relative to now
    long toSeconds = 365L * 24 * 3600;
    bool ca = false;
    bool tsa = false;
    bool server = false;
};

// A certificate for the key, signed by the issuer (self-signed when null).
inline X509Ptr MakeCert(EVP_PKEY* key, const CertProfile& profile, X509* issuerCert = nullptr, EVP_PKEY* issuerKey = nullptr)
{
    // Issuer and serial number together identify a certificate, for example in a CMS signer info,
    // so the authority must not use a number twice. The counter is shared by the whole program.
    static std::atomic<long> serial{1000};
    X509Ptr cert(X509_new());
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.toSeconds);
    X509_set_pubkey(cert.get(), key);
    // A pointer into the certificate: entries added to it change the certificate directly, and it
    // is not freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("IT"), -1, -1, 0);
    if (!profile.o.isEmpty())
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(profile.o.toUtf8().constData()), -1, -1, 0);
    if (!profile.cn.isEmpty())
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(profile.cn.toUtf8().constData()), -1, -1, 0);
    // With no issuer the certificate is its own, and its issuer name is copied from the subject,
    // which must therefore be complete by now.
    X509* issuer = issuerCert ? issuerCert : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    if (profile.ca) {
        AddExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (profile.tsa) {
        // RFC 3161 wants this extended key usage alone and critical; OpenSSL's responder refuses a
        // signer certificate without it.
        AddExt(cert.get(), issuer, NID_ext_key_usage, "critical,timeStamping");
        AddExt(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    } else if (profile.server) {
        // TLS clients that connect by address look for it among these IP entries.
        AddExt(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExt(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    } else {
        AddExt(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    }
    AddExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
    // Comes last, since the signature covers everything set above. Without issuerKey the
    // certificate's own key signs, so issuerCert and issuerKey are to be given or left out
    // together.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// BIO_get_mem_data lends a pointer into the memory BIO, so the bytes are copied into the result
// before mem is released.
inline QByteArray CertPem(X509* cert)
{
    BioPtr mem(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(mem.get(), cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem.get(), &data);
    return QByteArray(data, int(len));
}

// No cipher and no password are passed, so the PEM is unencrypted and a tool can read it without a
// prompt.
inline QByteArray KeyPem(EVP_PKEY* key)
{
    BioPtr mem(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(mem.get(), &data);
    return QByteArray(data, int(len));
}

// Replaces what was at the path. A failed open throws, which gtest reports as a failure of the
// running test.
inline void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(data);
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file; a
// test that must tell them apart also has to ask whether the file exists.
inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteP12(const QString& path, EVP_PKEY* key, X509* cert, X509* ca, const char* password)
{
    // The stack borrows ca: pushing takes no reference, and sk_X509_free releases the stack
    // without its certificates, so the caller still owns ca.
    STACK_OF(X509)* cas = sk_X509_new_null();
    if (ca)
        sk_X509_push(cas, ca);
    // The zeros leave algorithms and iteration counts to OpenSSL's defaults; "firma" becomes the
    // friendly name of the entry.
    PKCS12* p12 = PKCS12_create(password, "firma", key, cert, cas, 0, 0, 0, 0, 0);
    sk_X509_free(cas);
    unsigned char* der = nullptr;
    // Since der is null, i2d allocates the buffer, hence the OPENSSL_free below.
    const int len = i2d_PKCS12(p12, &der);
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(der), len));
    OPENSSL_free(der);
    PKCS12_free(p12);
}

// Runs a program; the exit code, with stdout+stderr in out.
inline int RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    if (out)
        *out = p.readAll();
    // A crash gives -1, so it cannot be taken for a successful exit code 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The first path that exists wins; an empty result is what SoftHsmToken reports as not installed.
inline QString SoftHsmModule()
{
    for (const char* p : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
        if (QFile::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return {};
}

// An authority, a signer, a time-stamp unit and a TLS server, all made now.
// Settings of the signing tests' own: a signed-files folder and a personal
// store (empty) in the folder, no password prompt.
inline void UseOwnSigningSettings(const QTemporaryDir& dir)
{
    // Reset before the folder is set, so that nothing from an earlier test survives and the new
    // folder is not wiped.
    qrv::LocalSettings = qrv::TLocalSettings{};
    qrv::LocalSettings.Directory.FileSignedDir = dir.filePath("firmati");
    QDir().mkpath(qrv::LocalSettings.Directory.FileSignedDir);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    SetPasswordPrompt({});
}

// The certificates and keys stay in memory for use inside the process, and PEM files serve the
// tools and servers that take paths. The folder must exist, because WriteFile does not create it.
// The authority's key and the time-stamp unit get no private key file; TsaRespond uses the latter
// from memory.
struct Pki {
    PKeyPtr caKey, userKey, tsaKey, serverKey;
    X509Ptr ca, user, tsa, server;
    QString dir, caFile, userCertFile, userKeyFile, serverCertFile, serverKeyFile;

    explicit Pki(const QString& folder, const QString& userCn = QStringLiteral("MARIO ROSSI"))
        : dir(folder)
    {
        caKey = MakeKey();
        userKey = MakeKey();
        tsaKey = MakeKey();
        serverKey = MakeKey();
        // Made first and self-signed, as the other three need its certificate and key as issuer.
        // The last positional value sets ca.
        ca = MakeCert(caKey.get(), {QStringLiteral("QRV Test CA"), QStringLiteral("Ente Prova"), -3600, 3650L * 86400, true});
        CertProfile us{userCn, QString(), -3600, 365L * 86400};
        user = MakeCert(userKey.get(), us, ca.get(), caKey.get());
        CertProfile ts{QStringLiteral("QRV Test TSA"), QString(), -3600, 365L * 86400};
        ts.tsa = true;
        tsa = MakeCert(tsaKey.get(), ts, ca.get(), caKey.get());
        CertProfile sv{QStringLiteral("127.0.0.1"), QString(), -3600, 365L * 86400};
        sv.server = true;
        server = MakeCert(serverKey.get(), sv, ca.get(), caKey.get());
        caFile = dir + "/ca.pem";
        userCertFile = dir + "/user.pem";
        userKeyFile = dir + "/user.key";
        serverCertFile = dir + "/server.pem";
        serverKeyFile = dir + "/server.key";
        WriteFile(caFile, CertPem(ca.get()));
        WriteFile(userCertFile, CertPem(user.get()));
        WriteFile(userKeyFile, KeyPem(userKey.get()));
        WriteFile(serverCertFile, CertPem(server.get()));
        WriteFile(serverKeyFile, KeyPem(serverKey.get()));
    }

    // Each call builds a new credential with its own references, so it can be released
    // independently of this Pki.
    qrv::signing::SigningCredential Credential() const
    {
        qrv::signing::SigningCredential c;
        c.cert = CopyCert(user.get());
        // reset takes over a reference without adding one; without this line the same reference
        // would be released twice, by the credential and by userKey.
        EVP_PKEY_up_ref(userKey.get());
        c.key.reset(userKey.get());
        c.chain.push_back(CopyCert(ca.get()));
        c.name = SubjectCN(user.get());
        return c;
    }
};

// A test suite whose tests share one authority, signer, time-stamp unit and
// TLS server, made once for the suite in a folder of its own.
class PkiSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because Pki writes into it. Four RSA keys are generated here
        // once, not once per test.
        certs = new QTemporaryDir;
        pki = new Pki(certs->path());
    }
    static void TearDownTestSuite()
    {
        // Released in reverse order, and cleared because the pointers are static and a further
        // suite derived from this class sets them again.
        delete pki;
        pki = nullptr;
        delete certs;
        certs = nullptr;
    }

    static inline QTemporaryDir* certs = nullptr;
    static inline Pki* pki = nullptr;
};

// A SoftHSM2 token in its own folder holding the authority's certificate
// (no key) and the signer's key and certificate. Empty error on success.
struct SoftHsmToken {
    // A failing tool does not throw: error then names the step that stopped, so callers check it
    // before using the token.
    QString module, conf, error;
    QString pin = QStringLiteral("1234");

    SoftHsmToken(const QString& dir, const Pki& pki, const QString& label = QStringLiteral("QRVTEST"))
    {
        module = SoftHsmModule();
        if (module.isEmpty()) {
            error = "SoftHSM2 not installed";
            return;
        }
        // SoftHSM2 expects the token folder named in its configuration to exist already.
        QDir(dir).mkpath("tokens");
        conf = dir + "/softhsm2.conf";
        WriteFile(conf, ("directories.tokendir = " + dir + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
        // Has to be set before the tools run and before the module is initialised in this process,
        // since both find the token folder through it. Child processes inherit it.
        qputenv("SOFTHSM2_CONF", QFile::encodeName(conf));
        QByteArray out;
        // Initialising a token can change its slot number, so the later commands name the token by
        // its label.
        if (RunTool("softhsm2-util", {"--init-token", "--free", "--label", label, "--pin", pin, "--so-pin", "5678"}, &out) != 0) {
            error = "init-token: " + QString::fromUtf8(out);
            return;
        }
        // PKCS#8 key for the import.
        const QString p8 = dir + "/user.p8";
        {
            BioPtr mem(BIO_new(BIO_s_mem()));
            // softhsm2-util imports keys as PKCS#8; with no cipher given, the file is unencrypted.
            PEM_write_bio_PKCS8PrivateKey(mem.get(), pki.userKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
            char* data = nullptr;
            const long len = BIO_get_mem_data(mem.get(), &data);
            WriteFile(p8, QByteArray(data, int(len)));
        }
        // Id 01 is used again for the signer's certificate below: on a PKCS#11 token the shared id
        // is what pairs a key with its certificate.
        if (RunTool("softhsm2-util", {"--import", p8, "--token", label, "--label", "firma", "--id", "01", "--pin", pin}, &out) != 0) {
            error = "import: " + QString::fromUtf8(out);
            return;
        }
        const QString caDer = dir + "/ca.der", userDer = dir + "/user.der";
        WriteFile(caDer, CertDer(pki.ca.get()));
        WriteFile(userDer, CertDer(pki.user.get()));
        // The authority goes under 02, an id without a key, so a search for certificates that can
        // sign has to pass over it.
        for (const auto& [file, id, lbl] : {std::tuple{caDer, QStringLiteral("02"), QStringLiteral("ente")},
                                           std::tuple{userDer, QStringLiteral("01"), QStringLiteral("firma")}}) {
            if (RunTool("pkcs11-tool", {"--module", module, "--token-label", label, "--login", "--pin", pin,
                                    "--write-object", file, "--type", "cert", "--id", id, "--label", lbl},
                    &out) != 0) {
                error = "write cert: " + QString::fromUtf8(out);
                return;
            }
        }
    }
};

// ------------------------------------------------------------------ servers

// The local HTTP(S) server and its pieces, shared with the other tests.
using qrv::test::Conn;
using qrv::test::ConnectLocal;
using qrv::test::HttpReply;
using qrv::test::HttpRequestSeen;
using qrv::test::ListenLocal;
using qrv::test::LocalHttpServer;
using qrv::test::ReadRequest;

// An HTTP proxy on 127.0.0.1 that records each request line (CONNECT or the
// absolute form) with its Proxy-Authorization, and relays to the target.
class LocalProxy {
public:
    struct Seen {
        QByteArray requestLine;
        QByteArray proxyAuthorization;
    };
    LocalProxy()
    {
        // The port is known before the thread starts. The thread is started in the body because m_
        // and seen_ are declared after thread_, and loop uses them.
        fd_ = ListenLocal(&port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~LocalProxy()
    {
        // The order matters: the flag ends loop at its next 50 ms wake-up, join waits for a
        // connection still being served, and then the socket can be closed with no thread polling
        // it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<Seen> seen()
    {
        // The result is a copy made under the lock, as the proxy thread may be adding an entry.
        std::lock_guard l(m_);
        return seen_;
    }

private:
    static int ConnectTo(const QByteArray& hostPort)
    {
        const int colon = hostPort.lastIndexOf(':');
        return ConnectLocal(hostPort.mid(colon + 1).toInt());
    }
    // Copies bytes both ways, without looking at them, until one side closes, a call fails, or 5
    // seconds pass with nothing to read. The caller closes both sockets.
    static void Relay(int a, int b)
    {
        char buf[16384];
        for (;;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0)
                return;
            // Hang-ups and errors are read too: recv then returns 0 or -1 and ends the relay,
            // whereas skipping them would make poll return at once, over and over.
            for (int i = 0; i < 2; ++i)
                if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        return;
                    // MSG_NOSIGNAL turns a closed peer into an error; a SIGPIPE would end the
                    // whole test process. A partial write also ends the relay.
                    if (::send(i == 0 ? b : a, buf, size_t(n), MSG_NOSIGNAL) != n)
                        return;
                }
        }
    }
    void loop()
    {
        // Connections are served one at a time. The short poll lets the thread notice stop_, where
        // a blocking accept would keep the destructor waiting.
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int cfd = ::accept(fd_, nullptr, nullptr);
            if (cfd >= 0)
                serve(cfd);
        }
    }
    void serve(int cfd)
    {
        Conn c{cfd, nullptr};
        // Limits each read to five seconds, so a client that connects and stays silent cannot hold
        // the thread for good.
        timeval tv{5, 0};
        ::setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        HttpRequestSeen req;
        if (!ReadRequest(c, req)) {
            ::close(cfd);
            return;
        }
        {
            // Recorded before connecting, so a request whose target cannot be reached is seen as
            // well. The lock ends with this block and does not last through the relay.
            std::lock_guard l(m_);
            seen_.push_back({req.requestLine, req.header("Proxy-Authorization")});
        }
        const QList<QByteArray> parts = req.requestLine.split(' ');
        if (parts.size() >= 2 && parts[0] == "CONNECT") {
            const int t = ConnectTo(parts[1]);
            if (t < 0) {
                c.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            } else {
                // After this reply the connection is a tunnel, and the client's TLS handshake is
                // with the target.
                c.write("HTTP/1.1 200 Connection established\r\n\r\n");
                Relay(cfd, t);
                ::close(t);
            }
        } else if (parts.size() >= 2) {
            // Absolute form: http://host:port/path
            QByteArray url = parts[1];
            url = url.mid(url.indexOf("//") + 2);
            const QByteArray hostPort = url.left(url.indexOf('/'));
            const int t = ConnectTo(hostPort);
            if (t >= 0) {
                QByteArray raw = req.requestLine + "\r\n" + req.headers;
                // Gives the lines CRLF endings whichever they had: "a\nb" becomes "a\r\nb" at
                // once, while "a\r\nb" first becomes "a\r\r\nb" and the next replacement repairs
                // it. The body is added afterwards so that its bytes stay untouched.
                raw.replace("\n", "\r\n");
                raw.replace("\r\r\n", "\r\n");
                raw += "\r\n\r\n" + req.body;
                ::send(t, raw.constData(), size_t(raw.size()), MSG_NOSIGNAL);
                Relay(cfd, t);
                ::close(t);
            }
        }
        ::close(cfd);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<Seen> seen_;
};

// ------------------------------------------------------------------ RFC 3161 responder

enum class TsaMode { Good, WrongImprint, WrongNonce, Reject };

// The reply of a time-stamp unit to a request, through OpenSSL's TS
// responder; the faulty modes alter the request it answers.
inline QByteArray TsaRespond(const QByteArray& request, TsaMode mode, X509* tsaCert, EVP_PKEY* tsaKey, X509* ca)
{
    // A refusal needs nothing from the request: it is a response with a status and no token.
    if (mode == TsaMode::Reject) {
        TS_RESP* resp = TS_RESP_new();
        TS_STATUS_INFO* si = TS_STATUS_INFO_new();
        TS_STATUS_INFO_set_status(si, TS_STATUS_REJECTION);
        TS_RESP_set_status_info(resp, si);
        TS_STATUS_INFO_free(si);
        unsigned char* der = nullptr;
        const int len = i2d_TS_RESP(resp, &der);
        QByteArray out(reinterpret_cast<const char*>(der), len);
        OPENSSL_free(der);
        TS_RESP_free(resp);
        return out;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(request.constData());
    // d2i moves the pointer it is given, hence p. Bytes that are not a time-stamp request get an
    // empty reply.
    TS_REQ* req = d2i_TS_REQ(nullptr, &p, request.size());
    if (!req)
        return {};
    // Altering the request before it is answered yields a properly signed token for something the
    // client did not ask, so the client finds the fault by comparing the token with its own
    // request.
    if (mode == TsaMode::WrongImprint) {
        TS_MSG_IMPRINT* mi = TS_REQ_get_msg_imprint(req);
        ASN1_OCTET_STRING* md = TS_MSG_IMPRINT_get_msg(mi);
        QByteArray d(reinterpret_cast<const char*>(ASN1_STRING_get0_data(md)), ASN1_STRING_length(md));
        // XOR with a non-zero value is sure to change the byte, 0x00 to 0x55 for example, and the
        // length still fits the digest algorithm.
        d[0] = char(d[0] ^ 0x55);
        ASN1_OCTET_STRING_set(md, reinterpret_cast<const unsigned char*>(d.constData()), int(d.size()));
    } else if (mode == TsaMode::WrongNonce) {
        ASN1_INTEGER* n = ASN1_INTEGER_new();
        ASN1_INTEGER_set(n, 424242);
        TS_REQ_set_nonce(req, n);
        ASN1_INTEGER_free(n);
    }
    unsigned char* der = nullptr;
    // The responder reads its request from a BIO, so the request, altered or not, is encoded
    // again. The BIO does not copy der, which must last until the response is made.
    const int len = i2d_TS_REQ(req, &der);
    BioPtr in(BIO_new_mem_buf(der, len));
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    TS_RESP_CTX_set_signer_cert(ctx, tsaCert);
    TS_RESP_CTX_set_signer_key(ctx, tsaKey);
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, ca);
    // The context takes its own references to the certificates, so the stack can go at once.
    TS_RESP_CTX_set_certs(ctx, certs);
    sk_X509_free(certs);
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256());
    // Lists the digests accepted in requests, while the line above sets the one for the token's
    // signature. A request with another digest is answered with a refusal.
    TS_RESP_CTX_add_md(ctx, EVP_sha256());
    TS_RESP* resp = TS_RESP_create_response(ctx, in.get());
    OPENSSL_free(der);
    TS_REQ_free(req);
    QByteArray out;
    if (resp) {
        unsigned char* rd = nullptr;
        const int rl = i2d_TS_RESP(resp, &rd);
        out = QByteArray(reinterpret_cast<const char*>(rd), rl);
        OPENSSL_free(rd);
        TS_RESP_free(resp);
    }
    TS_RESP_CTX_free(ctx);
    // Errors left in this thread's OpenSSL queue could mislead later calls on it; SSL_get_error,
    // for one, looks at the queue.
    ERR_clear_error();
    return out;
}

// A time-stamp server (HTTPS with Basic authentication).
struct TsaServer {
    // Read at each request, so a test can change the behaviour of a running server; atomic because
    // the handler may run on another thread.
    std::atomic<TsaMode> mode{TsaMode::Good};
    QByteArray authorization;  // expected "Basic ..." header
    // Declared last and so destroyed first, before the mode and the authorization that its handler
    // reads.
    std::unique_ptr<LocalHttpServer> http;

    TsaServer(const Pki& pki, const QString& user, const QString& password, bool tls = true)
    {
        // User "u" with password "p" gives "Basic dTpw", compared as a whole with the header.
        authorization = "Basic " + (user + ":" + password).toUtf8().toBase64();
        // The handler keeps this object's address and a reference to pki, so both must stay in
        // place while the server lives.
        auto handler = [this, &pki](const HttpRequestSeen& r) {
            HttpReply reply;
            if (r.header("Authorization") != authorization) {
                reply.status = 401;
                reply.extraHeaders = "WWW-Authenticate: Basic realm=\"tsa\"\r\n";
                return reply;
            }
            reply.contentType = "application/timestamp-reply";
            reply.body = TsaRespond(r.body, mode, pki.tsa.get(), pki.tsaKey.get(), pki.ca.get());
            return reply;
        };
        http = tls ? std::make_unique<LocalHttpServer>(handler, pki.serverCertFile, pki.serverKeyFile)
                   : std::make_unique<LocalHttpServer>(handler);
    }
};

} // namespace sigtest
