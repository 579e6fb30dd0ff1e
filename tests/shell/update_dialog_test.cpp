// The update check against a local HTTPS update service: the version
// compared (texts that are no version refused), the package downloaded with
// progress, its signature checked with a key pair made here (the commands
// the README gives the maker), installed into the program folder, the
// restart question; a bad or missing signature and unsafe packages install
// nothing.

#include "signing/HostileServer.h"
#include "signing/SigningFixtures.h"
#include "shell/update_test_support.h"

#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/ui/ScriptedUi.h"
#include "shell/TdlgUpdate.h"
#include "shell/TdlgUserLogin.h"
#include "signing/HttpsClient.h"
#include "support/PeakMemory.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <mutex>

using namespace qrv;
using namespace sigtest;
using namespace updtest;

namespace {

// A key pair of the maker, made as the README says.
struct MakerKey {
    // Both are paths, not key text: the tools read the private file, and the public one becomes
    // the dialog's PublicKeyFile.
    QString priv, pub;
    // Runs the tool twice: the first call makes the private key, the second derives the public PEM
    // file from it, so the order is fixed. A constructor cannot use the ASSERT macros, so a failed
    // tool is recorded and the object is still built.
    MakerKey(const QString& dir, const QString& name, const QStringList& genArgs)
    {
        priv = dir + "/" + name + ".key";
        pub = dir + "/" + name + ".pem";
        QByteArray out;
        EXPECT_EQ(RunTool("openssl", QStringList{"genpkey"} + genArgs + QStringList{"-out", priv}, &out), 0) << out.data();
        EXPECT_EQ(RunTool("openssl", {"pkey", "-in", priv, "-pubout", "-out", pub}, &out), 0) << out.data();
    }
    // The algorithm is read from the path of the private key file. The name given at construction
    // therefore matters: an Ed25519 key stored without "ed25519" in its path would be signed with
    // the RSA command.
    bool ed25519() const { return priv.contains("ed25519"); }
    // Signs the file as it lies on disk and returns the raw signature bytes. Change the file
    // afterwards and the signature no longer fits.
    QByteArray sign(const QString& file) const
    {
        // The signature is written beside the file and read back. This local name does not reach
        // the server, since publishPackage publishes the bytes under the package's name plus
        // ".sig".
        const QString sig = file + ".firma";
        QByteArray out;
        // Ed25519 signs the message itself, so the file goes in raw; the RSA key signs a SHA-256
        // digest that the tool makes first.
        const int rc = ed25519()
                           ? RunTool("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", priv, "-in", file, "-out", sig}, &out)
                           : RunTool("openssl", {"dgst", "-sha256", "-sign", priv, "-out", sig, file}, &out);
        EXPECT_EQ(rc, 0) << out.data();
        return ReadFile(sig);
    }
};

// Gives each test its own HTTPS server, a small program folder holding an old program and a
// scripted user. A test publishes a control file and a package, builds a dialog bound to that
// server, runs the check, then looks at the outcome, the boxes shown and the folder. The key pairs
// are shared by the whole suite, while the published files, the folder and the launch counter
// start afresh with each test object.
class UpdateTest : public PkiSuite {
protected:
    static void SetUpTestSuite()
    {
        // The base goes first because the keys are written into the folder that certs holds. They
        // are made once for the suite, not once for each test.
        PkiSuite::SetUpTestSuite();
        rsa = new MakerKey(certs->path(), "maker-rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
        ed = new MakerKey(certs->path(), "maker-ed25519", {"-algorithm", "ED25519"});
        // A valid key that the dialogs are not given: a package signed with it carries a
        // well-formed signature that must still be refused.
        other = new MakerKey(certs->path(), "other-rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    }
    static void TearDownTestSuite()
    {
        delete other;
        delete ed;
        delete rsa;
        PkiSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        test::ensureApp();
        // The handler looks into the map at each request, so whatever a test publishes after this
        // point is served too.
        server = std::make_unique<LocalHttpServer>(
            [this](const HttpRequestSeen& r) {
                std::lock_guard l(m);
                // The request line has the form "GET /path HTTP/1.1", so element 1 is the path. A
                // line without a space gives an empty path, which is answered with 404 like any
                // unpublished one.
                const QByteArray path = r.requestLine.split(' ').value(1);
                HttpReply reply;
                auto it = files.find(path);
                // A test gets a missing control file, package or signature simply by not
                // publishing it.
                if (it == files.end()) {
                    reply.status = 404;
                    reply.body = "not found";
                } else {
                    reply.body = it->second;
                }
                return reply;
            },
            pki->serverCertFile, pki->serverKeyFile);
        // Lets the client accept the local server's certificate. The setting lives outside the
        // fixture, so TearDown puts an empty one back.
        signing::SetDefaultCaFile(pki->caFile);
        // The trailing slash is part of the value: the tests append file names to it directly.
        programDir = work.path() + "/programma/";
        // Creates the program folder and Reports in one step; the files written next need the
        // folder to be there.
        QDir().mkpath(programDir + "Reports");
        WriteFile(programDir + "qrv", "OLD PROGRAM");
        QFile::setPermissions(programDir + "qrv", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteFile(programDir + "qrv.ini", "[DATABASE]\r\n");
        // These flags are global, so a test that accepted the restart would otherwise hand them on
        // to the next one. TearDown clears them again for the tests of other suites.
        QuitWithoutConfirm = false;
        CancelProgramRestart();
        // Counts instead of starting a program, so a test can tell that nothing was launched.
        LaunchProgramAgain = [this] { ++launches; };
    }
    void TearDown() override
    {
        QuitWithoutConfirm = false;
        CancelProgramRestart();
        signing::SetDefaultCaFile({});
        server.reset();
    }

    QString url(const QString& path) const { return server->url(path); }
    // Replaces whatever the path served before, which lets a loop publish one case after another
    // under the same version. The lock is the one the request handler takes.
    void publish(const QByteArray& path, const QByteArray& content)
    {
        std::lock_guard l(m);
        files[path] = content;
    }
    // Names the package after the version: "2.10" gives PACKAGE=qrv-2.10.zip, the name
    // publishPackage uses, so calls with the same version belong together. The extra lines land at
    // the end of the [UPDATE] section and must bring their own line ends.
    void publishControl(const QByteArray& version, const QByteArray& extra = {})
    {
        publish(kUpdateInfoPath, "[UPDATE]\r\nVERSION=" + version + "\r\nPACKAGE=qrv-" + version +
                                     ".zip\r\nDATE=15/03/2026\r\nTIME=10:30\r\n" + extra);
    }
    // Publishes a package of the entries signed with the key (nullptr: no signature).
    // patch: bytes of the archive replaced everywhere before it is signed
    // (a name made equal to another, which the zip writer itself refuses).
    // The package's description names the version unless the entries
    // bring their own (or describe: false leaves it out).
    QByteArray publishPackage(const QByteArray& version, const std::vector<ZipEntry>& entries, const MakerKey* key,
                              bool tamper = false, const std::pair<QByteArray, QByteArray>& patch = {},
                              bool describe = true, const std::function<QByteArray(QByteArray)>& alter = {})
    {
        // The archive is built in the work folder beside the program folder, not inside it, so it
        // does not show up in a snapshot of the program folder.
        const QString zip = work.filePath("qrv-" + version + ".zip");
        std::vector<ZipEntry> all = entries;
        const bool own = std::any_of(entries.begin(), entries.end(),
                                     [](const ZipEntry& e) { return e.name == QLatin1String(kPackageManifest); });
        if (describe && !own)
            all.insert(all.begin(), Manifest(version));
        MakeZip(zip, all);
        // The replacement works on the raw archive, so both texts must have the same length or the
        // offsets stored in the zip no longer fit. "q#v" becomes "qrv", three bytes each, in every
        // place where the archive holds the name.
        if (!patch.first.isEmpty())
            WriteFile(zip, ReadFile(zip).replace(patch.first, patch.second));
        // Runs before the signature is made, so the altered archive is correctly signed and a
        // refusal must come from the check of its content.
        if (alter)
            WriteFile(zip, alter(ReadFile(zip)));
        QByteArray bytes = ReadFile(zip);
        // Without a key nothing is published here, but a signature from an earlier call stays on
        // the server. A test that wants it missing has to clear the map first.
        if (key)
            publish("/swupdates/qrv/qrv-" + version + ".zip.sig", key->sign(zip));
        // Flips one bit of the middle byte in the copy to be served, for example 0x41 to 0x61. The
        // length stays the same and the signature, made from the file on disk, no longer fits.
        if (tamper)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        publish("/swupdates/qrv/qrv-" + version + ".zip", bytes);
        // The bytes as served, so that a caller can compare their size with what the dialog
        // downloaded.
        return bytes;
    }
    // The paths in the order of the server's list, which covers the whole test. To judge a single
    // case, compare with the count taken before it.
    std::vector<QByteArray> requestedPaths()
    {
        std::vector<QByteArray> out;
        for (const auto& r : server->requests())
            out.push_back(r.requestLine.split(' ').value(1));
        return out;
    }
    // A new dialog aimed at the fixture's server and program folder. The key passed here is the
    // one it checks against, whichever key signed the package.
    std::unique_ptr<TdlgUpdate> dialog(const MakerKey& key)
    {
        auto d = std::make_unique<TdlgUpdate>();
        d->ControlUrl = url(kUpdateInfoPath);
        d->PublicKeyFile = key.pub;
        d->ProgramDir = programDir;
        return d;
    }
    // Runs the check with the maker's Ed25519 key: the package is refused
    // whole, with the message, and the program folder is as before.
    void expectRefusedWhole(const char* message, const std::map<QString, QByteArray>& before)
    {
        // Forgets the boxes of earlier cases, so the count below speaks of this run alone.
        ui.clear();
        auto dlg = dialog(*ed);
        dlg->CercaAggiornamenti();
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Failed) << dlg->StatusText().toStdString();
        // The index below needs one box. The ASSERT leaves just this helper, so the caller's loop
        // goes on with its next case.
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_TRUE(ui.shown[0].text.contains(QString::fromUtf8(message))) << ui.shown[0].text.toStdString();
        EXPECT_TRUE(ui.shown[0].text.contains("nulla è stato installato")) << ui.shown[0].text.toStdString();
        // The paths and contents are compared as a whole, so a leftover work file fails the check
        // just as a changed program does.
        const auto after = Snapshot(programDir);
        EXPECT_TRUE(after == before) << "changed:" << Differences(before, after);
    }
    // One program file with execute permission, one folder entry (the name ends with a slash) and
    // one file inside that folder: the smallest package that touches a file already present and
    // adds a new one.
    std::vector<ZipEntry> newProgram() const
    {
        return {{"qrv", "NEW PROGRAM 2.10", 0755}, {"Reports/", {}, 0755}, {"Reports/MOD69.pdf", "%PDF nuovo", 0644}};
    }

    static MakerKey *rsa, *ed, *other;
    QTemporaryDir work;
    QString programDir;
    // Guards files, which the tests write and the server's handler reads.
    std::mutex m;
    std::map<QByteArray, QByteArray> files;
    // Declared after m and files because its handler uses both: members are destroyed in reverse
    // order, so the server goes first even where TearDown has not reset it.
    std::unique_ptr<LocalHttpServer> server;
    // Stands in for the user: shown records the boxes, answers holds the replies to questions, and
    // dialogScripts holds the functions run in place of a dialog.
    ui::ScriptedUi ui;
    int launches = 0;
};

MakerKey* UpdateTest::rsa = nullptr;
MakerKey* UpdateTest::ed = nullptr;
MakerKey* UpdateTest::other = nullptr;

} // namespace

// The part after the dot counts as a whole number, not as decimals. Against the running 2.02,
// "2.10" is newer because 10 > 2, "2.1" is not because 1 < 2, and "2.2" is equal. Blanks around
// the text are ignored; a letter, a sign, a comma, a second dot, a missing part or a six-digit
// part makes it invalid.
TEST(UpdateVersions, PublishedAgainstOwn)
{
    struct {
        const char* published;
        VersionCheck expected;
    } cases[] = {
        {"2.10", VersionCheck::Newer},   {"2.1", VersionCheck::NotNewer},   {"3.0", VersionCheck::Newer},
        {"3", VersionCheck::Newer},      {"2.02", VersionCheck::NotNewer},  {"2.2", VersionCheck::NotNewer},
        {"2.03", VersionCheck::Newer},   {"1.99", VersionCheck::NotNewer},  {" 2.10 ", VersionCheck::Newer},
        {"2.02b", VersionCheck::Invalid}, {"2.1O", VersionCheck::Invalid},  {"", VersionCheck::Invalid},
        {"2.", VersionCheck::Invalid},   {".5", VersionCheck::Invalid},     {"v3.0", VersionCheck::Invalid},
        {"2.10.1", VersionCheck::Invalid}, {"-3.0", VersionCheck::Invalid}, {"2.123456", VersionCheck::Invalid},
        {"2,10", VersionCheck::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPublishedVersion(c.published), c.expected) << c.published;
    // The second argument takes the place of the running version. If that one is no version, the
    // result is Invalid even though the published text is fine.
    EXPECT_EQ(CheckPublishedVersion("2.10", "2.02b"), VersionCheck::Invalid);
}

TEST_F(UpdateTest, NewerVersionIsDownloadedVerifiedAndInstalled)
{
    // One round for each algorithm: the dialog is given nothing but another public key file and
    // has to verify either kind of signature.
    for (const MakerKey* key : {rsa, ed}) {
        SCOPED_TRACE(key->pub.toStdString());
        // The first round has already installed the new files. Without putting the old state back,
        // the second would pass even if it installed nothing.
        WriteFile(programDir + "qrv", "OLD PROGRAM");
        QFile::remove(programDir + "Reports/MOD69.pdf");
        publishControl("2.10");
        const QByteArray package = publishPackage("2.10", newProgram(), key);
        ui.clear();
        ui.answers = {ui::Answer::No};
        auto dlg = dialog(*key);
        dlg->show();
        dlg->CercaAggiornamenti();
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Installed) << dlg->StatusText().toStdString();
        EXPECT_EQ(ReadFile(programDir + "qrv"), "NEW PROGRAM 2.10");
        EXPECT_TRUE(QFileInfo(programDir + "qrv").isExecutable());
        EXPECT_EQ(ReadFile(programDir + "Reports/MOD69.pdf"), "%PDF nuovo");
        // The package does not contain the settings file, so it must come through the update
        // unchanged.
        EXPECT_EQ(ReadFile(programDir + "qrv.ini"), "[DATABASE]\r\n");
        EXPECT_FALSE(QFileInfo::exists(programDir + "update.tmp"));
        EXPECT_EQ(dlg->ProgressBar1->maximum(), package.size()) << "the bar followed the package download";
        EXPECT_EQ(dlg->StatusText(), "La versione 2.10 è stata installata.");
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, "Si vuole riavviare il programma per rendere effettivo l'aggiornamento ?");
        EXPECT_EQ(ui.shown[0].buttons, ui::Buttons::YesNo);
        // No: the program goes on with the version it started with.
        EXPECT_FALSE(QuitWithoutConfirm);
        EXPECT_FALSE(ProgramRestartRequested());
        // The dialog closes by itself once the update is installed, even when the restart is
        // declined.
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        test::saveScreenshot(dlg.get(), key->ed25519() ? "update_installed_ed25519" : "update_installed");
    }

    // Yes: the main window will close without its question and the program
    // starts again when it ends.
    WriteFile(programDir + "qrv", "OLD PROGRAM");
    ui.clear();
    ui.answers = {ui::Answer::Yes};
    auto dlg = dialog(*ed);
    dlg->CercaAggiornamenti();
    EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Installed);
    // Two separate flags: one lets the main window close without asking, the other asks for a new
    // start after the end.
    EXPECT_TRUE(QuitWithoutConfirm);
    EXPECT_TRUE(ProgramRestartRequested());
    EXPECT_EQ(launches, 0) << "nothing starts before the program has ended";
}

TEST_F(UpdateTest, APackageThatDoesNotVerifyIsDeletedAndNothingInstalled)
{
    struct Case {
        const char* what;
        const MakerKey* signer;
        bool tamper;
        const char* expected;
    } cases[] = {
        {"signed with another key", other, false, "non corrisponde alla chiave del produttore"},
        {"altered after signing", rsa, true, "non corrisponde alla chiave del produttore"},
        {"no signature on the server", nullptr, false, "la firma del pacchetto non è presente sul server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Removes the signature that the case before published. Otherwise the last case, which
            // publishes none, would still find one under the same path.
            std::lock_guard l(m);
            files.clear();
        }
        publishControl("2.10");
        publishPackage("2.10", newProgram(), c.signer, c.tamper);
        ui.clear();
        // The same public key in all cases; what varies is who signed and whether the bytes were
        // changed afterwards.
        auto dlg = dialog(*rsa);
        dlg->CercaAggiornamenti();
        // A signature that does not fit and one that is missing share this outcome; the text of
        // the box tells them apart.
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::BadSignature);
        EXPECT_EQ(ReadFile(programDir + "qrv"), "OLD PROGRAM");
        // SetUp creates the Reports folder empty, so this file can come from the package alone.
        EXPECT_FALSE(QFileInfo::exists(programDir + "Reports/MOD69.pdf"));
        EXPECT_FALSE(QFileInfo::exists(programDir + "update.tmp")) << "the package is deleted";
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].title, "Attenzione");
        EXPECT_TRUE(ui.shown[0].text.contains(QString::fromUtf8(c.expected))) << ui.shown[0].text.toStdString();
        EXPECT_TRUE(ui.shown[0].text.contains("nulla è stato installato")) << ui.shown[0].text.toStdString();
        EXPECT_EQ(dlg->StatusText(), ui.shown[0].text);
        EXPECT_FALSE(QuitWithoutConfirm);
        // After a refusal the dialog stays usable: the check can be run again or the dialog left.
        EXPECT_TRUE(dlg->bCerca->isEnabled());
        EXPECT_TRUE(dlg->bUscita->isEnabled());
    }
}

TEST_F(UpdateTest, VersionsThatAreNotNewerOrNoVersionAtAll)
{
    // A correctly signed package is waiting on the server, so what stops the update is the version
    // text and not a missing file.
    publishPackage("2.02", newProgram(), rsa);
    struct Case {
        const char* what;
        // The whole control file instead of a version, because one case has to leave the VERSION
        // line out.
        QByteArray control;
        TdlgUpdate::Outcome outcome;
        QString text;
        QString title;
    } cases[] = {
        {"same version", "[UPDATE]\r\nVERSION=2.02\r\nPACKAGE=qrv-2.02.zip\r\n", TdlgUpdate::Outcome::NotNeeded,
         "Aggiornamento non necessario. Stai già usando la versione più recente di questo software.", "Aggiornamento"},
        {"older minor", "[UPDATE]\r\nVERSION=2.1\r\nPACKAGE=qrv-2.02.zip\r\n", TdlgUpdate::Outcome::NotNeeded,
         "Aggiornamento non necessario. Stai già usando la versione più recente di questo software.", "Aggiornamento"},
        {"no version text", "[UPDATE]\r\nVERSION=2.02b\r\nPACKAGE=qrv-2.02.zip\r\n", TdlgUpdate::Outcome::InvalidVersion,
         "La versione pubblicata sul server (\"2.02b\") non è un numero di versione valido: l'aggiornamento non viene "
         "eseguito.",
         "Attenzione"},
        {"no version item", "[UPDATE]\r\nPACKAGE=qrv-2.02.zip\r\n", TdlgUpdate::Outcome::NoUpdate,
         "Nessuna nuova versione è al momento disponibile", "Informazioni"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publish(kUpdateInfoPath, c.control);
        // The server's list grows over all the cases, so each one is judged by its increase:
        // exactly one request more, for the control file.
        const size_t before = server->requests().size();
        ui.clear();
        auto dlg = dialog(*rsa);
        dlg->CercaAggiornamenti();
        EXPECT_EQ(dlg->LastOutcome(), c.outcome);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, c.text);
        EXPECT_EQ(ui.shown[0].title, c.title);
        const auto paths = requestedPaths();
        ASSERT_EQ(paths.size(), before + 1) << "only the control file is read";
        EXPECT_EQ(paths.back(), kUpdateInfoPath);
        EXPECT_EQ(ReadFile(programDir + "qrv"), "OLD PROGRAM");
    }
}

TEST_F(UpdateTest, MissingFilesAndUnsafePackages)
{
    // No control file on the server.
    ui.clear();
    // Nothing has been published yet, so the very first request is answered with 404.
    auto dlg = dialog(*rsa);
    dlg->CercaAggiornamenti();
    EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::FilesNotFound);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "Uno o più file non sono stati trovati sul server.");
    EXPECT_EQ(dlg->result(), QDialog::Accepted) << "the dialog closes";

    // A control file whose package is missing.
    publishControl("2.10");
    ui.clear();
    dlg = dialog(*rsa);
    dlg->CercaAggiornamenti();
    EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::FilesNotFound);
    EXPECT_EQ(ui.lastText(), "Uno o più file non sono stati trovati sul server.");

    // Signed packages that would write outside the program folder or over
    // the workstation's own files.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        // The entry name that the message must quote, so that the user learns which member was
        // refused.
        const char* name;
    } cases[] = {
        {"parent folder", {{"qrv", "NEW"}, {"../fuori.txt", "x"}}, "../fuori.txt"},
        {"absolute", {{"qrv", "NEW"}, {"/tmp/qrv-assoluto.txt", "x"}}, "/tmp/qrv-assoluto.txt"},
        {"settings file", {{"qrv", "NEW"}, {"qrv.ini", "[DATABASE]\r\nSERVER=altro\r\n"}}, "qrv.ini"},
        {"database", {{"qrv", "NEW"}, {"Database/QRV.FDB", "x"}}, "Database/QRV.FDB"},
    };
    // The control file for 2.10 published above serves all these cases. Each package is signed
    // with the right key and lists a harmless program file first, so an installer that wrote
    // members as it read them would leave "NEW" behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publishPackage("2.10", c.entries, rsa);
        ui.clear();
        dlg = dialog(*rsa);
        dlg->CercaAggiornamenti();
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Failed);
        EXPECT_EQ(ReadFile(programDir + "qrv"), "OLD PROGRAM") << "nothing was installed";
        EXPECT_EQ(ReadFile(programDir + "qrv.ini"), "[DATABASE]\r\n");
        // Seen from the program folder, "../fuori.txt" is this file in the work folder.
        EXPECT_FALSE(QFileInfo::exists(work.path() + "/fuori.txt"));
        EXPECT_FALSE(QFileInfo::exists("/tmp/qrv-assoluto.txt"));
        // No file prepared for a replacement may stay behind under its temporary name.
        EXPECT_TRUE(QDir(programDir).entryList({"*.qrvnew"}, QDir::Files).isEmpty());
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_TRUE(ui.shown[0].text.contains(QString::fromUtf8(c.name))) << ui.shown[0].text.toStdString();
    }
}

TEST_F(UpdateTest, TheServiceMustBeSetAndReachedOverHttps)
{
    struct Case {
        QString control;
        const char* expected;
    } cases[] = {
        {"", "UPDATE_SERVER"},
        {"http://127.0.0.1:" + QString::number(server->port()) + kUpdateInfoPath, "non è un indirizzo https"},
    };
    for (const Case& c : cases) {
        ui.clear();
        auto dlg = dialog(*rsa);
        // Overrides the address set by dialog(). The second case points at the port of the running
        // server, so the refusal is due to the scheme and not to a dead address.
        dlg->ControlUrl = c.control;
        dlg->CercaAggiornamenti();
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Failed);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_TRUE(ui.shown[0].text.contains(c.expected)) << ui.shown[0].text.toStdString();
    }
    // Checked after both cases: the refusal must come before any connection is answered.
    EXPECT_TRUE(server->requests().empty());

    // The service's address comes from the deployment file, under the fixed path.
    QTemporaryDir dir;
    WriteFile(dir.filePath("deploy.ini"), "[DEPLOY]\r\nUPDATE_SERVER=https://aggiornamenti.example.it/\r\n");
    Deployment::instance().load(dir.filePath("deploy.ini"));
    // The address in the deployment file ends with a slash and the fixed path begins with one; the
    // result must hold a single slash.
    EXPECT_EQ(UpdateControlUrl(), "https://aggiornamenti.example.it/swupdates/qrv/update.inf");
    // Loading an empty name leaves no service address. The object is shared by the process, so
    // this also keeps the address from the tests that follow.
    Deployment::instance().load({});
    EXPECT_EQ(UpdateControlUrl(), "");
}

TEST_F(UpdateTest, TheDialogAsItOpens)
{
    // Built without the helper, so the values checked here are the dialog's own defaults.
    TdlgUpdate dlg;
    EXPECT_EQ(dlg.windowTitle(), "Aggiornamento automatico");
    EXPECT_EQ(dlg.bCerca->text(), "Cerca aggiornamenti");
    EXPECT_EQ(dlg.bUscita->text(), "Uscita");
    EXPECT_FALSE(dlg.Automatic);
    dlg.show();
    EXPECT_EQ(dlg.ProgressBar1->value(), 0);
    EXPECT_EQ(dlg.StatusText(), "");
    EXPECT_TRUE(requestedPaths().empty()) << "the check waits for the button";
    test::saveScreenshot(&dlg, "update_dialog");
    dlg.bUscita->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(UpdateTest, TheLoginDialogsButtonOpensTheCheckAndAnAcceptedRestartEndsTheLogin)
{
    TdlgUserLogin login;
    // QDialog's own results are 0 (Rejected) and 1 (Accepted), so a -1 still found after the click
    // proves that the login was not ended.
    login.setResult(-1);
    // The check without a restart: the login stays open.
    ui.dialogScripts.push_back([](QDialog& d) {
        auto* update = qobject_cast<TdlgUpdate*>(&d);
        EXPECT_TRUE(update);
        if (update) {
            EXPECT_FALSE(update->Automatic);
        }
        return int(QDialog::Rejected);
    });
    login.bAggiornamenti->click();
    EXPECT_EQ(login.result(), -1);
    EXPECT_EQ(login.bAggiornamenti->text(), "Aggiornamenti");
    EXPECT_EQ(login.bAggiornamenti->toolTip(), "Verifica versione più recente del programma");

    // An update installed and the restart accepted: the login ends with
    // Cancel, the program closes without its question and starts again.
    WriteFile(programDir + "qrv", "OLD PROGRAM");
    publishControl("2.10");
    publishPackage("2.10", newProgram(), rsa);
    ui.answers = {ui::Answer::Yes};
    // The login makes the dialog itself, so the address, key and folder that dialog() would set
    // are filled in here, before the check runs.
    ui.dialogScripts.push_back([this](QDialog& d) {
        auto& update = static_cast<TdlgUpdate&>(d);
        update.ControlUrl = url(kUpdateInfoPath);
        update.PublicKeyFile = rsa->pub;
        update.ProgramDir = programDir;
        update.CercaAggiornamenti();
        // Hands back the result that the check left in the dialog, as a real run of the dialog
        // would.
        return d.result();
    });
    login.bAggiornamenti->click();
    EXPECT_EQ(ReadFile(programDir + "qrv"), "NEW PROGRAM 2.10");
    EXPECT_EQ(login.result(), QDialog::Rejected);
    EXPECT_TRUE(QuitWithoutConfirm);
    EXPECT_TRUE(ProgramRestartRequested());
}

TEST_F(UpdateTest, SignedPackagesAreInstalledWholeOrNotAtAll)
{
    // Two files with old content give the packages something to replace, and a failed installation
    // something to restore. LEGGIMI.txt also blocks the package that wants a folder of that name.
    WriteFile(programDir + "Reports/MOD69.pdf", "%PDF vecchio");
    WriteFile(programDir + "LEGGIMI.txt", "vecchio");
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        bool installed;
        // With 3, the first two renames succeed and the third fails, so the installer has to take
        // back what it already did.
        int failRename = 0;  // the rename that fails (1 = first), 0 none
        // Old and new bytes for publishPackage, used for names that cannot be written into the
        // archive directly.
        std::pair<QByteArray, QByteArray> patch = {};
    } cases[] = {
        {"a plain file named like the databases' folder", {{"qrv", "NEW"}, {"Database", "x"}}, false},
        {"a plain file named like the templates' folder", {{"qrv", "NEW"}, {"Reports", "x"}}, false},
        {"the templates' folder in other letters", {{"qrv", "NEW"}, {"reports", "x"}}, false},
        {"the databases' folder in other letters", {{"qrv", "NEW"}, {"DATABASE/QRV.FDB", "x"}}, false},
        {"the settings file in other letters", {{"qrv", "NEW"}, {"QRV.INI", "[DATABASE]"}}, false},
        {"the deployment file in other letters", {{"qrv", "NEW"}, {"Qrv-Deploy.ini", "[DEPLOY]"}}, false},
        {"the same member twice", {{"qrv", "NEW"}, {"LEGGIMI.txt", "1"}, {"q#v", "SECOND"}}, false, 0, {"q#v", "qrv"}},
        {"the same member in other letters", {{"qrv", "NEW"}, {"QRV", "SECOND"}}, false},
        {"a newline in a name", {{"qrv", "NEW"}, {"LEGGIMI\n.txt", "x"}}, false},
        {"a carriage return in a name", {{"qrv", "NEW"}, {"a\r", "x"}}, false},
        {"a tab in a name", {{"qrv", "NEW"}, {"a\tb", "x"}}, false},
        {"an escape in a name", {{"qrv", "NEW"}, {"a~[31m", "x"}}, false, 0, {"a~[31m", "a\x1b[31m"}},
        {"a delete in a name", {{"qrv", "NEW"}, {"a\x7f", "x"}}, false},
        {"a file and a folder of one name", {{"qrv", "NEW"}, {"lib", "x"}, {"lib/libx.so", "y"}}, false},
        {"a folder where the program has a file", {{"LEGGIMI.txt/x", "x"}, {"qrv", "NEW"}}, false},
        {"the update's own work folder", {{"qrv", "NEW"}, {"update.tmp/x", "x"}}, false},
        {"a replacement that fails half-way",
         {{"qrv", "NEW", 0755}, {"Reports/MOD69.pdf", "%PDF nuovo"}, {"lib/", {}, 0755}, {"lib/libx.so", "so"}},
         false, 3},
        {"the first replacement fails", {{"qrv", "NEW", 0755}, {"LEGGIMI.txt", "nuovo"}}, false, 1},
        {"a good package", {{"qrv", "NEW", 0755}, {"Reports/MOD69.pdf", "%PDF nuovo"}, {"lib/", {}, 0755},
                            {"lib/libx.so", "so"}, {"LEGGIMI.txt", "nuovo"}}, true},
    };
    // Taken once for the whole loop, which works because a refused package must leave the folder
    // as it was. The package that installs therefore has to stay the last case.
    const auto before = Snapshot(programDir);
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int renames = 0;
        // Counts every rename and lets exactly one fail. The counter passes the chosen number
        // once, so renames made afterwards to undo the work go through.
        InstallRename = [&](int fromDir, const char* from, int toDir, const char* to) {
            if (++renames == c.failRename) {
                // Callers of renameat read the reason from errno, so the simulated failure has to
                // set it as well.
                errno = EIO;
                return -1;
            }
            return ::renameat(fromDir, from, toDir, to);
        };
        publishControl("2.10");
        publishPackage("2.10", c.entries, rsa, false, c.patch);
        ui.clear();
        // Needed by the package that installs, which leads to the restart question; the refused
        // ones show a single message.
        ui.answers = {ui::Answer::No};
        auto dlg = dialog(*rsa);
        dlg->CercaAggiornamenti();
        // Puts the plain rename back before renames goes out of scope, since the counting function
        // holds a reference to it.
        InstallRename = [](int fromDir, const char* from, int toDir, const char* to) {
            return ::renameat(fromDir, from, toDir, to);
        };
        if (c.installed) {
            EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Installed) << dlg->StatusText().toStdString();
            for (const ZipEntry& e : c.entries) {
                // Folder entries end with a slash and have no content to compare.
                if (!e.name.endsWith('/')) {
                    EXPECT_EQ(ReadFile(programDir + e.name), e.data) << e.name.toStdString();
                }
            }
            EXPECT_TRUE(QFileInfo(programDir + "qrv").isExecutable());
            EXPECT_EQ(ReadFile(programDir + "qrv.ini"), "[DATABASE]\r\n");
            continue;
        }
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Failed);
        ASSERT_EQ(ui.shown.size(), 1u);
        // Two texts for two stages: a rename that fails means the replacement had begun and the
        // folder was restored, while the other packages are refused before that.
        EXPECT_TRUE(ui.shown[0].text.contains(c.failRename ? "la cartella del programma è rimasta com'era"
                                                           : "Nulla è stato installato"))
            << ui.shown[0].text.toStdString();
        EXPECT_FALSE(ui.shown[0].text.contains('\n')) << "a name is shown without its control characters";
        const auto after = Snapshot(programDir);
        EXPECT_TRUE(after == before) << "the program folder is byte-identical";
        // Names each new or changed file. A file that has disappeared shows up just in the
        // comparison above, because this loop walks the later snapshot.
        for (const auto& [k, v] : after) {
            if (!before.count(k) || before.at(k) != v)
                ADD_FAILURE() << "changed: " << k.toStdString();
        }
    }
}

// A good signature is not enough: the version named inside the signed package must be newer than
// the running 2.02 and equal to the published one. With 2.10 published, 2.01 and 2.02 fail the
// first rule, and 2.11 passes it but fails the second.
TEST_F(UpdateTest, OnlyAPackageSignedAsTheNewerPublishedVersionIsInstalled)
{
    const auto before = Snapshot(programDir);
    struct Case {
        const char* what;
        QByteArray description;  // the version the package itself names; empty: none
        const char* message;
    } cases[] = {
        {"an older signed package published as 2.10", "2.01",
         "contiene la versione 2.01, non più recente di quella in uso (2.02)"},
        {"the running version published as 2.10", "2.02", "contiene la versione 2.02, non più recente"},
        {"a package that does not name its version", "", "non contiene la propria descrizione"},
        {"a package of another version than the published one", "2.11",
         "contiene la versione 2.11 e non la versione 2.10 pubblicata"},
        {"a version text that is no version", "2.1x", "(\"2.1x\") non è un numero di versione valido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publishControl("2.10");
        std::vector<ZipEntry> entries = newProgram();
        if (!c.description.isEmpty())
            entries.push_back(Manifest(c.description));
        // The last argument keeps publishPackage from adding a description of its own; otherwise
        // the case without one would be given a fitting 2.10.
        publishPackage("2.10", entries, ed, false, {}, false);
        expectRefusedWhole(c.message, before);
    }
}

// Two separate limits: the total that the headers declare, and the match between the declared size
// and the real content. The 16 MB of zeros and the claim of 0xfffffff0 (4,294,967,280) bytes for
// five fail the first; "qrv", which declares 3 bytes and holds 12 x 50 = 600, fails the second.
TEST_F(UpdateTest, APackageThatUnpacksBeyondItsMeasureIsRefusedWhole)
{
    const auto before = Snapshot(programDir);
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        // Empty means that the archive stays as the zip writer made it.
        QByteArray member;  // the member whose headers are made to declare
        quint32 declared;   // this size
        const char* message;
    } cases[] = {
        {"a member that unpacks to a thousand times the package",
         {{"qrv", "NEW", 0755}, {"lib/libgrande.so", QByteArray(16 * 1024 * 1024, '\0')}}, {}, 0,
         "dichiarano più di"},
        {"a member whose headers claim 4 GB for five bytes", {{"qrv", "NEW", 0755}, {"LEGGIMI.txt", "12345"}},
         "LEGGIMI.txt", 0xfffffff0u, "dichiarano più di"},
        {"a member that holds more than its headers claim",
         {{"LEGGIMI.txt", "nuovo"}, {"qrv", QByteArray("NEW PROGRAM ").repeated(50), 0755}}, "qrv", 3,
         "Il file \"qrv\" del pacchetto di aggiornamento non ha la dimensione che dichiara"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publishControl("2.10");
        // Handed over to run before signing, so the false size is covered by a valid signature and
        // has to be caught by the size checks.
        const std::function<QByteArray(QByteArray)> alter = [&c](QByteArray zip) {
            return c.member.isEmpty() ? zip : WithDeclaredSize(zip, c.member, c.declared);
        };
        publishPackage("2.10", c.entries, ed, false, {}, true, alter);
        expectRefusedWhole(c.message, before);
    }
}

TEST_F(UpdateTest, AWorkFolderThatIsALinkIsReplacedNotFollowed)
{
    const QString outside = work.path() + "/fuori";
    QDir().mkpath(outside);
    WriteFile(outside + "/da-non-toccare.txt", "dati");
    // The link sits exactly where the update makes its work folder. Following it would unpack or
    // delete inside the outside folder.
    ASSERT_TRUE(QFile::link(outside, programDir + "update.tmp"));
    publishControl("2.10");
    publishPackage("2.10", newProgram(), ed);
    ui.clear();
    ui.answers = {ui::Answer::No};
    auto dlg = dialog(*ed);
    dlg->CercaAggiornamenti();
    EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Installed) << dlg->StatusText().toStdString();
    EXPECT_EQ(ReadFile(programDir + "qrv"), "NEW PROGRAM 2.10");
    // Nothing added and nothing removed: neither the unpacking nor the clean-up went through the
    // link.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"da-non-toccare.txt"});
    EXPECT_EQ(ReadFile(outside + "/da-non-toccare.txt"), "dati");
    // The target still exists, so a link left behind would count as existing here.
    EXPECT_FALSE(QFileInfo::exists(programDir + "update.tmp"));
}

TEST_F(UpdateTest, DownloadsAreBoundedInSizeAndTime)
{
    const auto before = Snapshot(programDir);
    struct Case {
        const char* what;
        QByteArray controlExtra;                  // lines added to the control file
        HttpReply::Kind control, package;     // Reply: served as published
        const char* message;
    } cases[] = {
        {"a package without end, no size given", "", HttpReply::Reply, HttpReply::Endless,
         "supera la dimensione massima ammessa (8 MB)"},
        {"a package declaring 10 GB, no size given", "", HttpReply::Reply, HttpReply::HugeLength,
         "supera la dimensione massima ammessa (8 MB)"},
        {"a package larger than the size given", "SIZE=5000\r\n", HttpReply::Reply, HttpReply::Reply,
         "supera la dimensione massima ammessa (5 KB)"},
        {"a package without end, size given", "SIZE=5000\r\n", HttpReply::Reply, HttpReply::Endless,
         "supera la dimensione massima ammessa (5 KB)"},
        {"a package trickling", "", HttpReply::Reply, HttpReply::Trickle, "entro il tempo massimo previsto (2 s)"},
        {"a control file without end", "", HttpReply::Endless, HttpReply::Reply,
         "supera la dimensione massima ammessa (64 KB)"},
        {"a size over the set maximum", "SIZE=99999999999\r\n", HttpReply::Reply, HttpReply::Reply,
         "più grande della dimensione massima ammessa (8 MB)"},
    };
    // 20,000 bytes: more than the SIZE=5000 of one case, yet far below the 8 MB maximum, so the
    // refusal there comes from the size given in the control file.
    const QByteArray big(20000, 'p');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray control = "[UPDATE]\r\nVERSION=2.10\r\nPACKAGE=qrv-2.10.zip\r\n" + c.controlExtra;
        // A server for each case, since the fixture's own sends complete replies. Its handler
        // refers to locals of this loop and ends with them.
        HostileServer server(
            [&](const HttpRequestSeen& r) {
                const QByteArray path = r.requestLine.split(' ').value(1);
                HttpReply reply;
                if (path == kUpdateInfoPath) {
                    if (c.control != HttpReply::Reply)
                        return Misbehave(c.control, "text/plain");
                    reply.body = control;
                    return Answer(reply);
                }
                // Any path other than the control file lands here, so a request for the signature
                // would get the same reply as one for the package.
                if (c.package != HttpReply::Reply)
                    return Misbehave(c.package);
                reply.body = big;
                return Answer(reply);
            },
            pki->serverCertFile, pki->serverKeyFile);
        // Called with the client before its use, so the test can shorten the wait. Two seconds
        // apply to the trickling package alone, and its expected message names them.
        TdlgUpdate::PrepareClient = [&](signing::HttpsClient& client) {
            if (c.package == HttpReply::Trickle)
                client.setTimeout(2);
        };
        ui.clear();
        auto dlg = dialog(*rsa);
        dlg->ControlUrl = server.url(kUpdateInfoPath);
        // A low maximum lets the endless reply be cut off after 8,388,608 bytes, which keeps the
        // case short.
        dlg->MaxPackageBytes = 8LL * 1024 * 1024;
        dlg->CercaAggiornamenti();
        // The hook is static and refers to the current case, so it must be gone before the next
        // round or another test.
        TdlgUpdate::PrepareClient = nullptr;
        EXPECT_EQ(dlg->LastOutcome(), TdlgUpdate::Outcome::Failed);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_TRUE(ui.shown[0].text.contains(QString::fromUtf8(c.message))) << ui.shown[0].text.toStdString();
        EXPECT_TRUE(Snapshot(programDir) == before) << "nothing written into the program folder";
    }
    // The peak of a process does not fall again, so one check after the loop covers all the cases:
    // a reply collected in memory without limit would show here.
    EXPECT_LT(test::PeakRssBytes(), test::kPeakMemoryBound) << "peak resident memory of the test process";
}
