// One workstation of the multi-workstation tests, in a process of its own
// with its own data module, attached to a database on the test server as a
// logged-in administrator. The test drives it through standard input, one
// command a line, and reads one answer line per command:
//
//   numrep YEAR        one new "ARC" contract saved with the proposed register
//                      number, as the contract list and editor do it:
//                      "ok N" (stored as N), "taken N" (the duplicate test
//                      refused N before the save), "dup N P" (the database
//                      refused N at the save; P is the new proposal shown),
//                      "err TEXT"
//   numrep YEAR COUNT  COUNT of those, as fast as they go:
//                      "done OK TAKEN DUP ERR"
//   fsyear YEAR        opens the year's document database as the login does
//                      (created when it is the first of the year): "ok" or
//                      "err TEXT"
//   confload           loads the authority data: "ok" or "missing"
//   heldsave YEAR      a new contract of the year (subject "HELD") with a
//                      document, committed as one: "prepared" once both
//                      databases prepared it; the commit then waits for a
//                      line "release" and answers "ok ID" or "err TEXT"
//   login YEAR         what the login does with the documents: the year's
//                      database connected and the recovery of cut-off
//                      saves run: "ok MS BUSY COMMITTED ROLLEDBACK LEFT"
//   held               contracts "HELD" and their documents, as seen now:
//                      "CONTRACTS DOCUMENTS"
//   confset KEY VALUE  sets one text key of the authority data in memory
//                      (DENOMINAZIONE, TEL, FAX): "ok"
//   confsave           saves it: "ok", "refused KEY,KEY..." or "err"
//   shown              the messages shown since the last "shown", "\r"
//                      written as "|", separated by " || "
//   quit
//
// Arguments: the database name ("host/port:path") and the user; the password
// comes in QRV_WS_PASSWORD. Answers "ready" once attached.
#include "core/settings/ConfManager.h"
#include "core/storage/FileStorageManager.h"
#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/dm/TdmRegister.h"
#include "core/db/DataSet.h"
#include "core/db/LimboRecovery.h"
#include "core/db/Query.h"
#include "core/db/TwoPhase.h"
#include "core/ui/ScriptedUi.h"
#include "support/QtApp.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace qrv;

namespace {

void answer(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

QString oneLine(QString text) { return text.replace(QLatin1Char('\r'), QLatin1Char('|')).replace(QLatin1Char('\n'), QLatin1Char('|')); }

// One new register deed, numbered the way the contract list numbers it and
// checked the way the editor checks it before the save.
QString saveNumbered(int anno)
{
    QString wrong;
    const QString numero = dm->GetNumRepertorio(anno, wrong);
    if (numero.isEmpty())
        return QStringLiteral("err no proposal (%1)").arg(wrong);
    if (dm->EsisteNumRepertorio(0, anno, numero))
        return QStringLiteral("taken %1").arg(numero);
    db::DataSet* ds = dm->ContrattiDataSet();
    try {
        ds->append();
        ds->setValue(QStringLiteral("TIPO_CONTRATTO_COD"), QString::fromLatin1(kTipoContrattoRepertorio));
        ds->setValue(QStringLiteral("ANNO"), anno);
        ds->setValue(QStringLiteral("DBYEAR"), anno);
        ds->setValue(QStringLiteral("NUMERO_CONTRATTO"), numero);
        ds->setValue(QStringLiteral("STATO"), QString::fromLatin1(kStatoBozza));
        ds->setValue(QStringLiteral("UTENTE_ID"), UserLogged.user_id);
        ds->setValue(QStringLiteral("DATA_CREAZIONE"), QDateTime::currentDateTime());
        ds->post();
        dm->Transaction.commitRetaining();
        return QStringLiteral("ok %1").arg(numero);
    } catch (const std::exception& e) {
        try {
            if (ds->isEditing())
                ds->cancel();
            dm->Transaction.rollbackRetaining();
        } catch (...) {
        }
        if (IsNumRepertorioDuplicate(e)) {
            const QString proposta = dm->NumRepertorioRifiutato(anno, numero);
            return QStringLiteral("dup %1 %2").arg(numero, proposta);
        }
        return QStringLiteral("err %1").arg(oneLine(QString::fromUtf8(e.what())));
    }
}

// A contract with a document, saved through the joint commit, held
// between the two phases until the test releases it.
QString heldSave(Tdm& data, int anno)
{
    if (!data.FileStorage->ConnectYear(anno))
        return QStringLiteral("err file storage");
    try {
        const int id = db::Query::scalar(data.Database, data.Transaction,
                                         QStringLiteral("select gen_id(GEN_CONTRATTI_ID, 1) from RDB$DATABASE"))
                           .toInt();
        db::Query::exec(data.Database, data.Transaction,
                        QStringLiteral("insert into CONTRATTI (CONTRATTO_ID, TIPO_CONTRATTO_COD, ANNO, DBYEAR, "
                                       "NUMERO_CONTRATTO, STATO, UTENTE_ID, DATA_CREAZIONE, OGGETTO_CONTRATTO) "
                                       "values (:ID, 'ARC', :ANNO, :ANNO, :NUM, 'B', 1, current_timestamp, 'HELD')"),
                        {{QStringLiteral("ID"), id}, {QStringLiteral("ANNO"), anno}, {QStringLiteral("NUM"), QString::number(id)}});
        QTemporaryFile file;
        file.open();
        file.write(QByteArray(64 * 1024, 'd'));
        file.flush();
        data.FileStorage->BeginTrans();
        if (data.FileStorage->SaveFileToBlob(0, QString::fromLatin1(fstag::ContrattoOriginale), id, file.fileName()) <= 0)
            return QStringLiteral("err document");
        db::setTwoPhaseProbe([](db::TwoPhaseStep s) {
            if (s != db::TwoPhaseStep::Prepared)
                return;
            answer(QStringLiteral("prepared"));
            std::string line;
            while (std::getline(std::cin, line) && line != "release") {
            }
        });
        const bool ok = data.FileStorage->CommitTransWith(data.Transaction);
        db::setTwoPhaseProbe(nullptr);
        return ok ? QStringLiteral("ok %1").arg(id) : QStringLiteral("err ") + oneLine(data.FileStorage->LastCommitError);
    } catch (const std::exception& e) {
        db::setTwoPhaseProbe(nullptr);
        return QStringLiteral("err %1").arg(oneLine(QString::fromUtf8(e.what())));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qrv_workstation DATABASE USER (password in QRV_WS_PASSWORD)\n");
        return 2;
    }
    test::ensureApp();
    ui::ScriptedUi ui;
    Tdm data;
    try {
        db::ConnectParams p;
        p.database = QString::fromLocal8Bit(argv[1]);
        p.userName = QString::fromLocal8Bit(argv[2]);
        p.password = QString::fromLocal8Bit(qgetenv("QRV_WS_PASSWORD"));
        data.Database.open(p);
        UserLogged = TUserLogged();
        UserLogged.user_id = 1;
        UserLogged.username = QStringLiteral("ADMIN");
        UserLogged.profilo = QStringLiteral("A");
        data.ConfManager->LoadParams();
        data.ContrattiOpenByID(0);
    } catch (const std::exception& e) {
        answer(QStringLiteral("err %1").arg(oneLine(QString::fromUtf8(e.what()))));
        return 1;
    }
    answer(QStringLiteral("ready"));

    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList w = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            continue;
        const QString cmd = w.front();
        if (cmd == QLatin1String("quit"))
            break;
        if (cmd == QLatin1String("numrep") && w.size() == 2) {
            answer(saveNumbered(w[1].toInt()));
        } else if (cmd == QLatin1String("numrep") && w.size() == 3) {
            int ok = 0, taken = 0, dup = 0, err = 0;
            for (int i = 0, n = w[2].toInt(); i < n; ++i) {
                const QString r = saveNumbered(w[1].toInt());
                if (r.startsWith(QLatin1String("ok ")))
                    ++ok;
                else if (r.startsWith(QLatin1String("taken ")))
                    ++taken;
                else if (r.startsWith(QLatin1String("dup ")))
                    ++dup;
                else
                    ++err, std::fprintf(stderr, "%s\n", r.toUtf8().constData());
            }
            answer(QStringLiteral("done %1 %2 %3 %4").arg(ok).arg(taken).arg(dup).arg(err));
        } else if (cmd == QLatin1String("fsyear") && w.size() == 2) {
            bool ok = false;
            try {
                ok = data.FileStorage->ConnectYear(w[1].toInt());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            QStringList texts;
            for (const auto& m : ui.shown)
                texts << oneLine(m.text);
            answer(ok ? QStringLiteral("ok") : QStringLiteral("err ") + texts.join(QStringLiteral(" || ")));
        } else if (cmd == QLatin1String("heldsave") && w.size() == 2) {
            answer(heldSave(data, w[1].toInt()));
        } else if (cmd == QLatin1String("login") && w.size() == 2) {
            QElapsedTimer clock;
            clock.start();
            if (!data.FileStorage->ConnectYear(w[1].toInt())) {
                answer(QStringLiteral("err file storage"));
                continue;
            }
            const qint64 connected = clock.elapsed();
            const db::LimboReport r = data.FileStorage->RecoverInDoubt();
            answer(QStringLiteral("ok %1 %2 %3 %4 %5")
                       .arg(clock.elapsed() - connected)
                       .arg(r.busy)
                       .arg(r.committed)
                       .arg(r.rolledBack)
                       .arg(r.left));
        } else if (cmd == QLatin1String("held")) {
            try {
                data.Transaction.commitRetaining();
                const int contracts =
                    db::Query::scalar(data.Database, data.Transaction,
                                      QStringLiteral("select count(*) from CONTRATTI where OGGETTO_CONTRATTO = 'HELD'"))
                        .toInt();
                data.FS_Transaction.commitRetaining();
                const int documents =
                    db::Query::scalar(data.FS_Database, data.FS_Transaction,
                                      QStringLiteral("select count(*) from FILES where SOURCE_TAG = 'CONTORIG'"))
                        .toInt();
                answer(QStringLiteral("%1 %2").arg(contracts).arg(documents));
            } catch (const std::exception& e) {
                answer(QStringLiteral("err %1").arg(oneLine(QString::fromUtf8(e.what()))));
            }
        } else if (cmd == QLatin1String("confload")) {
            answer(data.ConfManager->LoadParams() ? QStringLiteral("ok") : QStringLiteral("missing"));
        } else if (cmd == QLatin1String("confset") && w.size() >= 3) {
            const QString value = w.mid(2).join(QLatin1Char(' '));
            TConfManager& c = *data.ConfManager;
            if (w[1] == QLatin1String("DENOMINAZIONE"))
                c.Denominazione = value;
            else if (w[1] == QLatin1String("TEL"))
                c.Tel = value;
            else if (w[1] == QLatin1String("FAX"))
                c.Fax = value;
            answer(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("confsave")) {
            if (data.ConfManager->SaveParams())
                answer(QStringLiteral("ok"));
            else if (!data.ConfManager->Conflicts().isEmpty())
                answer(QStringLiteral("refused ") + data.ConfManager->Conflicts().join(QLatin1Char(',')));
            else
                answer(QStringLiteral("err"));
        } else if (cmd == QLatin1String("shown")) {
            QStringList texts;
            for (const auto& m : ui.shown)
                texts << oneLine(m.text);
            answer(texts.join(QStringLiteral(" || ")));
            ui.shown.clear();
        } else {
            answer(QStringLiteral("err unknown command %1").arg(cmd));
        }
    }
    try {
        data.CloseDatabase();
    } catch (...) {
    }
    return 0;
}
