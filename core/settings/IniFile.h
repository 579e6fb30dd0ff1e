#pragma once
// An initialisation file that keeps every line of the file as it was: section
// and key names are matched without regard to case, a changed key is
// rewritten in its own line, a new key goes to the end of its section and a
// new section to the end of the file; comments, blank lines, unknown keys,
// order and the line-end style (CRLF or LF) stay. Values are read as the
// Windows profile routines read them: blanks around the value are dropped and
// one pair of enclosing quotes is removed. Text is Windows-1252.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qrv {

class IniFile {
public:
    IniFile() = default;

    // Reads the file. A missing or unreadable file gives an empty document and false.
    bool load(const QString& path);
    // Writes the document through an atomic replace; the file is readable and
    // writable by its owner only. On failure *error (when given) says why.
    bool save(const QString& path, QString* error = nullptr) const;

    // The document as bytes, exactly as it would be written.
    QByteArray bytes() const;
    void setBytes(const QByteArray& bytes);

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    // The value's bytes as a profile reader gives them, nothing when the key is missing.
    std::optional<QByteArray> valueBytes(const QString& section, const QString& key) const;

    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    // Decimal, or hexadecimal after "0x"; anything else gives def.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Read as an integer; any non-zero value is true.
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Stores the value so that valueBytes returns exactly these bytes (quoting
    // it when blanks at its ends or enclosing quotes would otherwise be lost).
    // Returns false and changes nothing when the bytes cannot stand on one
    // line (CR, LF or NUL). A key whose value already reads the same is left untouched.
    bool writeBytes(const QString& section, const QString& key, const QByteArray& value);
    // False and nothing changed when the text holds a character outside Windows-1252
    // or a character that cannot stand on one line.
    bool writeString(const QString& section, const QString& key, const QString& value);
    // A key that already reads the same number (or truth value) is left untouched.
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // Parses a number as readInteger does.
    static std::optional<int> parseInteger(const QByteArray& text);

private:
    struct Line {
        QByteArray text;  // without the line end
        QByteArray eol;   // "\r\n", "\n" or empty for a last line without one
    };
    struct Location {
        qsizetype header = -1;   // line of the section header, -1 when missing
        qsizetype key = -1;      // line of the key, -1 when missing
        qsizetype lastEntry = -1;// last key line of the section (or its header)
    };

    Location locate(const QString& section, const QString& key) const;
    QByteArray documentEol() const;
    void setKeyLine(const QString& section, const QString& key, const QByteArray& stored);

    std::vector<Line> lines_;
};

} // namespace qrv
