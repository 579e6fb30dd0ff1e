#include "core/db/LimboRecovery.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/Query.h"
#include "core/db/Transaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <firebird/Message.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

using namespace Firebird;

namespace qrv::db {

namespace {

// Items of a transaction description.
constexpr unsigned char kTdrVersion = 1;
constexpr unsigned char kTdrHostSite = 1;
constexpr unsigned char kTdrDatabasePath = 2;
constexpr unsigned char kTdrTransactionId = 3;
constexpr unsigned char kTdrRemoteSite = 4;

// The longest description read: a description of two parts holds two paths
// and two ids of at most 255 bytes each, and travels inside the row (a blob
// would cost round trips of its own).
constexpr int kMaxDescription = 8000;

} // namespace

std::optional<std::vector<LimboPart>> ParseLimboDescription(const QByteArray& description)
{
    const auto* p = reinterpret_cast<const unsigned char*>(description.constData());
    const qsizetype size = description.size();
    if (size < 1 || p[0] != kTdrVersion)
        return std::nullopt;
    std::vector<LimboPart> parts;
    QString host;
    bool idSeen = false, pathSeen = false;  // of the last part
    qsizetype at = 1;
    while (at < size) {
        // A tag and its length byte, then exactly that many bytes.
        if (size - at < 2)
            return std::nullopt;
        const unsigned char tag = p[at];
        const qsizetype length = p[at + 1];
        at += 2;
        if (length > size - at)
            return std::nullopt;
        const unsigned char* value = p + at;
        at += length;
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value), static_cast<int>(length));
        switch (tag) {
        case kTdrHostSite:
            host = text;
            break;
        case kTdrDatabasePath:
            // A path starts a part, unless the part open has none yet (its
            // id came first).
            if (parts.empty() || pathSeen) {
                parts.push_back({});
                parts.back().hostSite = host;
                idSeen = false;
            }
            if (text.isEmpty())
                return std::nullopt;
            parts.back().databasePath = text;
            pathSeen = true;
            break;
        case kTdrTransactionId: {
            if (length < 1 || length > 8)
                return std::nullopt;
            if (parts.empty() || idSeen) {
                parts.push_back({});
                parts.back().hostSite = host;
                pathSeen = false;
            }
            quint64 id = 0;
            for (qsizetype i = 0; i < length; ++i)
                id |= quint64(value[i]) << (8 * i);
            if (id == 0 || id > quint64(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            parts.back().id = static_cast<qint64>(id);
            idSeen = true;
            break;
        }
        case kTdrRemoteSite:
            if (parts.empty())
                return std::nullopt;
            parts.back().remoteSite = text;
            break;
        default:
            return std::nullopt;  // unknown item: the rest cannot be read
        }
    }
    if (parts.empty())
        return std::nullopt;
    for (const LimboPart& part : parts)
        if (part.id == 0 || part.databasePath.isEmpty())
            return std::nullopt;
    return parts;
}

LimboAction DecideLimbo(const LimboTransaction& t)
{
    using S = LimboPart::State;
    if (!t.multi || t.parts.empty())
        return t.recordAbsent ? LimboAction::Commit : LimboAction::Leave;
    bool limboSeen = false;
    bool rollback = false;
    bool unknown = false;
    for (const LimboPart& part : t.parts) {
        switch (part.state) {
        case S::Committed:
            return LimboAction::Commit;
        case S::Missing:
            if (!limboSeen)
                return LimboAction::Commit;
            rollback = true;
            break;
        case S::RolledBack:
            rollback = true;
            break;
        case S::Unknown:
            unknown = true;
            break;
        case S::Limbo:
            limboSeen = true;
            break;
        }
    }
    if (rollback)
        return LimboAction::Rollback;
    if (unknown)
        return LimboAction::Leave;
    return LimboAction::Rollback;  // all prepared: nothing committed yet
}

LimboPart::State PartState(bool prepared, std::optional<int> recordState)
{
    using S = LimboPart::State;
    if (prepared)
        return S::Limbo;
    if (!recordState)
        return S::Missing;
    return *recordState == 2 ? S::Committed : S::RolledBack;
}

QSet<qint64> LimboIds(IAttachment* attachment)
{
    const unsigned char items[] = {isc_info_limbo, isc_info_end};
    std::vector<unsigned char> buffer(32768);
    Status st;
    attachment->getInfo(st.get(), sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
    st.check();
    QSet<qint64> ids;
    const unsigned char* p = buffer.data();
    const unsigned char* end = p + buffer.size();
    while (p < end && *p == isc_info_limbo) {
        if (end - p < 3)
            break;
        const int length = isc_portable_integer(p + 1, 2);
        p += 3;
        if (length < 1 || length > 8 || end - p < length)
            break;
        ids.insert(isc_portable_integer(p, static_cast<short>(length)));
        p += length;
    }
    return ids;
}

namespace {

// The transaction id as the engine reads it: little-endian, 4 bytes, or 8
// past the 32-bit range.
ITransaction* reconnect(IAttachment* attachment, qint64 id, Status& st)
{
    unsigned char number[8];
    const unsigned length = id > 0x7fffffff ? 8 : 4;
    for (unsigned i = 0; i < length; ++i)
        number[i] = static_cast<unsigned char>((static_cast<quint64>(id) >> (8 * i)) & 0xff);
    return attachment->reconnectTransaction(st.get(), length, number);
}

// Ends a reconnected part (its handle goes with it); false, with the handle
// still held, when the engine refused (releasing it would roll it back: the
// caller lets it go with its attachment).
bool endTransaction(ITransaction* tra, bool commit, Status& st)
{
    if (commit)
        tra->commit(st.get());
    else
        tra->rollback(st.get());
    return !st.failed();
}

} // namespace

namespace {

// Anything worth a look in a database: records of prepares still marked
// limbo, or a prepared transaction among those older than the oldest active
// one that did not commit (a limbo transaction holds the oldest interesting
// one back, also when the commit that took its record away was cut off).
// One statement, one round trip, when nothing is there; it reads system
// records only (and the partner notes, when the database keeps them), and
// waits for nobody.
const char* const kLookSql =
    "select cast(d.MON$OLDEST_TRANSACTION as bigint), cast(d.MON$OLDEST_ACTIVE as bigint), "
    "(select count(*) from RDB$TRANSACTIONS t where t.RDB$TRANSACTION_STATE = 1) "
    "from MON$DATABASE d";
// The same with the first 8 notes of partners, "id|database" a line (8
// names of up to 1,000 characters fit the column; the rest, if any, at a
// later look: a note goes only once its database was looked at).
const char* const kLookWithNotesSql =
    "select cast(d.MON$OLDEST_TRANSACTION as bigint), cast(d.MON$OLDEST_ACTIVE as bigint), "
    "(select count(*) from RDB$TRANSACTIONS t where t.RDB$TRANSACTION_STATE = 1), "
    "(select cast(list(n.ID || '|' || n.DATABASE_NAME, ascii_char(10)) as varchar(8191)) "
    "from (select first 8 ID, DATABASE_NAME from TWO_PHASE_PARTNERS order by ID) n) "
    "from MON$DATABASE d";
constexpr long kUnknownTable = 335544580;
constexpr unsigned kUtf8 = 4;

struct Look {
    bool any = false;
    QString notes;
};

// Runs a statement of one row over the attachment, in the transaction given
// or in a read-only one of its own, which passes over records in limbo
// (reads their committed version) instead of stopping at them.
template <class Out>
void lookUp(IAttachment* attachment, ITransaction* transaction, const char* sql, Out& out)
{
    Status st;
    ITransaction* own = nullptr;
    if (!transaction) {
        static const unsigned char tpb[] = {isc_tpb_version3,    isc_tpb_read,   isc_tpb_read_committed,
                                            isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_ignore_limbo};
        own = attachment->startTransaction(st.get(), sizeof tpb, tpb);
        st.check();
        transaction = own;
    }
    attachment->execute(st.get(), transaction, 0, sql, 3, nullptr, nullptr, out.getMetadata(), out.getData());
    std::optional<FbError> error;
    if (st.failed())
        error = FbError::fromStatus(st.get());
    if (own) {
        Status end;
        own->commit(end.get());
        if (end.failed())
            own->release();
    }
    if (error)
        throw *error;
}

Look worthALook(IAttachment* attachment, ITransaction* transaction, bool notes)
{
    Status st;
    qint64 oldest = 0, oldestActive = 0, prepared = 0;
    Look look;
    bool read = false;
    if (notes) {
        FB_MESSAGE(Out, CheckStatusWrapper,
                   (FB_BIGINT, oldest)(FB_BIGINT, oldestActive)(FB_BIGINT, prepared)(FB_INTL_VARCHAR(8191 * 4, kUtf8), notes))
        out(st.get(), fbMaster());
        // False for a database made before the notes.
        const auto withNotes = [&](ITransaction* in) {
            try {
                lookUp(attachment, in, kLookWithNotesSql, out);
            } catch (const FbError& e) {
                if (e.hasCode(kUnknownTable))
                    return false;
                throw;
            }
            oldest = out->oldest;
            oldestActive = out->oldestActive;
            prepared = out->prepared;
            if (!out->notesNull)
                look.notes = QString::fromUtf8(out->notes.str, out->notes.length);
            return true;
        };
        try {
            read = withNotes(transaction);
        } catch (const FbError&) {
            // The program's transaction stops at a record in limbo: a note
            // written by a save that is itself prepared (the records of its
            // prepare name its partner). Read again in a transaction of the
            // look's own, which passes over it.
            if (!transaction)
                throw;
            read = withNotes(nullptr);
        }
    }
    if (!read) {
        FB_MESSAGE(Out, CheckStatusWrapper, (FB_BIGINT, oldest)(FB_BIGINT, oldestActive)(FB_BIGINT, prepared))
        out(st.get(), fbMaster());
        lookUp(attachment, transaction, kLookSql, out);
        oldest = out->oldest;
        oldestActive = out->oldestActive;
        prepared = out->prepared;
    }
    // A transaction older than the oldest active that did not commit: dead
    // (rolled back, or its process died), or prepared without a record (a
    // cut-off commit took it away). The inventory tells which, in one more
    // request; it waits only for prepared transactions that live
    // attachments hold, and those have their records (asked above).
    // (The header keeps the oldest interesting transaction less one.)
    look.any = prepared > 0 || (oldest + 1 < oldestActive && !LimboIds(attachment).isEmpty());
    return look;
}

// Removes notes of partners by their ids ("|1|5|"), in a transaction of its
// own that passes over notes in limbo; false when the engine refused
// (another login removing them too: they go at a later one).
bool removeNotes(IAttachment* attachment, const QString& ids)
{
    Status st;
    static const unsigned char tpb[] = {isc_tpb_version3,    isc_tpb_write,  isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait, isc_tpb_ignore_limbo};
    ITransaction* tra = attachment->startTransaction(st.get(), sizeof tpb, tpb);
    if (st.failed())
        return false;
    FB_MESSAGE(In, CheckStatusWrapper, (FB_INTL_VARCHAR(8191 * 4, kUtf8), ids)) in(st.get(), fbMaster());
    const QByteArray text = ids.toUtf8().left(8191 * 4);
    in->idsNull = 0;
    in->ids.length = static_cast<ISC_USHORT>(text.size());
    memcpy(in->ids.str, text.constData(), static_cast<size_t>(text.size()));
    attachment->execute(st.get(), tra, 0,
                        "delete from TWO_PHASE_PARTNERS where position('|' || ID || '|' in ?) > 0", 3,
                        in.getMetadata(), in.getData(), nullptr, nullptr);
    if (!st.failed())
        tra->commit(st.get());
    if (st.failed()) {
        Status end;
        tra->rollback(end.get());
        if (end.failed())
            tra->release();
        return false;
    }
    return true;
}

QString serverOf(const QString& database);

// The name of a database file, for comparing: a description names a part
// as the workstation attached to it ("server:path" through a server).
QString pathKey(QString path)
{
    if (const QString server = serverOf(path); !server.isEmpty())
        path = path.mid(server.size() + 1);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
#ifdef Q_OS_WIN
    path = path.toLower();
#endif
    return path;
}

QString serverOf(const QString& database)
{
    // "server:path", where a one-letter prefix is a drive, not a server.
    const qsizetype colon = database.indexOf(QLatin1Char(':'));
    if (colon > 1 && !database.startsWith(QLatin1Char('/')))
        return database.left(colon);
    return {};
}

// The work of one recovery, shared between the worker and the caller, which
// may stop waiting for it.
struct Run {
    std::vector<LimboDatabase> databases;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> abandoned{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LimboReport report;
    // The worker's own attachments, which the caller cuts when it gives up.
    std::list<Database> own;
    std::mutex ownMutex;

    ~Run()
    {
        for (const LimboDatabase& d : databases) {
            if (d.attachment)
                d.attachment->release();
            if (d.transaction)
                d.transaction->release();
        }
    }
    bool timeUp() const { return abandoned || std::chrono::steady_clock::now() >= deadline; }
    Database& open(const ConnectParams& params)
    {
        std::lock_guard<std::mutex> g(ownMutex);
        own.emplace_back();
        Database& d = own.back();
        try {
            d.open(params);
        } catch (...) {
            own.pop_back();
            throw;
        }
        return d;
    }
    void cutOwn()
    {
        std::lock_guard<std::mutex> g(ownMutex);
        for (Database& d : own)
            if (d.isOpen()) {
                Status st;
                d.attachment()->cancelOperation(st.get(), fb_cancel_abort);
            }
    }
};

// One database as phase two sees it: its attachment of the recovery, its
// name on its server, the records of its prepares and its live transactions.
struct Examined {
    Database* db = nullptr;
    QString path;
    struct Record {
        int state = 0;
        std::optional<QByteArray> description;
    };
    std::map<qint64, Record> records;  // those in limbo, and those read by id
    QSet<qint64> absent;               // read by id, and not there
    QSet<qint64> live;
    QSet<qint64> candidates;
    QSet<qint64> notInLimbo;  // candidates found not prepared
    std::map<qint64, ITransaction*> held;  // reconnected by the recovery
    bool failed = false;
    QString why;
};

class Recovery {
public:
    explicit Recovery(Run& run) : run_(run) {}

    void work()
    {
        std::vector<size_t> look;
        std::vector<Note> notes;
        if (!firstLook(look, notes))
            return timeUp();
        if (look.empty() && notes.empty())
            return;
        // Phase two, on attachments of the recovery's own.
        server_ = serverOf(run_.databases.front().params.database);
        account_ = run_.databases.front().params;
        for (size_t i : look) {
            if (run_.timeUp())
                return timeUp();
            const ConnectParams& p = run_.databases[i].params;
            const auto opened = opened_.find(i);
            Examined* x = examine(p, opened == opened_.end() ? nullptr : opened->second);
            if (!x || x->failed) {
                fail(p.database, x ? x->why : QStringLiteral("non raggiungibile"));
                given_[pathKey(p.database)] = &failed_;
                continue;
            }
            given_[pathKey(p.database)] = x;
            if (!scanned_.contains(x)) {
                scanned_.insert(x);
                order_.push_back(x);
            }
        }
        for (size_t i = 0; i < run_.databases.size(); ++i)
            if (std::find(look.begin(), look.end(), i) == look.end())
                given_.emplace(pathKey(run_.databases[i].params.database), nullptr);
        lookAtNoted(notes);
        for (Examined* x : order_) {
            for (qint64 id : x->candidates) {
                if (run_.timeUp())
                    return timeUp();
                try {
                    resolve(*x, id);
                } catch (const std::exception& e) {
                    fail(x->path, e);
                }
            }
        }
        removeSettledNotes(notes);
    }

    ~Recovery()
    {
        // Parts reconnected and not ended stay prepared: their attachment is
        // detached with them still open, and only then are the handles let
        // go (releasing a reconnected part, or disconnecting it, would roll
        // it back).
        for (auto& [key, x] : examined_) {
            if (x.held.empty())
                continue;
            try {
                x.db->close();
            } catch (...) {
            }
            for (auto& [id, tra] : x.held)
                tra->release();
        }
    }

private:
    void timeUp() { run_.report.timedOut = true; }
    void fail(const QString& database, const std::exception& e)
    {
        const auto* fb = dynamic_cast<const FbError*>(&e);
        fail(database, fb ? fb->message() : QString::fromUtf8(e.what()));
    }
    void fail(const QString& database, const QString& why)
    {
        std::lock_guard<std::mutex> g(run_.m);
        run_.report.failures << database + QStringLiteral(": ") + why;
    }

    // A note of a partner: the database given that keeps it, the attachment
    // it was read over, its id, the database it names.
    struct Note {
        size_t holder = 0;
        IAttachment* over = nullptr;  // where it was read, and is removed
        qint64 id = 0;
        QString name;
    };

    // Phase one: is there anything at all? One round trip a database, over
    // the program's own attachment when it has one; the notes of partners
    // come with it. The databases worth a look, and the notes; false when
    // the time ran out.
    bool firstLook(std::vector<size_t>& look, std::vector<Note>& notes)
    {
        for (size_t i = 0; i < run_.databases.size(); ++i) {
            if (run_.timeUp())
                return false;
            const LimboDatabase& d = run_.databases[i];
            Look found;
            found.any = true;
            IAttachment* over = d.attachment;
            try {
                if (d.attachment)
                    found = worthALook(d.attachment, d.transaction, d.partnerNotes);
            } catch (const std::exception& e) {
                // The program's attachment could not tell: the database is
                // examined all the same, over the recovery's own attachment
                // (its notes read there).
                qWarning("limbo recovery: look over the program's attachment failed: %s", e.what());
                try {
                    Database& db = run_.open(d.params);
                    opened_[i] = &db;
                    over = db.attachment();
                    found = worthALook(over, nullptr, d.partnerNotes);
                    found.any = true;
                } catch (const std::exception& e) {
                    fail(d.params.database, e);
                    given_[pathKey(d.params.database)] = &failed_;
                    continue;
                }
            }
            if (found.any)
                look.push_back(i);
            for (const QString& line : found.notes.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const qsizetype bar = line.indexOf(QLatin1Char('|'));
                bool ok = false;
                const qint64 id = line.left(bar).toLongLong(&ok);
                if (bar > 0 && ok && bar + 1 < line.size())
                    notes.push_back({i, over, id, line.mid(bar + 1)});
            }
        }
        return true;
    }

    // The databases the notes name, each looked at once: what is prepared
    // there joins what the recovery resolves. One given is looked at
    // already; one that cannot be reached is reported (its notes stay).
    void lookAtNoted(const std::vector<Note>& notes)
    {
        for (const Note& n : notes) {
            const QString key = pathKey(n.name);
            if (noted_.count(key) || given_.count(key))
                continue;
            if (run_.timeUp())
                return;
            ConnectParams p = run_.databases[n.holder].params;
            p.database = n.name;
            noted_[key] = nullptr;
            try {
                Database& db = run_.open(p);
                // Nothing there: one look, and its notes go.
                if (!worthALook(db.attachment(), nullptr, false).any) {
                    noted_[key] = &clean_;
                    continue;
                }
                Examined* x = examine(p, &db);
                if (!x || x->failed) {
                    fail(n.name, x ? x->why : QStringLiteral("non raggiungibile"));
                    continue;
                }
                noted_[key] = x;
                if (!scanned_.contains(x)) {
                    scanned_.insert(x);
                    order_.push_back(x);
                }
            } catch (const std::exception& e) {
                fail(n.name, e);
            }
        }
    }

    // Nothing is left prepared in the database: every record in limbo there
    // was ended, or was not in limbo.
    bool settled(const Examined* x) const
    {
        if (!x || x == &clean_)
            return x != nullptr;
        if (x->failed)
            return false;
        for (qint64 id : x->candidates)
            if (!done_.contains({pathKey(x->path), id}) && !x->notInLimbo.contains(id))
                return false;
        return true;
    }

    // The notes of the databases that hold nothing prepared any more are
    // removed (by id: a note written since stays for the next login).
    void removeSettledNotes(const std::vector<Note>& notes)
    {
        std::map<IAttachment*, QString> ids;
        for (const Note& n : notes) {
            const QString key = pathKey(n.name);
            const auto given = given_.find(key);
            const auto noted = noted_.find(key);
            const bool done = given != given_.end() ? (!given->second || settled(given->second))
                                                    : noted != noted_.end() && settled(noted->second);
            if (done)
                ids[n.over] += QString::number(n.id) + QLatin1Char('|');
        }
        for (const auto& [over, list] : ids)
            if (!removeNotes(over, QLatin1Char('|') + list))
                qWarning("limbo recovery: the notes of partners stay for a later login");
    }

    ConnectParams paramsFor(const QString& path) const
    {
        ConnectParams p = account_;
        p.database = Database::composeName(server_, path);
        return p;
    }

    // The database of a connection's parameters, attached by the recovery
    // and read: null when it cannot be attached.
    Examined* examine(const ConnectParams& params, Database* opened = nullptr)
    {
        const QString key = pathKey(params.database);
        if (auto it = byParams_.find(key); it != byParams_.end())
            return it->second;
        Examined* x = nullptr;
        try {
            Database& db = opened ? *opened : run_.open(params);
            Transaction tr(db, readOnly());
            const QString path =
                Query::scalar(db, tr, QStringLiteral("select MON$DATABASE_NAME from MON$DATABASE")).toString().trimmed();
            x = &examined_[pathKey(path)];
            if (x->db) {
                // The same file under another name.
                byParams_[key] = x;
                return x;
            }
            x->db = &db;
            x->path = path;
            read(*x, tr);
            tr.commit();
        } catch (const std::exception& e) {
            if (!x) {
                x = &unreachable_[key];
                x->failed = true;
                const auto* fb = dynamic_cast<const FbError*>(&e);
                x->why = fb ? fb->message() : QString::fromUtf8(e.what());
            } else {
                x->failed = true;
                x->why = QString::fromUtf8(e.what());
            }
        }
        byParams_[key] = x;
        return x;
    }

    static TxOptions readOnly()
    {
        TxOptions o;
        o.readOnly = true;
        return o;
    }

    // The columns of a record: id, state, the description inside the row
    // (null when longer than any this program writes), whether it has none.
    static QString recordSql(const QString& where)
    {
        return QStringLiteral("select RDB$TRANSACTION_ID, RDB$TRANSACTION_STATE, "
                              "case when octet_length(RDB$TRANSACTION_DESCRIPTION) <= %1 "
                              "then cast(RDB$TRANSACTION_DESCRIPTION as varchar(%1) character set octets) end, "
                              "RDB$TRANSACTION_DESCRIPTION is null from RDB$TRANSACTIONS where ")
                   .arg(kMaxDescription) +
               where;
    }

    static void keepRecord(Examined& x, const Row& row)
    {
        Examined::Record r;
        r.state = row.value(1).toInt();
        if (!row.value(3).toBool())
            r.description = row.value(2).isNull() ? QByteArray("\xff", 1) : row.value(2).toByteArray();
        x.records[row.value(0).toLongLong()] = r;
    }

    void read(Examined& x, Transaction& tr)
    {
        Database& db = *x.db;
        // The records in limbo only: those of what was resolved before are
        // never read again, however many they are.
        for (const Row& row : Query(db, tr, recordSql(QStringLiteral("RDB$TRANSACTION_STATE = 1"))).fetchAll()) {
            keepRecord(x, row);
            x.candidates.insert(row.value(0).toLongLong());
        }
        // Transactions of live attachments, including prepared ones whose
        // commit is under way on another workstation.
        for (const Row& row : Query(db, tr,
                                    QStringLiteral("select MON$TRANSACTION_ID from MON$TRANSACTIONS "
                                                   "where MON$ATTACHMENT_ID <> current_connection"))
                                  .fetchAll())
            x.live.insert(row.value(0).toLongLong());
        // The inventory also knows the prepared transactions whose record a
        // cut-off commit took away. Asking it waits for prepared
        // transactions that live attachments hold: not while one is there.
        bool liveCandidate = false;
        for (qint64 id : x.candidates)
            liveCandidate = liveCandidate || x.live.contains(id);
        if (!liveCandidate)
            x.candidates.unite(LimboIds(db.attachment()));
    }

    // The record of a transaction in its database: the one read with those in
    // limbo, else read by its id (one round trip, for a part that is not in
    // limbo or was found in the inventory only). Null: read, and not there.
    // Throws when it cannot be read.
    const Examined::Record* recordOf(Examined& x, qint64 id)
    {
        if (const auto r = x.records.find(id); r != x.records.end())
            return &r->second;
        if (x.absent.contains(id))
            return nullptr;
        Transaction tr(*x.db, readOnly());
        Query q(*x.db, tr, recordSql(QStringLiteral("RDB$TRANSACTION_ID = :ID")));
        q.bind(QStringLiteral("ID"), id);
        const std::vector<Row> rows = q.fetchAll();
        tr.commit();
        for (const Row& row : rows)
            keepRecord(x, row);
        if (const auto r = x.records.find(id); r != x.records.end())
            return &r->second;
        x.absent.insert(id);
        return nullptr;
    }

    // The state of one part in its database, reconnecting to it when it is
    // prepared (the recovery then holds it until it is ended or its
    // attachment goes). busy: a live attachment holds it.
    LimboPart::State stateOf(Examined& x, qint64 id, bool& busy)
    {
        using S = LimboPart::State;
        if (x.live.contains(id)) {
            busy = true;
            return S::Limbo;
        }
        if (x.held.count(id))
            return S::Limbo;
        Status st;
        ITransaction* tra = reconnect(x.db->attachment(), id, st);
        if (!st.failed() && tra) {
            x.held[id] = tra;
            return S::Limbo;
        }
        const FbError e = FbError::fromStatus(st.get());
        if (!e.hasCode(kNoReconnect))
            throw e;
        const Examined::Record* r = recordOf(x, id);
        return PartState(false, r ? std::optional<int>(r->state) : std::nullopt);
    }

    static constexpr long kNoReconnect = 335544353;  // transaction is not in limbo

    // The parts of a limbo transaction without a description of its own, from
    // the description of another part.
    std::optional<std::vector<LimboPart>> partsNamedElsewhere(const Examined& x, qint64 id) const
    {
        const QString key = pathKey(x.path);
        for (const auto& [path, other] : examined_)
            for (const auto& [otherId, record] : other.records) {
                if (!record.description)
                    continue;
                const auto parts = ParseLimboDescription(*record.description);
                if (!parts)
                    continue;
                for (const LimboPart& part : *parts)
                    if (part.id == id && pathKey(part.databasePath) == key)
                        return parts;
            }
        return std::nullopt;
    }

    Examined* partDatabase(const QString& path)
    {
        const QString key = pathKey(path);
        if (auto it = examined_.find(key); it != examined_.end() && it->second.db)
            return &it->second;
        // On the server of the databases given, then as the description
        // names it.
        const QString server = serverOf(path);
        Examined* x = examine(paramsFor(server.isEmpty() ? path : path.mid(server.size() + 1)));
        if ((!x || x->failed) && !server.isEmpty()) {
            ConnectParams p = account_;
            p.database = path;
            x = examine(p);
        }
        return x && !x->failed ? x : nullptr;
    }

    // A transaction a live attachment holds (another workstation is
    // committing it) is left alone; it counts once, whichever of its parts
    // is met first.
    void leaveBusy(const Examined& x, qint64 id, const std::vector<LimboPart>& parts)
    {
        const QPair<QString, qint64> key{pathKey(x.path), id};
        const bool counted = busySeen_.contains(key);
        busySeen_.insert(key);
        for (const LimboPart& part : parts)
            busySeen_.insert({pathKey(part.databasePath), part.id});
        if (counted)
            return;
        std::lock_guard<std::mutex> g(run_.m);
        ++run_.report.busy;
    }

    void leaveUncertain(const Examined& x, const QString& why)
    {
        fail(x.path, why);
        std::lock_guard<std::mutex> g(run_.m);
        ++run_.report.uncertain;
    }

    void resolve(Examined& x, qint64 id)
    {
        if (done_.contains({pathKey(x.path), id}))
            return;
        bool busy = false;
        using S = LimboPart::State;
        if (stateOf(x, id, busy) != S::Limbo) {
            x.notInLimbo.insert(id);
            return;  // not in limbo (any more): nothing to do
        }
        if (busy) {
            const auto record = x.records.find(id);
            std::optional<std::vector<LimboPart>> parts;
            if (record != x.records.end() && record->second.description)
                parts = ParseLimboDescription(*record->second.description);
            return leaveBusy(x, id, parts ? *parts : std::vector<LimboPart>{});
        }
        LimboTransaction t;
        t.id = id;
        // Its own record, read for certain (a failure to read it leaves the
        // transaction as it is).
        const Examined::Record* record = recordOf(x, id);
        std::optional<std::vector<LimboPart>> parts;
        if (record && record->description) {
            parts = ParseLimboDescription(*record->description);
            if (!parts)
                return leaveUncertain(x, QStringLiteral("la descrizione della transazione %1 non è leggibile: "
                                                        "lasciata in sospeso")
                                             .arg(id));
        } else {
            parts = partsNamedElsewhere(x, id);
            t.recordAbsent = !record;
        }
        std::vector<std::pair<Examined*, qint64>> prepared;
        QStringList unreachable;
        if (parts) {
            t.multi = true;
            t.parts = *parts;
            for (LimboPart& part : t.parts) {
                Examined* y = pathKey(part.databasePath) == pathKey(x.path) ? &x : partDatabase(part.databasePath);
                if (!y) {
                    part.state = S::Unknown;
                    unreachable << part.databasePath;
                    continue;
                }
                try {
                    part.state = stateOf(*y, part.id, busy);
                } catch (const std::exception&) {
                    part.state = S::Unknown;
                    unreachable << part.databasePath;
                    continue;
                }
                if (part.state == S::Limbo)
                    prepared.emplace_back(y, part.id);
            }
        } else {
            prepared.emplace_back(&x, id);
        }
        if (busy)
            return leaveBusy(x, id, t.parts);
        const LimboAction action = DecideLimbo(t);
        if (action == LimboAction::Leave) {
            if (!t.multi)
                return leaveUncertain(x, QStringLiteral("le altre parti della transazione %1 non sono note: "
                                                        "lasciata in sospeso")
                                             .arg(id));
            std::lock_guard<std::mutex> g(run_.m);
            ++run_.report.left;
            for (const QString& u : unreachable)
                if (!run_.report.unreachable.contains(u))
                    run_.report.unreachable << u;
            return;
        }
        // The last part of the description first, the first (the main
        // database's, where every login looks) last: a recovery cut off in
        // between leaves that one in limbo, and the records of the parts
        // ended here (they stay, marked) decide it alike next time.
        const bool commit = action == LimboAction::Commit;
        for (auto it = prepared.rbegin(); it != prepared.rend(); ++it) {
            auto& [y, partId] = *it;
            if (run_.abandoned)
                return timeUp();
            const auto held = y->held.find(partId);
            if (held == y->held.end())
                continue;
            Status st;
            if (!endTransaction(held->second, commit, st))
                throw FbError::fromStatus(st.get());  // still held: let go prepared at the end
            y->held.erase(held);  // ended: the engine let its handle go
            done_.insert({pathKey(y->path), partId});
        }
        std::lock_guard<std::mutex> g(run_.m);
        ++(commit ? run_.report.committed : run_.report.rolledBack);
    }

    Run& run_;
    QString server_;
    ConnectParams account_;
    std::map<QString, Examined> examined_;     // by the path on its server
    std::map<QString, Examined> unreachable_;  // by the name the program gave
    std::map<QString, Examined*> byParams_;
    std::map<size_t, Database*> opened_;  // the databases given that the recovery attached to in its first look
    QSet<Examined*> scanned_;
    std::vector<Examined*> order_;
    QSet<QPair<QString, qint64>> done_;
    QSet<QPair<QString, qint64>> busySeen_;  // parts of transactions left because a live attachment holds them
    std::map<QString, Examined*> given_;  // the databases given, by path: null when nothing was there,
                                          // &failed_ when they could not be looked at
    std::map<QString, Examined*> noted_;  // those the notes name: &clean_ when nothing was there,
                                          // null when they could not be looked at
    Examined clean_;
    Examined failed_ = [] {
        Examined x;
        x.failed = true;
        return x;
    }();
};

// Workers still running when the program ends are waited for, their own
// attachments cut first.
struct Workers {
    std::mutex m;
    std::vector<std::pair<std::shared_ptr<Run>, std::thread>> threads;
    ~Workers()
    {
        std::lock_guard<std::mutex> g(m);
        for (auto& [run, thread] : threads) {
            run->abandoned = true;
            run->cutOwn();
            if (thread.joinable())
                thread.join();
        }
    }
    void add(std::shared_ptr<Run> run, std::thread thread)
    {
        std::lock_guard<std::mutex> g(m);
        // Those that ended are joined now.
        for (auto it = threads.begin(); it != threads.end();) {
            bool ended;
            {
                std::lock_guard<std::mutex> rg(it->first->m);
                ended = it->first->done;
            }
            if (ended) {
                it->second.join();
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        threads.emplace_back(std::move(run), std::move(thread));
    }
};

Workers& workers()
{
    static Workers w;
    return w;
}

} // namespace

void NotePartner(Transaction& transaction, const QString& partnerDatabase)
{
    Status st;
    FB_MESSAGE(In, CheckStatusWrapper, (FB_INTL_VARCHAR(1000 * 4, kUtf8), name)) in(st.get(), fbMaster());
    const QByteArray text = partnerDatabase.toUtf8();
    if (partnerDatabase.size() > 1000 || text.size() > 1000 * 4)
        throw DbUsageError("partner database name too long");
    in->nameNull = 0;
    in->name.length = static_cast<ISC_USHORT>(text.size());
    memcpy(in->name.str, text.constData(), static_cast<size_t>(text.size()));
    // Written just before the transaction's commit: a savepoint still
    // pending does not matter any more.
    ITransaction* tra = transaction.handle();
    transaction.countWrite();
    transaction.database().attachment()->execute(st.get(), tra, 0,
                                                 "insert into TWO_PHASE_PARTNERS (DATABASE_NAME) values (?)", 3,
                                                 in.getMetadata(), in.getData(), nullptr, nullptr);
    st.check();
}

LimboReport RecoverLimbo(const std::vector<LimboDatabase>& databases, std::chrono::milliseconds limit)
{
    if (databases.empty())
        return {};
    auto run = std::make_shared<Run>();
    run->databases = databases;
    for (const LimboDatabase& d : run->databases) {
        if (d.attachment)
            d.attachment->addRef();
        if (d.transaction)
            d.transaction->addRef();
    }
    run->deadline = std::chrono::steady_clock::now() + limit;
    std::thread worker([run] {
        {
            Recovery recovery(*run);
            try {
                recovery.work();
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> g(run->m);
                run->report.failures << QString::fromUtf8(e.what());
            }
        }
        // The recovery's attachments go, and with them what it still held.
        {
            std::lock_guard<std::mutex> g(run->ownMutex);
            run->own.clear();
        }
        std::lock_guard<std::mutex> g(run->m);
        run->done = true;
        run->cv.notify_all();
    });

    // Waits for it, painting the windows meanwhile when this is the
    // window's thread; user input waits.
    const bool uiThread = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    std::unique_lock<std::mutex> g(run->m);
    while (!run->done && std::chrono::steady_clock::now() < run->deadline) {
        run->cv.wait_until(g, std::min(run->deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        if (uiThread && !run->done) {
            g.unlock();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            g.lock();
        }
    }
    LimboReport report = run->report;
    if (!run->done) {
        report.timedOut = true;
        run->abandoned = true;
        g.unlock();
        // Nothing more is decided: the recovery's own attachments are cut,
        // and what they held goes back to limbo.
        run->cutOwn();
        workers().add(run, std::move(worker));
        return report;
    }
    g.unlock();
    worker.join();
    return report;
}

} // namespace qrv::db
