#pragma once
// A small disk of its own for a test: a tmpfs of a few megabytes mounted on a
// folder, that can be filled up to its last bytes. Mounting needs root (as
// CI runs); another user gets it in a user namespace of its own, where the
// test program runs again (placeForMount).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QString>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qrv::test {

class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : folder_(folder)
    {
        const QByteArray p = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        mounted_ = mount("tmpfs", p.constData(), "tmpfs", 0, options.constData()) == 0;
        if (!mounted_)
            why_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    QString why() const { return why_; }

    qint64 freeBytes() const
    {
        struct statvfs st {};
        if (statvfs(QFile::encodeName(folder_).constData(), &st) != 0)
            return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }

    // Fills the disk with a file of its own until at most `leave` bytes are free.
    bool fill(qint64 leave = 0)
    {
        QFile f(folder_ + QStringLiteral("/riempimento.") + QString::number(fillers_++));
        if (!f.open(QIODevice::WriteOnly))
            return leave == 0;  // not even a new file fits
        const QByteArray block(4096, '\x01');
        while (freeBytes() > leave + qint64(block.size()))
            if (f.write(block) != block.size() || !f.flush())
                break;
        // The last bytes, one at a time when nothing is to be left.
        if (leave == 0)
            while (f.write("x", 1) == 1 && f.flush()) {
            }
        f.close();
        return freeBytes() <= leave + 4096;
    }

    // Frees what fill() took.
    void release()
    {
        for (int i = 0; i < fillers_; ++i)
            QFile::remove(folder_ + QStringLiteral("/riempimento.") + QString::number(i));
        fillers_ = 0;
    }

private:
    QString folder_;
    bool mounted_ = false;
    QString why_;
    int fillers_ = 0;
};

// Where the test that needs a SmallDisk runs.
enum class MountPlace {
    Here,        // root, or already in a namespace of its own: go on
    RanInChild,  // run again in a namespace of its own, its outcome checked
    Nowhere,     // no namespace can be had here
};

// As root the test goes on here. Otherwise the test program runs again in a
// user and mount namespace of its own (unshare), with only this test
// selected, and its outcome is checked here.
inline MountPlace placeForMount()
{
    if (geteuid() == 0)
        return MountPlace::Here;
    const auto run = [](const QStringList& args) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("unshare"),
                    QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount")}
                        + args);
        if (!child.waitForStarted(10000) || !child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
            return -1;
        return child.exitCode();
    };
    if (run({QStringLiteral("true")}) != 0)
        return MountPlace::Nowhere;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const int rc = run({QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                        QStringLiteral("--gtest_filter=%1.%2")
                            .arg(QLatin1String(info->test_suite_name()), QLatin1String(info->name()))});
    EXPECT_EQ(rc, 0) << "the test failed in its own namespace";
    return MountPlace::RanInChild;
}

} // namespace qrv::test
