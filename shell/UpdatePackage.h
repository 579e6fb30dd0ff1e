#pragma once
// An update package (its signature is checked first, UpdateSignature.h):
// its files installed into the program folder all or nothing, also across a
// crash or a kill of the program half-way (a journal in the program folder
// lets the next start finish or undo the installation).

#include <QByteArray>
#include <QString>

#include <functional>

namespace qrv {

// Why a package's entry name is refused (empty when it is acceptable as the
// only entry): a name that leaves the folder, holds a control character or
// a backslash, or is a file or folder the package may never write (the
// workstation's settings, the deployment file, the databases, in any case).
QString RefusedEntryName(const QString& name);

// The package's own description, a member at the top of the archive (an ini
// file, section [PACKAGE], key VERSION): the version the package installs.
// The signature covers the whole archive, so the version is the maker's word,
// not the control file's. It is read, never installed.
inline constexpr const char* kPackageManifest = "qrv-package.ini";

// The most the files of a package may take, as a multiple of the package's
// size: program files compress a few times; a package that unpacks to much
// more is refused whole.
inline constexpr qint64 kMaxUnpackRatio = 20;

struct PackageInstallOptions {
    // The running program's version: the package's must be newer.
    QString ownVersion;
    // The version the control file published; when given, the package's
    // must be that one.
    QString publishedVersion;
    // The package's size as the control file gave it; 0 takes the file's.
    qint64 declaredSize = 0;
};

// Installs the files of the zip archive into the program folder, all or
// nothing. Before anything is written: the package's version (its
// description, kPackageManifest) must be newer than the running program's;
// every entry is checked (names as RefusedEntryName, no member twice in any
// case, no file where the folder has or the package makes a folder, nor the
// other way round); the sizes the members declare must fit in
// kMaxUnpackRatio times the package's size and in the free space of the
// folder's disk. Then every file is written into a staging folder beside the
// program's files, each member no larger than it declared; then a journal
// of the installation is written into the program folder, and only then the
// files take their places one by one (the program file last, and a replaced
// file never missing from its place: the old copy is kept as a second name
// of it). A failure puts every replaced file back and removes what was
// added; a kill is repaired at the next start (FinishInterruptedInstall).
// Every write goes through open handles of the program folder's own
// folders: a symbolic link met on the way is refused, never followed.
// False with the reason; then the program folder is as it was (or, when
// even the repair failed, it is retried at the next start).
bool InstallPackage(const QString& zipFile, const QString& programDir, const PackageInstallOptions& options,
                    QString* error = nullptr);

// Finishes or undoes an installation that was interrupted in the program
// folder: when every file had taken its place it is finished (the replaced
// copies removed), otherwise every replaced file is put back and what was
// added removed; where each file stands is read from the staging folder and
// the file's place, never guessed. Also removes the staging folders of an
// installation killed before its journal was written or after it ended, and
// the download folder ("update.tmp") of an update check cut short. While
// another program installs into the folder or repairs it, waits for it
// (StartLockWaitMs at most). False with the reason when the folder could
// not be repaired: a journal that is damaged or unreadable, or missing while
// a staging folder holds old copies; a staging folder that does not agree
// with its journal (missing, without its folder of new files or of kept
// copies, short of a file the journal names or holding one it does not);
// the journal and the staging folders then stay as they are, for the repair
// by hand.
bool FinishInterruptedInstall(const QString& programDir, QString* error = nullptr);
// The same at the start of the program, before anything else is loaded:
// the message to show in a window (what happened, what to do) when the
// program must not go on in the folder; empty when it can.
QString FinishInterruptedInstallAtStart(const QString& programDir);
// The folder of the running program.
QString ProgramFolder();
// The longest a start waits for another program's installation or repair.
extern int StartLockWaitMs;
// An update check holds its download folder (a handle to close when done,
// -1 when another holds it) so that a start does not remove it meanwhile.
int LockUpdateDownloadFolder(const QString& folder);

// The rename the installation moves files with (renameat(2), relative to
// the folders' handles); tests replace it to make a step fail.
extern std::function<int(int fromDir, const char* from, int toDir, const char* to)> InstallRename;
// Called after every step that changes the disk (a staged file, the journal,
// a folder made, a file kept or put in place or put back, each step of the
// clean-up); tests stop the installation, or its repair, there. Empty by
// default.
extern std::function<void(const char* step)> InstallStepDone;
// The free bytes of the disk of a folder (its handle); tests replace it.
extern std::function<qint64(int dirFd)> InstallFreeBytes;

} // namespace qrv
