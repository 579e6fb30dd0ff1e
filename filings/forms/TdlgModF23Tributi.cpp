/*
 * Edits one tax line of an F23 on the dataset's current row. The constructor fills a combo from
 * the tax code table, tells the user when a code table is empty, and binds the edits to the row.
 * Saving runs CheckTributo, which stores the edits into the row, checks them and closes the dialog
 * when the checks pass. The flag codTribEmpty_, set while the combo is filled, is passed on to
 * that check.
 */
#include "filings/forms/TdlgModF23Tributi.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/FieldBinder.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/FormsCommon.h"
#include "filings/forms/ModF23.h"
#include "register/mui/MuiWidgets.h"
#include "register/widgets/DialogConventions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrv {

TdlgModF23Tributi::TdlgModF23Tributi(db::DataSet* tributi, QWidget* parent)
    : BoundDialog(tributi, parent)
{
    setObjectName(QStringLiteral("dlgModF23Tributi"));
    setWindowTitle(QStringLiteral("Tributo"));
    auto* main = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    cbCodice = new QComboBox(this);
    cbCodice->setObjectName(QStringLiteral("cbCodice"));
    eCodice = FormEdit(this, 4, "eCodice");
    eCodiceDest = FormEdit(this, 4, "eCodiceDest");
    lblDest = new QLabel(this);
    eImporto = MakeAmountEdit(this);
    eImporto->setObjectName(QStringLiteral("eImporto"));
    lblNotice = new QLabel(this);
    lblNotice->setWordWrap(true);
    lblNotice->setStyleSheet(QStringLiteral("color: maroon; font-weight: bold"));
    ui::guarded([this] {
        // The blank entry goes in first, so the combo has a choice for no code, and the count
        // taken after the loop starts from one.
        cbCodice->addItem(QString(), QString());
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select CODICE, DESCRIZIONE from TAB_F23_CODTRIB order by SEZIONE, CODICE"));
        q.execute();
        while (q.next())
            cbCodice->addItem(q.value(1).toString() + QStringLiteral(" - ") + q.value(0).toString(),
                              q.value(0).toString());
        q.close();
        // One entry means the blank alone: no table rows give a count of 1 and true, three rows
        // give 4 and false.
        codTribEmpty_ = cbCodice->count() == 1;
        QStringList notices;
        if (codTribEmpty_)
            notices << CodTribEmptyText();
        if (CodeTableEmpty(QStringLiteral("TAB_F23_REGIONI")))
            notices << QStringLiteral("La tabella dei codici destinatario F23 è vuota: il codice va digitato a mano.");
        lblNotice->setText(notices.join(QLatin1Char('\n')));
    });
    lblNotice->setVisible(!lblNotice->text().isEmpty());
    grid->addWidget(new QLabel(QStringLiteral("Codice tributo:"), this), 0, 0);
    grid->addWidget(cbCodice, 0, 1, 1, 2);
    grid->addWidget(eCodice, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Codice destinazione:"), this), 2, 0);
    grid->addWidget(eCodiceDest, 2, 1);
    grid->addWidget(lblDest, 2, 2);
    auto* lblImporto = new QLabel(QStringLiteral("Importo:"), this);
    lblImporto->setBuddy(eImporto);
    grid->addWidget(lblImporto, 3, 0);
    grid->addWidget(eImporto, 3, 1);
    grid->setColumnStretch(2, 1);
    main->addLayout(grid);
    main->addWidget(lblNotice);
    main->addStretch(1);
    main->addLayout(FormSaveCancelRow(this, bSalva, bAnnulla, [this] { CheckTributo(); }));
    resize(560, 220);

    db::FieldBinder& b = binder();
    b.bind(eCodice, QStringLiteral("CODICE"));
    b.bind(eCodiceDest, QStringLiteral("CODICE_DEST"));
    eImporto->bindTo(b, QStringLiteral("IMPORTO"));
    // The destination's description is display only: the setter fills the label, the getter has
    // nothing to give back, and the field is therefore marked read only.
    b.bindCustom(
        QStringLiteral("LK_CODICE_DEST"), [this](const QVariant& v) { lblDest->setText(v.toString()); },
        [] { return QVariant(); });
    b.setReadOnly(QStringLiteral("LK_CODICE_DEST"));
    // Only eCodice is bound to CODICE; the combo reaches the row through this link, with the bare
    // code as its item data.
    LinkCodeCombo(cbCodice, eCodice);
}

bool TdlgModF23Tributi::CheckTributo()
{
    // The row must hold what was typed before the values are read back from the dataset below.
    StoreRecord();
    // An amount typed that cannot be read is told as not valid, not as missing.
    if (!ShowCheckLines(InvalidAmountLines(this)))
        return false;
    db::DataSet* ds = dataSet();
    const QString codice = ds->asString(QStringLiteral("CODICE")).trimmed();
    bool listed = false;
    // An empty code skips the query and counts as not listed. Otherwise one matching row is
    // enough, so a count of 2 also gives true.
    if (!codice.isEmpty())
        listed = db::Query::scalar(dm->Database, dm->Transaction,
                                   QStringLiteral("select count(*) from TAB_F23_CODTRIB where CODICE = :C"),
                                   {{QStringLiteral("C"), codice}})
                     .toInt() > 0;
    const QStringList lines =
        CheckModF23TributoLines(codice, listed, codTribEmpty_, ds->asFloat(QStringLiteral("IMPORTO")));
    if (!ShowCheckLines(lines))
        return false;
    // Reached when both groups of checks pass; a failed one returns earlier and leaves the dialog
    // open for correction.
    accept();
    return true;
}

} // namespace qrv
