// The Dropbox connection against a local service on 127.0.0.1 over HTTPS
// (certificate checked against the test authority): authorisation with PKCE
// through the loopback redirect, refresh of a refused token, account and
// quota, folders, uploads in one request and in sessions, conflicts,
// failures retried, cancel.

#include "services/DropboxFake.h"

#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/ui/ScriptedUi.h"
#include "services/dropbox/DropboxClient.h"
#include "services/dropbox/TdlgDropBoxInfo.h"
#include "services/dropbox/TfrmCloudDropBox.h"
#include "services/dropbox/TfrmLogin.h"
#include "signing/HttpsClient.h"
#include "support/QtApp.h"
#include "support/Screenshot.h"
#include "support/TestDb.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWindow>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <QTimer>
#include <gtest/gtest.h>

using namespace qrv;
using namespace qrv::dropbox;

namespace {

class DropboxClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApp();
        pki = std::make_unique<sigtest::Pki>(dir.path());
        signing::SetDefaultCaFile(pki->caFile);
        server = std::make_unique<dbxtest::FakeDropbox>(*pki);
        const QString ini = dir.file("qrv-deploy.ini");
        sigtest::WriteFile(ini, ("[DEPLOY]\nCIPHER_KEY=739154826037\n" + server->deployLines() +
                                 "DROPBOX_UPLOAD_LIMIT=65536\nDROPBOX_CHUNK_SIZE=16384\n")
                                    .toUtf8());
        Deployment::instance().load(ini);
        DropBoxAuthToken.clear();
        DropBoxAuthTokenSecret = QStringLiteral("old");
    }
    void TearDown() override
    {
        signing::SetDefaultCaFile({});
        DropBoxAuthToken.clear();
        DropBoxAuthTokenSecret.clear();
    }
    dbxtest::DropboxState& st() { return *server->state; }
    // A client holding the service's refresh token.
    std::unique_ptr<DropboxClient> authorised()
    {
        auto c = std::make_unique<DropboxClient>();
        c->setRefreshToken(st().refreshToken);
        return c;
    }
    QString writeLocal(const QString& name, const QByteArray& data)
    {
        const QString p = dir.file(name);
        sigtest::WriteFile(p, data);
        return p;
    }
    static QByteArray Pattern(int n)
    {
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i)
            b[i] = char((i * 7 + i / 251) & 0xff);
        return b;
    }

    test::TempDir dir;
    ui::ScriptedUi ui;
    std::unique_ptr<sigtest::Pki> pki;
    std::unique_ptr<dbxtest::FakeDropbox> server;
};

// Runs the login window as the user would: the browser comes back with the
// code (after a forged request with another state, which must not count).
std::function<int(QDialog&)> BrowserScript(ui::ScriptedUi& ui, dbxtest::DropboxState& st, bool deny = false)
{
    return [&ui, &st, deny](QDialog& d) {
        EXPECT_FALSE(ui.openedUrls.empty());
        bool done = false;
        QObject::connect(&d, &QDialog::finished, [&done] { done = true; });
        std::thread browser = dbxtest::BrowserGrants(st, ui.openedUrls.back(), true, deny);
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        browser.join();
        return d.result();
    };
}

TEST_F(DropboxClientTest, FirstConnectionAuthorisesThroughTheBrowserAndPreparesTheFolders)
{
    TfrmCloudDropBox cloud;
    ui.dialogScripts.push_back(BrowserScript(ui, st()));
    ASSERT_TRUE(cloud.Connect(true)) << cloud.LastError().toStdString();

    // The page asked for a code with a PKCE challenge, for a refresh token,
    // with a redirect to this computer only.
    const QUrlQuery q{QUrl(ui.openedUrls.back())};
    EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(q.queryItemValue("token_access_type"), "offline");
    EXPECT_TRUE(q.queryItemValue("redirect_uri", QUrl::FullyDecoded).startsWith("http://127.0.0.1:"));
    EXPECT_EQ(q.queryItemValue("client_id"), st().appKey);

    // The permanent token is kept for the settings file; no secret of OAuth 1.
    EXPECT_EQ(DropBoxAuthToken, st().refreshToken);
    EXPECT_TRUE(DropBoxAuthTokenSecret.isEmpty());
    EXPECT_TRUE(st().folder("/ATTI"));
    EXPECT_TRUE(st().folder("/BACKUPS"));

    // Account and quota: 2147483648 bytes are 2048 MB, the bar in kilobytes.
    EXPECT_EQ(cloud.DisplayName, "Ufficio Contratti");
    EXPECT_EQ(cloud.QuotaAvailable, "2.048 MB");
    EXPECT_EQ(cloud.RegularFiles, "700 MB");
    EXPECT_EQ(cloud.SharedFiles, "0 MB");
    EXPECT_EQ(cloud.QuotaRemain, "700 MB");
    EXPECT_EQ(cloud.SpaceQuotaMax, 2097152);
    EXPECT_EQ(cloud.SpaceQuotaPosition, 716800);

    // The information dialog shows them.
    TdlgDropBoxInfo info;
    info.Fill(cloud);
    EXPECT_EQ(info.edtName->text(), "Ufficio Contratti");
    EXPECT_EQ(info.edSpaceQuotaAvailable->text(), "2.048 MB");
    EXPECT_EQ(info.prgSpaceQuota->maximum(), 2097152);
    EXPECT_EQ(info.prgSpaceQuota->value(), 716800);
    info.show();
    test::saveScreenshot(&info, "dropbox_info");

    // A second connection uses the stored token: no page, no new code.
    ui.openedUrls.clear();
    TfrmCloudDropBox again;
    EXPECT_TRUE(again.Connect(false));
    EXPECT_TRUE(ui.openedUrls.empty());
}

TEST_F(DropboxClientTest, RefusedOrAbandonedAuthorisationDoesNotConnect)
{
    {
        TfrmCloudDropBox cloud;
        ui.dialogScripts.push_back(BrowserScript(ui, st(), true));
        EXPECT_FALSE(cloud.Connect(true));
        EXPECT_TRUE(DropBoxAuthToken.isEmpty());
    }
    {
        // Closing the window: no connection, nothing kept.
        TfrmCloudDropBox cloud;
        ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
        EXPECT_FALSE(cloud.Connect(true));
        EXPECT_TRUE(DropBoxAuthToken.isEmpty());
    }
    {
        // Without a token and without login the connection fails at once.
        TfrmCloudDropBox cloud;
        const size_t pages = ui.openedUrls.size();
        EXPECT_FALSE(cloud.Connect(false));
        EXPECT_EQ(ui.openedUrls.size(), pages);
    }
    // A revoked permanent token: refused, and the text names no token.
    DropBoxAuthToken = QStringLiteral("rt-revoked-secret");
    TfrmCloudDropBox cloud;
    EXPECT_FALSE(cloud.Connect(false));
    EXPECT_FALSE(cloud.LastError().isEmpty());
    EXPECT_FALSE(cloud.LastError().contains("rt-revoked-secret"));
}

TEST_F(DropboxClientTest, ExpiredAccessTokenIsRefreshedOnceAndTheCallRepeated)
{
    auto c = authorised();
    DropboxAccount a;
    ASSERT_TRUE(c->getAccount(a)) << c->lastError().toStdString();
    EXPECT_EQ(st().refreshes, 1);  // no access token yet

    // The service forgets every access token: 401, one refresh, same call again.
    st().expireAll();
    ASSERT_TRUE(c->ensureFolder("/ATTI")) << c->lastError().toStdString();
    EXPECT_EQ(st().refreshes, 2);
    EXPECT_TRUE(st().folder("/ATTI"));

    // Refresh token revoked: the 401 stays and says so, without secrets.
    st().expireAll();
    st().refreshToken = QStringLiteral("rt-other");
    EXPECT_FALSE(c->ensureFolder("/BACKUPS"));
    EXPECT_EQ(c->lastErrorKind(), DropboxErrorKind::Unauthorized);
    EXPECT_FALSE(c->lastError().contains("rt-permanent-1"));
    EXPECT_FALSE(c->lastError().contains("at-"));
}

TEST_F(DropboxClientTest, UploadsSmallAndLargeFilesAndReplacesAnExistingOne)
{
    auto c = authorised();
    ASSERT_TRUE(c->ensureFolderTree(ContractFolderPath("REPERTORI", 2024, "12/A")));
    // "/" in the number is no further folder level.
    EXPECT_TRUE(st().folder("/ATTI/REPERTORI/2024/12_A"));
    EXPECT_FALSE(st().exists("/ATTI/REPERTORI/2024/12"));

    std::vector<std::pair<qint64, qint64>> progress;
    c->setProgress([&](qint64 done, qint64 total) { progress.push_back({done, total}); });
    struct Case {
        const char* name;
        int size;
        bool session;
    } cases[] = {{"atto è firmato.pdf", 1000, false},
                 {"limite.pdf", 65536, false},
                 {"grande.pdf", 65537, true},
                 {"molto grande.pdf", 16384 * 7 + 3, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        progress.clear();
        const QByteArray data = Pattern(k.size);
        const QString remote = "/ATTI/REPERTORI/2024/12_A/" + QString::fromUtf8(k.name);
        const auto sessionCalls = [&] {
            return std::count(st().calls.begin(), st().calls.end(), QStringLiteral("/2/files/upload_session/finish"));
        };
        const auto finishes = sessionCalls();
        ASSERT_TRUE(c->uploadFile(writeLocal("src.bin", data), remote)) << c->lastError().toStdString();
        EXPECT_EQ(st().file(remote), data);
        EXPECT_EQ(sessionCalls() - finishes, k.session ? 1 : 0);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), std::make_pair(qint64(0), qint64(k.size)));
        EXPECT_EQ(progress.back(), std::make_pair(qint64(k.size), qint64(k.size)));
    }
    // Same path again: replaced.
    ASSERT_TRUE(c->uploadFile(writeLocal("src.bin", "nuovo"), "/ATTI/REPERTORI/2024/12_A/limite.pdf"));
    EXPECT_EQ(st().file("/ATTI/REPERTORI/2024/12_A/limite.pdf"), "nuovo");
}

TEST_F(DropboxClientTest, ConflictsAreReportedAndAnExistingFolderIsTheFolder)
{
    auto c = authorised();
    ASSERT_TRUE(c->ensureFolder("/ATTI"));
    // The same folder in other letters is the folder (names compare without case).
    EXPECT_TRUE(c->ensureFolder("/atti"));
    ASSERT_TRUE(c->ensureFolder("/ATTI/REPERTORI"));
    // A file where a folder should be: 409, said in words.
    ASSERT_TRUE(c->uploadFile(writeLocal("x.pdf", "x"), "/ATTI/REPERTORI/2024"));
    EXPECT_FALSE(c->ensureFolder("/ATTI/REPERTORI/2024"));
    EXPECT_EQ(c->lastErrorKind(), DropboxErrorKind::Conflict);
    EXPECT_TRUE(c->lastError().contains("/ATTI/REPERTORI/2024"));
    // A file onto a folder: 409 from the upload.
    EXPECT_FALSE(c->uploadFile(writeLocal("y.pdf", "y"), "/ATTI/REPERTORI"));
    EXPECT_EQ(c->lastErrorKind(), DropboxErrorKind::Conflict);
    EXPECT_TRUE(c->lastErrorSummary().startsWith("path/conflict/folder"));
    EXPECT_EQ(st().folder("/ATTI/REPERTORI"), true);
}

TEST_F(DropboxClientTest, FailuresAreRetriedAndAServiceThatIsDownIsANetworkError)
{
    auto c = authorised();
    ASSERT_TRUE(c->ensureFolder("/BACKUPS"));
    // Two busy answers, then the service answers: the upload goes through.
    st().failNext = 2;
    ASSERT_TRUE(c->uploadFile(writeLocal("b.zip", Pattern(2000)), "/BACKUPS/b.zip")) << c->lastError().toStdString();
    EXPECT_EQ(st().file("/BACKUPS/b.zip"), Pattern(2000));
    // More failures than tries: the last one is told.
    st().failNext = 10;
    EXPECT_FALSE(c->uploadFile(writeLocal("c.zip", "c"), "/BACKUPS/c.zip"));
    EXPECT_EQ(c->lastErrorKind(), DropboxErrorKind::Server);
    st().failNext = 0;
    // Nobody listening: a network failure, in Italian.
    server->stop();
    EXPECT_FALSE(c->uploadFile(writeLocal("d.zip", "d"), "/BACKUPS/d.zip"));
    EXPECT_EQ(c->lastErrorKind(), DropboxErrorKind::Network);
    EXPECT_TRUE(c->lastError().startsWith("Impossibile collegarsi")) << c->lastError().toStdString();
    server->start();
    EXPECT_TRUE(c->uploadFile(writeLocal("d.zip", "d"), "/BACKUPS/d.zip")) << c->lastError().toStdString();
}

TEST_F(DropboxClientTest, CancelStopsASessionUploadAndNothingIsStored)
{
    auto c = authorised();
    ASSERT_TRUE(c->ensureFolder("/BACKUPS"));
    std::atomic<bool> cancel{false};
    c->setCancelCheck([&] { return cancel.load(); });
    c->setProgress([&](qint64 done, qint64) {
        if (done >= 16384)
            cancel = true;
    });
    EXPECT_FALSE(c->uploadFile(writeLocal("big.zip", Pattern(16384 * 5)), "/BACKUPS/big.zip"));
    EXPECT_TRUE(c->cancelled());
    EXPECT_FALSE(st().exists("/BACKUPS/big.zip"));
}

TEST_F(DropboxClientTest, TransferWindowUploadsIntoTheContractFoldersAndCanBeCancelled)
{
    DropBoxAuthToken = st().refreshToken;
    TfrmCloudDropBox cloud;
    ASSERT_TRUE(cloud.Connect(false)) << cloud.LastError().toStdString();
    // The kind folder is made when missing, then year and number.
    bool shot = false;
    cloud.onProgress = [&](qint64 done, qint64) {
        if (!shot && done > 0) {
            shot = true;
            test::saveScreenshot(&cloud, "dropbox_transfer");
        }
    };
    const QByteArray data = Pattern(40000);
    ASSERT_TRUE(cloud.UploadFile("REPERTORI", 2024, "15", writeLocal("a.pdf", data), "Contratto 15.pdf"))
        << cloud.LastError().toStdString();
    EXPECT_FALSE(cloud.Cancelled());
    EXPECT_EQ(st().file("/ATTI/REPERTORI/2024/15/Contratto 15.pdf"), data);
    EXPECT_FALSE(cloud.isVisible());
    EXPECT_EQ(cloud.FUploaded, 1);

    // No folder for the kind: false, nothing made.
    EXPECT_FALSE(cloud.UploadFile("", 2024, "16", writeLocal("b.pdf", "b"), "b.pdf"));
    EXPECT_FALSE(st().exists("/ATTI/REPERTORI/2024/16"));

    // "Annulla" during the transfer: true, Cancelled, nothing stored.
    cloud.onProgress = [&](qint64 done, qint64) {
        if (done > 0)
            cloud.Button1->click();
    };
    EXPECT_TRUE(cloud.UploadFile("SCRITTURE PRIVATE", 2023, "3", writeLocal("c.pdf", Pattern(16384 * 6)), "c.pdf"));
    EXPECT_TRUE(cloud.Cancelled());
    EXPECT_FALSE(st().exists("/ATTI/SCRITTURE PRIVATE/2023/3/c.pdf"));
}

// Started from the contract editor (a modal window) with no background
// synchronisation: the transfer window is the one that takes input while it
// is up, so its "Annulla" answers.
TEST_F(DropboxClientTest, TransferWindowAnswersAboveAModalEditor)
{
    DropBoxAuthToken = st().refreshToken;
    TfrmCloudDropBox cloud;
    ASSERT_TRUE(cloud.Connect(false)) << cloud.LastError().toStdString();
    QDialog editor;
    editor.setWindowTitle(QStringLiteral("Contratto"));
    editor.setModal(true);
    bool onTop = false;
    bool asked = false;
    cloud.onProgress = [&](qint64 done, qint64) {
        if (done > 0 && !asked) {
            asked = true;
            onTop = QApplication::activeModalWidget() == &cloud && QGuiApplication::modalWindow() == cloud.windowHandle();
            cloud.Button1->click();
        }
    };
    bool result = false;
    const QString file = writeLocal("d.pdf", Pattern(16384 * 6));
    QTimer::singleShot(0, &editor, [&] {
        result = cloud.UploadFile("REPERTORI", 2024, "20", file, "d.pdf");
        editor.reject();
    });
    editor.exec();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(onTop) << "the transfer window is above the editor's modal loop";
    EXPECT_TRUE(result);
    EXPECT_TRUE(cloud.Cancelled());
    EXPECT_FALSE(st().exists("/ATTI/REPERTORI/2024/20/d.pdf"));
    EXPECT_FALSE(cloud.isVisible());
    EXPECT_EQ(cloud.windowModality(), Qt::NonModal) << "modal only while it is up";
}

TEST(DropboxNames, ApiArgIsAsciiAndQuotaBarFitsAnInt)
{
    const QByteArray arg = DropboxClient::ApiArg({{"path", QStringLiteral("/ATTI/è.pdf")}});
    EXPECT_EQ(arg, "{\"path\":\"/ATTI/\\u00e8.pdf\"}");
    EXPECT_EQ(QJsonDocument::fromJson(arg).object().value("path").toString(), QStringLiteral("/ATTI/è.pdf"));
    // 64-bit quotas: 5 TB in kilobytes does not fit an int bar.
    const auto [max, pos] = QuotaBarRange(5LL * 1024 * 1024 * 1024, 1LL * 1024 * 1024 * 1024);
    EXPECT_EQ(max, 5 * 1024 * 1024);
    EXPECT_EQ(pos, 1024 * 1024);
    EXPECT_EQ(QuotaBarRange(2097152, 716800), std::make_pair(2097152, 716800));
    EXPECT_EQ(MegabytesText(6LL * 1024 * 1024 * 1024 * 1024), "6.291.456 MB");
    EXPECT_EQ(ContractFolderPath("CONVENZIONI", 2025, "../../x"), "/ATTI/CONVENZIONI/2025/_.._x");
    EXPECT_EQ(BackupFolderPath(2025, 7, QDate(2025, 1, 2)), "/BACKUPS/2025/ID7_2025_01_02");
}

} // namespace
