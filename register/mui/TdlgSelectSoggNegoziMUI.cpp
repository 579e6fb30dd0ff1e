/*
 * Lets the user tick parties of a contract and returns the ids of those ticked. The parties are
 * read once into an in-memory model, and a separate list keeps the id of each row at the same
 * position, so the two must grow and be cleared together. SelectSoggettoNegozioMUI runs the whole
 * sequence: load, show, then collect the ticked rows. Nothing is written to the database here; the
 * caller decides what to do with the ids.
 */
#include "register/mui/TdlgSelectSoggNegoziMUI.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "register/mui/MuiWidgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace qrv {

TdlgSelectSoggNegoziMUI::TdlgSelectSoggNegoziMUI(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgSelectSoggNegoziMUI"));
    setWindowTitle(QStringLiteral("Seleziona soggetti"));
    auto* main = new QVBoxLayout(this);
    // Column 0 is the tick box, and columns 1 to 3 line up with the same columns of the query in
    // LoadMemTable. The id, column 0 of the query, is kept outside the model.
    mtSoggettNegoziMUI = new QStandardItemModel(0, 4, this);
    mtSoggettNegoziMUI->setHorizontalHeaderLabels({QStringLiteral("Sel."),
                                                   QStringLiteral("Cognome o Denominazione o Ragione Sociale"),
                                                   QStringLiteral("Nome"), QStringLiteral("Codice Fiscale")});
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setModel(mtSoggettNegoziMUI);
    ui::setupListGrid(grid);
    // Only the tick box is editable: a click toggles it.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    main->addWidget(grid, 1);
    main->addLayout(SalvaAnnullaBar(this, bSalva, bAnnulla));
    connect(bSalva, &QPushButton::clicked, this, &QDialog::accept);
    connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 360);
}

// Can be called again: the old rows and ids are dropped first. The outer join keeps a party whose
// SOGGETTI record is not found, shown with blank texts. The order by id fixes the order in which
// the chosen parties are later returned.
void TdlgSelectSoggNegoziMUI::LoadMemTable(int AContrattoID, int /*ANegozioID*/)
{
    mtSoggettNegoziMUI->removeRows(0, mtSoggettNegoziMUI->rowCount());
    ids_.clear();
    try {
        db::Query q(dm->Database, dm->Transaction,
                    QStringLiteral("select CS.CONTRATTO_SOGGETTO_ID, S.RAG_SOC as DENOMINAZIONE, S.NOME, S.COD_FIS "
                                   "from CONTRATTI_SOGGETTI CS "
                                   "LEFT OUTER JOIN SOGGETTI S ON (S.SOGGETTO_ID = CS.SOGGETTO_ID) "
                                   "where CS.CONTRATTO_ID = :C order by CS.CONTRATTO_SOGGETTO_ID"));
        q.bind(QStringLiteral("C"), AContrattoID);
        q.execute();
        while (q.next()) {
            auto* sel = new QStandardItem;
            sel->setCheckable(true);
            sel->setCheckState(Qt::Unchecked);
            // Being checkable is a separate item flag from being editable, so the box can still be
            // ticked.
            sel->setEditable(false);
            QList<QStandardItem*> row{sel};
            for (int c = 1; c <= 3; ++c) {
                auto* item = new QStandardItem(q.value(c).toString());
                item->setEditable(false);
                row << item;
            }
            mtSoggettNegoziMUI->appendRow(row);
            // Added in step with the row above, so that ids_ at position r belongs to row r.
            ids_ << q.value(0).toInt();
        }
        q.close();
    } catch (const std::exception&) {
        // A failure halfway may leave some rows behind; emptying both keeps a partial list from
        // being offered as complete.
        mtSoggettNegoziMUI->removeRows(0, mtSoggettNegoziMUI->rowCount());
        ids_.clear();
        ui::showWarning(QStringLiteral("errore durante l'apertura di LoadMemTable."));
    }
    // An empty picker has no index to select. Column 1 makes the name the current cell instead of
    // the tick box.
    if (mtSoggettNegoziMUI->rowCount() > 0)
        grid->setCurrentIndex(mtSoggettNegoziMUI->index(0, 1));
}

QList<SoggNegozioMUI> TdlgSelectSoggNegoziMUI::Rows() const
{
    QList<SoggNegozioMUI> rows;
    for (int r = 0; r < mtSoggettNegoziMUI->rowCount(); ++r) {
        SoggNegozioMUI s;
        s.SEL = mtSoggettNegoziMUI->item(r, 0)->checkState() == Qt::Checked ? QStringLiteral("S") : QStringLiteral("N");
        s.DENOMINAZIONE = mtSoggettNegoziMUI->item(r, 1)->text();
        s.NOME = mtSoggettNegoziMUI->item(r, 2)->text();
        s.COD_FIS = mtSoggettNegoziMUI->item(r, 3)->text();
        // The value call gives 0 for a position outside the list instead of failing.
        s.CONTRATTO_SOGGETTO_ID = ids_.value(r);
        rows << s;
    }
    return rows;
}

void TdlgSelectSoggNegoziMUI::SetSelected(int row, bool selected)
{
    // A row outside the model yields a null item, and the call then has no effect.
    if (QStandardItem* item = mtSoggettNegoziMUI->item(row, 0))
        item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
}

// The list is emptied first, so it stays empty after a cancel. A true result does not promise any
// ids, because "Salva" with no tick also returns true. With ids 11, 12 and 15 in the picker and
// the first and last ticked, chosen becomes 11, 15. These are CONTRATTO_SOGGETTO_ID values, the
// party's link to the contract, not SOGGETTO_ID.
bool SelectSoggettoNegozioMUI(const QString& title, int AContrattoID, int ANegozioID, QList<int>& chosen,
                              QWidget* parent)
{
    chosen.clear();
    TdlgSelectSoggNegoziMUI dlg(parent);
    dlg.setWindowTitle(title);
    dlg.LoadMemTable(AContrattoID, ANegozioID);
    if (ui::runModal(dlg) != QDialog::Accepted)
        return false;
    for (const SoggNegozioMUI& s : dlg.Rows())
        if (s.SEL == QLatin1String("S"))
            chosen << s.CONTRATTO_SOGGETTO_ID;
    return true;
}

} // namespace qrv
