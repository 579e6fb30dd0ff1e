#include "core/db/Database.h"
#include "core/db/AttachmentEvents.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/StatementCache.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <ibase.h>

using namespace Firebird;

namespace qrv::db {

namespace {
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
}

QString Database::composeName(const QString& server, const QString& path)
{
    return server.isEmpty() ? path : server + QLatin1Char(':') + path;
}

namespace {
IAttachment* attach(const ConnectParams& params)
{
    Status st;
    IXpbBuilder* dpb = makeDpb(st, params);
    const QByteArray name = params.database.toUtf8();
    IProvider* prov = fbMaster()->getDispatcher();
    IAttachment* att = prov->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    prov->release();
    st.check();
    return att;
}
} // namespace

void Database::open(const ConnectParams& params)
{
    close();
    attachment_ = attach(params);
    ++epoch_;
    params_ = params;
    if (startEvents())
        return;
    // A failed queueing of events may take the connection with it (measured
    // with a server that cannot open its auxiliary port): attached again,
    // without events.
    Status st;
    attachment_->ping(&st);
    if (!st.failed())
        return;
    attachment_->release();
    attachment_ = nullptr;
    ++epoch_;
    attachment_ = attach(params);
    ++epoch_;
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
    attachment_ = att;
    ++epoch_;
    params_ = params;
    startEvents();
}

void Database::close()
{
    if (!attachment_)
        return;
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
    const FbError e = FbError::fromStatus(st.get());
    st.clear();
    if (e.isConnectionLost())
        return false;
    throw e;
}

void Database::listenTo(const QList<QByteArray>& events)
{
    listened_ = {QByteArray(kStructureEvent)};
    for (const QByteArray& e : events)
        if (!listened_.contains(e))
            listened_ << e;
}

bool Database::startEvents()
{
    eventsFailure_.clear();
    statements_->setKeeping(true);
    if (listened_.isEmpty())
        return true;
    if (!wakeContext_ && QCoreApplication::instance())
        wakeContext_ = std::make_unique<QObject>();
    std::function<void()> wake;
    if (QObject* context = wakeContext_.get()) {
        // On the client library's thread: only a wake-up is posted to the
        // thread that made this object, which takes the change in.
        wake = [this, context] {
            QMetaObject::invokeMethod(
                context,
                [this] {
                    try {
                        followChanges();
                    } catch (const std::exception& e) {
                        qWarning("database events: %s", e.what());
                    }
                },
                Qt::QueuedConnection);
        };
    }
    auto* events = new AttachmentEvents(listened_, std::move(wake));
    QString why;
    if (!events->start(attachment_, &why)) {
        events->stop();
        events->release();
        // Nothing tells this attachment what others change: nothing is
        // kept beyond the query that prepared it.
        eventsFailure_ = why.isEmpty() ? QStringLiteral("events not delivered") : why;
        statements_->setKeeping(false);
        qWarning("database events not delivered, statements are not kept: %s", qPrintable(eventsFailure_));
        return false;
    }
    events_ = events;
    structureSeen_ = events_->changes(0);
    return true;
}

void Database::stopEvents()
{
    if (!events_)
        return;
    AttachmentEvents* events = events_;
    events_ = nullptr;
    events->stop();
    events->release();
}

quint64 Database::changes(const QByteArray& event) const
{
    const qsizetype i = listened_.indexOf(event);
    if (!events_ || i < 0)
        return (quint64{1} << 63) | ++fallbackStamp_;
    return (epoch_ << 32) | (events_->changes(static_cast<int>(i)) & 0xffffffffu);
}

void Database::followChanges()
{
    if (!events_ || !events_->answered())
        return;
    const quint64 structure = events_->changes(0);
    if (structure != structureSeen_) {
        structureSeen_ = structure;
        statements_->structureChanged();
    }
    QString why;
    if (!events_->renew(attachment_, &why)) {
        // The attachment is gone or refuses: from here on as without events.
        stopEvents();
        eventsFailure_ = why;
        statements_->structureChanged();
        statements_->setKeeping(false);
    }
}

namespace {
// Called by the engine before it shuts down; a non-zero answer at the
// confirmation step cancels the shutdown.
int refuseSignalShutdown(const int reason, const int mask, void*)
{
    return (mask & fb_shut_confirmation) && reason == fb_shutrsn_signal ? 1 : 0;
}
} // namespace

bool KeepConnectionsOnSignals()
{
    ISC_STATUS_ARRAY status{};
    return fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr) == 0;
}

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
    if (p.ddlGeneration != ddlGeneration_ || !keeping_) {
        free(p);
        return;
    }
    std::list<std::pair<QByteArray, PreparedStatement>> dropped;
    {
        std::lock_guard lock(mutex_);
        kept_.emplace_front(sql, std::move(p));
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
        if (st.failed())
            p.stmt->release();
        p.stmt = nullptr;
    }
}

} // namespace qrv::db
