#pragma once
// The Mod. 69 of a contract: its frames (B parties, C deals with their
// danti and aventi causa, D real estate), the delegators, the order
// numbers, the import of the contract's parties into frame B, the guards of
// the row actions and the entry points the contract editor calls.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class QWidget;

namespace qrv {

namespace db {
class DataSet;
}

// The detail data sets of the current MOD69 row, created on first use:
// "IBttMod69_QB", "IBttMod69_QC", "IBttMod69_QD", "IBttMod69_Deleganti",
// and the parties of the current frame-C row "IBttMod69_QC_D_Causa" (TIPO_DA
// "D") and "IBttMod69_QC_A_Causa" ("A") with the look-ups LK_NORD,
// LK_DENOMINAZIONE, LK_NOME, LK_CODFIS of their frame-B row.
db::DataSet* Mod69QBDataSet();
db::DataSet* Mod69QCDataSet();
db::DataSet* Mod69QDDataSet();
db::DataSet* Mod69DelegantiDataSet();
db::DataSet* Mod69QCCausaDataSet(bool danti);

// The next NORD of "MOD69_QB", "MOD69_QC" or "MOD69_QD" for the form; empty
// (after a warning) when it cannot be read.
std::optional<int> Mod69_Get_Num_Ord(const QString& table, int mod69Id);

// Reopens frame C / the two party lists of the current frame-C row / every
// detail of the current MOD69 row (B, C, D, delegators).
void Mod69_QC_Open();
void Mod69_QC_Causa_Open();
void Mod69_RefreshDetails();
// Opens a detail of the current MOD69 row (B, C, D or the delegators) when
// it is not open on that row yet.
void Mod69_OpenDetail(db::DataSet* ds);

// Copies the contract's parties into frame B (mod69Id > 0: the rows
// imported before are replaced first). Imported rows that a deal of frame C
// still names are kept and brought up to date instead, so no deal loses its
// party. The number of rows written.
int Mod69_Import_QB(int mod69Id);

// Whether a frame-B row is named by a deal of frame C.
bool Mod69QBUsedInQC(int mod69QbId);
QString Mod69QBUsedText();
QString AttualizzaQuestion();

// Appends to the current deal's danti (or aventi) causa every chosen
// frame-B row not yet in that list; the number of rows added.
int Mod69AddCausa(bool danti, const QList<int>& mod69QbIds);
// Removes the current deal with its danti and aventi causa.
void Mod69RemoveQC();

// The checks of the dialogs, on the written row.
QStringList CheckMod69Lines(const QVariantMap& row);
QStringList CheckMod69QBLines(const QVariantMap& row);
QStringList CheckMod69QCLines(const QVariantMap& row);
QStringList CheckMod69QDLines(const QVariantMap& row);
QStringList CheckMod69DelegantiLines(const QVariantMap& row);

// "Nuovo Mod. 69" (nuovo) or "Modifica": the Mod. 69 dialog on a new or the
// current row; a cancel takes back everything written meanwhile. True when
// the row was posted.
bool EditMod69(bool nuovo, QWidget* parent = nullptr);

} // namespace qrv
