// A workstation that saves contracts with an attachment, or removes
// attachments, through the program's own contract flows, over and over, so
// that a test can kill it (SIGKILL) at any moment of a save:
//
//   qrv_crash_save DBPATH save FILE [COUNT]   new contracts, each with FILE
//                                            attached ("saved ID" after each)
//   qrv_crash_save DBPATH attach YEAR FILE   a contract of an earlier year
//                                            (its documents in that year's
//                                            database) gets FILE attached
//                                            ("saved ID")
//   qrv_crash_save DBPATH delete [COUNT]     removes the attachments of the
//                                            stored contracts one by one,
//                                            each removal saved with its
//                                            contract ("removed ID")
//
// DBPATH is a file of the embedded engine, or "server:path" with the account
// in QRV_CRASH_USER and QRV_CRASH_PASSWORD (then QRV_CRASH_DIR is the
// folder of the program's own files).
// Without COUNT it goes on until killed. "ready" once attached. With
// QRV_CRASH_AT=firstprepared (or =prepared, =first) the process kills itself
// after the main database prepared its part and before the documents'
// prepare is sent (or after both databases prepared their commit, after the
// first one committed).
// With QRV_PAUSE_AT it stops at that moment of its first save instead, says
// "paused", and goes on once a line comes on its standard input (the test
// kills the server, or the workstation, meanwhile): "attach" before the
// document is stored, "save" before the contract is committed,
// "firstprepared", "prepared" and "first" as above.
// After each save or removal "told " and the messages shown, when any.
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/db/Query.h"
#include "core/db/TwoPhase.h"
#include "core/dm/Tdm.h"
#include "core/storage/FileStorageManager.h"
#include "core/storage/TIBDataSetManager.h"
#include "core/ui/ScriptedUi.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "support/QtApp.h"
#include "support/TestDb.h"

#include <QDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QPushButton>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

using namespace qrv;

namespace {

void say(const QString& line) { std::cout << line.toStdString() << std::endl; }

int firstTipo()
{
    const auto min = [] {
        return db::Query::scalar(dm->Database, dm->Transaction,
                                 QStringLiteral("select min(TIP_ALLEGATO_ID) from TIP_ALLEGATI"))
            .toInt();
    };
    if (min() <= 0) {
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE) "
                                       "values (gen_id(GEN_TIP_ALLEGATI_ID, 1), 'PLANIMETRIA')"));
        dm->Transaction.commitRetaining();
    }
    return min();
}

} // namespace

int main(int argc, char** argv)
{
    test::ensureApp();
    if (argc < 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString mode = QString::fromLatin1(argv[2]);
    const bool attach = mode == QLatin1String("attach");
    const int fileArg = attach ? 4 : 3;
    const QString file = (mode == QLatin1String("save") || attach) && argc > fileArg
                             ? QString::fromLocal8Bit(argv[fileArg])
                             : QString();
    const int countArg = mode == QLatin1String("save") ? 4 : attach ? 5 : 3;
    const int count = argc > countArg ? std::atoi(argv[countArg]) : -1;

    // The moments of the commit by their names.
    const auto momentOf = [](db::TwoPhaseStep s) -> const char* {
        switch (s) {
        case db::TwoPhaseStep::FirstPrepared:
            return "firstprepared";
        case db::TwoPhaseStep::Prepared:
            return "prepared";
        case db::TwoPhaseStep::FirstCommitted:
            return "first";
        }
        return "";
    };
    const QByteArray crashAt = qgetenv("QRV_CRASH_AT");
    if (!crashAt.isEmpty()) {
        db::setTwoPhaseProbe([crashAt, momentOf](db::TwoPhaseStep s) {
            if (crashAt == momentOf(s))
                std::raise(SIGKILL);
        });
    }

    const QByteArray pauseAt = qgetenv("QRV_PAUSE_AT");
    const auto pause = [pauseAt](const char* moment) {
        static bool paused = false;
        if (paused || pauseAt != moment)
            return;
        paused = true;
        say(QStringLiteral("paused"));
        std::string line;
        std::getline(std::cin, line);
    };
    if (!pauseAt.isEmpty()) {
        db::setTwoPhaseProbe([pause, momentOf](db::TwoPhaseStep s) { pause(momentOf(s)); });
    }

    ui::ScriptedUi scripted;
    const QByteArray user = qgetenv("QRV_CRASH_USER");
    db::ConnectParams params = test::localParams(path);
    if (!user.isEmpty()) {
        params.userName = QString::fromLocal8Bit(user);
        params.password = QString::fromLocal8Bit(qgetenv("QRV_CRASH_PASSWORD"));
    }
    ApplicationDir = (user.isEmpty() ? QFileInfo(path).absolutePath() : QString::fromLocal8Bit(qgetenv("QRV_CRASH_DIR"))) +
                     QLatin1Char('/');
    Tdm data;
    data.Database.open(params);
    UserLogged = TUserLogged();
    UserLogged.user_id = 1;
    UserLogged.username = QStringLiteral("ADMIN");
    UserLogged.profilo = QStringLiteral("A");
    dm->OpenTables();
    if (!dm->FileStorage->ConnectCurrentYear()) {
        say(QStringLiteral("err file storage"));
        return 1;
    }
    const int tipo = firstTipo();
    dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
    QDialog editor;
    // The flows go before their dataset manager.
    std::unique_ptr<TIBDataSetManager> dsm(
        dm->CreateDataSetManager(dm->ContrattiDataSet(), &editor, QStringLiteral("CONTRATTO_ID")));
    ContrattiFlows flows(dsm.get(), MakeDmFileStore());
    flows.hooks = ContrattiHooks();
    say(QStringLiteral("ready"));

    // The attach dialog's script: a new attachment row with the file.
    const auto attachFile = [&](QDialog&) {
        db::DataSet& allegati = *ContrattiAllegatiDataSet();
        allegati.close();
        allegati.open();
        AppendAllegato(allegati, tipo);
        scripted.fileAnswers = {file};
        scripted.dialogScripts.push_front([&](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            pause("attach");
            dlg.bSfoglia->click();
            // As a user would: saved when the file was stored, else
            // given up.
            if (dlg.isVisible() && !dlg.edFileName->text().isEmpty())
                dlg.bSalva->click();
            if (dlg.isVisible())
                dlg.reject();
            return d.result();
        });
        const bool attached = RunAttachDialog(allegati);
        pause("save");
        return attached ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };

    if (attach) {
        const int year = std::atoi(argv[3]);
        const int contratto = db::Query::scalar(dm->Database, dm->Transaction,
                                                QStringLiteral("select gen_id(GEN_CONTRATTI_ID, 1) from RDB$DATABASE"))
                                  .toInt();
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, STATO, UTENTE_ID, OGGETTO_CONTRATTO) values "
                                       "(%1, 'ARC', %2, %2, 'A%1', 'B', 1, 'ARCHIVIO')")
                            .arg(contratto)
                            .arg(year));
        dm->Transaction.commitRetaining();
        if (!dm->ContrattiOpenByID(contratto)) {
            say(QStringLiteral("err contract %1 not found").arg(contratto));
            return 1;
        }
        scripted.dialogScripts.push_back(attachFile);
        const ContrattoFlowResult r = flows.EditContratto();
        if (!r.committed) {
            say(QStringLiteral("err ") + scripted.texts().join(QStringLiteral(" | ")));
            return 1;
        }
        say(QStringLiteral("saved %1").arg(contratto));
        say(QStringLiteral("done"));
        return 0;
    }

    for (int done = 0; count < 0 || done < count;) {
        if (mode == QLatin1String("save")) {
            scripted.dialogScripts.push_back(attachFile);
            scripted.clear();
            const ContrattoFlowResult r = flows.NewContratto(QStringLiteral("SP"), false);
            if (!scripted.shown.empty())
                say(QStringLiteral("told ") + scripted.texts().join(QStringLiteral(" | ")).replace(QLatin1Char('\r'), QLatin1Char(' ')));
            if (!r.committed) {
                say(QStringLiteral("err ") + scripted.texts().join(QStringLiteral(" | ")));
                return 1;
            }
            say(QStringLiteral("saved %1").arg(r.key));
            ++done;
        } else {
            const int contratto = db::Query::scalar(dm->Database, dm->Transaction,
                                                    QStringLiteral("select min(CONTRATTO_ID) from CONTRATTI_ALLEGATI"))
                                      .toInt();
            if (contratto <= 0)
                break;
            dm->ContrattiOpen(false, false, {}, {}, 0, 0, {}, 0, nullptr);
            dm->ContrattiDataSet()->locateKey(contratto);
            int removed = 0;
            scripted.dialogScripts.push_back([&](QDialog&) {
                db::DataSet& allegati = *ContrattiAllegatiDataSet();
                allegati.close();
                allegati.open();
                removed = allegati.asInt(QStringLiteral("CONTRATTO_ALLEGATO_ID"));
                return RemoveAllegato(allegati) ? int(QDialog::Accepted) : int(QDialog::Rejected);
            });
            const ContrattoFlowResult r = flows.EditContratto();
            if (!r.committed) {
                say(QStringLiteral("err ") + scripted.texts().join(QStringLiteral(" | ")));
                return 1;
            }
            say(QStringLiteral("removed %1").arg(removed));
            ++done;
        }
    }
    say(QStringLiteral("done"));
    return 0;
}
