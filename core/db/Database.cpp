#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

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
    st.check();
    return dpb;
}
} // namespace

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

} // namespace qrv::db
