#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/StatementCache.h"

#include <QByteArray>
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

void Database::open(const ConnectParams& params)
{
    close();
    Status st;
    IXpbBuilder* dpb = makeDpb(st, params);
    const QByteArray name = params.database.toUtf8();
    IProvider* prov = fbMaster()->getDispatcher();
    IAttachment* att = prov->attachDatabase(&st, name.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    dpb->dispose();
    prov->release();
    st.check();
    attachment_ = att;
    ++epoch_;
    params_ = params;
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
}

void Database::close()
{
    if (!attachment_)
        return;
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
    if (p.ddlGeneration != ddlGeneration_) {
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
