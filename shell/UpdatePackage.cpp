#include "shell/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qrv {

std::function<int(const QByteArray& from, const QByteArray& to)> InstallRename =
    [](const QByteArray& from, const QByteArray& to) { return ::rename(from.constData(), to.constData()); };

// ================================================================ signature

namespace {

QString OpenSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return {};
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

bool VerifyPackageSignature(const QString& packageFile, const QByteArray& signature, const QString& publicKeyFile,
                            QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QFile keyFile(publicKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("La chiave pubblica per la verifica degli aggiornamenti (%1) non è leggibile.")
                            .arg(publicKeyFile));
    const QByteArray pem = keyFile.read(1024 * 1024);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, PKeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        ERR_clear_error();
        return failWith(QStringLiteral("La chiave pubblica per la verifica degli aggiornamenti (%1) non è valida.")
                            .arg(publicKeyFile));
    }
    QFile pkg(packageFile);
    if (!pkg.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
    if (signature.isEmpty())
        return failWith(QStringLiteral("La firma del pacchetto di aggiornamento è vuota."));

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const int type = EVP_PKEY_get_base_id(key.get());
    const bool pure = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, pure ? nullptr : EVP_sha256(), nullptr, key.get()) != 1)
        return failWith(QStringLiteral("Impossibile verificare la firma del pacchetto (%1).").arg(OpenSslError()));
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.constData());
    int rc = 0;
    if (pure) {
        // Ed25519 signs the message in one piece: the file is mapped, not read.
        const qint64 size = pkg.size();
        static const unsigned char empty = 0;
        const uchar* data = size > 0 ? pkg.map(0, size) : &empty;
        if (!data)
            return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
        rc = EVP_DigestVerify(ctx.get(), sig, size_t(signature.size()), data, size_t(size));
        if (size > 0)
            pkg.unmap(const_cast<uchar*>(data));
    } else {
        std::vector<char> buf(1 << 16);
        for (;;) {
            const qint64 got = pkg.read(buf.data(), qint64(buf.size()));
            if (got < 0)
                return failWith(QStringLiteral("Impossibile leggere il pacchetto scaricato %1.").arg(packageFile));
            if (got == 0)
                break;
            if (EVP_DigestVerifyUpdate(ctx.get(), buf.data(), size_t(got)) != 1)
                return failWith(QStringLiteral("Impossibile verificare la firma del pacchetto (%1).").arg(OpenSslError()));
        }
        rc = EVP_DigestVerifyFinal(ctx.get(), sig, size_t(signature.size()));
    }
    ERR_clear_error();
    if (rc != 1)
        return failWith(QStringLiteral("La firma del pacchetto di aggiornamento non corrisponde alla chiave del "
                                       "produttore."));
    return true;
}

// ================================================================ installation

namespace {

// A name as a message can show it: control characters written as \xNN.
QString Shown(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool HasControl(const QString& name)
{
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

bool Exists(const QString& path, struct stat* st = nullptr)
{
    struct stat s;
    const bool there = ::lstat(QFile::encodeName(path).constData(), &s) == 0;
    if (there && st)
        *st = s;
    return there;
}

// Names inside a folder that equal name in other letters.
QString OtherCase(const QString& folder, const QString& name)
{
    const QStringList all = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& e : all)
        if (e != name && e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return {};
}

QString Refused(const QString& name, const QString& why)
{
    return QStringLiteral("Il pacchetto di aggiornamento contiene un nome di file non ammesso: \"%1\" (%2). Nulla è "
                          "stato installato.")
        .arg(Shown(name), why);
}

struct Entry {
    zip_uint64_t index = 0;
    QString name;    // without a final "/"
    bool folder = false;
};

struct Placed {
    QString target;
    QString staged;
    QString kept;        // the replaced file, while the installation runs
    bool hadOld = false;
    bool installed = false;
};

} // namespace

QString RefusedEntryName(const QString& raw)
{
    if (raw.isEmpty() || raw == QLatin1String("/"))
        return QStringLiteral("nome vuoto");
    if (HasControl(raw))
        return QStringLiteral("contiene caratteri di controllo");
    if (raw.startsWith(QLatin1Char('/')) || raw.contains(QLatin1Char('\\')) || raw.contains(QLatin1Char(':')))
        return QStringLiteral("esce dalla cartella del programma");
    const QString name = raw.endsWith(QLatin1Char('/')) ? raw.chopped(1) : raw;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return QStringLiteral("esce dalla cartella del programma");
    const QString first = parts.first().toLower();
    // The databases, the workstation's settings and the deployment file stay
    // as they are; the update's own work folders are not the package's.
    if (first == QLatin1String("database"))
        return QStringLiteral("la cartella Database non si aggiorna");
    if (parts.size() == 1 && (first == QLatin1String("qrv.ini") || first == QLatin1String("qrv-deploy.ini")))
        return QStringLiteral("file della postazione");
    if (first == QLatin1String("update.tmp") || first.startsWith(QLatin1String(".qrv-update-")))
        return QStringLiteral("cartella di lavoro dell'aggiornamento");
    return {};
}

bool InstallPackage(const QString& zipFile, const QString& programDir, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    int zerr = 0;
    zip_t* za = zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &zerr);
    if (!za)
        return failWith(QStringLiteral("Il pacchetto di aggiornamento non è un archivio zip leggibile."));
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, &zip_discard);
    const QDir dir(programDir);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n <= 0)
        return failWith(QStringLiteral("Il pacchetto di aggiornamento è vuoto."));

    // 1. Every name is checked before anything is written.
    std::vector<Entry> entries;
    QSet<QString> seen;        // every member, lower case
    QSet<QString> files;       // file members, lower case
    QSet<QString> folders;     // folders the package has or makes, lower case
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        // The bytes as stored: an archive not marked UTF-8 is read as code
        // page 437, which turns control bytes into symbols.
        const char* stored = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        for (const char* p = stored; p && *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
                return failWith(Refused(QString::fromLatin1(stored), QStringLiteral("contiene caratteri di controllo")));
        const QString why = RefusedEntryName(name);
        if (!why.isEmpty())
            return failWith(Refused(name, why));
        Entry e;
        e.index = zip_uint64_t(i);
        e.folder = name.endsWith(QLatin1Char('/'));
        e.name = e.folder ? name.chopped(1) : name;
        const QString key = e.name.toLower();
        if (seen.contains(key))
            return failWith(Refused(name, QStringLiteral("compare più di una volta nel pacchetto")));
        seen.insert(key);
        (e.folder ? folders : files).insert(key);
        const QStringList parts = key.split(QLatin1Char('/'));
        for (int k = 1; k < parts.size(); ++k)
            folders.insert(QStringList(parts.mid(0, k)).join(QLatin1Char('/')));
        entries.push_back(e);
    }
    for (const Entry& e : entries) {
        const QString key = e.name.toLower();
        if (!e.folder && folders.contains(key))
            return failWith(Refused(e.name, QStringLiteral("è sia un file sia una cartella del pacchetto")));
        // What the program folder holds along the way.
        const QStringList parts = e.name.split(QLatin1Char('/'));
        QString path = dir.absolutePath();
        for (int k = 0; k < parts.size(); ++k) {
            const bool last = k == parts.size() - 1;
            const bool wantFolder = !last || e.folder;
            const QString other = OtherCase(path, parts[k]);
            struct stat st;
            const QString next = path + QLatin1Char('/') + parts[k];
            if (!other.isEmpty()) {
                struct stat ost;
                if (Exists(path + QLatin1Char('/') + other, &ost) && (S_ISDIR(ost.st_mode) || wantFolder))
                    return failWith(Refused(e.name, QStringLiteral("ha il nome di \"%1\" del programma").arg(other)));
            }
            if (Exists(next, &st)) {
                if (wantFolder && !S_ISDIR(st.st_mode))
                    return failWith(Refused(e.name, QStringLiteral("\"%1\" del programma non è una cartella")
                                                        .arg(QStringList(parts.mid(0, k + 1)).join(QLatin1Char('/')))));
                if (!wantFolder && S_ISDIR(st.st_mode))
                    return failWith(Refused(e.name, QStringLiteral("è una cartella del programma")));
            }
            path = next;
        }
    }

    // 2. Every file is written into a staging folder beside the program's
    // files (the same file system, so each move is one rename).
    QTemporaryDir staging(dir.absoluteFilePath(QStringLiteral(".qrv-update-XXXXXX")));
    if (!staging.isValid())
        return failWith(QStringLiteral("Impossibile preparare l'installazione nella cartella %1: l'aggiornamento non è "
                                       "stato installato.")
                            .arg(programDir));
    const QString stageDir = staging.filePath(QStringLiteral("nuovi"));
    const QString keptDir = staging.filePath(QStringLiteral("sostituiti"));
    if (!QDir().mkpath(stageDir) || !QDir().mkpath(keptDir))
        return failWith(QStringLiteral("Impossibile preparare l'installazione nella cartella %1: l'aggiornamento non è "
                                       "stato installato.")
                            .arg(programDir));
    std::vector<Placed> placed;
    std::vector<QString> folderTargets;
    for (const Entry& e : entries) {
        const QString target = dir.absoluteFilePath(e.name);
        if (e.folder) {
            folderTargets.push_back(target);
            continue;
        }
        Placed p;
        p.target = target;
        p.staged = stageDir + QLatin1Char('/') + QString::number(placed.size());
        p.kept = keptDir + QLatin1Char('/') + QString::number(placed.size());
        zip_file_t* zf = zip_fopen_index(za, e.index, 0);
        if (!zf)
            return failWith(QStringLiteral("Impossibile leggere \"%1\" dal pacchetto di aggiornamento: l'aggiornamento "
                                           "non è stato installato.")
                                .arg(e.name));
        QFile out(p.staged);
        bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        char buf[65536];
        zip_int64_t got = 0;
        while (ok && (got = zip_fread(zf, buf, sizeof buf)) > 0)
            ok = out.write(buf, got) == got;
        if (got < 0)
            ok = false;
        zip_fclose(zf);
        ok = ok && out.flush() && ::fsync(out.handle()) == 0;
        out.close();
        if (!ok)
            return failWith(QStringLiteral("Impossibile scrivere %1: l'aggiornamento non è stato installato.").arg(target));
        // Permissions: those the archive records, else those of the old copy.
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ReadOther;
        if (zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX &&
            (attr >> 16) != 0) {
            if ((attr >> 16) & 0111)
                perms |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        } else if (QFileInfo::exists(target)) {
            perms = QFile::permissions(target);
        }
        QFile::setPermissions(p.staged, perms);
        placed.push_back(p);
    }

    // 3. The files take their places; a failure puts everything back.
    std::vector<QString> madeFolders;  // in the order they were made
    const auto makeFolders = [&](const QString& folder) {
        QStringList missing;
        for (QString f = folder; !Exists(f); f = QFileInfo(f).absolutePath())
            missing.prepend(f);
        for (const QString& f : missing) {
            if (!QDir().mkdir(f))
                return false;
            madeFolders.push_back(f);
        }
        return true;
    };
    const auto rollback = [&](const QString& why) {
        bool whole = true;
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->installed && ::unlink(QFile::encodeName(it->target).constData()) != 0)
                whole = false;
            if (it->hadOld && InstallRename(QFile::encodeName(it->kept), QFile::encodeName(it->target)) != 0)
                whole = false;
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            QDir().rmdir(*it);
        if (whole)
            return failWith(QStringLiteral("%1: l'aggiornamento non è stato installato e la cartella del programma è "
                                           "rimasta com'era.")
                                .arg(why));
        // Nothing more can be done here: the replaced files stay in the
        // staging folder for whoever repairs the installation.
        staging.setAutoRemove(false);
        return failWith(QStringLiteral("%1, e la cartella del programma non ha potuto essere ripristinata: i file "
                                       "sostituiti sono in %2.")
                            .arg(why, keptDir));
    };
    for (const QString& f : folderTargets)
        if (!makeFolders(f))
            return rollback(QStringLiteral("Impossibile creare la cartella %1").arg(f));
    for (Placed& p : placed) {
        if (!makeFolders(QFileInfo(p.target).absolutePath()))
            return rollback(QStringLiteral("Impossibile creare la cartella %1").arg(QFileInfo(p.target).absolutePath()));
        if (Exists(p.target)) {
            if (InstallRename(QFile::encodeName(p.target), QFile::encodeName(p.kept)) != 0)
                return rollback(QStringLiteral("Impossibile sostituire %1").arg(p.target));
            p.hadOld = true;
        }
        if (InstallRename(QFile::encodeName(p.staged), QFile::encodeName(p.target)) != 0)
            return rollback(QStringLiteral("Impossibile sostituire %1").arg(p.target));
        p.installed = true;
    }
    return true;
}

} // namespace qrv
