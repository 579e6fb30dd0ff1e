#pragma once
// The password change of one user: the new password twice, stored as a
// salted hash. Every user reaches it from the main window for his own account.

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace qrv {

// Passwords shorter than this are refused.
inline constexpr int kMinPasswordLength = 5;
inline constexpr int kMaxPasswordLength = 32;

// The reason a new password is refused ("La nuova password deve essere
// composta da almeno 5 caratteri.", "La nuova password non corrisponde a
// quella confermata."), or an empty text when it is accepted.
QString CheckNewPassword(const QString& newPwd, const QString& confirm);

class TdlgChangePwd : public QDialog {
    Q_OBJECT
public:
    explicit TdlgChangePwd(QWidget* parent = nullptr);

    QTabWidget* pager;
    QWidget* pgUser;   // captioned with the user's USERNAME
    QLineEdit* edNewPwd;
    QLineEdit* edConfirm;
    QPushButton* bCambia;
    QPushButton* bAnnulla;

    // Empties both fields and captions the page with the user name.
    void Prepare(const QString& userName);
    // "Cambia": closes with OK when the new password is accepted.
    void Cambia();
};

// Shows the password change for the user (0: the current row of the users
// data set) and stores the new password's hash. True when it was stored.
bool ChangeUserPassword(int userId);

} // namespace qrv
