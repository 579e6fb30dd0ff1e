#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).
//
// Registries: the party record returned by the party picker and by the
// contract defaults, and the Italian fiscal code of a person.

#include <QString>

namespace qrv {

namespace db {
class DataSet;
}

// One party row of SOGGETTI. soggetto_id is 0 and every text empty when
// nothing was chosen; rag_soc and cognome both carry RAG_SOC, codfis COD_FIS.
struct TSoggettoInfo {
    int soggetto_id = 0;
    QString rag_soc;
    QString cognome;
    QString nome;
    QString codfis;
    QString piva;
    QString tipo_soggetto;
    QString email;
    QString email_pec;
    QString indirizzo_resid;
    QString numero_civico_resid;
    QString citta_resid;
    QString cap_resid;
    QString prov_resid;
    QString rp_cogn;
    QString rp_nome;
    QString rp_codfis;
    QString stato_civile;
    QString tipo_domicilio;
};

// The current row of a data set over SOGGETTI as a party record (an empty
// record when the set has no current row).
TSoggettoInfo SoggettoInfoFromRow(const db::DataSet& ds);

class TdmRegistry {
public:
    // The 16-character Italian fiscal code from surname (co), first name
    // (no), sex code (se, "M" for a man), birth date text "dd/mm/yy" (dn) and
    // the code of the birth municipality or foreign state (cn). Empty when
    // the data do not allow one: a surname or first-name text shorter than
    // two characters, an empty sex, date or place, the date "00/00/00", a
    // date text that is not "dd/mm/yy" with a real day and month, or a place
    // code that is not four letters or digits.
    QString CalcCF(const QString& co, const QString& no, const QString& se, const QString& dn,
                   const QString& cn) const;
};

} // namespace qrv
