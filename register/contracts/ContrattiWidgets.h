#pragma once
// Small widget pieces the contract editor's pages and the new-contract
// wizard share: buttons, combos and line edits made with their object names, and
// combos over the fixed code lists of a contract.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace qrv {

// A push button with its text and object name; with no parent the box it
// is laid out in takes it.
QPushButton* NamedPushButton(QWidget* parent, const QString& text, const char* name);

// A tool button with its text, hint and object name.
QToolButton* NamedToolButton(QWidget* parent, const QString& text, const QString& hint, const char* name);

// A combo with its object name.
QComboBox* NamedComboBox(QWidget* parent, const char* name);

// A line edit with its object name whose typing stops at maxLength
// characters (a longer loaded value stays whole).
QLineEdit* NamedLineEdit(QWidget* parent, int maxLength, const char* name);

// A read-only line edit with its object name (a name shown, not typed).
QLineEdit* NamedReadOnlyEdit(QWidget* parent, const char* name);

// Adds a fixed list of (code, text) pairs to a combo: each item shows the
// text and carries the code.
void AddCodeItems(QComboBox* combo, const QList<QPair<QString, QString>>& items);

// The same after an empty first item that carries blank (the "nothing
// chosen" value of whoever reads the combo).
void AddCodeItems(QComboBox* combo, const QVariant& blank, const QList<QPair<QString, QString>>& items);

} // namespace qrv
