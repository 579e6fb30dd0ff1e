#pragma once
// What the envelope editor decides, apart from its widgets: the checks of
// the envelope's own fields, which controls are shown and enabled, the
// result page, the signer of a written envelope and the portal address.

#include <QString>
#include <QStringList>

namespace qrv {

namespace db {
class DataSet;
}

// The values CheckPlico looks at.
struct PlicoCheckInput {
    int progr = 0;
    int utenteId = 0;
    int ufficioId = 0;
    bool pagamentoDisabilitato = false;
    int bancaId = 0;
    bool accettazionePec = false;
    QString pecUfficiale;           // the official's PEC address
    bool integrazione = false;      // PLICO_TIPO "I"
    QString codiceAttoRichiesta;
    double importoDebito = 0;
    bool importiAggiuntivi = false;
    double importoNotifica = 0, importoSanzioni = 0, importoInteressi = 0;
    QString stato;
    int contratti = 0;              // contracts in the envelope
};

// One line per problem, each to be preceded by "\r"; empty when none.
QStringList CheckPlicoLines(const PlicoCheckInput& in);

// Which editor controls are shown and enabled.
struct PlicoControls {
    bool integrazione = false;       // the "Integrazione" inner page, else "Adempimenti"
    QString caption;
    bool ricevutaPage = false;       // the "Ricevuta" page
    bool modificaVisible = false;    // the contract button "Modifica"
    bool creaPlico = false;          // "Crea plico XML" visible and enabled
    bool contrattiToolbar = false;   // "Rimuovi", "Seleziona adempimenti", "Modifica"
    bool datiBloccati = false;       // number, payment box, bank and official read-only
};
PlicoControls RefreshControlsState(const QString& stato, const QString& tipo, bool fileStorageActive);

// The result page: links to the written files and to the agency's portal;
// names and the signer are escaped.
QString EsitoHtml(const QString& xmlFileName, const QString& xmlFileNameSigned, const QString& fdSubject,
                  const QString& portalUrl);

// The label of the certificate that signed a CAdES envelope (its subject's
// common name, with the organisation when there is one); empty when it
// cannot be read.
QString SignerLabel(const QString& p7mPath);

// The revenue agency's portal: the deployment key SISTER_URL, or the
// agency's public address.
QString SisterPortalUrl();

// True when the text of a failed post says that the sending number is taken.
bool IsProgrDuplicate(const std::exception& error);

} // namespace qrv
