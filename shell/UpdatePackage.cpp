#include "shell/UpdatePackage.h"

#include "core/settings/IniFile.h"
#include "shell/TdlgUpdate.h"
#include "signing/HttpsClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace qrv {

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

// ---------------------------------------------------------------- handles

namespace {

constexpr const char* kJournal = ".qrv-update-journal";
constexpr const char* kJournalNew = ".qrv-update-journal.new";
constexpr const char* kStagingPrefix = ".qrv-update-";
constexpr const char* kNewFolder = "nuovi";
constexpr const char* kKeptFolder = "sostituiti";
// The second name a kept copy takes in the staging folder on its way back.
constexpr const char* kRestoring = "ripristino";
// The staging folder of an installation that ended (finished or undone)
// takes its name with this after it before the journal goes.
constexpr const char* kSpentSuffix = ".finita";
constexpr const char* kProgramFile = "qrv";
// The folder an update check downloads its package into.
constexpr const char* kDownloadFolder = "update.tmp";
constexpr qint64 kMaxManifestBytes = 64 * 1024;
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;
// Room left on the disk besides the files: the journal and the folders.
constexpr qint64 kFreeMargin = 1024 * 1024;

void Step(const char* what)
{
    if (InstallStepDone)
        InstallStepDone(what);
}

// An open file descriptor, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = -1;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

QByteArray Enc(const QString& s)
{
    return QFile::encodeName(s);
}

QByteArray LeafOf(const QString& rel)
{
    return Enc(rel.section(QLatin1Char('/'), -1));
}

// A folder inside dir, never through a symbolic link.
Fd OpenFolderAt(int dir, const QByteArray& name)
{
    return Fd(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder holding a relative path's last part, walked from root one
// folder at a time without following a link; invalid when a folder on the
// way is missing, is no folder or is a link.
Fd OpenParentAt(int root, const QString& rel)
{
    const QStringList parts = rel.split(QLatin1Char('/'));
    Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (int k = 0; k + 1 < parts.size() && cur.ok(); ++k)
        cur = OpenFolderAt(cur.get(), Enc(parts[k]));
    return cur;
}

bool ExistsAt(int dir, const QByteArray& name, struct stat* st = nullptr)
{
    struct stat s;
    if (dir < 0 || ::fstatat(dir, name.constData(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (st)
        *st = s;
    return true;
}

// The names in a folder (its handle), but "." and "..".
std::vector<QByteArray> NamesAt(int dir)
{
    std::vector<QByteArray> names;
    DIR* d = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!d)
        return names;
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    return names;
}

// Removes a folder inside dir with everything in it, never following a link.
bool RemoveTreeAt(int dir, const QByteArray& name)
{
    Fd f = OpenFolderAt(dir, name);
    if (!f.ok())
        return errno == ENOENT || ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT;
    bool ok = true;
    for (const QByteArray& n : NamesAt(f.get())) {
        struct stat st;
        if (ExistsAt(f.get(), n, &st) && S_ISDIR(st.st_mode))
            ok = RemoveTreeAt(f.get(), n) && ok;
        else if (::unlinkat(f.get(), n.constData(), 0) != 0 && errno != ENOENT)
            ok = false;
    }
    return (::unlinkat(dir, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

bool WriteAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size_t(size));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        size -= w;
    }
    return true;
}

// ---------------------------------------------------------------- journal

// What an installation is about to do, written into the program folder
// before its first change: the staging folder (beside the program's files,
// holding "nuovi/<n>", the new files, and "sostituiti/<n>", the replaced
// ones), the folders it makes and the files in the order they take their
// places, each with whether it replaces a file of the folder.
struct JournalFile {
    QString rel;
    int n = 0;
    bool hadOld = false;
};
struct Journal {
    QByteArray staging;
    QStringList folders;
    std::vector<JournalFile> files;
};

QByteArray JournalText(const Journal& j)
{
    QByteArray t = "QRV-UPDATE 1\nSTAGING " + j.staging + "\n";
    for (const QString& f : j.folders)
        t += "DIR " + f.toUtf8() + "\n";
    for (const JournalFile& f : j.files)
        t += "FILE " + QByteArray::number(f.n) + (f.hadOld ? " 1 " : " 0 ") + f.rel.toUtf8() + "\n";
    return t + "END\n";
}

bool ParseJournal(const QByteArray& text, Journal& j)
{
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4 || lines.first() != "QRV-UPDATE 1" || !lines.last().isEmpty() ||
        lines[lines.size() - 2] != "END")
        return false;
    lines = lines.mid(1, lines.size() - 3);
    for (const QByteArray& line : lines) {
        if (line.startsWith("STAGING ")) {
            j.staging = line.mid(8);
            if (!j.staging.startsWith(kStagingPrefix) || j.staging.contains('/'))
                return false;
            continue;
        }
        const bool dir = line.startsWith("DIR ");
        if (!dir && !line.startsWith("FILE "))
            return false;
        QString rel;
        JournalFile f;
        if (dir) {
            rel = QString::fromUtf8(line.mid(4));
        } else {
            const QList<QByteArray> p = line.split(' ');
            bool ok = false;
            f.n = p.value(1).toInt(&ok);
            if (!ok || p.size() < 4 || (p[2] != "0" && p[2] != "1"))
                return false;
            f.hadOld = p[2] == "1";
            rel = QString::fromUtf8(line.mid(p[0].size() + p[1].size() + p[2].size() + 3));
        }
        if (!RefusedEntryName(rel).isEmpty())
            return false;
        if (dir) {
            j.folders.push_back(rel);
        } else {
            f.rel = rel;
            j.files.push_back(f);
        }
    }
    return !j.staging.isEmpty();
}

// A kept copy back in its place, and kept as well: a second name of it (made
// in the staging folder) is renamed over the place, so that a kill half-way
// leaves the copy in both and the next start tells a file put back (its
// place is its kept copy) from one the installation had replaced (its place
// is another file). On a disk without second names the copy itself goes back.
bool PutBackAt(int staging, int kept, const QByteArray& n, int parent, const QByteArray& leaf)
{
    struct stat copy;
    struct stat place;
    if (!ExistsAt(kept, n, &copy))
        return true;
    if (ExistsAt(parent, leaf, &place) && place.st_dev == copy.st_dev && place.st_ino == copy.st_ino)
        return true;  // already back
    ::unlinkat(staging, kRestoring, 0);
    if (::linkat(kept, n.constData(), staging, kRestoring, 0) == 0)
        return InstallRename(staging, kRestoring, parent, leaf.constData()) == 0;
    return InstallRename(kept, n.constData(), parent, leaf.constData()) == 0;
}

// Puts back every replaced file of the journal and removes what it added,
// the last file first; false with the first path that could not be set right.
bool UndoAt(int root, int staging, const Journal& j, QString* why)
{
    Fd added = OpenFolderAt(staging, kNewFolder);
    Fd kept = OpenFolderAt(staging, kKeptFolder);
    if (!added.ok() || !kept.ok()) {
        *why = QStringLiteral("la cartella di lavoro dell'installazione non è leggibile");
        return false;
    }
    bool whole = true;
    for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
        const QByteArray n = QByteArray::number(it->n);
        const QByteArray leaf = LeafOf(it->rel);
        Fd parent = OpenParentAt(root, it->rel);
        bool ok = true;
        if (it->hadOld) {
            // The kept copy goes back over whatever is in its place.
            ok = !ExistsAt(kept.get(), n) || (parent.ok() && PutBackAt(staging, kept.get(), n, parent.get(), leaf));
        } else if (!ExistsAt(added.get(), n) && parent.ok()) {
            ok = ::unlinkat(parent.get(), leaf.constData(), 0) == 0 || errno == ENOENT;
        }
        if (!ok && whole) {
            *why = it->rel;
            whole = false;
        }
        Step("restored");
    }
    for (auto it = j.folders.crbegin(); it != j.folders.crend(); ++it) {
        Fd parent = OpenParentAt(root, *it);
        if (parent.ok())
            ::unlinkat(parent.get(), LeafOf(*it).constData(), AT_REMOVEDIR);
    }
    return whole;
}

// True when a staging folder is as an installation left it before writing
// its journal: no file kept aside ("sostituiti" empty) and the new files
// still numbered from 0 without a gap (they are staged in that order, and
// the first to take its place leaves a gap or keeps an old copy).
bool UntouchedStagingAt(int root, const QByteArray& name)
{
    Fd staging = OpenFolderAt(root, name);
    if (!staging.ok())
        return false;
    Fd kept = OpenFolderAt(staging.get(), kKeptFolder);
    if (kept.ok() && !NamesAt(kept.get()).empty())
        return false;
    Fd added = OpenFolderAt(staging.get(), kNewFolder);
    if (!added.ok())
        return true;
    const std::vector<QByteArray> names = NamesAt(added.get());
    for (std::size_t k = 0; k < names.size(); ++k)
        if (!ExistsAt(added.get(), QByteArray::number(qulonglong(k))))
            return false;
    return true;
}

// A staging folder of an installation that ended, renamed so before its
// journal went (CloseInstallationAt).
bool IsSpentStaging(const QByteArray& name)
{
    return name.startsWith(kStagingPrefix) && name.endsWith(kSpentSuffix);
}

// Removes the staging folders of installations that wrote no journal and of
// those that ended; a staging folder that an installation had begun to use
// (its journal lost) is kept with the old copies it holds: false with its
// name then.
bool RemoveStrayStagingAt(int root, QByteArray* kept)
{
    bool all = true;
    for (const QByteArray& n : NamesAt(root)) {
        struct stat st;
        if (!n.startsWith(kStagingPrefix) || !ExistsAt(root, n, &st) || !S_ISDIR(st.st_mode))
            continue;
        if (IsSpentStaging(n) || UntouchedStagingAt(root, n)) {
            RemoveTreeAt(root, n);
        } else {
            all = false;
            if (kept)
                *kept = n;
        }
    }
    ::unlinkat(root, kJournalNew, 0);
    return all;
}

QString JournalLost(const QByteArray& staging)
{
    return QStringLiteral("il registro dell'installazione interrotta manca, e la cartella %1 conserva i file che "
                          "aveva già sostituito")
        .arg(QFile::decodeName(staging));
}

// An installation that ended (finished, or undone) is closed: its staging
// folder renamed as spent, then the journal removed, then the spent folder.
// A journal thus never names a staging folder that a clean-up has begun to
// empty, and one that is missing or short of a file is damaged. False, with
// everything left as it was, when the rename fails.
bool CloseInstallationAt(int root, const QByteArray& staging)
{
    const QByteArray spent = staging + kSpentSuffix;
    if (ExistsAt(root, staging) && ::renameat(root, staging.constData(), root, spent.constData()) != 0)
        return false;
    ::fsync(root);
    Step("closed");
    ::unlinkat(root, kJournal, 0);
    ::fsync(root);
    Step("finished");
    RemoveTreeAt(root, spent);
    Step("cleaned");
    return true;
}

// Where one file of the journal stands, as the staging folder and its place
// show it. The installation takes each file, in the journal's order, from
// NotBegun (its new copy in "nuovi") through Kept (its old copy also in
// "sostituiti": a second name of its place, or moved aside on a disk without
// second names) to Placed (the new copy in its place, the old one kept); an
// undo brings a Placed file to PutBack (its place is its kept copy again, or
// empty for a file the installation added). Anything else is a staging
// folder that lost or gained a file.
enum class FileState { NotBegun, Kept, Placed, PutBack, Damaged };

FileState FileStateAt(int root, int added, int kept, const JournalFile& f)
{
    const QByteArray n = QByteArray::number(f.n);
    struct stat copy;
    struct stat place;
    const bool isNew = ExistsAt(added, n);
    const bool isKept = ExistsAt(kept, n, &copy);
    Fd parent = OpenParentAt(root, f.rel);
    const bool inPlace = parent.ok() && ExistsAt(parent.get(), LeafOf(f.rel), &place);
    const bool placeIsCopy = isKept && inPlace && place.st_dev == copy.st_dev && place.st_ino == copy.st_ino;
    if (!f.hadOld) {
        if (isKept)
            return FileState::Damaged;
        if (isNew)
            return FileState::NotBegun;
        return inPlace ? FileState::Placed : FileState::PutBack;
    }
    if (isNew)
        return !isKept ? FileState::NotBegun : (placeIsCopy || !inPlace ? FileState::Kept : FileState::Damaged);
    if (!isKept || !inPlace)
        return FileState::Damaged;
    return placeIsCopy ? FileState::PutBack : FileState::Placed;
}

// The first name in a folder that is not one of the numbers allowed (as the
// installation names its files: a regular file each); empty when none is.
QByteArray UnknownFileAt(int folder, const std::vector<bool>& allowed)
{
    for (const QByteArray& name : NamesAt(folder)) {
        bool ok = false;
        const int n = name.toInt(&ok);
        struct stat st;
        if (!ok || n < 0 || std::size_t(n) >= allowed.size() || !allowed[std::size_t(n)] ||
            QByteArray::number(n) != name || !ExistsAt(folder, name, &st) || !S_ISREG(st.st_mode))
            return name;
    }
    return {};
}

QString StagingDisagrees(const Journal& j, const QString& what)
{
    return QStringLiteral("la cartella %1 dell'installazione interrotta non corrisponde al suo registro: %2")
        .arg(QFile::decodeName(j.staging), what);
}

// The staging folder holds what the journal names and nothing else: the
// files numbered from 0 without a gap, "nuovi" with new copies of those
// files, "sostituiti" with old copies of those that replace one.
bool StagingHoldsTheJournalAt(int staging, int added, int kept, const Journal& j, QString* why)
{
    std::vector<bool> listed(j.files.size(), false);
    std::vector<bool> replacing(j.files.size(), false);
    for (const JournalFile& f : j.files) {
        if (f.n < 0 || std::size_t(f.n) >= listed.size() || listed[std::size_t(f.n)]) {
            *why = StagingDisagrees(j, QStringLiteral("il registro non elenca uno per uno i file preparati"));
            return false;
        }
        listed[std::size_t(f.n)] = true;
        replacing[std::size_t(f.n)] = f.hadOld;
    }
    for (const QByteArray& name : NamesAt(staging))
        if (name != kNewFolder && name != kKeptFolder && name != kRestoring) {
            *why = StagingDisagrees(j, QStringLiteral("contiene \"%1\", che il registro non conosce").arg(Shown(QFile::decodeName(name))));
            return false;
        }
    QByteArray unknown = UnknownFileAt(added, listed);
    const char* folder = kNewFolder;
    if (unknown.isEmpty()) {
        unknown = UnknownFileAt(kept, replacing);
        folder = kKeptFolder;
    }
    if (!unknown.isEmpty())
        *why = StagingDisagrees(j, QStringLiteral("la cartella %1 contiene \"%2\", che il registro non elenca")
                                       .arg(QLatin1String(folder), Shown(QFile::decodeName(unknown))));
    return unknown.isEmpty();
}

// What an interrupted installation left, as its staging folder and the
// places of its files say. Every file Placed: it is finished. Placed files,
// then PutBack ones, then at most one Kept, then NotBegun ones (the
// installation, or its undo, cut short): it is undone. Anything else, or a
// staging folder that does not hold what the journal names, is damaged:
// nothing is decided, *why says what disagrees.
enum class Outcome { Finish, Undo, Damaged };

// The order the states of the files may take along the journal.
int Rank(FileState s)
{
    switch (s) {
    case FileState::Placed: return 0;
    case FileState::PutBack: return 1;
    case FileState::Kept: return 2;
    case FileState::NotBegun: return 3;
    case FileState::Damaged: break;
    }
    return -1;
}

Outcome OutcomeAt(int root, int staging, const Journal& j, QString* why)
{
    Fd added = OpenFolderAt(staging, kNewFolder);
    Fd kept = OpenFolderAt(staging, kKeptFolder);
    if (!added.ok() || !kept.ok()) {
        *why = StagingDisagrees(
            j, QStringLiteral("manca la cartella %1").arg(QLatin1String(added.ok() ? kKeptFolder : kNewFolder)));
        return Outcome::Damaged;
    }
    if (!StagingHoldsTheJournalAt(staging, added.get(), kept.get(), j, why))
        return Outcome::Damaged;
    FileState last = FileState::Placed;
    for (const JournalFile& f : j.files) {
        const FileState s = FileStateAt(root, added.get(), kept.get(), f);
        if (s == FileState::Damaged) {
            *why = StagingDisagrees(j, QStringLiteral("il file %1 e le sue copie nella cartella non sono come il "
                                                      "registro li attende")
                                           .arg(f.rel));
            return Outcome::Damaged;
        }
        if (Rank(s) < Rank(last) || (s == FileState::Kept && last == FileState::Kept)) {
            *why = StagingDisagrees(j, QStringLiteral("%1 non è stato sostituito nell'ordine del registro").arg(f.rel));
            return Outcome::Damaged;
        }
        last = s;
    }
    if (last == FileState::Placed)
        return Outcome::Finish;
    if (last == FileState::PutBack) {
        *why = StagingDisagrees(j, QStringLiteral("nessun file nuovo resta da sostituire, ma alcuni file sono già "
                                                  "stati ripristinati"));
        return Outcome::Damaged;
    }
    return Outcome::Undo;
}

// Finishes or undoes the installation of a journal as its staging folder
// says (OutcomeAt), and closes it; a staging folder found spent had ended.
// False, with nothing removed, when the staging folder is missing or
// damaged, or when the undo could not set every file right.
bool EndInstallationAt(int root, const Journal& j, QString* why)
{
    Fd staging = OpenFolderAt(root, j.staging);
    if (!staging.ok()) {
        struct stat spent;
        if (ExistsAt(root, j.staging + kSpentSuffix, &spent) && S_ISDIR(spent.st_mode) && !ExistsAt(root, j.staging))
            return CloseInstallationAt(root, j.staging);
        *why = StagingDisagrees(j, QStringLiteral("la cartella manca"));
        return false;
    }
    switch (OutcomeAt(root, staging.get(), j, why)) {
    case Outcome::Damaged: return false;
    case Outcome::Undo:
        if (!UndoAt(root, staging.get(), j, why))
            return false;
        break;
    case Outcome::Finish: break;
    }
    staging.reset();
    if (CloseInstallationAt(root, j.staging))
        return true;
    *why = QStringLiteral("la cartella %1 non ha potuto essere chiusa").arg(QFile::decodeName(j.staging));
    return false;
}

// The journal of an interrupted installation, read and checked; false with
// the reason when it is unreadable or not valid, and *missing when there
// is none.
bool ReadJournalAt(int root, Journal& j, bool* missing, QString* why)
{
    Fd jf(::openat(root, kJournal, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    *missing = !jf.ok() && errno == ENOENT;
    const QString unreadable = QStringLiteral("il registro dell'installazione interrotta non è leggibile");
    if (!jf.ok()) {
        if (!*missing)
            *why = unreadable;
        return false;
    }
    QByteArray text;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(jf.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + got > kMaxJournalBytes) {
            *why = unreadable;
            return false;
        }
        if (got == 0)
            break;
        text.append(buf, got);
    }
    if (!ParseJournal(text, j)) {
        *why = QStringLiteral("il registro dell'installazione interrotta non è valido");
        return false;
    }
    return true;
}

// The repair of an interrupted installation; the caller holds the folder's lock.
bool RecoverAt(int root, QString* why)
{
    Journal j;
    bool missing = false;
    if (!ReadJournalAt(root, j, &missing, why) && !missing)
        return false;
    if (!missing && !EndInstallationAt(root, j, why))
        return false;
    QByteArray kept;
    const bool strays = RemoveStrayStagingAt(root, &kept);
    ::fsync(root);
    if (!strays)
        *why = JournalLost(kept);
    return strays;
}

Fd OpenProgramFolder(const QString& programDir)
{
    return Fd(::open(Enc(programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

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

namespace {

// Takes the folder's lock, waiting while another program holds it (an
// installation, or the repair of another start) at most waitMs.
bool LockFolder(int root, int waitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (::flock(root, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited.elapsed() >= waitMs)
            return false;
        ::usleep(50 * 1000);
    }
    return true;
}

// Removes the download folder of an update check that was cut short (the
// package it held may be large); one a running check holds stays.
void RemoveLeftDownloadAt(int root)
{
    const QByteArray name = kDownloadFolder;
    struct stat st;
    if (!ExistsAt(root, name, &st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(root, name.constData(), 0);  // a link or a file in its place
        return;
    }
    Fd folder = OpenFolderAt(root, name);
    if (!folder.ok() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    RemoveTreeAt(root, name);
}

} // namespace

int LockUpdateDownloadFolder(const QString& folder)
{
    const int fd = ::open(Enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int StartLockWaitMs = 10 * 60 * 1000;

bool FinishInterruptedInstall(const QString& programDir, QString* error)
{
    Fd root = OpenProgramFolder(programDir);
    if (!root.ok())
        return true;  // no folder, nothing to repair
    // An installation running in another program, or the repair of another
    // start, finishes first: the folder is never used half-way.
    if (!LockFolder(root.get(), StartLockWaitMs)) {
        if (error)
            *error = QStringLiteral("Un altro programma sta installando un aggiornamento nella cartella %1 da più di "
                                    "%2 minuti.")
                         .arg(programDir)
                         .arg(StartLockWaitMs / 60000);
        return false;
    }
    RemoveLeftDownloadAt(root.get());
    QString why;
    if (RecoverAt(root.get(), &why))
        return true;
    if (error)
        *error = QStringLiteral("L'installazione di un aggiornamento interrotta nella cartella %1 non ha potuto essere "
                                "completata né annullata (%2).")
                     .arg(programDir, why);
    return false;
}

QString FinishInterruptedInstallAtStart(const QString& programDir)
{
    QString error;
    if (FinishInterruptedInstall(programDir, &error))
        return {};
    std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return QStringLiteral("%1\r"
                          "I file del programma possono essere in parte della versione precedente e in parte della "
                          "nuova: il programma non viene avviato.\r"
                          "Reinstallare il programma in questa cartella (la versione in uso o una più recente); i "
                          "file sostituiti dall'aggiornamento restano conservati nelle cartelle %2* della cartella del "
                          "programma. Dopo la reinstallazione eliminare il file %3 e quelle cartelle. I database e le "
                          "impostazioni non sono stati toccati.")
        .arg(error, QLatin1String(kStagingPrefix), QLatin1String(kJournal));
}

QString ProgramFolder()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(buf, n))).absolutePath();
}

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
