#pragma once
// "Login to Dropbox": the authorisation of the program. The page of the
// service opens in the system browser; this window waits for the browser to
// come back to the program's loopback address (127.0.0.1) with the
// authorisation code, and can be cancelled. Only 127.0.0.1 is listened on,
// and only a request with the state of this authorisation is taken.

#include <QDialog>
#include <QString>

class QLabel;
class QSocketNotifier;

namespace qrv::dropbox {

class DropboxClient;

class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // Opens the authorisation page for the client and waits for the answer;
    // true when the user granted access (the code is then in *code).
    static bool Execute(DropboxClient& client, QString* code, QWidget* parent = nullptr);

    // Listens on 127.0.0.1 (port 0: any free one); false when the port is taken.
    bool listen(int port);
    QString redirectUri() const;
    // The state the redirect must carry back.
    QString expectedState;
    QString address;  // the page opened, shown so it can be copied
    QString Code;
    QString Error;    // the service's refusal ("access_denied" ...)

    QLabel* lbInfo;
    QLabel* lbAddress;

private:
    void onConnection();
    void answer(int fd);
    int listenFd_ = -1;
    int port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace qrv::dropbox
