/*
 * Builds a dialog of read-only fields and a quota bar, and fills it from account data that a
 * TfrmCloudDropBox has already read. The constructor leaves the fields blank, so Fill has to
 * follow a successful Connect to have something to show. The dialog holds no state beyond its
 * widgets: its two buttons only end it with accepted or rejected, and acting on that answer is
 * left to the caller.
 */
#include "services/dropbox/TdlgDropBoxInfo.h"

#include "services/dropbox/TfrmCloudDropBox.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace qrv::dropbox {

// Divides both values by the same power of 1024, so the bar's proportion is kept. A maximum of
// 2147483648 is one above INT_MAX: scale becomes 1024 and a position of 1073741824 gives {2097152,
// 1048576}.
std::pair<int, int> QuotaBarRange(qint64 maxKb, qint64 positionKb)
{
    // A negative maximum becomes 0 first, because std::clamp needs its lower bound not to exceed
    // its upper one.
    maxKb = std::max<qint64>(0, maxKb);
    positionKb = std::clamp<qint64>(positionKb, 0, maxKb);
    qint64 scale = 1;
    while (maxKb / scale > INT_MAX)
        scale *= 1024;
    return {int(maxKb / scale), int(positionKb / scale)};
}

TdlgDropBoxInfo::TdlgDropBoxInfo(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgDropBoxInfo"));
    setWindowTitle(QStringLiteral("Informazioni sull'account"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget(tabs);
    auto* form = new QFormLayout(page);
    const auto field = [page, form](const QString& caption, const char* name) {
        auto* e = new QLineEdit(page);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(true);
        form->addRow(caption, e);
        return e;
    };
    edtName = field(QStringLiteral("Nome:"), "edtName");
    edRegularFiles = field(QStringLiteral("Spazio file regolari:"), "edRegularFiles");
    edSharedFiles = field(QStringLiteral("Spazio file condivisi:"), "edSharedFiles");
    edSpaceQuotaAvailable = field(QStringLiteral("Spazio disponibile:"), "edSpaceQuotaAvailable");
    edSpaceQuotaRemain = field(QStringLiteral("Spazio utilizzatto:"), "edSpaceQuotaRemain");
    prgSpaceQuota = new QProgressBar(page);
    prgSpaceQuota->setObjectName(QStringLiteral("prgSpaceQuota"));
    // An empty bar until Fill runs; a range of 0 to 0 would show Qt's moving busy indicator
    // instead.
    prgSpaceQuota->setRange(0, 1);
    prgSpaceQuota->setValue(0);
    form->addRow(QString(), prgSpaceQuota);
    auto* note = new QLabel(
        QStringLiteral("L'attivazione della sincronizzazione in background consentirà di eseguire le operazioni di "
                       "trasferimento senza interrompere  le normali le attività in corso, evitando di attendere il "
                       "completamento del processo di trasferimento dei file."),
        page);
    note->setWordWrap(true);
    form->addRow(note);
    tabs->addTab(page, QStringLiteral("DropBox"));
    layout->addWidget(tabs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bConnetti = new QPushButton(QStringLiteral("Abilta sincronizzazione in background"), this);
    bConnetti->setObjectName(QStringLiteral("bConnetti"));
    bCanc = new QPushButton(QStringLiteral("Chiudi"), this);
    bCanc->setObjectName(QStringLiteral("bCanc"));
    buttons->addWidget(bConnetti);
    buttons->addWidget(bCanc);
    layout->addLayout(buttons);
    connect(bConnetti, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCanc, &QPushButton::clicked, this, &QDialog::reject);
    resize(520, 380);
}

void TdlgDropBoxInfo::Fill(const TfrmCloudDropBox& cloud)
{
    edtName->setText(cloud.DisplayName);
    const auto [max, pos] = QuotaBarRange(cloud.SpaceQuotaMax, cloud.SpaceQuotaPosition);
    // A maximum of 0 is raised to 1 for the same reason as in the constructor. The range is set
    // before the value, since QProgressBar ignores a value outside its current range.
    prgSpaceQuota->setRange(0, std::max(max, 1));
    prgSpaceQuota->setValue(std::min(pos, std::max(max, 1)));
    edRegularFiles->setText(cloud.RegularFiles);
    edSharedFiles->setText(cloud.SharedFiles);
    edSpaceQuotaAvailable->setText(cloud.QuotaAvailable);
    edSpaceQuotaRemain->setText(cloud.QuotaRemain);
}

} // namespace qrv::dropbox
