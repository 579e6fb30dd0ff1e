/*
 * Asks for the period, contract kind and office of the register and starts the print.
 * ExecStampaRegistro fills the combos, proposes the current year and runs the dialog modally. The
 * print button leads to Stampa, which decides whether the dialog closes as accepted, closes as
 * rejected or stays open. Only after an acceptance are the getters read into a RegistroOptions and
 * passed to StampaRegistro. The getters treat the first entry of a combo as no filter, so "Tutti"
 * has to stay at index 0.
 */
#include "register/print/TdlgRegOptions.h"
#include "core/dm/FilterCombos.h"
#include "core/dm/TNodeInfo.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/DialogConventions.h"
#include "register/widgets/NullableDateEdit.h"
#include "register/print/RegistroPrint.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrv {

TdlgRegOptions::TdlgRegOptions(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgRegOptions"));
    setWindowTitle(QStringLiteral("Stampa registro"));

    auto* period = new QGroupBox(QStringLiteral("Data stipula"), this);
    auto* pl = new QHBoxLayout(period);
    edStipulaInizio = new NullableDateEdit(period);
    edStipulaInizio->setObjectName(QStringLiteral("edStipulaInizio"));
    edStipulaFine = new NullableDateEdit(period);
    edStipulaFine->setObjectName(QStringLiteral("edStipulaFine"));
    // Each label names its field within the box; the field carries its
    // whole name for the messages that name it.
    const auto addDate = [&](const char* label, NullableDateEdit* date) {
        auto* l = new QLabel(QString::fromUtf8(label), period);
        l->setBuddy(date);
        // Joins the box title and the label, giving "Data stipula dal" and "Data stipula al",
        // since "dal" alone would not identify the field in a message.
        date->setAccessibleName(period->title() + QLatin1Char(' ') + l->text());
        pl->addWidget(l);
        pl->addWidget(date);
    };
    addDate("dal", edStipulaInizio);
    addDate("al", edStipulaFine);

    auto* form = new QFormLayout;
    cbTipAtto = new QComboBox(this);
    cbTipAtto->setObjectName(QStringLiteral("cbTipAtto"));
    cbTipAtto->setMinimumWidth(320);
    cbUffici = new QComboBox(this);
    cbUffici->setObjectName(QStringLiteral("cbUffici"));
    form->addRow(QStringLiteral("Tipologia atto:"), cbTipAtto);
    form->addRow(QStringLiteral("Ufficio:"), cbUffici);

    bStampa = new QPushButton(QStringLiteral("Stampa"), this);
    bStampa->setObjectName(QStringLiteral("bStampa"));
    bStampa->setDefault(true);
    bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
    bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bStampa);
    buttons->addWidget(bAnnulla);

    auto* main = new QVBoxLayout(this);
    main->addWidget(period);
    main->addLayout(form);
    main->addLayout(buttons);

    connect(bStampa, &QPushButton::clicked, this, [this] { ui::guarded([this] { Stampa(); }); });
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    new EnterAsTab(this);
}

TdlgRegOptions::~TdlgRegOptions()
{
    // Done here while the combos still exist: they are child widgets, deleted by the base class
    // after this body has ended.
    ClearComboObjects(cbTipAtto);
    ClearComboObjects(cbUffici);
}

void TdlgRegOptions::FillTipologie()
{
    db::DataSet* kinds = dm->IBqrTipContrattiLookup;
    // The lookup is opened only if needed and left open, so a later call reads the rows already
    // loaded.
    if (!kinds->isActive())
        kinds->open();
    // Keeps the combo from sending index changes while it is emptied and refilled; the block lasts
    // until the function returns.
    const QSignalBlocker block(cbTipAtto);
    ClearComboObjects(cbTipAtto);
    // Carries no data, unlike the kinds added below.
    cbTipAtto->addItem(QStringLiteral("Tutti"));
    const int code = kinds->fieldIndex(QStringLiteral("TIP_CONTRATTO_COD"));
    const int desc = kinds->fieldIndex(QStringLiteral("DESCRIZIONE"));
    for (int r = 0; r < kinds->recordCount(); ++r) {
        TNodeInfo info;
        info.node_type = QString::fromLatin1(kNodeTipoContratto);
        info.val_str = kinds->valueAt(r, code).toString();
        cbTipAtto->addItem(kinds->valueAt(r, desc).toString(), QVariant::fromValue(info));
    }
    cbTipAtto->setCurrentIndex(0);
}

QString TdlgRegOptions::GetTipCode() const
{
    const QVariant v = cbTipAtto->currentData();
    // The index test covers both "Tutti" (0) and an empty combo (-1); either gives an empty code,
    // which FillRegistroRows takes as no filter on the kind.
    return v.canConvert<TNodeInfo>() && cbTipAtto->currentIndex() > 0 ? v.value<TNodeInfo>().val_str : QString();
}

// The visible text of the kind, which RegistroTitolo puts in the title in upper case.
QString TdlgRegOptions::GetTipDesc() const { return cbTipAtto->currentIndex() > 0 ? cbTipAtto->currentText() : QString(); }

int TdlgRegOptions::GetUfficioCod() const { return GetSelectedUfficioID(cbUffici); }

QString TdlgRegOptions::GetUfficioDesc() const { return cbUffici->currentIndex() > 0 ? cbUffici->currentText() : QString(); }

QDate TdlgRegOptions::GetInizio() const { return edStipulaInizio->date(); }

QDate TdlgRegOptions::GetFine() const { return edStipulaFine->date(); }

void TdlgRegOptions::Stampa()
{
    // A date typed that does not exist is neither an empty date nor a
    // period: it is told, and the dialog stays open with what was typed.
    if (const QStringList invalid = InvalidDateLines(this); !invalid.isEmpty()) {
        // Returning without accept() or reject() is what keeps the dialog open. This check comes
        // before CheckPeriodo, which sees only the resulting dates and could not tell a mistyped
        // one from an empty one.
        ui::showWarning(FormatSegnalazioni(invalid));
        return;
    }
    const QString problems = CheckPeriodo(GetInizio(), GetFine());
    if (problems.isEmpty()) {
        accept();
        return;
    }
    ui::showWarning(QString::fromUtf8(kSegnalazioniHeading) + problems);
    // Unlike a mistyped date, a wrong period closes the dialog after the message;
    // ExecStampaRegistro then returns false and nothing is printed.
    reject();
}

bool ExecStampaRegistro(QWidget* parent)
{
    TdlgRegOptions dlg(parent);
    // Both combos are filled before the dialog is shown, because the constructor leaves them
    // empty.
    dlg.FillTipologie();
    FillComboUffici(dlg.cbUffici, QStringLiteral("Tutti"));
    // In 2024 this proposes 01/01/2024 to 31/12/2024. The user may clear one of the dates, but
    // CheckPeriodo refuses the period if both are empty.
    const int year = QDate::currentDate().year();
    dlg.edStipulaInizio->setDate(QDate(year, 1, 1));
    dlg.edStipulaFine->setDate(QDate(year, 12, 31));
    if (ui::runModal(dlg) != QDialog::Accepted)
        return false;
    // The choices are copied out of the dialog, so the print depends on plain values and not on
    // widgets.
    RegistroOptions o;
    o.tipCode = dlg.GetTipCode();
    o.tipDesc = dlg.GetTipDesc();
    o.ufficioCod = dlg.GetUfficioCod();
    o.ufficioDesc = dlg.GetUfficioDesc();
    o.inizio = dlg.GetInizio();
    o.fine = dlg.GetFine();
    return StampaRegistro(o);
}

} // namespace qrv
