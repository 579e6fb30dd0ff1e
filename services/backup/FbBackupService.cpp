#include "services/backup/FbBackupService.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/FbService.h"

#include <QByteArray>
#include <ibase.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace Firebird;

namespace qrv::backup {

namespace {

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

void BackupDatabase(const ServiceAccount& account, const QString& databaseFile, const QString& backupFile,
                    const std::function<void(const QString&)>& onLine)
{
    db::ServiceSession service(account);
    service.start([&](db::Status& st, IXpbBuilder* spb) {
        spb->insertTag(st.get(), isc_action_svc_backup);
        spb->insertString(st.get(), isc_spb_dbname, databaseFile.toUtf8().constData());
        spb->insertString(st.get(), isc_spb_bkp_file, backupFile.toUtf8().constData());
        spb->insertTag(st.get(), isc_spb_verbose);
    });
    // The output until the service ends; a failure of the backup arrives as
    // the error of a query. A backup takes as long as the database needs.
    LineSplitter lines(onLine);
    service.read(isc_info_svc_to_eof, [&](const char* data, int length) { lines.feed(data, length); });
    lines.finish();
}

void StreamBackup(const ServiceAccount& account, const QString& databaseFile, int fd,
                  const std::function<void(qint64)>& onBytes, qint64 stallMillis, int replyBytes)
{
    db::ServiceSession service(account);
    service.start([&](db::Status& st, IXpbBuilder* spb) {
        spb->insertTag(st.get(), isc_action_svc_backup);
        spb->insertString(st.get(), isc_spb_dbname, databaseFile.toUtf8().constData());
        // "stdout": the backup comes back in the replies to the output item
        // (no verbose lines then: they would share the stream).
        spb->insertString(st.get(), isc_spb_bkp_file, "stdout");
    });
    qint64 written = 0;
    db::ServiceReadLimits limits;
    limits.stallMillis = stallMillis;
    limits.replyBytes = replyBytes;
    service.read(
        isc_info_svc_to_eof,
        [&](const char* data, int length) {
            while (length > 0) {
                const ssize_t n = ::write(fd, data, static_cast<std::size_t>(length));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    throw db::FbError(QStringLiteral("Impossibile scrivere il file di backup: %1")
                                          .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))),
                                      {}, 0);
                data += n;
                length -= static_cast<int>(n);
                written += n;
            }
            if (onBytes)
                onBytes(written);
        },
        limits);
}

} // namespace qrv::backup
