#pragma once
// The single-byte code pages of the program's files. The settings files are
// in Windows-1252, the code page the workstations have always written them
// in; the registration envelope is in ISO-8859-1. Every byte 0-255 decodes to
// one character and encodes back to the same byte.

#include <QByteArray>
#include <QString>

namespace qrv {

enum class SingleByteCharset { Latin1, Windows1252 };

QString decodeSingleByte(const QByteArray& bytes, SingleByteCharset charset);

// Index of the first character the code page cannot hold, or -1.
qsizetype firstUnencodable(const QString& text, SingleByteCharset charset);

// Encodes the text; characters the code page cannot hold become "?" and
// *ok (when given) is set to false.
QByteArray encodeSingleByte(const QString& text, SingleByteCharset charset, bool* ok = nullptr);

// Windows-1252, the code page of the settings files.
inline QString decodeAnsi(const QByteArray& bytes)
{
    return decodeSingleByte(bytes, SingleByteCharset::Windows1252);
}
inline QByteArray encodeAnsi(const QString& text, bool* ok = nullptr)
{
    return encodeSingleByte(text, SingleByteCharset::Windows1252, ok);
}

} // namespace qrv
