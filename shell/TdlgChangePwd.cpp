/*
 * Asks for a new password twice and stores its hash in the users data set. ChangeUserPassword
 * drives the sequence: it places the data set on the user's row, prepares and runs the dialog,
 * then hashes the text and writes it in a transaction. The dialog itself writes nothing; it closes
 * with OK only after CheckNewPassword has accepted both fields. The row must stay current from the
 * locate to the post, because the write goes to whichever row is current.
 */
#include "shell/TdlgChangePwd.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/util/PasswordHash.h"
#include "core/ui/UiSeams.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qrv {

// Length is tested first, so "abcd" with a different confirmation reports the length, not the
// mismatch. Spaces count as characters and the comparison is case-sensitive.
QString CheckNewPassword(const QString& newPwd, const QString& confirm)
{
    if (newPwd.size() < kMinPasswordLength)
        return QStringLiteral("La nuova password deve essere composta da almeno %1 caratteri.").arg(kMinPasswordLength);
    if (confirm != newPwd)
        return QStringLiteral("La nuova password non corrisponde a quella confermata.");
    return {};
}

TdlgChangePwd::TdlgChangePwd(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("dlgChangePwd"));
    setWindowTitle(QStringLiteral("Cambio password"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("<b>Cambio password</b>"), this);
    caption->setTextFormat(Qt::RichText);
    layout->addWidget(caption);

    pager = new QTabWidget(this);
    pgUser = new QWidget;
    auto* form = new QFormLayout(pgUser);
    edNewPwd = new QLineEdit;
    edNewPwd->setObjectName(QStringLiteral("edNewPwd"));
    edConfirm = new QLineEdit;
    edConfirm->setObjectName(QStringLiteral("edConfirm"));
    for (QLineEdit* e : {edNewPwd, edConfirm}) {
        e->setEchoMode(QLineEdit::Password);
        // The upper limit is enforced only here, by the fields; CheckNewPassword tests just the
        // minimum.
        e->setMaxLength(kMaxPasswordLength);
    }
    form->addRow(QStringLiteral("Nuova password:"), edNewPwd);
    form->addRow(QStringLiteral("Conferma password:"), edConfirm);
    // The tab has no caption until Prepare gives it the user name.
    pager->addTab(pgUser, QString());
    layout->addWidget(pager, 1);

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bCambia = new QPushButton(QStringLiteral("Cambia"));
    bCambia->setObjectName(QStringLiteral("bCambia"));
    bCambia->setDefault(true);
    bAnnulla = new QPushButton(QStringLiteral("Annulla"));
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    bar->addWidget(bCambia);
    bar->addWidget(bAnnulla);
    layout->addLayout(bar);

    connect(bCambia, &QPushButton::clicked, this, [this] { ui::guarded([this] { Cambia(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    resize(360, 180);
}

void TdlgChangePwd::Prepare(const QString& userName)
{
    edNewPwd->clear();
    edConfirm->clear();
    pager->setTabText(0, userName);
    pager->setCurrentIndex(0);
    edNewPwd->setFocus();
}

// A refusal leaves the dialog open with both texts in place, so the user can correct them.
void TdlgChangePwd::Cambia()
{
    const QString problem = CheckNewPassword(edNewPwd->text(), edConfirm->text());
    if (!problem.isEmpty()) {
        dm->ShowInfo(problem, QStringLiteral("Informazioni"));
        return;
    }
    accept();
}

bool ChangeUserPassword(int userId)
{
    db::DataSet& users = *dm->IBttUtenti;
    // A data set that is already open is left alone, since with userId 0 its current row is the
    // user to change.
    if (!users.isActive())
        users.open();
    if (userId > 0) {
        if (!users.locate(QStringLiteral("UTENTE_ID"), userId))
            return false;
    } else if (users.isEmpty()) {
        return false;
    }

    TdlgChangePwd dlg;
    dlg.Prepare(users.asString(QStringLiteral("USERNAME")));
    if (ui::runModal(dlg) != QDialog::Accepted)
        return false;

    // The dialog is closed but still in scope, so its field can be read. Hashing comes before the
    // try block and so before any change to the row.
    const QString hash = hashPassword(dlg.edNewPwd->text());
    try {
        // Commits whatever was pending, so that the rollback below can undo only the password
        // change.
        dm->Transaction.commitRetaining();
        users.edit();
        users.setValue(QStringLiteral("USERPWD"), hash);
        users.post();
        dm->Transaction.commitRetaining();
        return true;
    } catch (const std::exception& e) {
        // A failed post can leave the row in edit mode; it is cancelled before the rollback.
        if (users.isEditing())
            users.cancel();
        try {
            // A failing rollback is swallowed so that the warning with the first error still
            // appears.
            dm->Transaction.rollbackRetaining();
        } catch (...) {
        }
        dm->ShowWarning(QStringLiteral("Impossibile salvare la nuova password.\r") + QString::fromUtf8(e.what()),
                        QStringLiteral("Attenzione"));
        return false;
    }
}

} // namespace qrv
