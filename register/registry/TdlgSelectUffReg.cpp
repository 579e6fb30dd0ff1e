/*
 * Picks an office from UFF_REG, where the active tab decides both which offices are listed and
 * which code is returned. GetTipoUfficio turns the tab into the TIPO_UFF value; prepareList
 * filters by it and CodeColumn follows it, so list and code stay in step. Changing the tab reopens
 * the list. SelectUfficioRegistro wraps one modal run and reads the row before closing the
 * dataset.
 */
#include "register/registry/TdlgSelectUffReg.h"
#include "core/util/Utils.h"
#include "core/ui/ListGrid.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"
#include "register/widgets/BandedHeaderView.h"

#include <QLineEdit>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

namespace qrv {

TdlgSelectUffReg::TdlgSelectUffReg(QWidget* parent) : PickerDialog(parent)
{
    setObjectName(QStringLiteral("dlgSelectUffReg"));
    setWindowTitle(QStringLiteral("Seleziona ufficio registro..."));
    tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(QStringLiteral("Registro"));
    tabs->addTab(QStringLiteral("Entrate"));
    tabs->setCurrentIndex(0);
    mainLayout()->insertWidget(0, tabs);

    using F = db::GridColumn::Format;
    setColumns({{QStringLiteral("CODICE_REGISTRO"), QStringLiteral("Registro")},
                {QStringLiteral("CODICE_ENTRATE"), QStringLiteral("Entrate")},
                {QStringLiteral("CODICE_TERRITORIALE"), QStringLiteral("Territor.")},
                {QStringLiteral("DENOMINAZIONE"), QStringLiteral("Denominazione")},
                {QStringLiteral("PROV"), QStringLiteral("Prov.")},
                {QStringLiteral("REGIONE"), QStringLiteral("Regione")},
                {QStringLiteral("DATA_DAL"), QStringLiteral("Dal"), F::Date},
                {QStringLiteral("DATA_AL"), QStringLiteral("Fino al"), F::Date}});
    auto* header = new BandedHeaderView(grid);
    // Each band is first column, number of columns, caption: 0 to 2 are the codes, 3 to 5 the
    // office, 6 and 7 the validity dates. The bands must follow any change to the eight columns
    // above.
    header->setBands({{0, 3, QStringLiteral("Codici")}, {3, 3, QStringLiteral("Ufficio")},
                      {6, 2, QStringLiteral("Validità")}});
    grid->setHorizontalHeader(header);
    // Section sizes belong to the header, so the columns are fitted only after the new header is
    // in place.
    ui::fitColumnsToContents(grid);
    resize(820, 500);

    // Connected last, because adding the first tab already emits currentChanged and would open the
    // list during construction.
    connect(tabs, &QTabBar::currentChanged, this, [this] { OpenDataset(); });
}

// Only index 1 gives 2; any other index, including -1 for no tab, counts as "Registro".
int TdlgSelectUffReg::GetTipoUfficio() const { return tabs->currentIndex() == 1 ? 2 : 1; }

QString TdlgSelectUffReg::CodeColumn() const
{
    return GetTipoUfficio() == 2 ? QStringLiteral("CODICE_ENTRATE") : QStringLiteral("CODICE_REGISTRO");
}

void TdlgSelectUffReg::prepareList(db::DataSet& list, const QString& search)
{
    QString sql = QStringLiteral("select * from UFF_REG where TIPO_UFF = :TIPO_UFF");
    if (!search.isEmpty())
        sql += QStringLiteral(" and UPPER(DENOMINAZIONE) like :PATTERN escape '\\'");
    sql += QStringLiteral(" order by DENOMINAZIONE");
    list.setSelectSql(sql);
    list.setParam(QStringLiteral("TIPO_UFF"), GetTipoUfficio());
    if (!search.isEmpty())
        list.setParam(QStringLiteral("PATTERN"), LikeContainsPattern(search));
}

TUffRegInfo TdlgSelectUffReg::CurrentInfo() const
{
    TUffRegInfo info;
    db::DataSet& ds = list();
    if (!ds.isActive() || ds.recNo() < 0)
        return info;
    info.codice_ufficio = ds.asString(CodeColumn());
    info.denominazione = ds.asString(QStringLiteral("DENOMINAZIONE"));
    info.prov = ds.asString(QStringLiteral("PROV"));
    return info;
}

bool SelectUfficioRegistro(TUffRegInfo& info, QWidget* parent)
{
    info = TUffRegInfo();
    TdlgSelectUffReg dlg(parent);
    dlg.edSearch->clear();
    // The constructor already chose tab 0, so no signal is emitted here and the list is opened
    // once, by the next line.
    dlg.tabs->setCurrentIndex(0);
    dlg.OpenDataset();
    if (ui::runModal(dlg) == QDialog::Accepted)
        info = dlg.CurrentInfo();
    dlg.CloseDataset();
    // The code decides, not the dialog's result: an office with an empty code in the active tab's
    // column counts as not chosen.
    return !info.codice_ufficio.isEmpty();
}

} // namespace qrv
