#pragma once
// A data module on a fresh database with three offices and two users of the
// profiles that see only their own offices, and a main window that is driven
// without a person: scripted UI seams, no splash pause, settings writes
// counted instead of written.

#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/ui/ListFrame.h"
#include "shell/TfrmMain.h"
#include "shell/WorkspaceRegistry.h"
#include "support/TdmEnv.h"

#include <QFile>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <memory>

namespace qrv::test {

struct ShellEnv {
    TdmEnv env;
    int ufficioTecnico = 0;
    int ragioneria = 0;
    int segreteria = 0;
    static constexpr int kDirigente = 50;  // linked to "SEGRETERIA" and "UFFICIO TECNICO"
    static constexpr int kOperatore = 51;  // linked to "RAGIONERIA"
    int saves = 0;

    ShellEnv()
    {
        QuitWithoutConfirm = false;
        PrimaEsecuzione = true;
        ufficioTecnico = addOffice(QStringLiteral("UFFICIO TECNICO"));
        ragioneria = addOffice(QStringLiteral("RAGIONERIA"));
        segreteria = addOffice(QStringLiteral("SEGRETERIA"));
        addUser(kDirigente, QStringLiteral("DIRIG"), QStringLiteral("D"), {segreteria, ufficioTecnico});
        addUser(kOperatore, QStringLiteral("OPER"), QStringLiteral("O"), {ragioneria});
        dm->Transaction.commitRetaining();
    }

    ~ShellEnv()
    {
        QuitWithoutConfirm = false;
        FilterTipoContratto.clear();
        FilterUfficioID = FilterModRRUfficioID = FilterPlichiUfficioID = FilterUtenteID = 0;
    }

    int addOffice(const QString& name)
    {
        const int id = db::Query::scalar(dm->Database, dm->Transaction,
                                         QStringLiteral("select gen_id(GEN_UFFICI_ID, 1) from RDB$DATABASE"))
                           .toInt();
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into UFFICI (UFFICIO_ID, DENOMINAZIONE) values (:ID, :NAME)"),
                        {{QStringLiteral("ID"), id}, {QStringLiteral("NAME"), name}});
        dm->Transaction.commitRetaining();
        return id;
    }

    void addUser(int id, const QString& name, const QString& profile, const std::vector<int>& offices)
    {
        db::Query::exec(dm->Database, dm->Transaction,
                        QStringLiteral("insert into UTENTI (UTENTE_ID, USERNAME, PROFILO, ABILITATO) "
                                       "values (:ID, :NAME, :PROFILO, 'S')"),
                        {{QStringLiteral("ID"), id}, {QStringLiteral("NAME"), name},
                         {QStringLiteral("PROFILO"), profile}});
        for (int office : offices)
            db::Query::exec(dm->Database, dm->Transaction,
                            QStringLiteral("insert into UTENTI_UFFICI (UTENTE_UFFICIO_ID, UTENTE_ID, UFFICIO_ID) "
                                           "values (gen_id(GEN_UTENTI_UFFICI_ID, 1), :U, :O)"),
                            {{QStringLiteral("U"), id}, {QStringLiteral("O"), office}});
    }

    // The user of a profile, as the login leaves it.
    void loginAs(const QString& profile)
    {
        const int id = profile == QLatin1String("D") ? kDirigente : profile == QLatin1String("O") ? kOperatore : 1;
        const QString name = profile == QLatin1String("D")   ? QStringLiteral("DIRIG")
                             : profile == QLatin1String("O") ? QStringLiteral("OPER")
                                                             : QStringLiteral("ADMIN");
        env.loginAs(profile, id, name);
        UserLogged.profilonome = profile == QLatin1String("A")   ? QStringLiteral("Amministratore")
                                 : profile == QLatin1String("S") ? QStringLiteral("Segretario")
                                 : profile == QLatin1String("D") ? QStringLiteral("Dirigente")
                                                                 : QStringLiteral("Operatore");
        FilterUtenteID = (profile == QLatin1String("D") || profile == QLatin1String("O")) ? id : 0;
    }

    // The embedded engine's marker beside the program.
    void setEmbedded(bool embedded)
    {
        const QString marker = ApplicationDir + QLatin1String(kEmbeddedEngineMarker);
        if (embedded) {
            QFile f(marker);
            f.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(marker);
        }
    }

    std::unique_ptr<TfrmMain> makeWindow(WorkspaceRegistry* registry)
    {
        auto w = std::make_unique<TfrmMain>();
        w->SaveSettings = [this] {
            ++saves;
            return true;
        };
        w->HideLookAndFeel = [] {};
        w->SplashMinimumMs = 0;
        w->Registry = registry;
        return w;
    }
};

// The child of a node with the given caption (nullptr when none).
inline QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& caption)
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == caption)
            return parent->child(i);
    return nullptr;
}

inline QStringList childCaptions(const QTreeWidgetItem* parent)
{
    QStringList out;
    if (parent)
        for (int i = 0; i < parent->childCount(); ++i)
            out << parent->child(i)->text(0);
    return out;
}

// The node of a kind of contract (its code) under the contracts' node.
inline QTreeWidgetItem* contractKindNode(const TfrmMain& w, const QString& code)
{
    for (int i = 0; i < w.gest_NdContratti->childCount(); ++i) {
        auto info = TfrmMain::InfoOf(w.gest_NdContratti->child(i));
        if (info && info->val_str == code)
            return w.gest_NdContratti->child(i);
    }
    return nullptr;
}

// The docked list's band as the user reads it.
inline QString bandText(const TfrmMain& w)
{
    QTextDocument doc;
    doc.setHtml(w.WorkSpaceList()->bandHtml());
    return doc.toPlainText();
}

} // namespace qrv::test
