/*
 * Lets the user tick parties of a Mod. 69 form and returns their keys. LoadMemTable copies the
 * form's rows into a table widget, with the key hidden in the check box item. From then on the
 * widget is the sole store of the ticks: SetSel changes them and Rows reads them back.
 * SelectSoggettiMod69QC runs the whole sequence for a caller.
 */
#include "filings/forms/TdlgSelectSoggMod69QC.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/ui/UiSeams.h"
#include "filings/forms/FormsCommon.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qrv {

TdlgSelectSoggMod69QC::TdlgSelectSoggMod69QC(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSelectSoggMod69QC"));
    auto* v = new QVBoxLayout(this);
    dgSoggetti = new QTableWidget(0, 4, this);
    dgSoggetti->setObjectName(QStringLiteral("dgSoggetti"));
    dgSoggetti->setHorizontalHeaderLabels({QStringLiteral("Sel."), QStringLiteral("Denominazione"),
                                           QStringLiteral("Nome"), QStringLiteral("Codice fiscale")});
    dgSoggetti->horizontalHeader()->setStretchLastSection(true);
    dgSoggetti->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgSoggetti->verticalHeader()->hide();
    dgSoggetti->setColumnWidth(0, 40);
    dgSoggetti->setColumnWidth(1, 220);
    dgSoggetti->setColumnWidth(2, 140);
    v->addWidget(dgSoggetti, 1);
    v->addLayout(FormSaveCancelRow(this, bSalva, bAnnulla, [this] { accept(); }));
    resize(620, 340);
}

// Replaces the whole list, so ticks from an earlier load are lost and the new rows start unticked.
// An exception while reading becomes a warning and false.
bool TdlgSelectSoggMod69QC::LoadMemTable(int mod69Id)
{
    dgSoggetti->setRowCount(0);
    try {
        // Rows with the same NORD are ordered by their key, which keeps the list order stable.
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select * from MOD69_QB where MOD69_ID = :ID order by NORD, MOD69_QB_ID"));
        q.bind(QStringLiteral("ID"), mod69Id).execute();
        while (q.next()) {
            const int r = dgSoggetti->rowCount();
            dgSoggetti->insertRow(r);
            auto* sel = new QTableWidgetItem;
            sel->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            sel->setCheckState(Qt::Unchecked);
            // The key travels with the row in the user role, so it needs no visible column and
            // Rows and SetSel can find it.
            sel->setData(Qt::UserRole, q.value(QStringLiteral("MOD69_QB_ID")).toInt());
            dgSoggetti->setItem(r, 0, sel);
            // Column 0 is the check box, so the three texts go to columns 1 to 3 in the order of
            // the headers. Rows reads the cells by the same positions and dereferences their items
            // directly, so a row needs an item in all four columns.
            int c = 1;
            for (const char* f : {"DENOM_COGN", "NOME", "COD_FIS"}) {
                auto* it = new QTableWidgetItem(q.value(QString::fromLatin1(f)).toString());
                // Leaving out the editable flag makes the texts read only.
                it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                dgSoggetti->setItem(r, c++, it);
            }
        }
        q.close();
        return true;
    } catch (const std::exception&) {
        ui::showWarning(QStringLiteral("errore durante l'apertura di LoadMemTable."));
        return false;
    }
}

QList<SoggMod69QC> TdlgSelectSoggMod69QC::Rows() const
{
    QList<SoggMod69QC> rows;
    for (int r = 0; r < dgSoggetti->rowCount(); ++r) {
        SoggMod69QC s;
        s.sel = dgSoggetti->item(r, 0)->checkState() == Qt::Checked;
        s.mod69QbId = dgSoggetti->item(r, 0)->data(Qt::UserRole).toInt();
        s.denominazione = dgSoggetti->item(r, 1)->text();
        s.nome = dgSoggetti->item(r, 2)->text();
        s.codFis = dgSoggetti->item(r, 3)->text();
        rows << s;
    }
    return rows;
}

// Looks for the key in the whole list; a key that is not there changes nothing.
void TdlgSelectSoggMod69QC::SetSel(int mod69QbId, bool sel)
{
    for (int r = 0; r < dgSoggetti->rowCount(); ++r)
        if (dgSoggetti->item(r, 0)->data(Qt::UserRole).toInt() == mod69QbId)
            dgSoggetti->item(r, 0)->setCheckState(sel ? Qt::Checked : Qt::Unchecked);
}

// The side, danti or aventi causa, changes only the window title; the rows offered are the same.
bool SelectSoggettiMod69QC(bool danti, int mod69Id, QList<int>& chosen, QWidget* parent)
{
    // Emptied before the dialog runs, so the caller gets no old keys after a cancel.
    chosen.clear();
    TdlgSelectSoggMod69QC dlg(parent);
    dlg.setWindowTitle(danti ? QStringLiteral("Seleziona soggetto DANTI CAUSA")
                             : QStringLiteral("Seleziona soggetto AVENTI CAUSA"));
    dlg.LoadMemTable(mod69Id);
    if (ui::runModal(dlg) != QDialog::Accepted)
        return false;
    // Keys are added in list order: with 11, 12 and 14 listed and 11 and 14 ticked, the result is
    // 11, 14. Saving with no tick returns true and an empty list.
    for (const SoggMod69QC& s : dlg.Rows())
        if (s.sel)
            chosen << s.mod69QbId;
    return true;
}

} // namespace qrv
