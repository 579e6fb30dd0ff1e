#include "core/db/AttachmentEvents.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <QString>
#include <chrono>

using namespace Firebird;

namespace qrv::db {

namespace {
// The first answer comes at once, on the auxiliary connection, while the
// queueing's own reply travels on the main one: it is waited for this long
// at most. One that comes later is taken as a change (nothing is missed).
constexpr auto kFirstAnswerWait = std::chrono::milliseconds(2000);
constexpr unsigned char kEventBlockVersion = 1;  // EPB_version1
} // namespace

AttachmentEvents::AttachmentEvents(const QList<QByteArray>& names, std::function<void()> wake)
    : names_(names), wake_(std::move(wake)), counts_(static_cast<size_t>(names.size()), 0),
      changes_(std::make_unique<std::atomic<quint64>[]>(static_cast<size_t>(names.size())))
{
    for (qsizetype i = 0; i < names.size(); ++i)
        changes_[static_cast<size_t>(i)] = 0;
}

AttachmentEvents::~AttachmentEvents() = default;

int AttachmentEvents::release()
{
    if (--refs_ == 0) {
        delete this;
        return 0;
    }
    return 1;
}

std::vector<unsigned char> AttachmentEvents::block(const std::vector<quint32>& counts) const
{
    std::vector<unsigned char> b{kEventBlockVersion};
    for (qsizetype i = 0; i < names_.size(); ++i) {
        const QByteArray& n = names_[i];
        b.push_back(static_cast<unsigned char>(n.size()));
        b.insert(b.end(), n.begin(), n.end());
        const quint32 c = counts[static_cast<size_t>(i)];
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<unsigned char>((c >> (8 * k)) & 0xff));
    }
    return b;
}

bool AttachmentEvents::queue(IAttachment* att, QString* why)
{
    std::vector<unsigned char> b;
    {
        std::lock_guard lock(mutex_);
        b = block(counts_);
    }
    if (queued_) {
        queued_->release();
        queued_ = nullptr;
    }
    sqlTrace("queue events", "");
    Status st;
    IEvents* e = att->queEvents(&st, this, static_cast<unsigned>(b.size()), b.data());
    if (st.failed()) {
        if (why)
            *why = FbError::fromStatus(st.get()).message();
        return false;
    }
    queued_ = e;
    return true;
}

bool AttachmentEvents::start(IAttachment* att, QString* why)
{
    {
        std::lock_guard lock(mutex_);
        starting_ = true;
    }
    const quint64 before = answers_.load();
    bool ok = queue(att, why);
    bool atOnce = false;
    {
        std::unique_lock lock(mutex_);
        if (ok)
            atOnce = answeredCv_.wait_for(lock, kFirstAnswerWait, [&] { return answers_.load() != before; });
        starting_ = false;
        taken_ = answers_.load();
    }
    // The answer spent the queueing: queued again with the counts it gave.
    if (atOnce)
        ok = queue(att, why);
    return ok;
}

bool AttachmentEvents::renew(IAttachment* att, QString* why)
{
    taken_ = answers_.load();
    return queue(att, why);
}

void AttachmentEvents::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    if (queued_) {
        // An answered queueing is spent; one still waiting is cancelled
        // (refused once the attachment is gone: nothing more to do).
        if (!answered()) {
            Status st;
            queued_->cancel(&st);
            if (!st.failed())
                queued_ = nullptr;
        }
        if (queued_)
            queued_->release();
        queued_ = nullptr;
    }
}

void AttachmentEvents::eventCallbackFunction(unsigned length, const unsigned char* events)
{
    std::lock_guard lock(mutex_);
    // An empty block tells that a queueing was let go (cancelled, or
    // released once answered): no answer.
    if (stopped_ || length == 0 || !events)
        return;
    // The block as queued, with the counts of now.
    size_t p = 1;
    for (size_t i = 0; i < counts_.size() && p < length; ++i) {
        const size_t nameLength = events[p];
        p += 1 + nameLength;
        if (p + 4 > length)
            break;
        const quint32 c = static_cast<quint32>(events[p]) | static_cast<quint32>(events[p + 1]) << 8
                          | static_cast<quint32>(events[p + 2]) << 16 | static_cast<quint32>(events[p + 3]) << 24;
        p += 4;
        if (c != counts_[i] && !starting_)
            ++changes_[i];
        counts_[i] = c;
    }
    ++answers_;
    answeredCv_.notify_all();
    if (!starting_ && wake_)
        wake_();
}

} // namespace qrv::db
