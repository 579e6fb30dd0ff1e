#include "shell/UpdatePackage.h"

#include "shell/UpdateJournal.h"

#include "core/settings/IniFile.h"
#include "shell/TdlgUpdate.h"
#include "signing/HttpsClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace qrv {

using namespace update;

std::function<int(int fromDir, const char* from, int toDir, const char* to)> InstallRename =
    [](int fromDir, const char* from, int toDir, const char* to) { return ::renameat(fromDir, from, toDir, to); };
std::function<void(const char* step)> InstallStepDone;
std::function<qint64(int dirFd)> InstallFreeBytes = [](int dirFd) -> qint64 {
    struct statvfs st;
    if (::fstatvfs(dirFd, &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
};

// ================================================================ installation

namespace {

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
                          "stato installato: il programma resta alla versione attuale. Segnalare il problema a "
                          "chi distribuisce gli aggiornamenti.")
        .arg(Shown(name), why);
}

struct Entry {
    zip_uint64_t index = 0;
    QString name;    // without a final "/"
    bool folder = false;
    qint64 size = 0; // the size the member declares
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
        return QStringLiteral("la cartella Database, che contiene gli archivi, non viene mai sostituita da un aggiornamento");
    if (parts.size() == 1 && (first == QLatin1String("qrv.ini") || first == QLatin1String("qrv-deploy.ini")))
        return QStringLiteral("è un file delle impostazioni di questa postazione, che un aggiornamento non sostituisce");
    if (first == QLatin1String("update.tmp") || first.startsWith(QLatin1String(".qrv-update-")))
        return QStringLiteral("cartella di lavoro dell'aggiornamento");
    return {};
}

namespace {

constexpr const char* kProgramFile = "qrv";
constexpr qint64 kMaxManifestBytes = 64 * 1024;
// Room left on the disk besides the files: the journal and the folders.
constexpr qint64 kFreeMargin = 1024 * 1024;

// The version in the package's description (member index of the archive).
bool ManifestVersion(zip_t* za, zip_uint64_t index, QString* version, QString* error)
{
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    QByteArray text;
    char buf[4096];
    zip_int64_t got = 0;
    while (zf && (got = zip_fread(zf, buf, sizeof buf)) > 0 && text.size() <= kMaxManifestBytes)
        text.append(buf, qsizetype(got));
    if (zf)
        zip_fclose(zf);
    if (!zf || got < 0 || text.size() > kMaxManifestBytes) {
        *error = QStringLiteral("La descrizione del pacchetto di aggiornamento (%1) non è leggibile: nulla è stato "
                                "installato.")
                     .arg(QLatin1String(kPackageManifest));
        return false;
    }
    IniFile ini;
    ini.setBytes(text);
    *version = ini.readString(QStringLiteral("PACKAGE"), QStringLiteral("VERSION")).trimmed();
    return true;
}

} // namespace

// ---------------------------------------------------------------- the installation

namespace {

//
// The protocol: every check comes before the first write (names, version,
// sizes, what the folder holds along the way); then the files are written
// into a staging folder beside the program's files and flushed one by one;
// then the journal is written to a new name, flushed and renamed into place,
// and the folder flushed; only then the folders are made and the files take
// their places, the program file last, each old copy kept as a second name
// of its file before the new one is renamed over it, each place flushed;
// at last the installation is closed: the staging folder renamed as spent,
// then the journal removed, then the spent folder, the folder flushed
// between. A kill before the journal's rename leaves the folder as it was
// and a staging folder with no file kept aside: the next start removes it
// (and a half-written journal under its new name). A kill after it leaves
// the journal: the next start (RecoverAt) reads where each file stands from
// the staging folder and the file's place (FileStateAt), finishes the
// installation when every file had taken its place, else puts every kept
// copy back (a second name of it renamed over the place, so that a kill of
// the undo leaves a state the next start reads the same way), removes the
// files added and the folders made; a kill while closing leaves a spent
// folder, with or without the journal, which the next start finishes. A
// staging folder that does not agree with its journal (missing, a file
// missing or one more, the files out of the journal's order) is never
// decided on: the start tells it and removes nothing. A refusal by a check
// writes nothing; a failure while staging or writing the journal removes
// the staging folder and the journal's new name; a failure after the
// journal undoes the changes from it, and when even that fails the journal
// stays for the next start. The folder's lock is held throughout: a start
// or another installation waits.
class Installation {
public:
    Installation(const QString& zipFile, const QString& programDir, const PackageInstallOptions& options,
                 QString* error)
        : zipFile_(zipFile), programDir_(programDir), options_(options), error_(error), dir_(programDir)
    {
    }

    // Opens the program folder, takes its lock and sets right an
    // installation left half-way in it.
    bool OpenAndRepairFolder()
    {
        root_ = OpenProgramFolder(dir_.absolutePath());
        if (!root_.ok())
            return Fail(QStringLiteral("Impossibile aprire la cartella del programma %1: l'aggiornamento non è stato "
                                       "installato.")
                            .arg(programDir_));
        if (::flock(root_.get(), LOCK_EX | LOCK_NB) != 0)
            return Fail(QStringLiteral("Un altro programma sta installando un aggiornamento nella cartella %1: "
                                       "l'aggiornamento non è stato installato.")
                            .arg(programDir_));
        QString why;
        if (!RecoverAt(root_.get(), &why))
            return Fail(QStringLiteral("Un'installazione precedente interrotta nella cartella %1 non ha potuto essere "
                                       "completata né annullata (%2): l'aggiornamento non è stato installato.")
                            .arg(programDir_, why));
        return true;
    }

    bool OpenArchive()
    {
        int zerr = 0;
        zip_t* za = zip_open(QFile::encodeName(zipFile_).constData(), ZIP_RDONLY, &zerr);
        if (!za)
            return Fail(QStringLiteral("Il pacchetto di aggiornamento non è un archivio zip leggibile."));
        archive_.reset(za);
        entryCount_ = zip_get_num_entries(za, 0);
        if (entryCount_ <= 0)
            return Fail(QStringLiteral("Il pacchetto di aggiornamento è vuoto."));
        return true;
    }

    // Every name is checked before anything is written.
    bool CheckNames()
    {
        zip_t* za = archive_.get();
        QSet<QString> seen;   // every member, lower case
        QSet<QString> files;  // file members, lower case
        for (zip_int64_t i = 0; i < entryCount_; ++i) {
            const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            const QString name = raw ? QString::fromUtf8(raw) : QString();
            // The bytes as stored: an archive not marked UTF-8 is read as code
            // page 437, which turns control bytes into symbols.
            const char* stored = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            for (const char* p = stored; p && *p; ++p)
                if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
                    return Fail(Refused(QString::fromLatin1(stored), QStringLiteral("contiene caratteri di controllo")));
            const QString why = RefusedEntryName(name);
            if (!why.isEmpty())
                return Fail(Refused(name, why));
            Entry e;
            e.index = zip_uint64_t(i);
            e.folder = name.endsWith(QLatin1Char('/'));
            e.name = e.folder ? name.chopped(1) : name;
            const QString key = e.name.toLower();
            if (seen.contains(key))
                return Fail(Refused(name, QStringLiteral("compare più di una volta nel pacchetto")));
            seen.insert(key);
            if (key == QLatin1String(kPackageManifest)) {
                if (e.folder)
                    return Fail(Refused(name, QStringLiteral("è il nome della descrizione del pacchetto")));
                manifest_ = i;
                continue;
            }
            (e.folder ? folders_ : files).insert(key);
            const QStringList parts = key.split(QLatin1Char('/'));
            for (int k = 1; k < parts.size(); ++k)
                folders_.insert(QStringList(parts.mid(0, k)).join(QLatin1Char('/')));
            entries_.push_back(e);
        }
        return true;
    }

    // The package's own version, which its signature covers: newer than the
    // running program's, and the published one when given.
    bool CheckVersion()
    {
        QString version;
        QString why;
        if (manifest_ < 0)
            return Fail(QStringLiteral("Il pacchetto di aggiornamento non contiene la propria descrizione (%1) con la "
                                       "versione: nulla è stato installato.")
                            .arg(QLatin1String(kPackageManifest)));
        if (!ManifestVersion(archive_.get(), zip_uint64_t(manifest_), &version, &why))
            return Fail(why);
        switch (CheckPublishedVersion(version, options_.ownVersion)) {
        case VersionCheck::Invalid:
            return Fail(QStringLiteral("La versione indicata dal pacchetto di aggiornamento (\"%1\") non è un numero di "
                                       "versione valido: nulla è stato installato.")
                            .arg(version));
        case VersionCheck::NotNewer:
            return Fail(QStringLiteral("Il pacchetto di aggiornamento contiene la versione %1, non più recente di quella "
                                       "in uso (%2): nulla è stato installato.")
                            .arg(version, options_.ownVersion));
        case VersionCheck::Newer: break;
        }
        if (!options_.publishedVersion.isEmpty() &&
            (CheckPublishedVersion(version, options_.publishedVersion) != VersionCheck::NotNewer ||
             CheckPublishedVersion(options_.publishedVersion, version) != VersionCheck::NotNewer))
            return Fail(QStringLiteral("Il pacchetto di aggiornamento contiene la versione %1 e non la versione %2 "
                                       "pubblicata sul server: nulla è stato installato.")
                            .arg(version, options_.publishedVersion));
        return true;
    }

    // What the files will take: within the package's size times the ratio,
    // and within the free space of the folder's disk.
    bool CheckSizes()
    {
        const qint64 packageSize = QFileInfo(zipFile_).size();
        const qint64 cap = packageSize * kMaxUnpackRatio;
        qint64 total = 0;
        for (Entry& e : entries_) {
            if (e.folder)
                continue;
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive_.get(), e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
                return Fail(Unreadable(e.name));
            if (st.size > zip_uint64_t(cap) || total > cap - qint64(st.size))
                return Fail(QStringLiteral("I file del pacchetto di aggiornamento dichiarano più di %1, oltre quanto un "
                                           "pacchetto di %2 può contenere: nulla è stato installato.")
                                .arg(signing::SizeText(cap), signing::SizeText(packageSize)));
            e.size = qint64(st.size);
            total += e.size;
        }
        const qint64 freeBytes = InstallFreeBytes ? InstallFreeBytes(root_.get()) : -1;
        if (freeBytes >= 0 && total + kFreeMargin > freeBytes)
            return Fail(QStringLiteral("Lo spazio libero sul disco della cartella del programma (%1) non basta per i "
                                       "file del pacchetto di aggiornamento (%2): nulla è stato installato.")
                            .arg(signing::SizeText(freeBytes), signing::SizeText(total)));
        return true;
    }

    // What the program folder holds along the way of every member.
    bool CheckPlaces()
    {
        for (const Entry& e : entries_)
            if (!CheckPlace(e))
                return false;
        return true;
    }

    // Every file is written into a staging folder beside the program's files
    // (the same file system, so each move is one rename), no member larger
    // than it declared; then the order of the places and the folders to make
    // are settled.
    bool StageFiles()
    {
        if (!MakeStagingFolder())
            return false;
        buf_.resize(1 << 16);
        for (const Entry& e : entries_)
            if (!e.folder && !StageFile(e))
                return false;
        OrderPlaces();
        ListFoldersToMake();
        return true;
    }

    // The journal, flushed under a new name and renamed into place, the
    // folder flushed: from here a failure or a kill is undone from it.
    bool WriteJournal()
    {
        {
            Fd jf(::openat(root_.get(), kJournalNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            const QByteArray text = JournalText(journal_);
            if (!jf.ok() || !WriteAll(jf.get(), text.constData(), text.size()) || ::fsync(jf.get()) != 0 ||
                ::renameat(root_.get(), kJournalNew, root_.get(), kJournal) != 0) {
                ::unlinkat(root_.get(), kJournalNew, 0);
                return Fail(NotPrepared());
            }
            ::fsync(root_.get());
        }
        dropStaging_.Disarm();
        Step("journal");
        return true;
    }

    // The folders the package makes, parents first.
    bool MakeFolders()
    {
        for (const QString& f : journal_.folders) {
            Fd parent = OpenParentAt(root_.get(), f);
            if (!parent.ok() || (::mkdirat(parent.get(), LeafOf(f).constData(), 0755) != 0 && errno != EEXIST))
                return RolledBack(QStringLiteral("Impossibile creare la cartella %1").arg(dir_.absoluteFilePath(f)));
            Step("folder");
        }
        return true;
    }

    // The files take their places in the journal's order.
    bool PlaceFiles()
    {
        for (const JournalFile& f : journal_.files)
            if (!PlaceFile(f))
                return false;
        return true;
    }

    // Installed: the installation is closed (its staging folder, with the
    // replaced copies, set aside as spent, then the journal removed, then
    // the spent folder). When even the first step fails, the journal stays
    // and the next start closes it: the files are in place either way.
    bool CleanUp()
    {
        staging_.reset();
        added_.reset();
        kept_.reset();
        CloseInstallationAt(root_.get(), journal_.staging);
        return true;
    }

private:
    // Removes the staging folder when the installation ends before its
    // journal is written.
    class StagingGuard {
    public:
        StagingGuard() = default;
        StagingGuard(const StagingGuard&) = delete;
        StagingGuard& operator=(const StagingGuard&) = delete;
        ~StagingGuard()
        {
            if (armed_)
                RemoveTreeAt(root_, name_);
        }
        void Arm(int root, const QByteArray& name)
        {
            root_ = root;
            name_ = name;
            armed_ = true;
        }
        void Disarm() { armed_ = false; }

    private:
        int root_ = -1;
        QByteArray name_;
        bool armed_ = false;
    };

    bool Fail(const QString& text)
    {
        if (error_)
            *error_ = text;
        return false;
    }

    static QString Unreadable(const QString& name)
    {
        return QStringLiteral("Impossibile leggere \"%1\" dal pacchetto di aggiornamento: nulla è stato installato.")
            .arg(Shown(name));
    }

    QString NotPrepared() const
    {
        return QStringLiteral("Impossibile preparare l'installazione nella cartella %1: "
                              "l'aggiornamento non è stato installato.")
            .arg(programDir_);
    }

    // One member against the folder: no name that differs only in case from
    // one there, no file where a folder is or the other way round.
    bool CheckPlace(const Entry& e)
    {
        const QString key = e.name.toLower();
        if (!e.folder && folders_.contains(key))
            return Fail(Refused(e.name, QStringLiteral("è sia un file sia una cartella del pacchetto")));
        const QStringList parts = e.name.split(QLatin1Char('/'));
        QString path = dir_.absolutePath();
        for (int k = 0; k < parts.size(); ++k) {
            const bool last = k == parts.size() - 1;
            const bool wantFolder = !last || e.folder;
            const QString other = OtherCase(path, parts[k]);
            struct stat st;
            const QString next = path + QLatin1Char('/') + parts[k];
            if (!other.isEmpty()) {
                struct stat ost;
                if (Exists(path + QLatin1Char('/') + other, &ost) && (S_ISDIR(ost.st_mode) || wantFolder))
                    return Fail(Refused(e.name, QStringLiteral("si distingue solo per maiuscole e minuscole da \"%1\", già presente nella cartella del programma").arg(other)));
            }
            if (Exists(next, &st)) {
                if (wantFolder && !S_ISDIR(st.st_mode))
                    return Fail(Refused(e.name, QStringLiteral("nella cartella del programma \"%1\" è un file, mentre il pacchetto lo usa come cartella")
                                                    .arg(QStringList(parts.mid(0, k + 1)).join(QLatin1Char('/')))));
                if (!wantFolder && S_ISDIR(st.st_mode))
                    return Fail(Refused(e.name, QStringLiteral("è una cartella del programma")));
            }
            path = next;
        }
        return true;
    }

    // The staging folder under a fresh name, with its folders of the new
    // files and of the kept copies.
    bool MakeStagingFolder()
    {
        for (int tries = 0; tries < 100 && journal_.staging.isEmpty(); ++tries) {
            const QByteArray candidate = kStagingPrefix + QByteArray::number(QRandomGenerator::global()->generate(), 36);
            if (::mkdirat(root_.get(), candidate.constData(), 0700) == 0)
                journal_.staging = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (journal_.staging.isEmpty())
            return Fail(NotPrepared());
        dropStaging_.Arm(root_.get(), journal_.staging);
        staging_ = OpenFolderAt(root_.get(), journal_.staging);
        if (!staging_.ok() || ::mkdirat(staging_.get(), kNewFolder, 0700) != 0 ||
            ::mkdirat(staging_.get(), kKeptFolder, 0700) != 0)
            return Fail(NotPrepared());
        added_ = OpenFolderAt(staging_.get(), kNewFolder);
        kept_ = OpenFolderAt(staging_.get(), kKeptFolder);
        if (!added_.ok() || !kept_.ok())
            return Fail(NotPrepared());
        return true;
    }

    // One file member written into the staging folder under its number,
    // with its permissions, and flushed.
    bool StageFile(const Entry& e)
    {
        JournalFile f;
        f.rel = e.name;
        f.n = int(journal_.files.size());
        const QByteArray stagedName = QByteArray::number(f.n);
        Fd out(::openat(added_.get(), stagedName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        zip_file_t* zf = zip_fopen_index(archive_.get(), e.index, 0);
        bool ok = out.ok();
        bool readOk = zf != nullptr;
        qint64 written = 0;
        while (ok && readOk) {
            const zip_int64_t got = zip_fread(zf, buf_.data(), buf_.size());
            if (got <= 0) {
                readOk = got == 0;
                break;
            }
            written += got;
            if (written > e.size)
                break;
            ok = WriteAll(out.get(), buf_.data(), got);
        }
        if (zf)
            zip_fclose(zf);
        if (!readOk)
            return Fail(Unreadable(e.name));
        if (ok && written != e.size)
            return Fail(QStringLiteral("Il file \"%1\" del pacchetto di aggiornamento non ha la dimensione che "
                                       "dichiara: nulla è stato installato.")
                            .arg(Shown(e.name)));
        // Permissions: those the archive records, else those of the old copy.
        mode_t mode = 0644;
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        struct stat old;
        Fd parent = OpenParentAt(root_.get(), e.name);
        f.hadOld = parent.ok() && ExistsAt(parent.get(), LeafOf(e.name), &old);
        if (zip_file_get_external_attributes(archive_.get(), e.index, 0, &opsys, &attr) == 0 &&
            opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0) {
            if ((attr >> 16) & 0111)
                mode = 0755;
        } else if (f.hadOld && S_ISREG(old.st_mode)) {
            mode = old.st_mode & 07777;
        }
        ok = ok && ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
        if (!ok)
            return Fail(QStringLiteral("Impossibile scrivere %1: l'aggiornamento non è stato installato.")
                            .arg(dir_.absoluteFilePath(e.name)));
        journal_.files.push_back(f);
        Step("staged");
        return true;
    }

    // The program file takes its place last: until then the program that
    // starts is the old one, and a journal whose files have all left the
    // staging folder is an installation complete.
    void OrderPlaces()
    {
        std::stable_partition(journal_.files.begin(), journal_.files.end(),
                              [](const JournalFile& f) { return f.rel != QLatin1String(kProgramFile); });
    }

    // The folders the installation makes (those missing on the way of a
    // member, and its folder members), parents first.
    void ListFoldersToMake()
    {
        QSet<QString> listed;
        for (const Entry& e : entries_) {
            const QStringList parts = e.name.split(QLatin1Char('/'));
            for (int k = 1; k <= parts.size() - (e.folder ? 0 : 1); ++k) {
                const QString f = QStringList(parts.mid(0, k)).join(QLatin1Char('/'));
                if (listed.contains(f))
                    continue;
                listed.insert(f);
                Fd parent = OpenParentAt(root_.get(), f);
                if (!parent.ok() || !ExistsAt(parent.get(), LeafOf(f)))
                    journal_.folders.push_back(f);
            }
        }
    }

    // One file into its place: its old copy kept first (a second name of it,
    // so that its place is never empty; moved aside where the disk has no
    // such names), then the new one renamed over it and the place flushed.
    bool PlaceFile(const JournalFile& f)
    {
        const QByteArray stagedName = QByteArray::number(f.n);
        const QByteArray leaf = LeafOf(f.rel);
        const QString failure = QStringLiteral("Impossibile sostituire %1").arg(dir_.absoluteFilePath(f.rel));
        // A folder on the way that is no longer a folder (a link put there
        // meanwhile) is refused here.
        Fd parent = OpenParentAt(root_.get(), f.rel);
        if (!parent.ok())
            return RolledBack(failure);
        if (f.hadOld) {
            if (::linkat(parent.get(), leaf.constData(), kept_.get(), stagedName.constData(), 0) != 0 &&
                (errno == ENOENT ||
                 InstallRename(parent.get(), leaf.constData(), kept_.get(), stagedName.constData()) != 0))
                return RolledBack(failure);
            Step("kept");
        }
        if (InstallRename(added_.get(), stagedName.constData(), parent.get(), leaf.constData()) != 0)
            return RolledBack(failure);
        ::fsync(parent.get());
        Step("placed");
        return true;
    }

    // A failure after the journal: the changes undone from it, then the
    // installation closed as at its end; when the undo fails the journal
    // stays and the next start tries again.
    bool RolledBack(const QString& failure)
    {
        QString what;
        if (UndoAt(root_.get(), staging_.get(), journal_, &what)) {
            CloseInstallationAt(root_.get(), journal_.staging);
            return Fail(QStringLiteral("%1: l'aggiornamento non è stato installato e la cartella del programma è "
                                       "rimasta com'era.")
                            .arg(failure));
        }
        return Fail(QStringLiteral("%1, e la cartella del programma non ha potuto essere ripristinata (%2): il "
                                   "ripristino sarà ritentato al prossimo avvio del programma.")
                        .arg(failure, dir_.absoluteFilePath(what)));
    }

    const QString& zipFile_;
    const QString& programDir_;
    const PackageInstallOptions& options_;
    QString* error_;
    const QDir dir_;
    // Declared in the order they are taken, so that they are let go in the
    // reverse one: the handles of the staging folder closed before the
    // staging folder is removed, the archive before the folder's lock.
    Fd root_;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive_{nullptr, &zip_discard};
    zip_int64_t entryCount_ = 0;
    std::vector<Entry> entries_;
    QSet<QString> folders_;  // folders the package has or makes, lower case
    zip_int64_t manifest_ = -1;
    Journal journal_;
    StagingGuard dropStaging_;
    Fd staging_;
    Fd added_;
    Fd kept_;
    std::vector<char> buf_;
};

} // namespace

// The stages of the protocol above, in their order (a failing stage ends it).
bool InstallPackage(const QString& zipFile, const QString& programDir, const PackageInstallOptions& options,
                    QString* error)
{
    Installation install(zipFile, programDir, options, error);
    return install.OpenAndRepairFolder() && install.OpenArchive() && install.CheckNames() && install.CheckVersion() &&
           install.CheckSizes() && install.CheckPlaces() && install.StageFiles() && install.WriteJournal() &&
           install.MakeFolders() && install.PlaceFiles() && install.CleanUp();
}

} // namespace qrv
