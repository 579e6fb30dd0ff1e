#include "shell/TdlgDBUpgrade.h"
#include "core/schema/DbUpgrade.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmUsers.h"
#include "core/ui/UiSeams.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qrv {

namespace {
// The upgrade has not run yet in this program run.
bool g_upgradeNotRun = true;
}

void TdlgDBUpgrade::ResetRunFlag() { g_upgradeNotRun = true; }

TdlgDBUpgrade::TdlgDBUpgrade(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("dlgDBUpgrade"));
    setModal(true);
    setWindowTitle(QStringLiteral("Esito aggiornamento Database"));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("<b>Esito aggiornamento Database</b>"), this);
    caption->setTextFormat(Qt::RichText);
    layout->addWidget(caption);
    sqlMemo = new QPlainTextEdit(this);
    sqlMemo->setObjectName(QStringLiteral("sqlMemo"));
    sqlMemo->setReadOnly(true);
    layout->addWidget(sqlMemo, 1);
    bContinua = new QPushButton(QStringLiteral("Continua"), this);
    bContinua->setObjectName(QStringLiteral("bContinua"));
    layout->addWidget(bContinua, 0, Qt::AlignRight);
    connect(bContinua, &QPushButton::clicked, this, &TdlgDBUpgrade::Continua);
    resize(560, 380);
}

TdlgDBUpgrade::~TdlgDBUpgrade() = default;

void TdlgDBUpgrade::SetUpgrade(std::unique_ptr<DbUpgrade> upgrade) { upgrade_ = std::move(upgrade); }

bool TdlgDBUpgrade::Execute()
{
    TdlgDBUpgrade dlg;
    return ui::runModal(dlg) == QDialog::Accepted;
}

void TdlgDBUpgrade::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, [this] { ui::guarded([this] { FormActivate(); }); });
}

void TdlgDBUpgrade::FormActivate()
{
    if (!g_upgradeNotRun) {
        // A second database needing the upgrade in the same run: it is not
        // upgraded now, so the program must not go on with it.
        if (sqlMemo->toPlainText().isEmpty()) {
            sqlError_ = upgrade_error::kStep;
            sqlMemo->appendPlainText(
                QStringLiteral("Aggiornamento già eseguito in questa sessione: riavviare il programma."));
        }
        return;
    }
    g_upgradeNotRun = false;
    QCoreApplication::processEvents();
    RunUpgrade();
}

void TdlgDBUpgrade::RunUpgrade()
{
    if (!upgrade_)
        upgrade_ = std::make_unique<DbUpgrade>(dm->Database, dm->Transaction, kCurrentDatabaseVersion);
    sqlMemo->clear();
    upgrade_->onLog = [this](const QString& line) {
        sqlMemo->appendPlainText(line);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    bool ok = false;
    {
        ui::WaitCursorGuard wait;
        try {
            dbCurrentVersion_ = dm->GetDatabaseVersion();
        } catch (const std::exception&) {
            dbCurrentVersion_ = 0;
        }
        ok = upgrade_->RunUpgrade(dbCurrentVersion_);
        sqlError_ = upgrade_->sqlError();
        upgraded_ = ok && sqlError_ == 0;
    }
    if (ok)
        ui::messenger().ask(QStringLiteral("Aggiornamento del database alla versione %1\reseguito con successo.")
                                .arg(upgrade_->targetVersion()),
                            QStringLiteral("Avviso"), ui::Icon::Information, ui::Buttons::Ok);
    else
        ui::messenger().ask(QStringLiteral("Errore durante l'aggiornamento."), QStringLiteral("Avviso"),
                            ui::Icon::Critical, ui::Buttons::Ok);
}

bool TdlgDBUpgrade::upgradeDone() const { return upgraded_ && sqlError_ == 0; }

void TdlgDBUpgrade::Continua()
{
    // Only an upgrade that ran to its end lets the program go on.
    if (upgradeDone())
        accept();
    else
        QDialog::reject();
}

void TdlgDBUpgrade::reject()
{
    // Esc or closing the window: after a good upgrade the database is at the
    // new version, so this is "Continua", never the end of the program.
    Continua();
}

} // namespace qrv
