/*
 * Stands in for the user: each seam call is recorded and answered at once from queues filled
 * beforehand, without opening a window. Questions, single-path file dialogs, multi-file dialogs
 * and modal dialogs each draw on their own queue, front first, and fall back to a fixed result
 * when it is empty. The object binds itself for its lifetime and puts the earlier seams back at
 * the end.
 */
#include "core/ui/ScriptedUi.h"
#include "core/ui/FileDialogStart.h"

#include <QMetaObject>

namespace qrv::ui {

// previous_ is copied before setSeams replaces the binding. Nested instances must be destroyed in
// reverse order, or an outdated binding comes back.
ScriptedUi::ScriptedUi() : previous_(seams())
{
    Seams s;
    s.messenger = this;
    s.files = this;
    s.shell = this;
    s.modal = this;
    s.wait = this;
    setSeams(s);
}

ScriptedUi::~ScriptedUi() { setSeams(previous_); }

QStringList ScriptedUi::texts() const
{
    QStringList out;
    for (const auto& m : shown)
        out << m.text;
    return out;
}

void ScriptedUi::clear()
{
    // Only the records are emptied; queued answers, scripts, defaultAnswer, shellResult and
    // waitDepth stay as they are.
    shown.clear();
    openedFiles.clear();
    openedUrls.clear();
    shownInFolder.clear();
    dialogsRun.clear();
    fileDialogTitles.clear();
    fileDialogs.clear();
}

Answer ScriptedUi::ask(const QString& text, const QString& title, Icon icon, Buttons buttons)
{
    Answer a;
    // A plain Ok box doesn't use up a queued answer, so a script lists answers for real questions
    // only.
    if (buttons == Buttons::Ok) {
        a = Answer::Ok;
    } else if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    } else {
        // The default is translated for an OkCancel box: Yes becomes Ok and No becomes Cancel.
        // Queued answers are returned unchanged, so they must suit the buttons.
        a = defaultAnswer;
        if (buttons == Buttons::OkCancel && (a == Answer::Yes || a == Answer::No))
            a = a == Answer::Yes ? Answer::Ok : Answer::Cancel;
    }
    shown.push_back({text, title, icon, buttons, a});
    return a;
}

QString ScriptedUi::answerFileDialog(const QString& kind, const QString& title, const QString& dir,
                                     const QString& filter)
{
    fileDialogTitles.push_back(title);
    // The start folder is resolved before rememberFolder runs, so the record shows where this
    // dialog opens, not the effect of its own answer.
    fileDialogs.push_back({kind, title, startFolder(dir, filter), filter});
    if (fileAnswers.empty())
        return {};
    const QString r = fileAnswers.front();
    fileAnswers.pop_front();
    rememberFolder(r, filter);
    return r;
}

QString ScriptedUi::openFile(const QString& title, const QString& dir, const QString& filter)
{
    return answerFileDialog(QStringLiteral("open"), title, dir, filter);
}

QStringList ScriptedUi::openFiles(const QString& title, const QString& dir, const QString& filter)
{
    fileDialogTitles.push_back(title);
    fileDialogs.push_back({QStringLiteral("openMany"), title, startFolder(dir, filter), filter});
    if (multiFileAnswers.empty())
        return {};
    QStringList r = multiFileAnswers.front();
    multiFileAnswers.pop_front();
    if (!r.isEmpty())
        rememberFolder(r.first(), filter);
    return r;
}

QString ScriptedUi::saveFile(const QString& title, const QString& suggested, const QString& filter)
{
    return answerFileDialog(QStringLiteral("save"), title, suggested, filter);
}

QString ScriptedUi::selectFolder(const QString& title, const QString& dir)
{
    return answerFileDialog(QStringLiteral("folder"), title, dir, QString());
}

bool ScriptedUi::openFile(const QString& path)
{
    openedFiles.push_back(path);
    return shellResult;
}

bool ScriptedUi::openUrl(const QString& url)
{
    openedUrls.push_back(url);
    return shellResult;
}

bool ScriptedUi::showInFolder(const QString& path)
{
    shownInFolder.push_back(path);
    return shellResult;
}

int ScriptedUi::run(QDialog& dialog)
{
    // className() comes from the meta-object, so a dialog class without Q_OBJECT is recorded under
    // its nearest base that has one.
    dialogsRun.push_back(QString::fromLatin1(dialog.metaObject()->className()));
    if (dialogScripts.empty())
        return QDialog::Rejected;
    // The script is taken off the queue before it runs, so if it opens another modal dialog, that
    // one gets the next script.
    auto script = std::move(dialogScripts.front());
    dialogScripts.pop_front();
    return script(dialog);
}

} // namespace qrv::ui
