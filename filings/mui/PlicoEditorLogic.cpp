/*
 * Turns plain values about an envelope into what its editor shows: problem lines, control flags, a
 * result page, a signer's label and a portal address, plus a test for one kind of database error.
 * The functions share no state and do not call one another, so no order of calls is needed.
 * SignerLabel reads a file and SisterPortalUrl the deployment settings; the others work from their
 * arguments alone.
 */
#include "filings/mui/PlicoEditorLogic.h"

#include "core/settings/Deployment.h"
#include "core/db/FbError.h"
#include "signing/CryptoUtil.h"

#include <QFile>
#include <QUrl>

#include <openssl/cms.h>
#include <openssl/x509.h>

namespace qrv {

// The tests do not stop at the first problem, so the user sees them together: a number of 0 and an
// office of 0 with a valid user give the NR. INVIO and UFFICIO lines, in that order.
QStringList CheckPlicoLines(const PlicoCheckInput& in)
{
    QStringList lines;
    if (in.progr < 1)
        lines << QStringLiteral("NR. INVIO campo obligatorio");
    if (in.utenteId < 1)
        lines << QStringLiteral("UTENTE campo obligatorio");
    if (in.ufficioId < 1)
        lines << QStringLiteral("UFFICIO campo obligatorio");
    if (!in.pagamentoDisabilitato && in.bancaId < 1)
        lines << QStringLiteral("CONVENZIONE BANCARIA campo obligatorio");
    if (in.accettazionePec && in.pecUfficiale.trimmed().isEmpty())
        lines << QStringLiteral("E-mail (P.E.C.): campo obligatorio");
    if (in.integrazione) {
        if (in.codiceAttoRichiesta.trimmed().isEmpty())
            lines << QStringLiteral("CODICE RICHIESTA ATTO non impostato;");
        // The negated comparison refuses NaN along with zero and negative amounts.
        if (!(in.importoDebito > 0))
            lines << QStringLiteral("IMPORTO DEBITO non impostato correttamente;");
        if (in.importiAggiuntivi && !(in.importoNotifica > 0) && !(in.importoSanzioni > 0)
            && !(in.importoInteressi > 0))
            lines << QStringLiteral("IMPORTI AGGIUNTIVI non impostati;");
    } else if (in.stato == QLatin1String("C") && in.contratti == 0) {
        // State C alone demands a contract; an envelope in state B with none passes. A debt
        // supplement takes the branch above and is not asked for one.
        lines << QStringLiteral("Almeno un atto deve essere inserito nella richiesta;");
    }
    return lines;
}

PlicoControls RefreshControlsState(const QString& stato, const QString& tipo, bool fileStorageActive)
{
    PlicoControls c;
    c.integrazione = tipo == QLatin1String("I");
    c.caption = c.integrazione ? QStringLiteral("Plico M.U.I. - Integrazione debito")
                               : QStringLiteral("Plico M.U.I. - Registrazione");
    c.ricevutaPage = fileStorageActive;
    c.modificaVisible = !fileStorageActive;
    // State B opens the envelope to editing; another state, an empty one included, locks the data
    // and turns the commands off.
    const bool bozza = stato == QLatin1String("B");
    c.creaPlico = bozza;
    c.contrattiToolbar = bozza;
    c.datiBloccati = !bozza;
    return c;
}

QString EsitoHtml(const QString& xml, const QString& xmlSigned, const QString& subject, const QString& portal)
{
    auto esc = [](const QString& s) { return signing::HtmlEscape(s); };
    QString h = QStringLiteral("<b><FONT size=\"13\">Creazione Plico XML conclusa con successo.</b></FONT><br><br>");
    h += QStringLiteral("<ul>");
    h += QStringLiteral("<li>Il plico xml non firmato è stato salvato in <a href=\"apridest\">%1</a>.</li>").arg(esc(xml));
    if (!xmlSigned.isEmpty()) {
        h += QStringLiteral("<li>Il plico xml firmato digitalmente è stato salvato in <a href=\"apridest1\">%1</a>.</li>")
                 .arg(esc(xmlSigned));
        h += QStringLiteral("<li>Firmato da <b>%1</b>.</li>").arg(esc(subject));
    }
    h += QStringLiteral("</ul>");
    h += QStringLiteral("<br>");
    h += QStringLiteral("Fare clic sui link per aprire la cartella in cui sono depositati i file.<br>Per ritornare "
                        "nella sezione di compilazione del plico fare clic <a href=\"back\">QUI</a>");
    h += QStringLiteral("<br><br>");
    h += QStringLiteral("Per accedere al portale sister e trasmettre il plico fare clic a questo indirizzo "
                        "<a href=\"sister\">%1</a>.")
             .arg(esc(portal));
    return h;
}

QString SignerLabel(const QString& p7mPath)
{
    QFile f(p7mPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray der = f.readAll();
    // d2i_CMS_ContentInfo moves the pointer it is given, so it gets this separate one, and der
    // must stay alive while it parses.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, der.size());
    if (!cms)
        return {};
    QString label;
    // CMS_get1_certs hands over a stack that must be freed here, while the signer infos belong to
    // cms, so the label is finished before cms is freed.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (certs && infos && sk_CMS_SignerInfo_num(infos) > 0) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* cert = sk_X509_value(certs, i);
            // Zero means that the certificate is the first signer's; other certificates carried in
            // the file are passed over.
            if (CMS_SignerInfo_cert_cmp(si, cert) == 0) {
                label = signing::SubjectCN(cert);
                const QString org = signing::SubjectO(cert);
                if (!org.isEmpty())
                    label += QStringLiteral(" (") + org + QLatin1Char(')');
                break;
            }
        }
    }
    if (certs)
        sk_X509_pop_free(certs, X509_free);
    CMS_ContentInfo_free(cms);
    return label;
}

QString SisterPortalUrl()
{
    const QString url = Deployment::instance().value(QString::fromLatin1(Deployment::kSection),
                                                     QStringLiteral("SISTER_URL"));
    const QUrl u(url.trimmed());
    // An empty setting or another scheme falls through to the public address.
    if (u.isValid() && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http")))
        return u.toString();
    return QStringLiteral("https://sister.agenziaentrate.gov.it");
}

bool IsProgrDuplicate(const std::exception& error)
{
    const auto* fb = dynamic_cast<const db::FbError*>(&error);
    // Both tests are needed, since a duplicate on another key must not be taken for a used sending
    // number.
    return fb && fb->isDuplicateKey() && fb->message().contains(QStringLiteral("UQ_PLICHI_MUI_PROGR"), Qt::CaseInsensitive);
}

} // namespace qrv
