#include "register/widgets/TypingLimit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QValidator>

namespace qrv {

namespace {

class UpperValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// Watches one edit: remembers its text after every change and takes back a
// user's change that makes it longer than the limit and than it was. A
// value loaded by the program (setText) is never measured.
class TypingLimitGuard : public QObject {
public:
    TypingLimitGuard(QLineEdit* edit, int maxChars) : QObject(edit), edit_(edit), max_(maxChars), last_(edit->text())
    {
        connect(edit, &QLineEdit::textEdited, this, [this](const QString& t) { edited(t); });
        // The edit's own text, not the signal's: a change taken back inside
        // textEdited is still announced afterwards with its old value.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            previous_ = last_;
            last_ = edit_->text();
        });
    }

private:
    void edited(const QString& t)
    {
        // The text before the user's change, whichever of the two signals
        // of that change came first.
        const QString before = last_ == t ? previous_ : last_;
        if (t.size() <= max_ || t.size() <= before.size())
            return;
        const int cursor = qMax(0, edit_->cursorPosition() - static_cast<int>(t.size() - before.size()));
        edit_->setText(before);
        edit_->setCursorPosition(qMin(cursor, static_cast<int>(before.size())));
    }

    QLineEdit* edit_;
    int max_;
    QString last_;
    QString previous_;
};

// Watches one multi-line edit. A text the program sets replaces the whole
// document and leaves no step to undo; every change of the user's is a step
// to undo. So a change after which nothing can be undone is a load, kept
// whole; a user's change that makes the text longer than the limit and than
// it was is taken back.
class PlainTypingLimitGuard : public QObject {
public:
    PlainTypingLimitGuard(QPlainTextEdit* edit, int maxChars)
        : QObject(edit), edit_(edit), max_(maxChars), last_(edit->toPlainText())
    {
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { changed(); });
    }

private:
    void changed()
    {
        if (restoring_)
            return;
        const QString now = edit_->toPlainText();
        const bool byUser = edit_->document()->availableUndoSteps() > 0;
        if (!byUser || now.size() <= max_ || now.size() <= last_.size()) {
            last_ = now;
            return;
        }
        const int cursor = qMax(0, edit_->textCursor().position() - static_cast<int>(now.size() - last_.size()));
        restoring_ = true;
        edit_->setPlainText(last_);
        QTextCursor c = edit_->textCursor();
        c.setPosition(qMin(cursor, static_cast<int>(last_.size())));
        edit_->setTextCursor(c);
        restoring_ = false;
    }

    QPlainTextEdit* edit_;
    int max_;
    QString last_;
    bool restoring_ = false;
};

} // namespace

void LimitTyping(QPlainTextEdit* edit, int maxChars)
{
    edit->setProperty(kTypingLimitProperty, maxChars);
    new PlainTypingLimitGuard(edit, maxChars);
}

void LimitTyping(QLineEdit* edit, int maxChars, bool upperCase)
{
    // QLineEdit's own maximum length would cut loaded values.
    edit->setMaxLength(32767);
    edit->setProperty(kTypingLimitProperty, maxChars);
    if (upperCase)
        edit->setValidator(new UpperValidator(edit));
    new TypingLimitGuard(edit, maxChars);
}

} // namespace qrv
