#pragma once
// Every modal interaction with the user goes through these interfaces, so
// that window logic runs under test without a person. The program binds them
// to Qt (QtUi.h); tests bind them to a script (ScriptedUi.h).

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

namespace qrv::ui {

enum class Icon { Information, Warning, Question, Critical };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

class Messenger {
public:
    virtual ~Messenger() = default;
    virtual Answer ask(const QString& text, const QString& title, Icon icon, Buttons buttons) = 0;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Each returns an empty result when the user cancels.
    virtual QString openFile(const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QStringList openFiles(const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QString saveFile(const QString& title, const QString& suggestedPath, const QString& filter) = 0;
    virtual QString selectFolder(const QString& title, const QString& dir) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Opens a file with the program registered for its type.
    virtual bool openFile(const QString& path) = 0;
    // Opens a web address in the browser (http and https only).
    virtual bool openUrl(const QString& url) = 0;
    // Shows the file selected in the file manager, or its folder.
    virtual bool showInFolder(const QString& path) = 0;
};

class ModalRunner {
public:
    virtual ~ModalRunner() = default;
    // Runs the dialog modally and returns its result (QDialog::Accepted/Rejected).
    virtual int run(QDialog& dialog) = 0;
};

class WaitCursor {
public:
    virtual ~WaitCursor() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
};

struct Seams {
    Messenger* messenger = nullptr;
    FileDialogs* files = nullptr;
    Shell* shell = nullptr;
    ModalRunner* modal = nullptr;
    WaitCursor* wait = nullptr;
};

// The bindings in force; set once by the program or by a test.
Seams& seams();
void setSeams(const Seams& s);

Messenger& messenger();
FileDialogs& files();
Shell& shell();
ModalRunner& modal();

// Shorthands used throughout the program.
void showInfo(const QString& text, const QString& title = QStringLiteral("Informazioni"));
void showWarning(const QString& text, const QString& title = QStringLiteral("Attenzione"));
bool askYesNo(const QString& text, const QString& title = QStringLiteral("Informazioni"));
// Yes, No or Cancel.
Answer askYesNoCancel(const QString& text, const QString& title = QStringLiteral("Informazioni"));
// A dialog without owner, or whose owner window is not shown (the dialog of
// a list window made only for one append), is placed over the window the
// user works in; runModal does it before the dialog opens. A maximised
// dialog stays as it is.
void centreOnHost(QDialog& dialog);
// A dialog shown before any other window of the program is placed where
// centreOnHost places it over the maximised main window: in the middle of
// the primary screen's available area.
void centreOnScreen(QDialog& dialog);
int runModal(QDialog& dialog);

// Shows the wait cursor for the lifetime of the guard.
class WaitCursorGuard {
public:
    WaitCursorGuard();
    ~WaitCursorGuard();
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;
};

// Runs a user action, catching every exception at the edge and reporting it
// under "Attenzione" with its text; a lost connection is told once instead,
// in Italian (db/ConnectionLoss.h), and not again until the connection is
// made or asked for anew. Returns false when the action threw.
bool guarded(const std::function<void()>& action);

} // namespace qrv::ui
