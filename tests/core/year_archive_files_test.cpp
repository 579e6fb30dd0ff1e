// The yearly document archives hold personal data: on the embedded engine
// each new one is its owner's alone, as the main database is, whatever the
// process's file-creation mask.

#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "support/TdmEnv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qrv;

TEST(YearArchiveFiles, NewArchivesAreOwnerOnly)
{
    test::TdmEnv env;
    // The most open mask: what the engine would make by itself shows.
    const mode_t saved = umask(0);
    const bool first = dm->FileStorage->ConnectYear(2031);
    const bool second = dm->FileStorage->ConnectYear(2032);
    umask(saved);
    ASSERT_TRUE(first) << env.ui.texts().join('|').toStdString();
    ASSERT_TRUE(second) << env.ui.texts().join('|').toStdString();
    for (const QString& name : {QStringLiteral("QRVFS_1.FDB"), QStringLiteral("QRVFS_2.FDB")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = env.folder() + QLatin1Char('/') + name;
        ASSERT_TRUE(QFileInfo::exists(file));
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    }
    // Still usable by the program after the change.
    EXPECT_TRUE(dm->FileStorage->SelectDB(2031));
    EXPECT_TRUE(dm->FileStorage->IsConnected());
}
