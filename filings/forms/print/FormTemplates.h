#pragma once
// The templates of the registration forms shipped in "Reports": the Mod. 69
// (three pages), the F23 (three copies, one a page) and the Mod. RR (the
// request and its receipt). They are laid out like the paper forms, with
// titled frames, labelled boxes and comb fields for codes and dates, and
// carry the form fields the printing routines fill.

#include <QString>
#include <QStringList>

namespace qrv {

// The names of every field of each form, in the order they are laid out.
QStringList Mod69TemplateFields();
QStringList ModF23TemplateFields();
QStringList ModRRTemplateFields();

// Writes the template; false, with the reason in *error, when it cannot.
bool WriteMod69Template(const QString& path, QString* error = nullptr);
bool WriteModF23Template(const QString& path, QString* error = nullptr);
bool WriteModRRTemplate(const QString& path, QString* error = nullptr);

} // namespace qrv
