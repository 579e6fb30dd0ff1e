#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).

#include <QString>

namespace qrv {

// True when another program holds the file: a record or whole-file lock, or
// the office suite's lock file beside it.
bool FileInUse(const QString& fileName);

class TdmFiles {
public:
    // True when another program holds the file: an advisory lock (fcntl or
    // flock) on it, the office suite's lock file ".~lock.<name>#" beside it,
    // or a file that cannot be opened for reading and writing. False when
    // the file does not exist.
    bool IsFileInUse(const QString& fileName) const;
};

} // namespace qrv
