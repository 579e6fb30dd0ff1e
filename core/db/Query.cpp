#include "core/db/Query.h"
#include "core/db/Database.h"
#include "core/db/FbApi.h"
#include "core/db/FbError.h"
#include "core/db/StatementCache.h"
#include "core/db/Transaction.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <cstring>
#include <ibase.h>

using namespace Firebird;

namespace qrv::db {

namespace {
// True when the words "with lock" follow each other in the statement's own
// text (literals and comments left out, as blanks).
bool locksRows(const QString& code)
{
    static const QRegularExpression withLock(QStringLiteral("\\bwith\\s+lock\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    return code.contains(QLatin1String("lock"), Qt::CaseInsensitive) && withLock.match(code).hasMatch();
}
} // namespace

ParsedSql parseNamedParams(const QString& sql)
{
    ParsedSql out;
    out.sql.reserve(sql.size());
    QString code;  // the text outside literals and comments
    const int n = sql.size();
    for (int i = 0; i < n;) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Literal or quoted identifier, doubled quotes inside.
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.sql += sql.mid(i, j - i + 1);
            code += QLatin1Char(' ');
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            int j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            out.sql += sql.mid(i, j - i);
            code += QLatin1Char(' ');
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            int j = sql.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out.sql += sql.mid(i, j - i);
            code += QLatin1Char(' ');
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n
                   && (sql[i + 1].isLetter() || sql[i + 1] == QLatin1Char('_'))) {
            int j = i + 1;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_') || sql[j] == QLatin1Char('$')))
                ++j;
            out.names << sql.mid(i + 1, j - i - 1).toUpper();
            out.sql += QLatin1Char('?');
            code += QLatin1Char(' ');
            i = j;
        } else {
            out.sql += c;
            code += c;
            ++i;
        }
    }
    out.locks = locksRows(code);
    return out;
}

namespace {

constexpr unsigned kUtf8 = 4;
constexpr unsigned kOctets = 1;

struct Buffer {
    std::vector<double> store;  // 8-byte aligned
    unsigned char* data() { return reinterpret_cast<unsigned char*>(store.data()); }
    void resize(unsigned bytes) { store.assign((bytes + 7) / 8 + 1, 0.0); }
};

QByteArray readBlobData(IAttachment* att, ITransaction* tra, ISC_QUAD id)
{
    Status st;
    sqlTrace("read blob", "");
    IBlob* blob = att->openBlob(&st, tra, &id, 0, nullptr);
    st.check();
    QByteArray out;
    std::vector<char> buf(65535);  // the largest segment: each read is a round trip over a network
    for (;;) {
        unsigned len = 0;
        int r = blob->getSegment(&st, static_cast<unsigned>(buf.size()), buf.data(), &len);
        if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT) {
            out.append(buf.data(), static_cast<int>(len));
            continue;
        }
        if (st.failed()) {
            Status st2;
            blob->cancel(&st2);
            st.check();
        }
        break;
    }
    blob->close(&st);
    st.check();
    return out;
}

ISC_QUAD writeBlob(IAttachment* att, ITransaction* tra, const QByteArray& data)
{
    Status st;
    ISC_QUAD id{};
    sqlTrace("write blob", "");
    IBlob* blob = att->createBlob(&st, tra, &id, 0, nullptr);
    st.check();
    constexpr int chunk = 65535;  // the largest segment: each is a round trip over a network
    for (int off = 0; off < data.size(); off += chunk) {
        const int len = std::min(chunk, static_cast<int>(data.size()) - off);
        blob->putSegment(&st, static_cast<unsigned>(len), data.constData() + off);
        if (st.failed()) {
            Status st2;
            blob->cancel(&st2);
            st.check();
        }
    }
    blob->close(&st);
    st.check();
    return id;
}

ISC_DATE encodeDate(const QDate& d)
{
    return fbUtil()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                                static_cast<unsigned>(d.day()));
}

ISC_TIME encodeTime(const QTime& t)
{
    return fbUtil()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                                static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec() * 10));
}

QDate decodeDate(ISC_DATE d)
{
    unsigned y, m, day;
    fbUtil()->decodeDate(d, &y, &m, &day);
    return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(day));
}

QTime decodeTime(ISC_TIME t)
{
    unsigned h, m, s, frac;
    fbUtil()->decodeTime(t, &h, &m, &s, &frac);
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s), static_cast<int>(frac / 10));
}

double scaleDown(int64_t v, int scale)
{
    double d = static_cast<double>(v);
    for (int i = 0; i < -scale; ++i)
        d /= 10.0;
    return d;
}

// The longest text a message parameter carries: a VARCHAR of 32,765 bytes.
// A longer value is refused as the engine refuses an over-long value for a
// column, never cut (its length must fit the two-byte length word).
constexpr qsizetype kMaxVaryingBytes = 32765;
// Blob values sent inside a statement's message: each up to this size, and
// together well below the message's limit of 64 KB.
constexpr qsizetype kInlineBlobBytes = 16384;
constexpr qsizetype kInlineBlobBudget = 32768;

void checkVaryingLength(const QByteArray& value)
{
    if (value.size() <= kMaxVaryingBytes)
        return;
    throw FbError(QStringLiteral("arithmetic exception, numeric overflow, or string truncation\n"
                                 "-string right truncation\n"
                                 "-expected length %1, actual %2")
                      .arg(kMaxVaryingBytes)
                      .arg(value.size()),
                  {335544321L, 335544914L}, -802);
}

} // namespace

struct Query::Impl {
    IStatement* stmt = nullptr;
    IMessageMetadata* outMeta = nullptr;
    IResultSet* cursor = nullptr;
    std::vector<Column> columns;
    Buffer outBuf;
    unsigned outLength = 0;
    bool isSelect = false;
    bool writes = false;  // a statement that may write (not a select or a savepoint)
    // Where the statement goes back when this query is done with it: the
    // attachment's cache (null: freed), under its text.
    Database* keepIn = nullptr;
    QByteArray key;
    quint64 epoch = 0;
    quint64 ddlGeneration = 0;

    ~Impl() { reset(); }
    // Forgets the interfaces of an attachment that is gone, without calling
    // them: their code may be unloaded with the embedded engine.
    void abandon()
    {
        cursor = nullptr;
        outMeta = nullptr;
        stmt = nullptr;
        keepIn = nullptr;
        columns.clear();
    }
    void closeCursor()
    {
        if (cursor) {
            Status st;
            cursor->close(&st);
            if (st.failed())
                cursor->release();
            cursor = nullptr;
        }
    }
    void reset()
    {
        closeCursor();
        if (stmt && keepIn && keepIn->isOpen() && keepIn->epoch() == epoch) {
            PreparedStatement p{stmt, outMeta, std::move(columns), outLength, isSelect, writes, ddlGeneration};
            stmt = nullptr;
            outMeta = nullptr;
            columns.clear();
            keepIn->statements().give(key, std::move(p));
            keepIn = nullptr;
            return;
        }
        keepIn = nullptr;
        if (outMeta) {
            outMeta->release();
            outMeta = nullptr;
        }
        if (stmt) {
            Status st;
            stmt->free(&st);
            if (st.failed())
                stmt->release();
            stmt = nullptr;
        }
        columns.clear();
    }
};

Query::Query(Database& db, Transaction& tr, const QString& sql) : db_(db), tr_(tr), impl_(std::make_unique<Impl>())
{
    if (!sql.isEmpty())
        setSql(sql);
}

Query::~Query()
{
    if (orphaned())
        impl_->abandon();
}

bool Query::orphaned() const { return impl_->stmt && (!db_.isOpen() || db_.epoch() != epoch_); }

void Query::setDeferredBlobs(bool deferred, const QStringList& eagerColumns)
{
    deferBlobs_ = deferred;
    eagerBlobs_.clear();
    for (const QString& c : eagerColumns)
        eagerBlobs_ << c.toUpper();
    deferColumn_.clear();
}

QVariant Query::readBlob(Database& db, Transaction& tr, const BlobRef& ref)
{
    ISC_QUAD id;
    id.gds_quad_high = static_cast<ISC_LONG>(ref.high);
    id.gds_quad_low = ref.low;
    const QByteArray data = readBlobData(db.attachment(), tr.handle(), id);
    if (ref.text)
        return QString::fromUtf8(data);
    return data;
}

void Query::setSql(const QString& sql)
{
    if (orphaned())
        impl_->abandon();
    impl_->reset();
    deferColumn_.clear();
    sql_ = sql;
    parsed_ = parseNamedParams(sql);
    bindings_.clear();
}

QStringList Query::paramNames() const
{
    QStringList out;
    for (const auto& n : parsed_.names)
        if (!out.contains(n))
            out << n;
    return out;
}

bool Query::hasParam(const QString& name) const { return parsed_.names.contains(name.toUpper()); }

Query& Query::bind(const QString& name, const QVariant& value)
{
    const QString key = name.toUpper();
    if (!parsed_.names.contains(key))
        throw DbUsageError(("unknown parameter " + key).toStdString());
    bindings_[key] = value;
    return *this;
}

void Query::clearBindings() { bindings_.clear(); }

void Query::prepare()
{
    if (orphaned())
        impl_->abandon();
    if (impl_->stmt)
        return;
    Status st;
    const QByteArray text = parsed_.sql.toUtf8();
    epoch_ = db_.epoch();
    StatementCache& cache = db_.statements();
    if (std::optional<PreparedStatement> kept = cache.take(text)) {
        sqlTrace("prepared before", text.constData());
        impl_->stmt = kept->stmt;
        impl_->outMeta = kept->outMeta;
        impl_->columns = std::move(kept->columns);
        impl_->outLength = kept->outLength;
        impl_->outBuf.resize(kept->outLength);
        impl_->isSelect = kept->isSelect;
        impl_->writes = kept->writes;
        impl_->ddlGeneration = kept->ddlGeneration;
        impl_->keepIn = &db_;
        impl_->key = text;
        impl_->epoch = epoch_;
        return;
    }
    sqlTrace("prepare", text.constData());
    const quint64 ddlGeneration = cache.ddlGeneration();
    IStatement* stmt = db_.attachment()->prepare(&st, tr_.handle(), static_cast<unsigned>(text.size()), text.constData(),
                                                 3, IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
    impl_->stmt = stmt;
    const unsigned type = stmt->getType(&st);
    st.check();
    impl_->isSelect = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    impl_->writes = !impl_->isSelect && type != isc_info_sql_stmt_savepoint;
    switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
    case isc_info_sql_stmt_exec_procedure:
    case isc_info_sql_stmt_savepoint:
        impl_->keepIn = &db_;
        impl_->key = text;
        impl_->epoch = epoch_;
        impl_->ddlGeneration = ddlGeneration;
        break;
    case isc_info_sql_stmt_ddl:
        // Whatever was prepared before may describe the tables as they
        // were: nothing kept from before is used again.
        cache.structureChanged();
        impl_->ddlGeneration = cache.ddlGeneration();
        break;
    default:
        impl_->ddlGeneration = ddlGeneration;
        break;
    }
    IMessageMetadata* out = stmt->getOutputMetadata(&st);
    st.check();
    impl_->outMeta = out;
    const unsigned count = out->getCount(&st);
    for (unsigned i = 0; i < count; ++i) {
        Column c;
        c.name = QString::fromUtf8(out->getAlias(&st, i)).toUpper();
        c.relation = QString::fromUtf8(out->getRelation(&st, i)).toUpper();
        c.field = QString::fromUtf8(out->getField(&st, i)).toUpper();
        const unsigned t = out->getType(&st, i) & ~1u;
        c.isBlob = t == SQL_BLOB;
        c.isText = t == SQL_TEXT || t == SQL_VARYING || (c.isBlob && out->getSubType(&st, i) == 1);
        impl_->columns.push_back(c);
    }
    st.check();
    impl_->outLength = out->getMessageLength(&st);
    st.check();
    impl_->outBuf.resize(impl_->outLength);
}

const std::vector<Column>& Query::columns() const
{
    const_cast<Query*>(this)->prepare();
    return impl_->columns;
}

int Query::columnIndex(const QString& name) const
{
    const QString key = name.toUpper();
    const auto& cols = columns();
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == key)
            return static_cast<int>(i);
    return -1;
}

Query& Query::execute()
{
    // What the events told first: a statement prepared before a change of
    // structure, here or on another attachment, is prepared again.
    db_.followChanges();
    if (impl_->stmt && !orphaned() && impl_->ddlGeneration != db_.statements().ddlGeneration()) {
        impl_->reset();
        deferColumn_.clear();
    }
    prepare();
    impl_->closeCursor();
    row_.clear();
    affected_ = 0;
    affectedAsked_ = true;
    if (sqlTraceOn())
        sqlTrace("execute", parsed_.sql.toUtf8().constData());
    // A select that locks its rows holds them as a write would: the
    // savepoints before it must be there to free them again.
    if (impl_->writes || (impl_->isSelect && parsed_.locks))
        tr_.setPendingSavepoints();
    Status st;
    IAttachment* att = db_.attachment();
    ITransaction* tra = tr_.handle();
    IMessageMetadata* inMeta = impl_->stmt->getInputMetadata(&st);
    st.check();
    const unsigned count = inMeta->getCount(&st);
    IMessageMetadata* meta = nullptr;
    Buffer inBuf;
    if (count > 0) {
        if (count != static_cast<unsigned>(parsed_.names.size())) {
            inMeta->release();
            throw DbUsageError("positional parameters are not supported");
        }
        IMetadataBuilder* b = inMeta->getBuilder(&st);
        st.check();
        std::vector<QByteArray> strings(count);
        std::vector<ISC_QUAD> blobs(count);
        qsizetype inlineBudget = kInlineBlobBudget;
        for (unsigned i = 0; i < count; ++i) {
            const QVariant v = bindings_.value(parsed_.names[static_cast<int>(i)]);
            const unsigned target = inMeta->getType(&st, i) & ~1u;
            if (!v.isValid() || v.isNull())
                continue;  // keeps the declared type, sent as null
            if (target == SQL_BLOB) {
                const bool binary = v.typeId() == QMetaType::QByteArray;
                const QByteArray data = binary ? v.toByteArray() : v.toString().toUtf8();
                // A short text for a text blob, or short bytes for a binary
                // one, travel in the message itself and the server makes the
                // blob: no round trips of their own.
                const bool textBlob = inMeta->getSubType(&st, i) == 1;
                if (textBlob != binary && data.size() <= kInlineBlobBytes && data.size() <= inlineBudget) {
                    inlineBudget -= data.size();
                    strings[i] = data;
                    b->setType(&st, i, SQL_VARYING);
                    b->setCharSet(&st, i, binary ? kOctets : kUtf8);
                    b->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(1, data.size())));
                    st.check();
                    continue;
                }
                blobs[i] = writeBlob(att, tra, data);
                continue;
            }
            switch (v.typeId()) {
            case QMetaType::Bool:
                if (target == SQL_BOOLEAN) {
                    b->setType(&st, i, SQL_BOOLEAN);
                } else {
                    b->setType(&st, i, SQL_INT64);
                    b->setScale(&st, i, 0);
                }
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::Short:
                b->setType(&st, i, SQL_INT64);
                b->setScale(&st, i, 0);
                b->setLength(&st, i, sizeof(int64_t));
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                b->setType(&st, i, SQL_DOUBLE);
                b->setScale(&st, i, 0);
                b->setLength(&st, i, sizeof(double));
                break;
            case QMetaType::QDate:
                b->setType(&st, i, SQL_TYPE_DATE);
                b->setLength(&st, i, sizeof(ISC_DATE));
                break;
            case QMetaType::QTime:
                b->setType(&st, i, SQL_TYPE_TIME);
                b->setLength(&st, i, sizeof(ISC_TIME));
                break;
            case QMetaType::QDateTime:
                b->setType(&st, i, SQL_TIMESTAMP);
                b->setLength(&st, i, sizeof(ISC_TIMESTAMP));
                break;
            case QMetaType::QByteArray:
                strings[i] = v.toByteArray();
                checkVaryingLength(strings[i]);
                b->setType(&st, i, SQL_VARYING);
                b->setCharSet(&st, i, kOctets);
                b->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(1, strings[i].size())));
                break;
            default:
                strings[i] = v.toString().toUtf8();
                checkVaryingLength(strings[i]);
                b->setType(&st, i, SQL_VARYING);
                b->setCharSet(&st, i, kUtf8);
                b->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(1, strings[i].size())));
                break;
            }
            st.check();
        }
        meta = b->getMetadata(&st);
        b->release();
        st.check();
        inBuf.resize(meta->getMessageLength(&st));
        unsigned char* buf = inBuf.data();
        for (unsigned i = 0; i < count; ++i) {
            const QVariant v = bindings_.value(parsed_.names[static_cast<int>(i)]);
            auto* nullInd = reinterpret_cast<short*>(buf + meta->getNullOffset(&st, i));
            unsigned char* p = buf + meta->getOffset(&st, i);
            if (!v.isValid() || v.isNull()) {
                *nullInd = -1;
                continue;
            }
            *nullInd = 0;
            const unsigned type = meta->getType(&st, i) & ~1u;
            switch (type) {
            case SQL_BLOB:
                std::memcpy(p, &blobs[i], sizeof(ISC_QUAD));
                break;
            case SQL_BOOLEAN: {
                const FB_BOOLEAN bv = v.toBool() ? FB_TRUE : FB_FALSE;
                std::memcpy(p, &bv, sizeof bv);
                break;
            }
            case SQL_INT64: {
                const int64_t iv = v.typeId() == QMetaType::Bool ? (v.toBool() ? 1 : 0) : v.toLongLong();
                std::memcpy(p, &iv, sizeof iv);
                break;
            }
            case SQL_DOUBLE: {
                const double dv = v.toDouble();
                std::memcpy(p, &dv, sizeof dv);
                break;
            }
            case SQL_TYPE_DATE: {
                const ISC_DATE d = encodeDate(v.toDate());
                std::memcpy(p, &d, sizeof d);
                break;
            }
            case SQL_TYPE_TIME: {
                const ISC_TIME t = encodeTime(v.toTime());
                std::memcpy(p, &t, sizeof t);
                break;
            }
            case SQL_TIMESTAMP: {
                const QDateTime dt = v.toDateTime();
                ISC_TIMESTAMP ts{encodeDate(dt.date()), encodeTime(dt.time())};
                std::memcpy(p, &ts, sizeof ts);
                break;
            }
            case SQL_VARYING: {
                const QByteArray& s = strings[i];
                const auto len = static_cast<unsigned short>(s.size());
                std::memcpy(p, &len, sizeof len);
                std::memcpy(p + sizeof len, s.constData(), static_cast<size_t>(s.size()));
                break;
            }
            default:
                break;
            }
        }
        st.check();
    }
    inMeta->release();

    IMessageMetadata* outMeta = impl_->columns.empty() ? nullptr : impl_->outMeta;
    if (impl_->isSelect) {
        IResultSet* rs = impl_->stmt->openCursor(&st, tra, meta, meta ? inBuf.data() : nullptr, outMeta, 0);
        if (meta)
            meta->release();
        st.check();
        impl_->cursor = rs;
    } else {
        if (impl_->writes)
            tr_.countWrite();
        if (!impl_->keepIn && impl_->writes)
            tr_.noteStructureChange();  // not kept: a change of structure, or a statement of its own kind
        impl_->stmt->execute(&st, tra, meta, meta ? inBuf.data() : nullptr, outMeta,
                             outMeta ? impl_->outBuf.data() : nullptr);
        if (meta)
            meta->release();
        st.check();
        affectedAsked_ = false;
        if (outMeta)
            decodeRow();  // values of a "returning" clause
    }
    return *this;
}

bool Query::next()
{
    if (!impl_->cursor)
        return false;
    if (orphaned()) {
        impl_->abandon();
        throw DbUsageError("the attachment of this cursor is closed");
    }
    Status st;
    const int r = impl_->cursor->fetchNext(&st, impl_->outBuf.data());
    st.check();
    if (r != IStatus::RESULT_OK) {
        impl_->closeCursor();
        row_.clear();
        return false;
    }
    decodeRow();
    return true;
}

void Query::decodeRow()
{
    Status st;
    IMessageMetadata* m = impl_->outMeta;
    const unsigned n = static_cast<unsigned>(impl_->columns.size());
    row_.resize(static_cast<int>(n));
    unsigned char* buf = impl_->outBuf.data();
    IAttachment* att = db_.attachment();
    if (deferColumn_.size() != n) {
        deferColumn_.assign(n, false);
        for (unsigned i = 0; i < n && deferBlobs_; ++i)
            deferColumn_[i] = impl_->columns[i].isBlob && !eagerBlobs_.contains(impl_->columns[i].name);
    }
    for (unsigned i = 0; i < n; ++i) {
        QVariant& out = row_[static_cast<int>(i)];
        const short ind = *reinterpret_cast<short*>(buf + m->getNullOffset(&st, i));
        if (ind == -1) {
            out = QVariant();
            continue;
        }
        const unsigned char* p = buf + m->getOffset(&st, i);
        const unsigned t = m->getType(&st, i) & ~1u;
        const int scale = m->getScale(&st, i);
        switch (t) {
        case SQL_TEXT: {
            const unsigned len = m->getLength(&st, i);
            QByteArray raw(reinterpret_cast<const char*>(p), static_cast<int>(len));
            if (m->getCharSet(&st, i) == kOctets) {
                out = raw;
            } else {
                while (!raw.isEmpty() && raw.endsWith(' '))
                    raw.chop(1);
                out = QString::fromUtf8(raw);
            }
            break;
        }
        case SQL_VARYING: {
            unsigned short len;
            std::memcpy(&len, p, sizeof len);
            QByteArray raw(reinterpret_cast<const char*>(p + 2), len);
            if (m->getCharSet(&st, i) == kOctets)
                out = raw;
            else
                out = QString::fromUtf8(raw);
            break;
        }
        case SQL_SHORT: {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            out = scale < 0 ? QVariant(scaleDown(v, scale)) : QVariant(static_cast<int>(v));
            break;
        }
        case SQL_LONG: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            out = scale < 0 ? QVariant(scaleDown(v, scale)) : QVariant(static_cast<int>(v));
            break;
        }
        case SQL_INT64: {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            out = scale < 0 ? QVariant(scaleDown(v, scale)) : QVariant(static_cast<qlonglong>(v));
            break;
        }
        case SQL_FLOAT: {
            float v;
            std::memcpy(&v, p, sizeof v);
            out = static_cast<double>(v);
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double v;
            std::memcpy(&v, p, sizeof v);
            out = v;
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE d;
            std::memcpy(&d, p, sizeof d);
            out = decodeDate(d);
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME tm;
            std::memcpy(&tm, p, sizeof tm);
            out = decodeTime(tm);
            break;
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, p, sizeof ts);
            out = QDateTime(decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time));
            break;
        }
        case SQL_BOOLEAN: {
            FB_BOOLEAN b;
            std::memcpy(&b, p, sizeof b);
            out = b != FB_FALSE;
            break;
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            if (deferColumn_[i]) {
                out = QVariant::fromValue(BlobRef{static_cast<quint32>(id.gds_quad_high), id.gds_quad_low,
                                                  m->getSubType(&st, i) == 1, tr_.generation()});
                break;
            }
            const QByteArray data = readBlobData(att, tr_.handle(), id);
            if (m->getSubType(&st, i) == 1)
                out = QString::fromUtf8(data);
            else
                out = data;
            break;
        }
        default:
            out = QVariant();
            break;
        }
    }
    st.check();
}

void Query::close()
{
    if (orphaned())
        impl_->abandon();
    impl_->closeCursor();
    row_.clear();
}

QVariant Query::value(int i) const
{
    if (i < 0 || i >= row_.size())
        throw DbUsageError("column index out of range");
    return row_[i];
}

QVariant Query::value(const QString& name) const
{
    const int i = columnIndex(name);
    if (i < 0)
        throw DbUsageError(("unknown column " + name).toStdString());
    return value(i);
}

std::vector<Row> Query::fetchAll()
{
    execute();
    std::vector<Row> rows;
    while (next())
        rows.push_back(row_);
    return rows;
}

QVariant Query::scalar()
{
    execute();
    QVariant v;
    if (next())
        v = row_.value(0);
    close();
    return v;
}

quint64 Query::affectedRows() const
{
    if (!affectedAsked_ && impl_->stmt && !orphaned()) {
        Status st;
        affected_ = impl_->stmt->getAffectedRecords(&st);
        st.clear();
    }
    affectedAsked_ = true;
    return affected_;
}

Query& Query::bindAll(const QVariantMap& params)
{
    for (auto it = params.begin(); it != params.end(); ++it)
        bind(it.key(), it.value());
    return *this;
}

void Query::run(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params)
{
    Query q(db, tr, sql);
    q.bindAll(params).execute().close();
}

quint64 Query::exec(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params)
{
    Query q(db, tr, sql);
    q.bindAll(params).execute().close();
    return q.affectedRows();
}

QVariant Query::scalar(Database& db, Transaction& tr, const QString& sql, const QVariantMap& params)
{
    Query q(db, tr, sql);
    return q.bindAll(params).scalar();
}

namespace {

// The message of the values of a statement sent with its text: integers as
// 64-bit integers, everything else as UTF-8 text (the server converts both
// to the parameter's own type), nulls as null integers.
struct ImmediateValues {
    IMessageMetadata* meta = nullptr;
    Buffer buffer;
    ~ImmediateValues()
    {
        if (meta)
            meta->release();
    }
};

bool isIntegerValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return true;
    default:
        return false;
    }
}

void buildImmediateValues(ImmediateValues& out, const QStringList& names, const QVariantMap& bindings)
{
    if (names.isEmpty())
        return;
    Status st;
    const auto count = static_cast<unsigned>(names.size());
    IMetadataBuilder* b = fbMaster()->getMetadataBuilder(&st, count);
    st.check();
    std::vector<QByteArray> texts(count);
    for (unsigned i = 0; i < count; ++i) {
        const QVariant v = bindings.value(names[static_cast<int>(i)]);
        if (!v.isValid() || v.isNull() || isIntegerValue(v)) {
            b->setType(&st, i, SQL_INT64 | 1);
            b->setScale(&st, i, 0);
            b->setLength(&st, i, sizeof(int64_t));
        } else {
            texts[i] = v.toString().toUtf8();
            checkVaryingLength(texts[i]);
            b->setType(&st, i, SQL_VARYING | 1);
            b->setCharSet(&st, i, kUtf8);
            b->setLength(&st, i, static_cast<unsigned>(std::max<qsizetype>(1, texts[i].size())));
        }
        st.check();
    }
    out.meta = b->getMetadata(&st);
    b->release();
    st.check();
    out.buffer.resize(out.meta->getMessageLength(&st));
    unsigned char* buf = out.buffer.data();
    for (unsigned i = 0; i < count; ++i) {
        const QVariant v = bindings.value(names[static_cast<int>(i)]);
        auto* nullInd = reinterpret_cast<short*>(buf + out.meta->getNullOffset(&st, i));
        unsigned char* p = buf + out.meta->getOffset(&st, i);
        *nullInd = (!v.isValid() || v.isNull()) ? -1 : 0;
        if (*nullInd)
            continue;
        if (isIntegerValue(v)) {
            const int64_t iv = v.toLongLong();
            std::memcpy(p, &iv, sizeof iv);
        } else {
            const auto len = static_cast<unsigned short>(texts[i].size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + sizeof len, texts[i].constData(), static_cast<size_t>(texts[i].size()));
        }
    }
    st.check();
}

// The engine's "no row" for a singleton select run with its text.
constexpr ISC_STATUS kStreamEof = 335544374L;

} // namespace

std::optional<QVariant> Query::singleInteger(Database& db, Transaction& tr, const QString& sql,
                                             const QVariantMap& params)
{
    db.followChanges();
    const ParsedSql parsed = parseNamedParams(sql);
    QVariantMap bindings;
    for (auto it = params.begin(); it != params.end(); ++it)
        bindings.insert(it.key().toUpper(), it.value());
    ImmediateValues in;
    buildImmediateValues(in, parsed.names, bindings);
    if (sqlTraceOn())
        sqlTrace("execute immediate", parsed.sql.toUtf8().constData());
    // A select that locks its row holds it as a write would.
    if (parsed.locks)
        tr.setPendingSavepoints();
    Status st;
    IMetadataBuilder* ob = fbMaster()->getMetadataBuilder(&st, 1);
    st.check();
    ob->setType(&st, 0, SQL_INT64 | 1);
    ob->setScale(&st, 0, 0);
    ob->setLength(&st, 0, sizeof(int64_t));
    IMessageMetadata* outMeta = ob->getMetadata(&st);
    ob->release();
    st.check();
    Buffer out;
    out.resize(outMeta->getMessageLength(&st));
    auto* nullInd = reinterpret_cast<short*>(out.data() + outMeta->getNullOffset(&st, 0));
    unsigned char* value = out.data() + outMeta->getOffset(&st, 0);
    *nullInd = -1;
    const QByteArray text = parsed.sql.toUtf8();
    ITransaction* tra = tr.handle();
    db.attachment()->execute(&st, tra, static_cast<unsigned>(text.size()), text.constData(), SQL_DIALECT_V6, in.meta,
                             in.meta ? in.buffer.data() : nullptr, outMeta, out.data());
    outMeta->release();
    if (st.failed()) {
        const ISC_STATUS* v = st.get()->getErrors();
        if (v && v[0] == isc_arg_gds && v[1] == kStreamEof)
            return std::nullopt;
        st.check();
    }
    if (*nullInd)
        return QVariant();
    int64_t iv = 0;
    std::memcpy(&iv, value, sizeof iv);
    return QVariant(static_cast<qlonglong>(iv));
}

} // namespace qrv::db
