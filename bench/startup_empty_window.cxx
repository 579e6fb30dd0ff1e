// The empty Qt window the start-up bench compares the program with: a
// QWidget shown, its first paint written on standard output with the
// milliseconds since main() began and the process's CPU time, and the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& since) : since_(since) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            timespec cpu{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            std::printf("window painted %.1f %.1f\n", static_cast<double>(since_.nsecsElapsed()) / 1e6,
                        static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }

private:
    const QElapsedTimer& since_;
};
} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer since;
    since.start();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(420, 300);
    FirstPaint probe(since);
    window.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
