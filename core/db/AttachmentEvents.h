#pragma once
// Listening to the Firebird events the database's own triggers post at the
// commit of a change (of the structure, of a look-up table), on a
// connection of its own: a second attachment to the same database, made
// and served by a thread of its own. The server tells every attachment that
// queued the events, on that attachment's auxiliary connection, with no
// question asked per statement.
//
// Why a connection and a thread of their own: the auxiliary connection is a
// second TCP connection that can die alone, and the client library never
// makes it again for the same attachment; setting it up can wait for the
// system's connect time-out (a port that drops connection attempts), while
// the server holds that attachment's requests until it gives up. None of
// it may touch the workstation's own attachment, and none of it may hold a
// login or an action: the owner waits for the start a short while at most
// (waitHearing) and otherwise only reads the state, never the network.
//
// The protocol, one session after the other:
// - the thread attaches and queues the events with count 0: a queueing is
//   answered at once when a count it names is not above the event's count,
//   with the counts of now (plus one), so the first answer comes at once
//   and begins the session (hearing() true, session() moves on);
// - each answer is queued again with the counts it brought (the answered
//   queueing released first: the library may give the new queueing the
//   old one's place, and a late release would cancel the new one; two
//   round trips); a count that moved is a change of that event (changes()
//   moves on) and the owner is told (the `told` callback, on this object's
//   thread);
// - after a silence (no answer for `silence`) the thread checks the channel:
//   the queueing is cancelled and made again with an event of its own, never
//   posted, at count 0, so that the server answers at once over the
//   auxiliary connection (four round trips with the queueing made again
//   after the answer; none per action); an answer that does not come within
//   `answer` means the channel was dropped silently (a firewall or NAT that
//   forgot an idle connection);
// - an empty answer means the auxiliary connection is lost (cut, server
//   gone): the session ends at once.
// A session that ends (or never begins) is told, its attachment let go
// (detached, or closed under a detach that does not answer), and a new one
// tried after `retry`.
//
// Failure cases, as the owner sees them:
// - the events cannot be queued (the server cannot open its auxiliary port,
//   a port that drops connections, a refused attachment): hearing() false,
//   why() says why; tried again later, a success being a new session;
// - the channel cut or silent: hearing() false at once, or once the check's
//   answer is late (at most `silence` + `answer` and a second after the last
//   answer, whether or not this object's thread is itself held by the
//   network);
// - a step of the thread held on the network past its bound: its
//   attachment is closed under it (the step fails, the session ends). A
//   connect to a port that drops connection attempts ends only with the
//   system's connect retries (it goes on on this thread, never on the
//   owner's, and succeeds when the port answers a retry) or with stop(),
//   which breaks it off with a signal of its own (its handler does
//   nothing; the connect fails with EINTR).

#include "core/db/Database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Firebird { class IAttachment; }

namespace qrv::db {

class AttachmentEvents : public std::enable_shared_from_this<AttachmentEvents> {
public:
    using Clock = std::chrono::steady_clock;

    // Starts listening to `names` on the database of `params`, on a thread
    // of its own. told: called on that thread when a change came, a session
    // began or one ended (it posts work to the owner's thread; it never
    // calls this object back).
    static std::shared_ptr<AttachmentEvents> start(const ConnectParams& params, const QList<QByteArray>& names,
                                                   const ListeningBounds& bounds, std::function<void()> told);
    ~AttachmentEvents();
    AttachmentEvents(const AttachmentEvents&) = delete;
    AttachmentEvents& operator=(const AttachmentEvents&) = delete;

    // Waits until a session began, at most `wait`; true when it hears.
    bool waitHearing(std::chrono::milliseconds wait) const;
    // True while a session stands and its channel answered within its
    // bounds. No round trip, no lock held on the network.
    bool hearing() const;
    // The number of the last session begun (0: none yet).
    quint64 session() const { return session_.load(); }
    // How many answers moved the event at this index, over all sessions.
    quint64 changes(int index) const { return changes_[static_cast<size_t>(index)].load(); }
    // Why it does not hear (empty while it does).
    QString why() const;
    // Ends listening: no more calls of `told`; a step held on the network
    // is broken off; waits for the thread a short while, then leaves it to
    // end by itself.
    void stop();

private:
    struct Inbox;
    struct Queueing;
    class Watch;

    AttachmentEvents(const ConnectParams& params, const QList<QByteArray>& names, const ListeningBounds& bounds,
                     std::function<void()> told);
    void run();
    void serve();
    Firebird::IAttachment* attach();
    bool begin(Firebird::IAttachment* att, const std::shared_ptr<Inbox>& inbox, std::vector<quint32>& counts);
    void listen(Firebird::IAttachment* att, const std::shared_ptr<Inbox>& inbox, std::vector<quint32>& counts);
    bool queue(Firebird::IAttachment* att, const std::shared_ptr<Inbox>& inbox, const std::vector<quint32>& counts,
               bool check, Clock::duration bound);
    void takeAnswer(const std::vector<unsigned char>& events, std::vector<quint32>& counts, bool first);
    void letGo(Firebird::IAttachment* att);
    void abandon(Firebird::IAttachment* att);
    void lost(const QString& why);
    std::vector<unsigned char> block(const std::vector<quint32>& counts, bool check) const;
    void setWhy(const QString& why);
    void tell();
    bool stopping() const { return stopping_.load(); }

    const ConnectParams params_;
    const QList<QByteArray> names_;
    const ListeningBounds bounds_;
    std::function<void()> told_;
    std::unique_ptr<std::atomic<quint64>[]> changes_;
    std::atomic<quint64> session_{0};
    std::atomic<bool> established_{false};
    std::atomic<Clock::rep> lastHeard_{0};  // Clock ticks of the last answer
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // a session began or the thread ended
    QString why_;
    QString lastLogged_;                       // this object's thread only
    bool tried_ = false;   // a first try ended (the first session may still begin later)
    bool ended_ = false;
    std::shared_ptr<Inbox> inbox_;             // the session's (under mutex_)
    Queueing* current_ = nullptr;              // the session's queueing (this thread only)
    std::unique_ptr<Watch> watch_;
    std::thread thread_;
};

} // namespace qrv::db
