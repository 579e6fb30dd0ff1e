#pragma once
// A small HTTP/1.1 server of the tests' own on 127.0.0.1, standing where an
// outside service stands (time stamps, preservation, Dropbox, updates): one
// request per connection, plain or over TLS when given a certificate and
// its key. A handler answers each request it read, and the server records
// the requests. A reply (HttpReply) is an ordinary one, after a delay when
// asked, or one that misbehaves on purpose: streamed without end, under a
// declared length of 10 GB, a byte now and then, or no answer at all.
// The server can also stop taking each request after its first bytes (a
// service that stalls), and be stopped (its port closed, connections
// refused) and started again on the same port. A client that gives up
// mid-answer does not end the test program: the server ignores SIGPIPE.
//
//   test::LocalHttpServer server([](const test::HttpRequestSeen& r) { ... return reply; },
//                                pki.serverCertFile, pki.serverKeyFile);
//   request.url = server.url("/path");

#include <QByteArray>
#include <QString>

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qrv::test {

struct HttpRequestSeen {
    QByteArray requestLine;
    QByteArray headers;  // raw header block
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    QByteArray body;
    QByteArray extraHeaders;
    int delayMs = 0;
    // A reply that misbehaves on purpose: streamed without end, streamed
    // under a declared length of 10 GB, or a byte every 200 ms so that the
    // transfer never stalls (each until the client gives up); or Silent: no
    // answer, the connection held open for delayMs and then closed.
    enum Kind { Reply, Endless, HugeLength, Trickle, Silent };
    Kind kind = Reply;
};

// A listening socket on 127.0.0.1 at *port; a free port when it is 0, then
// written back.
int ListenLocal(int* port);
// A socket connected to 127.0.0.1 at the port; -1 when refused.
int ConnectLocal(int port);

// One connection's byte stream, plain or TLS.
struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    int read(char* buf, int n);
    bool write(const QByteArray& b);
};

// A new connection's stream: a 5 s limit on each read and write, and the
// TLS handshake when ctx is given. False (the socket closed) when the
// handshake fails; EndConnection closes the rest.
bool StartConnection(SSL_CTX* ctx, int cfd, Conn& c);
void EndConnection(Conn& c);
// Reads a request's line, headers and body (as long as Content-Length says).
bool ReadRequest(Conn& c, HttpRequestSeen& req);

class LocalHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequestSeen&)>;

    // Listening from now on a free port; TLS when given a certificate.
    LocalHttpServer(Handler handler, const QString& certFile = {}, const QString& keyFile = {});
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    QString url(const QString& path = QStringLiteral("/tsa")) const;
    std::vector<HttpRequestSeen> requests();

    // The port closed: connections are refused until start() opens it again.
    void stop();
    void start();
    // From now on each connection's first bytes (at most that many) are
    // taken and no more; the handler is not asked, nothing is recorded, and
    // the connection is held silent for silenceMs, then closed.
    void stallAfter(qint64 bytes, int silenceMs);

private:
    void loop();
    void serve(int cfd);
    void answer(Conn& c, const HttpReply& r);
    void stream(Conn& c, const HttpReply& r);
    void keepSilent(int ms);

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> stallBytes_{-1};
    std::atomic<int> stallSilenceMs_{0};
    std::thread thread_;
    std::mutex m_;
    std::vector<HttpRequestSeen> seen_;
};

} // namespace qrv::test
