/*
 * Asks for a free text in a small modal dialog and returns it as plain text.
 */
#include "services/backup/TdlgAnnotazioni.h"
#include "core/ui/UiSeams.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrv::backup {

TdlgAnnotazioni::TdlgAnnotazioni(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgAnnotazioni"));
    setWindowTitle(QStringLiteral("Annotazioni"));
    mmAnnotazioni = new QPlainTextEdit(this);
    mmAnnotazioni->setObjectName(QStringLiteral("mmAnnotazioni"));
    auto* buttons = new QDialogButtonBox(this);
    bSalva = buttons->addButton(QStringLiteral("Salva"), QDialogButtonBox::AcceptRole);
    bSalva->setObjectName(QStringLiteral("bSalva"));
    bAnnulla = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    // The box turns the roles of its buttons into accepted and rejected, so Salva and Annulla need
    // no handlers of their own.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mmAnnotazioni);
    layout->addWidget(buttons);
    resize(420, 240);
}

QString AskBackupNote(QWidget* parent)
{
    TdlgAnnotazioni dlg(parent);
    // Closing the dialog with Esc counts as Annulla. The caller cannot tell a cancelled note from
    // an empty one that was saved: both come back as an empty string.
    if (ui::runModal(dlg) != QDialog::Accepted)
        return {};
    return dlg.mmAnnotazioni->toPlainText();
}

} // namespace qrv::backup
