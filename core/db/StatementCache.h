#pragma once
// Statements prepared on one attachment and not in use, kept to be used
// again: a statement text prepared once costs no round trip to the server
// the next time it is prepared. The number kept is bounded; the least
// recently returned goes first.

#include "core/db/Query.h"

#include <QByteArray>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>

namespace Firebird {
class IStatement;
class IMessageMetadata;
}

namespace qrv::db {

struct PreparedStatement {
    Firebird::IStatement* stmt = nullptr;
    Firebird::IMessageMetadata* outMeta = nullptr;
    std::vector<Column> columns;
    unsigned outLength = 0;
    bool isSelect = false;
    bool writes = false;
    quint64 ddlGeneration = 0;  // StatementCache::ddlGeneration() at prepare
};

class StatementCache {
public:
    static constexpr size_t kMaxKept = 64;

    // The statement kept for this text, taken out of the cache.
    std::optional<PreparedStatement> take(const QByteArray& sql);
    // Keeps a statement whose cursor is closed; frees the oldest beyond the
    // bound, and a statement prepared before the structure last changed.
    void give(const QByteArray& sql, PreparedStatement&& p);
    // A change of the database's structure (on this attachment, or told by
    // the server's event): what was prepared before it may describe tables
    // as they were, and keeps them in use.
    void structureChanged();
    quint64 ddlGeneration() const { return ddlGeneration_; }
    // Off: what is given back is freed at once (nothing would tell this
    // attachment that another one changed the structure).
    void setKeeping(bool keep)
    {
        keeping_ = keep;
        if (!keep)
            clear();
    }
    bool keeping() const { return keeping_; }
    // Frees every statement kept (the attachment must still be there).
    void clear();
    size_t size() const;

    // Frees a statement on its attachment.
    static void free(PreparedStatement& p);

private:
    mutable std::mutex mutex_;
    std::list<std::pair<QByteArray, PreparedStatement>> kept_;  // newest first
    std::atomic<quint64> ddlGeneration_{0};
    std::atomic<bool> keeping_{true};
};

} // namespace qrv::db
