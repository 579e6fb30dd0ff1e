#include "core/db/AttachmentEvents.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <QByteArray>
#include <deque>
#include <ibase.h>
#include <pthread.h>
#include <signal.h>

using namespace Firebird;

namespace qrv::db {

namespace {

constexpr unsigned char kEventBlockVersion = 1;  // EPB_version1
// The event of the channel's check: never posted, so a queueing of it with
// count 0 is answered at once, over the auxiliary connection.
const QByteArray kCheckEvent = QByteArrayLiteral("QRV_ASCOLTO");
// Bounds of this thread's own steps on the network (its owner never waits
// for them): the first queueing of a session includes the connect to the
// server's events port, which the system may retry for two minutes.
constexpr auto kStepBound = std::chrono::seconds(30);
constexpr auto kFirstQueueingBound = std::chrono::seconds(150);
constexpr auto kDetachBound = std::chrono::seconds(5);
// Time the check itself takes on this thread (its queueing), allowed beyond
// its bounds before the owner counts the channel silent.
constexpr auto kCheckMargin = std::chrono::seconds(1);
// How long stop() waits for the thread before leaving it to end alone.
constexpr auto kStopWait = std::chrono::seconds(2);

// A signal whose handler does nothing: sent to this object's thread by
// stop(), it breaks off a connect the client library is waiting in (the
// connect fails with EINTR; the library's reads and writes go on after
// it). 0 when the signal is taken by someone else.
int interruptSignal()
{
    static const int signal = [] {
        const int s = SIGRTMIN + 5;
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            return 0;
        struct sigaction a {};
        a.sa_handler = [](int) {};
        sigemptyset(&a.sa_mask);
        a.sa_flags = 0;  // no SA_RESTART: the connect is broken off
        return ::sigaction(s, &a, nullptr) == 0 ? s : 0;
    }();
    return signal;
}

// The listening connection's parameters: the workstation's, leaving the
// file's settings alone.
ConnectParams eventsParams(ConnectParams params)
{
    params.forcedWrites = ConnectParams::ForcedWrites::Keep;
    return params;
}

} // namespace

// Where the answers of one session's queueing arrive (on the client
// library's thread) and this object's thread waits for them.
struct AttachmentEvents::Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<unsigned char> answer;  // the last answer not taken yet
    bool answered = false;
    bool lost = false;  // an empty answer: the auxiliary connection is gone
    bool stop = false;
};

// One queueing: answered once, then let go. An empty call from the library
// is the channel lost, unless the queueing was answered or let go first
// (releasing or cancelling a queueing calls it empty as well).
struct AttachmentEvents::Queueing final : IEventCallbackImpl<Queueing, CheckStatusWrapper> {
    enum State { Waiting, Answered, LetGo };
    explicit Queueing(std::shared_ptr<Inbox> in) : inbox(std::move(in)) {}

    void addRef() override { ++refs; }
    int release() override
    {
        if (--refs == 0) {
            delete this;
            return 0;
        }
        return 1;
    }
    void eventCallbackFunction(unsigned length, const unsigned char* events) override
    {
        const bool empty = length == 0 || !events;
        int expected = Waiting;
        if (!state.compare_exchange_strong(expected, empty ? LetGo : Answered))
            return;
        {
            std::lock_guard lock(inbox->m);
            if (empty) {
                inbox->lost = true;
            } else {
                inbox->answer.assign(events, events + length);
                inbox->answered = true;
            }
        }
        inbox->cv.notify_all();
    }

    std::atomic<int> refs{1};
    std::shared_ptr<Inbox> inbox;
    std::atomic<int> state{Waiting};
    IEvents* events = nullptr;  // this object's thread only
};

// Bounds each step of the thread on the network: past its bound, the
// step's attachment is closed under it (the step fails at once).
class AttachmentEvents::Watch {
public:
    // A step of the thread on the network, bounded.
    class Step {
    public:
        Step(Watch& watch, IAttachment* att, Clock::duration bound) : watch_(watch) { watch_.begin(att, bound); }
        ~Step() { watch_.end(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        Watch& watch_;
    };

    Watch() : thread_([this] { run(); }) {}
    ~Watch()
    {
        {
            std::lock_guard lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
        drop();
    }
    void begin(IAttachment* att, Clock::duration bound)
    {
        std::lock_guard lock(m_);
        drop();
        att_ = att;
        if (att_)
            att_->addRef();
        deadline_ = Clock::now() + bound;
        active_ = true;
        cv_.notify_all();
    }
    void end()
    {
        std::lock_guard lock(m_);
        active_ = false;
        drop();
    }
    // Closes the step's attachment now (stop()).
    void breakOff()
    {
        std::lock_guard lock(m_);
        if (active_)
            abort();
    }

private:
    void run()
    {
        std::unique_lock lock(m_);
        while (!quit_) {
            if (!active_) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && active_ && Clock::now() >= deadline_) {
                abort();
                active_ = false;
            }
        }
    }
    void abort()
    {
        if (!att_)
            return;
        Status st;
        att_->cancelOperation(&st, fb_cancel_abort);
    }
    void drop()
    {
        if (att_)
            att_->release();
        att_ = nullptr;
    }

    std::mutex m_;
    std::condition_variable cv_;
    IAttachment* att_ = nullptr;
    Clock::time_point deadline_;
    bool active_ = false;
    bool quit_ = false;
    std::thread thread_;
};

std::shared_ptr<AttachmentEvents> AttachmentEvents::start(const ConnectParams& params,
                                                          const QList<QByteArray>& names,
                                                          const ListeningBounds& bounds, std::function<void()> told)
{
    interruptSignal();
    std::shared_ptr<AttachmentEvents> events(new AttachmentEvents(params, names, bounds, std::move(told)));
    events->watch_ = std::make_unique<Watch>();
    // The thread owns the object as well: left alone by stop(), it ends
    // by itself.
    events->thread_ = std::thread([self = events] { self->run(); });
    return events;
}

AttachmentEvents::AttachmentEvents(const ConnectParams& params, const QList<QByteArray>& names,
                                   const ListeningBounds& bounds, std::function<void()> told)
    : params_(eventsParams(params)), names_(names), bounds_(bounds), told_(std::move(told)),
      changes_(std::make_unique<std::atomic<quint64>[]>(static_cast<size_t>(names.size())))
{
    for (qsizetype i = 0; i < names.size(); ++i)
        changes_[static_cast<size_t>(i)] = 0;
}

AttachmentEvents::~AttachmentEvents()
{
    if (thread_.joinable())
        thread_.detach();
}

bool AttachmentEvents::waitHearing(std::chrono::milliseconds wait) const
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return established_.load() || tried_ || ended_ || stopping(); });
    return hearing();
}

bool AttachmentEvents::hearing() const
{
    if (!established_.load() || stopping())
        return false;
    const auto heard = Clock::time_point(Clock::duration(lastHeard_.load()));
    return Clock::now() - heard <= bounds_.silence + bounds_.answer + kCheckMargin;
}

QString AttachmentEvents::why() const
{
    if (hearing())
        return {};
    std::lock_guard lock(mutex_);
    if (!why_.isEmpty())
        return why_;
    return established_.load() ? QStringLiteral("the check of the events' connection got no answer")
                               : QStringLiteral("listening to the events has not begun yet");
}

void AttachmentEvents::setWhy(const QString& why)
{
    std::lock_guard lock(mutex_);
    why_ = why;
}

void AttachmentEvents::tell()
{
    if (!stopping() && told_)
        told_();
}

void AttachmentEvents::stop()
{
    if (stopping_.exchange(true))
        return;
    {
        std::lock_guard lock(mutex_);
        if (inbox_) {
            std::lock_guard in(inbox_->m);
            inbox_->stop = true;
            inbox_->cv.notify_all();
        }
        changed_.notify_all();
    }
    watch_->breakOff();
    // Waits a while for the thread, breaking off a connect it may wait in.
    const auto until = Clock::now() + kStopWait;
    std::unique_lock lock(mutex_);
    while (!ended_ && Clock::now() < until) {
        if (const int s = interruptSignal())
            ::pthread_kill(thread_.native_handle(), s);
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    const bool ended = ended_;
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();  // it ends by itself, the object kept alive by it
}

void AttachmentEvents::run()
{
    while (!stopping()) {
        serve();
        std::unique_lock lock(mutex_);
        tried_ = true;
        changed_.notify_all();
        if (stopping())
            break;
        // A pause before the next try, broken off by stop().
        changed_.wait_for(lock, bounds_.retry, [&] { return stopping(); });
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

IAttachment* AttachmentEvents::attach()
{
    sqlTrace("attach for events", "");
    return attachDatabase(params_);
}

// One session: attached, begun (the first answer), then served until the
// channel is lost or silent, or stop(). Its attachment is abandoned at the
// end; the owner is told when a session began and when it ended.
void AttachmentEvents::serve()
{
    IAttachment* att = nullptr;
    try {
        att = attach();
    } catch (const std::exception& e) {
        lost(QString::fromUtf8(e.what()));
        return;
    }
    auto inbox = std::make_shared<Inbox>();
    {
        std::lock_guard lock(mutex_);
        inbox_ = inbox;
        if (stopping())
            inbox->stop = true;
    }
    // The listened events and, last, the check's.
    std::vector<quint32> counts(static_cast<size_t>(names_.size()) + 1, 0);
    if (begin(att, inbox, counts)) {
        tell();
        listen(att, inbox, counts);
        established_ = false;
        tell();
    }
    letGo(att);
    abandon(att);
    std::lock_guard lock(mutex_);
    inbox_.reset();
}

// The first queueing, with count 0, answered at once with the counts of
// now; then the standing queueing. False when the session cannot begin.
bool AttachmentEvents::begin(IAttachment* att, const std::shared_ptr<Inbox>& inbox, std::vector<quint32>& counts)
{
    if (!queue(att, inbox, counts, false, kFirstQueueingBound))
        return false;
    std::unique_lock lock(inbox->m);
    inbox->cv.wait_until(lock, Clock::now() + kStepBound,
                         [&] { return inbox->stop || inbox->lost || inbox->answered; });
    if (!inbox->answered) {
        if (!inbox->stop)
            lost(inbox->lost ? QStringLiteral("the events' connection was lost")
                             : QStringLiteral("the events were queued but never answered"));
        return false;
    }
    inbox->answered = false;
    const std::vector<unsigned char> first = std::move(inbox->answer);
    lock.unlock();
    takeAnswer(first, counts, true);
    letGo(att);
    if (!queue(att, inbox, counts, false, kStepBound))
        return false;
    setWhy({});
    lastLogged_.clear();
    lastHeard_ = Clock::now().time_since_epoch().count();
    {
        std::lock_guard state(mutex_);
        ++session_;
        established_ = true;
        changed_.notify_all();
    }
    return true;
}

// Serves a session: each answer taken and queued again; after a silence,
// the channel checked (the standing queueing cancelled and queued again
// with the check's event at count 0, answered at once). Returns when the
// session ends.
void AttachmentEvents::listen(IAttachment* att, const std::shared_ptr<Inbox>& inbox, std::vector<quint32>& counts)
{
    bool checking = false;
    Clock::time_point checkSent;
    for (;;) {
        const auto heard = Clock::time_point(Clock::duration(lastHeard_.load()));
        const auto next = checking ? checkSent + bounds_.answer : heard + bounds_.silence;
        std::unique_lock lock(inbox->m);
        inbox->cv.wait_until(lock, next, [&] { return inbox->stop || inbox->lost || inbox->answered; });
        if (inbox->stop)
            return;
        if (inbox->lost) {
            lock.unlock();
            lost(QStringLiteral("the events' connection was lost"));
            return;
        }
        if (inbox->answered) {
            inbox->answered = false;
            const std::vector<unsigned char> answer = std::move(inbox->answer);
            lock.unlock();
            lastHeard_ = Clock::now().time_since_epoch().count();
            checking = false;
            takeAnswer(answer, counts, false);
            letGo(att);
            if (!queue(att, inbox, counts, false, kStepBound))
                return;
            continue;
        }
        lock.unlock();
        if (Clock::now() < next)
            continue;
        if (checking) {
            lost(QStringLiteral("the check of the events' connection got no answer"));
            return;
        }
        letGo(att);
        if (!queue(att, inbox, counts, true, kStepBound))
            return;
        checking = true;
        checkSent = Clock::now();
    }
}

// A session that could not begin or ended: why, logged when the reason
// differs from the last one logged (a server that cannot deliver events is
// tried again and again).
void AttachmentEvents::lost(const QString& why)
{
    setWhy(why);
    if (stopping() || why == lastLogged_)
        return;
    lastLogged_ = why;
    qWarning("database events: %s", qPrintable(why));
}

// The block of a queueing: the listened events and the check's, with the
// counts known (the check's at 0 for a check).
std::vector<unsigned char> AttachmentEvents::block(const std::vector<quint32>& counts, bool check) const
{
    std::vector<unsigned char> b{kEventBlockVersion};
    const auto add = [&b](const QByteArray& name, quint32 count) {
        b.push_back(static_cast<unsigned char>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<unsigned char>((count >> (8 * k)) & 0xff));
    };
    for (qsizetype i = 0; i < names_.size(); ++i)
        add(names_[i], counts[static_cast<size_t>(i)]);
    add(kCheckEvent, check ? 0 : counts.back());
    return b;
}

bool AttachmentEvents::queue(IAttachment* att, const std::shared_ptr<Inbox>& inbox, const std::vector<quint32>& counts,
                             bool check, Clock::duration bound)
{
    const std::vector<unsigned char> b = block(counts, check);
    auto* q = new Queueing(inbox);
    Status st;
    IEvents* e = nullptr;
    {
        const Watch::Step step(*watch_, att, bound);
        sqlTrace(check ? "queue events (check)" : "queue events", "");
        e = att->queEvents(&st, q, static_cast<unsigned>(b.size()), b.data());
    }
    if (st.failed()) {
        q->state = Queueing::LetGo;
        q->release();
        const QString why = FbError::fromStatus(st.get()).message();
        lost(why.isEmpty() ? QStringLiteral("the events could not be queued") : why);
        return false;
    }
    q->events = e;
    current_ = q;
    return true;
}

// The counts an answer brings; a listened count that moved is a change
// (not in the first answer of a session: the session itself is one).
void AttachmentEvents::takeAnswer(const std::vector<unsigned char>& events, std::vector<quint32>& counts, bool first)
{
    size_t p = 1;
    bool moved = false;
    for (size_t i = 0; i < counts.size() && p < events.size(); ++i) {
        const size_t nameLength = events[p];
        p += 1 + nameLength;
        if (p + 4 > events.size())
            break;
        const quint32 c = static_cast<quint32>(events[p]) | static_cast<quint32>(events[p + 1]) << 8
                          | static_cast<quint32>(events[p + 2]) << 16 | static_cast<quint32>(events[p + 3]) << 24;
        p += 4;
        if (c != counts[i] && !first && i + 1 < counts.size()) {
            ++changes_[i];
            moved = true;
        }
        counts[i] = c;
    }
    if (moved)
        tell();
}

// The queueing let go before another is made (the library may give a new
// queueing the place of an answered one: releasing the old one later would
// cancel the new). Answered, it is released; waiting, cancelled. A round
// trip either way.
void AttachmentEvents::letGo(IAttachment* att)
{
    Queueing* q = current_;
    current_ = nullptr;
    if (!q)
        return;
    const bool waiting = q->state.exchange(Queueing::LetGo) == Queueing::Waiting;
    if (q->events) {
        const Watch::Step step(*watch_, att, kStepBound);
        if (waiting) {
            Status st;
            q->events->cancel(&st);
            if (st.failed())
                q->events->release();
        } else {
            q->events->release();
        }
    }
    q->release();
}

// The session's attachment let go: detached when it answers within its
// bound, else closed under the detach.
void AttachmentEvents::abandon(IAttachment* att)
{
    const Watch::Step step(*watch_, att, kDetachBound);
    sqlTrace("detach events", "");
    Status st;
    att->detach(&st);
    if (st.failed())
        att->release();
}

} // namespace qrv::db
