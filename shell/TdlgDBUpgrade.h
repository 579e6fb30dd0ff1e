#pragma once
// The database upgrade dialog: on its first activation it upgrades the main
// database to the current version and logs each step; "Continua" closes it
// with OK when the upgrade ended well, with Cancel otherwise. The upgrade
// runs at most once per program run.

#include <QDialog>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qrv {

class DbUpgrade;

class TdlgDBUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit TdlgDBUpgrade(QWidget* parent = nullptr);
    ~TdlgDBUpgrade() override;

    // Shows the dialog modally; true when the upgrade ended without error.
    static bool Execute();

    QPlainTextEdit* sqlMemo;
    QPushButton* bContinua;

    // The first activation: runs the upgrade once per program run.
    void FormActivate();
    // The upgrade itself, on the data module's main database.
    void RunUpgrade();

    int sqlError() const { return sqlError_; }
    int dbCurrentVersion() const { return dbCurrentVersion_; }

    // Lets a test run the upgrade again in the same program run.
    static void ResetRunFlag();
    // Replaces the upgrade that RunUpgrade performs (tests inject failing steps).
    void SetUpgrade(std::unique_ptr<DbUpgrade> upgrade);

    // Esc and the window's close: "Continua".
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Continua();
    bool upgradeDone() const;
    std::unique_ptr<DbUpgrade> upgrade_;
    int sqlError_ = 0;
    int dbCurrentVersion_ = 0;
    bool upgraded_ = false;
};

} // namespace qrv
