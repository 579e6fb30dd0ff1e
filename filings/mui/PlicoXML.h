#pragma once
// The M.U.I. telematic registration file: the writer turns one envelope
// (PLICHI_MUI with its contracts) into "Plico<n>.xml". Every value passes
// its field check on the way into the tree; a problem becomes a warning,
// and the file is written only when the whole tree was built without a
// failure and without a single warning. Otherwise nothing is written and
// the warnings tree (or a plain message) tells the user why.
//
// The data of all the envelope's contracts is read in a few statements at
// the start of a build (PlicoDati); the tree is then assembled in memory.

#include "filings/MuiChecker.h"
#include "filings/Tdlgsegnalazioni.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace qrv {

class TvixXMLTree;
class TvixXMLNode;
namespace db {
class DataSet;
}

// The values of the envelope row the writer uses.
struct PlicoRow {
    int plicoId = 0;
    int progr = 0;
    int pubblicoUfficialeId = 0;
    int bancaId = 0;
    QString disabilitaPagamento;         // "S": no telematic payment
    QString segretarioAccettazionePec;   // "S": the official's PEC address goes in
    QString puCodFis;                    // LK_PU_CODFIS
    QString codiceAttoRichiesta;
    double importoDebito = 0;
    QString flagImportiAgg;
    double importoInteressi = 0;
    double importoNotifica = 0;
    double importoSanzioni = 0;
};

// The current row of the envelope data set (IBttPlicoMUI).
PlicoRow PlicoRowFrom(const db::DataSet& plico);

// A bank of the telematic payment; bid 0 when there is none.
struct TBancaInfo {
    int bid = 0;
    QString CC, CIN, IBAN, CAB, ABI;
};

// One row read from the database, by column name.
using PlicoRecord = QHash<QString, QVariant>;

// Everything a build reads, for the contracts of one envelope.
struct PlicoDati {
    bool puFound = false;
    PlicoRecord pu;                                     // SOGGETTI row of the official
    TBancaInfo banca;
    QHash<int, PlicoRecord> contratti;                  // by CONTRATTO_ID
    QHash<int, std::vector<PlicoRecord>> allegati;      // groups by CONTRATTO_ID
    QHash<int, std::vector<PlicoRecord>> soggetti;      // parties by CONTRATTO_ID
    QHash<int, std::vector<PlicoRecord>> gruppi;        // deal groups by CONTRATTO_ID
    QHash<int, std::vector<PlicoRecord>> negozi;        // deals by MUI_GRUPPI_NEGOZI_ID
    QHash<int, std::vector<PlicoRecord>> negoziDA;      // parties by MUI_NEGOZIO_ID (both kinds)
    QHash<int, std::vector<PlicoRecord>> tassazioni;    // tax lines by MUI_NEGOZIO_ID
};

// Reads the data of an envelope from the main database (dm). False after a
// message ("Errore durante la chiamata ...") when a read fails.
bool ReadPlicoDati(const PlicoRow& plico, const std::vector<int>& contratti, bool integrazioneDebito,
                   PlicoDati& out);

class TPlicoXMLWriter {
public:
    TPlicoXMLWriter();
    ~TPlicoXMLWriter();

    // The warnings of the last build (with their context).
    MuiChecker checker;

    // --- party ids
    void AddIdSoggetto(int contrattoSoggettoId, int k, int i);
    QString GetIdSoggetto(int contrattoSoggettoId) const;
    static QString FormatIdSoggetto(int k, int i);

    static QString PlicoControllo();
    static QString PlicoProgressivoInvio(int progr);
    // The path of envelope progr in the envelope folder.
    static QString PlicoFileName(const QString& folder, int progr);

    // Builds the tree of an envelope from data already read. False when a
    // failure stopped the build (missing official, bank, contract or a
    // deal naming a party that was not written); warnings are in checker.
    bool Build(const PlicoRow& plico, const std::vector<int>& contratti, bool integrazioneDebito,
               const PlicoDati& dati, TvixXMLTree& tree);

    // The whole step: sets fileName to the envelope's path first, reads,
    // builds, and writes the file only when there was no failure and no
    // warning (an existing file is replaced atomically). On warnings shows
    // the warnings dialog titled "Plico n. %d"; on a failure without
    // warnings "Impossibile creare il plico.". True when the file was written.
    bool CreaPlicoXML(QString& fileName, bool integrazioneDebito, const PlicoRow& plico,
                      const std::vector<int>& contratti, OpenAdempimentoFn openAdempimento = {});
    // The same for the current envelope and its contracts (IBttPlicoMUI,
    // IBttPlicoMUIContratti in NORD order).
    bool CreaPlicoXML(QString& fileName, bool integrazioneDebito, OpenAdempimentoFn openAdempimento = {});

private:
    struct IdSoggetto {
        int key;
        int k;
        int i;
    };
    bool BuildChiaveFile(TvixXMLNode* datiTelematico);
    void BuildPubblicoUfficiale(TvixXMLNode* pubblicoUfficiale);
    bool BuildPagamento(TvixXMLNode* datiTelematico);
    void BuildIntegrazioneDebito(TvixXMLNode* datiTelematico);
    bool BuildAdempimenti(TvixXMLNode* datiTelematico, const std::vector<int>& contratti, bool failedBefore);
    void ReportContrattoMancante(int contrattoId);
    bool BuildContratto(TvixXMLNode* datiTelematico, const PlicoRecord& c, int contrattoId, int k);
    bool BuildAdempimento(TvixXMLNode* datiTelematico, const PlicoRecord& c);
    void BuildAllegati(int contrattoId);
    void BuildDatiSoggetto(int contrattoId, int k);
    bool BuildDatiNegozio(int contrattoId, int k);
    bool BuildListaNegozi(TvixXMLNode* datiNegozio, int gruppoId);
    bool BuildIdSoggettiDA(const QString& tipo, int negozioId, QString& out);
    void BuildTassazione(TvixXMLNode* negozio, int negozioId);
    void BuildTestoAtto(const PlicoRecord& c);

    std::vector<IdSoggetto> idSoggetti_;
    const PlicoDati* dati_ = nullptr;
    const PlicoRow* plico_ = nullptr;
    TvixXMLNode* adempimento_ = nullptr;
    TvixXMLNode* datiTitolo_ = nullptr;
};

// The program's one writer.
TPlicoXMLWriter& PlicoXMLWriter();

// The characters the envelope file cannot hold: a character outside
// ISO-8859-1, or a control character (tab, carriage return and line feed
// are allowed only where allowLineBreaks). Empty when the text is fine,
// otherwise the warning text for the first offending character.
QString PlicoCharProblem(const QString& text, bool allowLineBreaks);

} // namespace qrv
