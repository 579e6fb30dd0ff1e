/*
 * Builds the synchronisation panel as one column: a head row with picture, caption and clear
 * button, then the log, which takes the spare height, the status line and the progress bar. The
 * controls are public members, so other code writes to the log, status line and bar directly,
 * while caption and picture go through the setters. The constructor must create the picture label
 * before its last call, setImageIndex, which draws on it.
 */
#include "services/dropbox/TCloudPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qrv::dropbox {

TCloudPanel::TCloudPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlCloudOuter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(3);
    auto* head = new QHBoxLayout;
    picture_ = new QLabel(this);
    head->addWidget(picture_);
    pnlCloud = new QLabel(QStringLiteral("Sincronizzazione Cloud"), this);
    pnlCloud->setObjectName(QStringLiteral("pnlCloud"));
    QFont bold = pnlCloud->font();
    bold.setBold(true);
    pnlCloud->setFont(bold);
    head->addWidget(pnlCloud, 1);
    AdvToolBarButton4 = new QToolButton(this);
    AdvToolBarButton4->setObjectName(QStringLiteral("AdvToolBarButton4"));
    AdvToolBarButton4->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    AdvToolBarButton4->setToolTip(QStringLiteral("Svuota log dei messaggi"));
    AdvToolBarButton4->setAutoRaise(true);
    head->addWidget(AdvToolBarButton4);
    layout->addLayout(head);
    mmCloudMemoLog = new QPlainTextEdit(this);
    mmCloudMemoLog->setObjectName(QStringLiteral("mmCloudMemoLog"));
    mmCloudMemoLog->setReadOnly(true);
    // The log keeps its newest 2000 lines: one more drops the oldest, so a long run cannot fill
    // the memory.
    mmCloudMemoLog->setMaximumBlockCount(2000);
    layout->addWidget(mmCloudMemoLog, 1);
    lbCloud = new QLabel(this);
    lbCloud->setObjectName(QStringLiteral("lbCloud"));
    layout->addWidget(lbCloud);
    ProgressCloud = new QProgressBar(this);
    ProgressCloud->setObjectName(QStringLiteral("ProgressCloud"));
    ProgressCloud->setValue(0);
    ProgressCloud->hide();
    layout->addWidget(ProgressCloud);
    connect(AdvToolBarButton4, &QToolButton::clicked, mmCloudMemoLog, &QPlainTextEdit::clear);
    setImageIndex(0);
}

void TCloudPanel::setCaption(const QString& caption) { pnlCloud->setText(caption); }
QString TCloudPanel::caption() const { return pnlCloud->text(); }

void TCloudPanel::setImageIndex(int index)
{
    // An index other than 1 gets the rest picture, yet is stored as given.
    image_ = index;
    picture_->setPixmap(
        style()->standardIcon(index == 1 ? QStyle::SP_BrowserReload : QStyle::SP_FileDialogDetailedView).pixmap(16, 16));
}

} // namespace qrv::dropbox
