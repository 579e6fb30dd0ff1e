#pragma once
// Firebird events one attachment listens to: the database's own triggers
// post them at the commit of a change (of the structure, of a look-up
// table), and the server tells every attachment that queued them, on its
// auxiliary connection, with no question asked per statement.
//
// A queueing is answered once, with the counts of the events then: at once
// when a count differs from the one queued with, else at the next post. It
// is queued again with the counts it got. The answer arrives on a thread of
// the client library: there only the counts are taken and a wake-up posted;
// what follows (statements let go, the queueing renewed) runs on the
// attachment's own thread, before its next statement or when it is idle.

#include <QByteArray>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <firebird/Interface.h>

namespace qrv::db {

class AttachmentEvents final
    : public Firebird::IEventCallbackImpl<AttachmentEvents, Firebird::CheckStatusWrapper> {
public:
    // wake: called on the library's thread after an answer (posts work to
    // the attachment's thread; never calls the library).
    AttachmentEvents(const QList<QByteArray>& names, std::function<void()> wake);

    // Queues the events on the attachment and waits, a short while, for the
    // answer given at once: its counts are where changes are counted from.
    // False when the server cannot deliver events (the error is in *why).
    bool start(Firebird::IAttachment* att, QString* why);
    // True when an answer came that was not taken yet.
    bool answered() const { return answers_.load() != taken_; }
    // Takes the answers that came and queues the events again with the
    // counts got (one round trip). False when that failed (*why).
    bool renew(Firebird::IAttachment* att, QString* why);
    // How many answers moved the event at index (atomic, any thread).
    quint64 changes(int index) const { return changes_[static_cast<size_t>(index)].load(); }
    // The attachment goes: no more wake-ups; the queueing is cancelled.
    void stop();

    // IEventCallback
    void addRef() override { ++refs_; }
    int release() override;
    void eventCallbackFunction(unsigned length, const unsigned char* events) override;

private:
    ~AttachmentEvents() override;
    std::vector<unsigned char> block(const std::vector<quint32>& counts) const;
    bool queue(Firebird::IAttachment* att, QString* why);

    QList<QByteArray> names_;
    std::function<void()> wake_;
    std::atomic<int> refs_{1};
    mutable std::mutex mutex_;
    std::condition_variable answeredCv_;
    std::vector<quint32> counts_;  // as last answered (under mutex_)
    bool starting_ = false;        // the answer given at once is awaited
    bool stopped_ = false;
    std::atomic<quint64> answers_{0};
    quint64 taken_ = 0;
    std::unique_ptr<std::atomic<quint64>[]> changes_;
    Firebird::IEvents* queued_ = nullptr;
};

} // namespace qrv::db
