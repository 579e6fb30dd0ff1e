/*
 * Fills an RTF template held in memory with the values of a Report. Fill walks the template from
 * band to band, sending the text around the bands to fillPlain without a row and the band's own
 * text once for each row. fillPlain replaces the markers and passes the values through Escape,
 * while the rest of the template is copied byte for byte. The first error stops the work and
 * leaves its reason in error.
 */
#include "register/print/RtfTemplate.h"

namespace qrv::rtf {

namespace {

constexpr const char* kOpen = "[#";
constexpr const char* kClose = "#]";

QString textOf(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Replaces the markers of one stretch of template (no band inside).
bool fillPlain(const QByteArray& part, const Report& report, const QVariantMap* row, QByteArray& out,
               QString& error)
{
    // pos stands just after the last replaced marker. Inserted values go straight to out and are
    // not searched again, so a "[#" inside a contract's text remains plain text.
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = part.indexOf(kOpen, pos);
        if (open < 0) {
            out += part.mid(pos);
            return true;
        }
        out += part.mid(pos, open - pos);
        // The search starts after the two opening characters; otherwise the "#]" within "[#]"
        // would count as the end of its own marker.
        const qsizetype close = part.indexOf(kClose, open + 2);
        if (close < 0) {
            error = QStringLiteral("segnaposto non chiuso");
            return false;
        }
        const QString name = QString::fromLatin1(part.mid(open + 2, close - open - 2)).trimmed();
        // The dot decides the kind of marker. "[#mtRTFReg.Numero#]" splits into table "mtRTFReg"
        // and field "NUMERO", while "[#Titolo#]" has no dot and is looked up as the variable
        // "TITOLO".
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            const QString table = name.left(dot);
            const QString field = name.mid(dot + 1).toUpper();
            // row is null outside a band, so a field there gets the same error as a field of
            // another table.
            if (!row || table.compare(report.table, Qt::CaseInsensitive) != 0) {
                error = QStringLiteral("campo fuori dall'elenco: %1").arg(name);
                return false;
            }
            // Tests for the key, not the value: a NULL field prints as empty, but a misspelt name
            // is an error.
            if (!row->contains(field)) {
                error = QStringLiteral("campo sconosciuto: %1").arg(name);
                return false;
            }
            out += Escape(textOf(row->value(field)));
        } else {
            const QString key = name.toUpper();
            if (!report.variables.contains(key)) {
                error = QStringLiteral("variabile sconosciuta: %1").arg(name);
                return false;
            }
            out += Escape(report.variables.value(key));
        }
        pos = close + 2;
    }
}

} // namespace

QByteArray Escape(const QString& value)
{
    QByteArray out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        switch (c) {
        case u'\\': out += "\\\\"; continue;
        case u'{': out += "\\{"; continue;
        case u'}': out += "\\}"; continue;
        case u'\t': out += "\\tab "; continue;
        case u'\r':
            // A CR LF pair counts as one line end: "A\r\nB" becomes "A\line B". A lone CR or LF
            // gives one \line as well.
            if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // The space closes the control word and is consumed by the RTF reader. Without it the
            // next letters would be read as part of the word.
            out += "\\line ";
            continue;
        case u'\n': out += "\\line "; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f)
            continue;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // \uN takes a signed 16-bit number; characters beyond the basic
        // plane arrive as their two surrogates, each written on its own.
        const int n = static_cast<int16_t>(c);
        out += "\\u" + QByteArray::number(n) + '?';
    }
    return out;
}

bool Fill(const QByteArray& templ, const Report& report, QByteArray& out, QString& error)
{
    // out grows as the template is read, so after a false result it may hold part of a document;
    // use it only when the result is true.
    out.clear();
    error.clear();
    // The opening tag stops at the space because the table name follows it; the closing tag is
    // matched whole.
    const QByteArray scanTag = "[#SCAN ";
    const QByteArray endTag = "[#ENDSCAN#]";
    qsizetype pos = 0;
    while (true) {
        const qsizetype scan = templ.indexOf(scanTag, pos);
        const qsizetype stray = templ.indexOf(endTag, pos);
        if (scan < 0) {
            if (stray >= 0) {
                error = QStringLiteral("fine elenco senza inizio");
                return false;
            }
            return fillPlain(templ.mid(pos), report, nullptr, out, error);
        }
        // An end tag before the next start belongs to no band. The check must precede fillPlain,
        // which would take ENDSCAN for an unknown variable.
        if (stray >= 0 && stray < scan) {
            error = QStringLiteral("fine elenco senza inizio");
            return false;
        }
        if (!fillPlain(templ.mid(pos, scan - pos), report, nullptr, out, error))
            return false;
        const qsizetype headEnd = templ.indexOf(kClose, scan);
        if (headEnd < 0) {
            error = QStringLiteral("segnaposto non chiuso");
            return false;
        }
        const QString table = QString::fromLatin1(templ.mid(scan + scanTag.size(), headEnd - scan - scanTag.size())).trimmed();
        if (table.compare(report.table, Qt::CaseInsensitive) != 0) {
            error = QStringLiteral("tabella sconosciuta: %1").arg(table);
            return false;
        }
        const qsizetype end = templ.indexOf(endTag, headEnd + 2);
        if (end < 0) {
            error = QStringLiteral("elenco non chiuso");
            return false;
        }
        const QByteArray band = templ.mid(headEnd + 2, end - headEnd - 2);
        if (band.contains(scanTag)) {
            error = QStringLiteral("elenchi annidati");
            return false;
        }
        // With no rows the band disappears from the output, and the markers inside it are not
        // checked.
        for (const QVariantMap& row : report.rows)
            if (!fillPlain(band, report, &row, out, error))
                return false;
        // Continues after the end tag, so a template may hold several bands; each goes through all
        // the rows again.
        pos = end + endTag.size();
    }
}

} // namespace qrv::rtf
