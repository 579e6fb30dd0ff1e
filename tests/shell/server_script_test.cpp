// scripts/server.sh writes the workstations' deployment file with the
// server's SYSDBA password without ever putting the password on a command
// line (where ps shows it to every user): every program the script runs is
// recorded with its arguments, and none of them holds the password.

#include "signing/SigningFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using sigtest::ReadFile;
using sigtest::WriteFile;

TEST(ServerScript, DeploymentFileGetsThePasswordOffTheCommandLines)
{
    const QString source = qEnvironmentVariable("QRV_SOURCE_DIR");
    ASSERT_FALSE(source.isEmpty());
    // As the script makes them (letters and digits), and one with the
    // characters an editing command would take for its own.
    for (const QByteArray& password : {QByteArray("Xk3pQ9vLm2Rt7WzA"), QByteArray("Pw9&x/Kq\\zT4")}) {
        SCOPED_TRACE(password.constData());
        QTemporaryDir dir;
        const QString server = dir.filePath("server");
        QDir().mkpath(server);
        WriteFile(server + "/sysdba.password", password + "\n");

        // Every external program the script may run, recorded then run.
        const QString bin = dir.filePath("bin");
        const QString log = dir.filePath("argv.log");
        QDir().mkpath(bin);
        for (const char* tool : {"sed", "awk", "cat", "tr", "head", "cp", "mv", "chmod", "mkdir", "grep", "printf",
                                 "echo", "env", "tee", "install", "perl", "python3"}) {
            const QString real = QStandardPaths::findExecutable(QLatin1String(tool));
            if (real.isEmpty())
                continue;
            const QString wrapper = bin + "/" + tool;
            WriteFile(wrapper, "#!/bin/bash\nprintf '%s\\n' \"" + QByteArray(tool) + " $*\" >> '" + QFile::encodeName(log) +
                               "'\nexec '" + QFile::encodeName(real) + "' \"$@\"\n");
            QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QProcess bash;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QRV_SERVER_DIR", server);
        env.insert("PATH", bin + ":" + env.value("PATH"));
        bash.setProcessEnvironment(env);
        // The script's functions without its command dispatch, then the one
        // that writes the deployment file.
        const QString script = source + "/scripts/server.sh";
        bash.start("/bin/bash", {"-c", "source <(/usr/bin/sed '/^case /,$d' \"$0\"); root=\"$1\"; deploy_file",
                                 script, source});
        ASSERT_TRUE(bash.waitForFinished(30000));
        ASSERT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().constData();
        EXPECT_EQ(bash.readAllStandardOutput().trimmed(), QFile::encodeName(server + "/qrv-deploy.ini"));

        const QByteArray deploy = ReadFile(server + "/qrv-deploy.ini");
        EXPECT_TRUE(deploy.contains("\nDB_USER=SYSDBA\n")) << deploy.constData();
        EXPECT_TRUE(deploy.contains("\nDB_PASSWORD=" + password + "\n")) << "the password as it is, whatever it holds";
        EXPECT_EQ(QFile::permissions(server + "/qrv-deploy.ini") &
                      (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                  QFile::Permissions());
        // The rest of the example file is kept line by line.
        const QList<QByteArray> example = ReadFile(source + "/data/qrv-deploy.ini.example").split('\n');
        for (const QByteArray& line : example) {
            if (!line.startsWith("DB_USER=") && !line.startsWith("DB_PASSWORD=")) {
                EXPECT_TRUE(deploy.contains(line)) << line.constData();
            }
        }

        EXPECT_FALSE(ReadFile(log).contains(password)) << ReadFile(log).constData();
    }
}
