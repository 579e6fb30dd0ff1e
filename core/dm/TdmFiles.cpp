#include "core/dm/TdmFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qrv {

bool FileInUse(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QFileInfo info(fileName);
    if (!info.exists())
        return false;

    // The office suite marks a document it has open with a lock file beside it.
    if (QFileInfo::exists(info.absolutePath() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#')))
        return true;

    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool inUse = false;
    // A record lock of any process (open-file-description locks see the
    // locks of this process too).
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        inUse = true;
    // A whole-file lock.
    if (!inUse) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            inUse = true;
        else
            ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return inUse;
}

bool TdmFiles::IsFileInUse(const QString& fileName) const { return FileInUse(fileName); }

} // namespace qrv
