#pragma once
// What the new-contract wizard collects before the contract exists: one
// row of contract and deal data and one row per party (the wizard's two
// memory tables, field names as the contract's columns), the checks of the
// wizard, and the copy of both into a contract being appended with its
// parties, one deal group, one deal, its tax lines and its danti and aventi
// causa.

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace qrv {

namespace db {
class DataSet;
}

// The wizard's fixed proposals, in one place.
namespace wizard_defaults {
inline constexpr const char* kPresTelematica = "S";
inline constexpr const char* kAttoDescr = "ATTO PUBBLICO AMMINISTRATIVO";
inline constexpr const char* kTipoBollo = "0";
inline constexpr const char* kElaborazione = "1";
inline constexpr const char* kModPag = "B";
inline constexpr const char* kRegistroTributo = "9814";  // registration tax
inline constexpr double kRegistroImporto = 200.00;
inline constexpr const char* kBolloTributo = "9802";     // stamp duty
inline constexpr double kBolloImporto = 45.00;
inline constexpr const char* kCodiceNegozio = "7003";
inline constexpr const char* kNegozioSoggIva = "S";
} // namespace wizard_defaults

// mtContrattiWizard and mtContrattiSoggettiWizard.
struct ContrattiWizardTables {
    // Empty when no wizard ran.
    QVariantMap contratto;
    // DENOMINAZIONE, NOME, TIPO, CODFIS, DA, DANTI_CAUSA, AVENTI_CAUSA, SOGGETTO_ID.
    std::vector<QVariantMap> soggetti;
};

// The tables of the program (read by the contract list after a confirmed wizard).
ContrattiWizardTables& ContrattiWizard();

// Recreates both tables: the defaults, the year (the current one when
// anno < 1) and number handed in, and the authority as dante causa when
// the registry has a party of kind "ENTE".
void InitWizard(ContrattiWizardTables& t, int anno, const QString& numero);

// A party row as added by the wizard on side "D" or "A".
QVariantMap WizardSoggettoRow(int soggettoId, const QString& denominazione, const QString& tipo,
                              const QString& codFis, const QString& piva, const QString& side);

// The problems that keep the wizard on its first page.
QStringList CheckPrimaPagina(const QVariantMap& contratto);
// The final check's lines, in order.
QStringList CheckWizardLines(const ContrattiWizardTables& t);

// The data sets a confirmed wizard is copied into: the contract in insert
// state and its detail sets (each following its master).
struct WizardTargets {
    db::DataSet* contratti = nullptr;
    db::DataSet* soggetti = nullptr;   // CONTRATTI_SOGGETTI
    db::DataSet* gruppi = nullptr;     // MUI_GRUPPI_NEGOZI
    db::DataSet* negozi = nullptr;     // MUI_NEGOZI
    db::DataSet* danti = nullptr;      // MUI_NEGOZI_DA rows "D"
    db::DataSet* aventi = nullptr;     // MUI_NEGOZI_DA rows "A"
    db::DataSet* tributi = nullptr;    // MUI_NEGOZI_TASS
};

// The data module's sets of the open contract, those the editor shows.
WizardTargets DmWizardTargets();

// Copies the tables into the targets; nothing when the contract table is
// empty. Steps: CopyWizardContratto, WizardIniNegozio, WizardInitTributi,
// CopyWizardSoggetti; a failing deal or tax step is reported and the rest
// goes on.
void ApplyContrattoWizard(const ContrattiWizardTables& t, const WizardTargets& targets);
void CopyWizardContratto(const QVariantMap& contratto, db::DataSet& contratti);
bool WizardIniNegozio(const QVariantMap& contratto, const WizardTargets& targets);
bool WizardInitTributi(const QVariantMap& contratto, const WizardTargets& targets);
void CopyWizardSoggetti(const std::vector<QVariantMap>& soggetti, const WizardTargets& targets);

} // namespace qrv
