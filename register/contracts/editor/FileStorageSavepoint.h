#pragma once
// A savepoint in the file-storage transaction around one dialog that stores
// documents: every document stored or removed after it is undone by
// rollback(), kept by release(). Without either (an exception, an early
// return) the destructor rolls back. Nothing happens while no file-storage
// database is connected.

#include "core/db/Savepoint.h"

#include <optional>

namespace qrv {

class FileStorageSavepoint {
public:
    FileStorageSavepoint();
    ~FileStorageSavepoint();
    FileStorageSavepoint(const FileStorageSavepoint&) = delete;
    FileStorageSavepoint& operator=(const FileStorageSavepoint&) = delete;

    bool active() const { return savepoint_.has_value(); }
    void release();
    void rollback();

private:
    std::optional<db::Savepoint> savepoint_;
    int pendingAtStart_ = 0;
};

} // namespace qrv
