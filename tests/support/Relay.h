#pragma once
// A TCP relay on 127.0.0.1 between a workstation and a server, for tests and
// benches of what crosses the network:
// - it holds every chunk a fixed time each way (0: none), so 0.5 ms gives a
//   network of 1 ms a round trip;
// - it counts round trips: a message of the client after an answer of the
//   server, on every connection;
// - on demand it drops the server's replies and closes the workstation's
//   side at the first one dropped, as a network that dies while a request
//   is on its way: the server still gets and runs the request;
// - on demand it cuts the connections it holds (both sides closed at once),
//   or goes silent: nothing is passed on either way and nothing is closed,
//   as a firewall or NAT that forgot an idle connection.
//
//   test::Relay relay(server.port());
//   params.database = db::Database::composeName(relay.host(), path);
//   ...
//   relay.resetCount(); /* the action */ relay.roundTrips();
//
// Connections to the relay are passed on to the target port as they come.
// It listens on 127.0.0.1 at a port of its own, or at a given address and
// port of the loopback network (127.0.0.2, the port the server's events
// leave from: a workstation reaches a server's events at the address it
// reached the server at).

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qrv::test {

class Relay {
public:
    explicit Relay(int targetPort, std::chrono::microseconds delay = std::chrono::microseconds(0));
    // Listens at listenAddress:listenPort (0: a port of its own).
    Relay(int targetPort, const char* listenAddress, int listenPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    // The server name a connection takes: "<address>/<port>".
    QString host() const;

    quint64 roundTrips() const { return roundTrips_; }
    quint64 connections() const { return connections_; }
    void resetCount()
    {
        roundTrips_ = 0;
        connections_ = 0;
    }

    // From now on every reply of the server is dropped and the workstation's
    // side of its connection closed (requests still reach the server).
    void dropReplies(bool drop = true) { dropReplies_ = drop; }
    // Closes both sides of every connection it holds now (new ones are
    // passed on as before).
    void cut();
    // From now on (until silent(false)) nothing is passed on either way;
    // the connections stay open.
    void silent(bool on = true) { silent_ = on; }

private:
    struct Pipe;
    struct Connection;
    void listenAt(const char* address, int port);
    void acceptLoop();
    void reader(int fd, std::shared_ptr<Pipe> pipe, std::shared_ptr<Connection> conn, int from, int client);
    void writer(int fd, std::shared_ptr<Pipe> pipe);

    int target_;
    std::chrono::microseconds delay_;
    QString address_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropReplies_{false};
    std::atomic<bool> silent_{false};
    std::atomic<quint64> roundTrips_{0};
    std::atomic<quint64> connections_{0};
    std::mutex fdsMutex_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
    std::thread accept_;
};

} // namespace qrv::test
