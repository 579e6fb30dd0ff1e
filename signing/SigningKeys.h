#pragma once
// Where signing certificates come from: a smart card reached through the
// PKCS#11 module named in the settings, or the personal store of PKCS#12
// files in the user's configuration folder.

#include "signing/CryptoUtil.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace qrv::signing {

class Pkcs11Module;

// A certificate that can sign: the certificate, its private key (loaded on
// demand for the personal store), the other certificates of its chain that
// its source holds, and the text of its list entry.
struct SigningCredential {
    X509Ptr cert;
    PKeyPtr key;
    std::vector<X509Ptr> chain;
    QString name;
    // The PKCS#12 file it comes from (personal store).
    QString file;
    // Keeps the module loaded while its key is in use (smart card).
    std::shared_ptr<Pkcs11Module> module;
};

// Outcome of a login, told apart by the PKCS#11 return code.
enum class PinResult { Ok, WrongPin, PinLocked, Other };

struct SlotInfo {
    unsigned long id = 0;
    QString description;
    bool tokenPresent = false;
    bool readOnly = false;
    bool operator==(const SlotInfo&) const = default;
};

// One loaded PKCS#11 module. Shared through Pkcs11Registry: it is unloaded
// when the last user lets it go, so a library test elsewhere in the program
// never ends a session opened by the signing dialog.
class Pkcs11Module {
public:
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    const QString& path() const { return path_; }

    // The slots as read when the module was loaded.
    std::vector<SlotInfo> slotList() const;
    // The slots and their tokens as the module sees them now (the slot
    // watch); false when the module cannot tell.
    bool pollSlots(std::vector<SlotInfo>* out);

    // Opens a session on the slot: read-only when the slot says so, else
    // read-write, falling back to read-only when that is refused.
    bool openSession(unsigned long slotId, QString* error);
    // Logs the normal user in. ckr receives the PKCS#11 return code.
    PinResult login(unsigned long slotId, const QByteArray& pin, unsigned long* ckr = nullptr, QString* error = nullptr);
    void logout(unsigned long slotId);
    bool isLoggedIn(unsigned long slotId) const;
    // Certificates of the token whose private key is present, in the
    // token's order; the other certificates of the token form each chain.
    std::vector<SigningCredential> signingCertificates(unsigned long slotId);

private:
    friend class Pkcs11Registry;
    Pkcs11Module() = default;
    PKCS11_slot_st* findSlot(unsigned long id) const;
    bool loadSlots(QString* error);

    QString path_;
    PKCS11_ctx_st* ctx_ = nullptr;
    PKCS11_slot_st* slots_ = nullptr;
    unsigned int nslots_ = 0;
    void* handle_ = nullptr;     // our own reference to the module, for the slot watch
    void* functions_ = nullptr;  // its function list
    std::weak_ptr<Pkcs11Module> self_;
};

// The one table of loaded modules, by canonical path, with their users.
class Pkcs11Registry {
public:
    // The loaded module of the path, loading it on first use; null with the
    // reason when it cannot be loaded.
    static std::shared_ptr<Pkcs11Module> Acquire(const QString& path, QString* error = nullptr);
    // How many users hold the module of the path (0 when not loaded).
    static long UseCount(const QString& path);
};

// True when the file exists and opens as a PKCS#11 module. A failure is
// shown as a warning; a missing file is not.
bool TestPKCS11Library(const QString& path);

// The personal store: the folder of PKCS#12 files ("*.p12", "*.pfx") of the
// user, under the user's configuration folder.
QString PersonalStoreDir();
// The sentence that tells where the personal certificates go (the folder is
// made when missing).
QString PersonalStoreHint();
// The question asked again after a wrong password of a PKCS#12 file.
QString WrongPasswordText(const QString& file);

// Asks the password of a PKCS#12 file; false when the user cancels. The
// program binds it to a password box; tests replace it.
using PasswordPrompt = std::function<bool(const QString& prompt, QByteArray* password)>;
void SetPasswordPrompt(PasswordPrompt prompt);
bool AskPassword(const QString& prompt, QByteArray* password);

// The certificates of the personal store that come with a private key, in
// the order of the file names. Certificates that are themselves protected
// need the password, asked again after a wrong one until the user cancels
// (the file is then left out); the key stays loaded then.
std::vector<SigningCredential> ListStoreCertificates(const QString& dir = PersonalStoreDir());

// Loads the private key of a store certificate, asking its password when
// the key is not loaded yet (again after a wrong one). False with the
// reason (empty when the user cancelled).
bool LoadStoreKey(SigningCredential& cred, QString* error);

} // namespace qrv::signing
