// A start of the program in a program folder of its own, as app/main.cpp
// does it, then a login of the first administrator through the login
// dialog: the crash tests kill it, or the server, while it creates the main
// database or the year's document archive.
//
//   qrv_first_start FOLDER USER PASSWORD
//
// FOLDER holds qrv-deploy.ini, and either the embedded engine's marker or a
// qrv.ini that names a server and its database. Writes "register" once the
// main database is there, then "message: <text>" for each message shown
// and "logged in" after the login; on a failure, the messages and the end
// with 2.
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/schema/NewInstallation.h"
#include "core/settings/Deployment.h"
#include "core/ui/ScriptedUi.h"
#include "shell/TdlgUserLogin.h"
#include "support/QtApp.h"

#include <QLineEdit>
#include <cstdio>
#include <memory>

namespace {

void printMessages(const qrv::ui::ScriptedUi& ui)
{
    for (const auto& m : ui.shown)
        std::printf("message: %s\n", QString(m.text).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData());
    std::fflush(stdout);
}

int failed(const qrv::ui::ScriptedUi& ui, const QString& extra = {})
{
    printMessages(ui);
    if (!extra.isEmpty())
        std::printf("message: %s\n", extra.toUtf8().constData());
    std::fflush(stdout);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qrv_first_start FOLDER USER PASSWORD\n");
        return 1;
    }
    qrv::test::ensureApp();
    qrv::ui::ScriptedUi ui;
    qrv::ApplicationDir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    qrv::Deployment::instance().load(qrv::ApplicationDir + QStringLiteral("qrv-deploy.ini"));
    auto data = std::make_unique<qrv::Tdm>();
    const QString problem = qrv::PrepareMainDatabaseAtStart();
    if (!problem.isEmpty())
        return failed(ui, problem);
    std::printf("register\n");
    std::fflush(stdout);
    int rc = 0;
    {
        qrv::TdlgUserLogin dlg;
        dlg.FormShow();
        dlg.edUserName->setText(QString::fromLocal8Bit(argv[2]));
        dlg.edUserPasswd->setText(QString::fromLocal8Bit(argv[3]));
        dlg.Connetti();
        if (dlg.result() == QDialog::Accepted) {
            printMessages(ui);
            std::printf("logged in\n");
            std::fflush(stdout);
        } else {
            rc = failed(ui);
        }
    }
    data->CloseDatabase();
    data.reset();
    return rc;
}
