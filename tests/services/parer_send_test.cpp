// The preservation sender against a local HTTPS server that reads the
// multipart form as the service does: the fields and their order, the SIP
// and its element order, the file; each outcome the service gives and what
// the dialog shows for it; no password towards an address that is not https
// or not set; the proxy tunnel; the work copies removed.

#include "signing/SigningFixtures.h"

#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/settings/Deployment.h"
#include "core/Globals.h"
#include "core/settings/LocalSettings.h"
#include "core/dm/Tdm.h"
#include "register/contratti_fixture.h"
#include "services/preservation/TCS_Parer.h"
#include "services/preservation/TdlgParerSend.h"
#include "signing/HttpsClient.h"
#include "support/Screenshot.h"
#include "support/TdmEnv.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <mutex>

using namespace qrv;
using namespace sigtest;

namespace {

// Sends a contract from the dialog to a local service and checks both sides: the form the service
// took and the boxes the user saw. The fixture prepares the contract row, the file and a
// deployment file that names the service's address. A test sets the reply with Service::answer,
// calls send, then reads the parts with received. Service::handle splits the form with
// ParseMultipart on the server's side, so reply and parts are shared under one mutex. ElementPaths
// and ElementText then read the SIP for its order and values. Tests of silent, plain or proxied
// services write another address first.
struct Part {
    QByteArray name;
    // Empty for the plain fields; set for a part whose header carries a file name.
    QByteArray filename;
    QByteArray contentType;
    QByteArray body;
};

// The parts of a multipart/form-data body, in order; empty when the body
// does not follow the boundary of the header.
std::vector<Part> ParseMultipart(const QByteArray& body, const QByteArray& contentType)
{
    std::vector<Part> parts;
    const int b = contentType.indexOf("boundary=");
    if (b < 0)
        return parts;
    // The 9 skips "boundary=". The rest of the header is taken as it is, so the boundary must be
    // its last parameter and stand without quotes.
    const QByteArray delim = "--" + contentType.mid(b + 9).trimmed();
    // The first delimiter must open the body; text in front of it counts as malformed.
    if (!body.startsWith(delim + "\r\n"))
        return parts;
    qsizetype pos = delim.size() + 2;
    for (;;) {
        // The line break before a delimiter belongs to the delimiter, not to the part. A file that
        // itself ends in a line break thus keeps it.
        const qsizetype next = body.indexOf("\r\n" + delim, pos);
        // No further delimiter means the form was cut short; the parts found so far are dropped
        // too, so a test cannot pass on half a form.
        if (next < 0)
            return {};
        const QByteArray raw = body.mid(pos, next - pos);
        // The first blank line ends the part's headers; later ones belong to the content.
        const qsizetype he = raw.indexOf("\r\n\r\n");
        if (he < 0)
            return {};
        Part p;
        // Split at the line feed; trimmed() below takes off the carriage return.
        for (const QByteArray& line : raw.left(he).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                const auto attr = [&l](const QByteArray& key) {
                    // Takes the first hit, and name=" also occurs inside filename=", so name has
                    // to come first in the header. From form-data; name="ID1"; filename="a.p7m"
                    // the two calls give ID1 and a.p7m.
                    const int k = l.indexOf(key + "=\"");
                    if (k < 0)
                        return QByteArray();
                    const int s = k + key.size() + 2;
                    return l.mid(s, l.indexOf('"', s) - s);
                };
                p.name = attr("name");
                p.filename = attr("filename");
            } else if (l.toLower().startsWith("content-type:")) {
                // 13 is the length of "content-type:".
                p.contentType = l.mid(13).trimmed();
            }
        }
        // Skips the four bytes of the blank line; everything after it is content, byte for byte.
        p.body = raw.mid(he + 4);
        parts.push_back(p);
        // Steps over the line break and the delimiter, to the two bytes that tell whether another
        // part follows.
        pos = next + 2 + delim.size();
        // Two dashes close the form. Just one line break may follow; anything more makes the whole
        // form invalid.
        if (body.mid(pos, 2) == "--")
            return body.mid(pos) == "--\r\n" ? parts : std::vector<Part>{};
        if (body.mid(pos, 2) != "\r\n")
            return {};
        pos += 2;
    }
}

// The element paths of an XML document in document order ("A/B/C").
QStringList ElementPaths(const QByteArray& xml, QString* error = nullptr)
{
    QStringList out, stack;
    QXmlStreamReader r(xml);
    // atEnd() also becomes true on a parse error, so broken XML ends the loop and leaves the paths
    // read up to there.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            stack << r.name().toString();
            // Written when an element opens, so parents come before their children:
            // <A><B/><C/></A> gives A, A/B, A/C.
            out << stack.join('/');
        } else if (r.isEndElement()) {
            stack.removeLast();
        }
    }
    // An empty string reports a well-formed document, which tells a short list from one cut off by
    // an error.
    if (error)
        *error = r.hasError() ? r.errorString() : QString();
    return out;
}

// Returns the text of the first element at the path, and suits elements without children. An
// absent element gives "<missing>", so it cannot pass for one that is present but empty.
QString ElementText(const QByteArray& xml, const QString& path)
{
    QStringList stack;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            stack << r.name().toString();
            if (stack.join('/') == path)
                return r.readElementText();
        } else if (r.isEndElement()) {
            stack.removeLast();
        }
    }
    return QStringLiteral("<missing>");
}

// Compared as a whole with ElementPaths, so an element that is missing, added, repeated or moved
// fails the test. A new element in the SIP has to be entered here at its exact place.
const QStringList kSipOrder = {
    "UnitaDocumentaria",
    "UnitaDocumentaria/Intestazione",
    "UnitaDocumentaria/Intestazione/Versione",
    "UnitaDocumentaria/Intestazione/Versatore",
    "UnitaDocumentaria/Intestazione/Versatore/Ambiente",
    "UnitaDocumentaria/Intestazione/Versatore/Ente",
    "UnitaDocumentaria/Intestazione/Versatore/Struttura",
    "UnitaDocumentaria/Intestazione/Versatore/UserID",
    "UnitaDocumentaria/Intestazione/Chiave",
    "UnitaDocumentaria/Intestazione/Chiave/Numero",
    "UnitaDocumentaria/Intestazione/Chiave/Anno",
    "UnitaDocumentaria/Intestazione/Chiave/TipoRegistro",
    "UnitaDocumentaria/Intestazione/TipologiaUnitaDocumentaria",
    "UnitaDocumentaria/Configurazione",
    "UnitaDocumentaria/Configurazione/TipoConservazione",
    "UnitaDocumentaria/Configurazione/ForzaAccettazione",
    "UnitaDocumentaria/Configurazione/ForzaConservazione",
    "UnitaDocumentaria/Configurazione/ForzaCollegamento",
    "UnitaDocumentaria/Configurazione/SimulaSalvataggioDatiInDB",
    "UnitaDocumentaria/ProfiloUnitaDocumentaria",
    "UnitaDocumentaria/ProfiloUnitaDocumentaria/Oggetto",
    "UnitaDocumentaria/ProfiloUnitaDocumentaria/Data",
    "UnitaDocumentaria/DatiSpecifici",
    "UnitaDocumentaria/DatiSpecifici/VersioneDatiSpecifici",
    "UnitaDocumentaria/DatiSpecifici/FormaContratto",
    "UnitaDocumentaria/DatiSpecifici/NaturaAtto",
    "UnitaDocumentaria/DatiSpecifici/DataStipula",
    "UnitaDocumentaria/DatiSpecifici/LuogoStipula",
    "UnitaDocumentaria/DatiSpecifici/FirmatarioEnte",
    "UnitaDocumentaria/DatiSpecifici/FirmatarioEnteRuolo",
    "UnitaDocumentaria/DatiSpecifici/Contraenti",
    "UnitaDocumentaria/DatiSpecifici/Valore",
    "UnitaDocumentaria/DatiSpecifici/Registrazione",
    "UnitaDocumentaria/NumeroAllegati",
    "UnitaDocumentaria/NumeroAnnessi",
    "UnitaDocumentaria/NumeroAnnotazioni",
    "UnitaDocumentaria/DocumentoPrincipale",
    "UnitaDocumentaria/DocumentoPrincipale/IDDocumento",
    "UnitaDocumentaria/DocumentoPrincipale/TipoDocumento",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/TipoStruttura",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/ID",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/OrdinePresentazione",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/TipoComponente",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/TipoSupportoComponente",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/NomeComponente",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/FormatoFileVersato",
    "UnitaDocumentaria/DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/UtilizzoDataFirmaPerRifTemp",
};

// Joins the boxes into one line for failure messages, since a wrong count alone would not say
// which box appeared.
std::string Texts(const std::vector<ui::ShownMessage>& shown)
{
    QStringList out;
    for (const auto& m : shown)
        out << m.title + ": " + m.text;
    return out.join(" | ").toStdString();
}

// Declares the encoding but converts nothing: the caller must pass inner already in those bytes.
QByteArray Esito(const QByteArray& encoding, const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n<EsitoVersamento><Versione>1.3</Versione>" + inner +
           "</EsitoVersamento>";
}

// What the local service answers next, and what it received.
struct Service {
    // Guards the members below, which the server's handler writes while the test reads or prepares
    // them.
    std::mutex m;
    // Stays in place until answer() replaces it, so repeated requests get the same reply.
    HttpReply reply;
    std::vector<Part> parts;
    QByteArray contentType;

    HttpReply handle(const HttpRequestSeen& r)
    {
        std::lock_guard l(m);
        contentType = r.header("Content-Type");
        // A request with another method or path leaves no parts, so a wrong address shows up as a
        // wrong count in received().
        parts = r.requestLine.startsWith("POST /sacer/VersamentoSync ") ? ParseMultipart(r.body, contentType)
                                                                        : std::vector<Part>{};
        return reply;
    }
    void answer(int status, const QByteArray& body, const QByteArray& type = "application/xml")
    {
        std::lock_guard l(m);
        // Starts from a fresh reply, so a delay set for an earlier case does not carry over. A
        // test that wants a delay must set it after this call.
        reply = HttpReply{};
        reply.status = status;
        reply.body = body;
        reply.contentType = type;
    }
};

// A service on 127.0.0.1 that never answers: it takes the whole request
// (or, with readLimit, only its first bytes and then reads no more), stays
// silent for silenceMs and closes the connection.
std::unique_ptr<LocalHttpServer> AnswerlessService(const Pki& pki, int silenceMs, qint64 readLimit = -1)
{
    auto server = std::make_unique<LocalHttpServer>(
        [silenceMs](const HttpRequestSeen&) {
            HttpReply silence;
            silence.kind = HttpReply::Silent;
            silence.delayMs = silenceMs;
            return silence;
        },
        pki.serverCertFile, pki.serverKeyFile);
    // The default -1 sets no limit, so the request is read to its end before the silence.
    if (readLimit >= 0)
        server->stallAfter(readLimit, silenceMs);
    return server;
}

// The request body's bytes the server took in its last request (-1: none).
qint64 LastBodyBytes(LocalHttpServer& server)
{
    // The -1 keeps "no request came" apart from a request with an empty body.
    const auto seen = server.requests();
    return seen.empty() ? -1 : seen.back().body.size();
}

// Gives each test its own database, service and contract; the certificates in pki come from the
// base class.
class ParerSendTest : public PkiSuite {
protected:
    void SetUp() override
    {
        env = std::make_unique<test::TdmEnv>();
        env->loginAs("A");
        // The handler captures the fixture and uses service, so the server must be gone before
        // service is destroyed.
        server = std::make_unique<LocalHttpServer>([this](const HttpRequestSeen& r) { return service.handle(r); },
                                                   pki->serverCertFile, pki->serverKeyFile);
        signing::SetDefaultCaFile(pki->caFile);
        // Needs the running server, because its port is part of the address.
        writeDeployment(server->url(QLatin1String(kParerPath)));
        LocalSettings = TLocalSettings{};
        LocalSettings.Directory.FileTempDir = env->folder() + "/tmp";
        QDir().mkpath(LocalSettings.Directory.FileTempDir);

        const int segretario = test::insertSoggetto("F", "VERDI", {{"NOME", "ANNA"}});
        test::ContrattoRow row;
        row.numero = "000123";
        row.anno = 2024;
        // Carries & and <>, which must be escaped in the SIP and come back unchanged.
        row.oggetto = "Lavori di manutenzione & <urgenti>";
        row.data = QDate(2024, 5, 6);
        contrattoId = test::insertContratto(row);
        // Amount and secretary feed Valore and FirmatarioEnte in the SIP.
        db::Query::exec(dm->Database, dm->Transaction,
                        "update CONTRATTI set IMPONIBILE_CONTRATTO = 1234.5, SEGRETARIO_ID = :S where CONTRATTO_ID = :C",
                        {{"S", segretario}, {"C", contrattoId}});
        // Becomes LuogoStipula.
        test::setConf("CITTA", "BOLOGNA");
        // The year's document archive, as after the login.
        ASSERT_TRUE(dm->FileStorage->ConnectYear(2024));
        // Makes the contract the current row, which is what the dialog is given in send().
        ASSERT_TRUE(dm->ContrattiOpenByID(contrattoId));

        // Lies in the temporary folder, so ShowParerSend treats it as a work copy.
        file = LocalSettings.Directory.FileTempDir + "/contratto.pdf.p7m";
        // The explicit length is needed because the text holds a zero byte: 16 characters, 4
        // binary bytes and the literal's own terminator make 21. Repeated 200 times that is 4200
        // bytes, which would not survive being handled as text.
        fileBytes = QByteArray("%PDF-1.4 firmato\0\x01\x02\xff", 21).repeated(200);
        WriteFile(file, fileBytes);
    }

    void TearDown() override
    {
        // A static hook: limits set by one test would otherwise hold in the next.
        TdlgParerSend::PrepareParer = nullptr;
        signing::SetDefaultCaFile({});
        // Stops the server before the environment, whose folder and database the tests used with
        // it.
        server.reset();
        env.reset();
        Deployment::instance().load({});
    }

    void writeDeployment(const QString& url)
    {
        // The same file each time, so a later call in a test replaces the service address set by
        // SetUp.
        const QString path = env->folder() + "/deploy.ini";
        // The & in the password shows whether the form sends it unchanged.
        WriteFile(path, ("[DEPLOY]\r\nCIPHER_KEY=739154826037\r\nPARER_URL=" + url +
                         "\r\nPARER_USER=versatore\r\nPARER_PASSWORD=s3gr&to\r\nPARER_AMBIENTE=PARER\r\n"
                         "PARER_ENTE=COMUNE_PROVA\r\nPARER_STRUTTURA=SEGRETERIA\r\nPARER_CONTRAENTI=IMPRESA ROSSI SRL\r\n")
                            .toUtf8());
        Deployment::instance().load(path);
    }

    // Presses "Invia in conservazione..." and returns the boxes shown.
    std::vector<ui::ShownMessage> send()
    {
        // Leaves only the boxes of this click in the result.
        env->ui.clear();
        TdlgParerSend dlg(dm->ContrattiDataSet(), file);
        // Returns when the post is over, so the state can be checked directly after it.
        dlg.bSendClick();
        // Checked for every outcome, failures included: the dialog must be usable again
        // afterwards.
        EXPECT_FALSE(dlg.SendActive());
        EXPECT_TRUE(dlg.bSend->isEnabled());
        EXPECT_TRUE(dlg.bClose->isEnabled());
        return env->ui.shown;
    }

    std::vector<Part> received()
    {
        std::lock_guard l(service.m);
        // Returns a copy, so the caller can read it after the lock is released.
        return service.parts;
    }

    std::unique_ptr<test::TdmEnv> env;
    Service service;
    std::unique_ptr<LocalHttpServer> server;
    int contrattoId = 0;
    QString file;
    QByteArray fileBytes;
};

} // namespace

TEST(ParerValues, FormatsOfTheRequest)
{
    EXPECT_EQ(ParerValore(1234.5), "1234.50");
    EXPECT_EQ(ParerValore(0), "0.00");
    // The third decimal rounds up: .005 becomes .01.
    EXPECT_EQ(ParerValore(1234567.005), "1234567.01");
    struct {
        const char* file;
        const char* format;
    } formats[] = {{"contratto.pdf.p7m", "PDF.P7M"},
                   {"/tmp/x/atto.pdf.p7m.p7m", "PDF.P7M"},
                   {"atto.xml", "XML"},
                   {"contratto.pdf", "PDF"},
                   {"Atto.Doc.P7M", "DOC.P7M"}};
    // The folder is dropped, the result is in capitals, and repeated signatures count once:
    // atto.pdf.p7m.p7m gives PDF.P7M just like a single .p7m.
    for (const auto& f : formats)
        EXPECT_EQ(ParerFormatoFile(f.file), f.format) << f.file;
    // A null date becomes day zero of OLE dates instead of an empty text.
    EXPECT_EQ(ParerDate(QDate()), "1899-12-30");
    EXPECT_EQ(ParerDate(QDate(2024, 1, 9)), "2024-01-09");
}

TEST(ParerOutcome, RepliesAsTheServiceSendsThem)
{
    // ISO-8859-1 bytes of "Attività già versata".
    const QByteArray latin1Message = QByteArray("Attivit\xe0 gi\xe0 versata");
    struct Case {
        const char* what;
        QByteArray reply;
        // False both for readable XML without an outcome and for a broken reply; parseError tells
        // the two apart.
        bool found;
        QString esito, errore, messaggio;
        bool parseError;
    } cases[] = {
        {"positive", Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"), true,
         "POSITIVO", "", "", false},
        {"warning, UTF-8",
         Esito("UTF-8", "<EsitoGenerale><CodiceEsito>WARNING</CodiceEsito><CodiceErrore>UD-002</CodiceErrore>"
                        "<MessaggioErrore>Unit\xc3\xa0 gi\xc3\xa0 presente</MessaggioErrore></EsitoGenerale>"),
         true, "WARNING", "UD-002", QString::fromUtf8("Unità già presente"), false},
        {"negative, ISO-8859-1",
         Esito("ISO-8859-1", "<EsitoGenerale><CodiceEsito>NEGATIVO</CodiceEsito><CodiceErrore>SERVIZI-001"
                             "</CodiceErrore><MessaggioErrore>" + latin1Message + "</MessaggioErrore></EsitoGenerale>"),
         true, "NEGATIVO", "SERVIZI-001", QString::fromUtf8("Attività già versata"), false},
        {"positive carries no error text",
         Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito><CodiceErrore>X</CodiceErrore>"
                        "</EsitoGenerale>"),
         true, "POSITIVO", "", "", false},
        {"outcome after a large block",
         Esito("UTF-8", "<Dettagli>" + QByteArray("<Riga>testo</Riga>").repeated(20000) +
                            "</Dettagli><EsitoGenerale><Altro/><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"),
         true, "POSITIVO", "", "", false},
        {"no EsitoGenerale", Esito("UTF-8", "<Altro/>"), false, "", "", "", false},
        {"other root", "<?xml version=\"1.0\"?><Errore>x</Errore>", false, "", "", "", false},
        {"not XML", "Service Temporarily Unavailable", false, "", "", "", true},
        {"broken XML", Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito>"), false, "", "", "", true},
    };
    // Among the cases, a positive outcome drops the error code sent with it, and the large block
    // puts 20000 x 18 = 360000 bytes in front of the outcome. An outcome read before the XML
    // breaks off does not count as found.
    for (const Case& c : cases) {
        const ParerOutcome o = ParseEsitoVersamento(c.reply);
        EXPECT_EQ(o.found, c.found) << c.what;
        EXPECT_EQ(o.codiceEsito, c.esito) << c.what;
        EXPECT_EQ(o.codiceErrore, c.errore) << c.what;
        EXPECT_EQ(o.messaggioErrore, c.messaggio) << c.what;
        // Compares just whether there is an error text, not its wording.
        EXPECT_EQ(!o.parseError.isEmpty(), c.parseError) << c.what << " " << o.parseError.toStdString();
    }
}

TEST_F(ParerSendTest, FormAndSipReachTheServiceAsItReadsThem)
{
    service.answer(200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"));
    const auto shown = send();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "POSITIVO");
    EXPECT_EQ(shown[0].title, "Ok");

    const std::vector<Part> parts = received();
    // ASSERT, because the lines below index the parts. Five are expected: four fields and the
    // file.
    ASSERT_EQ(parts.size(), 5u) << service.contentType.toStdString();
    const char* names[] = {"VERSIONE", "LOGINNAME", "PASSWORD", "XMLSIP", "ID1"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(parts[i].name, names[i]);
    EXPECT_EQ(parts[0].body, "1.3");
    EXPECT_EQ(parts[1].body, "versatore");
    EXPECT_EQ(parts[2].body, "s3gr&to");
    EXPECT_EQ(parts[4].filename, "contratto.pdf.p7m");
    // Byte for byte, including the zero and ff bytes of the fixture's content.
    EXPECT_EQ(parts[4].body, fileBytes);

    // The SIP: declared ISO-8859-1, the elements in their order, the values
    // of the contract, the authority and the depositor.
    const QByteArray sip = parts[3].body;
    EXPECT_TRUE(sip.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")) << sip.left(80).toStdString();
    QString error;
    // The error is filled by the same call and checked next, so a list that matches but ends in
    // broken XML fails as well.
    EXPECT_EQ(ElementPaths(sip, &error), kSipOrder);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    const QString ud = "UnitaDocumentaria/";
    const QString comp = ud + "DocumentoPrincipale/StrutturaOriginale/Componenti/Componente/";
    // Expected values and where they come from: the contract row of SetUp, the deployment file,
    // the city setting, and constants of the sender. FirmatarioEnte joins surname and first name,
    // and the component's ID1 repeats the name of the form part that carries the file.
    const std::vector<std::pair<QString, QString>> values = {
        {ud + "Intestazione/Versione", "1.3"},
        {ud + "Intestazione/Versatore/Ambiente", "PARER"},
        {ud + "Intestazione/Versatore/Ente", "COMUNE_PROVA"},
        {ud + "Intestazione/Versatore/Struttura", "SEGRETERIA"},
        {ud + "Intestazione/Versatore/UserID", "versatore"},
        {ud + "Intestazione/Chiave/Numero", "000123"},
        {ud + "Intestazione/Chiave/Anno", "2024"},
        {ud + "Intestazione/Chiave/TipoRegistro", "CONTRATTI"},
        {ud + "Intestazione/TipologiaUnitaDocumentaria", "CONTRATTO"},
        {ud + "Configurazione/TipoConservazione", "SOSTITUTIVA"},
        {ud + "Configurazione/ForzaAccettazione", "false"},
        {ud + "Configurazione/ForzaConservazione", "true"},
        {ud + "Configurazione/ForzaCollegamento", "false"},
        {ud + "Configurazione/SimulaSalvataggioDatiInDB", "false"},
        {ud + "ProfiloUnitaDocumentaria/Oggetto", "Lavori di manutenzione & <urgenti>"},
        {ud + "ProfiloUnitaDocumentaria/Data", "2024-05-06"},
        {ud + "DatiSpecifici/VersioneDatiSpecifici", "1.0"},
        {ud + "DatiSpecifici/FormaContratto", "Forma pubblica amministrativa"},
        {ud + "DatiSpecifici/NaturaAtto", "Appalto"},
        {ud + "DatiSpecifici/DataStipula", "2024-05-06"},
        {ud + "DatiSpecifici/LuogoStipula", "BOLOGNA"},
        {ud + "DatiSpecifici/FirmatarioEnte", "VERDI ANNA"},
        {ud + "DatiSpecifici/FirmatarioEnteRuolo", "SEGRETARIO COMUNALE"},
        {ud + "DatiSpecifici/Contraenti", "IMPRESA ROSSI SRL"},
        {ud + "DatiSpecifici/Valore", "1234.50"},
        {ud + "DatiSpecifici/Registrazione", "SI"},
        {ud + "NumeroAllegati", "0"},
        {ud + "DocumentoPrincipale/IDDocumento", QString::number(contrattoId)},
        {ud + "DocumentoPrincipale/TipoDocumento", "CONTRATTO"},
        {ud + "DocumentoPrincipale/StrutturaOriginale/TipoStruttura", "DocumentoGenerico"},
        {comp + "ID", "ID1"},
        {comp + "OrdinePresentazione", "1"},
        {comp + "TipoComponente", "Contenuto"},
        {comp + "TipoSupportoComponente", "FILE"},
        {comp + "NomeComponente", "contratto.pdf.p7m"},
        {comp + "FormatoFileVersato", "PDF.P7M"},
        {comp + "UtilizzoDataFirmaPerRifTemp", "false"},
    };
    // A missing element is reported as "<missing>" together with its path.
    for (const auto& [path, value] : values)
        EXPECT_EQ(ElementText(sip, path), value) << path.toStdString();
    // No password in the SIP; the copy of the request stays as the record of
    // what was sent, its owner's only.
    EXPECT_FALSE(sip.contains("s3gr")) << "the password belongs to the form only";
    // The copy goes under the application folder, not into the temporary folder set in SetUp; its
    // name is the sent file's name plus ".parer.xml".
    const QString copy = ApplicationDir + "LocalDirectoryTemp/contratto.pdf.p7m.parer.xml";
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), sip);
    // Masks out the owner's bits, so the comparison with an empty set fails if group or others may
    // read or write.
    EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                          QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

TEST_F(ParerSendTest, EachOutcomeAndWhatTheDialogShows)
{
    const QByteArray latin1 = "Attivit\xe0 non consentita";
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        // In the order the dialog shows them: the outcome first, then the box with code and
        // message when the service sent them. WARNING counts as accepted, with title Ok, but still
        // shows its reason.
        std::vector<std::pair<QString, QString>> boxes;  // text, title
    } cases[] = {
        {"POSITIVO", 200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"),
         {{"POSITIVO", "Ok"}}},
        {"WARNING with its code", 200,
         Esito("UTF-8", "<EsitoGenerale><CodiceEsito>WARNING</CodiceEsito><CodiceErrore>UD-002-001</CodiceErrore>"
                        "<MessaggioErrore>Unit\xc3\xa0 gi\xc3\xa0 presente</MessaggioErrore></EsitoGenerale>"),
         {{"WARNING", "Ok"},
          {QString::fromUtf8("CodiceErrore: UD-002-001\rCodiceMessaggio: Unità già presente"), "Messaggio di errore"}}},
        {"NEGATIVO in ISO-8859-1", 200,
         Esito("ISO-8859-1", "<EsitoGenerale><CodiceEsito>NEGATIVO</CodiceEsito><CodiceErrore>SERVIZI-USR-001"
                             "</CodiceErrore><MessaggioErrore>" + latin1 + "</MessaggioErrore></EsitoGenerale>"),
         {{"NEGATIVO", "Error"},
          {QString::fromUtf8("CodiceErrore: SERVIZI-USR-001\rCodiceMessaggio: Attività non consentita"),
           "Messaggio di errore"}}},
        {"NEGATIVO without code", 200,
         Esito("UTF-8", "<EsitoGenerale><CodiceEsito>NEGATIVO</CodiceEsito></EsitoGenerale>"), {{"NEGATIVO", "Error"}}},
        {"no outcome in the reply", 200, Esito("UTF-8", "<Altro/>"), {{"", "Error"}}},
    };
    // One service and one contract serve all cases; answer() replaces the reply and send() opens a
    // new dialog each time.
    for (const Case& c : cases) {
        service.answer(c.status, c.body);
        const auto shown = send();
        // Stops here on a wrong count, since the loop reads both lists with the same index.
        ASSERT_EQ(shown.size(), c.boxes.size()) << c.what << ": " << Texts(shown);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].text, c.boxes[i].first) << c.what;
            EXPECT_EQ(shown[i].title, c.boxes[i].second) << c.what;
        }
    }
}

TEST_F(ParerSendTest, FailuresOfThePostAreReportedInItalianWithTheirReason)
{
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        // A part of the text only; the wording around it is free to change.
        const char* expected;
    } cases[] = {
        {"HTTP error", 500, "<html><body>Internal error</body></html>", "errore HTTP 500"},
        {"reply that is not XML", 200, "Servizio non disponibile", "non è un documento XML valido"},
    };
    for (const Case& c : cases) {
        // The second case has status 200, so it gets past the HTTP check and fails when the reply
        // is parsed.
        service.answer(c.status, c.body, "text/html");
        const auto shown = send();
        ASSERT_EQ(shown.size(), 1u) << c.what << ": " << Texts(shown);
        EXPECT_EQ(shown[0].title, "Attenzione") << c.what;
        EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8(c.expected))) << shown[0].text.toStdString();
    }

    // A server whose certificate the workstation does not trust.
    signing::SetDefaultCaFile({});
    service.answer(200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"));
    auto shown = send();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains("certificato")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.startsWith("Invio al servizio di conservazione non riuscito"));

    // The file to send is gone: the two boxes of the sender.
    signing::SetDefaultCaFile(pki->caFile);
    QFile::remove(file);
    shown = send();
    // The reason comes first, then the outcome box, empty because no outcome was obtained.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Impossibile apreire il File Contratto.");
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[1].text, "");
    EXPECT_EQ(shown[1].title, "Error");
}

TEST_F(ParerSendTest, TheStallLimitHoldsForTheTransferAndALostAnswerLeavesTheOutcomeUnknown)
{
    // Limits of seconds, not minutes: one second without a byte moving
    // while the request goes out, twenty for the whole exchange.
    const auto limits = [](int overall) {
        // Captures overall by value: the hook is called later, after limits() has returned.
        TdlgParerSend::PrepareParer = [overall](TCS_Parer& p) {
            p.StallSeconds = 1;
            p.TimeoutSeconds = overall;
        };
    };
    // Generous here, so that only the stall limit could cut off the slow answer below.
    limits(20);
    const QString unknown = QString::fromUtf8("L'esito del versamento non è noto: verificare presso il servizio di "
                                              "conservazione se il versamento è stato acquisito");

    // The service takes the request and works on it in silence three times
    // the stall limit: its answer is waited for.
    service.answer(200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"));
    {
        // Added after answer(), which clears the delay, and under the lock the handler takes.
        std::lock_guard l(service.m);
        // 3000 ms is three times the stall limit and well inside the overall 20 s, so success
        // shows that the stall limit does not apply while waiting for the answer.
        service.reply.delayMs = 3000;
    }
    auto shown = send();
    ASSERT_EQ(shown.size(), 1u) << Texts(shown);
    EXPECT_EQ(shown[0].text, "POSITIVO");
    EXPECT_EQ(shown[0].title, "Ok");

    struct Case {
        const char* what;
        // 0 closes the connection as soon as the request is read; 6000 outlasts the overall limit
        // of 3 s set in the loop.
        int silenceMs;
        const char* expected;
    } cases[] = {
        {"the connection dropped after the request, without an answer", 0, "la risposta non è arrivata"},
        {"no answer within the overall limit", 6000, "entro il tempo massimo previsto (3 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto silent = AnswerlessService(*pki, c.silenceMs);
        // Points the sender to this case's service; the fixture's own server takes no part.
        writeDeployment(silent->url(QLatin1String(kParerPath)));
        limits(3);
        shown = send();
        ASSERT_EQ(shown.size(), 1u) << Texts(shown);
        // The body holds the file plus the other fields, so it must be larger than the file alone.
        EXPECT_GT(LastBodyBytes(*silent), fileBytes.size()) << "the service had the whole request";
        EXPECT_EQ(shown[0].title, "Attenzione");
        EXPECT_TRUE(shown[0].text.contains(unknown)) << shown[0].text.toStdString();
        EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8(c.expected))) << shown[0].text.toStdString();
        // Unknown and failed exclude each other: calling this a failure would invite a second
        // deposit of a contract the service may already hold.
        EXPECT_FALSE(shown[0].text.contains("non riuscito")) << shown[0].text.toStdString();
    }

    // A service that stops taking the request half-way: the transfer
    // stalls and the send failed.
    WriteFile(file, QByteArray(32 * 1024 * 1024, 'c'));
    const auto stalled = AnswerlessService(*pki, 8000, 64 * 1024);
    writeDeployment(stalled->url(QLatin1String(kParerPath)));
    // 30 s overall against 8 s of silence, so the stall limit of 1 s is the one that ends the
    // transfer.
    limits(30);
    shown = send();
    ASSERT_EQ(shown.size(), 1u) << Texts(shown);
    // A request that did not go out whole cannot have been accepted, so here the text does say
    // that the send failed.
    EXPECT_TRUE(shown[0].text.startsWith("Invio al servizio di conservazione non riuscito")) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8("si è fermato per più di 1 s"))) << shown[0].text.toStdString();
}

TEST_F(ParerSendTest, NoPasswordTowardsAnAddressThatIsNotHttpsOrNotSet)
{
    // Without certificate and key this server speaks plain http; it shares the handler, so a
    // request that reached it would get an answer.
    LocalHttpServer plain([this](const HttpRequestSeen& r) { return service.handle(r); });
    // A positive reply stands ready, so a send that went through would show POSITIVO instead of
    // the expected text.
    service.answer(200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"));
    struct Case {
        QString url;
        const char* expected;
    } cases[] = {
        {plain.url(QLatin1String(kParerPath)), "non è un indirizzo https"},
        {"HTTP://127.0.0.1:" + QString::number(plain.port()) + kParerPath, "non è un indirizzo https"},
        {"", "non è impostato"},
    };
    for (const Case& c : cases) {
        writeDeployment(c.url);
        const auto shown = send();
        ASSERT_EQ(shown.size(), 1u) << c.url.toStdString() << ": " << Texts(shown);
        EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8(c.expected))) << shown[0].text.toStdString();
    }
    // The box alone would not prove it: both servers must have seen no request at all.
    EXPECT_TRUE(plain.requests().empty()) << "nothing was sent over plain http";
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ParerSendTest, AnHttpsAddressGoesThroughTheProxyTunnel)
{
    LocalProxy proxy;
    LocalSettings.Proxy.Enabled = true;
    LocalSettings.Proxy.ServerAddr = "127.0.0.1";
    LocalSettings.Proxy.Port = proxy.port();
    LocalSettings.TSA.ServerAddr = "http://tsa.example/";  // the time-stamp address plays no part
    // Mixed case again, this time for a scheme that must be accepted.
    writeDeployment("HtTpS://127.0.0.1:" + QString::number(server->port()) + kParerPath);
    service.answer(200, Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>"));
    const auto shown = send();
    ASSERT_EQ(shown.size(), 1u) << Texts(shown);
    EXPECT_EQ(shown[0].text, "POSITIVO");
    const auto seen = proxy.seen();
    // The proxy sees one request, the CONNECT; the form passes inside the encrypted tunnel, so the
    // password does not appear there.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestLine, "CONNECT 127.0.0.1:" + QByteArray::number(server->port()) + " HTTP/1.1");
}

TEST_F(ParerSendTest, TheDialogCannotBeClosedWhileThePostRuns)
{
    {
        // Sets the reply by hand because it also needs a delay.
        std::lock_guard l(service.m);
        service.reply = HttpReply{};
        service.reply.body = Esito("UTF-8", "<EsitoGenerale><CodiceEsito>POSITIVO</CodiceEsito></EsitoGenerale>");
        // Keeps the post running long enough for the timer below, which fires after 150 ms.
        service.reply.delayMs = 600;
    }
    TdlgParerSend dlg(dm->ContrattiDataSet(), file);
    dlg.show();
    test::saveScreenshot(&dlg, "parer_send");
    bool triedWhileSending = false, visibleAfterClose = false, buttonsOff = false, barShown = false;
    // Fires while bSendClick is still waiting, which works because the dialog goes on processing
    // events during the post. The findings are kept in variables and checked afterwards.
    QTimer::singleShot(150, &dlg, [&] {
        triedWhileSending = dlg.SendActive();
        buttonsOff = !dlg.bSend->isEnabled() && !dlg.bClose->isEnabled();
        barShown = dlg.PBUploading->isVisible();
        test::saveScreenshot(&dlg, "parer_send_running");
        dlg.close();
        // Called directly and by name, so its effect is complete before isVisible() is read on the
        // next line.
        QMetaObject::invokeMethod(&dlg, "reject", Qt::DirectConnection);  // Esc
        visibleAfterClose = dlg.isVisible();
    });
    dlg.bSendClick();
    EXPECT_TRUE(triedWhileSending);
    EXPECT_TRUE(buttonsOff);
    EXPECT_TRUE(barShown);
    EXPECT_TRUE(visibleAfterClose);
    // The refused close is not carried out later either: the dialog is still open after the post.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.PBUploading->isVisible());
    EXPECT_EQ(env->ui.lastText(), "POSITIVO");
    // Number, year and subject of the row; the & and <> appear as plain characters.
    EXPECT_EQ(dlg.DBEditEh1->text(), "000123/2024 - Lavori di manutenzione & <urgenti>");
    // Nothing is running now, so closing is allowed again.
    dlg.close();
}

TEST_F(ParerSendTest, ShowParerSendNeedsARowAndTheFileAndRemovesTheWorkCopy)
{
    int runs = 0;
    // Stands in for the dialog's modal loop and counts how often the dialog was really shown.
    env->ui.dialogScripts.push_back([&](QDialog& d) {
        ++runs;
        EXPECT_EQ(d.windowTitle(), "Conservazione sostitutiva");
        return int(QDialog::Accepted);
    });
    // The file does not exist, so the dialog is not opened and the script stays unused for the
    // next call.
    ShowParerSend(dm->ContrattiDataSet(), file + ".manca");
    EXPECT_EQ(runs, 0);
    ShowParerSend(dm->ContrattiDataSet(), file);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(QFile::exists(file)) << "the work copy of the temporary folder is removed";

    // A file outside the temporary folder is the user's: it stays.
    const QString own = env->folder() + "/mio.pdf.p7m";
    WriteFile(own, "x");
    // This script does not count, so runs stays at 1 for the last check.
    env->ui.dialogScripts.push_back([](QDialog&) { return int(QDialog::Rejected); });
    ShowParerSend(dm->ContrattiDataSet(), own);
    EXPECT_TRUE(QFile::exists(own));

    // No current row: nothing is shown.
    ASSERT_FALSE(dm->ContrattiOpenByID(0));
    // The earlier call removed the file; it is written again so that the missing row is the one
    // reason left.
    WriteFile(file, "x");
    ShowParerSend(dm->ContrattiDataSet(), file);
    EXPECT_EQ(runs, 1);
}
