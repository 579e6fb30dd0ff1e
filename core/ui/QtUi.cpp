/*
 * Binds the UI seams to real Qt dialogs, desktop services and the override cursor. After
 * install(), callers reach this one object through the seams; each call blocks in a Qt dialog or
 * hands a path or address to the desktop. The file dialogs share one pattern: startFolder picks
 * where the dialog opens and rememberFolder is then given the result under the same filter.
 * Message boxes are built by prepareMessageBox, separately from ask, which runs them and maps the
 * pressed button to an Answer.
 */
#include "core/ui/QtUi.h"
#include "core/ui/FileDialogStart.h"
#include "core/db/DataSetModel.h"
#include "core/ui/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

namespace qrv::ui {

// The pair "\r\n" has to be replaced before the lone "\r": in the other order "a\r\nb" would
// become "a\n\nb" and show an empty line.
QString messageText(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

void QtUi::install()
{
    Seams s;
    s.messenger = this;
    s.files = this;
    s.shell = this;
    s.modal = this;
    s.wait = this;
    // The seams hold plain pointers to this object, so it must outlive every use of them or be
    // replaced by another setSeams first.
    setSeams(s);
    // A grid that cannot read its rows says so once, after the paint or
    // scroll that found it.
    db::DataSetModel::setReadFailureReporter(reportLater);
}

int messageBoxWidthForTitle(const QString& title)
{
    // The title is measured in the desktop's title bar font, not the box's own. A title 200 pixels
    // wide asks for 200 + 150 = 350.
    const QFontMetrics fm(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    return fm.horizontalAdvance(title) + kTitleBarChrome;
}

void prepareMessageBox(QMessageBox& box, const QString& text, const QString& title, Icon icon, Buttons buttons)
{
    box.setWindowTitle(title);
    box.setText(messageText(text));
    switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // button() gives null for a button the box doesn't have, so these lines must follow
    // setStandardButtons and rename only what the chosen set created.
    if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("Sì"));
    if (auto* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("No"));
    if (auto* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("Annulla"));
    // The window manager cuts a title wider than the window: a short text
    // would make the box too narrow for its title. The box sizes itself
    // from its layout, so the room is kept there.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(messageBoxWidthForTitle(title), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

Answer QtUi::ask(const QString& text, const QString& title, Icon icon, Buttons buttons)
{
    QMessageBox box(QApplication::activeWindow());
    prepareMessageBox(box, text, title, icon, buttons);
    // exec() returns the standard button that closed the box, which is why the cases compare with
    // QMessageBox values and not with Accepted or Rejected.
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Ok: return Answer::Ok;
    // Any other result is taken as a refusal the caller can expect: No where the box offered no
    // Cancel, otherwise Cancel.
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

QString QtUi::openFile(const QString& title, const QString& dir, const QString& filter)
{
    const QString f = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, startFolder(dir, filter), filter);
    // After a cancel f is empty and is still passed on, so rememberFolder has to cope with an
    // empty path. openFiles differs: it skips the call for an empty list, because first() needs an
    // element.
    rememberFolder(f, filter);
    return f;
}

QStringList QtUi::openFiles(const QString& title, const QString& dir, const QString& filter)
{
    const QStringList f =
        QFileDialog::getOpenFileNames(QApplication::activeWindow(), title, startFolder(dir, filter), filter);
    if (!f.isEmpty())
        rememberFolder(f.first(), filter);
    return f;
}

QString QtUi::saveFile(const QString& title, const QString& suggestedPath, const QString& filter)
{
    // Qt's save dialog asks before it returns a file that exists.
    const QString f =
        QFileDialog::getSaveFileName(QApplication::activeWindow(), title, startFolder(suggestedPath, filter), filter);
    rememberFolder(f, filter);
    return f;
}

QString QtUi::selectFolder(const QString& title, const QString& dir)
{
    const QString f = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, startFolder(dir, QString()));
    rememberFolder(f, QString());
    return f;
}

bool QtUi::openFile(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool QtUi::openUrl(const QString& url)
{
    QUrl u(url);
    // Only web addresses go to the desktop. A file: address, or text without a scheme, gives false
    // here and nothing is opened.
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(u);
}

bool QtUi::showInFolder(const QString& path)
{
    // The file manager's D-Bus interface can select the file itself, which opening a folder
    // address can't. ShowItems takes a list of URIs and a startup id, left empty here.
    QDBusInterface fm(QStringLiteral("org.freedesktop.FileManager1"),
                      QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1"));
    if (fm.isValid()) {
        QDBusReply<void> r = fm.call(QStringLiteral("ShowItems"),
                                     QStringList{QUrl::fromLocalFile(path).toString()}, QString());
        // An error reply falls through to the plain way below, which opens the containing folder
        // without selecting the file.
        if (r.isValid())
            return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

int QtUi::run(QDialog& dialog) { return dialog.exec(); }

// Qt keeps override cursors on a stack, so waits may nest, and each begin() needs exactly one
// end() before the normal cursor returns.
void QtUi::begin() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void QtUi::end() { QApplication::restoreOverrideCursor(); }

} // namespace qrv::ui
