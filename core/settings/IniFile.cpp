/*
 * Keeps an INI text as a list of raw lines with their line endings, so that an edit touches just
 * the lines it must and bytes() gives the rest back unchanged. Nothing is cached in parsed form:
 * each lookup runs parse over the lines again, through locate for single keys. Reads go from
 * valueBytes through readValue to a text, a number or a flag; writes first compare with the value
 * already there and then go through setKeyLine. Changes stay in memory until save is called.
 */
#include "core/settings/IniFile.h"

#include "core/util/TextCodec.h"

#include <QFile>
#include <QSaveFile>

namespace qrv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray trimBlanks(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool enclosedInQuotes(const QByteArray& s)
{
    return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

// What a profile reader makes of the text after "=".
QByteArray readValue(const QByteArray& raw)
{
    QByteArray v = trimBlanks(raw);
    if (enclosedInQuotes(v))
        v = v.mid(1, v.size() - 2);
    return v;
}

enum class Kind { Other, Section, Key, Comment };

struct Parsed {
    Kind kind = Kind::Other;
    QByteArray name;        // section or key name
    qsizetype valuePos = 0; // first byte after "=" for keys
};

Parsed parse(const QByteArray& text)
{
    Parsed p;
    const QByteArray t = trimBlanks(text);
    if (t.isEmpty())
        return p;
    if (t.front() == ';') {
        p.kind = Kind::Comment;
        return p;
    }
    // Text after "]" is ignored, and a header without "]" takes the rest of the line as its name.
    // With "[NET] x" close is 4 and mid(1, 3) gives "NET".
    if (t.front() == '[') {
        p.kind = Kind::Section;
        qsizetype close = t.indexOf(']');
        p.name = trimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
        return p;
    }
    // The search runs on the untrimmed text, so that valuePos indexes the stored line itself: " a
    // = 1" has "=" at 3 and valuePos 4. setKeyLine cuts the line from that position on.
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return p;
    p.kind = Kind::Key;
    p.name = trimBlanks(text.left(eq));
    p.valuePos = eq + 1;
    return p;
}

bool sameName(const QByteArray& a, const QString& b)
{
    return decodeAnsi(a).compare(b, Qt::CaseInsensitive) == 0;
}

bool fitsOnOneLine(const QByteArray& v)
{
    return !v.contains('\r') && !v.contains('\n') && !v.contains('\0');
}

// The text to put after "=" so that readValue gives v back.
QByteArray storedForm(const QByteArray& v)
{
    // Quotes are added only when readValue would otherwise strip something. A value that has its
    // own quotes is stored with a second pair around it, and reading takes off just the outer one.
    if (!v.isEmpty() && (isBlank(v.front()) || isBlank(v.back()) || enclosedInQuotes(v)))
        return '"' + v + '"';
    return v;
}

} // namespace

bool IniFile::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        lines_.clear();
        return false;
    }
    setBytes(f.readAll());
    return true;
}

bool IniFile::save(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves the old file as it was. error may be null and is set only on failure.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The file may hold scrambled credentials: owner only, set on the new
    // file before it replaces the old one.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = bytes();
    if (f.write(data) != data.size()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QByteArray IniFile::bytes() const
{
    QByteArray out;
    for (const Line& l : lines_) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

void IniFile::setBytes(const QByteArray& bytes)
{
    lines_.clear();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        if (nl < 0) {
            lines_.push_back({bytes.mid(start), {}});
            break;
        }
        qsizetype end = nl;
        QByteArray eol("\n");
        // The test end > start keeps the look back inside the current line. Each line keeps its
        // own ending, and a last line without one gets an empty eol, which lets bytes() rebuild a
        // mixed file exactly.
        if (end > start && bytes[end - 1] == '\r') {
            --end;
            eol = "\r\n";
        }
        lines_.push_back({bytes.mid(start, end - start), eol});
        start = nl + 1;
    }
}

IniFile::Location IniFile::locate(const QString& section, const QString& key) const
{
    // The scan covers the whole text because three answers are collected: the first header of that
    // name, the last key line below it, and the first match of the key in any section of that
    // name. Comments and blank lines do not move lastEntry, so a new key goes right after the last
    // key.
    Location loc;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i) {
        const Parsed p = parse(lines_[size_t(i)].text);
        if (p.kind == Kind::Section) {
            inSection = sameName(p.name, section);
            inFirstSection = inSection && loc.header < 0;
            if (inFirstSection) {
                loc.header = i;
                loc.lastEntry = i;
            }
            continue;
        }
        if (!inSection || p.kind != Kind::Key)
            continue;
        if (inFirstSection)
            loc.lastEntry = i;
        if (loc.key < 0 && !key.isEmpty() && sameName(p.name, key))
            loc.key = i;
    }
    return loc;
}

QByteArray IniFile::documentEol() const
{
    for (const Line& l : lines_) {
        if (!l.eol.isEmpty())
            return l.eol;
    }
    return QByteArrayLiteral("\r\n");
}

bool IniFile::hasSection(const QString& section) const { return locate(section, {}).header >= 0; }

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    return locate(section, key).key >= 0;
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const Line& l : lines_) {
        const Parsed p = parse(l.text);
        if (p.kind == Kind::Section) {
            const QString name = decodeAnsi(p.name);
            bool seen = false;
            for (const QString& s : out)
                seen = seen || s.compare(name, Qt::CaseInsensitive) == 0;
            if (!seen)
                out << name;
        }
    }
    return out;
}

QStringList IniFile::keys(const QString& section) const
{
    QStringList out;
    bool inSection = false;
    for (const Line& l : lines_) {
        const Parsed p = parse(l.text);
        if (p.kind == Kind::Section)
            inSection = sameName(p.name, section);
        else if (inSection && p.kind == Kind::Key)
            out << decodeAnsi(p.name);
    }
    return out;
}

std::optional<QByteArray> IniFile::valueBytes(const QString& section, const QString& key) const
{
    const Location loc = locate(section, key);
    // No value and an empty value differ: "k=" gives an empty array, so readString returns an
    // empty text there and not def.
    if (loc.key < 0)
        return std::nullopt;
    const QByteArray& text = lines_[size_t(loc.key)].text;
    return readValue(text.mid(parse(text).valuePos));
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const auto v = valueBytes(section, key);
    return v ? decodeAnsi(*v) : def;
}

std::optional<int> IniFile::parseInteger(const QByteArray& text)
{
    QByteArray t = trimBlanks(text);
    bool negative = false;
    if (!t.isEmpty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    long long v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + d;
        // Stopping here keeps v far inside the range of long long, however many digits follow.
        if (v > 0x100000000LL)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    // Only hexadecimal text wraps: "0x80000000" gives -2147483648, while decimal 2147483648 is
    // rejected by the range test below.
    if (base == 16 && v > 0x7FFFFFFFLL && v <= 0xFFFFFFFFLL)
        v -= 0x100000000LL; // "0xFFFFFFFF" is -1, as a 32-bit reader gives
    if (v < -2147483648LL || v > 2147483647LL)
        return std::nullopt;
    return int(v);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    const auto v = valueBytes(section, key);
    if (!v)
        return def;
    return parseInteger(*v).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // The default travels as 1 or 0, so a value such as "yes", which is no number, also falls back
    // to def; any nonzero number is true.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::setKeyLine(const QString& section, const QString& key, const QByteArray& stored)
{
    const Location loc = locate(section, key);
    if (loc.key >= 0) {
        // Keep the key's own spelling and the blanks after "=".
        Line& line = lines_[size_t(loc.key)];
        // For "Port =  80" valuePos is 6 and pos moves on to 8, so storing 81 gives "Port =  81";
        // everything after pos is replaced.
        qsizetype pos = parse(line.text).valuePos;
        while (pos < line.text.size() && isBlank(line.text[pos]))
            ++pos;
        line.text = line.text.left(pos) + stored;
        return;
    }
    const QByteArray eol = documentEol();
    const QByteArray keyLine = encodeAnsi(key) + '=' + stored;
    if (loc.header >= 0) {
        // Without an ending on this line the new key would be joined to it. The reference is used
        // before the insert, which invalidates it.
        Line& after = lines_[size_t(loc.lastEntry)];
        if (after.eol.isEmpty())
            after.eol = eol;
        lines_.insert(lines_.begin() + loc.lastEntry + 1, Line{keyLine, eol});
        return;
    }
    // A new section goes at the end, set off by a blank line unless the text already ends with
    // one.
    if (!lines_.empty()) {
        if (lines_.back().eol.isEmpty())
            lines_.back().eol = eol;
        if (!trimBlanks(lines_.back().text).isEmpty())
            lines_.push_back({{}, eol});
    }
    lines_.push_back({'[' + encodeAnsi(section) + ']', eol});
    lines_.push_back({keyLine, eol});
}

bool IniFile::writeBytes(const QString& section, const QString& key, const QByteArray& value)
{
    if (!fitsOnOneLine(value))
        return false;
    // An equal value counts as success and leaves the line as it is, with its quotes and spacing.
    if (const auto current = valueBytes(section, key); current && *current == value)
        return true;
    setKeyLine(section, key, storedForm(value));
    return true;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    bool ok = false;
    const QByteArray bytes = encodeAnsi(value, &ok);
    if (!ok)
        return false;
    return writeBytes(section, key, bytes);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    if (const auto current = valueBytes(section, key)) {
        // The comparison is by number, so "0x10" stays when 16 is written; text that is no number
        // compares unequal and is replaced.
        if (parseInteger(*current) == value)
            return;
    }
    setKeyLine(section, key, QByteArray::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    if (const auto current = valueBytes(section, key)) {
        // A stored "5" already counts as true and is kept when true is written.
        if (const auto n = parseInteger(*current); n && (*n != 0) == value)
            return;
    }
    setKeyLine(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

} // namespace qrv
