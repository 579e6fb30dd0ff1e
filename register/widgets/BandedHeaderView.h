#pragma once
// A grid header with a band row above the column titles: each band spans
// some consecutive columns under one title ("Soggetto", "Residenza", ...).

#include <QHeaderView>
#include <QString>
#include <QVector>

namespace qrv {

struct HeaderBand {
    int first = 0;   // first column of the band
    int count = 1;   // columns it spans
    QString title;
};

class BandedHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit BandedHeaderView(QWidget* parent = nullptr);

    void setBands(const QVector<HeaderBand>& bands);
    const QVector<HeaderBand>& bands() const { return bands_; }
    // The band of a column, or nullptr when the column has none.
    const HeaderBand* bandOf(int logicalIndex) const;

    // Widens columns so that every band title fits over its columns.
    void fitBands();

    QSize sizeHint() const override;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    int bandHeight() const;
    QVector<HeaderBand> bands_;
};

} // namespace qrv
