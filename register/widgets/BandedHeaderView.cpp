#include "register/widgets/BandedHeaderView.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace qrv {

BandedHeaderView::BandedHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
}

void BandedHeaderView::setBands(const QVector<HeaderBand>& bands)
{
    bands_ = bands;
    updateGeometries();
    viewport()->update();
}

const HeaderBand* BandedHeaderView::bandOf(int logicalIndex) const
{
    for (const HeaderBand& b : bands_)
        if (logicalIndex >= b.first && logicalIndex < b.first + b.count)
            return &b;
    return nullptr;
}

int BandedHeaderView::bandHeight() const { return bands_.isEmpty() ? 0 : fontMetrics().height() + 8; }

QSize BandedHeaderView::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    s.setHeight(s.height() + bandHeight());
    return s;
}

QSize BandedHeaderView::sectionSizeFromContents(int logicalIndex) const
{
    QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (const HeaderBand* b = bandOf(logicalIndex)) {
        // Each visible column of a band takes its share of the band's
        // title, so the title fits over the columns however they are sized.
        int visible = 0;
        for (int i = b->first; i < b->first + b->count && i < count(); ++i)
            if (!isSectionHidden(i))
                ++visible;
        const int needed = fontMetrics().horizontalAdvance(b->title) + 16;
        if (visible > 0)
            s.setWidth(std::max(s.width(), (needed + visible - 1) / visible));
    }
    return s;
}

void BandedHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const HeaderBand* band = bandOf(logicalIndex);
    const int bh = bandHeight();
    if (bh == 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // Lower part: the column title. A column without band takes the whole height.
    const QRect lower = band ? rect.adjusted(0, bh, 0, 0) : rect;
    painter->save();
    QHeaderView::paintSection(painter, lower, logicalIndex);
    painter->restore();
    if (!band)
        return;

    // Upper part: this column's share of the band, with the band's title
    // drawn across all its visible columns and clipped to this share.
    int left = -1, right = -1;
    for (int i = band->first; i < band->first + band->count && i < count(); ++i) {
        if (isSectionHidden(i))
            continue;
        const int x = sectionViewportPosition(i);
        left = left < 0 ? x : std::min(left, x);
        right = std::max(right, x + sectionSize(i));
    }
    const QRect upper(rect.left(), rect.top(), rect.width(), bh);
    const QRect whole(left, rect.top(), right - left, bh);

    // The band is painted as one section spanning its columns, each column
    // painting only its own share, so no column border cuts the band.
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = whole;
    opt.section = logicalIndex;
    opt.text.clear();
    opt.position = QStyleOptionHeader::Middle;
    painter->save();
    painter->setClipRect(upper);
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    painter->setFont(font());
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(whole, Qt::AlignCenter, band->title);
    painter->restore();
}

void BandedHeaderView::fitBands()
{
    // Every band at least as wide as its title: the missing width goes to
    // its last visible column.
    for (const HeaderBand& b : bands_) {
        int width = 0, last = -1;
        for (int i = b.first; i < b.first + b.count && i < count(); ++i) {
            if (isSectionHidden(i))
                continue;
            width += sectionSize(i);
            last = i;
        }
        const int needed = fontMetrics().horizontalAdvance(b.title) + 16;
        if (last >= 0 && width < needed)
            resizeSection(last, sectionSize(last) + needed - width);
    }
}

} // namespace qrv
