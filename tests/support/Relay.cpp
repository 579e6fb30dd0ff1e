/*
 * Passes TCP bytes between clients and a loopback port, with a delay, and loses some when silent_
 * or dropReplies_ is set. acceptLoop() opens a server connection for each client and starts four
 * threads, a reader and a writer for each direction, joined by a Pipe. The reader stamps each
 * chunk with the time it is due, and the writer sends it then. The relayed sockets are kept in
 * fds_ under fdsMutex_ and closed only in the destructor; until then they are at most shut down.
 */
#include "support/Relay.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace qrv::test {

using Clock = std::chrono::steady_clock;

namespace {

struct Chunk {
    Clock::time_point due;
    std::vector<char> data;  // empty: the other side closed
};

} // namespace

// One direction's queue. Its reader and writer share ownership, so it lives until the later of
// them ends.
struct Relay::Pipe {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Chunk> queue;
};

// Shared by the two readers of a connection, to tell when the talk turns from one side to the
// other.
struct Relay::Connection {
    std::atomic<int> lastFrom{0};  // 1 client, 2 server
};

Relay::Relay(int targetPort, std::chrono::microseconds delay) : target_(targetPort), delay_(delay)
{
    listenAt("127.0.0.1", 0);
}

Relay::Relay(int targetPort, const char* listenAddress, int listenPort) : target_(targetPort), delay_(0)
{
    listenAt(listenAddress, listenPort);
}

void Relay::listenAt(const char* address, int port)
{
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    // Nothing is left to clean up after the throw but the socket, since the accept thread is not
    // started yet.
    if (listen_ < 0 || ::inet_pton(AF_INET, address, &a.sin_addr) != 1
        || ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0
        || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) {
        if (listen_ >= 0)
            ::close(listen_);
        throw std::runtime_error(std::string("relay: cannot listen on ") + address);
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    address_ = QString::fromLatin1(address);
    accept_ = std::thread([this] { acceptLoop(); });
}

Relay::~Relay()
{
    // The shutdown wakes readers blocked in read(); each then queues an empty chunk, which ends
    // its writer.
    stop_ = true;
    {
        std::lock_guard<std::mutex> g(fdsMutex_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The accept loop adds threads until it sees stop_: it ends first.
    accept_.join();
    {
        // A connection accepted just after the first round is in the list only now, and its
        // readers need waking too.
        std::lock_guard<std::mutex> g(fdsMutex_);
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_)
        t.join();
    // Closed only after the joins: a number closed earlier could be given to another file while a
    // thread still used it.
    std::lock_guard<std::mutex> g(fdsMutex_);
    for (int fd : fds_)
        ::close(fd);
    ::close(listen_);
}

QString Relay::host() const { return QStringLiteral("%1/%2").arg(address_).arg(port_); }

// The listening socket is left alone, so a client can connect again after the cut.
void Relay::cut()
{
    std::lock_guard<std::mutex> g(fdsMutex_);
    for (int fd : fds_)
        ::shutdown(fd, SHUT_RDWR);
}

void Relay::acceptLoop()
{
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        ++connections_;
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<Connection>();
        auto up = std::make_shared<Pipe>(), down = std::make_shared<Pipe>();
        // Held while both sockets are added, so that cut() finds the pair or neither.
        std::lock_guard<std::mutex> g(fdsMutex_);
        fds_.push_back(client);
        fds_.push_back(server);
        threads_.emplace_back([=, this] { reader(client, up, conn, 1, client); });
        threads_.emplace_back([=, this] { writer(server, up); });
        threads_.emplace_back([=, this] { reader(server, down, conn, 2, client); });
        threads_.emplace_back([=, this] { writer(client, down); });
    }
}

void Relay::reader(int fd, std::shared_ptr<Pipe> pipe, std::shared_ptr<Connection> conn, int from, int client)
{
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0 && silent_)
            continue;  // lost on the way, and nobody is told
        // Reading goes on, so further replies are thrown away too while the flag is set.
        if (n > 0 && from == 2 && dropReplies_) {
            // The reply is lost and so is the workstation's connection.
            ::shutdown(client, SHUT_RDWR);
            continue;
        }
        // At the end or on an error the data stays empty and serves as the end mark. The losses
        // above apply only to data, so a close is still passed on.
        Chunk c{Clock::now() + delay_, {}};
        if (n > 0) {
            // Counts a turn only when the client was not the last to speak. Client, client,
            // server, client makes two round trips.
            if (from == 1 && conn->lastFrom.exchange(1) != 1)
                ++roundTrips_;
            if (from == 2)
                conn->lastFrom = 2;
            c.data.assign(buf.data(), buf.data() + n);
        }
        {
            std::lock_guard<std::mutex> g(pipe->m);
            pipe->queue.push_back(std::move(c));
        }
        pipe->cv.notify_one();
        if (n <= 0)
            return;
    }
}

void Relay::writer(int fd, std::shared_ptr<Pipe> pipe)
{
    for (;;) {
        Chunk c;
        {
            std::unique_lock<std::mutex> g(pipe->m);
            pipe->cv.wait(g, [&] { return !pipe->queue.empty(); });
            c = std::move(pipe->queue.front());
            pipe->queue.pop_front();
        }
        // Each chunk has its own due time, so delays do not add up: with 10 ms, chunks read at 0
        // and 1 ms leave at about 10 and 11 ms.
        if (delay_.count() > 0)
            std::this_thread::sleep_until(c.due);
        // Only the sending side is closed, so the other direction can still deliver what is on its
        // way.
        if (c.data.empty()) {
            ::shutdown(fd, SHUT_WR);
            return;
        }
        size_t off = 0;
        while (off < c.data.size()) {
            // A failed send drops the rest of the chunk, but the writer goes on emptying the queue
            // until the end mark comes.
            const ssize_t w = ::send(fd, c.data.data() + off, c.data.size() - off, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            off += static_cast<size_t>(w);
        }
    }
}

} // namespace qrv::test
