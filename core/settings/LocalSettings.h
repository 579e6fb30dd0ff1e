#pragma once
// The workstation settings file "qrv.ini" in the program folder: read once
// when the data module is created, written once when the main window closes.
// Passwords, the time-stamp user name and the Dropbox tokens are kept
// scrambled with a byte-wise Vigenère cipher whose twelve-digit key comes
// from the deployment file (CIPHER_KEY).

#include <QMap>
#include <QString>
#include <QStringList>

namespace qrv {

// The seven local work folders.
struct TDirectory {
    QString FileTempDir;
    QString FileSignedDir;
    QString FileDownloadDir;
    QString FileMod69Dir;
    QString FileF23Dir;
    QString FileModRRDir;
    QString FilePlichiMUI_XMLDir;
};

// Account of the RFC 3161 time-stamp server.
struct TTSA {
    QString ServerAddr;
    QString UserID;
    QString UserPasswd;
};

// HTTP proxy of the HTTPS connections.
struct THTTPProxy {
    bool Enabled = false;
    QString ServerAddr;
    int AuthMethod = 0;  // 0 none chosen, 1 Basic, 2 Digest, 3 NTLM
    int Port = 0;
    QString UserID;
    QString UserPasswd;
};

struct TPKCS11Driver {
    QString DLLPath;  // full path of the PKCS#11 library
};

// Background Dropbox synchronisation.
struct TCloudSetting {
    bool AutoRun = false;
    int PollingTime = 10000;  // milliseconds, never below kMinPollingTime
    bool AutoUploadNFD = false;
    bool AutoUploadFD = false;
};

struct TLocalSettings {
    TDirectory Directory;
    TTSA TSA;
    THTTPProxy Proxy;
    TPKCS11Driver PKCS11Driver;
    TCloudSetting Cloud;
    // The folder last chosen in a file dialog, for each kind of file (the
    // dialog's filter; empty for a folder picker). Kept in the section
    // [FILE_DIALOGS] as COUNT and the pairs FILTERn, FOLDERn; a folder the
    // file cannot hold is not kept.
    QMap<QString, QString> FileDialogFolders;
};

extern TLocalSettings LocalSettings;

inline constexpr int kMinPollingTime = 5000;
inline constexpr int kDefaultPollingTime = 10000;

// ApplicationDir + "qrv.ini".
QString LocalSettingsPath();

// Reads the settings file into LocalSettings and the settings globals of
// Globals.h; a missing file, section or key gives the defaults. Publishes the
// copy for other threads (PublishCloudSettings).
void LoadLocalSettings();

// Writes the settings back: keys are updated in place, other keys, comments
// and the order of the file stay; DEBUG is never written. Returns false when
// the file could not be written or a value could not be held (a character
// outside the file's code page, a secret without the deployment key); the
// program goes on either way. problems (when given) receives one line for
// each setting that was not saved, saying which and why.
bool SaveLocalSettings(QStringList* problems = nullptr);
// The warning that lists the settings not saved.
QString UnsavedSettingsText(const QStringList& problems);

// Scrambling of the secret values with the deployment key. EncodeSetting
// gives the text stored in the file; DecodeSetting takes it back. Values
// whose scrambled bytes would not survive the file (CR, LF, NUL, blanks at
// either end, enclosing quotes) and values with characters outside
// Windows-1252 are stored in an escaped form, "{hex:...}" or "{utf8:...}".
// Without a valid key in the deployment file both return an empty text.
QString EncodeSetting(const QString& plain);
QString DecodeSetting(const QString& stored);
// The same with the given key (twelve decimal digits); empty when the key is not valid.
QString EncodeSetting(const QString& plain, const QString& key);
QString DecodeSetting(const QString& stored, const QString& key);
bool IsValidCipherKey(const QString& key);
// True when the deployment file holds a valid CIPHER_KEY.
bool CipherKeyAvailable();

// Makes sure every work folder exists, replacing a missing one by its
// "LocalDirectory..." folder under the program folder. Shows the problems
// under "Attenzione" and returns false when a folder could not be created.
bool CreateLocalDirectories();

// What the cloud thread needs of the settings, as its own copy. Another
// thread never reads the globals themselves.
struct TCloudSettingsSnapshot {
    QString DatabasePath;
    QString DatabaseServer;
    QString DBUserName;
    QString DBUserPassword;
    bool Embedded = false;
    QString DropBoxAuthToken;
    QString DropBoxAuthTokenSecret;
    THTTPProxy Proxy;
    TCloudSetting Cloud;
    QString FileTempDir;
};

// Takes the copy from the globals; user-interface thread only.
TCloudSettingsSnapshot TakeCloudSettings();
// Makes the current globals the copy other threads get; user-interface thread
// only. Call it after changing the proxy, the tokens or the database account
// while a cloud thread may run.
void PublishCloudSettings();
// The copy last published; any thread.
TCloudSettingsSnapshot PublishedCloudSettings();

} // namespace qrv
