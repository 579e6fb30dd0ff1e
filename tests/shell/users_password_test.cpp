// The password change: length and confirmation checks through the scripted
// messenger, the stored salted hash, and the login with the new password.

#include "core/Globals.h"
#include "core/dm/Tdm.h"
#include "core/db/Query.h"
#include "core/util/PasswordHash.h"
#include "shell/TdlgChangePwd.h"
#include "support/TdmEnv.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace qrv;

namespace {

// Fixture that logs in as ADMIN and changes that user's password through the scripted dialog. The
// outcome is read from the USERPWD column with plain SQL, so it does not depend on what the dialog
// or the users dataset believes was saved.
class ChangePasswordTest : public ::testing::Test {
protected:
    test::TdmEnv env;
    int adminId = 0;

    void SetUp() override
    {
        env.data->OpenTables();
        adminId = db::Query::scalar(env.data->Database, env.data->Transaction,
                                    QStringLiteral("select UTENTE_ID from UTENTI where USERNAME = 'ADMIN'"))
                      .toInt();
        env.loginAs(QStringLiteral("A"), adminId);
    }

    // Reads in the data module's own transaction, which also sees changes not yet committed there.
    // A test that must prove a commit has to look from a second attachment.
    QString stored()
    {
        return db::Query::scalar(env.data->Database, env.data->Transaction,
                                 QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"),
                                 {{QStringLiteral("ID"), adminId}})
            .toString();
    }
};

} // namespace

TEST(PasswordRules, LengthAndConfirmation)
{
    const QString tooShort = QStringLiteral("La nuova password deve essere composta da almeno 5 caratteri.");
    const QString differs = QStringLiteral("La nuova password non corrisponde a quella confermata.");
    struct Case {
        const char* pwd;
        const char* confirm;
        QString expected;
    };
    // Length is judged first: "abcd" with "xyz" is reported as too short, not as different. The
    // comparison is exact, so case and a trailing space count. The accented row is five characters
    // but ten bytes in UTF-8, and passes, so characters are counted.
    const Case cases[] = {
        {"", "", tooShort},          {"abcd", "abcd", tooShort},    {"abcd", "xyz", tooShort},
        {"abcde", "abcde", {}},      {"abcde", "ABCDE", differs},   {"abcde", "abcde ", differs},
        {"abcdef", "", differs},     {"àèìòù", "àèìòù", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pwd);
        EXPECT_EQ(CheckNewPassword(QString::fromUtf8(c.pwd), QString::fromUtf8(c.confirm)), c.expected);
    }
}

TEST_F(ChangePasswordTest, RefusalsKeepTheDialogOpenThenTheHashIsStored)
{
    const QString before = stored();
    QStringList pageCaptions;
    env.ui.dialogScripts.push_back([&](QDialog& d) {
        auto& dlg = dynamic_cast<TdlgChangePwd&>(d);
        pageCaptions << dlg.pager->tabText(0);
        EXPECT_TRUE(dlg.edNewPwd->text().isEmpty());
        EXPECT_EQ(dlg.edNewPwd->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dlg.edNewPwd->maxLength(), 32);
        dlg.edNewPwd->setText(QStringLiteral("abcd"));
        dlg.edConfirm->setText(QStringLiteral("abcd"));
        dlg.bCambia->click();
        // A refused click must leave the dialog unaccepted, so that the next attempt can be made
        // in the same one.
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        dlg.edNewPwd->setText(QStringLiteral("Nuova1"));
        dlg.edConfirm->setText(QStringLiteral("nuova1"));
        dlg.bCambia->click();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        // Only the confirmation is typed again: the new password entered before must have survived
        // the refusal.
        dlg.edConfirm->setText(QStringLiteral("Nuova1"));
        dlg.bCambia->click();
        return dlg.result();
    });
    EXPECT_TRUE(ChangeUserPassword(adminId));
    EXPECT_EQ(pageCaptions, QStringList{QStringLiteral("ADMIN")});
    // Two messages for three clicks: the last one, which saves, shows none.
    EXPECT_EQ(env.ui.texts(),
              (QStringList{QStringLiteral("La nuova password deve essere composta da almeno 5 caratteri."),
                           QStringLiteral("La nuova password non corrisponde a quella confermata.")}));
    for (const auto& m : env.ui.shown)
        EXPECT_EQ(m.title, QStringLiteral("Informazioni"));
    const QString after = stored();
    EXPECT_NE(after, before);
    // The salt makes the stored text unpredictable, so it is checked by its form and by verifying
    // the password, not against a fixed string.
    EXPECT_TRUE(isPasswordHash(after));
    EXPECT_TRUE(verifyPassword(QStringLiteral("Nuova1"), after));

    // Committed: the new password logs in (from another attachment's point of view too).
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    EXPECT_EQ(db::Query::scalar(*second, tr2, QStringLiteral("select USERPWD from UTENTI where UTENTE_ID = :ID"),
                                {{QStringLiteral("ID"), adminId}})
                  .toString(),
              after);
    // The second transaction is ended before its attachment is closed.
    tr2.commit();
    second->close();
    EXPECT_TRUE(env.data->ValidateUser(QStringLiteral("ADMIN"), QStringLiteral("Nuova1")));
    EXPECT_FALSE(env.data->ValidateUser(QStringLiteral("ADMIN"), QString::fromLatin1(test::kAdminPassword)));
}

TEST_F(ChangePasswordTest, CancelAndUnknownUserChangeNothing)
{
    const QString before = stored();
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TdlgChangePwd&>(d);
        // A pair that passes both checks, so that only the cancel button can be what prevents the
        // save.
        dlg.edNewPwd->setText(QStringLiteral("Diversa9"));
        dlg.edConfirm->setText(QStringLiteral("Diversa9"));
        dlg.bAnnulla->click();
        return dlg.result();
    });
    EXPECT_FALSE(ChangeUserPassword(adminId));
    EXPECT_EQ(stored(), before);

    // No script is queued for this call, because an id without a row must be turned down before a
    // dialog opens.
    EXPECT_FALSE(ChangeUserPassword(987654));
    EXPECT_EQ(env.ui.dialogsRun.size(), 1u);  // no dialog for a user that is not there
    EXPECT_TRUE(env.ui.shown.empty());
}

TEST_F(ChangePasswordTest, RowHeldElsewhereIsReportedNotStored)
{
    const QString before = stored();
    auto second = env.openSecond();
    db::Transaction tr2(*second);
    // Setting NOME to itself changes no data, but the uncommitted update holds the row, so a write
    // from the first attachment meets a conflict.
    db::Query::exec(*second, tr2, QStringLiteral("update UTENTI set NOME = NOME where UTENTE_ID = :ID"),
                    {{QStringLiteral("ID"), adminId}});
    env.ui.dialogScripts.push_back([](QDialog& d) {
        auto& dlg = dynamic_cast<TdlgChangePwd&>(d);
        dlg.edNewPwd->setText(QStringLiteral("Nuova12"));
        dlg.edConfirm->setText(QStringLiteral("Nuova12"));
        dlg.bCambia->click();
        return dlg.result();
    });
    EXPECT_FALSE(ChangeUserPassword(adminId));
    ASSERT_EQ(env.ui.shown.size(), 1u);
    // Only the start is compared, which leaves room for details after it.
    EXPECT_TRUE(env.ui.shown[0].text.startsWith(QStringLiteral("Impossibile salvare la nuova password.")));
    EXPECT_EQ(env.ui.shown[0].title, QStringLiteral("Attenzione"));
    // The hold lasts until here, so the whole password change ran against it.
    tr2.rollback();
    second->close();
    EXPECT_EQ(stored(), before);
    // The failed save must also take the dataset out of edit mode, or the refused password would
    // remain pending on the current row.
    EXPECT_FALSE(env.data->IBttUtenti->isEditing());
}
