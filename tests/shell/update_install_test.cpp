// The installation of an update package into a program folder, below the
// dialog: a kill of the installer after any of its steps (a child process
// killed with SIGKILL) leaves, once the next start has repaired the folder,
// the old version whole or the new one whole; a symbolic link put into the
// folder after the checks is never followed; a package whose files do not
// fit on the disk installs nothing; a journal damaged or lost is told at the
// next start, which keeps the old copies, waits for another start repairing
// the folder and removes a download left by a kill.

#include "shell/update_test_support.h"

#include "shell/UpdatePackage.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace qrv;
using namespace sigtest;
using namespace updtest;

namespace {

// An installed version 2.02: the program, its libraries, templates and
// the workstation's settings.
void MakeOldProgram(const QString& dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir + "lib");
    QDir().mkpath(dir + "Reports");
    WriteFile(dir + "qrv", "OLD PROGRAM 2.02");
    QFile::setPermissions(dir + "qrv", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFile(dir + "lib/libqrvcore.so.2", "OLD CORE LIBRARY");
    WriteFile(dir + "lib/libqrvui.so.2", "OLD UI LIBRARY");
    WriteFile(dir + "Reports/MOD69.pdf", "%PDF vecchio");
    WriteFile(dir + "LEGGIMI.txt", "versione 2.02");
    WriteFile(dir + "qrv.ini", "[DATABASE]\r\n");
}

// Version 2.10: files replaced, files and folders added.
std::vector<ZipEntry> NewProgram()
{
    return {Manifest("2.10"),
            {"qrv", "NEW PROGRAM 2.10", 0755},
            {"lib/libqrvcore.so.2", "NEW CORE LIBRARY", 0644},
            {"lib/libqrvui.so.2", "NEW UI LIBRARY", 0644},
            {"lib/libqrvpdf.so.2", "NEW PDF LIBRARY", 0644},
            {"Reports/MOD69.pdf", "%PDF nuovo", 0644},
            {"Reports/Modelli/", {}, 0755},
            {"Reports/Modelli/MODF23.pdf", "%PDF F23", 0644},
            {"LEGGIMI.txt", "versione 2.10", 0644}};
}

PackageInstallOptions From202()
{
    PackageInstallOptions o;
    o.ownVersion = "2.02";
    o.publishedVersion = "2.10";
    return o;
}

// A package of version 2.10 and a program folder for it.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override { MakeZip(package, NewProgram()); }
    void TearDown() override { InstallStepDone = nullptr; }

    // Installs in a child process that kills itself (SIGKILL) at the step
    // stop says; the child's wait status.
    int installKilledAt(const std::function<bool(const char* step)>& stop)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            InstallStepDone = [&stop](const char* step) {
                if (stop(step))
                    ::kill(::getpid(), SIGKILL);
            };
            QString e;
            ::_exit(InstallPackage(package, programDir, From202(), &e) ? 0 : 3);
        }
        int status = -1;
        EXPECT_GT(child, 0);
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return status;
    }

    QTemporaryDir work;
    const QString package = work.filePath("qrv-2.10.zip");
    const QString programDir = work.path() + "/programma/";
};

} // namespace

TEST_F(UpdateInstall, AKillAfterAnyStepLeavesTheOldOrTheNewVersionWholeAfterTheNextStart)
{
    // The two folders a repaired installation may leave.
    MakeOldProgram(programDir);
    const auto oldVersion = Snapshot(programDir);
    QString error;
    ASSERT_TRUE(InstallPackage(package, programDir, From202(), &error)) << error.toStdString();
    const auto newVersion = Snapshot(programDir);
    ASSERT_NE(oldVersion, newVersion);
    EXPECT_EQ(ReadFile(programDir + "Reports/Modelli/MODF23.pdf"), "%PDF F23");

    int oldSeen = 0, newSeen = 0;
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        MakeOldProgram(programDir);
        int steps = 0;
        const int status = installKilledAt([&steps, step](const char*) { return ++steps == step; });
        if (WIFEXITED(status)) {
            // No step left to stop at: the installation went through.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(Snapshot(programDir) == newVersion);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The next start.
        QString repair;
        EXPECT_TRUE(FinishInterruptedInstall(programDir, &repair)) << repair.toStdString();
        const auto after = Snapshot(programDir);
        if (after == oldVersion)
            ++oldSeen;
        else if (after == newVersion)
            ++newSeen;
        else
            ADD_FAILURE() << "a mixed folder; differs from the old version in:" << Differences(oldVersion, after)
                          << "; from the new one in:" << Differences(newVersion, after);
        EXPECT_TRUE(QFileInfo(programDir + "qrv").isExecutable()) << "the program can start";
        // A second start finds nothing more to do.
        EXPECT_TRUE(FinishInterruptedInstall(programDir, &repair));
        EXPECT_TRUE(Snapshot(programDir) == after);
        ASSERT_LT(step, 200);
    }
    // Every file staged, the journal, each folder, each file kept and put in place, the clean-up.
    EXPECT_GT(step, 15);
    EXPECT_GT(oldSeen, 10);
    EXPECT_GE(newSeen, 2);

    // An installation whose repair has not run yet: the next installation
    // sets the folder right first, then installs.
    MakeOldProgram(programDir);
    int placed = 0;
    const int status = installKilledAt([&placed](const char* step) {
        return std::strcmp(step, "placed") == 0 && ++placed == 3;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(InstallPackage(package, programDir, From202(), &error)) << error.toStdString();
    EXPECT_TRUE(Snapshot(programDir) == newVersion);
}

TEST_F(UpdateInstall, ALinkPutIntoTheFolderAfterTheChecksIsNeverFollowed)
{
    const QString outside = work.path() + "/fuori";
    struct Case {
        const char* what;
        const char* step;     // the step after which the link is put
        const char* folder;   // the folder replaced by a link to outside
    } cases[] = {
        {"a folder the package makes, once staged", "staged", "Reports/Modelli"},
        {"a folder the package makes, after the journal", "journal", "Reports/Modelli"},
        {"a folder of the program, after the journal", "journal", "lib"},
        {"a folder of the program, half-way", "placed", "Reports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldProgram(programDir);
        QDir(outside).removeRecursively();
        QDir().mkpath(outside);
        const auto before = Snapshot(programDir);
        bool planted = false;
        InstallStepDone = [&](const char* step) {
            if (planted || std::strcmp(step, c.step) != 0)
                return;
            planted = true;
            const QString folder = programDir + c.folder;
            QDir().rename(folder, work.path() + "/messa-da-parte");
            QDir(work.path() + "/messa-da-parte").removeRecursively();
            ASSERT_TRUE(QFile::link(outside, folder));
        };
        QString error;
        EXPECT_FALSE(InstallPackage(package, programDir, From202(), &error));
        InstallStepDone = nullptr;
        EXPECT_TRUE(planted);
        EXPECT_TRUE(QDir(outside).isEmpty()) << "written outside the program folder";
        EXPECT_TRUE(error.contains("Impossibile sostituire")) << error.toStdString();
        EXPECT_TRUE(error.contains("la cartella del programma è rimasta com'era")) << error.toStdString();
        // What the installation owns is as it was; the planted link is left.
        const auto outsideTheLink = [&c](std::map<QString, QByteArray> snapshot) {
            std::erase_if(snapshot, [&c](const auto& entry) { return entry.first.startsWith(c.folder); });
            return snapshot;
        };
        const auto after = outsideTheLink(Snapshot(programDir));
        const auto expected = outsideTheLink(before);
        EXPECT_TRUE(after == expected) << "changed:" << Differences(expected, after);
    }
}

TEST_F(UpdateInstall, FilesThatDoNotFitOnTheDiskInstallNothing)
{
    MakeOldProgram(programDir);
    const auto before = Snapshot(programDir);
    const auto diskFree = InstallFreeBytes;
    InstallFreeBytes = [](int) { return qint64(512 * 1024); };
    QString error;
    EXPECT_FALSE(InstallPackage(package, programDir, From202(), &error));
    InstallFreeBytes = diskFree;
    EXPECT_TRUE(error.contains("Lo spazio libero sul disco della cartella del programma (512 KB) non basta"))
        << error.toStdString();
    EXPECT_TRUE(Snapshot(programDir) == before);
}

namespace {

// The staging folders of the program folder (".qrv-update-*" folders).
QStringList StagingFolders(const QString& programDir)
{
    return QDir(programDir).entryList({".qrv-update-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A folder the next start must not go on in: the start after and the one
// after it tell it in the window, with what to do, and remove nothing (the
// journal and the staging folder with its old copies stay for the repair by
// hand); an update meanwhile installs nothing. The message of the first start.
QString ExpectToldAndLeftAsItIs(const QString& programDir, const QString& package)
{
    const auto spoiled = Snapshot(programDir);
    QString first;
    for (int start = 0; start < 2; ++start) {
        const QString message = FinishInterruptedInstallAtStart(programDir);
        EXPECT_TRUE(message.contains("non ha potuto essere completata né annullata")) << message.toStdString();
        EXPECT_TRUE(message.contains("Reinstallare il programma")) << message.toStdString();
        EXPECT_TRUE(message.contains("il programma non viene avviato")) << message.toStdString();
        EXPECT_TRUE(Snapshot(programDir) == spoiled) << "changed:" << Differences(spoiled, Snapshot(programDir));
        if (start == 0)
            first = message;
    }
    QString error;
    EXPECT_FALSE(InstallPackage(package, programDir, From202(), &error));
    EXPECT_TRUE(Snapshot(programDir) == spoiled) << "changed:" << Differences(spoiled, Snapshot(programDir));
    return first;
}

} // namespace

TEST_F(UpdateInstall, ADamagedOrMissingJournalIsToldAndTheOldCopiesStay)
{
    struct Case {
        const char* what;
        std::function<void(const QString& journal)> spoil;
    };
    const Case cases[] = {
        {"cut in the middle", [](const QString& j) { QFile(j).resize(QFileInfo(j).size() / 2); }},
        {"its last line cut", [](const QString& j) { QFile(j).resize(QFileInfo(j).size() - 2); }},
        {"emptied", [](const QString& j) { QFile(j).resize(0); }},
        {"filled with garbage",
         [](const QString& j) {
             QByteArray bytes(int(QFileInfo(j).size()), '\0');
             for (char& b : bytes)
                 b = char(QRandomGenerator::global()->bounded(256));
             WriteFile(j, bytes);
         }},
        {"a line of another kind",
         [](const QString& j) { WriteFile(j, ReadFile(j).replace("FILE ", "FILO ")); }},
        {"a file outside the folder",
         [](const QString& j) { WriteFile(j, ReadFile(j).replace("FILE 0 1 ", "FILE 0 1 ../")); }},
        {"deleted", [](const QString& j) { QFile::remove(j); }},
        {"a folder in its place",
         [](const QString& j) {
             QFile::remove(j);
             QDir().mkpath(j);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldProgram(programDir);
        int placed = 0;
        const int status = installKilledAt([&placed](const char* step) {
            return std::strcmp(step, "placed") == 0 && ++placed == 3;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(StagingFolders(programDir).size(), 1);
        const QString staging = programDir + StagingFolders(programDir).front();
        const QStringList oldCopies = QDir(staging + "/sostituiti").entryList(QDir::Files);
        ASSERT_FALSE(oldCopies.isEmpty());
        c.spoil(programDir + ".qrv-update-journal");

        // The next start, and the one after it: told each time, in a window;
        // nothing is removed: the old copies stay for the repair by hand.
        ExpectToldAndLeftAsItIs(programDir, package);
        EXPECT_EQ(QDir(staging + "/sostituiti").entryList(QDir::Files), oldCopies);
        // The program in the folder is whole and can start (to show the window).
        EXPECT_TRUE(QFileInfo(programDir + "qrv").isExecutable());
        EXPECT_EQ(ReadFile(programDir + "qrv"), "OLD PROGRAM 2.02");
    }
}

TEST_F(UpdateInstall, AStagingFolderThatDisagreesWithItsJournalIsToldAndNothingIsRemoved)
{
    // Killed after the third file took its place: lib/libqrvcore.so.2 (file 1)
    // and lib/libqrvui.so.2 (2) replaced, their old copies kept; lib/libqrvpdf.so.2
    // (3) added; Reports/MOD69.pdf (4), the new Reports/Modelli/MODF23.pdf (5),
    // LEGGIMI.txt (6) and the program (0) still waiting in "nuovi".
    struct Case {
        const char* what;
        std::function<void(const QString& staging)> spoil;
    };
    const QString journal = programDir + ".qrv-update-journal";
    const auto removeTree = [](const QString& folder) { ASSERT_TRUE(QDir(folder).removeRecursively()); };
    const auto removeFile = [](const QString& file) { ASSERT_TRUE(QFile::remove(file)); };
    const Case cases[] = {
        {"its folder of new files removed", [&](const QString& s) { removeTree(s + "/nuovi"); }},
        {"its folder of kept copies removed", [&](const QString& s) { removeTree(s + "/sostituiti"); }},
        {"removed whole", [&](const QString& s) { removeTree(s); }},
        {"the first kept copy deleted", [&](const QString& s) { removeFile(s + "/sostituiti/1"); }},
        {"the last kept copy deleted", [&](const QString& s) { removeFile(s + "/sostituiti/2"); }},
        {"the journal's first file line deleted",
         [&](const QString&) {
             QByteArray text = ReadFile(journal);
             const qsizetype at = text.indexOf("\nFILE ");
             ASSERT_GE(at, 0);
             text.remove(at + 1, text.indexOf('\n', at + 1) - at);
             WriteFile(journal, text);
         }},
        {"a new file missing while its place holds the old one",
         [&](const QString& s) { removeFile(s + "/nuovi/4"); }},
        {"a new file the journal does not name", [](const QString& s) { WriteFile(s + "/nuovi/7", "altro"); }},
        {"a kept copy of a file that replaced none",
         [](const QString& s) { WriteFile(s + "/sostituiti/3", "altro"); }},
        {"a file beside its two folders", [](const QString& s) { WriteFile(s + "/LEGGIMI.txt", "altro"); }},
        {"a placed file's new copy back among the new ones",
         [&](const QString& s) { ASSERT_TRUE(QFile::copy(programDir + "lib/libqrvcore.so.2", s + "/nuovi/1")); }},
        {"a file put back before a later one",
         [&](const QString& s) {
             // lib/libqrvcore.so.2 is its kept copy again while lib/libqrvui.so.2 stays new:
             // no undo goes that way (it starts from the last file).
             const QByteArray back = QFile::encodeName(s + "/ripristino");
             ASSERT_EQ(::link(QFile::encodeName(s + "/sostituiti/1").constData(), back.constData()), 0);
             ASSERT_EQ(::rename(back.constData(), QFile::encodeName(programDir + "lib/libqrvcore.so.2").constData()),
                       0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeOldProgram(programDir);
        int placed = 0;
        const int status = installKilledAt([&placed](const char* step) {
            return std::strcmp(step, "placed") == 0 && ++placed == 3;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(StagingFolders(programDir).size(), 1);
        const QString staging = programDir + StagingFolders(programDir).front();
        ASSERT_EQ(QDir(staging + "/nuovi").entryList(QDir::Files), QStringList({"0", "4", "5", "6"}));
        ASSERT_EQ(QDir(staging + "/sostituiti").entryList(QDir::Files), QStringList({"1", "2"}));
        c.spoil(staging);
        const QString message = ExpectToldAndLeftAsItIs(programDir, package);
        EXPECT_TRUE(message.contains("non corrisponde al suo registro")) << message.toStdString();
    }
}

TEST_F(UpdateInstall, AKillOfTheRepairAtAnyStepIsRepairedByTheStartAfter)
{
    MakeOldProgram(programDir);
    const auto oldVersion = Snapshot(programDir);
    // Where the installation was killed: half-way, and with the program
    // file's old copy kept but the new one not yet in its place.
    struct Killed {
        const char* what;
        std::function<bool(const char* step)> at;
    };
    int placed = 0;
    int kept = 0;
    const Killed points[] = {
        {"after the third file took its place",
         [&placed](const char* step) { return std::strcmp(step, "placed") == 0 && ++placed == 3; }},
        {"after the program file's old copy was kept",
         [&kept](const char* step) { return std::strcmp(step, "kept") == 0 && ++kept == 5; }},
    };
    for (const Killed& point : points) {
        SCOPED_TRACE(point.what);
        int stop = 1;
        for (;; ++stop) {
            SCOPED_TRACE("the repair killed at its stop " + std::to_string(stop));
            MakeOldProgram(programDir);
            placed = kept = 0;
            ASSERT_TRUE(WIFSIGNALED(installKilledAt(point.at)));
            // The start that repairs is killed after a step, or before a rename.
            const pid_t child = ::fork();
            if (child == 0) {
                int stops = 0;
                InstallStepDone = [&stops, stop](const char*) {
                    if (++stops == stop)
                        ::kill(::getpid(), SIGKILL);
                };
                InstallRename = [&stops, stop](int fromDir, const char* from, int toDir, const char* to) {
                    if (++stops == stop)
                        ::kill(::getpid(), SIGKILL);
                    return ::renameat(fromDir, from, toDir, to);
                };
                ::_exit(FinishInterruptedInstall(programDir) ? 0 : 3);
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_TRUE(Snapshot(programDir) == oldVersion);
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            QString repair;
            EXPECT_TRUE(FinishInterruptedInstall(programDir, &repair)) << repair.toStdString();
            const auto after = Snapshot(programDir);
            EXPECT_TRUE(after == oldVersion) << "differs from the old version in:" << Differences(oldVersion, after);
            ASSERT_LT(stop, 100);
        }
        // Each file put back (with its rename), then the three steps that close.
        EXPECT_GT(stop, 7 + 3);
    }
}

TEST_F(UpdateInstall, ASecondStartWaitsWhileTheFirstRepairsTheFolder)
{
    MakeOldProgram(programDir);
    const auto oldVersion = Snapshot(programDir);
    int placed = 0;
    ASSERT_TRUE(WIFSIGNALED(installKilledAt([&placed](const char* step) {
        return std::strcmp(step, "placed") == 0 && ++placed == 3;
    })));
    int repairing[2];
    ASSERT_EQ(::pipe(repairing), 0);
    // The first start stops for a while in the middle of its repair.
    const pid_t first = ::fork();
    if (first == 0) {
        bool told = false;
        InstallRename = [&told, &repairing](int fromDir, const char* from, int toDir, const char* to) {
            if (!told) {
                told = true;
                (void)!::write(repairing[1], "r", 1);
                ::usleep(700 * 1000);
            }
            return ::renameat(fromDir, from, toDir, to);
        };
        ::_exit(FinishInterruptedInstallAtStart(programDir).isEmpty() ? 0 : 3);
    }
    ::close(repairing[1]);
    char byte = 0;
    ASSERT_EQ(::read(repairing[0], &byte, 1), 1) << "the first start had nothing to repair";
    // The second, meanwhile, goes on only with the folder whole.
    const pid_t second = ::fork();
    if (second == 0)
        ::_exit(FinishInterruptedInstallAtStart(programDir).isEmpty() && Snapshot(programDir) == oldVersion ? 0 : 4);
    int firstStatus = -1, secondStatus = -1;
    ASSERT_EQ(::waitpid(second, &secondStatus, 0), second);
    ASSERT_EQ(::waitpid(first, &firstStatus, 0), first);
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstStatus;
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0)
        << "the second start went on in a folder of mixed versions: " << secondStatus;
    EXPECT_TRUE(Snapshot(programDir) == oldVersion);
    ::close(repairing[0]);
}

TEST_F(UpdateInstall, APackageLeftInTheDownloadFolderGoesAtTheNextStart)
{
    MakeOldProgram(programDir);
    const auto oldVersion = Snapshot(programDir);
    const QString download = programDir + "update.tmp";
    ASSERT_TRUE(QDir().mkpath(download));
    ASSERT_TRUE(QFile::copy(package, download + "/qrv-2.10.zip"));
    // One an update check is still working in stays.
    const int held = LockUpdateDownloadFolder(download);
    ASSERT_GE(held, 0);
    EXPECT_EQ(FinishInterruptedInstallAtStart(programDir), QString());
    EXPECT_TRUE(QFileInfo::exists(download + "/qrv-2.10.zip"));
    ::close(held);
    // One a kill left goes.
    EXPECT_EQ(FinishInterruptedInstallAtStart(programDir), QString());
    EXPECT_FALSE(QFileInfo::exists(download));
    EXPECT_TRUE(Snapshot(programDir) == oldVersion);
}
