#include "core/db/FbService.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <ibase.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Firebird;

namespace qrv::db {

namespace {

struct XpbDeleter {
    void operator()(IXpbBuilder* b) const
    {
        if (b)
            b->dispose();
    }
};
using Xpb = std::unique_ptr<IXpbBuilder, XpbDeleter>;

[[noreturn]] void malformed()
{
    throw FbError(QStringLiteral("Risposta del servizio del database non valida."), {}, 0);
}

// The network sockets this process holds: descriptor and inode.
std::vector<std::pair<int, unsigned long>> OpenSockets()
{
    std::vector<std::pair<int, unsigned long>> out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        struct stat st {};
        if (!ok || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            continue;
        if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6)
            out.emplace_back(fd, static_cast<unsigned long>(st.st_ino));
    }
    return out;
}

// Two bytes, little-endian, unsigned (a length of the Services API).
unsigned Length2(const unsigned char* p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8); }

using Clock = std::chrono::steady_clock;

// The server waits at most this long for output before it answers that
// there is none yet, so that the limits are checked at least as often.
constexpr int kPollSeconds = 1;

// One reply: at most this many bytes (its lengths are two bytes).
std::size_t ReplyBufferSize(const ServiceReadLimits& limits)
{
    return limits.replyBytes > 0 ? std::min(limits.replyBytes, 65535) : 32768;
}

// The messages of an answer given up on a limit of time.
struct ReadMessages {
    explicit ReadMessages(const ServiceReadLimits& limits)
        : stalled(QStringLiteral("Il servizio del database non risponde da oltre %1 secondi.")
                      .arg((limits.stallMillis + 999) / 1000))
    {
    }
    const QString stalled;
    const QString unfinished = QStringLiteral("Il server del database non ha completato la risposta entro il tempo o la dimensione previsti: l'operazione non è riuscita. Riprovare; se il problema si ripete, verificare che il server Firebird sia attivo e raggiungibile.");
};

// A server that sends nothing at all (not even that it has nothing yet) is
// cut off past a limit: the connection is shut down, and the waiting call
// returns. Runs only with a limit of time and a network connection; stops
// when it goes out of scope, on every way out of the reading.
class SilenceWatchdog {
public:
    SilenceWatchdog(const ServiceReadLimits& limits, const std::vector<std::pair<int, unsigned long>>& sockets,
                    const ReadMessages& messages)
        : limits_(limits), sockets_(sockets), messages_(messages), started_(Clock::now()), lastOutput_(started_)
    {
        if ((limits_.stallMillis > 0 || limits_.maxMillis > 0) && !sockets_.empty())
            thread_ = std::thread([this] { watch(); });
    }
    ~SilenceWatchdog()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    SilenceWatchdog(const SilenceWatchdog&) = delete;
    SilenceWatchdog& operator=(const SilenceWatchdog&) = delete;

    void noteOutput(Clock::time_point now)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastOutput_ = now;
    }
    Clock::time_point lastOutput()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastOutput_;
    }
    // Why the connection was cut off; empty while it was not.
    QString cutOff()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cutOff_;
    }

private:
    void watch()
    {
        // A reply is due at least every kPollSeconds: this much more is the
        // margin before a limit counts as reached on the network.
        const auto grace = std::chrono::seconds(2 * kPollSeconds);
        const Clock::time_point endAt = limits_.maxMillis > 0
                                            ? started_ + std::chrono::milliseconds(limits_.maxMillis) + grace
                                            : Clock::time_point::max();
        // Computed from the last output as it is now: the reading thread
        // moves it on while this one sleeps.
        const auto stallAt = [&] {
            return limits_.stallMillis > 0 ? lastOutput_ + std::chrono::milliseconds(limits_.stallMillis) + grace
                                           : Clock::time_point::max();
        };
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_) {
            if (wake_.wait_until(lock, std::min(stallAt(), endAt), [&] { return finished_; }))
                break;
            // Woken at the deadline the last output gave when this wait
            // began: bytes that came meanwhile put it later.
            const Clock::time_point now = Clock::now();
            if (now < stallAt() && now < endAt)
                continue;
            cutOff_ = now >= endAt ? messages_.unfinished : messages_.stalled;
            shutDownSockets();
            break;
        }
    }
    // The attachment's connections, when their descriptors still name them.
    void shutDownSockets()
    {
        for (const auto& [fd, inode] : sockets_) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_ino) == inode)
                ::shutdown(fd, SHUT_RDWR);
        }
    }

    const ServiceReadLimits& limits_;
    const std::vector<std::pair<int, unsigned long>>& sockets_;
    const ReadMessages& messages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    QString cutOff_;
    const Clock::time_point started_;
    Clock::time_point lastOutput_;
    std::thread thread_;
};

// One round trip: asks for the item (the server answers within
// kPollSeconds) and parses the reply. A connection the watchdog cut off
// is told with its message.
ServiceReplyState QueryOnce(IService* service, unsigned char item, const std::function<void(const char*, int)>& onChunk,
                            std::vector<unsigned char>& buffer, SilenceWatchdog& watchdog)
{
    const unsigned char send[] = {isc_info_svc_timeout, 4, 0, kPollSeconds, 0, 0, 0, isc_info_end};
    const unsigned char request[] = {item};
    Status st;
    service->query(st.get(), sizeof send, send, sizeof request, request, static_cast<unsigned>(buffer.size()),
                   buffer.data());
    const QString cutOff = watchdog.cutOff();
    if (!cutOff.isEmpty())
        throw FbError(cutOff, {}, 0);
    st.check();
    return ParseServiceReply(buffer.data(), buffer.size(), item, onChunk);
}

// The limits of the answer, once a reply left more to read.
void CheckLimits(const ServiceReadLimits& limits, const ReadMessages& messages, qint64 total,
                 const QElapsedTimer& timer, Clock::time_point now, SilenceWatchdog& watchdog)
{
    if (limits.maxBytes > 0 && total > limits.maxBytes)
        throw FbError(QStringLiteral("La risposta del servizio del database supera la dimensione massima "
                                     "ammessa."),
                      {}, 0);
    if (limits.maxMillis > 0 && timer.elapsed() > limits.maxMillis)
        throw FbError(messages.unfinished, {}, 0);
    if (limits.stallMillis > 0 && now - watchdog.lastOutput() > std::chrono::milliseconds(limits.stallMillis))
        throw FbError(messages.stalled, {}, 0);
}

} // namespace

ServiceReplyState ParseServiceReply(const unsigned char* reply, std::size_t size, unsigned char item,
                                    const std::function<void(const char*, int)>& onChunk)
{
    ServiceReplyState state;
    const unsigned char* p = reply;
    const unsigned char* const end = reply + size;
    for (;;) {
        if (p >= end)
            malformed();  // no isc_info_end inside the buffer
        const unsigned char tag = *p++;
        if (tag == isc_info_end)
            return state;
        if (tag == item) {
            if (end - p < 2)
                malformed();
            const unsigned length = Length2(p);
            p += 2;
            if (static_cast<std::size_t>(end - p) < length)
                malformed();
            if (length > 0) {
                if (onChunk)
                    onChunk(reinterpret_cast<const char*>(p), static_cast<int>(length));
                state.bytes += length;
                state.more = true;
            }
            p += length;
        } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready || tag == isc_info_svc_timeout) {
            state.more = true;
        } else {
            malformed();
        }
    }
}

QString ServiceManagerName(const QString& server)
{
    return server.trimmed().isEmpty() ? QStringLiteral("service_mgr") : server.trimmed() + QStringLiteral(":service_mgr");
}

ServiceSession::ServiceSession(const ServiceTarget& target)
{
    Status st;
    Xpb spb(fbUtil()->getXpbBuilder(st.get(), IXpbBuilder::SPB_ATTACH, nullptr, 0));
    st.check();
    if (!target.userName.isEmpty())
        spb->insertString(st.get(), isc_spb_user_name, target.userName.toUtf8().constData());
    if (!target.password.isEmpty())
        spb->insertString(st.get(), isc_spb_password, target.password.toUtf8().constData());
    st.check();
    const QByteArray name = ServiceManagerName(target.server).toUtf8();
    // The connection this attachment opens: the sockets that were not there
    // before it.
    const bool remote = !target.server.trimmed().isEmpty();
    const auto before = remote ? OpenSockets() : std::vector<std::pair<int, unsigned long>>();
    IProvider* provider = fbMaster()->getDispatcher();
    service_ = provider->attachServiceManager(st.get(), name.constData(), spb->getBufferLength(st.get()),
                                              spb->getBuffer(st.get()));
    provider->release();
    st.check();
    if (remote) {
        std::set<unsigned long> old;
        for (const auto& s : before)
            old.insert(s.second);
        for (const auto& s : OpenSockets())
            if (!old.count(s.second))
                sockets_.push_back(s);
    }
}

ServiceSession::~ServiceSession()
{
    if (!service_)
        return;
    Status st;
    service_->detach(st.get());
    if (st.failed()) {
        st.clear();
        service_->release();
    }
}

void ServiceSession::start(const std::function<void(Status&, IXpbBuilder*)>& fill)
{
    Status st;
    Xpb spb(fbUtil()->getXpbBuilder(st.get(), IXpbBuilder::SPB_START, nullptr, 0));
    st.check();
    fill(st, spb.get());
    st.check();
    service_->start(st.get(), spb->getBufferLength(st.get()), spb->getBuffer(st.get()));
    st.check();
}

void ServiceSession::read(unsigned char item, const std::function<void(const char*, int)>& onChunk, qint64 maxBytes,
                          qint64 maxMillis)
{
    ServiceReadLimits limits;
    limits.maxBytes = maxBytes;
    limits.maxMillis = maxMillis;
    read(item, onChunk, limits);
}

// One answer, step by step: each round trip asks the service manager for
// the item, telling it to answer within kPollSeconds even with nothing to
// say; each reply is parsed (its pieces handed to onChunk) and its output
// counted; the reading ends when the action has nothing more. The limits
// are checked after each reply that leaves more to read, and a watchdog
// thread covers a server that sends no reply at all. Failure cases, each
// an FbError: the action's own error; a malformed reply; an answer past
// the size limit; an answer not complete within the time limit, or without
// output for longer than the stall limit; a server silent past a limit and
// a short margin, whose connection the watchdog shuts down so that the
// waiting call returns with the watchdog's message rather than the
// network's error.
void ServiceSession::read(unsigned char item, const std::function<void(const char*, int)>& onChunk,
                          const ServiceReadLimits& limits)
{
    std::vector<unsigned char> buffer(ReplyBufferSize(limits));
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    const ReadMessages messages(limits);
    SilenceWatchdog watchdog(limits, sockets_, messages);
    for (;;) {
        const ServiceReplyState reply = QueryOnce(service_, item, onChunk, buffer, watchdog);
        total += reply.bytes;
        const Clock::time_point now = Clock::now();
        if (reply.bytes > 0)
            watchdog.noteOutput(now);
        if (!reply.more)
            break;
        CheckLimits(limits, messages, total, timer, now, watchdog);
    }
}

} // namespace qrv::db
