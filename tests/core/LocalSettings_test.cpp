/*
 * Checks how the program's local settings travel between global variables and qrv.ini in
 * ApplicationDir. LoadLocalSettings() fills the globals from the file, the deployment values or
 * built-in defaults, and SaveLocalSettings() writes them back, with secrets scrambled by the
 * deployment's cipher key. The fixture gives each test its own folder and deployment file, which
 * must be in place before a load. Further tests cover the creation of the working folders and the
 * copies of the cloud settings handed to another thread.
 */
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/IniFile.h"
#include "core/settings/LocalSettings.h"
#include "core/util/TextCodec.h"
#include "core/ui/ScriptedUi.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace qrv;

namespace {

// Must equal the CIPHER_KEY that SetUp() writes, or the bytes from reference() would not match
// what the program stores. Its length is the 12 used in the index i % 12.
const QString kKey = QStringLiteral("739154826037");

// A file that cannot be opened gives an empty array, so the caller's comparison fails with a
// readable difference.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& b)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(b);
}

// The scrambled bytes as the settings cipher defines them: byte + key digit, modulo 256.
QByteArray reference(const QByteArray& plain)
{
    QByteArray out = plain;
    // The character code of the digit is added, not its numeric value: the m of masterkey is 109
    // and the first key character '7' is 55, so the first stored byte is 164. After twelve bytes
    // the key starts again.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char((uchar(out[i]) + kKey[i % 12].unicode()) & 0xFF);
    return out;
}

// Each test runs in a fresh temporary folder that plays the program's folder. SetUp() resets the
// LocalSettings structure but not the separate globals such as DatabasePath or DropBoxAuthToken,
// so a test that checks those has to load or assign them first.
class LocalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ApplicationDir = dir.path() + '/';
        writeDeployment("[DEPLOY]\r\nCIPHER_KEY=739154826037\r\nADMIN_USER=ADMIN\r\n"
                        "DB_USER=SYSDBA\r\nDB_PASSWORD=masterkey\r\n");
        LocalSettings = TLocalSettings{};
    }
    // The folder is deleted with the fixture, so the global path must not go on pointing to it.
    void TearDown() override { ApplicationDir.clear(); }

    // Deployment::instance() lives as long as the process, so loading here also replaces what an
    // earlier test left. A test may call this again to run with other values, for example without
    // a cipher key.
    void writeDeployment(const QByteArray& content)
    {
        const QString path = dir.filePath("deploy-test.ini");
        writeAll(path, content);
        Deployment::instance().load(path);
    }
    QString iniPath() const { return dir.filePath("qrv.ini"); }

    QTemporaryDir dir;
};

} // namespace

// With no qrv.ini the values come from the deployment file or from fixed defaults. The save that
// follows must then produce the complete file, with its sections and keys in a fixed order.
TEST_F(LocalSettingsTest, NoFileGivesTheDefaultsAndExitWritesACompleteFile)
{
    LoadLocalSettings();
    EXPECT_EQ(UserLogged.username, "ADMIN");
    EXPECT_EQ(DatabasePath, ApplicationDir + "Database/QRV.FDB");
    EXPECT_EQ(DatabaseServer, "localhost");
    EXPECT_EQ(DBUserName, "SYSDBA");
    EXPECT_EQ(DBUserPassword, "masterkey");  // from the deployment file
    EXPECT_TRUE(DropBoxAuthToken.isEmpty());
    EXPECT_EQ(ApplStyle, 0);
    EXPECT_EQ(GestYear, QDate::currentDate().year());
    EXPECT_FALSE(DebugMode);
    EXPECT_TRUE(PrimaEsecuzione);
    EXPECT_TRUE(PlicoXMLFirmaDigitale);
    EXPECT_FALSE(LocalSettings.Cloud.AutoRun);
    EXPECT_EQ(LocalSettings.Cloud.PollingTime, 10000);
    EXPECT_FALSE(LocalSettings.Proxy.Enabled);
    EXPECT_EQ(LocalSettings.Proxy.Port, 0);
    EXPECT_TRUE(LocalSettings.Directory.FileTempDir.isEmpty());
    EXPECT_TRUE(LocalSettings.Directory.FilePlichiMUI_XMLDir.isEmpty());

    ASSERT_TRUE(SaveLocalSettings());
    const QByteArray year = QByteArray::number(QDate::currentDate().year());
    // The database password is expected in scrambled form even though it came from the deployment
    // file. Secrets that are empty stay empty and are not scrambled. DEBUG does not appear at all.
    const QByteArray expected =
        "[DATABASE]\r\nUSERNAME=ADMIN\r\nDATABASEPATH=" + ApplicationDir.toLocal8Bit()
        + "Database/QRV.FDB\r\nSERVER=localhost\r\nDBUSERNAME=SYSDBA\r\nDBUSERPASSWORD="
        + reference("masterkey") + "\r\n\r\n"
          "[USER_SETTINGS]\r\nAPPL_STYLE=0\r\nGEST_YEAR=" + year + "\r\nMAIL_MODE=0\r\n"
          "PRIMAESECUZIONE=1\r\nPLICOXMLFIRMADIGITALE=1\r\nDropBoxAuthToken=\r\nDropBoxAuthTokenSecret=\r\n\r\n"
          "[CLOUD]\r\nAUTORUN=0\r\nAUTOUPLOADNFD=0\r\nAUTOUPLOADFD=0\r\nPOLLING=10000\r\n\r\n"
          "[DIRECTORY]\r\nFILETEMPDIR=\r\nFILESIGNEDDIR=\r\nFILEDWLDIR=\r\nFILEMOD69DIR=\r\nFILEF23DIR=\r\n"
          "FILEMODRRDIR=\r\nFILEPLICHIMUIXMLDIR=\r\n\r\n"
          "[PROXY]\r\nENABLE=0\r\nHOST=\r\nAUTH=0\r\nPORT=0\r\nUSER=\r\nPASSWD=\r\n\r\n"
          "[TSA]\r\nSERVERADDR=\r\nUSERNAME=\r\nPASSWD=\r\n\r\n"
          "[SMARTCARD]\r\nPKCS11DLL=\r\n";
    EXPECT_EQ(readAll(iniPath()), expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file differs from the program's own layout in the case of names, the order of keys, an
// unknown key, an unknown section and comments. All of these must still be there after a load and
// a save.
TEST_F(LocalSettingsTest, HandWrittenFileSurvivesLoadAndSaveApartFromTheChangedKeys)
{
    const QByteArray original =
        "; Impostazioni postazione QRV\r\n"
        "[database]\r\n"
        "username=MROSSI\r\n"
        "DatabasePath=C:\\QRV\\Database\\QRV.FDB\r\n"
        "Server=srvdb\r\n"
        "DBUserName=QRVUSER\r\n"
        "DbUserPassword=" + reference("masterkey") + "\r\n"
        "Note=chiave sconosciuta\r\n"
        "\r\n"
        "[User_Settings]\r\n"
        "DropBoxAuthToken=\r\n"
        "dropboxauthtokensecret=\r\n"
        "Appl_Style=3\r\n"
        "GEST_YEAR=2010\r\n"
        "Mail_Mode=0\r\n"
        "Debug=1\r\n"
        "PrimaEsecuzione=0\r\n"
        "PlicoXMLFirmaDigitale=1\r\n"
        "\r\n"
        "; sezione aggiunta a mano\r\n"
        "[Extra]\r\n"
        "Foo = bar \r\n"
        "\r\n"
        "[Cloud]\r\nAutoRun=1\r\nAutoUploadNFD=0\r\nAutoUploadFD=1\r\nPolling=15000\r\n\r\n"
        "[Directory]\r\nFileTempDir=C:\\QRV\\Temp\r\nFileSignedDir=\r\nFileDwlDir=\r\nFileMod69Dir=\r\n"
        "FileF23Dir=\r\nFileModRRDir=\r\nFilePlichiMUIXMLDir=\r\n\r\n"
        "[Proxy]\r\nEnable=0\r\nHost=proxy.ente.local\r\nAuth=1\r\nPort=8080\r\nUser=\r\nPasswd=\r\n\r\n"
        "[TSA]\r\nServerAddr=https://tsa.example\r\nUserName=\r\nPasswd=\r\n\r\n"
        "[SmartCard]\r\nPKCS11DLL=/usr/lib/opensc-pkcs11.so\r\n";
    writeAll(iniPath(), original);

    LoadLocalSettings();
    EXPECT_EQ(UserLogged.username, "MROSSI");
    EXPECT_EQ(DatabasePath, "C:\\QRV\\Database\\QRV.FDB");
    EXPECT_EQ(DatabaseServer, "srvdb");
    EXPECT_EQ(DBUserName, "QRVUSER");
    EXPECT_EQ(DBUserPassword, "masterkey");
    EXPECT_EQ(ApplStyle, 3);
    EXPECT_EQ(GestYear, QDate::currentDate().year());  // GEST_YEAR=2010 has no effect
    EXPECT_TRUE(DebugMode);
    EXPECT_FALSE(PrimaEsecuzione);
    EXPECT_TRUE(LocalSettings.Cloud.AutoRun);
    EXPECT_TRUE(LocalSettings.Cloud.AutoUploadFD);
    EXPECT_EQ(LocalSettings.Cloud.PollingTime, 15000);
    EXPECT_EQ(LocalSettings.Directory.FileTempDir, "C:\\QRV\\Temp");
    EXPECT_EQ(LocalSettings.Proxy.ServerAddr, "proxy.ente.local");
    EXPECT_EQ(LocalSettings.Proxy.AuthMethod, 1);
    EXPECT_EQ(LocalSettings.TSA.ServerAddr, "https://tsa.example");
    EXPECT_EQ(LocalSettings.PKCS11Driver.DLLPath, "/usr/lib/opensc-pkcs11.so");

    DatabaseServer = "srvnew";
    LocalSettings.Proxy.Port = 3128;
    LocalSettings.Proxy.UserPasswd = "pw";
    ASSERT_TRUE(SaveLocalSettings());

    // The expected text is the original with the changed values replaced, so a difference in
    // another byte fails the test. GEST_YEAR changes although the test never assigns it, because
    // loading sets GestYear to the current year.
    QByteArray expected = original;
    expected.replace("Server=srvdb", "Server=srvnew");
    expected.replace("GEST_YEAR=2010", "GEST_YEAR=" + QByteArray::number(QDate::currentDate().year()));
    // The match runs from Port to Passwd because replace() changes every occurrence, and an empty
    // Passwd line also stands in [TSA].
    expected.replace("Port=8080\r\nUser=\r\nPasswd=\r\n", "Port=3128\r\nUser=\r\nPasswd=" + reference("pw") + "\r\n");
    EXPECT_EQ(readAll(iniPath()), expected);
}

TEST_F(LocalSettingsTest, PollingIsNeverBelowFiveSeconds)
{
    // Two rules meet here: a number below 5000 is raised to 5000, while text that is no number
    // gives the default 10000. So "0" ends at 5000 but an empty value at 10000. The hexadecimal
    // 0x2710 is 8192 + 1792 + 16 = 10000.
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"4999", 5000}, {"abc", 10000}, {"0", 5000}, {"-20", 5000}, {"", 10000},
                 {"5000", 5000}, {"60000", 60000}, {"0x2710", 10000}};
    for (const auto& c : cases) {
        writeAll(iniPath(), QByteArray("[CLOUD]\r\nPOLLING=") + c.text + "\r\n");
        LoadLocalSettings();
        EXPECT_EQ(LocalSettings.Cloud.PollingTime, c.expected) << c.text;
    }
}

TEST_F(LocalSettingsTest, BooleansReadAsIntegers)
{
    // The same text goes to one setting that defaults to false and one that defaults to true.
    // Where the two results differ, as for "yes" or an empty value, the text was not a number and
    // each default was kept. Otherwise zero is false and other integers, -1 included, are true.
    const struct {
        const char* text;
        bool autoRun;        // default false
        bool primaEsecuzione;// default true
    } cases[] = {{"1", true, true},  {"0", false, false}, {"2", true, true},   {"-1", true, true},
                 {"yes", false, true}, {"", false, true},  {"0x0", false, false}, {" 1 ", true, true}};
    for (const auto& c : cases) {
        writeAll(iniPath(), QByteArray("[CLOUD]\r\nAUTORUN=") + c.text + "\r\n[USER_SETTINGS]\r\nPRIMAESECUZIONE="
                                + c.text + "\r\n");
        LoadLocalSettings();
        EXPECT_EQ(LocalSettings.Cloud.AutoRun, c.autoRun) << c.text;
        EXPECT_EQ(PrimaEsecuzione, c.primaEsecuzione) << c.text;
    }
}

TEST_F(LocalSettingsTest, EmbeddedEngineOverridesTheDatabasePath)
{
    writeAll(iniPath(), "[DATABASE]\r\nDATABASEPATH=/srv/firebird/qrv.fdb\r\n");
    LoadLocalSettings();
    EXPECT_FALSE(IsEmbedded());
    EXPECT_EQ(DatabasePath, "/srv/firebird/qrv.fdb");

    // An empty file is enough: the presence of the library in the program's folder decides, not
    // its content. From then on the path in the ini file is ignored.
    writeAll(dir.filePath("libfbembed.so"), "");
    LoadLocalSettings();
    EXPECT_TRUE(IsEmbedded());
    EXPECT_EQ(DatabasePath, ApplicationDir + "Database/QRV.FDB");

    DatabasePath = "/somewhere/else.fdb";  // the embedded path is what is written
    ASSERT_TRUE(SaveLocalSettings());
    IniFile ini;
    ASSERT_TRUE(ini.load(iniPath()));
    EXPECT_EQ(ini.readString("DATABASE", "DATABASEPATH"), ApplicationDir + "Database/QRV.FDB");
}

// An empty stored password is treated as not set. After the load the deployment's password is in
// use, and the next save writes it scrambled, so the file changes although the user changed
// nothing.
TEST_F(LocalSettingsTest, EmptyStoredPasswordMeansTheDeploymentDefaultThenStoredScrambled)
{
    writeAll(iniPath(), "[DATABASE]\r\nDBUSERPASSWORD=\r\n[USER_SETTINGS]\r\nDEBUG=1\r\n");
    LoadLocalSettings();
    EXPECT_EQ(DBUserPassword, "masterkey");
    ASSERT_TRUE(SaveLocalSettings());
    const QByteArray saved = readAll(iniPath());
    EXPECT_TRUE(saved.contains("DBUSERPASSWORD=" + reference("masterkey") + "\r\n"));
    EXPECT_FALSE(saved.contains("masterkey"));
    EXPECT_TRUE(saved.contains("DEBUG=1\r\n"));  // never written, so the hand-made value stays
}

// Every byte value at every position of the key: each value comes back
// exactly through the file, and a value whose scrambled bytes the file can
// hold is stored exactly as the cipher gives them.
TEST_F(LocalSettingsTest, CipherRoundTripsEveryByteAtEveryKeyPosition)
{
    // Counts the values that needed the escaped form, so the check at the end can prove that this
    // branch really ran.
    int escaped = 0;
    for (int pos = 0; pos < 12; ++pos) {
        for (int b = 0; b < 256; ++b) {
            // The byte under test is placed twice: inside a text of twelve characters, and as the
            // last character of a shorter one. The second form puts blanks and quotes at the end,
            // where reading would strip them; at position 0 the byte stands alone.
            QByteArray middle(12, 'a');
            middle[pos] = char(b);
            const QByteArray atEnd = QByteArray(pos, 'a') + char(b);
            for (const QByteArray& plainBytes : {middle, atEnd}) {
                const QString plain = decodeAnsi(plainBytes);
                IniFile ini;
                ASSERT_TRUE(ini.writeString("S", "K", EncodeSetting(plain, kKey)));
                IniFile reread;
                reread.setBytes(ini.bytes());
                ASSERT_EQ(DecodeSetting(reread.readString("S", "K"), kKey), plain) << pos << " " << b;

                const QByteArray stored = *reread.valueBytes("S", "K");
                const QByteArray plainCipher = reference(plainBytes);
                // Repeats what an ini line can carry: no CR, LF or NUL, no blank or tab at either
                // end, no matching pair of outer quotes. For example, byte 211 at position 0 gives
                // 211 + 55 = 266, which modulo 256 is 10, a line feed, so it must be escaped. A
                // lone quote is no pair and is stored as it is.
                const bool holdable = !plainCipher.contains('\r') && !plainCipher.contains('\n')
                    && !plainCipher.contains('\0') && plainCipher.front() != ' ' && plainCipher.back() != ' '
                    && plainCipher.front() != '\t' && plainCipher.back() != '\t'
                    && !(plainCipher.size() >= 2 && plainCipher.front() == plainCipher.back()
                         && (plainCipher.front() == '"' || plainCipher.front() == '\''));
                if (holdable) {
                    EXPECT_EQ(stored, plainCipher) << pos << " " << b;
                } else {
                    EXPECT_TRUE(stored.startsWith("{hex:")) << pos << " " << b;
                    ++escaped;
                }
            }
        }
    }
    // Without this a change that made every value holdable would leave the escaped form untested.
    EXPECT_GT(escaped, 0);
}

TEST_F(LocalSettingsTest, SecretsThatTheFileCouldNotHoldComeBackThroughTheFile)
{
    // Plain texts whose scrambled bytes are CR, LF, NUL, a blank or a quote at
    // the ends, or look like the escaped form; and texts outside Windows-1252.
    const auto minusKey = [](const QByteArray& scrambled) {
        // Undoes reference(), so a plain text can be built whose scrambled form is exactly the
        // bytes wanted. Adding 256 keeps the difference from going negative: for CR, 13 - 55 + 256
        // = 214, and scrambling gives 214 + 55 = 269, which is 13 again.
        QByteArray p = scrambled;
        for (qsizetype i = 0; i < p.size(); ++i)
            p[i] = char((uchar(p[i]) - kKey[i % 12].unicode() + 256) & 0xFF);
        return decodeAnsi(p);
    };
    const QString proxyPw = minusKey("\r\nab");
    const QString tsaUser = minusKey(QByteArray("x\0y", 3));
    const QString tsaPw = minusKey(" pad ");
    const QString token = minusKey("\"quoted\"");
    // These scrambled bytes would fit on a line as they are, but they look like the escaped form.
    // They must be escaped themselves, or reading would decode them into another value.
    const QString secret = minusKey("{hex:41}");
    const QString dbPw = QString::fromUtf8("Łódź-密码");

    LoadLocalSettings();
    LocalSettings.Proxy.UserPasswd = proxyPw;
    LocalSettings.TSA.UserID = tsaUser;
    LocalSettings.TSA.UserPasswd = tsaPw;
    DropBoxAuthToken = token;
    DropBoxAuthTokenSecret = secret;
    DBUserPassword = dbPw;
    ASSERT_TRUE(SaveLocalSettings());

    const QByteArray saved = readAll(iniPath());
    EXPECT_FALSE(saved.contains('\0'));
    // Equal counts mean that each LF belongs to a CR LF, so no scrambled byte has broken a line in
    // two.
    EXPECT_EQ(saved.count('\n'), saved.count("\r\n"));

    // Clears the values in memory, so the ones compared below can only have come from the file.
    LocalSettings = TLocalSettings{};
    DropBoxAuthToken.clear();
    DropBoxAuthTokenSecret.clear();
    DBUserPassword.clear();
    LoadLocalSettings();
    EXPECT_EQ(LocalSettings.Proxy.UserPasswd, proxyPw);
    EXPECT_EQ(LocalSettings.TSA.UserID, tsaUser);
    EXPECT_EQ(LocalSettings.TSA.UserPasswd, tsaPw);
    EXPECT_EQ(DropBoxAuthToken, token);
    EXPECT_EQ(DropBoxAuthTokenSecret, secret);
    EXPECT_EQ(DBUserPassword, dbPw);
}

TEST_F(LocalSettingsTest, AnotherKeyDoesNotGiveTheValueBack)
{
    const QString stored = EncodeSetting("masterkey", kKey);
    // The keys differ only in the first digit, which is enough: the first byte 164 minus '8' (56)
    // gives 108, an l in place of the m.
    EXPECT_NE(DecodeSetting(stored, "839154826037"), "masterkey");
    EXPECT_EQ(EncodeSetting("x", "12345"), "");  // not twelve digits
    // The length is right here, but the last character is not a digit.
    EXPECT_EQ(EncodeSetting("x", "12345678901a"), "");
    EXPECT_EQ(EncodeSetting("", kKey), "");
    EXPECT_EQ(DecodeSetting("", kKey), "");
}

TEST_F(LocalSettingsTest, WithoutAKeySecretsAreNeverWrittenInClear)
{
    writeAll(iniPath(), "[DATABASE]\r\nDBUSERPASSWORD=" + reference("oldpw") + "\r\n");
    // Replaces the deployment loaded by SetUp() with one that has no CIPHER_KEY but still offers a
    // database password.
    writeDeployment("[DEPLOY]\r\nDB_PASSWORD=masterkey\r\n");
    EXPECT_FALSE(CipherKeyAvailable());
    LoadLocalSettings();
    EXPECT_EQ(DBUserPassword, "masterkey");  // the stored one cannot be read
    LocalSettings.Proxy.UserPasswd = "segreto";
    // The result is false so that the caller learns that secrets were left out, even though the
    // other settings are saved.
    EXPECT_FALSE(SaveLocalSettings());  // written, but without the secrets
    const QByteArray saved = readAll(iniPath());
    EXPECT_FALSE(saved.contains("segreto"));
    EXPECT_FALSE(saved.contains("masterkey"));
    // The old scrambled password stays untouched. It can be read again once the matching key is
    // back.
    EXPECT_TRUE(saved.contains("DBUSERPASSWORD=" + reference("oldpw") + "\r\n"));
}

TEST_F(LocalSettingsTest, UnwritableFolderFailsWithoutHarm)
{
    writeAll(dir.filePath("plainfile"), "x");
    // The program's folder is now a path below a regular file, so nothing can be created there.
    // Loading must still cope with the absent ini file, and saving must report failure.
    ApplicationDir = dir.filePath("plainfile") + '/';
    LoadLocalSettings();
    EXPECT_FALSE(SaveLocalSettings());
}

TEST_F(LocalSettingsTest, CreateLocalDirectoriesMakesTheMissingFolders)
{
    ui::ScriptedUi ui;
    const QString existing = dir.filePath("mine");
    ASSERT_TRUE(QDir().mkdir(existing));
    LocalSettings.Directory.FileSignedDir = existing;
    // A configured folder that no longer exists is not made again under its old name. The setting
    // moves to the default folder in ApplicationDir, just as an empty one does, while an existing
    // folder is kept.
    LocalSettings.Directory.FileF23Dir = dir.filePath("gone");  // no longer there

    EXPECT_TRUE(CreateLocalDirectories());
    EXPECT_TRUE(ui.shown.empty());
    const TDirectory& d = LocalSettings.Directory;
    EXPECT_EQ(d.FileSignedDir, existing);
    EXPECT_EQ(d.FileF23Dir, ApplicationDir + "LocalDirectoryF23");
    EXPECT_EQ(d.FileTempDir, ApplicationDir + "LocalDirectoryTemp");
    EXPECT_EQ(d.FileDownloadDir, ApplicationDir + "LocalDirectoryDownload");
    for (const QString& p : {d.FileTempDir, d.FileMod69Dir, d.FileF23Dir, d.FileModRRDir, d.FilePlichiMUI_XMLDir,
                             d.FileDownloadDir})
        EXPECT_TRUE(QFileInfo(p).isDir()) << p.toStdString();

    // The replacements are what reaches the file.
    ASSERT_TRUE(SaveLocalSettings());
    IniFile ini;
    ASSERT_TRUE(ini.load(iniPath()));
    EXPECT_EQ(ini.readString("DIRECTORY", "FILEF23DIR"), ApplicationDir + "LocalDirectoryF23");
}

TEST_F(LocalSettingsTest, CreateLocalDirectoriesReportsEveryFolderItCannotMake)
{
    ui::ScriptedUi ui;
    writeAll(dir.filePath("plainfile"), "x");
    ApplicationDir = dir.filePath("plainfile") + '/';  // its parent is a file: not even root can write there

    EXPECT_FALSE(CreateLocalDirectories());
    // All seven failures are gathered into a single message, one line per folder, so the user is
    // not shown seven boxes. The order of the names is part of the expected text.
    QString expected = "Sono state rilevate le seguenti segnalazioni:\r";
    for (const char* name : {"LocalDirectoryTemp", "LocalDirectoryFileFirmati", "LocalDirectoryMod69",
                             "LocalDirectoryF23", "LocalDirectoryModRR", "LocalDirectoryPlichiMUI_XML",
                             "LocalDirectoryDownload"})
        expected += "\rErrore durante la creazione della cartella applicativa \"" + ApplicationDir + name + "\"";
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, expected);
    EXPECT_EQ(ui.shown[0].title, "Attenzione");
    EXPECT_EQ(ui.shown[0].icon, ui::Icon::Warning);
    // The setting takes the default path even though the folder could not be made.
    EXPECT_EQ(LocalSettings.Directory.FileModRRDir, ApplicationDir + "LocalDirectoryModRR");
}

// The cloud thread must not read the globals while the user interface changes them.
// PublishCloudSettings() copies them into a snapshot, and readers get their own copy of that, so
// later assignments do not show until the next publish.
TEST_F(LocalSettingsTest, CloudThreadGetsCopiesNotTheGlobals)
{
    LoadLocalSettings();
    DropBoxAuthToken = "T0";
    DropBoxAuthTokenSecret = "S0";
    LocalSettings.Proxy.ServerAddr = "proxy0";
    PublishCloudSettings();
    const TCloudSettingsSnapshot taken = TakeCloudSettings();

    DropBoxAuthToken = "changed";
    LocalSettings.Proxy.ServerAddr = "changed";
    EXPECT_EQ(taken.DropBoxAuthToken, "T0");
    EXPECT_EQ(taken.Proxy.ServerAddr, "proxy0");
    EXPECT_EQ(PublishedCloudSettings().DropBoxAuthToken, "T0");  // until published again

    // A reader thread sees only whole published versions while the
    // user-interface thread keeps changing and publishing.
    std::atomic<bool> done{false};
    // A snapshot counts as torn when its fields come from different rounds. With the prefixes cut
    // off, T37, S37 and proxy37 must all leave 37; the version published above leaves 0 three
    // times, so the reader may start before the first round.
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const TCloudSettingsSnapshot s = PublishedCloudSettings();
            if (s.DropBoxAuthToken.mid(1) != s.DropBoxAuthTokenSecret.mid(1)
                || s.DropBoxAuthToken.mid(1) != s.Proxy.ServerAddr.mid(5))
                ++torn;
            ++reads;
        }
    });
    // Between these assignments the globals are inconsistent on purpose; a reader that looked at
    // them directly would see mixed rounds.
    for (int i = 1; i <= 5000; ++i) {
        DropBoxAuthToken = "T" + QString::number(i);
        DropBoxAuthTokenSecret = "S" + QString::number(i);
        LocalSettings.Proxy.ServerAddr = "proxy" + QString::number(i);
        PublishCloudSettings();
    }
    // Waits for at least one read, since otherwise the writer could finish first and a torn count
    // of zero would prove nothing.
    while (reads.load() == 0)
        std::this_thread::yield();
    done = true;
    // The reader uses local variables by reference, so it must have ended before the counters are
    // checked and the variables go away.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(PublishedCloudSettings().DropBoxAuthToken, "T5000");
}
