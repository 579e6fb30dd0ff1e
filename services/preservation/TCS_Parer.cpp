#include "services/preservation/TCS_Parer.h"

#include "core/settings/Deployment.h"
#include "core/util/Utils.h"
#include "core/util/Amounts.h"
#include "core/ui/UiSeams.h"
#include "core/util/vixXMLTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamReader>

namespace qrv {

namespace {

QString Bool(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

void ShowError(const QString& text)
{
    ui::messenger().ask(text, QStringLiteral("Error"), ui::Icon::Critical, ui::Buttons::Ok);
}

// A value of a form field's header: no line breaks, quotes as %22.
QByteArray HeaderValue(const QString& text)
{
    QByteArray v = text.toUtf8();
    v.replace('\r', "");
    v.replace('\n', "");
    v.replace('"', "%22");
    return v;
}

} // namespace

ParerSettings LoadParerSettings()
{
    const Deployment& d = Deployment::instance();
    const QString s = QLatin1String(Deployment::kSection);
    ParerSettings p;
    p.url = d.value(s, QStringLiteral("PARER_URL")).trimmed();
    p.userId = d.value(s, QStringLiteral("PARER_USER"));
    p.password = d.value(s, QStringLiteral("PARER_PASSWORD"));
    p.ambiente = d.value(s, QStringLiteral("PARER_AMBIENTE"));
    p.ente = d.value(s, QStringLiteral("PARER_ENTE"));
    p.struttura = d.value(s, QStringLiteral("PARER_STRUTTURA"));
    p.contraenti = d.value(s, QStringLiteral("PARER_CONTRAENTI"));
    return p;
}

QString ParerValore(double amount)
{
    return formatAmountPlain(amount);
}

QString ParerFormatoFile(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const QString ext = QFileInfo(name).suffix().toUpper();
    if (ext == QLatin1String("P7M")) {
        QString inner = GetDocumentFileExt(name);
        if (inner.startsWith(QLatin1Char('.')))
            inner.remove(0, 1);
        return inner.toUpper() + QStringLiteral(".P7M");
    }
    return ext;
}

QString ParerDate(const QDate& date)
{
    const QDate d = date.isValid() ? date : QDate(1899, 12, 30);
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

ParerOutcome ParseEsitoVersamento(const QByteArray& reply)
{
    ParerOutcome out;
    QXmlStreamReader xml(reply);
    // The root element: EsitoVersamento.
    while (!xml.atEnd() && !xml.isStartElement())
        xml.readNext();
    if (xml.hasError()) {
        out.parseError = xml.errorString();
        return out;
    }
    if (xml.atEnd() || xml.name() != QLatin1String("EsitoVersamento")) {
        // Read through to tell a document of another kind from one that is broken.
        while (!xml.atEnd())
            xml.readNext();
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            out.parseError = xml.errorString();
        else if (reply.trimmed().isEmpty() || xml.hasError())
            out.parseError = QStringLiteral("documento vuoto o incompleto");
        return out;
    }
    bool esitoGenerale = false;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("EsitoGenerale") || esitoGenerale) {
            xml.skipCurrentElement();
            continue;
        }
        esitoGenerale = true;
        while (xml.readNextStartElement()) {
            const QString name = xml.name().toString();
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            if (name == QLatin1String("CodiceEsito") && !out.found) {
                out.found = true;
                out.codiceEsito = text;
            } else if (name == QLatin1String("CodiceErrore")) {
                out.codiceErrore = text;
            } else if (name == QLatin1String("MessaggioErrore")) {
                out.messaggioErrore = text;
            }
        }
    }
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        out = ParerOutcome();
        out.parseError = xml.errorString();
        return out;
    }
    // Error code and message belong only to the outcomes that carry them.
    if (!out.found || (out.codiceEsito != QLatin1String("WARNING") && out.codiceEsito != QLatin1String("NEGATIVO"))) {
        out.codiceErrore.clear();
        out.messaggioErrore.clear();
    }
    return out;
}

TCS_Parer::TCS_Parer()
{
    WSUrl = LoadParerSettings().url;
}

TCS_Parer::~TCS_Parer() = default;

QString TCS_Parer::SipCopyPath() const
{
    return QDir(WorkDir).filePath(QFileInfo(FileContratto).fileName() + QStringLiteral(".parer.xml"));
}

bool TCS_Parer::BuildSIPXml(QByteArray& xml)
{
    xml.clear();
    if (WorkDir.isEmpty() || !QDir().mkpath(WorkDir))
        return false;
    const QString fileName = QFileInfo(FileContratto).fileName();
    TvixXMLTree tree(QString(), QString(), nullptr, QStringLiteral("1.0"), QStringLiteral("ISO-8859-1"));
    const auto add = [](TvixXMLNode* parent, const char* name, const QString& value = {}) {
        return parent->AddNode(QLatin1String(name), XmlEscape(value));
    };
    TvixXMLNode* ud = add(&tree, "UnitaDocumentaria");
    TvixXMLNode* intest = add(ud, "Intestazione");
    add(intest, "Versione", Version);
    TvixXMLNode* versatore = add(intest, "Versatore");
    add(versatore, "Ambiente", Ambiente);
    add(versatore, "Ente", Ente);
    add(versatore, "Struttura", Struttura);
    add(versatore, "UserID", UserID);
    TvixXMLNode* chiave = add(intest, "Chiave");
    add(chiave, "Numero", Numero);
    add(chiave, "Anno", QString::number(Anno));
    add(chiave, "TipoRegistro", TipoRegistro);
    add(intest, "TipologiaUnitaDocumentaria", TipologiaUnitaDocumentaria);
    TvixXMLNode* conf = add(ud, "Configurazione");
    add(conf, "TipoConservazione", TipoConservazione);
    add(conf, "ForzaAccettazione", Bool(ForzaAccettazione));
    add(conf, "ForzaConservazione", Bool(ForzaConservazione));
    add(conf, "ForzaCollegamento", Bool(ForzaCollegamento));
    add(conf, "SimulaSalvataggioDatiInDB", Bool(SimulaSalvataggioDatiInDB));
    TvixXMLNode* profilo = add(ud, "ProfiloUnitaDocumentaria");
    add(profilo, "Oggetto", Oggetto);
    add(profilo, "Data", ParerDate(Data));
    TvixXMLNode* datiSpecifici = add(ud, "DatiSpecifici");
    add(datiSpecifici, "VersioneDatiSpecifici", VersioneDatiSpecifici);
    add(datiSpecifici, "FormaContratto", FormaContratto);
    add(datiSpecifici, "NaturaAtto", NaturaAtto);
    add(datiSpecifici, "DataStipula", ParerDate(DataStipula));
    add(datiSpecifici, "LuogoStipula", LuogoStipula);
    add(datiSpecifici, "FirmatarioEnte", FirmatarioEnte);
    add(datiSpecifici, "FirmatarioEnteRuolo", FirmatarioEnteRuolo);
    add(datiSpecifici, "Contraenti", Contraenti);
    add(datiSpecifici, "Valore", ParerValore(Valore));
    add(datiSpecifici, "Registrazione", Registrazione);
    add(ud, "NumeroAllegati", QStringLiteral("0"));
    add(ud, "NumeroAnnessi", QStringLiteral("0"));
    add(ud, "NumeroAnnotazioni", QStringLiteral("0"));
    TvixXMLNode* doc = add(ud, "DocumentoPrincipale");
    add(doc, "IDDocumento", IDDocumento);
    add(doc, "TipoDocumento", QStringLiteral("CONTRATTO"));
    TvixXMLNode* struttura = add(doc, "StrutturaOriginale");
    add(struttura, "TipoStruttura", QStringLiteral("DocumentoGenerico"));
    TvixXMLNode* componenti = add(struttura, "Componenti");
    TvixXMLNode* comp = add(componenti, "Componente");
    add(comp, "ID", FormFileFieldName);
    add(comp, "OrdinePresentazione", QStringLiteral("1"));
    add(comp, "TipoComponente", QStringLiteral("Contenuto"));
    add(comp, "TipoSupportoComponente", QStringLiteral("FILE"));
    add(comp, "NomeComponente", fileName);
    add(comp, "FormatoFileVersato", ParerFormatoFile(fileName));
    add(comp, "UtilizzoDataFirmaPerRifTemp", QStringLiteral("false"));

    if (!tree.CreateDocument(SipCopyPath()))
        return false;
    // The copy names the contract and the depositor: its owner's only.
    QFile::setPermissions(SipCopyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!tree.Render(xml)) {
        xml.clear();
        return false;
    }
    return !xml.isEmpty();
}

QByteArray TCS_Parer::BuildForm(const QByteArray& xml, const QByteArray& fileBytes, const QByteArray& boundary) const
{
    QByteArray body;
    const auto field = [&](const char* name, const QByteArray& value, const QByteArray& contentType = {}) {
        body += "--" + boundary + "\r\n";
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n";
        if (!contentType.isEmpty())
            body += "Content-Type: " + contentType + "\r\n";
        body += "\r\n" + value + "\r\n";
    };
    field("VERSIONE", Version.toUtf8());
    field("LOGINNAME", UserID.toUtf8());
    field("PASSWORD", UserPwd.toUtf8());
    field("XMLSIP", xml, "application/xml; charset=ISO-8859-1");
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + HeaderValue(FormFileFieldName) + "\"; filename=\"" +
            HeaderValue(QFileInfo(FileContratto).fileName()) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += fileBytes;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

bool TCS_Parer::CheckAndSetupProxy()
{
    signing::CheckAndSetupProxy(http_, WSUrl);
    return http_.proxy().kind != signing::ProxySetup::Kind::None;
}

// How the post went out: whether all of it was sent, or it stalled first.
struct TCS_Parer::PostWatch {
    QElapsedTimer sinceMove;
    qint64 lastDone = -1;
    bool sent = false;
    bool stalled = false;
};

// One deposit, step by step: the last outcome is cleared; the address is
// checked (the depositor's password goes only to an https address that the
// installation has set) and the proxy applied; the contract's file is read
// and the request XML built, its copy kept in the work folder; the multipart
// post is made with the sender's own stall limit while the request goes
// out; the reply is read as the service's outcome. Failure cases: no
// address, or one that is not https, leaves the reason in TransportError; a
// file that cannot be opened or a request that cannot be built is shown in a
// box titled "Error"; a post that stalls while going out, or fails before it
// is sent, leaves its reason in TransportError; a post that fails once the
// whole request is sent sets OutcomeUnknown, as the service may have taken
// the deposit; a reply with no outcome is told by its HTTP status, or as a
// document that is not valid XML. True only for "POSITIVO" and "WARNING".
bool TCS_Parer::SendSync()
{
    clearOutcome();
    if (!addressAllowed())
        return false;
    CheckAndSetupProxy();
    QByteArray xml;
    QByteArray fileBytes;
    if (!readRequest(xml, fileBytes))
        return false;
    const signing::HttpsRequest req = buildPost(xml, fileBytes);
    serverResponse_.clear();
    if (OnStartUploadProgress)
        OnStartUploadProgress(fileBytes.size());
    PostWatch watch;
    const signing::HttpsResponse resp = post(req, watch);
    serverResponse_ = resp.body;
    readOutcome(resp, watch);
    if (OnEndUploadProgress)
        OnEndUploadProgress();
    if (!transportError_.isEmpty())
        return false;
    return codiceEsito_ == QLatin1String("POSITIVO") || codiceEsito_ == QLatin1String("WARNING");
}

void TCS_Parer::clearOutcome()
{
    transportError_.clear();
    outcomeUnknown_ = false;
    codiceEsito_.clear();
    codiceErrore_.clear();
    messaggioErrore_.clear();
}

// The depositor's password goes only to an https address that the
// installation has set.
bool TCS_Parer::addressAllowed()
{
    const QUrl url(WSUrl.trimmed());
    if (WSUrl.trimmed().isEmpty()) {
        transportError_ = QStringLiteral("L'indirizzo del servizio di conservazione non è impostato "
                                         "(PARER_URL nel file qrv-deploy.ini): l'invio non è possibile.");
        return false;
    }
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) {
        transportError_ = QStringLiteral("L'indirizzo del servizio di conservazione %1 non è un indirizzo https: "
                                         "le credenziali non vengono inviate su una connessione non cifrata.")
                              .arg(WSUrl);
        return false;
    }
    return true;
}

// The contract's file and the request XML. The request's copy
// (".parer.xml") stays in the work folder as the record of what was sent.
bool TCS_Parer::readRequest(QByteArray& xml, QByteArray& fileBytes)
{
    QFile file(FileContratto);
    if (FileContratto.isEmpty() || !QFileInfo(FileContratto).isFile() || !file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("Impossibile apreire il File Contratto."));
        return false;
    }
    if (!BuildSIPXml(xml)) {
        ShowError(QStringLiteral("Impossibile generare il File XML."));
        return false;
    }
    fileBytes = file.readAll();
    file.close();
    return true;
}

// The multipart post of the request XML and the file.
signing::HttpsRequest TCS_Parer::buildPost(const QByteArray& xml, const QByteArray& fileBytes) const
{
    const QByteArray boundary =
        "----qrv" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + "parer";
    signing::HttpsRequest req;
    req.url = WSUrl.trimmed();
    req.method = "POST";
    req.body = BuildForm(xml, fileBytes, boundary);
    req.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
    return req;
}

// The post. The stall limit is the sender's own: the client's would also
// run out while the service, with the whole request received, works on it.
// The outcome is a small XML document; the post may take as long as its
// bytes need on a slow line, never longer.
signing::HttpsResponse TCS_Parer::post(const signing::HttpsRequest& req, PostWatch& watch)
{
    const qint64 requestBytes = req.body.size();
    watch.sinceMove.start();
    http_.setStallTimeout(0);
    http_.setProgress([&](qint64 done, qint64 total) {
        if (done != watch.lastDone) {
            watch.lastDone = done;
            watch.sinceMove.restart();
        }
        if (done >= requestBytes) {
            watch.sent = true;
        } else if (StallSeconds > 0 && watch.sinceMove.elapsed() >= qint64(StallSeconds) * 1000) {
            watch.stalled = true;
            return false;
        }
        bool cancel = false;
        if (OnUploadProgress)
            OnUploadProgress(total > 0 ? total : -1, done, cancel);
        return true;  // the user never cancels the post
    });
    http_.setMaxReplyBytes(signing::kMaxSmallReply);
    http_.setTimeout(TimeoutSeconds > 0 ? TimeoutSeconds : signing::TransferSeconds(requestBytes));
    const signing::HttpsResponse resp = http_.perform(req);
    http_.setProgress(nullptr);
    return resp;
}

// The reply as the service's outcome, or the reason there is none.
void TCS_Parer::readOutcome(const signing::HttpsResponse& resp, const PostWatch& watch)
{
    if (!resp.ok && watch.stalled) {
        transportError_ = QStringLiteral("Invio al servizio di conservazione non riuscito: il trasferimento verso %1 "
                                         "si è fermato per più di %2 s.")
                              .arg(QUrl(WSUrl.trimmed()).host())
                              .arg(StallSeconds);
    } else if (!resp.ok && watch.sent) {
        // The service has the request: whether it took the deposit is not
        // known here.
        outcomeUnknown_ = true;
        transportError_ = QStringLiteral("Il contratto è stato trasmesso al servizio di conservazione, ma la risposta "
                                         "non è arrivata (%1). L'esito del versamento non è noto: verificare presso il "
                                         "servizio di conservazione se il versamento è stato acquisito prima di "
                                         "inviarlo di nuovo.")
                              .arg(resp.error);
    } else if (!resp.ok) {
        transportError_ = QStringLiteral("Invio al servizio di conservazione non riuscito: %1").arg(resp.error);
    } else {
        readEsito(resp);
    }
}

// The outcome in a reply that came: its codes, else its HTTP error or why
// it is not XML.
void TCS_Parer::readEsito(const signing::HttpsResponse& resp)
{
    const ParerOutcome o = ParseEsitoVersamento(serverResponse_);
    if (o.found) {
        codiceEsito_ = o.codiceEsito;
        codiceErrore_ = o.codiceErrore;
        messaggioErrore_ = o.messaggioErrore;
    } else if (resp.status < 200 || resp.status > 299) {
        transportError_ =
            QStringLiteral("Il servizio di conservazione ha risposto con l'errore HTTP %1.").arg(resp.status);
    } else if (!o.parseError.isEmpty()) {
        transportError_ = QStringLiteral("La risposta del servizio di conservazione non è un documento XML "
                                         "valido (%1).")
                              .arg(o.parseError);
    }
}

} // namespace qrv
