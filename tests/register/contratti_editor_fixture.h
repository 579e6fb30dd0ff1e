#pragma once
// The contract editor on a real database: an office, the authority's
// secretary in the configuration, and a contract put in edit (or insert)
// state on the data module's contract data set, as the list's dataset
// manager does before it shows the editor.

#include "contratti_fixture.h"
#include "core/settings/ConfManager.h"
#include "core/Globals.h"
#include "core/db/DataSet.h"
#include "core/storage/TIBDataSetManager.h"
#include "register/contracts/editor/ContrattiDettaglio.h"
#include "register/contracts/list/ContrattiFlows.h"
#include "register/contracts/editor/TdlgAttach.h"
#include "register/contracts/editor/TdlgContratti.h"
#include "support/QtApp.h"
#include "support/TdmEnv.h"

#include <QDate>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace qrv::test {

inline QVariant scalar(const QString& sql, const QVariantMap& params = {})
{
    return db::Query::scalar(dm->Database, dm->Transaction, sql, params);
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        env.loginAs(QStringLiteral("A"), 1);
        insertUfficio(1, QStringLiteral("UFFICIO CONTRATTI"));
        segretario = insertSoggetto(QStringLiteral("SEGRET"), QStringLiteral("ROSSI"),
                                    {{"NOME", "MARIO"}, {"INDIRIZZO_RESID", "PIAZZA DEL COMUNE 1"},
                                     {"CITTA_RESID", "SIENA"}, {"CAP_RESID", "53100"}, {"PROV_RESID", "SI"}});
        dm->Transaction.commitRetaining();
        dm->OpenTables();
        dm->ConfManager->LoadParams();
        PendingPlicoContrattoID = 0;
        QuitWithoutConfirm = false;
    }
    void TearDown() override
    {
        editor.reset();
        if (db::DataSet* ds = dm->ContrattiDataSet(); ds->isEditing())
            ds->cancel();
        PendingPlicoContrattoID = 0;
        QuitWithoutConfirm = false;
    }

    // A stored contract, opened alone and put in edit state.
    int editContratto(ContrattoRow row, const QVariantMap& more = {})
    {
        const int id = insertContratto(row);
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            db::Query::exec(dm->Database, dm->Transaction,
                            QStringLiteral("update CONTRATTI set %1 = :V where CONTRATTO_ID = :I").arg(it.key()),
                            {{"V", it.value()}, {"I", id}});
        dm->Transaction.commitRetaining();
        EXPECT_TRUE(dm->ContrattiOpenByID(id));
        dm->ContrattiDataSet()->edit();
        return id;
    }
    // The editor shown on the contract in edit state.
    TdlgContratti& show(bool plicoXMLMode = false)
    {
        editor = std::make_unique<TdlgContratti>();
        editor->PlicoXMLMode = plicoXMLMode;
        editor->show();
        return *editor;
    }
    db::DataSet& ds() { return *dm->ContrattiDataSet(); }

    TdmEnv env;
    int segretario = 0;
    std::unique_ptr<TdlgContratti> editor;
};

// A telematic contract in state "P" that passes the contract's own check:
// secretary, one party and the unsigned file.
inline ContrattoRow readyRow(const QString& tipo = QStringLiteral("ARC"))
{
    ContrattoRow r;
    r.tipo = tipo;
    r.numero = QStringLiteral("12");
    r.stato = QStringLiteral("P");
    r.ufficio = 1;
    r.data = QDate(2024, 3, 1);
    r.fileOriginaleId = 3;
    r.fileOriginaleNome = QStringLiteral("ATTO.PDF");
    return r;
}

inline QVariantMap secretaryOf(int segretario)
{
    return {{"SEGRETARIO_ID", segretario},
            {"SEGRETARIO_INDIRIZZO_RESID", "PIAZZA DEL COMUNE 1"},
            {"SEGRETARIO_CITTA_RESID", "SIENA"},
            {"SEGRETARIO_CAP_RESID", "53100"},
            {"SEGRETARIO_PROV_RESID", "SI"},
            {"PRES_TELEMATICA", "S"}};
}

// The contract list's flows with the program's editor and the real
// document archive; the flows go first, then their manager and the editor.
struct ContractList {
    std::unique_ptr<QDialog> editor{contrattiHooks().createEditor(nullptr)};
    std::unique_ptr<TIBDataSetManager> dsm{
        dm->CreateDataSetManager(dm->ContrattiDataSet(), editor.get(), "CONTRATTO_ID")};
    std::unique_ptr<ContrattiFlows> flows = [this] {
        auto f = std::make_unique<ContrattiFlows>(dsm.get(), MakeDmFileStore());
        f->hooks = ContrattiHooks();
        return f;
    }();
};

// A stored contract of 2024 (number 7, "LAVORI DI RESTAURO") and the
// attachment type PLANIMETRIA, to be edited in the editor and saved through
// the list's flows.
class ContractToSave : public EditorTest {
protected:
    static constexpr int kYear = 2024;
    static constexpr const char* kNewSubject = "LAVORI DI RESTAURO DEL PALAZZO COMUNALE";

    void SetUp() override
    {
        EditorTest::SetUp();
        db::Query::exec(dm->Database, dm->Transaction,
                        "insert into TIP_ALLEGATI (TIP_ALLEGATO_ID, DESCRIZIONE) values (1, 'PLANIMETRIA')");
        ContrattoRow row;
        row.anno = kYear;
        row.numero = "7";
        row.ufficio = 1;
        row.data = QDate(kYear, 3, 1);
        row.oggetto = "LAVORI DI RESTAURO";
        contratto = insertContratto(row);
        dm->Transaction.commitRetaining();
    }

    // What the attach dialog did with a file: whether it took it (else the
    // dialog was cancelled) and what running the dialog returned.
    struct Attached {
        bool taken = false;
        bool saved = false;
    };
    // Attaches the file in the open editor as the user does: a new
    // PLANIMETRIA row, the attach dialog, "Sfoglia" answered with the file,
    // then "Salva" when the dialog took it.
    Attached attach(const QString& file)
    {
        db::DataSet& allegati = *ContrattiAllegatiDataSet();
        allegati.close();
        allegati.open();
        AppendAllegato(allegati, 1);
        env.ui.fileAnswers = {file};
        Attached done;
        env.ui.dialogScripts.push_front([&](QDialog& d) {
            auto& dlg = static_cast<TdlgAttach&>(d);
            dlg.show();
            dlg.bSfoglia->click();
            done.taken = !dlg.edFileName->text().isEmpty();
            if (done.taken)
                dlg.bSalva->click();
            else
                dlg.reject();
            return d.result();
        });
        done.saved = RunAttachDialog(allegati);
        return done;
    }

    // In the open editor: the file attached and the subject changed.
    void editContract(TdlgContratti& e, const QString& file)
    {
        e.show();
        const Attached done = attach(file);
        ASSERT_TRUE(done.saved) << env.ui.texts().join('|').toStdString();
        e.mOggetto->setPlainText(kNewSubject);
    }

    int contratto = 0;
};

} // namespace qrv::test
