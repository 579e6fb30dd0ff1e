/*
 * Finds scanners through SANE, reads and sets their options, and builds a page image from the raw
 * bytes of a scan. A SaneSession has to exist before sources() or SaneDevice::open() is called and
 * has to outlast the open device, because the last session to go shuts SANE down for the process.
 * On an open device, parameters() reports the abilities and current settings, apply() writes the
 * wanted ones and acquire() reads one page; each looks options up by name through optionIndex().
 * Failures come back as Italian text, mostly from SaneStatusText(). The pthread_setcanceltype() at
 * the end affects the whole process, not just these classes.
 */
#include "register/contracts/scanner/SaneScanner.h"

#include <QByteArray>
#include <QLocale>
#include <QMutex>
#include <QtDebug>

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace qrv {

namespace {

// SANE gives the scan area in millimetres while ScanFrame holds inches, so parameters() divides by
// this and apply() multiplies: 215.9 mm / 25.4 = 8.5 inches.
constexpr double kMmPerInch = 25.4;

// sane_init / sane_exit are process-wide: counted here.
QMutex sessionMutex;
// Counts only the sessions whose start succeeded. It is read and changed under sessionMutex, so
// that two threads cannot both see zero and start or stop SANE twice.
int sessionCount = 0;

SANE_Handle H(void* h) { return static_cast<SANE_Handle>(h); }

// Mode names are free text chosen by each backend, so they are matched by the words they contain.
// The first match wins: a name with both "lineart" and "color" counts as black and white. An
// unknown name gives -1, which parameters() leaves out of the offered types.
int modePixelType(const QString& mode)
{
    const QString m = mode.toLower();
    if (m.contains(QLatin1String("lineart")) || m.contains(QLatin1String("binary")) ||
        m.contains(QLatin1String("halftone")) || m.contains(QLatin1String("black")))
        return pixeltype::BiancoNero;
    if (m.contains(QLatin1String("gray")) || m.contains(QLatin1String("grey")))
        return pixeltype::ScalaGrigi;
    if (m.contains(QLatin1String("color")) || m.contains(QLatin1String("colour")))
        return pixeltype::RGB;
    return -1;
}

QStringList stringList(const SANE_Option_Descriptor* d)
{
    // An option without a string list, or a null descriptor, gives an empty list, so callers can
    // pass on the result of a failed lookup. The array ends with a null pointer.
    QStringList out;
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            out << QString::fromUtf8(*s);
    return out;
}

QList<double> wordList(const SANE_Option_Descriptor* d)
{
    QList<double> out;
    if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // The first word is the number of values that follow, hence the loop from 1 to w[0]
        // inclusive: {3, 75, 150, 300} gives 75, 150 and 300.
        const SANE_Word* w = d->constraint.word_list;
        for (int i = 1; i <= w[0]; ++i)
            out << (d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w[i]) : double(w[i]));
    }
    return out;
}

// Fixed-point options carry 16 fractional bits in the word, so the raw value 98304 stands for 1.5;
// for other types the word is the number itself.
double fromWord(const SANE_Option_Descriptor* d, SANE_Word w)
{
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

// A number as the option can take it: within its range, on its steps, or
// the nearest of its list.
SANE_Word toWord(const SANE_Option_Descriptor* d, double v)
{
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range* r = d->constraint.range;
        const double lo = fromWord(d, r->min), hi = fromWord(d, r->max), q = fromWord(d, r->quant);
        v = std::clamp(v, lo, hi);
        // Steps are counted from the lower bound, not from zero, and a quant of 0 means that any
        // value in the range will do. With a range of 50 to 1200 in steps of 50, 320 becomes 50 +
        // round(5.4) * 50 = 300.
        if (q > 0)
            v = lo + std::round((v - lo) / q) * q;
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const QList<double> list = wordList(d);
        if (!list.isEmpty()) {
            double best = list.front();
            // The strict comparison keeps the earlier entry on a tie: for 250 and the list 200,
            // 300 the result is 200.
            for (double x : list)
                if (std::abs(x - v) < std::abs(best - v))
                    best = x;
            v = best;
        }
    }
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

// The samples of one line as 8-bit values.
inline uchar sample8(const uchar* line, int i, int depth)
{
    // 16-bit samples arrive in the machine's byte order, so the value is assembled first and its
    // high byte kept: 0xABCD gives 0xAB. The index i counts samples, not bytes, and memcpy avoids
    // an unaligned read.
    if (depth == 16) {
        quint16 v;
        std::memcpy(&v, line + 2 * i, 2);
        return uchar(v >> 8);
    }
    return line[i];
}

// The image of one frame (grey or interleaved colour) from its lines.
QImage frameImage(const SANE_Parameters& p, const QByteArray& data, int lines)
{
    // The caller passes the number of lines because the height in the parameters may be unknown or
    // not yet reached; data must hold at least lines * bytes_per_line bytes. A null image means
    // that the layout is not supported.
    const int w = p.pixels_per_line;
    if (w <= 0 || lines <= 0 || p.bytes_per_line <= 0)
        return {};
    const auto* src = reinterpret_cast<const uchar*>(data.constData());
    if (p.format == SANE_FRAME_GRAY && p.depth == 1) {
        QImage img(w, lines, QImage::Format_Mono);
        // SANE: a set bit is black.
        img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // QImage pads its rows to four bytes and SANE may pad differently, so only the shorter
        // length is copied. For 10 pixels sent as 2 bytes a line, the row takes 4 bytes and the
        // last two keep the zeroes of memset, which is white.
        const int n = std::min<int>(img.bytesPerLine(), p.bytes_per_line);
        for (int y = 0; y < lines; ++y) {
            uchar* dst = img.scanLine(y);
            std::memset(dst, 0, img.bytesPerLine());
            std::memcpy(dst, src + qsizetype(y) * p.bytes_per_line, n);
        }
        return img;
    }
    // One bit a sample is handled above for grey only, so a one-bit colour frame ends here with a
    // null image, which acquire() reports as an unsupported format.
    if (p.depth != 8 && p.depth != 16)
        return {};
    if (p.format == SANE_FRAME_GRAY) {
        QImage img(w, lines, QImage::Format_Grayscale8);
        for (int y = 0; y < lines; ++y) {
            const uchar* line = src + qsizetype(y) * p.bytes_per_line;
            uchar* dst = img.scanLine(y);
            for (int x = 0; x < w; ++x)
                dst[x] = sample8(line, x, p.depth);
        }
        return img;
    }
    if (p.format == SANE_FRAME_RGB) {
        QImage img(w, lines, QImage::Format_RGB888);
        for (int y = 0; y < lines; ++y) {
            const uchar* line = src + qsizetype(y) * p.bytes_per_line;
            uchar* dst = img.scanLine(y);
            // Red, green and blue are interleaved in the same order in SANE and in Format_RGB888,
            // so the line is treated as 3 * w single samples.
            for (int x = 0; x < 3 * w; ++x)
                dst[x] = sample8(line, x, p.depth);
        }
        return img;
    }
    return {};
}

// One pass of the scanner: the parameters as they were after its sane_start(), and its raw bytes,
// including any padding at the end of the lines.
struct Frame {
    SANE_Parameters params;
    QByteArray data;
};

// The page from its frames: one grey or colour frame, or three frames of
// one colour each.
QImage pageImage(const std::vector<Frame>& frames)
{
    if (frames.size() == 1) {
        const Frame& f = frames.front();
        // The height comes from the bytes received, and the integer division drops an incomplete
        // last line: 1050 bytes at 100 a line make 10 lines. The divisor is above zero because
        // acquire() refuses other frames before storing them.
        return frameImage(f.params, f.data, int(f.data.size() / f.params.bytes_per_line));
    }
    QImage img;
    for (const Frame& f : frames) {
        const SANE_Parameters& p = f.params;
        // The frame's format tells which colour it carries, so the three passes may come in any
        // order. A grey or full-colour frame among several has no channel and makes the whole page
        // fail.
        int channel = -1;
        if (p.format == SANE_FRAME_RED)
            channel = 0;
        else if (p.format == SANE_FRAME_GREEN)
            channel = 1;
        else if (p.format == SANE_FRAME_BLUE)
            channel = 2;
        if (channel < 0 || (p.depth != 8 && p.depth != 16) || p.bytes_per_line <= 0)
            return {};
        const int lines = int(f.data.size() / p.bytes_per_line);
        // The first frame sets the size of the page. Later frames are clipped to it, and where one
        // is shorter its channel stays at the 0 of the black fill.
        if (img.isNull()) {
            img = QImage(p.pixels_per_line, lines, QImage::Format_RGB888);
            img.fill(Qt::black);
        }
        const auto* src = reinterpret_cast<const uchar*>(f.data.constData());
        for (int y = 0; y < std::min(lines, img.height()); ++y) {
            const uchar* line = src + qsizetype(y) * p.bytes_per_line;
            uchar* dst = img.scanLine(y);
            for (int x = 0; x < std::min(p.pixels_per_line, img.width()); ++x)
                dst[3 * x + channel] = sample8(line, x, p.depth);
        }
    }
    return img;
}

} // namespace

// The code is the position in the table, so 1 gives "Scala di grigi". Codes outside it, such as
// the -1 of an unknown mode, give an empty string.
QString PixelTypeName(int code)
{
    static const char* const names[] = {"Bianco/Nero", "Scala di grigi", "RGB",  "Palette", "CMY",
                                        "CMYK",        "YUV",            "YUVK", "CIEXYZ",  "LAB"};
    if (code < 0 || code >= int(std::size(names)))
        return {};
    return QString::fromLatin1(names[code]);
}

// Success gives an empty text. Callers append the result to their own message or use it alone as
// the page's error, and a status without a case of its own still shows its number.
QString SaneStatusText(int status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
        return {};
    case SANE_STATUS_UNSUPPORTED:
        return QStringLiteral("Operazione non supportata dallo scanner selezionato.");
    case SANE_STATUS_CANCELLED:
        return QStringLiteral("Acquisizione annullata.");
    case SANE_STATUS_DEVICE_BUSY:
        return QStringLiteral("Lo scanner è occupato. Riprovare tra qualche istante.");
    case SANE_STATUS_INVAL:
        return QStringLiteral("Impostazioni di acquisizione non valide per lo scanner selezionato.");
    case SANE_STATUS_EOF:
        return QStringLiteral("Lo scanner non ha restituito alcuna immagine.");
    case SANE_STATUS_JAMMED:
        return QStringLiteral("Carta inceppata nello scanner. Rimuovere il foglio e riprovare.");
    case SANE_STATUS_NO_DOCS:
        return QStringLiteral("Nessun documento nello scanner. Inserire il documento e riprovare.");
    case SANE_STATUS_COVER_OPEN:
        return QStringLiteral("Il coperchio dello scanner è aperto. Chiuderlo e riprovare.");
    case SANE_STATUS_IO_ERROR:
        return QStringLiteral("Errore di comunicazione con lo scanner.");
    case SANE_STATUS_NO_MEM:
        return QStringLiteral("Memoria insufficiente per l'acquisizione.");
    case SANE_STATUS_ACCESS_DENIED:
        return QStringLiteral("Accesso allo scanner negato.");
    default:
        return QStringLiteral("Errore dello scanner (codice %1).").arg(status);
    }
}

QString ScanSource::label() const
{
    // Trimming removes the joining space when vendor or model is empty. The device name is added
    // in brackets because two scanners of the same model differ only in it.
    QString text = (vendor + QLatin1Char(' ') + model).trimmed();
    if (text.isEmpty())
        return name;
    return text + QStringLiteral(" (") + name + QLatin1Char(')');
}

// ------------------------------------------------------------------ session

SaneSession::SaneSession()
{
    QMutexLocker lock(&sessionMutex);
    // Only the first session starts SANE. If that fails, the count stays at zero, so a later
    // session tries again, and this one returns without setting ok_.
    if (sessionCount == 0) {
        SANE_Int version = 0;
        const SANE_Status st = sane_init(&version, nullptr);
        if (st != SANE_STATUS_GOOD) {
            qWarning("SANE: sane_init failed: %s", sane_strstatus(st));
            return;
        }
    }
    ++sessionCount;
    ok_ = true;
}

SaneSession::~SaneSession()
{
    // A session that failed to start was not counted, so it must not lower the count; otherwise
    // SANE would be shut down under the sessions still in use.
    if (!ok_)
        return;
    QMutexLocker lock(&sessionMutex);
    if (--sessionCount == 0)
        sane_exit();
}

QList<ScanSource> SaneSession::sources(bool localOnly) const
{
    QList<ScanSource> out;
    if (!ok_)
        return out;
    const SANE_Device** list = nullptr;
    // A failed query gives the same empty list as having no scanner. The array belongs to SANE and
    // can be replaced by the next query, so the strings are copied into the result.
    if (sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE) != SANE_STATUS_GOOD || !list)
        return out;
    for (const SANE_Device** d = list; *d; ++d)
        out.push_back({QString::fromUtf8((*d)->name), QString::fromUtf8((*d)->vendor),
                       QString::fromUtf8((*d)->model), QString::fromUtf8((*d)->type)});
    return out;
}

// ------------------------------------------------------------------- device

SaneDevice::~SaneDevice() { close(); }

bool SaneDevice::open(const QString& name, QString* error)
{
    // The previous device is closed before the new one is tried, so after a failure no device is
    // open, not even the old one.
    close();
    SANE_Handle h = nullptr;
    const SANE_Status st = sane_open(name.toUtf8().constData(), &h);
    if (st != SANE_STATUS_GOOD || !h) {
        if (error)
            *error = QStringLiteral("Impossibile aprire lo scanner %1.\r").arg(name) + SaneStatusText(st);
        return false;
    }
    handle_ = h;
    name_ = name;
    return true;
}

void SaneDevice::close()
{
    // Clearing the handle makes a second call harmless: open() and the destructor both call this
    // without knowing whether a device is open.
    if (handle_)
        sane_close(H(handle_));
    handle_ = nullptr;
    name_.clear();
}

int SaneDevice::optionIndex(const QString& option) const
{
    if (!handle_)
        return -1;
    const QByteArray want = option.toUtf8();
    // Option 0 holds the number of options, so the search starts at 1 and runs until SANE has no
    // further descriptor. Options that are inactive under the current settings are passed over and
    // look absent, which is why callers search again after changing the mode.
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(H(handle_), i);
        if (!d)
            return -1;
        if (d->name && want == d->name && SANE_OPTION_IS_ACTIVE(d->cap))
            return i;
    }
}

QString SaneDevice::optionText(const QString& option) const
{
    const int i = optionIndex(option);
    if (i < 0)
        return {};
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(H(handle_), i);
    if (d->size <= 0 || d->type == SANE_TYPE_BUTTON || d->type == SANE_TYPE_GROUP)
        return {};
    // The extra zero byte ends a string value even if the backend fills the whole size.
    std::vector<char> buf(size_t(d->size) + 1, 0);
    if (sane_control_option(H(handle_), i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    SANE_Word w;
    std::memcpy(&w, buf.data(), sizeof w);
    switch (d->type) {
    case SANE_TYPE_STRING:
        return QString::fromUtf8(buf.data());
    case SANE_TYPE_BOOL:
        return w ? QStringLiteral("yes") : QStringLiteral("no");
    case SANE_TYPE_INT:
        return QString::number(w);
    case SANE_TYPE_FIXED:
        // Six significant digits hide the rounding of fixed point: 215.9 is stored as about
        // 215.89999 and comes back as "215.9". The decimal separator is a point in any locale, as
        // the parsing in parameters() expects.
        return QString::number(SANE_UNFIX(w));
    default:
        return {};
    }
}

bool SaneDevice::setNumber(int index, double value, QString* error)
{
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(H(handle_), index);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return true;  // nothing the source lets us set: left as it is
    // An option may be an array of words, with its size given in bytes; every element gets the
    // same value. A size of 12 makes three words, and at least one is sent. toWord() has already
    // fitted the value to the option's constraint.
    std::vector<SANE_Word> words(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)), toWord(d, value));
    const SANE_Status st = sane_control_option(H(handle_), index, SANE_ACTION_SET_VALUE, words.data(), nullptr);
    if (st != SANE_STATUS_GOOD) {
        if (error)
            *error = QStringLiteral("Lo scanner non accetta il valore dell'opzione %1.\r")
                         .arg(QString::fromUtf8(d->title ? d->title : d->name)) +
                     SaneStatusText(st);
        return false;
    }
    return true;
}

bool SaneDevice::setOption(const QString& option, const QString& value, QString* error)
{
    const int i = optionIndex(option);
    // An absent or read-only option counts as success, so one set of settings can be applied to
    // scanners with different abilities. False is left for a value that is not a number where one
    // is needed and for a refusal by the backend.
    if (i < 0)
        return true;  // the source has no such option
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(H(handle_), i);
    if (!SANE_OPTION_IS_SETTABLE(d->cap))
        return true;
    SANE_Status st = SANE_STATUS_GOOD;
    switch (d->type) {
    case SANE_TYPE_BOOL: {
        const QString v = value.toLower();
        // Any text other than these three, in upper or lower case, switches the option off.
        SANE_Bool b = (v == QLatin1String("yes") || v == QLatin1String("true") || v == QLatin1String("1")) ? SANE_TRUE
                                                                                                          : SANE_FALSE;
        st = sane_control_option(H(handle_), i, SANE_ACTION_SET_VALUE, &b, nullptr);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        bool ok = false;
        // Parsed with a point as decimal separator whatever the user's locale, so "1.5" works on
        // an Italian system and text such as "abc" is refused before it reaches the scanner.
        const double v = QLocale::c().toDouble(value, &ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("Valore non valido per l'opzione %1 dello scanner.").arg(option);
            return false;
        }
        return setNumber(i, v, error);
    }
    case SANE_TYPE_STRING: {
        // The buffer has the size the option declares and its last byte stays zero, so longer text
        // is cut: with a size of 8, "Lineart" fits exactly with its terminator.
        std::vector<char> buf(size_t(std::max<SANE_Int>(d->size, 1)), 0);
        const QByteArray v = value.toUtf8();
        std::memcpy(buf.data(), v.constData(), std::min<size_t>(size_t(v.size()), buf.size() - 1));
        st = sane_control_option(H(handle_), i, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
        break;
    }
    case SANE_TYPE_BUTTON:
        // A button has no value; setting it triggers its action, and the text passed in is
        // ignored.
        st = sane_control_option(H(handle_), i, SANE_ACTION_SET_VALUE, nullptr, nullptr);
        break;
    default:
        return true;
    }
    if (st != SANE_STATUS_GOOD) {
        if (error)
            *error = QStringLiteral("Lo scanner non accetta il valore dell'opzione %1.\r").arg(option) +
                     SaneStatusText(st);
        return false;
    }
    return true;
}

ScanSourceParams SaneDevice::parameters() const
{
    ScanSourceParams out;
    if (!handle_)
        return out;
    const auto desc = [this](const char* name) -> const SANE_Option_Descriptor* {
        const int i = optionIndex(QString::fromLatin1(name));
        return i < 0 ? nullptr : sane_get_option_descriptor(H(handle_), i);
    };
    const auto number = [this](const char* name) {
        // An option that cannot be read gives an empty text and so 0, which the code below takes
        // as an unknown resolution.
        return QLocale::c().toDouble(optionText(QString::fromLatin1(name)));
    };

    // Resolution: one option for both directions, or one each.
    const SANE_Option_Descriptor* res = desc(SANE_NAME_SCAN_RESOLUTION);
    const SANE_Option_Descriptor* resX = desc(SANE_NAME_SCAN_X_RESOLUTION);
    const SANE_Option_Descriptor* resY = desc(SANE_NAME_SCAN_Y_RESOLUTION);
    if (res) {
        out.dpiX = out.dpiY = int(std::lround(number(SANE_NAME_SCAN_RESOLUTION)));
    }
    if (resX)
        out.dpiX = int(std::lround(number(SANE_NAME_SCAN_X_RESOLUTION)));
    if (resY)
        out.dpiY = int(std::lround(number(SANE_NAME_SCAN_Y_RESOLUTION)));
    // The choices come from a single descriptor, the common resolution first, then the vertical
    // one, then the horizontal one, although dpiX and dpiY may have been read from separate
    // options.
    if (const SANE_Option_Descriptor* d = res ? res : (resY ? resY : resX)) {
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            for (double v : wordList(d))
                out.resolutions << int(std::lround(v));
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            const double lo = fromWord(d, d->constraint.range->min), hi = fromWord(d, d->constraint.range->max);
            // A range could mean hundreds of values, so only the usual ones inside it are offered.
            for (int v : {50, 75, 100, 150, 200, 240, 300, 400, 600, 1200, 2400})
                if (v >= lo && v <= hi)
                    out.resolutions << v;
        }
    }
    // The current resolution is added if it is not among the choices: a range of 75 to 600 set to
    // 350 gives 75, 100, 150, 200, 240, 300, 350, 400, 600 after sorting. A value of 0 is left
    // out.
    for (int v : {out.dpiX, out.dpiY})
        if (v > 0 && !out.resolutions.contains(v))
            out.resolutions << v;
    std::sort(out.resolutions.begin(), out.resolutions.end());

    // Colour modes, in the source's order; a grey mode that also scans with
    // one bit a sample gives black and white too.
    const SANE_Option_Descriptor* mode = desc(SANE_NAME_SCAN_MODE);
    const SANE_Option_Descriptor* depth = desc(SANE_NAME_BIT_DEPTH);
    const bool depthOne = depth && wordList(depth).contains(1.0);
    // Several modes can map to one type, which is listed once. "Gray" and "Color" with depths 1, 8
    // and 16 give black and white, grey and RGB; a later "Lineart" would add nothing.
    for (const QString& m : stringList(mode)) {
        const int t = modePixelType(m);
        if (t == pixeltype::ScalaGrigi && depthOne && !out.pixelTypes.contains(pixeltype::BiancoNero))
            out.pixelTypes << pixeltype::BiancoNero;
        if (t >= 0 && !out.pixelTypes.contains(t))
            out.pixelTypes << t;
    }
    if (mode) {
        out.pixelType = modePixelType(optionText(QString::fromLatin1(SANE_NAME_SCAN_MODE)));
        if (out.pixelType == pixeltype::ScalaGrigi && depth && number(SANE_NAME_BIT_DEPTH) == 1.0)
            out.pixelType = pixeltype::BiancoNero;
    }

    // The capture area, in inches (sources that measure it in millimetres).
    const SANE_Option_Descriptor* tlx = desc(SANE_NAME_SCAN_TL_X);
    const SANE_Option_Descriptor* tly = desc(SANE_NAME_SCAN_TL_Y);
    const SANE_Option_Descriptor* brx = desc(SANE_NAME_SCAN_BR_X);
    const SANE_Option_Descriptor* bry = desc(SANE_NAME_SCAN_BR_Y);
    // Some scanners measure the area in pixels; for those hasFrame is not set here, and apply()
    // then leaves the area alone.
    if (tlx && tly && brx && bry && brx->unit == SANE_UNIT_MM) {
        out.hasFrame = true;
        out.frame = {number(SANE_NAME_SCAN_TL_X) / kMmPerInch, number(SANE_NAME_SCAN_TL_Y) / kMmPerInch,
                     number(SANE_NAME_SCAN_BR_X) / kMmPerInch, number(SANE_NAME_SCAN_BR_Y) / kMmPerInch};
        const auto lo = [](const SANE_Option_Descriptor* d) {
            return d->constraint_type == SANE_CONSTRAINT_RANGE ? fromWord(d, d->constraint.range->min) : 0.0;
        };
        // Without a range there is no known limit, so the current edge serves as the maximum. It
        // is already in inches and is turned back into millimetres because the division below
        // applies to both cases.
        const auto hi = [&](const SANE_Option_Descriptor* d, double current) {
            return d->constraint_type == SANE_CONSTRAINT_RANGE ? fromWord(d, d->constraint.range->max)
                                                               : current * kMmPerInch;
        };
        out.maxFrame = {lo(tlx) / kMmPerInch, lo(tly) / kMmPerInch, hi(brx, out.frame.right) / kMmPerInch,
                        hi(bry, out.frame.bottom) / kMmPerInch};
    }
    return out;
}

bool SaneDevice::apply(const ScanSettings& s, QString* error)
{
    if (!handle_) {
        if (error)
            *error = QStringLiteral("Nessuno scanner selezionato.");
        return false;
    }
    // The mode first: it may change which other options exist.
    if (s.pixelType >= 0) {
        const int modeIndex = optionIndex(QString::fromLatin1(SANE_NAME_SCAN_MODE));
        const QStringList modes =
            modeIndex < 0 ? QStringList() : stringList(sane_get_option_descriptor(H(handle_), modeIndex));
        QString wanted, gray;
        // The first mode of the wanted type is taken, and the first grey one is kept as a fallback
        // for black and white.
        for (const QString& m : modes) {
            if (wanted.isEmpty() && modePixelType(m) == s.pixelType)
                wanted = m;
            if (gray.isEmpty() && modePixelType(m) == pixeltype::ScalaGrigi)
                gray = m;
        }
        int depth = 8;
        if (s.pixelType == pixeltype::BiancoNero && wanted.isEmpty()) {
            wanted = gray;  // black and white as grey at one bit a sample
            depth = 1;
        } else if (s.pixelType == pixeltype::BiancoNero) {
            depth = 1;
        }
        // If no mode fits, the scanner keeps its current one. The depth comes after the mode
        // because a mode can switch the depth option on or off.
        if (!wanted.isEmpty() && !setOption(QString::fromLatin1(SANE_NAME_SCAN_MODE), wanted, error))
            return false;
        if (!setOption(QString::fromLatin1(SANE_NAME_BIT_DEPTH), QString::number(depth), error))
            return false;
    }
    const int resX = optionIndex(QString::fromLatin1(SANE_NAME_SCAN_X_RESOLUTION));
    const int resY = optionIndex(QString::fromLatin1(SANE_NAME_SCAN_Y_RESOLUTION));
    const int res = optionIndex(QString::fromLatin1(SANE_NAME_SCAN_RESOLUTION));
    // Separate resolutions are used only when both options exist. With a single one the vertical
    // value wins: 300 by 600 is set as 600. Values of 0 or less leave the scanner's setting as it
    // is.
    if (resX >= 0 && resY >= 0) {
        if (s.dpiX > 0 && !setNumber(resX, s.dpiX, error))
            return false;
        if (s.dpiY > 0 && !setNumber(resY, s.dpiY, error))
            return false;
    } else if (res >= 0 && (s.dpiY > 0 || s.dpiX > 0)) {
        if (!setNumber(res, s.dpiY > 0 ? s.dpiY : s.dpiX, error))
            return false;
    }
    // Read again at this point because the mode and resolution just set may have changed the
    // limits of the area. Without a chosen frame the full area is set, so a smaller one from an
    // earlier scan does not remain.
    const ScanSourceParams now = parameters();
    if (now.hasFrame) {
        const ScanFrame f = s.useFrame ? s.frame : now.maxFrame;
        const QList<QPair<const char*, double>> edges = {{SANE_NAME_SCAN_TL_X, f.left},
                                                         {SANE_NAME_SCAN_TL_Y, f.top},
                                                         {SANE_NAME_SCAN_BR_X, f.right},
                                                         {SANE_NAME_SCAN_BR_Y, f.bottom}};
        for (const auto& [name, inches] : edges) {
            const int i = optionIndex(QString::fromLatin1(name));
            if (i >= 0 && !setNumber(i, inches * kMmPerInch, error))
                return false;
        }
    }
    // Extra options come last and in their given order, so they can override what was set above.
    // The first refusal ends the method, and the settings made before it stay on the scanner.
    for (const auto& [name, value] : s.extraOptions)
        if (!setOption(name, value, error))
            return false;
    return true;
}

ScanPage SaneDevice::acquire(const Progress& progress, const std::atomic<bool>& cancel, bool partial)
{
    ScanPage page;
    if (!handle_) {
        page.error = QStringLiteral("Nessuno scanner selezionato.");
        return page;
    }
    const ScanSourceParams params = parameters();
    SANE_Handle h = H(handle_);
    std::vector<Frame> frames;
    std::vector<char> buf(64 * 1024);
    int lastReported = -2;
    // Each failure after this point goes through here, so that SANE is told to end the scan before
    // the page is returned. A cancelled status counts as the user's only if the flag is set;
    // otherwise it is reported as an error.
    const auto fail = [&](SANE_Status st) {
        sane_cancel(h);
        if (st == SANE_STATUS_CANCELLED && cancel.load())
            page.cancelled = true;
        else
            page.error = SaneStatusText(st);
        return page;
    };

    for (;;) {
        // Checked before each pass as well as before each block, so a three-pass scan does not
        // start another pass once cancelling was asked for.
        if (cancel.load()) {
            sane_cancel(h);
            page.cancelled = true;
            return page;
        }
        SANE_Status st = sane_start(h);
        if (st != SANE_STATUS_GOOD)
            return fail(st);
        Frame f;
        st = sane_get_parameters(h, &f.params);
        if (st != SANE_STATUS_GOOD)
            return fail(st);
        if (f.params.bytes_per_line <= 0)
            return fail(SANE_STATUS_INVAL);
        // A three-pass source sends three frames of one colour each.
        const bool onePass = f.params.format == SANE_FRAME_GRAY || f.params.format == SANE_FRAME_RGB;
        const int passes = onePass ? 1 : 3;
        // The height may be unknown until the scan ends, as with a sheet feeder; -1 then marks
        // that no percentage can be worked out.
        const qint64 expected =
            f.params.lines > 0 ? qint64(f.params.bytes_per_line) * f.params.lines : qint64(-1);
        for (;;) {
            if (cancel.load()) {
                sane_cancel(h);
                page.cancelled = true;
                return page;
            }
            SANE_Int len = 0;
            st = sane_read(h, reinterpret_cast<SANE_Byte*>(buf.data()), SANE_Int(buf.size()), &len);
            if (st == SANE_STATUS_EOF)
                break;
            if (st != SANE_STATUS_GOOD)
                return fail(st);
            // A block can end in the middle of a line, so bytes are simply collected here and
            // split into lines when an image is made.
            f.data.append(buf.data(), len);
            if (!progress)
                continue;
            int percent = -1;
            if (expected > 0) {
                // The finished passes count as full hundreds: halfway through the second of three
                // passes gives (100 + 50) / 3 = 50. The 64-bit sizes keep the multiplication by
                // 100 from overflowing on large scans.
                const int inFrame = int(std::min<qint64>(100, f.data.size() * 100 / expected));
                percent = (int(frames.size()) * 100 + inFrame) / passes;
            }
            // Reported in steps of five, so that the window is not flooded.
            if (percent < 0 || percent / 5 != lastReported / 5) {
                // After a report at 5, the values 6 to 9 are skipped and 10 is the next one. With
                // an unknown height the percentage is -1 and every block is reported.
                lastReported = percent;
                QImage part;
                // Previews are made only for one-pass sources, since a frame of a single colour is
                // not a picture by itself. Each one is built anew from all whole lines so far,
                // which costs more as the page grows.
                if (partial && onePass)
                    part = frameImage(f.params, f.data, int(f.data.size() / f.params.bytes_per_line));
                progress(percent, part);
            }
        }
        // Taken before the move, together with the limit of three frames, which ends the loop even
        // if a source does not mark its last one.
        const bool last = f.params.last_frame;
        frames.push_back(std::move(f));
        if (last || frames.size() >= 3)
            break;
    }
    sane_cancel(h);  // ends the acquisition of the page

    page.image = pageImage(frames);
    if (page.image.isNull()) {
        // A scan that sent no bytes is told apart from one whose bytes arrived in a layout that
        // pageImage() cannot use.
        page.error = frames.empty() || frames.front().data.isEmpty()
                         ? SaneStatusText(SANE_STATUS_EOF)
                         : QStringLiteral("Formato dell'immagine acquisita non supportato.");
        return page;
    }
    // QImage stores dots per metre: 300 dpi becomes round(300 / 0.0254) = 11811. The resolution
    // was read before the scan began; where it is unknown, QImage's default stays.
    const double dpmPerDpi = 1.0 / 0.0254;
    if (params.dpiX > 0)
        page.image.setDotsPerMeterX(int(std::lround(params.dpiX * dpmPerDpi)));
    if (params.dpiY > 0)
        page.image.setDotsPerMeterY(int(std::lround(params.dpiY * dpmPerDpi)));
    if (progress)
        progress(100, QImage());
    return page;
}

} // namespace qrv

// Several SANE backends start their reader thread through the SANE thread
// helper, which switches the thread to asynchronous cancellation; cancelling
// a scan then stops that thread wherever it is. When the scan is cancelled
// just after it started (a source that reports an error on its first read),
// the reader is often inside malloc: it dies holding the allocator's lock
// and the whole program hangs on the next allocation of that arena (seen
// with the "test" backend within a few hundred such scans). The backends'
// threads are kept on deferred cancellation instead: they stop at their
// next write to the pipe or sleep, which they reach at once. Every other
// caller gets what it asks for. The executable exports this definition
// (see the link options of the register layer), so that the backends,
// loaded at run time, find it before the C library's.
extern "C" int pthread_setcanceltype(int type, int* oldtype)
{
    using Fn = int (*)(int, int*);
    // Looks up the next definition after this one, normally the C library's, once for the process.
    // Calling the function by its plain name would only lead back here.
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (type == PTHREAD_CANCEL_ASYNCHRONOUS) {
        Dl_info info{};
        // The return address lies in the library that made the call, so this test has to stay
        // directly in this function; in a helper it would find this program instead. A path ending
        // in "/libsane-test.so.1" matches, while "/libsane.so.1" does not, for lack of the hyphen.
        if (dladdr(__builtin_return_address(0), &info) && info.dli_fname &&
            std::strstr(info.dli_fname, "/libsane-"))
            type = PTHREAD_CANCEL_DEFERRED;
    }
    // The pthread functions return their error code instead of setting errno, so the caller sees
    // this as an ordinary failure.
    if (!next)
        return ENOSYS;
    return next(type, oldtype);
}
