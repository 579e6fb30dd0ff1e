#pragma once
// The journal of an update installation and the repair of one interrupted
// (the protocol is told in UpdatePackage.cpp, above the installation):
// the program folder's own folders reached through open handles, never
// through a symbolic link; the journal's text; the undo of an installation
// and its close; the repair a start runs. Shared by the installation and
// the start; not for other callers.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qrv::update {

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
// The folder an update check downloads its package into.
constexpr const char* kDownloadFolder = "update.tmp";
constexpr qint64 kMaxJournalBytes = 64LL * 1024 * 1024;

// Tells the tests' hook (InstallStepDone) that a step changed the disk.
void Step(const char* what);

// A name as a message can show it: control characters written as \xNN.
QString Shown(const QString& name);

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

// A path as the system takes it.
QByteArray Enc(const QString& s);
// The last part of a relative path.
QByteArray LeafOf(const QString& rel);
// A folder inside dir, never through a symbolic link.
Fd OpenFolderAt(int dir, const QByteArray& name);
// The folder holding a relative path's last part, walked from root one
// folder at a time without following a link; invalid when a folder on the
// way is missing, is no folder or is a link.
Fd OpenParentAt(int root, const QString& rel);
// Whether a name exists inside dir (a link is not followed), with its stat.
bool ExistsAt(int dir, const QByteArray& name, struct stat* st = nullptr);
// The names in a folder (its handle), but "." and "..".
std::vector<QByteArray> NamesAt(int dir);
// Removes a folder inside dir with everything in it, never following a link.
bool RemoveTreeAt(int dir, const QByteArray& name);
bool WriteAll(int fd, const char* data, qint64 size);
// The program folder's handle.
Fd OpenProgramFolder(const QString& programDir);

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

QByteArray JournalText(const Journal& j);

// Puts back every replaced file of the journal and removes what it added,
// the last file first; false with the first path that could not be set right.
bool UndoAt(int root, int staging, const Journal& j, QString* why);

// An installation that ended (finished, or undone) is closed: its staging
// folder renamed as spent, then the journal removed, then the spent folder.
// A journal thus never names a staging folder that a clean-up has begun to
// empty, and one that is missing or short of a file is damaged. False, with
// everything left as it was, when the rename fails.
bool CloseInstallationAt(int root, const QByteArray& staging);

// The repair of an interrupted installation (the caller holds the folder's
// lock): the journal's installation finished or undone as its staging
// folder says, and the staging folders of installations that wrote no
// journal, or ended, removed. False with the reason, and nothing removed,
// when the journal is damaged, or missing while a staging folder holds old
// copies, or the staging folder disagrees with it.
bool RecoverAt(int root, QString* why);

} // namespace qrv::update
