#pragma once
// Packages and program folders of the update tests: a zip archive written
// with the permissions of its members (and a member's declared size made to
// lie), the package's description naming its version, and a folder's
// snapshot to compare before and after.

#include "signing/SigningFixtures.h"

#include "shell/UpdatePackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <vector>

namespace updtest {

struct ZipEntry {
    QString name;
    QByteArray data;
    int mode = 0644;
};

// The package's description naming the version.
inline ZipEntry Manifest(const QByteArray& version)
{
    return {QString::fromLatin1(qrv::kPackageManifest), "[PACKAGE]\r\nVERSION=" + version + "\r\n"};
}

inline void MakeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z);
    for (const ZipEntry& e : entries) {
        if (e.name.endsWith('/')) {
            ASSERT_GE(zip_dir_add(z, e.name.toUtf8().constData(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t idx = zip_file_add(z, e.name.toUtf8().constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << e.name.toStdString();
        zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100000 | e.mode) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Sets the uncompressed size the headers of the archive (the local and the
// central one) declare for a member to size.
inline QByteArray WithDeclaredSize(QByteArray zip, const QByteArray& member, quint32 size)
{
    const auto u16 = [&zip](qsizetype at) { return int(uchar(zip[at])) | int(uchar(zip[at + 1])) << 8; };
    const auto patch = [&](const char* signature, int nameLength, int name, int sizeField) {
        for (qsizetype p = zip.indexOf(signature); p >= 0; p = zip.indexOf(signature, p + 4)) {
            if (zip.mid(p + name, u16(p + nameLength)) != member)
                continue;
            for (int b = 0; b < 4; ++b)
                zip[p + sizeField + b] = char((size >> (8 * b)) & 0xff);
        }
    };
    patch("PK\x03\x04", 26, 30, 22);
    patch("PK\x01\x02", 28, 46, 24);
    return zip;
}

// Every file and folder under a folder, with each file's bytes (a link's
// target) and every entry's permissions: two equal snapshots are
// byte-identical folders.
inline std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        const QString key = QDir(folder).relativeFilePath(path) + (fi.isDir() && !fi.isSymLink() ? "/" : "");
        if (fi.isSymLink())
            out[key] = "-> " + fi.symLinkTarget().toUtf8();
        else
            out[key] = QByteArray::number(int(fi.permissions()), 8) + ":" +
                       (fi.isDir() ? QByteArray() : sigtest::ReadFile(path));
    }
    return out;
}

// The names that differ between two snapshots, for a failure's message.
inline std::string Differences(const std::map<QString, QByteArray>& a, const std::map<QString, QByteArray>& b)
{
    std::string out;
    for (const auto& [k, v] : a)
        if (!b.count(k) || b.at(k) != v)
            out += " " + k.toStdString();
    for (const auto& [k, v] : b)
        if (!a.count(k))
            out += " +" + k.toStdString();
    return out;
}

} // namespace updtest
