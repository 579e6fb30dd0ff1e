// Every reply from outside is bounded in size and time: local servers on
// 127.0.0.1 that stream without end, declare a huge length, trickle a byte
// now and then, loop on "incorrect_offset" or answer malformed JSON. Each
// transfer ends with its Italian message, and the test process's own peak
// memory stays small. The replies of Firebird's service manager are read
// within their buffer whatever lengths they declare.

#include "signing/HostileServer.h"

#include "core/db/FbError.h"
#include "core/db/FbService.h"
#include "services/dropbox/DropboxClient.h"
#include "services/preservation/TCS_Parer.h"
#include "signing/HttpsClient.h"
#include "signing/TimeStampClient.h"
#include "support/PeakMemory.h"
#include "support/QtApp.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ibase.h>

#include <vector>

using namespace qrv;
using namespace sigtest;

namespace {

class Bounded : public PkiSuite {
protected:
    void SetUp() override
    {
        test::ensureApp();
        signing::SetDefaultCaFile(pki->caFile);
    }
    void TearDown() override
    {
        signing::SetDefaultCaFile({});
        // Whatever the servers sent, the process never held it.
        EXPECT_LT(test::PeakRssBytes(), test::kPeakMemoryBound) << "peak resident memory of the test process";
    }
    std::unique_ptr<HostileServer> serve(HostileServer::Handler route)
    {
        return std::make_unique<HostileServer>(std::move(route), pki->serverCertFile, pki->serverKeyFile);
    }
};

HttpReply JsonReply(int status, const QByteArray& body)
{
    HttpReply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

HttpReply Token()
{
    return JsonReply(200, R"({"access_token":"at-1","token_type":"bearer","expires_in":14400})");
}

const char* kTooLarge = "supera la dimensione massima ammessa";
const char* kTooLong = "entro il tempo massimo previsto (2 s)";

// The three ways a server keeps sending, and what the client says.
struct Flood {
    const char* what;
    HttpReply::Kind kind;
    const char* message;
};
const Flood kFloods[] = {
    {"a reply without end", HttpReply::Endless, kTooLarge},
    {"a declared length of 10 GB", HttpReply::HugeLength, kTooLarge},
    {"a byte now and then, never stalling", HttpReply::Trickle, kTooLong},
};

dropbox::DropboxConfig DropboxAt(const QString& url)
{
    dropbox::DropboxConfig c;
    c.apiUrl = c.contentUrl = url;
    c.appKey = QStringLiteral("qrvtestkey");
    c.retries = 1;
    c.retryDelayMs = 20;
    c.requestSeconds = 2;
    return c;
}

} // namespace

TEST_F(Bounded, TimeStampServerThatKeepsSending)
{
    for (const Flood& f : kFloods) {
        SCOPED_TRACE(f.what);
        auto server = serve([&](const HttpRequestSeen&) { return Misbehave(f.kind, "application/timestamp-reply"); });
        signing::TimeStampServer tsa;
        tsa.url = server->url("/tsa");
        tsa.timeoutSeconds = 2;
        try {
            signing::RequestTimeStamp(tsa, "dati da marcare");
            ADD_FAILURE() << "a reply that never ends was taken";
        } catch (const signing::SignError& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(f.message))) << e.text().toStdString();
            if (f.kind != HttpReply::Trickle) {
                EXPECT_TRUE(e.text().contains("(4 MB)")) << e.text().toStdString();
            }
        }
    }
}

TEST_F(Bounded, DropboxRepliesThatNeverEndAreNotAskedAgain)
{
    for (const Flood& f : kFloods) {
        SCOPED_TRACE(f.what);
        int floods = 0;
        auto server = serve([&](const HttpRequestSeen& r) {
            if (r.requestLine.contains("/oauth2/token"))
                return Answer(Token());
            ++floods;
            return Misbehave(f.kind, "application/json");
        });
        dropbox::DropboxClient client(DropboxAt(server->url("")));
        client.setRefreshToken(QStringLiteral("rt-1"));
        dropbox::DropboxAccount account;
        EXPECT_FALSE(client.getAccount(account));
        EXPECT_TRUE(client.lastError().contains(QString::fromUtf8(f.message))) << client.lastError().toStdString();
        EXPECT_TRUE(account.displayName.isEmpty());
        // An oversized reply ends the request at once; a slow one is tried
        // again as a network failure, a bounded number of times.
        EXPECT_EQ(floods, f.kind == HttpReply::Trickle ? 2 : 1);
    }
}

TEST_F(Bounded, MalformedDropboxRepliesAreErrorsNeverSuccess)
{
    struct Case {
        const char* what;
        QByteArray path;    // the request that gets the bad reply
        QByteArray body;
        std::function<bool(dropbox::DropboxClient&, const QString& file)> run;
    } cases[] = {
        {"account: not JSON", "/2/users/get_current_account", "{\"name\": {\"display_name\": ",
         [](dropbox::DropboxClient& c, const QString&) { dropbox::DropboxAccount a; return c.getAccount(a); }},
        {"account: an HTML page", "/2/users/get_current_account", "<html><body>Service Unavailable</body></html>",
         [](dropbox::DropboxClient& c, const QString&) { dropbox::DropboxAccount a; return c.getAccount(a); }},
        {"account: JSON without the account", "/2/users/get_current_account", "{\"error\": null}",
         [](dropbox::DropboxClient& c, const QString&) { dropbox::DropboxAccount a; return c.getAccount(a); }},
        {"space usage: empty", "/2/users/get_space_usage", "",
         [](dropbox::DropboxClient& c, const QString&) { dropbox::DropboxAccount a; return c.getAccount(a); }},
        {"space usage: a number", "/2/users/get_space_usage", "42",
         [](dropbox::DropboxClient& c, const QString&) { dropbox::DropboxAccount a; return c.getAccount(a); }},
        {"folder: cut short", "/2/files/create_folder_v2", "{\"metadata\": {\"name\"",
         [](dropbox::DropboxClient& c, const QString&) { return c.ensureFolder(QStringLiteral("/ATTI")); }},
        {"upload: not JSON", "/2/files/upload", "OK",
         [](dropbox::DropboxClient& c, const QString& f) { return c.uploadFile(f, QStringLiteral("/ATTI/a.pdf")); }},
        {"token: not JSON", "/oauth2/token", "access_token=at-1",
         [](dropbox::DropboxClient& c, const QString&) { return c.refreshAccessToken(); }},
    };
    QTemporaryDir dir;
    const QString file = dir.filePath("a.pdf");
    WriteFile(file, "%PDF-1.4 contratto");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = serve([&](const HttpRequestSeen& r) {
            const QByteArray path = r.requestLine.split(' ').value(1);
            if (path == c.path)
                return Answer(JsonReply(200, c.body));
            if (path == "/oauth2/token")
                return Answer(Token());
            if (path == "/2/users/get_current_account")
                return Answer(JsonReply(200, R"({"account_id":"dbid:1","name":{"display_name":"Ufficio"}})"));
            if (path == "/2/users/get_space_usage")
                return Answer(JsonReply(200, R"({"used":10,"allocation":{".tag":"individual","allocated":100}})"));
            return Answer(JsonReply(400, R"({"error_summary":"unknown"})"));
        });
        dropbox::DropboxClient client(DropboxAt(server->url("")));
        client.setRefreshToken(QStringLiteral("rt-1"));
        EXPECT_FALSE(c.run(client, file));
        EXPECT_TRUE(client.lastError().contains("risposta non valida")) << client.lastError().toStdString();
    }
}

TEST_F(Bounded, UploadSessionOffsetsThatDoNotMoveForwardEndTheUpload)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("BCK_7.zip");
    WriteFile(file, QByteArray(1000, 'z'));
    struct Case {
        const char* what;
        std::function<qint64(qint64 sent)> correct;  // the offset the service claims
        const char* message;
        int maxAppends;
    } cases[] = {
        // The message names the point expected (past the bytes sent, within
        // the file) and the one that came.
        {"always offset 0", [](qint64) { return 0; },
         "da un punto non valido: era atteso un punto oltre il byte 100 (e non oltre 1000, la dimensione del file), "
         "è arrivato il byte 0", 1},
        {"the offset just sent", [](qint64 sent) { return sent; },
         "era atteso un punto oltre il byte 100 (e non oltre 1000, la dimensione del file), è arrivato il byte 100", 1},
        {"past the end of the file", [](qint64) { return 5000; },
         "era atteso un punto oltre il byte 100 (e non oltre 1000, la dimensione del file), è arrivato il byte 5000", 1},
        {"no point named", [](qint64) { return -1; },
         "ha rifiutato il blocco inviato dal byte 100 senza indicare da quale punto riprendere", 1},
        {"always one byte further", [](qint64 sent) { return sent + 1; }, "troppe volte (4)", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int appends = 0;
        auto server = serve([&](const HttpRequestSeen& r) {
            const QByteArray path = r.requestLine.split(' ').value(1);
            if (path == "/oauth2/token")
                return Answer(Token());
            if (path == "/2/files/upload_session/start")
                return Answer(JsonReply(200, R"({"session_id":"sess-1"})"));
            if (path == "/2/files/upload_session/append_v2") {
                ++appends;
                const QJsonObject arg = QJsonDocument::fromJson(r.header("Dropbox-API-Arg")).object();
                const qint64 sent = qint64(arg.value("cursor").toObject().value("offset").toDouble());
                const QJsonObject error{{".tag", "incorrect_offset"}, {"correct_offset", double(c.correct(sent))}};
                return Answer(JsonReply(409, QJsonDocument(QJsonObject{{"error_summary", "incorrect_offset/"},
                                                                       {"error", error}})
                                                 .toJson(QJsonDocument::Compact)));
            }
            return Answer(JsonReply(400, R"({"error_summary":"unknown"})"));
        });
        dropbox::DropboxConfig config = DropboxAt(server->url(""));
        config.singleUploadLimit = 100;
        config.chunkSize = 100;
        dropbox::DropboxClient client(config);
        client.setRefreshToken(QStringLiteral("rt-1"));
        EXPECT_FALSE(client.uploadFile(file, QStringLiteral("/BACKUPS/BCK_7.zip")));
        EXPECT_TRUE(client.lastError().contains(QString::fromUtf8(c.message))) << client.lastError().toStdString();
        EXPECT_LE(appends, c.maxAppends);
        EXPECT_GE(appends, 1);
    }
}

TEST_F(Bounded, PreservationOutcomeThatKeepsSending)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("contratto.pdf.p7m");
    WriteFile(file, "busta firmata");
    for (const Flood& f : kFloods) {
        if (f.kind == HttpReply::Trickle)
            continue;  // the post's time limit grows with the file; the size limit is what a flood meets
        SCOPED_TRACE(f.what);
        auto server = serve([&](const HttpRequestSeen&) { return Misbehave(f.kind, "text/xml"); });
        TCS_Parer parer;
        parer.WSUrl = server->url(QLatin1String(kParerPath));
        parer.WorkDir = dir.filePath("lavoro/");
        parer.FileContratto = file;
        parer.UserID = QStringLiteral("versatore");
        parer.UserPwd = QStringLiteral("segreta");
        EXPECT_FALSE(parer.SendSync());
        EXPECT_TRUE(parer.TransportError().contains(QString::fromUtf8(f.message))) << parer.TransportError().toStdString();
        EXPECT_TRUE(parer.CodiceEsito().isEmpty());
    }
}

// --- replies of the service manager

TEST(ServiceReplies, EveryLengthStaysInsideTheReply)
{
    constexpr unsigned char eof = isc_info_svc_to_eof;
    constexpr unsigned char end = isc_info_end;
    struct Case {
        const char* what;
        std::vector<unsigned char> reply;
        bool malformed;
        QByteArray output;   // handed on
        bool more;
    };
    const std::vector<Case> cases = {
        {"a piece of the backup", {eof, 3, 0, 'a', 'b', 'c', end}, false, "abc", true},
        {"a piece, then more to come", {eof, 2, 0, 'x', 'y', isc_info_truncated, end}, false, "xy", true},
        {"the end of the output", {eof, 0, 0, end}, false, "", false},
        {"nothing yet", {eof, 0, 0, isc_info_data_not_ready, end}, false, "", true},
        {"nothing within the server's wait", {eof, 0, 0, isc_info_svc_timeout, end}, false, "", true},
        {"a piece longer than 32767 bytes is no negative length", {}, false, {}, true},
        {"length 0x8000 (-32768 as a signed number)", {eof, 0x00, 0x80, 'a', 'b', end}, true, "", false},
        {"length 0xFFFF (-1 as a signed number)", {eof, 0xff, 0xff, 'a', end}, true, "", false},
        {"a length past the end", {eof, 10, 0, 'a', 'b', end}, true, "", false},
        {"half a length", {eof, 5}, true, "", false},
        {"no length at all", {eof}, true, "", false},
        {"no end marker", {eof, 1, 0, 'a'}, true, "a", false},
        {"a tag the item cannot answer", {isc_info_svc_line, 1, 0, 'a', end}, true, "", false},
        {"an empty reply", {}, true, "", false},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply.empty() && !c.malformed) {
            // 40000 bytes in one piece: a length above the signed range.
            c.output = QByteArray(40000, 'z');
            c.reply = {eof, static_cast<unsigned char>(40000 & 0xff), static_cast<unsigned char>(40000 >> 8)};
            c.reply.insert(c.reply.end(), c.output.begin(), c.output.end());
            c.reply.push_back(end);
        }
        // The reply sits inside a larger block of memory: reading before or
        // after it would not crash, only a check can tell.
        std::vector<unsigned char> memory(120000, eof);
        const std::size_t at = 40000;
        std::copy(c.reply.begin(), c.reply.end(), memory.begin() + static_cast<std::ptrdiff_t>(at));
        QByteArray got;
        bool threw = false;
        db::ServiceReplyState state;
        try {
            state = db::ParseServiceReply(memory.data() + at, c.reply.size(), eof,
                                          [&](const char* data, int length) { got.append(data, length); });
        } catch (const db::FbError& e) {
            threw = true;
            EXPECT_EQ(e.message(), QStringLiteral("Risposta del servizio del database non valida."));
        }
        EXPECT_EQ(threw, c.malformed);
        EXPECT_EQ(got, c.output);
        if (!c.malformed) {
            EXPECT_EQ(state.more, c.more);
            EXPECT_EQ(state.bytes, c.output.size());
        }
    }
}
