/*
 * Obtains an authorisation code by acting as a tiny HTTP server for one browser redirect. Execute
 * opens the listening socket, has the client build the page address around it, opens the browser
 * and runs the dialog. A socket notifier then brings connections to onConnection, and answer
 * decides whether a request ends the dialog or is turned away while the wait goes on. It all runs
 * on the user-interface thread, with Code carrying the result out.
 */
#include "services/dropbox/TfrmLogin.h"

#include "core/ui/UiSeams.h"
#include "services/dropbox/DropboxClient.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qrv::dropbox {

namespace {

// Shared by redirectUri and the check in answer, so the address given out and the path accepted
// can't drift apart.
const QString kPath = QStringLiteral("/dropbox-auth");

// A complete response with its headers. Content-Length counts the UTF-8 bytes, not the characters,
// so the text is converted before it is measured; any status but 200 is worded "Not Found".
QByteArray Page(int status, const QString& text)
{
    const QByteArray html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>QRV - DropBox</title>"
                                           "</head><body style=\"font-family:sans-serif\"><p>%1</p></body></html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(html.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + html;
}

} // namespace

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login to Dropbox"));
    auto* layout = new QVBoxLayout(this);
    lbInfo = new QLabel(QStringLiteral("Nel browser si è aperta la pagina di DropBox: accedere all'account e consentire "
                                       "l'accesso al programma.\nQuesta finestra si chiude da sola al termine."),
                        this);
    lbInfo->setWordWrap(true);
    layout->addWidget(lbInfo);
    lbAddress = new QLabel(this);
    lbAddress->setWordWrap(true);
    lbAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lbAddress);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* reopen = buttons->addButton(QStringLiteral("Apri di nuovo la pagina"), QDialogButtonBox::ActionRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    // The address is read at the click, because Execute fills it in after construction.
    connect(reopen, &QPushButton::clicked, this, [this] { ui::shell().openUrl(address); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(520, 180);
}

TfrmLogin::~TfrmLogin()
{
    // Deleted by hand before the descriptor is closed: left to the parent, the notifier would
    // outlive the socket it watches.
    delete notifier_;
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool TfrmLogin::listen(int port)
{
    // Non-blocking, so the accept loop in onConnection returns when no connection is waiting
    // instead of freezing the window.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        return false;
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listenFd_);
        // Keeps the destructor from closing the same descriptor twice.
        listenFd_ = -1;
        return false;
    }
    // Read back from the socket, since with port 0 the system picks the number and redirectUri
    // needs the real one.
    port_ = ntohs(a.sin_port);
    notifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onConnection(); });
    return true;
}

// Meaningful only after listen() has succeeded, as port_ is 0 until then.
QString TfrmLogin::redirectUri() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(kPath);
}

void TfrmLogin::onConnection()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        answer(fd);
        ::close(fd);
        // An accepted dialog has a result other than 0, but QDialog::Rejected is 0 itself, so a
        // rejection is recognised by the window being hidden.
        if (result() != 0 || !isVisible())
            return;
    }
}

void TfrmLogin::answer(int fd)
{
    // The browser sends its request at once; a silent peer is dropped
    // after two seconds.
    QByteArray buffer;
    char chunk[4096];
    // Reads up to the blank line that ends the headers, as the request line is all that is used;
    // the size limit stops a request that never gets there.
    while (!buffer.contains("\r\n\r\n") && buffer.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, qsizetype(n));
    }
    const auto reply = [fd](const QByteArray& page) {
        qsizetype off = 0;
        while (off < page.size()) {
            // send() may take only part of the page, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the browser into an error return, where SIGPIPE would end the
            // program.
            const ssize_t w = ::send(fd, page.constData() + off, size_t(page.size() - off), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            off += w;
        }
    };
    // "GET /dropbox-auth?code=abc&state=xyz HTTP/1.1" splits into three parts and the second is
    // the target. With fewer than two parts the URL is empty and fails the path check below.
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl url(QString::fromLatin1(line.size() >= 2 ? line[1] : QByteArray()));
    const QUrlQuery query(url);
    // Only the redirect of this authorisation counts: right path, same state.
    if (line.value(0) != "GET" || url.path() != kPath || expectedState.isEmpty() ||
        query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != expectedState) {
        // The dialog stays open: a browser asking for an icon, for example, must not end the wait.
        reply(Page(404, QStringLiteral("Pagina non trovata.")));
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!code.isEmpty()) {
        Code = code;
        reply(Page(200, QStringLiteral("Autorizzazione completata: è possibile chiudere questa pagina e tornare "
                                       "al programma.")));
        accept();
        return;
    }
    // Right path and state but no code means that access wasn't granted, so the dialog ends as if
    // cancelled.
    Error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    reply(Page(200, QStringLiteral("Autorizzazione non concessa: è possibile chiudere questa pagina.")));
    reject();
}

// The order matters: listen() fixes the port that redirectUri puts into the page address, the
// state is taken once beginAuthorization has run, and the browser opens last, when the socket can
// already receive its redirect.
bool TfrmLogin::Execute(DropboxClient& client, QString* code, QWidget* parent)
{
    TfrmLogin dlg(parent);
    const int port = client.config().redirectPort;
    if (!dlg.listen(port)) {
        ui::showWarning(QStringLiteral("Impossibile attendere la risposta di DropBox sulla porta %1 di questo computer: "
                                       "la porta è occupata da un altro programma.")
                            .arg(port),
                        QStringLiteral("Attenzione"));
        return false;
    }
    dlg.address = client.beginAuthorization(dlg.redirectUri());
    dlg.expectedState = client.state();
    dlg.lbAddress->setText(QStringLiteral("Se la pagina non si è aperta, copiare nel browser questo indirizzo:\n%1")
                               .arg(dlg.address));
    ui::shell().openUrl(dlg.address);
    const bool ok = ui::runModal(dlg) == QDialog::Accepted && !dlg.Code.isEmpty();
    // The caller may pass null for code; it is written only on success and otherwise left
    // untouched.
    if (ok && code)
        *code = dlg.Code;
    return ok;
}

} // namespace qrv::dropbox
