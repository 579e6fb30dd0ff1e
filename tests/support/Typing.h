#pragma once
// Typing into a widget as a person does: one key press per character, and
// the Enter key.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace qrv::test {

inline void typeKeys(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

inline void pressEnter(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace qrv::test
