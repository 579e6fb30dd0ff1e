#pragma once
// A server of the tests' own on 127.0.0.1 (TLS with the test authority's
// certificate, or plain HTTP) that misbehaves on purpose, request by request:
// it streams a reply without end, declares a huge length and streams it,
// trickles a byte now and then so that the transfer never stalls, or answers
// an ordinary reply. Each connection is served on a thread of its own until
// the client gives up or the server is stopped.

#include "signing/SigningFixtures.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sigtest {

struct HostileAction {
    enum Kind { Reply, Endless, HugeLength, Trickle } kind = Reply;
    HttpReply reply;                       // for Reply
    QByteArray contentType = "application/octet-stream";
};

inline HostileAction Answer(const HttpReply& r)
{
    HostileAction a;
    a.reply = r;
    return a;
}
inline HostileAction Misbehave(HostileAction::Kind kind, const QByteArray& contentType = "application/octet-stream")
{
    HostileAction a;
    a.kind = kind;
    a.contentType = contentType;
    return a;
}

class HostileServer {
public:
    using Route = std::function<HostileAction(const HttpRequestSeen&)>;

    HostileServer(Route route, const QString& certFile = {}, const QString& keyFile = {}) : route_(std::move(route))
    {
        ::signal(SIGPIPE, SIG_IGN);
        if (!certFile.isEmpty()) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx_, QFile::encodeName(certFile).constData(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx_, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM);
        }
        fd_ = ListenLocal(&port_);
        thread_ = std::thread([this] { loop(); });
    }
    ~HostileServer()
    {
        stop_ = true;
        thread_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(fd_);
        if (ctx_)
            SSL_CTX_free(ctx_);
    }
    QString url(const QString& path = QString()) const
    {
        return QString("%1://127.0.0.1:%2%3").arg(ctx_ ? "https" : "http").arg(port_).arg(path);
    }
    // Requests seen (their path), and bytes sent by the misbehaving replies.
    std::vector<QByteArray> paths()
    {
        std::lock_guard l(m_);
        return paths_;
    }
    long long bytesStreamed() const { return streamed_; }

private:
    void loop()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int cfd = ::accept(fd_, nullptr, nullptr);
            if (cfd < 0)
                continue;
            connections_.emplace_back([this, cfd] { serve(cfd); });
        }
    }
    void serve(int cfd)
    {
        Conn c;
        if (!StartConnection(ctx_, cfd, c))
            return;
        HttpRequestSeen req;
        if (ReadRequest(c, req)) {
            {
                std::lock_guard l(m_);
                paths_.push_back(req.requestLine.split(' ').value(1));
            }
            const HostileAction a = route_(req);
            switch (a.kind) {
            case HostileAction::Reply: {
                const HttpReply& r = a.reply;
                c.write("HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.contentType +
                        "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n" + r.extraHeaders +
                        "Connection: close\r\n\r\n" + r.body);
                break;
            }
            case HostileAction::Endless:
            case HostileAction::HugeLength: {
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + a.contentType + "\r\n";
                if (a.kind == HostileAction::HugeLength)
                    head += "Content-Length: 10737418240\r\n";  // 10 GB
                head += "Connection: close\r\n\r\n";
                if (!c.write(head))
                    break;
                const QByteArray block(64 * 1024, 'x');
                while (!stop_ && c.write(block))
                    streamed_ += block.size();
                break;
            }
            case HostileAction::Trickle: {
                if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: " + a.contentType +
                             "\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n"))
                    break;
                while (!stop_ && c.write("x")) {
                    ++streamed_;
                    for (int i = 0; i < 4 && !stop_; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                break;
            }
            }
        }
        EndConnection(c);
    }

    Route route_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> streamed_{0};
    std::thread thread_;
    std::list<std::thread> connections_;
    std::mutex m_;
    std::vector<QByteArray> paths_;
};

} // namespace sigtest
