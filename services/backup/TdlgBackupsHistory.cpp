/*
 * Shows the logged backup runs in a grid fed by the shared data set of IBttLogBackups.
 * ShowBackupsHistory opens that data set before it builds the dialog and closes it after the
 * dialog is destroyed; the dialog itself neither opens nor closes it.
 */
#include "services/backup/TdlgBackupsHistory.h"
#include "core/db/DataSet.h"
#include "core/db/DataSetModel.h"
#include "core/ui/ListGrid.h"
#include "core/ui/UiSeams.h"
#include "services/backup/BackupRunner.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace qrv::backup {

TdlgBackupsHistory::TdlgBackupsHistory(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgBackupsHistory"));
    setWindowTitle(QStringLiteral("Storico dei backups"));
    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    ui::setupListGrid(grid);
    // The model works on the shared data set and does not own it; as a child of the dialog, the
    // model is deleted with it.
    model = new db::DataSetModel(IBttLogBackups(), this);
    using F = db::GridColumn::Format;
    model->setColumns({{QStringLiteral("DATA"), QStringLiteral("Data di backup"), F::DateTime},
                       {QStringLiteral("FILE_BCK_NAME"), QStringLiteral("File di backup"), F::Text},
                       {QStringLiteral("ANNOTAZIONI"), QStringLiteral("Annotazioni"), F::Text},
                       {QStringLiteral("HOST"), QStringLiteral("PC Host"), F::Text},
                       {QStringLiteral("SERVER"), QStringLiteral("Server Database"), F::Text}});
    grid->setModel(model);
    // Comes after setModel because before that the grid has no columns to fit.
    ui::fitColumnsToContents(grid);
    ui::followDataSet(grid, IBttLogBackups());
    auto* buttons = new QDialogButtonBox(this);
    bChiudi = buttons->addButton(QStringLiteral("Chiudi"), QDialogButtonBox::AcceptRole);
    bChiudi->setObjectName(QStringLiteral("bChiudi"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid);
    layout->addWidget(buttons);
    resize(900, 420);
}

void ShowBackupsHistory(QWidget* parent)
{
    db::DataSet* logs = IBttLogBackups();
    // Closed first in case it was left open, so that open reads the log afresh and includes the
    // latest runs.
    logs->close();
    logs->open();
    {
        TdlgBackupsHistory dlg(parent);
        ui::runModal(dlg);
    }
    // The block above has already destroyed the dialog and its model, so no grid is attached when
    // the data set closes.
    logs->close();
}

} // namespace qrv::backup
