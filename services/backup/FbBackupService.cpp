#include "services/backup/FbBackupService.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"

#include <QByteArray>
#include <ibase.h>

#include <memory>
#include <vector>

using namespace Firebird;

namespace qrv::backup {

namespace {

struct XpbDeleter {
    void operator()(IXpbBuilder* b) const
    {
        if (b)
            b->dispose();
    }
};
using Xpb = std::unique_ptr<IXpbBuilder, XpbDeleter>;

// The service attachment, detached (or released) on every way out.
class ServiceHandle {
public:
    explicit ServiceHandle(IService* s) : s_(s) {}
    ~ServiceHandle()
    {
        if (!s_)
            return;
        db::Status st;
        s_->detach(st.get());
        if (st.failed()) {
            st.clear();
            s_->release();
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    IService* operator->() const { return s_; }

private:
    IService* s_;
};

// Splits the service's text into lines; a line cut by the buffer waits for
// its end.
class LineSplitter {
public:
    explicit LineSplitter(const std::function<void(const QString&)>& onLine) : onLine_(onLine) {}
    void feed(const char* data, int length)
    {
        pending_.append(data, length);
        qsizetype start = 0;
        for (qsizetype nl; (nl = pending_.indexOf('\n', start)) >= 0; start = nl + 1)
            emitLine(pending_.mid(start, nl - start));
        pending_.remove(0, start);
    }
    void finish()
    {
        if (!pending_.isEmpty())
            emitLine(pending_);
        pending_.clear();
    }

private:
    void emitLine(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (onLine_)
            onLine_(QString::fromUtf8(line));
    }
    const std::function<void(const QString&)>& onLine_;
    QByteArray pending_;
};

} // namespace

QString ServiceManagerName(const QString& server)
{
    return server.trimmed().isEmpty() ? QStringLiteral("service_mgr") : server.trimmed() + QStringLiteral(":service_mgr");
}

void BackupDatabase(const ServiceAccount& account, const QString& databaseFile, const QString& backupFile,
                    const std::function<void(const QString&)>& onLine)
{
    db::Status st;
    IUtil* util = db::fbUtil();

    Xpb attachSpb(util->getXpbBuilder(st.get(), IXpbBuilder::SPB_ATTACH, nullptr, 0));
    st.check();
    if (!account.userName.isEmpty())
        attachSpb->insertString(st.get(), isc_spb_user_name, account.userName.toUtf8().constData());
    if (!account.password.isEmpty())
        attachSpb->insertString(st.get(), isc_spb_password, account.password.toUtf8().constData());
    st.check();

    const QByteArray managerName = ServiceManagerName(account.server).toUtf8();
    IProvider* provider = db::fbMaster()->getDispatcher();
    IService* raw = provider->attachServiceManager(st.get(), managerName.constData(),
                                                    attachSpb->getBufferLength(st.get()), attachSpb->getBuffer(st.get()));
    provider->release();
    st.check();
    ServiceHandle service(raw);

    Xpb startSpb(util->getXpbBuilder(st.get(), IXpbBuilder::SPB_START, nullptr, 0));
    st.check();
    startSpb->insertTag(st.get(), isc_action_svc_backup);
    startSpb->insertString(st.get(), isc_spb_dbname, databaseFile.toUtf8().constData());
    startSpb->insertString(st.get(), isc_spb_bkp_file, backupFile.toUtf8().constData());
    startSpb->insertTag(st.get(), isc_spb_verbose);
    st.check();
    service->start(st.get(), startSpb->getBufferLength(st.get()), startSpb->getBuffer(st.get()));
    st.check();

    // Reads the output until the service ends (an empty answer); a failure
    // of the backup arrives as the error of a query.
    const unsigned char request[] = {isc_info_svc_to_eof};
    std::vector<unsigned char> buffer(16384);
    LineSplitter lines(onLine);
    for (;;) {
        service->query(st.get(), 0, nullptr, sizeof request, request, static_cast<unsigned>(buffer.size()),
                       buffer.data());
        st.check();
        const unsigned char* p = buffer.data();
        const unsigned char* end = p + buffer.size();
        bool more = false;
        while (p < end && *p != isc_info_end) {
            const unsigned char item = *p++;
            if (item == isc_info_svc_to_eof || item == isc_info_svc_line) {
                if (end - p < 2)
                    break;
                const int length = isc_portable_integer(p, 2);
                p += 2;
                if (length > end - p)
                    break;
                if (length > 0) {
                    lines.feed(reinterpret_cast<const char*>(p), length);
                    more = true;
                }
                p += length;
            } else if (item == isc_info_truncated || item == isc_info_data_not_ready) {
                more = true;
            } else {
                break;
            }
        }
        if (!more)
            break;
    }
    lines.finish();
}

} // namespace qrv::backup
