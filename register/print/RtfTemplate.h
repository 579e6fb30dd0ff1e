#pragma once
// The register's RTF template filler. A template is an ordinary RTF file in
// which plain-text markers stand for the values:
//   [#NAME#]                   a report variable ("DENOMINAZIONE", "TITOLO")
//   [#SCAN TABLE#] ... [#ENDSCAN#]
//                              a band repeated once per row of the table
//   [#TABLE.FIELD#]            a field of the current row, inside the band
// Every value is escaped for RTF before it is written: backslash and braces
// are quoted, line ends become \line, characters outside ASCII become \uN
// escapes (with "?" as their one-byte fallback, so the template declares
// \uc1), and other control characters are dropped.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <vector>

namespace qrv::rtf {

// The value as RTF text (ASCII only).
QByteArray Escape(const QString& value);

struct Report {
    QMap<QString, QString> variables;         // by name, upper case
    QString table;                            // name of the band's table
    std::vector<QVariantMap> rows;            // field name -> value
};

// The template with every marker replaced. False, with the reason in
// error, when a marker is not closed, names an unknown variable or field,
// a band is not closed or nested, or a field stands outside the band.
bool Fill(const QByteArray& templ, const Report& report, QByteArray& out, QString& error);

} // namespace qrv::rtf
