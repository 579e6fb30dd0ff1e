#include "core/util/TextCodec.h"

namespace qrv {

namespace {

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows does, so
// that every byte survives a round trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The byte for one character, or -1 when the code page cannot hold it.
int toByte(char16_t c, SingleByteCharset charset)
{
    if (charset == SingleByteCharset::Latin1)
        return c <= 0xFF ? int(c) : -1;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c)
            return 0x80 + i;
    }
    return -1;
}

} // namespace

QString decodeSingleByte(const QByteArray& bytes, SingleByteCharset charset)
{
    QString out;
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (charset == SingleByteCharset::Windows1252 && b >= 0x80 && b < 0xA0)
            d[i] = QChar(kCp1252High[b - 0x80]);
        else
            d[i] = QChar(char16_t(b));
    }
    return out;
}

qsizetype firstUnencodable(const QString& text, SingleByteCharset charset)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (toByte(text[i].unicode(), charset) < 0)
            return i;
    }
    return -1;
}

QByteArray encodeSingleByte(const QString& text, SingleByteCharset charset, bool* ok)
{
    QByteArray out;
    out.resize(text.size());
    bool all = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = toByte(text[i].unicode(), charset);
        if (b < 0) {
            all = false;
            out[i] = '?';
        } else {
            out[i] = static_cast<char>(b);
        }
    }
    if (ok)
        *ok = all;
    return out;
}

} // namespace qrv
