#pragma once
// Scanning through SANE: the list of sources, the parameters the scanning
// window shows and sets (resolution, colour mode, capture area in inches),
// and the acquisition of one page into an image. A page is acquired on any
// one thread at a time, with its progress reported and a cancel flag
// looked at between reads. SANE's own errors are told in Italian.

#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace qrv {

// The colour modes, numbered as the window has always numbered them.
namespace pixeltype {
inline constexpr int BiancoNero = 0;
inline constexpr int ScalaGrigi = 1;
inline constexpr int RGB = 2;
}

// The name of a colour mode: 0 "Bianco/Nero", 1 "Scala di grigi", 2 "RGB",
// 3 "Palette", 4 "CMY", 5 "CMYK", 6 "YUV", 7 "YUVK", 8 "CIEXYZ", 9 "LAB";
// empty for any other code.
QString PixelTypeName(int code);

// The Italian text of a SANE status (device busy, paper jammed, cover open,
// no documents, ...).
QString SaneStatusText(int status);

struct ScanSource {
    QString name;    // the SANE device name, e.g. "test:0"
    QString vendor;
    QString model;
    QString type;
    // What the list shows.
    QString label() const;
};

// The capture area in inches.
struct ScanFrame {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// What the window shows of the selected source.
struct ScanSourceParams {
    int dpiX = 0;
    int dpiY = 0;
    QList<int> resolutions;   // the choices offered (ascending)
    QList<int> pixelTypes;    // the colour modes the source has, in its order
    int pixelType = -1;       // the current one
    ScanFrame frame;          // the current capture area
    ScanFrame maxFrame;       // the whole area the source can scan
    bool hasFrame = false;    // the source lets the area be set
};

// What the window asks of the source before an acquisition.
struct ScanSettings {
    int dpiX = 0;             // 0: as the source has it
    int dpiY = 0;
    int pixelType = -1;       // -1: as the source has it
    bool useFrame = false;    // false: the whole area
    ScanFrame frame;
    // Further backend options by name and value, set last (a document
    // feeder, a source, the test backend's options...).
    QList<QPair<QString, QString>> extraOptions;
};

// One acquisition: the page, or why there is none.
struct ScanPage {
    QImage image;             // null when nothing was acquired
    QString error;            // Italian; empty on success and on cancel
    bool cancelled = false;
};

// sane_init for as long as one session lives (sessions may nest).
class SaneSession {
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    bool ok() const { return ok_; }
    // Every source SANE knows of (network ones included unless localOnly).
    QList<ScanSource> sources(bool localOnly = false) const;

private:
    bool ok_ = false;
};

class SaneDevice {
public:
    SaneDevice() = default;
    ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    // Opens a source; false with the reason in error.
    bool open(const QString& name, QString* error = nullptr);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    const QString& name() const { return name_; }

    // The parameters as the source has them now.
    ScanSourceParams parameters() const;
    // Sets the parameters; a value the source cannot take is left as the
    // source decides. False with the reason when an option is refused.
    bool apply(const ScanSettings& settings, QString* error = nullptr);

    // Acquires one page (every frame of it). progress gets the percentage
    // (-1 while the length is unknown) and, when partial is wanted, the
    // part acquired so far; cancel is looked at between reads.
    using Progress = std::function<void(int percent, const QImage& partial)>;
    ScanPage acquire(const Progress& progress, const std::atomic<bool>& cancel, bool partial = false);

    // A backend option by name as text (empty when there is none).
    QString optionText(const QString& option) const;

private:
    int optionIndex(const QString& option) const;
    bool setOption(const QString& option, const QString& value, QString* error);
    bool setNumber(int index, double value, QString* error);

    void* handle_ = nullptr;
    QString name_;
};

} // namespace qrv
