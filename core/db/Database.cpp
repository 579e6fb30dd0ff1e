/*
 * Holds one Firebird attachment together with its prepared statements and its news of changes made
 * by others. open() and create() attach, advance epoch_ and start listening; close() and drop()
 * stop listening and free the statements before the attachment goes. News reaches followChanges()
 * either by a direct call or through Wake, which queues it to the owner's event loop. From there
 * the statement cache is emptied or switched on and off, and in the idle case live queries and
 * transactions of the same thread let go of what they hold.
 */
#include "core/db/Database.h"
#include "core/db/AttachmentEvents.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/StatementCache.h"
#include "core/db/Transaction.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <ibase.h>

using namespace Firebird;

namespace qrv::db {

namespace {
// The caller owns the builder and must dispose of it. Empty credentials are left out rather than
// sent as empty strings, and forced writes are sent only when the caller asks for On or Off.
IXpbBuilder* makeDpb(Status& st, const ConnectParams& p)
{
    IXpbBuilder* dpb = fbUtil()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    st.check();
    if (!p.userName.isEmpty())
        dpb->insertString(&st, isc_dpb_user_name, p.userName.toUtf8().constData());
    if (!p.password.isEmpty())
        dpb->insertString(&st, isc_dpb_password, p.password.toUtf8().constData());
    if (!p.role.isEmpty())
        dpb->insertString(&st, isc_dpb_sql_role_name, p.role.toUtf8().constData());
    // The connection's character set matches the toUtf8() conversions used for text passed to the
    // engine.
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    if (p.forcedWrites != ConnectParams::ForcedWrites::Keep)
        dpb->insertInt(&st, isc_dpb_force_write, p.forcedWrites == ConnectParams::ForcedWrites::On ? 1 : 0);
    st.check();
    return dpb;
}
} // namespace

Database::Database() : statements_(std::make_unique<StatementCache>()) {}

Database::~Database()
{
    try {
        close();
    } catch (...) {
    }
    // A query or transaction that outlives this object no longer tells it
    // that it goes.
    std::lock_guard lock(liveMutex_);
    for (const auto& entry : queries_)
        entry.first->adopted_ = false;
    for (const auto& entry : transactions_)
        entry.first->adopted_ = false;
}

QString Database::composeName(const QString& server, const QString& path)
{
    return server.isEmpty() ? path : server + QLatin1Char(':') + path;
}

IAttachment* attachDatabase(const ConnectParams& params)
{
    Status st;
    IXpbBuilder* dpb = makeDpb(st, params);
    const QByteArray name = params.database.toUtf8();
    IProvider* prov = fbMaster()->getDispatcher();
    IAttachment* att = prov->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    // The builder and the provider are given back before the status is checked, because check()
    // throws on a failed attach and would skip them.
    dpb->dispose();
    prov->release();
    st.check();
    return att;
}

void Database::open(const ConnectParams& params)
{
    close();
    // Stored before attaching, since startEvents() opens the listening connection with params_. If
    // the attach throws, params_ already holds the new values while attachment_ is null.
    params_ = params;
    attachment_ = attachDatabase(params);
    ++epoch_;
    startEvents();
    waitEvents();
}

void Database::create(const ConnectParams& params, int pageSize)
{
    close();
    Status st;
    IXpbBuilder* dpb = makeDpb(st, params);
    dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    dpb->insertString(&st, isc_dpb_set_db_charset, "UTF8");
    st.check();
    const QByteArray name = params.database.toUtf8();
    IProvider* prov = fbMaster()->getDispatcher();
    IAttachment* att = prov->createDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    prov->release();
    st.check();
    // Members are set only once creation has succeeded; a failure leaves this object closed, with
    // its earlier params_.
    attachment_ = att;
    ++epoch_;
    params_ = params;
    startEvents();
    waitEvents();
}

void Database::close()
{
    if (!attachment_)
        return;
    // Listening stops first, so no wake-up arrives halfway through. The kept statements are freed
    // while their attachment still exists.
    stopEvents();
    statements_->clear();
    Status st;
    attachment_->detach(&st);
    if (st.failed()) {
        // Detach refused (open transactions): release the handle all the same.
        st.clear();
        attachment_->release();
    }
    attachment_ = nullptr;
    ++epoch_;
}

void Database::drop()
{
    if (!attachment_)
        return;
    stopEvents();
    statements_->clear();
    Status st;
    attachment_->dropDatabase(&st);
    // A refused drop throws here, with attachment_ still held and epoch_ not moved.
    st.check();
    attachment_ = nullptr;
    ++epoch_;
}

IAttachment* Database::attachment() const
{
    if (!attachment_)
        throw DbUsageError("database not open");
    return attachment_;
}

bool Database::isAlive() const
{
    if (!attachment_)
        return false;
    Status st;
    attachment_->ping(&st);
    if (!st.failed())
        return true;
    // The error is copied out before the status is cleared. Only a lost connection counts as "not
    // alive"; anything else is thrown, so that a caller does not reconnect for an unrelated
    // failure.
    const FbError e = FbError::fromStatus(st.get());
    st.clear();
    if (e.isConnectionLost())
        return false;
    throw e;
}

void Database::listenTo(const QList<QByteArray>& events)
{
    // The structure event takes index 0, which followChanges() relies on when it reads changes(0).
    // Duplicates are skipped, so each name has one index.
    listened_ = {QByteArray(kStructureEvent)};
    for (const QByteArray& e : events)
        if (!listened_.contains(e))
            listened_ << e;
}

// What the listening thread posts to the thread that made this object: a
// wake-up, when that thread runs an event loop (none is posted while one
// is on its way).
struct Database::Wake {
    std::mutex mutex;
    std::unique_ptr<QObject> context;  // lives in the owner's thread
    Database* db = nullptr;
    std::atomic<bool> posted{false};

    void post()
    {
        std::lock_guard lock(mutex);
        // exchange() lets one caller through while a wake-up is pending: ten events in a row queue
        // a single call. A null context means that there was no application object or that
        // listening has been stopped.
        if (!context || posted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            context.get(),
            [this] {
                // Cleared before the changes are read, so an event arriving during followChanges()
                // queues another wake-up instead of being lost.
                posted = false;
                try {
                    // Exceptions end here, as they must not travel through Qt's event loop.
                    db->followChanges(true);
                } catch (const std::exception& e) {
                    qWarning("database events: %s", e.what());
                }
            },
            Qt::QueuedConnection);
    }
};

void Database::startEvents()
{
    hearingSeen_ = false;
    sessionSeen_ = 0;
    letGoWhenIdle_ = false;
    statements_->setKeeping(true);
    if (listened_.isEmpty())
        return;
    // Nothing is kept until the others are heard.
    statements_->setKeeping(false);
    wake_ = std::make_shared<Wake>();
    wake_->db = this;
    // Created on the opening thread, which is therefore the thread where queued wake-ups run.
    if (QCoreApplication::instance())
        wake_->context = std::make_unique<QObject>();
    // The callback holds its own share of Wake, so a late call still finds the mutex after wake_
    // has been reset.
    events_ = AttachmentEvents::start(params_, listened_, bounds_, [wake = wake_] { wake->post(); });
}

void Database::waitEvents()
{
    if (!events_)
        return;
    // A timeout is not an error: the open goes on with keeping switched off, and a later
    // followChanges() switches it on once the others are heard.
    if (!events_->waitHearing(bounds_.setup))
        qWarning("database events not heard yet, statements are not kept: %s", qPrintable(events_->why()));
    followChanges(false);
}

void Database::stopEvents()
{
    if (wake_) {
        // The context is taken under the lock but destroyed after it is released. Its destruction
        // also discards wake-ups still queued, which point at the Wake and the Database.
        std::unique_ptr<QObject> context;
        {
            std::lock_guard lock(wake_->mutex);
            context = std::move(wake_->context);
        }
        wake_.reset();
    }
    if (events_) {
        events_->stop();
        events_.reset();
    }
    hearingSeen_ = false;
}

bool Database::eventsDelivered() const { return events_ && events_->hearing(); }

QString Database::eventsFailure() const
{
    if (!events_)
        return listened_.isEmpty() ? QString() : QStringLiteral("not listening");
    return events_->why();
}

quint64 Database::changes(const QByteArray& event) const
{
    const qsizetype i = listened_.indexOf(event);
    // With the others unheard, or for a name not listened to, the answer is a fresh stamp with bit
    // 63 set. Heard answers keep that bit clear, so the two kinds cannot be equal.
    if (!events_ || i < 0 || !events_->hearing())
        return (quint64{1} << 63) | ++fallbackStamp_;
    // The attach, the session of listening and the event's changes: any
    // of them moved gives another number.
    const quint64 where = (epoch_ << 20) ^ events_->session();
    // The upper half tells where the count was taken, the lower half is the count. With epoch 1,
    // session 2 and 5 changes, where is 1048576 ^ 2 = 1048578, and the result is 1048578 * 2^32 +
    // 5.
    return ((where & 0x7fffffffu) << 32) | (events_->changes(static_cast<int>(i)) & 0xffffffffu);
}

void Database::followChanges() { followChanges(false); }

// In steps: the others not heard (any more): nothing kept; heard again (or
// for the first time): what was prepared before is not used again; a change
// of structure announced: let go (at once what this thread holds idle, the
// rest when it is idle).
void Database::followChanges(bool idle)
{
    if (!events_ || !attachment_)
        return;
    if (!events_->hearing()) {
        // Acts on the passage from heard to unheard; later calls while still deaf return without
        // logging or clearing again.
        if (hearingSeen_) {
            hearingSeen_ = false;
            statements_->setKeeping(false);
            statements_->structureChanged();
            qWarning("database events not heard, statements are not kept: %s", qPrintable(events_->why()));
        }
        return;
    }
    const quint64 session = events_->session();
    const quint64 structure = events_->changes(0);
    if (!hearingSeen_ || session != sessionSeen_) {
        if (sessionSeen_ != 0)
            qInfo("database events heard again");
        hearingSeen_ = true;
        sessionSeen_ = session;
        // Changes made while deaf cannot be counted, so the present count becomes the new baseline
        // and everything prepared earlier is dropped. Keeping is switched on last.
        structureSeen_ = structure;
        statements_->structureChanged();
        statements_->setKeeping(true);
        return;
    }
    if (structure != structureSeen_) {
        structureSeen_ = structure;
        letGo(idle);
    } else if (idle && letGoWhenIdle_) {
        // Finishes a change taken in earlier by a call before a statement, when only the cache
        // could be let go.
        letGo(true);
    }
}

// A change of structure announced: the kept statements let go now; when
// idle, also what live queries and quiet transactions hold on the server.
void Database::letGo(bool idle)
{
    statements_->structureChanged();
    letGoWhenIdle_ = !idle;
    if (!idle)
        return;
    // Pointers are copied under the lock and used after it: forget() takes the same mutex, which
    // is not recursive, so a let-go leading there would deadlock. Objects made by other threads
    // are left alone, as those threads may be using them.
    std::vector<Query*> queries;
    std::vector<Transaction*> transactions;
    {
        const std::thread::id here = std::this_thread::get_id();
        std::lock_guard lock(liveMutex_);
        for (const auto& [q, thread] : queries_)
            if (thread == here)
                queries.push_back(q);
        for (const auto& [t, thread] : transactions_)
            if (thread == here)
                transactions.push_back(t);
    }
    for (Query* q : queries)
        q->letGo();
    for (Transaction* t : transactions) {
        // Caught one by one, so that a transaction that fails to end does not keep the rest from
        // being tried.
        try {
            t->endIfQuiet();
        } catch (const std::exception& e) {
            qWarning("database events: a transaction not ended: %s", e.what());
        }
    }
}

void Database::adopt(Query* q)
{
    std::lock_guard lock(liveMutex_);
    // Records the calling thread, which letGo() later compares with its own. emplace() leaves an
    // existing entry as it is, so adopting twice keeps the first thread.
    queries_.emplace(q, std::this_thread::get_id());
}

void Database::forget(Query* q)
{
    std::lock_guard lock(liveMutex_);
    queries_.erase(q);
}

void Database::adopt(Transaction* t)
{
    std::lock_guard lock(liveMutex_);
    transactions_.emplace(t, std::this_thread::get_id());
}

void Database::forget(Transaction* t)
{
    std::lock_guard lock(liveMutex_);
    transactions_.erase(t);
}

namespace {
// Called by the engine before it shuts down; a non-zero answer at the
// confirmation step cancels the shutdown.
int refuseSignalShutdown(const int reason, const int mask, void*)
{
    // Refuses only when both hold: the engine is asking for confirmation and the reason is a
    // signal. Other shutdowns get 0 and go ahead.
    return (mask & fb_shut_confirmation) && reason == fb_shutrsn_signal ? 1 : 0;
}
} // namespace

bool KeepConnectionsOnSignals()
{
    ISC_STATUS_ARRAY status{};
    return fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr) == 0;
}

// The statement leaves the cache with the caller, so two queries with the same text never share
// one. Equal texts may be kept several times; the one given back last is found first.
std::optional<PreparedStatement> StatementCache::take(const QByteArray& sql)
{
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->first == sql) {
            PreparedStatement p = std::move(it->second);
            kept_.erase(it);
            return p;
        }
    return std::nullopt;
}

void StatementCache::give(const QByteArray& sql, PreparedStatement&& p)
{
    // A statement prepared before the last change of structure carries an older generation and is
    // freed instead of kept, as is any statement returned while keeping is off.
    if (p.ddlGeneration != ddlGeneration_ || !keeping_) {
        free(p);
        return;
    }
    std::list<std::pair<QByteArray, PreparedStatement>> dropped;
    {
        std::lock_guard lock(mutex_);
        kept_.emplace_front(sql, std::move(p));
        // New entries go in front, so the ones dropped from the back were given back longest ago.
        // They are freed after the lock is released, to keep engine calls out of it.
        while (kept_.size() > kMaxKept)
            dropped.splice(dropped.end(), kept_, std::prev(kept_.end()));
    }
    for (auto& d : dropped)
        free(d.second);
}

void StatementCache::clear()
{
    std::list<std::pair<QByteArray, PreparedStatement>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(kept_);
    }
    for (auto& d : dropped)
        free(d.second);
}

void StatementCache::structureChanged()
{
    // Clearing reaches only the statements in the cache; the new generation catches those out with
    // queries, which give() will then free. With generation 4 becoming 5, a statement stamped 4 is
    // not kept again.
    ++ddlGeneration_;
    clear();
}

size_t StatementCache::size() const
{
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void StatementCache::free(PreparedStatement& p)
{
    if (p.outMeta) {
        p.outMeta->release();
        p.outMeta = nullptr;
    }
    if (p.stmt) {
        Status st;
        p.stmt->free(&st);
        // A successful free() also gives up the interface, so release() is called only after a
        // failure. Both pointers are nulled, which makes a second call do nothing.
        if (st.failed())
            p.stmt->release();
        p.stmt = nullptr;
    }
}

} // namespace qrv::db
