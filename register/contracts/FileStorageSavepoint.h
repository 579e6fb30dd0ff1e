#pragma once
// A savepoint in the file-storage transaction around one dialog that stores
// documents: every document stored or removed after it is undone by
// rollback(), kept by release(). Without either (an exception, an early
// return) the destructor rolls back. Nothing happens while no file-storage
// database is connected.

#include <QString>

namespace qrv {

class FileStorageSavepoint {
public:
    FileStorageSavepoint();
    ~FileStorageSavepoint();
    FileStorageSavepoint(const FileStorageSavepoint&) = delete;
    FileStorageSavepoint& operator=(const FileStorageSavepoint&) = delete;

    bool active() const { return active_; }
    void release();
    void rollback();

private:
    QString name_;
    int pendingAtStart_ = 0;
    bool active_ = false;
};

} // namespace qrv
