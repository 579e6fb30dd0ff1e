/*
 * Supplies the certificates and private keys a signature needs, from a PKCS#11 token through
 * libp11 or from PKCS#12 files through OpenSSL, both delivered as SigningCredential. For a token
 * the order is Acquire, openSession, login, then signingCertificates; each credential found there
 * holds a shared pointer to its module, so the library stays loaded while the credential lives.
 * For the store, ListStoreCertificates lists the files and LoadStoreKey fetches a key that is
 * still behind a password. One mutex guards the table of modules, while the methods of a module
 * take no lock themselves.
 */
#include "signing/SigningKeys.h"

#include "core/ui/UiSeams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QStandardPaths>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <dlfcn.h>
#include <map>

namespace qrv::signing {

namespace {

// PKCS#11 return codes the login tells apart.
constexpr unsigned long kCkrPinIncorrect = 0xA0;
constexpr unsigned long kCkrPinInvalid = 0xA1;
constexpr unsigned long kCkrPinLenRange = 0xA2;
constexpr unsigned long kCkrPinExpired = 0xA3;
constexpr unsigned long kCkrPinLocked = 0xA4;
constexpr unsigned long kCkrUserAlreadyLoggedIn = 0x100;

// The PKCS#11 return code libp11 left in the error queue (0 when none),
// and the text of the queue; the queue is emptied.
unsigned long TakeP11Error(QString* text)
{
    unsigned long ckr = 0;
    QString all;
    // libp11 gets its error library number at run time, so it has to be asked for and cannot be a
    // constant.
    const int ckrLib = ERR_get_CKR_code();
    // The queue hands out its oldest entry first. The first PKCS#11 code and the first text are
    // kept, and the loop still runs to the end so that nothing is left for a later call to mistake
    // for its own error.
    while (const unsigned long e = ERR_get_error()) {
        if (ERR_GET_LIB(e) == ckrLib && ckr == 0)
            ckr = ERR_GET_REASON(e);
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (all.isEmpty())
            all = QString::fromUtf8(buf);
    }
    if (text)
        *text = all.isEmpty() ? QStringLiteral("errore del modulo PKCS#11") : all;
    return ckr;
}

// Must be held before Modules() is called, since that function hands out the table without
// locking. Acquire keeps it during the whole load, so two threads cannot load the same path twice.
// It is not recursive: code running under it must not call Acquire or UseCount.
std::mutex gRegistryMutex;
// The pointers are weak, so the table by itself keeps no module loaded. An entry can outlive its
// module; the next Acquire of that path erases it.
std::map<QString, std::weak_ptr<Pkcs11Module>>& Modules()
{
    static std::map<QString, std::weak_ptr<Pkcs11Module>> modules;
    return modules;
}

// A link and its target give the same key, so they share one module. canonicalFilePath is empty
// for a file that does not exist, hence the absolute path in that case.
QString CanonicalPath(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

// Empty until SetPasswordPrompt fills it, and AskPassword shows its own box as long as it is
// empty.
PasswordPrompt& Prompt()
{
    static PasswordPrompt prompt;
    return prompt;
}

} // namespace

// ---------------------------------------------------------------- module

Pkcs11Module::~Pkcs11Module()
{
    // handle_ is the separate reference pollSlots took with dlopen, so it needs its own dlclose.
    // The slots belong to the context and are released before it is unloaded and freed.
    if (handle_)
        dlclose(handle_);
    if (ctx_) {
        if (slots_)
            PKCS11_release_all_slots(ctx_, slots_, nslots_);
        PKCS11_CTX_unload(ctx_);
        PKCS11_CTX_free(ctx_);
    }
}

std::shared_ptr<Pkcs11Module> Pkcs11Registry::Acquire(const QString& path, QString* error)
{
    const QString key = CanonicalPath(path);
    std::lock_guard lock(gRegistryMutex);
    auto& modules = Modules();
    if (auto it = modules.find(key); it != modules.end()) {
        // lock() succeeds only while somebody still holds the module. Otherwise the stale entry
        // goes and the module is loaded anew, which also reads its slots again.
        if (auto m = it->second.lock())
            return m;
        modules.erase(it);
    }
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("il file %1 non esiste").arg(path);
        return nullptr;
    }
    std::shared_ptr<Pkcs11Module> m(new Pkcs11Module);
    m->path_ = key;
    m->ctx_ = PKCS11_CTX_new();
    ERR_clear_error();
    if (!m->ctx_ || PKCS11_CTX_load(m->ctx_, QFile::encodeName(path).constData()) != 0) {
        QString text;
        TakeP11Error(&text);
        if (error)
            *error = QStringLiteral("impossibile caricare il modulo PKCS#11 (%1)").arg(text);
        // A context whose load failed is freed here and cleared, because the destructor would
        // otherwise call PKCS11_CTX_unload on a context with no module in it.
        if (m->ctx_)
            PKCS11_CTX_free(m->ctx_);
        m->ctx_ = nullptr;
        return nullptr;
    }
    // From here on the destructor of m does the clean-up. The table is filled only after this
    // step, so a failed load leaves no entry.
    if (!m->loadSlots(error))
        return nullptr;
    // signingCertificates turns this into a shared owner for each credential. A strong pointer
    // here would make the module own itself and stay loaded for good.
    m->self_ = m;
    modules[key] = m;
    return m;
}

long Pkcs11Registry::UseCount(const QString& path)
{
    std::lock_guard lock(gRegistryMutex);
    auto& modules = Modules();
    auto it = modules.find(CanonicalPath(path));
    // An entry whose module is already gone also counts 0.
    return it == modules.end() ? 0 : it->second.use_count();
}

bool Pkcs11Module::loadSlots(QString* error)
{
    ERR_clear_error();
    if (PKCS11_enumerate_slots(ctx_, &slots_, &nslots_) != 0) {
        QString text;
        TakeP11Error(&text);
        if (error)
            *error = QStringLiteral("impossibile leggere i lettori del modulo (%1)").arg(text);
        return false;
    }
    return true;
}

// Reads the array loadSlots filled, so a token inserted later shows up only after the module has
// been let go and acquired again; pollSlots is the one that sees it at once.
std::vector<SlotInfo> Pkcs11Module::slotList() const
{
    std::vector<SlotInfo> out;
    for (unsigned int i = 0; i < nslots_; ++i) {
        const PKCS11_SLOT& s = slots_[i];
        SlotInfo info;
        info.id = PKCS11_get_slotid_from_slot(const_cast<PKCS11_SLOT*>(&s));
        info.description = QString::fromUtf8(s.description ? s.description : "").trimmed();
        info.tokenPresent = s.token != nullptr;
        info.readOnly = s.token && s.token->readOnly;
        out.push_back(info);
    }
    return out;
}

namespace {

// The few PKCS#11 entry points the slot watch calls directly, read-only.
struct CkVersion {
    unsigned char major, minor;
};
// Laid over memory the module fills in, so the order, types and sizes of the fields must stay
// those of the PKCS#11 structure.
struct CkSlotInfo {
    unsigned char slotDescription[64];
    unsigned char manufacturerID[32];
    unsigned long flags;
    CkVersion hardwareVersion, firmwareVersion;
};
// Only the head of the module's table is declared, and it is reached through a pointer, never
// created here. With 8-byte pointers the version and its padding take bytes 0 to 7 and the four
// entries 8 to 39, so C_GetSlotList is read at offset 40; dropping an entry would call the wrong
// function.
struct CkFunctionList {
    CkVersion version;
    void* entries[4];  // C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList
    unsigned long (*C_GetSlotList)(unsigned char tokenPresent, unsigned long* list, unsigned long* count);
    unsigned long (*C_GetSlotInfo)(unsigned long slot, CkSlotInfo* info);
};
constexpr unsigned long kCkfTokenPresent = 0x1;

} // namespace

// Asks the module directly instead of going through libp11, so the slot array that sessions and
// credentials rely on is not disturbed. out is left untouched when false is returned. readOnly is
// not filled in, so for a read-only token an entry differs from the one of slotList.
bool Pkcs11Module::pollSlots(std::vector<SlotInfo>* out)
{
    if (!functions_) {
        // The file is already loaded by libp11, and dlopen then returns the same instance with one
        // more reference. That is why no C_Initialize is needed here. The handle is kept for later
        // polls and closed by the destructor.
        if (!handle_)
            handle_ = dlopen(QFile::encodeName(path_).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            return false;
        using GetList = unsigned long (*)(void**);
        auto get = reinterpret_cast<GetList>(dlsym(handle_, "C_GetFunctionList"));
        if (!get || get(&functions_) != 0 || !functions_)
            return false;
    }
    auto* fl = static_cast<CkFunctionList*>(functions_);
    unsigned long count = 0;
    // The first call only asks for the number of slots, the second fills the list and sets count
    // to what it wrote. If a slot was added in between, the list is too short, the second call
    // fails and the caller can poll again.
    if (fl->C_GetSlotList(0, nullptr, &count) != 0)
        return false;
    std::vector<unsigned long> ids(count);
    if (count && fl->C_GetSlotList(0, ids.data(), &count) != 0)
        return false;
    out->clear();
    for (unsigned long i = 0; i < count; ++i) {
        CkSlotInfo info {};
        // A slot that cannot be described is left out, which ApplySlots in the dialog treats like
        // a slot that has gone.
        if (fl->C_GetSlotInfo(ids[i], &info) != 0)
            continue;
        SlotInfo s;
        s.id = ids[i];
        // The field is padded with blanks and has no closing zero, so its length of 64 is passed
        // and the padding trimmed.
        s.description = QString::fromUtf8(reinterpret_cast<const char*>(info.slotDescription), 64).trimmed();
        s.tokenPresent = (info.flags & kCkfTokenPresent) != 0;
        out->push_back(s);
    }
    return true;
}

PKCS11_SLOT* Pkcs11Module::findSlot(unsigned long id) const
{
    for (unsigned int i = 0; i < nslots_; ++i)
        if (PKCS11_get_slotid_from_slot(&slots_[i]) == id)
            return &slots_[i];
    return nullptr;
}

bool Pkcs11Module::openSession(unsigned long slotId, QString* error)
{
    PKCS11_SLOT* slot = findSlot(slotId);
    if (!slot || !slot->token) {
        if (error)
            *error = QStringLiteral("Nessun dispositivo presente nel lettore selezionato.");
        return false;
    }
    ERR_clear_error();
    if (!slot->token->readOnly && PKCS11_open_session(slot, 1) == 0)
        return true;
    // The refused read-write attempt has left its errors in the queue; without this the text below
    // would report them instead of the read-only failure.
    ERR_clear_error();
    if (PKCS11_open_session(slot, 0) == 0)
        return true;
    QString text;
    TakeP11Error(&text);
    if (error)
        *error = QStringLiteral("Impossibile aprire una sessione sul dispositivo (%1).").arg(text);
    return false;
}

// The PKCS#11 code decides the result: 0xA0 to 0xA2 mean the PIN can be tried again, 0xA3 and 0xA4
// that it cannot be used. A slot without a token gives Other with ckr at 0 and error unchanged.
PinResult Pkcs11Module::login(unsigned long slotId, const QByteArray& pin, unsigned long* ckr, QString* error)
{
    PKCS11_SLOT* slot = findSlot(slotId);
    if (ckr)
        *ckr = 0;
    if (!slot || !slot->token)
        return PinResult::Other;
    ERR_clear_error();
    if (PKCS11_login(slot, 0, pin.constData()) == 0)
        return PinResult::Ok;
    QString text;
    const unsigned long code = TakeP11Error(&text);
    if (ckr)
        *ckr = code;
    if (error)
        *error = text;
    switch (code) {
    // The token is already open to this user, so this counts as success although ckr and error
    // have been filled in. Callers must go by the result and not by an empty error.
    case kCkrUserAlreadyLoggedIn:
        return PinResult::Ok;
    case kCkrPinIncorrect:
    case kCkrPinInvalid:
    case kCkrPinLenRange:
        return PinResult::WrongPin;
    case kCkrPinLocked:
    case kCkrPinExpired:
        return PinResult::PinLocked;
    default:
        return PinResult::Other;
    }
}

void Pkcs11Module::logout(unsigned long slotId)
{
    if (PKCS11_SLOT* slot = findSlot(slotId)) {
        PKCS11_logout(slot);
        ERR_clear_error();
    }
}

// False also when the slot is unknown or the query itself fails.
bool Pkcs11Module::isLoggedIn(unsigned long slotId) const
{
    PKCS11_SLOT* slot = findSlot(slotId);
    int res = 0;
    return slot && PKCS11_is_logged_in(slot, 0, &res) == 0 && res;
}

std::vector<SigningCredential> Pkcs11Module::signingCertificates(unsigned long slotId)
{
    std::vector<SigningCredential> out;
    PKCS11_SLOT* slot = findSlot(slotId);
    if (!slot || !slot->token)
        return out;
    PKCS11_CERT* certs = nullptr;
    unsigned int n = 0;
    ERR_clear_error();
    if (PKCS11_enumerate_certs(slot->token, &certs, &n) != 0) {
        ERR_clear_error();
        return out;
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (!certs[i].x509)
            continue;
        // A certificate without its private key on the token cannot sign, so it gets no entry of
        // its own; it still joins the chains of the others below.
        PKCS11_KEY* key = PKCS11_find_key(&certs[i]);
        if (!key)
            continue;
        EVP_PKEY* pkey = PKCS11_get_private_key(key);
        if (!pkey)
            continue;
        // Our own reference: whatever libp11 hands out stays its own.
        EVP_PKEY_up_ref(pkey);
        SigningCredential cred;
        cred.cert = CopyCert(certs[i].x509);
        cred.key.reset(pkey);
        // The chain is simply everything else on the token, unsorted. With one user certificate
        // and two authorities, the single credential gets a chain of 2.
        for (unsigned int j = 0; j < n; ++j)
            if (j != i && certs[j].x509)
                cred.chain.push_back(CopyCert(certs[j].x509));
        cred.name = SubjectCN(cred.cert.get());
        if (cred.name.isEmpty())
            cred.name = SubjectO(cred.cert.get());
        // The caller reaches this object through a shared pointer, so lock() gives a live owner.
        // It keeps the module loaded even after the dialog has dropped its own pointer.
        cred.module = self_.lock();
        out.push_back(std::move(cred));
    }
    ERR_clear_error();
    return out;
}

bool TestPKCS11Library(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    ui::WaitCursorGuard wait;
    const QString folder = QFileInfo(path).absolutePath();
    // The working directory belongs to the whole process and stays changed after the call.
    // Relative names the module opens are now looked up in its own folder.
    if (!folder.isEmpty())
        QDir::setCurrent(folder);
    QString error;
    auto module = Pkcs11Registry::Acquire(path, &error);
    if (!module) {
        ui::showWarning(QStringLiteral("Errore durante l'apertura di : ") + path + QStringLiteral("\r\n") + error,
                        QStringLiteral("Attenzione"));
        return false;
    }
    // The local pointer ends here, so a module nobody else holds is unloaded again right after the
    // test.
    return true;
}

// ---------------------------------------------------------------- personal store

QString PersonalStoreDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/qrv/certificati");
}

QString PersonalStoreHint()
{
    // The folder is made (its owner's only: the files hold private keys), so
    // that the user finds it.
    const QString dir = PersonalStoreDir();
    // mkpath also succeeds for a folder that already exists, so the permissions are tightened on
    // each call and not just on creation.
    if (QDir().mkpath(dir))
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QStringLiteral("Per firmare con un certificato personale, copiarne il file (.p12 o .pfx) nella cartella:\r%1")
        .arg(QDir::toNativeSeparators(dir));
}

QString WrongPasswordText(const QString& file)
{
    return QStringLiteral("Password errata per il certificato \"%1\".\rInserire di nuovo la password (Annulla per "
                          "rinunciare):")
        .arg(QFileInfo(file).fileName());
}

// Passing an empty function brings back the program's own box.
void SetPasswordPrompt(PasswordPrompt prompt)
{
    Prompt() = std::move(prompt);
}

bool AskPassword(const QString& prompt, QByteArray* password)
{
    if (Prompt())
        return Prompt()(prompt, password);
    // The program's own box: a masked field, run through the modal seam.
    QInputDialog box;
    box.setWindowTitle(QStringLiteral("Firma Digitale"));
    // The messages' "\r" breaks the line here too.
    box.setLabelText(QString(prompt).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    box.setTextEchoMode(QLineEdit::Password);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Annulla"));
    if (ui::runModal(box) != QDialog::Accepted)
        return false;
    *password = box.textValue().toUtf8();
    // The result has been copied out by now. Wiping that copy is left to the caller, as
    // AskUntilItOpens does.
    box.setTextValue(QString());
    return true;
}

namespace {

struct P12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;

P12Ptr ReadP12(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray der = f.readAll();
    // d2i_PKCS12 moves the pointer it is given, so it works on p while der keeps the buffer alive.
    // Malformed data gives null, just like an unreadable file.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return P12Ptr(d2i_PKCS12(nullptr, &p, der.size()));
}

// Full parse with a password: key, its certificate and the others.
bool ParseP12(PKCS12* p12, const QByteArray& password, SigningCredential& cred)
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    ERR_clear_error();
    // Fails on a wrong password, among other things; the queue is cleared so that the failed try
    // is not reported by a later operation.
    if (!PKCS12_parse(p12, password.constData(), &key, &cert, &ca)) {
        ERR_clear_error();
        return false;
    }
    // PKCS12_parse hands over key, cert and ca to the caller: the first two go to cred at once,
    // the third is freed below after its certificates have been copied.
    cred.key.reset(key);
    if (cert)
        cred.cert.reset(cert);
    cred.chain.clear();
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        cred.chain.push_back(CopyCert(sk_X509_value(ca, i)));
    sk_X509_pop_free(ca, X509_free);
    // A file that opens but lacks the key or the certificate also counts as failed, since it
    // cannot sign.
    return key != nullptr && cred.cert != nullptr;
}

// Reads the certificates a PKCS#12 file keeps in clear, and whether it
// holds a private key.
void ReadClearBags(PKCS12* p12, std::vector<X509Ptr>& certs, bool& hasKey, bool& hasEncrypted)
{
    // Works without a password: encrypted parts are only noted. The two flags are only ever set to
    // true, so the caller must start them at false.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; safes && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        const int nid = OBJ_obj2nid(p7->type);
        if (nid != NID_pkcs7_data) {
            hasEncrypted = true;
            continue;
        }
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(p7);
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_certBag:
                if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
                    if (X509* c = PKCS12_SAFEBAG_get1_cert(bag))
                        certs.emplace_back(c);
                break;
            case NID_keyBag:
            // A shrouded key is itself encrypted, but its bag type can be read, which is enough to
            // know that the file can sign once its password is given.
            case NID_pkcs8ShroudedKeyBag:
                hasKey = true;
                break;
            default:
                break;
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
}

QString PromptText(const QString& file)
{
    return QStringLiteral("Inserire la password del certificato \"%1\":").arg(QFileInfo(file).fileName());
}

// Asks the password of the file until it opens it (parsed into cred) or the
// user cancels: a wrong password is said and asked again.
bool AskUntilItOpens(PKCS12* p12, const QString& file, SigningCredential& cred)
{
    QString prompt = PromptText(file);
    for (;;) {
        QByteArray password;
        if (!AskPassword(prompt, &password))
            return false;
        const bool ok = ParseP12(p12, password, cred);
        // Overwritten before the result is looked at, so neither a good nor a wrong password stays
        // in this buffer.
        password.fill('\0');
        if (ok)
            return true;
        prompt = WrongPasswordText(file);
    }
}

} // namespace

// A file takes one of four ways: opened without a password, listed from its clear certificates
// with the key left for LoadStoreKey, opened after asking, or skipped. Asking happens while the
// list is being built, so this call can block on a password box.
std::vector<SigningCredential> ListStoreCertificates(const QString& dir)
{
    std::vector<SigningCredential> out;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.p12"), QStringLiteral("*.pfx")},
                                                        QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& fi : files) {
        P12Ptr p12 = ReadP12(fi.absoluteFilePath());
        if (!p12)
            continue;
        SigningCredential cred;
        cred.file = fi.absoluteFilePath();
        // A file without a password opens at once.
        if (!ParseP12(p12.get(), QByteArray(), cred)) {
            std::vector<X509Ptr> certs;
            bool hasKey = false, hasEncrypted = false;
            ReadClearBags(p12.get(), certs, hasKey, hasEncrypted);
            if (!certs.empty() && hasKey) {
                // The user's certificate is the one that is not an authority.
                size_t user = 0;
                // With an authority at 0 and the user's certificate at 1, user becomes 1 and the
                // authority goes to the chain. When all are authorities, user stays 0 and the
                // first is taken.
                for (size_t i = 0; i < certs.size(); ++i)
                    if (X509_check_ca(certs[i].get()) == 0) {
                        user = i;
                        break;
                    }
                cred.cert = std::move(certs[user]);
                for (size_t i = 0; i < certs.size(); ++i)
                    if (i != user)
                        cred.chain.push_back(std::move(certs[i]));
            } else if (hasEncrypted) {
                // Cancelling leaves the file out of the list.
                if (!AskUntilItOpens(p12.get(), cred.file, cred))
                    continue;
            } else {
                continue;
            }
        }
        cred.name = SubjectCN(cred.cert.get());
        out.push_back(std::move(cred));
    }
    return out;
}

bool LoadStoreKey(SigningCredential& cred, QString* error)
{
    if (cred.key)
        return true;
    P12Ptr p12 = ReadP12(cred.file);
    if (!p12) {
        if (error)
            *error = QStringLiteral("Impossibile leggere il file del certificato \"%1\".").arg(cred.file);
        return false;
    }
    // Parsed into a separate credential, so cred stays as it was when the user cancels or the file
    // turns out to be different.
    SigningCredential loaded;
    if (!AskUntilItOpens(p12.get(), cred.file, loaded)) {
        // An empty reason tells the caller that the user cancelled and that no message is due.
        if (error)
            error->clear();
        return false;
    }
    // The list entry was read earlier and the file may have been replaced since. Signing with the
    // new key under the old certificate would give a signature that does not verify.
    if (X509_cmp(loaded.cert.get(), cred.cert.get()) != 0) {
        if (error)
            *error = QStringLiteral("Il file del certificato \"%1\" è cambiato.").arg(QFileInfo(cred.file).fileName());
        return false;
    }
    cred.key = std::move(loaded.key);
    cred.chain = std::move(loaded.chain);
    return true;
}

} // namespace qrv::signing
