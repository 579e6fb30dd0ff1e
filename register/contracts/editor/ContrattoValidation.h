#pragma once
// What the contract editor decides, apart from its widgets: the contract's
// own check and the rule of which checks a save needs, the layout of each
// contract kind, the sections of the editor, the fixed lists of the
// telematic registration, the window caption and what closing the window
// does.

#include "core/ui/UiSeams.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace qrv {

// --- the contract's own check

// The problems of a contract row (field name -> value), one line each, in
// the order they are checked. numeroEsiste answers whether another "ARC"
// contract has the number (asked only when the test applies); hasSoggetti
// whether the contract has parties (asked only outside the draft state).
QStringList ValidateContrattoLines(const QVariantMap& row, const std::function<bool()>& numeroEsiste,
                                   const std::function<bool()>& hasSoggetti);
// Whether two contract rows have the same register numbering: kind, year
// and number (trimmed, as the database compares it) alike; false when
// either row is empty.
bool SameNumbering(const QVariantMap& a, const QVariantMap& b);
// The heading, then "\r" and each line.
QString ValidateContrattoMessage(const QStringList& lines);

// Whether a save needs the envelope's check as well: a telematic contract
// in state "P" or "C".
bool NeedsMUICheckDati(const QVariantMap& row);

// --- contract kinds

struct KindLayout {
    QString dateLabel;
    QString numberLabel;
    bool cigVisible = true;
    bool numberButton = false;
};
// The header of a contract kind ("ARC", "SP", "A1524190"); other kinds get
// the labels of "SP" without the number button.
KindLayout KindLayoutOf(const QString& tipo);

// --- sections

enum class Section {
    DatiGenerali,
    SoggettiPrivatoAzienda,
    DatiSegretario,
    DatiContratto,
    TestoAtto,
    RegLiq,
    AllegatiVari,
    Modello69,
    Trascrizione,
    ModF23,
};
struct SectionNode {
    Section section;
    QString node;  // text of the tree node
    QString page;  // title of the page it shows
};
// The nodes under the root "Contratto", in order, for a telematic contract
// or not.
QList<SectionNode> SectionTree(bool telematic);
// Every page of the pager, in order.
QList<SectionNode> AllSections();

// --- fixed lists of the telematic registration (stored code, text shown)

// The act descriptions, the empty one first; stored as shown.
QStringList MuiAttoDescrizioni();
// Destinations "1" to "7".
QList<QPair<QString, QString>> MuiDestinazioni();
// Stamp duty "0" and "1".
QList<QPair<QString, QString>> MuiTipiBollo();
// States "B", "P", "C".
QList<QPair<QString, QString>> StatiContratto();

// --- caption

// "<T> n° <number>", T the act description or "Contratto".
QString ContrattoCaption(const QString& attoDescr, const QString& numero);
// The question asked when the window is closed without saving.
QString SalvareModificheText(const QString& numero, const QString& oggetto);

// --- closing

enum class CloseDecision {
    CancelNoQuestion,  // the program is closing without confirmation
    CloseNoQuestion,   // the result is OK: close as it is
    Ask,               // ask whether to save
};
CloseDecision DecideClose(bool quitWithoutConfirm, bool resultOk);

enum class CloseOutcome { Save, Discard, Stay };
// The answer to the save question: Yes saves when the checks pass (else the
// window stays), No discards, Cancel stays.
CloseOutcome CloseOutcomeOf(ui::Answer answer, const std::function<bool()>& checksPass);

} // namespace qrv
