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


template <typename T> T readAs(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void writeAs(unsigned char* p, const T& v) { std::memcpy(p, &v, sizeof v); }

// Releases a Firebird object when its scope ends, an exception included
// (the object may be null, or taken away by setting it to null).
template <typename T> struct ReleaseOnExit {
    T*& object;
    ~ReleaseOnExit()
    {
        if (object)
            object->release();
        object = nullptr;
    }
};

// A run's input message: its layout (null when the statement takes no
// parameters) and its bytes.
struct InputMessage {
    IMessageMetadata* meta = nullptr;
    Buffer buf;
    unsigned char* data() { return meta ? buf.data() : nullptr; }
};

// The parameters of one run, as the statement declares them (`declared`;
// none for a statement sent with its text, see describeUndeclared) and as
// they are bound (`values`, one per place, invalid when unbound).
// describe() types each parameter after its value: a null keeps the
// declared type; a blob short enough travels in the message as a text or
// bytes, any other is written first, a round trip of its own per segment;
// a text or bytes longer than a VARCHAR can carry throws an FbError. fill()
// then writes the values into the message the description gives. Every
// call shares the run's status, checked where a stage ends.
class Params {
public:
    Params(Status& st, IMessageMetadata* declared, std::vector<QVariant> values)
        : st_(st), declared_(declared), values_(std::move(values)), strings_(values_.size()), blobs_(values_.size())
    {
    }
    IMessageMetadata* describe(IAttachment* att, ITransaction* tra);
    void fill(IMessageMetadata* meta, Buffer& inBuf);

private:
    void describeBlob(IMetadataBuilder* b, unsigned i, const QVariant& v, IAttachment* att, ITransaction* tra);
    void describeValue(IMetadataBuilder* b, unsigned i, const QVariant& v, unsigned target);
    void describeUndeclared(IMetadataBuilder* b, unsigned i, const QVariant& v, IAttachment* att, ITransaction* tra);
    void describeVarying(IMetadataBuilder* b, unsigned i, unsigned charSet, const QByteArray& bytes);
    void fillValue(unsigned char* p, unsigned type, unsigned i, const QVariant& v) const;

    Status& st_;
    IMessageMetadata* declared_;
    std::vector<QVariant> values_;
    std::vector<QByteArray> strings_;  // a text, bytes or short blob sent in the message
    std::vector<ISC_QUAD> blobs_;      // a blob written before the run
    qsizetype inlineBudget_ = kInlineBlobBudget;
};

IMessageMetadata* Params::describe(IAttachment* att, ITransaction* tra)
{
    IMetadataBuilder* b = declared_ ? declared_->getBuilder(&st_)
                                    : fbMaster()->getMetadataBuilder(&st_, static_cast<unsigned>(values_.size()));
    const ReleaseOnExit<IMetadataBuilder> builder{b};
    st_.check();
    for (unsigned i = 0; i < static_cast<unsigned>(values_.size()); ++i) {
        const QVariant& v = values_[i];
        if (!declared_) {
            describeUndeclared(b, i, v, att, tra);
            continue;
        }
        const unsigned target = declared_->getType(&st_, i) & ~1u;
        if (!v.isValid() || v.isNull())
            continue;  // keeps the declared type, sent as null
        if (target == SQL_BLOB)
            describeBlob(b, i, v, att, tra);
        else
            describeValue(b, i, v, target);
    }
    IMessageMetadata* meta = b->getMetadata(&st_);
    st_.check();
    return meta;
}

void Params::describeBlob(IMetadataBuilder* b, unsigned i, const QVariant& v, IAttachment* att, ITransaction* tra)
{
    const bool binary = v.typeId() == QMetaType::QByteArray;
    const QByteArray data = binary ? v.toByteArray() : v.toString().toUtf8();
    // A short text for a text blob, or short bytes for a binary one, travel
    // in the message itself and the server makes the blob: no round trips
    // of their own.
    const bool textBlob = declared_->getSubType(&st_, i) == 1;
    if (textBlob != binary && data.size() <= kInlineBlobBytes && data.size() <= inlineBudget_) {
        inlineBudget_ -= data.size();
        strings_[i] = data;
        describeVarying(b, i, binary ? kOctets : kUtf8, data);
        st_.check();
        return;
    }
    blobs_[i] = writeBlob(att, tra, data);
}

void Params::describeUndeclared(IMetadataBuilder* b, unsigned i, const QVariant& v, IAttachment* att,
                                ITransaction* tra)
{
    // A statement sent with its text: the server converts each value to its
    // place's type. A null travels as a null text; a text or bytes too long
    // for the message as a blob written first; a boolean as a boolean (the
    // server turns no number into one).
    if (!v.isValid() || v.isNull()) {
        b->setType(&st_, i, SQL_VARYING | 1);
        b->setCharSet(&st_, i, kOctets);
        b->setLength(&st_, i, 1);
        st_.check();
        return;
    }
    const bool binary = v.typeId() == QMetaType::QByteArray;
    if (binary || v.typeId() == QMetaType::QString) {
        const QByteArray data = binary ? v.toByteArray() : v.toString().toUtf8();
        if (data.size() > kInlineBlobBytes || data.size() > inlineBudget_) {
            blobs_[i] = writeBlob(att, tra, data);
            b->setType(&st_, i, SQL_BLOB);
            b->setSubType(&st_, i, binary ? 0 : 1);
            if (!binary)
                b->setCharSet(&st_, i, kUtf8);
            st_.check();
            return;
        }
        inlineBudget_ -= data.size();
    }
    describeValue(b, i, v, v.typeId() == QMetaType::Bool ? SQL_BOOLEAN : 0);
}

void Params::describeValue(IMetadataBuilder* b, unsigned i, const QVariant& v, unsigned target)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        // A boolean place takes it as it is; any other (a flag of 0 and 1)
        // as a whole number.
        if (target == SQL_BOOLEAN) {
            b->setType(&st_, i, SQL_BOOLEAN);
            b->setLength(&st_, i, sizeof(FB_BOOLEAN));
        } else {
            b->setType(&st_, i, SQL_INT64);
            b->setScale(&st_, i, 0);
            b->setLength(&st_, i, sizeof(int64_t));
        }
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        b->setType(&st_, i, SQL_INT64);
        b->setScale(&st_, i, 0);
        b->setLength(&st_, i, sizeof(int64_t));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        b->setType(&st_, i, SQL_DOUBLE);
        b->setScale(&st_, i, 0);
        b->setLength(&st_, i, sizeof(double));
        break;
    case QMetaType::QDate:
        b->setType(&st_, i, SQL_TYPE_DATE);
        b->setLength(&st_, i, sizeof(ISC_DATE));
        break;
    case QMetaType::QTime:
        b->setType(&st_, i, SQL_TYPE_TIME);
        b->setLength(&st_, i, sizeof(ISC_TIME));
        break;
    case QMetaType::QDateTime:
        b->setType(&st_, i, SQL_TIMESTAMP);
        b->setLength(&st_, i, sizeof(ISC_TIMESTAMP));
        break;
    case QMetaType::QByteArray:
        strings_[i] = v.toByteArray();
        checkVaryingLength(strings_[i]);
        describeVarying(b, i, kOctets, strings_[i]);
        break;
    default:
        strings_[i] = v.toString().toUtf8();
        checkVaryingLength(strings_[i]);
        describeVarying(b, i, kUtf8, strings_[i]);
        break;
    }
    st_.check();
}

void Params::describeVarying(IMetadataBuilder* b, unsigned i, unsigned charSet, const QByteArray& bytes)
{
    b->setType(&st_, i, SQL_VARYING);
    b->setCharSet(&st_, i, charSet);
    b->setLength(&st_, i, static_cast<unsigned>(std::max<qsizetype>(1, bytes.size())));
}

void Params::fill(IMessageMetadata* meta, Buffer& inBuf)
{
    inBuf.resize(meta->getMessageLength(&st_));
    unsigned char* buf = inBuf.data();
    for (unsigned i = 0; i < static_cast<unsigned>(values_.size()); ++i) {
        const QVariant& v = values_[i];
        auto* nullInd = reinterpret_cast<short*>(buf + meta->getNullOffset(&st_, i));
        unsigned char* p = buf + meta->getOffset(&st_, i);
        if (!v.isValid() || v.isNull()) {
            *nullInd = -1;
            continue;
        }
        *nullInd = 0;
        fillValue(p, meta->getType(&st_, i) & ~1u, i, v);
    }
}

void Params::fillValue(unsigned char* p, unsigned type, unsigned i, const QVariant& v) const
{
    switch (type) {
    case SQL_BLOB:
        std::memcpy(p, &blobs_[i], sizeof(ISC_QUAD));
        break;
    case SQL_BOOLEAN:
        writeAs<FB_BOOLEAN>(p, v.toBool() ? FB_TRUE : FB_FALSE);
        break;
    case SQL_INT64:
        writeAs<int64_t>(p, v.typeId() == QMetaType::Bool ? (v.toBool() ? 1 : 0) : v.toLongLong());
        break;
    case SQL_DOUBLE:
        writeAs<double>(p, v.toDouble());
        break;
    case SQL_TYPE_DATE:
        writeAs<ISC_DATE>(p, encodeDate(v.toDate()));
        break;
    case SQL_TYPE_TIME:
        writeAs<ISC_TIME>(p, encodeTime(v.toTime()));
        break;
    case SQL_TIMESTAMP: {
        const QDateTime dt = v.toDateTime();
        writeAs(p, ISC_TIMESTAMP{encodeDate(dt.date()), encodeTime(dt.time())});
        break;
    }
    case SQL_VARYING: {
        const QByteArray& s = strings_[i];
        writeAs(p, static_cast<unsigned short>(s.size()));
        std::memcpy(p + sizeof(unsigned short), s.constData(), static_cast<size_t>(s.size()));
        break;
    }
    default:
        break;
    }
}

// The input message of a run of `stmt`: the bound value of each place typed
// and written (see Params). Throws DbUsageError when the statement's places
// are not the named parameters (positional "?"), an FbError when the engine
// refuses a step.
InputMessage inputMessage(Status& st, IAttachment* att, ITransaction* tra, IStatement* stmt, const QStringList& names,
                          const QVariantMap& bindings)
{
    IMessageMetadata* inMeta = stmt->getInputMetadata(&st);
    const ReleaseOnExit<IMessageMetadata> declared{inMeta};
    st.check();
    const unsigned count = inMeta->getCount(&st);
    InputMessage in;
    if (count > 0) {
        if (count != static_cast<unsigned>(names.size()))
            throw DbUsageError("positional parameters are not supported");
        std::vector<QVariant> values;
        values.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            values.push_back(bindings.value(names[static_cast<int>(i)]));
        Params params(st, inMeta, std::move(values));
        IMessageMetadata* meta = params.describe(att, tra);
        ReleaseOnExit<IMessageMetadata> described{meta};
        params.fill(meta, in.buf);
        st.check();
        std::swap(in.meta, meta);  // kept: the run releases it
    }
    return in;
}

// A CHAR column: bytes as they are for OCTETS, else text without the
// blanks that pad it.
QVariant fixedTextValue(Status& st, IMessageMetadata* m, unsigned i, const unsigned char* p)
{
    const unsigned len = m->getLength(&st, i);
    QByteArray raw(reinterpret_cast<const char*>(p), static_cast<int>(len));
    if (m->getCharSet(&st, i) == kOctets)
        return raw;
    while (!raw.isEmpty() && raw.endsWith(' '))
        raw.chop(1);
    return QString::fromUtf8(raw);
}

QVariant varyingTextValue(Status& st, IMessageMetadata* m, unsigned i, const unsigned char* p)
{
    const auto len = readAs<unsigned short>(p);
    QByteArray raw(reinterpret_cast<const char*>(p + 2), len);
    if (m->getCharSet(&st, i) == kOctets)
        return raw;
    return QString::fromUtf8(raw);
}

// An integer column: a double when it has decimals (a negative scale), else
// the whole number as `Whole`.
template <typename Stored, typename Whole> QVariant integerValue(const unsigned char* p, int scale)
{
    const auto v = readAs<Stored>(p);
    return scale < 0 ? QVariant(scaleDown(v, scale)) : QVariant(static_cast<Whole>(v));
}

// The value of a column that is not null and not a blob, from its place in
// the output message; null for a type the program does not use.
QVariant columnValue(Status& st, IMessageMetadata* m, unsigned i, unsigned type, int scale, const unsigned char* p)
{
    switch (type) {
    case SQL_TEXT:
        return fixedTextValue(st, m, i, p);
    case SQL_VARYING:
        return varyingTextValue(st, m, i, p);
    case SQL_SHORT:
        return integerValue<int16_t, int>(p, scale);
    case SQL_LONG:
        return integerValue<int32_t, int>(p, scale);
    case SQL_INT64:
        return integerValue<int64_t, qlonglong>(p, scale);
    case SQL_FLOAT:
        return static_cast<double>(readAs<float>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return readAs<double>(p);
    case SQL_TYPE_DATE:
        return decodeDate(readAs<ISC_DATE>(p));
    case SQL_TYPE_TIME:
        return decodeTime(readAs<ISC_TIME>(p));
    case SQL_TIMESTAMP: {
        const auto ts = readAs<ISC_TIMESTAMP>(p);
        return QDateTime(decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time));
    }
    case SQL_BOOLEAN:
        return readAs<FB_BOOLEAN>(p) != FB_FALSE;
    default:
        return QVariant();
    }
}

// A blob column: a BlobRef to read later when deferred, else its content
// read now (text for a text blob, else bytes), its own round trips.
QVariant blobValue(Status& st, IMessageMetadata* m, unsigned i, const unsigned char* p, bool deferred, IAttachment* att,
                   Transaction& tr)
{
    const auto id = readAs<ISC_QUAD>(p);
    if (deferred)
        return QVariant::fromValue(BlobRef{static_cast<quint32>(id.gds_quad_high), id.gds_quad_low,
                                           m->getSubType(&st, i) == 1, tr.generation()});
    const QByteArray data = readBlobData(att, tr.handle(), id);
    if (m->getSubType(&st, i) == 1)
        return QString::fromUtf8(data);
    return data;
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

    // Opens the cursor of a select with the run's input message.
    void openCursor(Status& st, ITransaction* tra, InputMessage& in)
    {
        IResultSet* rs = stmt->openCursor(&st, tra, in.meta, in.data(), resultMeta(), 0);
        if (in.meta)
            in.meta->release();
        st.check();
        cursor = rs;
    }
    // Runs any other statement with the run's input message; true when it
    // gave values back (a "returning" clause), now in outBuf.
    bool run(Status& st, ITransaction* tra, InputMessage& in)
    {
        IMessageMetadata* out = resultMeta();
        stmt->execute(&st, tra, in.meta, in.data(), out, out ? outBuf.data() : nullptr);
        if (in.meta)
            in.meta->release();
        st.check();
        return out != nullptr;
    }
    // The layout of the rows or values the statement gives back, if any.
    IMessageMetadata* resultMeta() const { return columns.empty() ? nullptr : outMeta; }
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
    db_.adopt(this);
    if (!sql.isEmpty())
        setSql(sql);
}

Query::~Query()
{
    if (adopted_)
        db_.forget(this);
    if (orphaned())
        impl_->abandon();
}

void Query::letGo()
{
    if (!impl_->stmt)
        return;
    if (orphaned()) {
        impl_->abandon();
        return;
    }
    cursorLetGo_ = impl_->cursor != nullptr;
    // Given back under the structure's old count: freed, not kept.
    impl_->reset();
    deferColumn_.clear();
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
    cursorLetGo_ = false;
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
        c.isBoolean = t == SQL_BOOLEAN;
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

// Runs the statement, in these steps: a statement prepared before a change
// of structure (here or, as the events tell, on another attachment) is
// prepared again; the statement is prepared or taken from the attachment's
// cache; what the last run left (cursor, row, count of changed rows) is
// forgotten; before a statement that writes, or a select that locks its
// rows, the transaction sets the savepoints it holds pending; the bound
// values make the input message (a blob that cannot travel in it is
// written first, its own round trips); then a select opens its cursor, and
// any other statement runs, counted as a write when it may write, its
// "returning" values decoded into the row.
// Failures: an FbError from the engine at any step, or for a text longer
// than a VARCHAR carries (before the statement is sent); DbUsageError for
// positional parameters or a closed database. The statement stays
// prepared; no cursor is left open by a failed run.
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
    cursorLetGo_ = false;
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
    InputMessage in = inputMessage(st, att, tra, impl_->stmt, parsed_.names, bindings_);
    if (impl_->isSelect) {
        impl_->openCursor(st, tra, in);
        return *this;
    }
    if (impl_->writes)
        tr_.countWrite();
    if (!impl_->keepIn && impl_->writes)
        tr_.noteStructureChange();  // not kept: a change of structure, or a statement of its own kind
    const bool returned = impl_->run(st, tra, in);
    affectedAsked_ = false;
    if (returned)
        decodeRow();  // values of a "returning" clause
    return *this;
}

bool Query::next()
{
    if (!impl_->cursor) {
        if (cursorLetGo_)
            throw FbError(QStringLiteral("La lettura è stata interrotta da una modifica della struttura del database "
                                         "fatta su un'altra postazione: ripetere l'operazione."),
                          {}, 0);
        return false;
    }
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

// Decodes the output message into row_, column by column: null, a value
// (columnValue), or a blob (blobValue: deferred as a BlobRef when the query
// defers blobs and the column is not named eager, else read now). Throws
// an FbError when a blob cannot be read or the engine refuses a step.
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
        out = t == SQL_BLOB ? blobValue(st, m, i, p, deferColumn_[i], att, tr_) : columnValue(st, m, i, t, scale, p);
    }
    st.check();
}

void Query::close()
{
    if (orphaned())
        impl_->abandon();
    impl_->closeCursor();
    cursorLetGo_ = false;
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

// The engine's "no row" for a singleton select run with its text.
constexpr ISC_STATUS kStreamEof = 335544374L;

// One nullable 64-bit integer: the answer of a statement sent with its text.
struct IntegerAnswer {
    IMessageMetadata* meta = nullptr;
    Buffer buf;
    explicit IntegerAnswer(Status& st)
    {
        IMetadataBuilder* b = fbMaster()->getMetadataBuilder(&st, 1);
        const ReleaseOnExit<IMetadataBuilder> builder{b};
        st.check();
        b->setType(&st, 0, SQL_INT64 | 1);
        b->setScale(&st, 0, 0);
        b->setLength(&st, 0, sizeof(int64_t));
        meta = b->getMetadata(&st);
        st.check();
        buf.resize(meta->getMessageLength(&st));
        *reinterpret_cast<short*>(buf.data() + meta->getNullOffset(&st, 0)) = -1;
    }
    ~IntegerAnswer() { meta->release(); }
    QVariant value(Status& st)
    {
        if (*reinterpret_cast<short*>(buf.data() + meta->getNullOffset(&st, 0)))
            return QVariant();
        return QVariant(static_cast<qlonglong>(readAs<int64_t>(buf.data() + meta->getOffset(&st, 0))));
    }
};

// Runs `sql` with its text and values in one round trip; `answer`, when
// given, takes the one integer of its one row. False when a select found
// no row.
bool runWithText(Database& db, Transaction& tr, const ParsedSql& parsed, const QVariantMap& params,
                 IntegerAnswer* answer, Status& st)
{
    db.followChanges();
    QVariantMap byName;  // the names as the parsed text has them
    for (auto it = params.begin(); it != params.end(); ++it)
        byName.insert(it.key().toUpper(), it.value());
    std::vector<QVariant> values;
    for (const QString& name : parsed.names)
        values.push_back(byName.value(name));
    IAttachment* att = db.attachment();
    ITransaction* tra = tr.handle();
    Params in(st, nullptr, std::move(values));
    InputMessage msg;
    const ReleaseOnExit<IMessageMetadata> sent{msg.meta};
    if (!parsed.names.isEmpty()) {
        msg.meta = in.describe(att, tra);
        in.fill(msg.meta, msg.buf);
    }
    if (sqlTraceOn())
        sqlTrace("execute immediate", parsed.sql.toUtf8().constData());
    const QByteArray text = parsed.sql.toUtf8();
    att->execute(&st, tra, static_cast<unsigned>(text.size()), text.constData(), SQL_DIALECT_V6, msg.meta, msg.data(),
                 answer ? answer->meta : nullptr, answer ? answer->buf.data() : nullptr);
    if (st.failed()) {
        const ISC_STATUS* v = st.get()->getErrors();
        if (answer && v && v[0] == isc_arg_gds && v[1] == kStreamEof)
            return false;
        st.check();
    }
    return true;
}

} // namespace

std::optional<QVariant> Query::singleInteger(Database& db, Transaction& tr, const QString& sql,
                                             const QVariantMap& params)
{
    const ParsedSql parsed = parseNamedParams(sql);
    // A select that locks its row holds it as a write would.
    if (parsed.locks)
        tr.setPendingSavepoints();
    Status st;
    IntegerAnswer answer(st);
    if (!runWithText(db, tr, parsed, params, &answer, st))
        return std::nullopt;
    return answer.value(st);
}

std::optional<QVariant> Query::writeWithText(Database& db, Transaction& tr, const QString& sql,
                                             const QVariantMap& params, bool returnsInteger)
{
    tr.setPendingSavepoints();
    tr.countWrite();
    Status st;
    std::optional<IntegerAnswer> answer;
    if (returnsInteger)
        answer.emplace(st);
    runWithText(db, tr, parseNamedParams(sql), params, answer ? &*answer : nullptr, st);
    if (!answer)
        return std::nullopt;
    return answer->value(st);
}

} // namespace qrv::db
