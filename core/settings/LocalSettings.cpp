/*
 * Moves the workstation's settings between the ini file and memory, where they live partly in the
 * LocalSettings record and partly in globals such as DatabasePath and DBUserPassword. Loading
 * reads the file, unscrambles the secrets with the deployment key and ends by publishing a copy
 * under a mutex for other threads. Saving reads the file again, lays the current values over it
 * through a SettingsWriter and writes the whole document once, so lines it does not set survive.
 * Load before saving: a save writes whatever the globals hold at that moment, defaults included.
 */
#include "core/settings/LocalSettings.h"

#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/IniFile.h"
#include "core/util/TextCodec.h"
#include "core/ui/UiSeams.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>

namespace qrv {

TLocalSettings LocalSettings;

namespace {

// Section names as they are written into a new file; a section already there is found whatever its
// case.
const QString kDatabase = QStringLiteral("DATABASE");
const QString kUserSettings = QStringLiteral("USER_SETTINGS");
const QString kCloud = QStringLiteral("CLOUD");
const QString kDirectory = QStringLiteral("DIRECTORY");
const QString kProxy = QStringLiteral("PROXY");
const QString kTsa = QStringLiteral("TSA");
const QString kSmartCard = QStringLiteral("SMARTCARD");
const QString kFileDialogs = QStringLiteral("FILE_DIALOGS");

// Shared by the key check and by shift, which wraps its index at this length. A shorter key that
// passed the check would be read past its end.
constexpr int kKeyLength = 12;
// The prefix tells DecodeSetting which coding the hex digits carry: Windows-1252 bytes here, UTF-8
// for the next one.
const QByteArray kHexPrefix("{hex:");
const QByteArray kUtf8Prefix("{utf8:");

// ApplicationDir is joined without a separator, so it must already end in one.
QString embeddedDatabasePath() { return ApplicationDir + QStringLiteral("Database/QRV.FDB"); }

// Trimmed, so that blanks around the key do not fail the length test. The result is not checked
// here and may be empty; callers pass it through IsValidCipherKey.
QString deploymentKey()
{
    return Deployment::instance().value(QLatin1String(Deployment::kSection), QStringLiteral("CIPHER_KEY")).trimmed();
}

// Adds (sign +1) or subtracts (sign -1) one key character's code per byte, modulo 256, starting
// the key again after twelve bytes. With key digit '3' (code 51), 'A' (65) becomes 116, 't', and
// 116 - 51 gives 65 back. The key must hold at least twelve bytes.
QByteArray shift(const QByteArray& in, const QByteArray& key, int sign)
{
    QByteArray out(in.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const int k = static_cast<unsigned char>(key[i % kKeyLength]);
        // The added 256 keeps the sum positive when subtracting: byte 10 less code 57 gives 209,
        // and 209 plus 57 comes back to 10 after the mask.
        out[i] = static_cast<char>((static_cast<unsigned char>(in[i]) + sign * k + 256) & 0xFF);
    }
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the scrambled bytes, written as they are, read back unchanged and
// cannot be taken for the escaped form.
bool storableAsIs(const QByteArray& c)
{
    // Tested first because front() and back() below need at least one byte.
    if (c.isEmpty())
        return true;
    // IniFile refuses to write these bytes, as they cannot stand on one line.
    if (c.contains('\0') || c.contains('\r') || c.contains('\n'))
        return false;
    // Any byte value can come out of the shift, blanks included: 239 under key digit '1' (code 49)
    // gives 288, which wraps to 32, a space. A reader that trims values would drop it.
    if (isBlank(c.front()) || isBlank(c.back()))
        return false;
    // A single quote character alone is no pair, hence the size test; a matching pair would be
    // removed on reading.
    if (c.size() >= 2 && (c.front() == '"' || c.front() == '\'') && c.back() == c.front())
        return false;
    // Scrambled text that happens to start like an escape must itself be escaped, or DecodeSetting
    // could read it as hex.
    return !c.startsWith(kHexPrefix) && !c.startsWith(kUtf8Prefix);
}

// The upper-case hex digits between prefix and "}", when the text has that form.
std::optional<QByteArray> escapedBytes(const QByteArray& text, const QByteArray& prefix)
{
    if (!text.startsWith(prefix) || !text.endsWith('}'))
        return std::nullopt;
    // For "{hex:7475}" the prefix takes five characters and the brace one, leaving "7475".
    // "{hex:}" leaves no digits and yields an empty value, not a mismatch.
    const QByteArray hex = text.mid(prefix.size(), text.size() - prefix.size() - 1);
    if (hex.size() % 2 != 0)
        return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits, so they are refused
    // beforehand. Lower-case digits are refused too, since EncodeSetting writes upper case; the
    // text then counts as plain scrambled bytes.
    for (char ch : hex) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

// Guards g_published only, not the globals the copy is made from.
std::mutex g_publishedMutex;
// Holds empty texts and default values until the first PublishCloudSettings.
TCloudSettingsSnapshot g_published;

} // namespace

QString LocalSettingsPath() { return ApplicationDir + QStringLiteral("qrv.ini"); }

bool IsValidCipherKey(const QString& key)
{
    if (key.size() != kKeyLength)
        return false;
    // Comparing with '0' and '9' lets only ASCII digits through, where QChar::isDigit would accept
    // other scripts. This ensures that toLatin1 gives exactly one byte per character.
    for (QChar c : key) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool CipherKeyAvailable() { return IsValidCipherKey(deploymentKey()); }

// Picks the first form that survives the file. Under key digits '1', "A" is stored as the single
// character "r" (65 + 49 = 114); byte 239 turns into a space and is stored as "{hex:20}"; a Greek
// capital omega, UTF-8 CE A9, is stored as "{utf8:FFDA}".
QString EncodeSetting(const QString& plain, const QString& key)
{
    if (!IsValidCipherKey(key))
        return {};
    const QByteArray k = key.toLatin1();
    bool ansi = false;
    const QByteArray bytes = encodeAnsi(plain, &ansi);
    if (!ansi) {
        // Characters the file's code page cannot hold: scramble the UTF-8 form.
        const QByteArray c = shift(plain.toUtf8(), k, +1);
        return QString::fromLatin1(kUtf8Prefix + c.toHex().toUpper() + '}');
    }
    const QByteArray c = shift(bytes, k, +1);
    // The bytes travel as text because the ini functions take a QString. This relies on decodeAnsi
    // and encodeAnsi mapping every byte value there and back, since a shifted byte can have any
    // value.
    if (storableAsIs(c))
        return decodeAnsi(c);
    return QString::fromLatin1(kHexPrefix + c.toHex().toUpper() + '}');
}

// Tries the two escaped forms first and takes everything else as plain scrambled bytes;
// storableAsIs keeps those from starting with a prefix. A key other than the one used for encoding
// gives different text, not an error.
QString DecodeSetting(const QString& stored, const QString& key)
{
    if (!IsValidCipherKey(key))
        return {};
    const QByteArray k = key.toLatin1();
    const QByteArray text = encodeAnsi(stored);
    if (const auto c = escapedBytes(text, kHexPrefix))
        return decodeAnsi(shift(*c, k, -1));
    if (const auto c = escapedBytes(text, kUtf8Prefix))
        return QString::fromUtf8(shift(*c, k, -1));
    return decodeAnsi(shift(text, k, -1));
}

// These two look the key up at each call; code that handles several values fetches it once and
// passes it on.
QString EncodeSetting(const QString& plain) { return EncodeSetting(plain, deploymentKey()); }
QString DecodeSetting(const QString& stored) { return DecodeSetting(stored, deploymentKey()); }

// Without a valid key DecodeSetting gives empty texts, so the tokens and the proxy and time-stamp
// secrets load empty. Their lines in the file are not lost by a later save, because SettingsWriter
// leaves them alone in that case.
void LoadLocalSettings()
{
    IniFile ini;
    ini.load(LocalSettingsPath());  // a missing or unreadable file reads as empty
    const Deployment& deploy = Deployment::instance();
    const QString deploySection = QLatin1String(Deployment::kSection);
    const QString key = deploymentKey();

    // Starts from defaults so that a second load keeps nothing of the first, above all in
    // FileDialogFolders, which is only ever added to below.
    LocalSettings = TLocalSettings{};
    TLocalSettings& s = LocalSettings;

    UserLogged.username = ini.readString(kDatabase, QStringLiteral("USERNAME"),
                                         deploy.value(deploySection, QStringLiteral("ADMIN_USER")));
    DatabasePath = ini.readString(kDatabase, QStringLiteral("DATABASEPATH"), embeddedDatabasePath());
    // An embedded database has a fixed place, so a path in the file is overruled.
    if (IsEmbedded())
        DatabasePath = embeddedDatabasePath();
    DatabaseServer = ini.readString(kDatabase, QStringLiteral("SERVER"), QStringLiteral("localhost"));
    DBUserName = ini.readString(kDatabase, QStringLiteral("DBUSERNAME"),
                                deploy.value(deploySection, QStringLiteral("DB_USER"), QStringLiteral("SYSDBA")));
    const QString storedPassword = ini.readString(kDatabase, QStringLiteral("DBUSERPASSWORD"));
    // A stored password counts only when it can be unscrambled; with no stored password or no
    // valid key the deployment's DB_PASSWORD is used.
    if (!storedPassword.isEmpty() && IsValidCipherKey(key))
        DBUserPassword = DecodeSetting(storedPassword, key);
    else
        DBUserPassword = deploy.value(deploySection, QStringLiteral("DB_PASSWORD"));

    DropBoxAuthToken = DecodeSetting(ini.readString(kUserSettings, QStringLiteral("DropBoxAuthToken")), key);
    DropBoxAuthTokenSecret =
        DecodeSetting(ini.readString(kUserSettings, QStringLiteral("DropBoxAuthTokenSecret")), key);
    ApplStyle = ini.readInteger(kUserSettings, QStringLiteral("APPL_STYLE"), 0);
    GestYear = QDate::currentDate().year();  // GEST_YEAR is written, never read
    MailMode = ini.readInteger(kUserSettings, QStringLiteral("MAIL_MODE"), 0);
    DebugMode = ini.readBool(kUserSettings, QStringLiteral("DEBUG"), false);
    PrimaEsecuzione = ini.readBool(kUserSettings, QStringLiteral("PRIMAESECUZIONE"), true);
    PlicoXMLFirmaDigitale = ini.readBool(kUserSettings, QStringLiteral("PLICOXMLFIRMADIGITALE"), true);

    s.Cloud.AutoRun = ini.readBool(kCloud, QStringLiteral("AUTORUN"), false);
    s.Cloud.AutoUploadNFD = ini.readBool(kCloud, QStringLiteral("AUTOUPLOADNFD"), false);
    s.Cloud.AutoUploadFD = ini.readBool(kCloud, QStringLiteral("AUTOUPLOADFD"), false);
    // Raises short intervals to the minimum: 1000 in the file becomes 5000, while a missing key
    // gives 10000.
    s.Cloud.PollingTime =
        std::max(ini.readInteger(kCloud, QStringLiteral("POLLING"), kDefaultPollingTime), kMinPollingTime);

    s.Directory.FileTempDir = ini.readString(kDirectory, QStringLiteral("FILETEMPDIR"));
    s.Directory.FileSignedDir = ini.readString(kDirectory, QStringLiteral("FILESIGNEDDIR"));
    s.Directory.FileDownloadDir = ini.readString(kDirectory, QStringLiteral("FILEDWLDIR"));
    s.Directory.FileMod69Dir = ini.readString(kDirectory, QStringLiteral("FILEMOD69DIR"));
    s.Directory.FileF23Dir = ini.readString(kDirectory, QStringLiteral("FILEF23DIR"));
    s.Directory.FileModRRDir = ini.readString(kDirectory, QStringLiteral("FILEMODRRDIR"));
    s.Directory.FilePlichiMUI_XMLDir = ini.readString(kDirectory, QStringLiteral("FILEPLICHIMUIXMLDIR"));

    s.Proxy.Enabled = ini.readBool(kProxy, QStringLiteral("ENABLE"), false);
    s.Proxy.ServerAddr = ini.readString(kProxy, QStringLiteral("HOST"));
    s.Proxy.AuthMethod = ini.readInteger(kProxy, QStringLiteral("AUTH"), 0);
    s.Proxy.Port = ini.readInteger(kProxy, QStringLiteral("PORT"), 0);
    s.Proxy.UserID = ini.readString(kProxy, QStringLiteral("USER"));
    s.Proxy.UserPasswd = DecodeSetting(ini.readString(kProxy, QStringLiteral("PASSWD")), key);

    s.TSA.ServerAddr = ini.readString(kTsa, QStringLiteral("SERVERADDR"));
    // The user name is scrambled here but the proxy's USER is in clear; writeTsaSettings and
    // writeProxySettings must treat them the same way.
    s.TSA.UserID = DecodeSetting(ini.readString(kTsa, QStringLiteral("USERNAME")), key);
    s.TSA.UserPasswd = DecodeSetting(ini.readString(kTsa, QStringLiteral("PASSWD")), key);

    s.PKCS11Driver.DLLPath = ini.readString(kSmartCard, QStringLiteral("PKCS11DLL"));

    // Pairs are numbered from 1. A zero or negative count reads none, a number without a folder is
    // skipped, and when a filter occurs twice the later folder replaces the earlier one.
    const int folders = ini.readInteger(kFileDialogs, QStringLiteral("COUNT"), 0);
    for (int i = 1; i <= folders; ++i) {
        const QString n = QString::number(i);
        const QString folder = ini.readString(kFileDialogs, QStringLiteral("FOLDER") + n);
        if (!folder.isEmpty())
            s.FileDialogFolders.insert(ini.readString(kFileDialogs, QStringLiteral("FILTER") + n), folder);
    }

    // Must come last, so that the copy holds the values just read.
    PublishCloudSettings();
}

namespace {

void addProblem(QStringList* problems, const QString& line)
{
    if (problems)
        *problems << line;
}

// Writes the settings into the file's text, noting what it could not write.
// A text the file cannot hold is left as the file had it; a secret is
// written scrambled with the deployment's key, and without a key its line
// stays as it is. Each value left unwritten makes the save incomplete and
// adds a line to the problems (none for a secret that had nothing to keep).
class SettingsWriter {
public:
    SettingsWriter(IniFile& ini, QStringList* problems)
        : ini_(ini), problems_(problems), key_(deploymentKey()), canScramble_(IsValidCipherKey(key_))
    {
    }
    // For numbers and truth values, whose writing reports no failure.
    IniFile& ini() { return ini_; }
    bool complete() const { return complete_; }
    void str(const QString& section, const char* name, const QString& value)
    {
        if (ini_.writeString(section, QLatin1String(name), value))
            return;
        complete_ = false;
        // All three texts go into one arg call, so a percent sign and digit inside the value are
        // not taken for a place marker.
        addProblem(problems_,
                   QStringLiteral("%1 / %2: il valore \"%3\" contiene caratteri che il file non può contenere")
                       .arg(section, QLatin1String(name), value));
    }
    // Secrets are never written in clear: without the key their lines stay as they are.
    void secret(const QString& section, const char* name, const QString& value)
    {
        // An empty value encodes to an empty text, so clearing a secret in the program also clears
        // it in the file.
        if (canScramble_) {
            if (!ini_.writeString(section, QLatin1String(name), EncodeSetting(value, key_))) {
                complete_ = false;
                // The message leaves the value out, unlike the one in str, because it would show a
                // secret.
                addProblem(problems_, QStringLiteral("%1 / %2: il valore non può essere scritto")
                                          .arg(section, QLatin1String(name)));
            }
            return;
        }
        // Set even when no line is added, so SaveLocalSettings can return false with an empty list
        // of problems.
        complete_ = false;
        // Nothing is lost when there was nothing to keep.
        if (!value.isEmpty() || !ini_.readString(section, QLatin1String(name)).isEmpty())
            addProblem(problems_, QStringLiteral("%1 / %2: manca la chiave CIPHER_KEY nel file \"%3\"")
                                      .arg(section, QLatin1String(name), QLatin1String(Deployment::kFileName)));
    }

private:
    IniFile& ini_;
    QStringList* problems_;
    // Must stay declared before canScramble_, whose initialiser reads it; members are initialised
    // in order of declaration.
    const QString key_;
    const bool canScramble_;
    bool complete_ = true;
};

void writeDatabaseSettings(SettingsWriter& w)
{
    w.str(kDatabase, "USERNAME", UserLogged.username);
    w.str(kDatabase, "DATABASEPATH", IsEmbedded() ? embeddedDatabasePath() : DatabasePath);
    w.str(kDatabase, "SERVER", DatabaseServer);
    w.str(kDatabase, "DBUSERNAME", DBUserName);
    // The password may have come from the deployment file. Once stored here it takes precedence
    // over DB_PASSWORD at the next load.
    w.secret(kDatabase, "DBUSERPASSWORD", DBUserPassword);
}

void writeUserSettings(IniFile& ini)
{
    ini.writeInteger(kUserSettings, QStringLiteral("APPL_STYLE"), ApplStyle);
    ini.writeInteger(kUserSettings, QStringLiteral("GEST_YEAR"), GestYear);
    ini.writeInteger(kUserSettings, QStringLiteral("MAIL_MODE"), MailMode);
    ini.writeBool(kUserSettings, QStringLiteral("PRIMAESECUZIONE"), PrimaEsecuzione);
    ini.writeBool(kUserSettings, QStringLiteral("PLICOXMLFIRMADIGITALE"), PlicoXMLFirmaDigitale);
}

void writeCloudSettings(IniFile& ini, const TCloudSetting& cloud)
{
    ini.writeBool(kCloud, QStringLiteral("AUTORUN"), cloud.AutoRun);
    ini.writeBool(kCloud, QStringLiteral("AUTOUPLOADNFD"), cloud.AutoUploadNFD);
    ini.writeBool(kCloud, QStringLiteral("AUTOUPLOADFD"), cloud.AutoUploadFD);
    // Holds the raised interval, so a file with 1000 is rewritten with 5000 after a load and a
    // save.
    ini.writeInteger(kCloud, QStringLiteral("POLLING"), cloud.PollingTime);
}

// The tokens belong to the USER_SETTINGS section, not to CLOUD, where the loader would not look
// for them.
void writeDropboxAccount(SettingsWriter& w)
{
    w.secret(kUserSettings, "DropBoxAuthToken", DropBoxAuthToken);
    w.secret(kUserSettings, "DropBoxAuthTokenSecret", DropBoxAuthTokenSecret);
}

void writeDirectories(SettingsWriter& w, const TDirectory& d)
{
    w.str(kDirectory, "FILETEMPDIR", d.FileTempDir);
    w.str(kDirectory, "FILESIGNEDDIR", d.FileSignedDir);
    w.str(kDirectory, "FILEDWLDIR", d.FileDownloadDir);
    w.str(kDirectory, "FILEMOD69DIR", d.FileMod69Dir);
    w.str(kDirectory, "FILEF23DIR", d.FileF23Dir);
    w.str(kDirectory, "FILEMODRRDIR", d.FileModRRDir);
    w.str(kDirectory, "FILEPLICHIMUIXMLDIR", d.FilePlichiMUI_XMLDir);
}

void writeProxySettings(SettingsWriter& w, const THTTPProxy& proxy)
{
    w.ini().writeBool(kProxy, QStringLiteral("ENABLE"), proxy.Enabled);
    w.str(kProxy, "HOST", proxy.ServerAddr);
    w.ini().writeInteger(kProxy, QStringLiteral("AUTH"), proxy.AuthMethod);
    w.ini().writeInteger(kProxy, QStringLiteral("PORT"), proxy.Port);
    w.str(kProxy, "USER", proxy.UserID);
    w.secret(kProxy, "PASSWD", proxy.UserPasswd);
}

void writeTsaSettings(SettingsWriter& w, const TTSA& tsa)
{
    w.str(kTsa, "SERVERADDR", tsa.ServerAddr);
    w.secret(kTsa, "USERNAME", tsa.UserID);
    w.secret(kTsa, "PASSWD", tsa.UserPasswd);
}

// A convenience, not a setting: a folder the file cannot hold is left out
// without a word. No section when no folder was remembered.
void writeFileDialogFolders(IniFile& ini, const QMap<QString, QString>& folders)
{
    // A section already in the file is then left as it stands.
    if (folders.isEmpty())
        return;
    int n = 0;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        // A pair written only in part is taken by the next one, or
        // left past COUNT.
        const QString i = QString::number(n + 1);
        // The number advances only when both halves were written. If the second of three folders
        // cannot be held, the third takes number 2 and COUNT becomes 2.
        if (ini.writeString(kFileDialogs, QStringLiteral("FOLDER") + i, it.value()) &&
            ini.writeString(kFileDialogs, QStringLiteral("FILTER") + i, it.key()))
            ++n;
    }
    // Pairs left over from a longer list stay in the file, but the loader stops at COUNT.
    ini.writeInteger(kFileDialogs, QStringLiteral("COUNT"), n);
}

} // namespace

// Writes every setting of the workstation into "qrv.ini", keeping the
// file's other keys: the file is read, each group of settings written in
// turn (database, user's settings, cloud, Dropbox account, folders, proxy,
// time stamps, smart card, the file dialogs' folders), then the file saved
// whole. Fails, writing nothing, when the file exists but cannot be read,
// or when it cannot be written (then the problems hold only that); true
// only when every value was written, else the problems name what was not.
bool SaveLocalSettings(QStringList* problems)
{
    const QString path = LocalSettingsPath();
    IniFile ini;
    // Never replace a file that exists but cannot be read: its other keys would be lost.
    if (!ini.load(path) && QFileInfo::exists(path)) {
        addProblem(problems, QStringLiteral("il file \"%1\" non può essere letto: "
                                            "nessuna impostazione è stata salvata")
                                 .arg(path));
        return false;
    }
    SettingsWriter w(ini, problems);
    const TLocalSettings& s = LocalSettings;
    writeDatabaseSettings(w);
    writeUserSettings(ini);
    writeCloudSettings(ini, s.Cloud);
    writeDropboxAccount(w);
    writeDirectories(w, s.Directory);
    writeProxySettings(w, s.Proxy);
    writeTsaSettings(w, s.TSA);
    w.str(kSmartCard, "PKCS11DLL", s.PKCS11Driver.DLLPath);
    writeFileDialogFolders(ini, s.FileDialogFolders);

    QString error;
    if (!ini.save(path, &error)) {
        if (problems)
            problems->clear();  // nothing at all was written
        addProblem(problems, QStringLiteral("impossibile scrivere il file \"%1\": %2").arg(path, error));
        return false;
    }
    // The file has been replaced at this point; false means that some value kept its old line.
    return w.complete();
}

QString UnsavedSettingsText(const QStringList& problems)
{
    QString text = QStringLiteral("Alcune impostazioni della postazione non sono state salvate:");
    for (const QString& line : problems)
        text += QStringLiteral("\r") + line;
    return text;
}

bool CreateLocalDirectories()
{
    // Pairs a setting with its default folder name; the pointer lets the loop change the setting
    // in place.
    struct Folder {
        QString* field;
        const char* name;
    };
    TDirectory& d = LocalSettings.Directory;
    const Folder folders[] = {
        {&d.FileTempDir, "LocalDirectoryTemp"},
        {&d.FileSignedDir, "LocalDirectoryFileFirmati"},
        {&d.FileMod69Dir, "LocalDirectoryMod69"},
        {&d.FileF23Dir, "LocalDirectoryF23"},
        {&d.FileModRRDir, "LocalDirectoryModRR"},
        {&d.FilePlichiMUI_XMLDir, "LocalDirectoryPlichiMUI_XML"},
        {&d.FileDownloadDir, "LocalDirectoryDownload"},
    };
    QString problems;
    for (const Folder& f : folders) {
        if (!f.field->isEmpty() && QFileInfo(*f.field).isDir())
            continue;
        *f.field = ApplicationDir + QLatin1String(f.name);
        if (QFileInfo(*f.field).isDir())
            continue;
        // mkdir creates one level only, so the program folder must exist. After a failure the
        // setting keeps the new path and the loop goes on, so that one warning lists every folder.
        if (!QDir().mkdir(*f.field)) {
            problems += QStringLiteral("\rErrore durante la creazione della cartella applicativa \"%1\"")
                            .arg(*f.field);
        }
    }
    if (problems.isEmpty())
        return true;
    ui::showWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + problems,
                    QStringLiteral("Attenzione"));
    return false;
}

TCloudSettingsSnapshot TakeCloudSettings()
{
    TCloudSettingsSnapshot s;
    s.DatabasePath = DatabasePath;
    s.DatabaseServer = DatabaseServer;
    s.DBUserName = DBUserName;
    s.DBUserPassword = DBUserPassword;
    s.Embedded = IsEmbedded();
    s.DropBoxAuthToken = DropBoxAuthToken;
    s.DropBoxAuthTokenSecret = DropBoxAuthTokenSecret;
    s.Proxy = LocalSettings.Proxy;
    s.Cloud = LocalSettings.Cloud;
    s.FileTempDir = LocalSettings.Directory.FileTempDir;
    return s;
}

void PublishCloudSettings()
{
    // Built before the lock is taken, so that readers wait only for the move.
    TCloudSettingsSnapshot s = TakeCloudSettings();
    std::lock_guard lock(g_publishedMutex);
    g_published = std::move(s);
}

TCloudSettingsSnapshot PublishedCloudSettings()
{
    std::lock_guard lock(g_publishedMutex);
    // The result is copied before the guard is released, so a publish at the same moment cannot
    // mix old and new values.
    return g_published;
}

} // namespace qrv
