/*
 * Small helpers shared by list forms: cell data for a state column, reopening look-ups on the
 * global dm, and toolbar filters. The filters take two steps, AddUserStateFilters creating the
 * combos and FollowUserStateFilters filling and connecting them, in that order, because the second
 * works on the pointers the first one sets.
 */
#include "filings/forms/FilingLists.h"
#include "core/dm/FilterCombos.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/DataSet.h"
#include "core/ui/UiSeams.h"
#include "filings/mui/StatoIcons.h"

#include <QComboBox>
#include <QToolBar>

namespace qrv {

std::optional<QVariant> StatoCellData(const QString& stato, bool completato, int role)
{
    if (role == Qt::DecorationRole)
        return StatoIcon(stato);
    if (role == Qt::DisplayRole)
        return QString();
    if (role == Qt::ToolTipRole)
        return completato ? QStringLiteral("Completato") : QStringLiteral("Bozza");
    return std::nullopt;
}

void ReloadUtenti()
{
    if (dm->IBttUtenti) {
        dm->IBttUtenti->close();
        dm->IBttUtenti->open();
    }
}

int WithUserUffici(const QString& restoreProfile, const std::function<int()>& run)
{
    dm->OpenUfficiLookup(UserLogged.user_id, UserLogged.profilo);
    int result = 0;
    try {
        result = run();
    } catch (...) {
        dm->OpenUfficiLookup(0, restoreProfile);
        throw;
    }
    // Outside the try block, so that a failure of this call is not answered by a second attempt in
    // the handler.
    dm->OpenUfficiLookup(0, restoreProfile);
    return result;
}

void AddUserStateFilters(QToolBar* toolbar, QComboBox*& cbUtenti, QComboBox*& cbStati)
{
    toolbar->addSeparator();
    cbUtenti = new QComboBox(toolbar);
    cbStati = new QComboBox(toolbar);
    toolbar->addWidget(cbUtenti);
    toolbar->addWidget(cbStati);
}

void FollowUserStateFilters(QComboBox* cbUtenti, QComboBox* cbStati, void (*fillStati)(QComboBox*),
                            QObject* context, const std::function<void()>& reopen)
{
    // Both combos are filled before the connections exist, so filling them does not call reopen.
    FillComboUtenti(cbUtenti);
    fillStati(cbStati);
    SetStatoComboIcons(cbStati, {QStringLiteral("B"), QStringLiteral("C")});
    QObject::connect(cbUtenti, &QComboBox::currentIndexChanged, context, [cbUtenti, reopen] {
        ui::guarded([&] {
            // Set before the call, so that reopen already finds the new user in it.
            FilterUtenteID = GetSelectedUtenteID(cbUtenti);
            reopen();
        });
    });
    QObject::connect(cbStati, &QComboBox::currentIndexChanged, context, [reopen] { ui::guarded(reopen); });
}

} // namespace qrv
