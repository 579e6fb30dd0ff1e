#include "shell/UpdateJournal.h"

#include "shell/UpdatePackage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

namespace qrv::update {

void Step(const char* what)
{
    if (InstallStepDone)
        InstallStepDone(what);
}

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

bool ExistsAt(int dir, const QByteArray& name, struct stat* st)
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

Fd OpenProgramFolder(const QString& programDir)
{
    return Fd(::open(Enc(programDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}


// ---------------------------------------------------------------- journal

QByteArray JournalText(const Journal& j)
{
    QByteArray t = "QRV-UPDATE 1\nSTAGING " + j.staging + "\n";
    for (const QString& f : j.folders)
        t += "DIR " + f.toUtf8() + "\n";
    for (const JournalFile& f : j.files)
        t += "FILE " + QByteArray::number(f.n) + (f.hadOld ? " 1 " : " 0 ") + f.rel.toUtf8() + "\n";
    return t + "END\n";
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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
    for (const QByteArray& name : NamesAt(staging)) {
        struct stat st;
        const bool restoring = name == kRestoring && ExistsAt(staging, name, &st) && S_ISREG(st.st_mode);
        if (name != kNewFolder && name != kKeptFolder && !restoring) {
            *why = StagingDisagrees(
                j, QStringLiteral("contiene \"%1\", che il registro non conosce").arg(Shown(QFile::decodeName(name))));
            return false;
        }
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

} // namespace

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

} // namespace qrv::update

// ---------------------------------------------------------------- the start

namespace qrv {

using namespace update;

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

} // namespace qrv
