#pragma once
// The program's binding of the UI seams to Qt.

#include "core/ui/UiSeams.h"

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

// Turns the "\r" line breaks of the program's messages into what a message box shows.
QString messageText(const QString& text);

} // namespace qrv::ui
