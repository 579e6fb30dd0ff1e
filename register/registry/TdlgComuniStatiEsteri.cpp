/*
 * Lets the user pick one row of COMUNI and hands it back as a plain struct. SelectComune drives
 * one modal run: it sets the mode flag, opens the list, shows the dialog and copies the current
 * row before the dataset is closed. prepareList builds the query from the flag and the search
 * text, so the flag has to be set before OpenDataset.
 */
#include "register/registry/TdlgComuniStatiEsteri.h"
#include "core/util/Utils.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/UiSeams.h"

#include <QLineEdit>

namespace qrv {

TdlgComuniStatiEsteri::TdlgComuniStatiEsteri(QWidget* parent) : PickerDialog(parent)
{
    setObjectName(QStringLiteral("dlgComuniStatiEsteri"));
    setWindowTitle(QStringLiteral("Seleziona..."));
    setColumns({{QStringLiteral("CODICE"), QStringLiteral("Codice")},
                {QStringLiteral("COMUNE"), QStringLiteral("Comune")},
                {QStringLiteral("PROV"), QStringLiteral("Prov.")}});
    resize(560, 480);
}

void TdlgComuniStatiEsteri::prepareList(db::DataSet& list, const QString& search)
{
    // Two fixed statements; the search text is only ever a parameter.
    QString sql = FStatiEsteri ? QStringLiteral("select * from COMUNI where PROV is null")
                               : QStringLiteral("select * from COMUNI where PROV is not null");
    // The same test guards setParam below, so :PATTERN is bound exactly when the statement
    // contains it.
    if (!search.isEmpty())
        sql += QStringLiteral(" and UPPER(COMUNE) like :PATTERN escape '\\'");
    sql += QStringLiteral(" order by COMUNE");
    list.setSelectSql(sql);
    if (!search.isEmpty())
        list.setParam(QStringLiteral("PATTERN"), LikeContainsPattern(search));
}

TComuneInfo TdlgComuniStatiEsteri::CurrentInfo() const
{
    TComuneInfo info;
    db::DataSet& ds = list();
    // A closed list or one without a current row gives an empty codice, which SelectComune reports
    // as nothing chosen.
    if (!ds.isActive() || ds.recNo() < 0)
        return info;
    info.codice = ds.asString(QStringLiteral("CODICE"));
    info.codice_i = ds.asString(QStringLiteral("COD_I"));
    info.denominazione = ds.asString(QStringLiteral("COMUNE"));
    info.provincia = ds.asString(QStringLiteral("PROVINCIA"));
    info.prov = ds.asString(QStringLiteral("PROV"));
    info.cap = ds.asString(QStringLiteral("CAP"));
    info.reg = ds.asString(QStringLiteral("REG"));
    return info;
}

bool SelectComune(bool statiEsteri, TComuneInfo& info, QWidget* parent)
{
    info = TComuneInfo();
    TdlgComuniStatiEsteri dlg(parent);
    dlg.edSearch->clear();
    dlg.FStatiEsteri = statiEsteri;
    dlg.OpenDataset();
    if (ui::runModal(dlg) == QDialog::Accepted)
        info = dlg.CurrentInfo();
    // Closing has to wait until CurrentInfo has read the row, because it reads straight from the
    // open list.
    dlg.CloseDataset();
    return !info.codice.isEmpty();
}

} // namespace qrv
