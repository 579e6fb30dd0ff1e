#pragma once
// The test process's own peak resident memory (VmHWM of /proc/self/status),
// to show that a transfer kept its memory small whatever the server sent.

#include <QByteArray>
#include <QFile>

namespace qrv::test {

inline constexpr long long kPeakMemoryBound = 200LL * 1024 * 1024;

// Bytes; 0 when the system does not tell.
inline long long PeakRssBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("VmHWM:"))
            continue;
        const QByteArray kb = line.mid(6).trimmed().split(' ').value(0);
        return kb.toLongLong() * 1024;
    }
    return 0;
}

} // namespace qrv::test
