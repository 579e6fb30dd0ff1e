#pragma once
// A binding of the UI seams for tests: records everything shown and answers
// from a script.

#include "core/ui/UiSeams.h"

#include <QDialog>
#include <deque>
#include <functional>
#include <vector>

namespace qrv::ui {

struct ShownMessage {
    QString text;
    QString title;
    Icon icon;
    Buttons buttons;
    Answer answer;
};

class ScriptedUi : public Messenger, public FileDialogs, public Shell, public ModalRunner, public WaitCursor {
public:
    // Installs itself as the current binding; the previous one is restored on destruction.
    ScriptedUi();
    ~ScriptedUi() override;

    // Answers given in order to questions; when empty, questions get
    // defaultAnswer (Yes/Ok boxes answer Ok for plain OK boxes).
    std::deque<Answer> answers;
    Answer defaultAnswer = Answer::No;
    std::vector<ShownMessage> shown;

    // Results for file dialogs, in order; empty string when exhausted.
    std::deque<QString> fileAnswers;
    std::deque<QStringList> multiFileAnswers;
    std::vector<QString> fileDialogTitles;
    // Every file dialog asked for: its kind ("open", "openMany", "save",
    // "folder"), title, the folder it opens in (as the program's binding
    // resolves it) and filter.
    struct FileDialogCall {
        QString kind;
        QString title;
        QString dir;
        QString filter;
    };
    std::vector<FileDialogCall> fileDialogs;

    std::vector<QString> openedFiles;
    std::vector<QString> openedUrls;
    std::vector<QString> shownInFolder;
    bool shellResult = true;

    // Scripts for modal dialogs: each gets the dialog (already built) and
    // returns its result. When exhausted, dialogs are rejected.
    std::deque<std::function<int(QDialog&)>> dialogScripts;
    std::vector<QString> dialogsRun;   // class names of dialogs run
    int waitDepth = 0;

    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }
    QStringList texts() const;
    void clear();

    Answer ask(const QString& text, const QString& title, Icon icon, Buttons buttons) override;
    QString openFile(const QString& title, const QString& dir, const QString& filter) override;
    QStringList openFiles(const QString& title, const QString& dir, const QString& filter) override;
    QString saveFile(const QString& title, const QString& suggestedPath, const QString& filter) override;
    QString selectFolder(const QString& title, const QString& dir) override;
    bool openFile(const QString& path) override;
    bool openUrl(const QString& url) override;
    bool showInFolder(const QString& path) override;
    int run(QDialog& dialog) override;
    void begin() override { ++waitDepth; }
    void end() override { --waitDepth; }

private:
    // Records a file dialog and gives the next scripted answer.
    QString answerFileDialog(const QString& kind, const QString& title, const QString& dir, const QString& filter);
    Seams previous_;
};

} // namespace qrv::ui
