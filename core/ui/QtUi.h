#pragma once
// The program's binding of the UI seams to Qt.

#include "core/ui/UiSeams.h"

class QMessageBox;

namespace qrv::ui {

class QtUi : public Messenger, public FileDialogs, public Shell, public ModalRunner, public WaitCursor {
public:
    // Installs itself as the current binding.
    void install();

    Answer ask(const QString& text, const QString& title, Icon icon, Buttons buttons) override;
    QString openFile(const QString& title, const QString& dir, const QString& filter) override;
    QStringList openFiles(const QString& title, const QString& dir, const QString& filter) override;
    QString saveFile(const QString& title, const QString& suggestedPath, const QString& filter) override;
    QString selectFolder(const QString& title, const QString& dir) override;
    bool openFile(const QString& path) override;
    bool openUrl(const QString& url) override;
    bool showInFolder(const QString& path) override;
    int run(QDialog& dialog) override;
    void begin() override;
    void end() override;
};

// Room a window's frame takes in its title bar beside the title (icon,
// buttons, margins).
inline constexpr int kTitleBarChrome = 150;
// The width a window needs for its whole title in the title bar.
int messageBoxWidthForTitle(const QString& title);
// The message box of a question or message: title, text, icon, the
// buttons with Italian texts, and wide enough for its title.
void prepareMessageBox(QMessageBox& box, const QString& text, const QString& title, Icon icon, Buttons buttons);

// Turns the "\r" line breaks of the program's messages into what a message box shows.
QString messageText(const QString& text);

} // namespace qrv::ui
