/*
 * Plain functions, with no state of their own, that work out strings for the signing dialog: a
 * proposed destination, the problems found in the page's values, and the HTML shown after a
 * signature. CheckSignPageProblems sorts its findings into hard ones, which stop the signature in
 * the dialog, and soft ones, which the user may accept; the two text functions then put the
 * heading in front. The disk is consulted only to see whether the source is a file.
 */
#include "signing/SignNames.h"

#include <QFile>
#include <QFileInfo>

namespace qrv::signing {

QString DefaultDestName(const QString& source, int kind, const QString& signedDir)
{
    if (source.isEmpty())
        return {};
    const QFileInfo fi(source);
    const QString name = fi.fileName();
    const QString dir = signedDir.isEmpty() ? fi.absolutePath() : signedDir;
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    // With no signed-files folder, "/doc/atto.pdf" becomes "/doc/atto.firmato.pdf" here and
    // "/doc/atto.pdf.p7m" for every other kind, -1 included. A PAdES source without a suffix just
    // gets ".firmato" at its end.
    if (kind == kSignPAdES) {
        const QString suffix = fi.suffix();
        if (suffix.isEmpty())
            return prefix + name + QStringLiteral(".firmato");
        const QString ext = QLatin1Char('.') + suffix;
        QString base = name;
        base.remove(ext, Qt::CaseInsensitive);
        return prefix + base + QStringLiteral(".firmato") + ext;
    }
    return prefix + name + QStringLiteral(".p7m");
}

// Source and certificate lines are appended with "\r" in front; the others are put before the text
// with "\r" behind, so the last of them tested is shown first. No kind and no time-stamp server
// together give the "Account" line, then the "tipologia di firma" line.
SignPageProblems CheckSignPageProblems(const SignPageInput& in)
{
    SignPageProblems p;
    QString& s = p.hard;
    if (in.source.isEmpty() || !QFileInfo(in.source).isFile())
        s += QStringLiteral("\rSelezionare un file da firmare;");
    if (in.kind < 0)
        s = QStringLiteral("Selezionare la tipologia di firma con cui firmare il file;\r") + s;
    if (in.timestamp && in.timestampKind < 0)
        s = QStringLiteral("Selezionare la tipologia di marcatura temporale che si vuole applicare;\r") + s;
    if (in.timestamp && in.tsa.ServerAddr.isEmpty())
        s = QStringLiteral("Account per marca temporale non impostata;\r") + s;
    if (in.timestamp && in.proxy.Enabled) {
        if (in.proxy.ServerAddr.isEmpty())
            s = QStringLiteral("Indirizzo Proxy per marca temporale non impostato;\r") + s;
        if (in.proxy.Port <= 0)
            s = QStringLiteral("Porta Proxy per marca temporale non impostato;\r") + s;
    }
    if (!in.certificate)
        s += QStringLiteral("\rSelezionare un certificato;");

    QString& w = p.soft;
    // An empty server address is already a hard problem, so its user and password are only looked
    // at once the address is set.
    if (in.timestamp && !in.tsa.ServerAddr.isEmpty()) {
        if (in.tsa.UserID.isEmpty())
            w = QStringLiteral("Account per marcatura temporale, User ID non impostato;\r") + w;
        if (in.tsa.UserPasswd.isEmpty())
            w = QStringLiteral("Account per marcatura temporale, password non impostata;\r") + w;
    }
    if (in.timestamp && in.proxy.Enabled) {
        if (in.proxy.UserID.isEmpty())
            w = QStringLiteral("Proxy per marcatura temporale, Utente ID non impostato;\r") + w;
        if (in.proxy.UserPasswd.isEmpty())
            w = QStringLiteral("Proxy per marcatura temporale, Password non impostata;\r") + w;
    }
    return p;
}

QString HardProblemsText(const SignPageProblems& p)
{
    return QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + p.hard;
}

QString SoftProblemsText(const SignPageProblems& p)
{
    return QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") + p.soft + QStringLiteral("\r") +
           QStringLiteral("Continuare comunque?");
}

QString SignResultHtml(const QString& source, const QString& destination, const QString& signer)
{
    QString html;
    html += QStringLiteral("<b><FONT size=\"13\">Operazione conclusa</b></FONT><br><br>");
    html += QStringLiteral("Il file <b>%1</b> è stato firmato correttamente.<br>").arg(source.toHtmlEscaped());
    html += QStringLiteral("<ul>");
    // The words "apridest" and "log" in the links are matched by the dialog's onLink, so both
    // places must change together.
    html += QStringLiteral("<li>Salvato in <a href=\"apridest\">%1</a>.</li>").arg(destination.toHtmlEscaped());
    html += QStringLiteral("<li>Firmato da <b>%1</b>.</li>").arg(signer.toHtmlEscaped());
    html += QStringLiteral("</ul>");
    html += QStringLiteral("<a href=\"log\">Mostra il log della verifica del certificato</a>");
    return html;
}

} // namespace qrv::signing
