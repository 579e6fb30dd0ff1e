/*
 * Checks where deployment settings come from: an ini file in ApplicationDir on first use, later a
 * path handed to load(). Both tests share the one object behind Deployment::instance(), so the
 * first must run while that object has read nothing.
 */
#include "core/settings/Deployment.h"
#include "core/Globals.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

// Runs first in this program: the instance has not been used yet.
TEST(Deployment, ReadsTheFileBesideTheProgramOnFirstUse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("qrv-deploy.ini"),
              "; deployment\r\n[Deploy]\r\nCipher_Key=739154826037\r\nADMIN_USER=ADMIN\r\n");
    // Set before the first instance() call, because that call does the reading.
    qrv::ApplicationDir = dir.path() + '/';

    auto& d = qrv::Deployment::instance();
    EXPECT_TRUE(d.loaded());
    EXPECT_EQ(d.value("DEPLOY", "CIPHER_KEY"), "739154826037");
    EXPECT_EQ(d.value("deploy", "admin_user"), "ADMIN");
    EXPECT_EQ(d.value("DEPLOY", "DB_USER", "SYSDBA"), "SYSDBA");
    qrv::ApplicationDir.clear();
}

TEST(Deployment, ExplicitFileReplacesWhatWasRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("other.ini");
    writeFile(path, "[DEPLOY]\nDB_PASSWORD=secret\n");

    auto& d = qrv::Deployment::instance();
    d.load(path);
    EXPECT_TRUE(d.loaded());
    EXPECT_EQ(d.value("DEPLOY", "DB_PASSWORD"), "secret");
    // The first test's CIPHER_KEY is gone: load() replaces the earlier values and does not merge.
    EXPECT_EQ(d.value("DEPLOY", "CIPHER_KEY"), "");

    d.load(dir.filePath("missing.ini"));
    EXPECT_FALSE(d.loaded());
    EXPECT_EQ(d.value("DEPLOY", "DB_PASSWORD", "fallback"), "fallback");
}
