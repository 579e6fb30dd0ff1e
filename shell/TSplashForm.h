#pragma once
// The splash window: the product's tag line, the program version and the
// database version. At start-up it is shown by the main window after a login
// and cannot be closed by the user; from the information command it shows
// "Chiudi", and then a click on the large image closes it too.

#include <QDateTime>
#include <QDialog>

class QLabel;
class QPushButton;

namespace qrv {

class TSplashForm : public QDialog {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);

    QLabel* lbVersion;
    QLabel* lbDBVersion;
    QPushButton* bChiudi;
    QLabel* imgSplash;   // the large image

    // "Ver. 2.02".
    static QString ProgramVersionText();
    // "Versione DB %d del dd/mm/yyyy", or "Versione DB ?.?? del ??/??/????"
    // when the version is 0 or less.
    static QString DatabaseVersionText(int version, const QDateTime& date);

    // Fills both labels (program version and the database version read at login).
    void FillVersions(int dbVersion, const QDateTime& dbDate);
    // Shows or hides "Chiudi": visible for the information use, hidden at start-up.
    void SetClosable(bool closable);
    bool IsClosable() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace qrv
