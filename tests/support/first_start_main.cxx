// A start of the program on the embedded engine in a program folder of its
// own, as app/main.cpp does it, then a login of the first administrator
// through the login dialog: the crash tests kill it while it creates the
// main database or the year's document archive.
//
//   qrv_first_start FOLDER USER PASSWORD
//
// FOLDER holds the engine's marker and qrv-deploy.ini. Writes "register"
// once the main database is there, then "logged in" after the login; on a
// failure, "message: <text>" for each message shown, and ends with 2.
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

int failed(const qrv::ui::ScriptedUi& ui, const QString& extra = {})
{
    for (const auto& m : ui.shown)
        std::printf("message: %s\n", QString(m.text).replace(QLatin1Char('\r'), QLatin1Char(' ')).toUtf8().constData());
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
