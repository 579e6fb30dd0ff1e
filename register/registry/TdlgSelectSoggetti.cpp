/*
 * Picks a party from SOGGETTI, or creates one and picks it at once. SelectSoggetto sets the kind
 * and the visible buttons, calls ApplyKind, opens the list and reads the chosen row before closing
 * it. A new-party button appends through an unseen list window, then selectNew reopens the list on
 * the new key alone and selects that row. The key travels in soggettoId_, which prepareList reads
 * while OpenDataset runs.
 */
#include "register/registry/TdlgSelectSoggetti.h"
#include "core/util/Utils.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"
#include "register/registry/TfrmAziende.h"
#include "register/registry/TfrmPrivati.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <memory>

namespace qrv {

namespace {
const QString kSegret = QStringLiteral("SEGRET");

// Appends one party through a list window made for the purpose and never
// shown; the row is committed by its dataset manager. The new key, or 0.
template <class Frame>
int appendThroughHiddenWindow()
{
    // The frame has no parent widget, so the unique_ptr is its sole owner and destroys it on
    // leaving, also when an exception passes through.
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    frame->OpenData();
    // Set before Append, so that the new row is already committed when selectNew looks it up
    // through this dialog's own list.
    frame->dsm->UseTransaction = true;
    return frame->dsm->Append();
}
} // namespace

TdlgSelectSoggetti::TdlgSelectSoggetti(QWidget* parent) : PickerDialog(parent)
{
    setObjectName(QStringLiteral("dlgSelectSoggetti"));
    setWindowTitle(QStringLiteral("Seleziona soggetto..."));
    bCerca = new QToolButton(this);
    bCerca->setObjectName(QStringLiteral("bCerca"));
    bCerca->setText(QStringLiteral("Cerca"));
    searchRow()->addWidget(bCerca);
    connect(bCerca, &QToolButton::clicked, this, [this] { ui::guarded([this] { searchAndFocusGrid(); }); });

    bNuovaAzienda = new QPushButton(QStringLiteral("Nuova Azienda"), this);
    bNuovaAzienda->setObjectName(QStringLiteral("bNuovaAzienda"));
    bNuovoPrivato = new QPushButton(QStringLiteral("Nuovo soggetto privato"), this);
    bNuovoPrivato->setObjectName(QStringLiteral("bNuovoPrivato"));
    for (QPushButton* b : {bNuovaAzienda, bNuovoPrivato}) {
        // Push buttons in a dialog are auto-default in Qt; without this, Enter in the search field
        // could start a new party.
        b->setAutoDefault(false);
        b->setVisible(false);
    }
    // Both are inserted at position 0, so the later one ends up first: "Nuova Azienda", then
    // "Nuovo soggetto privato".
    buttonRow()->insertWidget(0, bNuovoPrivato);
    buttonRow()->insertWidget(0, bNuovaAzienda);
    connect(bNuovaAzienda, &QPushButton::clicked, this, [this] { ui::guarded([this] { NuovaAzienda(); }); });
    connect(bNuovoPrivato, &QPushButton::clicked, this, [this] { ui::guarded([this] { NuovoPrivato(); }); });
    // FTipSoggetti is still empty here, so this gives the general look; after changing the kind,
    // ApplyKind has to be called again.
    ApplyKind();
    resize(860, 500);
}

void TdlgSelectSoggetti::ApplyKind()
{
    const bool segret = FTipSoggetti == kSegret;
    setWindowTitle(segret ? QStringLiteral("Seleziona segretario...") : QStringLiteral("Seleziona soggetto..."));
    QVector<db::GridColumn> cols = {
        {QStringLiteral("RAG_SOC"), segret ? QStringLiteral("Cognome e Nome") : QStringLiteral("Denominazione")},
        {QStringLiteral("NOME"), QStringLiteral("None")},
        {QStringLiteral("TIPO_SOGGETTO"), QStringLiteral("Tipo")},
        {QStringLiteral("COD_FIS"), QStringLiteral("Codice fiscale")},
        {QStringLiteral("PIVA"), QStringLiteral("P.IVA")}};
    // The indexes are positions in the list above: 1 is NOME, 3 is COD_FIS. Reordering the columns
    // means changing them too.
    cols[1].visible = !segret;
    cols[3].visible = !segret;
    setColumns(cols);
}

void TdlgSelectSoggetti::prepareList(db::DataSet& list, const QString& search)
{
    // Fixed statements; kind, key and search text are parameters.
    QString sql = QStringLiteral("select * from SOGGETTI where ");
    // A key overrides both kind and search text, so a party just created is found even when its
    // name does not match what was typed.
    if (soggettoId_ > 0) {
        sql += QStringLiteral("SOGGETTO_ID = :SOGGETTO_ID");
    } else {
        // An empty kind turns the test round: it becomes TIPO_SOGGETTO <> 'SEGRET', while
        // "AZIENDA" gives TIPO_SOGGETTO = 'AZIENDA'. In SQL neither form matches a row whose
        // TIPO_SOGGETTO is null.
        sql += FTipSoggetti.isEmpty() ? QStringLiteral("TIPO_SOGGETTO <> :TIPO")
                                      : QStringLiteral("TIPO_SOGGETTO = :TIPO");
        if (!search.isEmpty())
            sql += QStringLiteral(" and UPPER(RAG_SOC) like :PATTERN escape '\\'");
    }
    sql += QStringLiteral(" order by RAG_SOC");
    list.setSelectSql(sql);
    if (soggettoId_ > 0) {
        list.setParam(QStringLiteral("SOGGETTO_ID"), soggettoId_);
        // The statement by key contains neither :TIPO nor :PATTERN, so they must not be set.
        return;
    }
    list.setParam(QStringLiteral("TIPO"), FTipSoggetti.isEmpty() ? kSegret : FTipSoggetti);
    if (!search.isEmpty())
        list.setParam(QStringLiteral("PATTERN"), LikeContainsPattern(search));
}

bool TdlgSelectSoggetti::OpenList(int soggettoId)
{
    soggettoId_ = soggettoId;
    const bool ok = OpenDataset();
    // The key holds for one opening only; the next search goes by kind and text again.
    soggettoId_ = 0;
    return ok;
}

TSoggettoInfo TdlgSelectSoggetti::CurrentInfo() const { return SoggettoInfoFromRow(list()); }

void TdlgSelectSoggetti::selectNew(int soggettoId)
{
    // Append gives 0 when no row was added; list and dialog then stay as they were.
    if (soggettoId <= 0)
        return;
    OpenList(soggettoId);
    if (RowCount() == 1) {
        SetCurrentRow(0);
        Seleziona();
    }
}

void TdlgSelectSoggetti::NuovaAzienda() { selectNew(appendThroughHiddenWindow<TfrmAziende>()); }

void TdlgSelectSoggetti::NuovoPrivato() { selectNew(appendThroughHiddenWindow<TfrmPrivati>()); }

bool SelectSoggetto(const QString& tipoSoggetto, bool showNuovaAzienda, bool showNuovoPrivato, TSoggettoInfo& info,
                    QWidget* parent)
{
    info = TSoggettoInfo();
    TdlgSelectSoggetti dlg(parent);
    dlg.edSearch->clear();
    dlg.FTipSoggetti = tipoSoggetto;
    dlg.bNuovaAzienda->setVisible(showNuovaAzienda);
    dlg.bNuovoPrivato->setVisible(showNuovoPrivato);
    dlg.ApplyKind();
    dlg.OpenList(0);
    if (ui::runModal(dlg) == QDialog::Accepted)
        info = dlg.CurrentInfo();
    dlg.CloseDataset();
    return info.soggetto_id > 0;
}

} // namespace qrv
