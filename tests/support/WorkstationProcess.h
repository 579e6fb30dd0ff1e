#pragma once
// A workstation in a process of its own (the qrv_workstation program), with
// its own data module attached to a database of the test server. Commands and
// answers are lines; support/workstation_main.cxx lists them.
//
//   test::WorkstationProcess a(server, path), b(server, path);
//   a.send("numrep 2024"); b.send("numrep 2024");      // both at once
//   const QString ra = a.answer(), rb = b.answer();

#include <QProcess>
#include <QString>

namespace qrv::test {

class FbServer;

class WorkstationProcess {
public:
    // Starts the process and waits for it to be attached; throws when it
    // cannot start or attach.
    WorkstationProcess(const FbServer& server, const QString& databasePath);
    ~WorkstationProcess();
    WorkstationProcess(const WorkstationProcess&) = delete;
    WorkstationProcess& operator=(const WorkstationProcess&) = delete;

    // Writes one command line.
    void send(const QString& command);
    // The next answer line; throws when none comes within the time.
    QString answer(int timeoutMs = 60000);
    QString ask(const QString& command, int timeoutMs = 60000)
    {
        send(command);
        return answer(timeoutMs);
    }

private:
    QProcess process_;
};

} // namespace qrv::test
