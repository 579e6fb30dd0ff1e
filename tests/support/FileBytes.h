#pragma once
// A file's bytes for comparisons in tests.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qrv::test {

// The file's bytes; "<missing>" when it cannot be read, so that a missing
// file never equals an empty one.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

} // namespace qrv::test
