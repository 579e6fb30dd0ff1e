#pragma once
// The printed register of contracts: the rows (one per contract of the
// period, kind and office asked for, within what the logged user may see),
// the title, and the RTF written from the template "Reports/reg_tpl.rtf"
// of the program folder into the folder "Registri", then handed to the
// program registered for RTF files.

#include <QDate>
#include <QString>
#include <QVariantMap>
#include <vector>

namespace qrv {

// The print's options (empty texts, 0 and invalid dates: no filter).
struct RegistroOptions {
    QString tipCode;
    QString tipDesc;
    int ufficioCod = 0;
    QString ufficioDesc;
    QDate inizio;
    QDate fine;
};

// The memory table of the register rows: PR, NUMERO, DATA, OGGETTO,
// IMPONIBILE, SOGGETTI, LK_TIP_CONTRATTO, LK_UFFICIO, TIP.
inline constexpr const char* kRegistroTable = "mtRTFReg";
extern std::vector<QVariantMap> mtRTFReg;

// Fills mtRTFReg from the database (throws on a read error).
void FillRegistroRows(const RegistroOptions& options);
// The names of a contract's parties, one a line (CR LF).
QString RegistroSoggetti(int contrattoId);
// "REGISTRO <KIND>" or "REGISTRO CONTRATTI", then the period and the office.
QString RegistroTitolo(const RegistroOptions& options);
// "Reports/reg_tpl.rtf" of the program folder.
QString RegistroTemplateFile();
// "reg_<ddMMyyyy>.rtf" in the folder "Registri" of the program folder,
// created when missing; when that folder cannot be made or written, the
// same folder under the user's documents. Empty after the warning
// "Errore durante la creazione della diractory." when neither works.
QString RegistroOutputFile(const QDate& today = QDate::currentDate());
// The problems of the period ("" when none).
QString CheckPeriodo(const QDate& inizio, const QDate& fine);

// Writes the register and opens it; true when it was produced.
bool StampaRegistro(const RegistroOptions& options);

} // namespace qrv
