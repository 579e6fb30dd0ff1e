#pragma once
// The sender of a signed contract to the regional preservation service: the
// description of the contract (the SIP, root element UnitaDocumentaria) and
// the file itself, posted in one synchronous multipart request to the
// service's "/sacer/VersamentoSync" over the program's HTTPS client; the
// service answers with EsitoVersamento.
//
// The depositor's password travels only over https: an address that is not
// https, or no address at all, refuses the send before anything is built.

#include "signing/HttpsClient.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

namespace qrv {

// The deposit path on the service's host.
inline constexpr const char* kParerPath = "/sacer/VersamentoSync";

// The depositor's settings, kept in the deployment file (section DEPLOY):
// PARER_URL (full https address of the deposit endpoint; no default),
// PARER_USER, PARER_PASSWORD, PARER_AMBIENTE, PARER_ENTE, PARER_STRUTTURA,
// PARER_CONTRAENTI.
struct ParerSettings {
    QString url;
    QString userId;
    QString password;
    QString ambiente;
    QString ente;
    QString struttura;
    QString contraenti;
};
ParerSettings LoadParerSettings();

// The outcome read from a reply.
struct ParerOutcome {
    bool found = false;           // EsitoVersamento/EsitoGenerale/CodiceEsito present
    QString codiceEsito;
    QString codiceErrore;
    QString messaggioErrore;
    QString parseError;           // not empty when the reply is not well-formed XML
};
// Reads EsitoVersamento from the reply's bytes, decoded in the encoding the
// XML declaration names (UTF-8 when none).
ParerOutcome ParseEsitoVersamento(const QByteArray& reply);

// "0.00" with "." as the separator, whatever the locale.
QString ParerValore(double amount);
// Extension of the file upper-cased without its dot; for a ".p7m" envelope
// the extension of the document inside + ".P7M" (contratto.pdf.p7m: PDF.P7M).
QString ParerFormatoFile(const QString& fileName);
// "yyyy-mm-dd"; a date never set is written 1899-12-30.
QString ParerDate(const QDate& date);

class TCS_Parer {
public:
    TCS_Parer();
    ~TCS_Parer();
    TCS_Parer(const TCS_Parer&) = delete;
    TCS_Parer& operator=(const TCS_Parer&) = delete;

    QString FileContratto;                          // full path of the file to preserve
    QString Version = QStringLiteral("1.3");
    QString Ambiente, Ente, Struttura;
    QString UserID, UserPwd;
    QString Numero;
    int Anno = 0;
    QString TipoRegistro = QStringLiteral("CONTRATTI");
    QString TipologiaUnitaDocumentaria = QStringLiteral("CONTRATTO");
    QString TipoConservazione = QStringLiteral("SOSTITUTIVA");
    bool ForzaAccettazione = false;
    bool ForzaConservazione = true;
    bool ForzaCollegamento = false;
    bool SimulaSalvataggioDatiInDB = false;
    QString Oggetto;
    QDate Data;
    QString VersioneDatiSpecifici = QStringLiteral("1.0");
    QString FormaContratto, NaturaAtto;
    QDate DataStipula;
    QString LuogoStipula;
    QString FirmatarioEnte, FirmatarioEnteRuolo;
    QString Contraenti;
    double Valore = 0;
    QString Registrazione;
    QString IDDocumento;
    QString WSUrl;                                  // full address of the deposit endpoint
    QString WorkDir;                                // folder of the request's work copy
    QString FormFileFieldName = QStringLiteral("ID_1");
    // Limits of the post, in seconds. The stall limit holds while the
    // request goes out (no byte sent for that long gives it up); once it is
    // sent, the service may work on the deposit in silence as long as the
    // overall limit allows, which holds for the whole exchange. An overall
    // limit of 0 takes what the request's size needs on a slow line.
    int StallSeconds = 60;
    int TimeoutSeconds = 0;

    // Outcome of the last reply.
    const QString& CodiceEsito() const { return codiceEsito_; }
    const QString& CodiceErrore() const { return codiceErrore_; }
    const QString& MessaggioErrore() const { return messaggioErrore_; }
    // The reply body of the last post.
    const QByteArray& ServerResponse() const { return serverResponse_; }
    // Italian text of a send that failed before an outcome could be read
    // (no address, not https, connection, certificate, HTTP status, a reply
    // that is not XML); empty otherwise.
    const QString& TransportError() const { return transportError_; }
    // The request reached the service but its answer was lost: the deposit
    // may have been accepted, and TransportError says to check it there.
    bool OutcomeUnknown() const { return outcomeUnknown_; }

    // Progress of the post.
    std::function<void(qint64 fileSize)> OnStartUploadProgress;
    std::function<void(qint64 total, qint64 current, bool& cancel)> OnUploadProgress;
    std::function<void()> OnEndUploadProgress;

    // Posts the request and reads the outcome: true for "POSITIVO" and
    // "WARNING". A missing file or a request that cannot be built is shown
    // in a box titled "Error"; a failure of the post leaves its reason in
    // TransportError. The request's copy stays in the work folder as the
    // record of what was sent (replaced by the next send of the same file).
    bool SendSync();
    // Applies the workstation's proxy to the client by the HTTPS proxy rule
    // for WSUrl; true when a proxy or a tunnel is set.
    bool CheckAndSetupProxy();
    // CodiceErrore is not empty.
    bool HasMessage() const { return !codiceErrore_.isEmpty(); }
    // Builds the request XML into xml (its bytes, ISO-8859-1) and writes the
    // copy SipCopyPath() (its owner's only); false when the work folder cannot be made or
    // the document cannot be written.
    bool BuildSIPXml(QByteArray& xml);
    // WorkDir + the file-name part of FileContratto + ".parer.xml".
    QString SipCopyPath() const;
    // The multipart body of the post and its boundary.
    QByteArray BuildForm(const QByteArray& xml, const QByteArray& fileBytes, const QByteArray& boundary) const;

    signing::HttpsClient& HttpClient() { return http_; }

private:
    // The steps of SendSync, in their order.
    struct PostWatch;
    void clearOutcome();
    bool addressAllowed();
    bool readRequest(QByteArray& xml, QByteArray& fileBytes);
    signing::HttpsRequest buildPost(const QByteArray& xml, const QByteArray& fileBytes) const;
    signing::HttpsResponse post(const signing::HttpsRequest& req, PostWatch& watch);
    void readOutcome(const signing::HttpsResponse& resp, const PostWatch& watch);
    void readEsito(const signing::HttpsResponse& resp);

    signing::HttpsClient http_;
    QByteArray serverResponse_;
    QString codiceEsito_, codiceErrore_, messaggioErrore_;
    QString transportError_;
    bool outcomeUnknown_ = false;
};

} // namespace qrv
