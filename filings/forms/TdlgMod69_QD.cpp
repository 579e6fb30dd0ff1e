/*
 * Edits one real estate row: the constructor creates the fields, lays them out in pairs, binds
 * them to their columns and wires the button that looks up a municipality code. The check reads
 * the stored row through CheckMod69QDLines, not the widgets.
 */
#include "filings/forms/TdlgMod69_QD.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/Mod69.h"
#include "register/widgets/DialogConventions.h"
#include "register/registry/TdlgComuniStatiEsteri.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace qrv {

TdlgMod69_QD::TdlgMod69_QD(db::DataSet* qd, QWidget* parent)
    : FormRowDialog(qd, QStringLiteral("Quadro D - Dati dell'immobile"), QStringLiteral("Immobile"), parent)
{
    setObjectName(QStringLiteral("dlgMod69_QD"));
    QWidget* p = page();
    eCodiceComune = FormEdit(p, 5, "eCodiceComune");
    eCodiceComune->setMaximumWidth(80);
    bCodiceComune = FormTool(p, QStringLiteral("..."), "bCodiceComune");
    chkAccatastamento = new QCheckBox(QStringLiteral("Immobile in corso di accatastamento"), p);
    // The row holds the one-letter code and the user sees the word beside it: T for Terreni, U for
    // Urbano. The next combo works the same way.
    cbTU = FormChoiceCombo(p, {{QStringLiteral("T"), QStringLiteral("Terreni")},
                               {QStringLiteral("U"), QStringLiteral("Urbano")}});
    cbIP = FormChoiceCombo(p, {{QStringLiteral("I"), QStringLiteral("Intero")},
                               {QStringLiteral("P"), QStringLiteral("Porzione")}});
    eSezione = FormEdit(p, 3, "eSezione");
    eFoglio = FormEdit(p, 4, "eFoglio");
    eParticella1 = FormEdit(p, 5, "eParticella1");
    eParticella2 = FormEdit(p, 5, "eParticella2");
    eSub = FormEdit(p, 4, "eSub");
    QWidget* cc = FormInlineRow(p, {{eCodiceComune, 0}, {bCodiceComune, 0}}, true);
    // The parcel is kept in two columns and the slash is only a label: 123/4 is entered as 123 and
    // 4, and no slash is stored.
    QWidget* part = FormInlineRow(p, {{eParticella1, 0}, {new QLabel(QStringLiteral("/"), p), 0}, {eParticella2, 0}});
    place(0, 0, QStringLiteral("Codice comune:"), cc);
    place(0, 2, QString(), chkAccatastamento);
    place(1, 0, QStringLiteral("Terreni/Urbano:"), cbTU);
    place(1, 2, QStringLiteral("Intero/Porzione:"), cbIP);
    place(2, 0, QStringLiteral("Sezione urbana:"), eSezione);
    place(2, 2, QStringLiteral("Foglio:"), eFoglio);
    place(3, 0, QStringLiteral("Particella:"), part);
    place(3, 2, QStringLiteral("Subalterno:"), eSub);
    resize(640, 240);

    db::FieldBinder& b = binder();
    b.bind(eCodiceComune, QStringLiteral("CODICE_COMUNE"));
    b.bind(chkAccatastamento, QStringLiteral("INVIAACCATASATMENTO"));
    b.bind(cbTU, QStringLiteral("TU"));
    b.bind(cbIP, QStringLiteral("IP"));
    b.bind(eSezione, QStringLiteral("SEZIONE"));
    b.bind(eFoglio, QStringLiteral("FOGLIO"));
    b.bind(eParticella1, QStringLiteral("PARTICELLA_1"));
    b.bind(eParticella2, QStringLiteral("PARTICELLA_2"));
    b.bind(eSub, QStringLiteral("SUB"));
    // The foreign list is not offered here. Only the code is taken from the choice, cut to the
    // five characters the field is made for; a cancelled picker or an empty code leaves the field
    // alone.
    OnClick(bCodiceComune, this, [this] {
        TComuneInfo info;
        if (SelectComune(false, info, this) && !info.codice.isEmpty())
            eCodiceComune->setText(info.codice.left(5));
    });
}

QStringList TdlgMod69_QD::CheckLines() { return CheckMod69QDLines(CurrentRow(*dataSet())); }

} // namespace qrv
