/*
 * Runs an HTTP server on the loopback address, with one thread that serves connections one after
 * another. loop() accepts a connection, StartConnection wraps it as plain or TLS, ReadRequest
 * reads it, and the request is recorded before the handler is asked and answer() writes the reply.
 * A slow or silent reply therefore holds back the next client. The loop and the long replies watch
 * stop_, and the recorded requests are shared under m_. ListenLocal, ConnectLocal and the
 * connection functions keep no state of their own.
 */
#include "support/LocalHttpServer.h"

#include <QFile>
#include <QList>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace qrv::test {

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

} // namespace

// The first line with the name wins, compared without regard to case. A line with no colon, or
// with nothing before it, is passed over. A missing header gives an empty array, which ReadRequest
// turns into a length of 0.
QByteArray HttpRequestSeen::header(const QByteArray& name) const
{
    for (const QByteArray& line : headers.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

int ListenLocal(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a restarted server bind the port it had before while old connections on it are still
    // winding down.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(*port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    // With port 0 the system chooses the port at bind, so the real number has to be asked for
    // afterwards.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectLocal(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Conn::read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, size_t(n), 0)); }

bool Conn::write(const QByteArray& b)
{
    // One call may take only part of the bytes, so the rest is sent from off until all is gone. An
    // empty array succeeds without a call.
    int off = 0;
    while (off < b.size()) {
        const int w = ssl ? SSL_write(ssl, b.constData() + off, int(b.size() - off))
                          : int(::send(fd, b.constData() + off, size_t(b.size() - off), MSG_NOSIGNAL));
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

bool StartConnection(SSL_CTX* ctx, int cfd, Conn& c)
{
    c = Conn{cfd, nullptr};
    // Set before the handshake, so that a client that connects and says nothing cannot hold
    // SSL_accept for ever. The limit is for each call, not for the whole request.
    timeval tv{5, 0};
    ::setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!ctx)
        return true;
    c.ssl = SSL_new(ctx);
    SSL_set_fd(c.ssl, cfd);
    if (SSL_accept(c.ssl) == 1)
        return true;
    // OpenSSL keeps its errors in a queue per thread; emptied here so that the next connection on
    // this thread starts with none.
    ERR_clear_error();
    SSL_free(c.ssl);
    ::close(cfd);
    return false;
}

void EndConnection(Conn& c)
{
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    ERR_clear_error();
    ::close(c.fd);
}

bool ReadRequest(Conn& c, HttpRequestSeen& req)
{
    QByteArray data;
    char buf[16384];
    int headerEnd = -1;
    // The whole buffer is searched after each read, since the blank line may arrive split between
    // two reads.
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
        const int n = c.read(buf, sizeof buf);
        if (n <= 0)
            return false;
        data.append(buf, n);
    }
    const QByteArray head = data.left(headerEnd);
    const int firstEol = head.indexOf("\r\n");
    req.requestLine = firstEol < 0 ? head : head.left(firstEol);
    req.headers = firstEol < 0 ? QByteArray() : head.mid(firstEol + 2);
    req.headers.replace("\r", "");
    const int length = req.header("Content-Length").toInt();
    // The reads above may have taken part of the body already. With a Content-Length of 10 and 4
    // bytes after the blank line, the loop below waits for 6 more.
    req.body = data.mid(headerEnd + 4);
    while (req.body.size() < length) {
        const int n = c.read(buf, sizeof buf);
        if (n <= 0)
            return false;
        req.body.append(buf, n);
    }
    return true;
}

// SIGPIPE is ignored for the whole process, since SSL_write has no flag like the MSG_NOSIGNAL of
// the plain send. The TLS context is made before start(), because the thread started there reads
// ctx_.
LocalHttpServer::LocalHttpServer(Handler handler, const QString& certFile, const QString& keyFile)
    : handler_(std::move(handler))
{
    ::signal(SIGPIPE, SIG_IGN);
    if (!certFile.isEmpty()) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, QFile::encodeName(certFile).constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM);
    }
    start();
}

LocalHttpServer::~LocalHttpServer()
{
    // The thread uses ctx_ in serve(), so it must have ended before the context is freed.
    stop();
    if (ctx_)
        SSL_CTX_free(ctx_);
}

QString LocalHttpServer::url(const QString& path) const
{
    return QString("%1://127.0.0.1:%2%3").arg(ctx_ ? "https" : "http").arg(port_).arg(path);
}

// Returns a copy made under the lock, so the caller can go through it while the thread adds more.
std::vector<HttpRequestSeen> LocalHttpServer::requests()
{
    std::lock_guard l(m_);
    return seen_;
}

void LocalHttpServer::start()
{
    // An open fd_ marks a running server, so a second start does nothing. port_ is 0 only the
    // first time; later it asks for the same port again.
    if (fd_ >= 0)
        return;
    fd_ = ListenLocal(&port_);
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
}

void LocalHttpServer::stop()
{
    if (fd_ < 0)
        return;
    // The thread polls fd_, so it is joined before the socket is closed. Setting fd_ to -1 makes a
    // further stop(), such as the destructor's, do nothing.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    fd_ = -1;
}

void LocalHttpServer::stallAfter(qint64 bytes, int silenceMs)
{
    // Stored before the limit, because serve() looks at the limit first and reads the silence
    // after it.
    stallSilenceMs_ = silenceMs;
    stallBytes_ = bytes;
}

void LocalHttpServer::loop()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The wait is cut at 50 ms so that an idle loop soon sees stop_.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int cfd = ::accept(fd_, nullptr, nullptr);
        if (cfd < 0)
            continue;
        serve(cfd);
    }
}

void LocalHttpServer::serve(int cfd)
{
    Conn c;
    if (!StartConnection(ctx_, cfd, c))
        return;
    // A negative limit, the initial value, means normal service; 0 goes to the silence without
    // reading.
    if (const qint64 limit = stallBytes_; limit >= 0) {
        char buf[16384];
        for (qint64 got = 0; got < limit;) {
            const int n = c.read(buf, sizeof buf);
            if (n <= 0)
                break;
            got += n;
        }
        keepSilent(stallSilenceMs_);
    } else if (HttpRequestSeen req; ReadRequest(c, req)) {
        {
            // The lock is released before the handler runs, so a handler may call requests() and
            // will find its own request there.
            std::lock_guard l(m_);
            seen_.push_back(req);
        }
        answer(c, handler_(req));
    }
    EndConnection(c);
}

void LocalHttpServer::answer(Conn& c, const HttpReply& r)
{
    if (r.kind == HttpReply::Silent) {
        keepSilent(r.delayMs);
        return;
    }
    if (r.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
    if (r.kind == HttpReply::Reply)
        c.write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.contentType +
                "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n" + r.extraHeaders +
                "Connection: close\r\n\r\n" + r.body);
    else
        stream(c, r);
}

void LocalHttpServer::stream(Conn& c, const HttpReply& r)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + r.contentType + "\r\n";
    if (r.kind == HttpReply::HugeLength)
        head += "Content-Length: 10737418240\r\n";
    else if (r.kind == HttpReply::Trickle)
        head += "Content-Length: 1000000\r\n";
    if (!c.write(head + "Connection: close\r\n\r\n"))
        return;
    // Trickle sends one byte and then waits 4 times 50 ms, about five bytes a second; the other
    // kinds send 64 KiB blocks without a pause. A failed write, when the client has gone, ends the
    // stream.
    const QByteArray block(r.kind == HttpReply::Trickle ? 1 : 64 * 1024, 'x');
    while (!stop_ && c.write(block)) {
        for (int i = 0; r.kind == HttpReply::Trickle && i < 4 && !stop_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits in steps of 50 ms, so that a server being stopped ends at once.
void LocalHttpServer::keepSilent(int ms)
{
    // The wait is rounded up to whole steps: 120 ms takes three of them, 150 ms.
    for (int waited = 0; waited < ms && !stop_; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace qrv::test
