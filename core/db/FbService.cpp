#include "core/db/FbService.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <QElapsedTimer>
#include <ibase.h>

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

} // namespace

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
    IProvider* provider = fbMaster()->getDispatcher();
    service_ = provider->attachServiceManager(st.get(), name.constData(), spb->getBufferLength(st.get()),
                                              spb->getBuffer(st.get()));
    provider->release();
    st.check();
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
    std::vector<unsigned char> buffer(16384);
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    for (;;) {
        if ((maxMillis > 0 && timer.elapsed() > maxMillis) || (maxBytes > 0 && total > maxBytes))
            throw FbError(QStringLiteral("Il servizio del database non ha terminato la risposta."), {}, 0);
        Status st;
        const unsigned char request[] = {item};
        service_->query(st.get(), 0, nullptr, sizeof request, request, static_cast<unsigned>(buffer.size()),
                        buffer.data());
        st.check();
        const unsigned char* p = buffer.data();
        const unsigned char* end = p + buffer.size();
        bool more = false;
        while (p < end && *p != isc_info_end) {
            const unsigned char tag = *p++;
            if (tag == item) {
                if (end - p < 2)
                    break;
                const int length = isc_portable_integer(p, 2);
                p += 2;
                if (length > end - p)
                    break;
                if (length > 0) {
                    onChunk(reinterpret_cast<const char*>(p), length);
                    total += length;
                    more = true;
                }
                p += length;
            } else if (tag == isc_info_truncated || tag == isc_info_data_not_ready) {
                more = true;
            } else {
                break;
            }
        }
        if (!more)
            return;
    }
}

} // namespace qrv::db
