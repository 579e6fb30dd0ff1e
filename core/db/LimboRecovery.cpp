#include "core/db/LimboRecovery.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/FbService.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSet>
#include <ibase.h>

#include <memory>
#include <vector>

using namespace Firebird;

namespace qrv::db {

namespace {

// Bounds of one service conversation.
constexpr qint64 kMaxReply = 1 << 20;
constexpr qint64 kMaxMillis = 60000;

// The listing: items of the service's limbo report (see print_description
// of gfix): a transaction id, then for each part its host, id, state,
// remote site and path.
std::vector<LimboTransaction> parseListing(const QByteArray& data)
{
    std::vector<LimboTransaction> out;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const unsigned char* end = p + data.size();
    QString pendingHost;
    const auto need = [&](qsizetype n) { return end - p >= n; };
    const auto text = [&](QString& into) {
        if (!need(2))
            return false;
        const int length = isc_portable_integer(p, 2);
        p += 2;
        if (!need(length))
            return false;
        into = QString::fromUtf8(reinterpret_cast<const char*>(p), length);
        p += length;
        return true;
    };
    const auto number = [&](int bytes, qint64& into) {
        if (!need(bytes))
            return false;
        into = isc_portable_integer(p, static_cast<short>(bytes));
        p += bytes;
        return true;
    };
    LimboPart* part = nullptr;
    while (p < end) {
        const unsigned char tag = *p++;
        qint64 n = 0;
        QString s;
        switch (tag) {
        case isc_spb_single_tra_id:
        case isc_spb_multi_tra_id:
        case isc_spb_single_tra_id_64:
        case isc_spb_multi_tra_id_64: {
            const bool wide = tag == isc_spb_single_tra_id_64 || tag == isc_spb_multi_tra_id_64;
            if (!number(wide ? 8 : 4, n))
                return out;
            LimboTransaction t;
            t.id = n;
            t.multi = tag == isc_spb_multi_tra_id || tag == isc_spb_multi_tra_id_64;
            out.push_back(t);
            part = nullptr;
            pendingHost.clear();
            break;
        }
        case isc_spb_tra_host_site:
            if (!text(pendingHost))
                return out;
            break;
        case isc_spb_tra_id:
        case isc_spb_tra_id_64:
            if (!number(tag == isc_spb_tra_id_64 ? 8 : 4, n) || out.empty())
                return out;
            out.back().parts.push_back({});
            part = &out.back().parts.back();
            part->id = n;
            part->hostSite = pendingHost;
            pendingHost.clear();
            break;
        case isc_spb_tra_state: {
            if (!need(1))
                return out;
            const unsigned char v = *p++;
            if (part) {
                part->state = v == isc_spb_tra_state_limbo      ? LimboPart::State::Limbo
                              : v == isc_spb_tra_state_commit   ? LimboPart::State::Committed
                              : v == isc_spb_tra_state_rollback ? LimboPart::State::RolledBack
                                                                : LimboPart::State::Unknown;
            }
            break;
        }
        case isc_spb_tra_remote_site:
            if (!text(s))
                return out;
            if (part)
                part->remoteSite = s;
            break;
        case isc_spb_tra_db_path:
            if (!text(s))
                return out;
            if (part)
                part->databasePath = s;
            break;
        case isc_spb_tra_advise:
            // The engine's own advice; the decision is DecideLimbo's.
            if (!need(1))
                return out;
            ++p;
            break;
        default:
            return out;  // unknown item: the rest cannot be read
        }
    }
    return out;
}

} // namespace

LimboAction DecideLimbo(const LimboTransaction& t)
{
    using S = LimboPart::State;
    if (!t.multi || t.parts.empty())
        return LimboAction::Commit;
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

ServiceTarget ServiceTargetOf(const ConnectParams& params, QString* databaseFile)
{
    ServiceTarget t;
    t.userName = params.userName;
    t.password = params.password;
    QString path = params.database;
    // "server:path", where a one-letter prefix is a drive, not a server.
    const int colon = static_cast<int>(path.indexOf(QLatin1Char(':')));
    if (colon > 1 && !path.startsWith(QLatin1Char('/'))) {
        t.server = path.left(colon);
        path = path.mid(colon + 1);
    }
    if (databaseFile)
        *databaseFile = path;
    return t;
}

std::vector<LimboTransaction> ListLimbo(const ServiceTarget& target, const QString& databaseFile)
{
    ServiceSession service(target);
    service.start([&](Status& st, IXpbBuilder* spb) {
        spb->insertTag(st.get(), isc_action_svc_repair);
        spb->insertString(st.get(), isc_spb_dbname, databaseFile.toUtf8().constData());
        spb->insertInt(st.get(), isc_spb_options, isc_spb_rpr_list_limbo_trans);
    });
    QByteArray listing;
    service.read(
        isc_info_svc_limbo_trans, [&](const char* data, int length) { listing.append(data, length); }, kMaxReply,
        kMaxMillis);
    return parseListing(listing);
}

void ResolveLimbo(Database& database, qint64 id, bool commit)
{
    // The number as the engine reads it: little-endian, 4 bytes, or 8 past
    // the 32-bit range.
    unsigned char number[8];
    const unsigned length = id > 0x7fffffff ? 8 : 4;
    for (unsigned i = 0; i < length; ++i)
        number[i] = static_cast<unsigned char>((static_cast<quint64>(id) >> (8 * i)) & 0xff);
    Status st;
    ITransaction* tra = database.attachment()->reconnectTransaction(st.get(), length, number);
    st.check();
    if (commit)
        tra->commit(st.get());
    else
        tra->rollback(st.get());
    if (st.failed()) {
        const FbError error = FbError::fromStatus(st.get());
        tra->release();
        throw error;
    }
}

namespace {

// One database of the recovery: how the listing names it, and its limbo
// transactions as the crash left them.
struct Listed {
    QString file;
    QString key;
    std::vector<LimboTransaction> limbo;
    QSet<qint64> ids;
};

QString fileKey(const ServiceTarget& target, const QString& file)
{
    if (!target.server.isEmpty())
        return file;
    const QString canonical = QFileInfo(file).canonicalFilePath();
    return canonical.isEmpty() ? file : canonical;
}

} // namespace

void CorrectPartStates(std::vector<LimboTransaction>& limbo,
                       const std::function<const QSet<qint64>*(const QString& databasePath)>& preparedIn)
{
    for (LimboTransaction& t : limbo)
        for (LimboPart& part : t.parts) {
            if (part.state != LimboPart::State::Limbo)
                continue;
            const QSet<qint64>* prepared = preparedIn(part.databasePath);
            if (prepared && !prepared->contains(part.id))
                part.state = LimboPart::State::RolledBack;
        }
}

LimboReport RecoverLimbo(const ServiceTarget& target, const QStringList& databaseFiles)
{
    LimboReport report;
    // Every database listed first, before anything is resolved: the parts of
    // one distributed transaction are decided from the same picture, so the
    // decision taken in each database is the same.
    std::vector<Listed> listed;
    for (const QString& file : databaseFiles) {
        if (target.server.isEmpty() && !QFileInfo::exists(file))
            continue;
        try {
            Listed l{file, fileKey(target, file), ListLimbo(target, file), {}};
            for (const LimboTransaction& t : l.limbo)
                l.ids.insert(t.id);
            listed.push_back(std::move(l));
        } catch (const std::exception& e) {
            report.failures << file + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    // The listing tells a part's state from the record its prepare wrote,
    // and that record is kept even when the process died while the part was
    // still preparing (its own transaction then rolled back): a part
    // "prepared" in a database listed here but not among that database's
    // limbo transactions was never prepared.
    for (Listed& l : listed)
        CorrectPartStates(l.limbo, [&](const QString& path) -> const QSet<qint64>* {
            const QString key = fileKey(target, path);
            for (const Listed& other : listed)
                if (other.key == key)
                    return &other.ids;
            return nullptr;
        });

    // Each database resolves its own part, reconnecting to it. The service's
    // own resolution is not used: it decides again from the records alone
    // and, when they show every part prepared, commits them all whatever was
    // asked, including a part that died while preparing.
    for (const Listed& l : listed) {
        if (l.limbo.empty())
            continue;
        try {
            Database database;
            database.open(ConnectParams{Database::composeName(target.server, l.file), target.userName,
                                        target.password, {}});
            for (const LimboTransaction& t : l.limbo) {
                const LimboAction action = DecideLimbo(t);
                if (action == LimboAction::Leave) {
                    ++report.left;
                    continue;
                }
                ResolveLimbo(database, t.id, action == LimboAction::Commit);
                ++(action == LimboAction::Commit ? report.committed : report.rolledBack);
            }
        } catch (const std::exception& e) {
            report.failures << l.file + QStringLiteral(": ") + QString::fromUtf8(e.what());
        }
    }
    return report;
}

} // namespace qrv::db
