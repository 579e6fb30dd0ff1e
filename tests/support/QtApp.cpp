/*
 * Makes the program's QApplication once, offscreen unless QT_QPA_PLATFORM is set.
 */
#include "support/QtApp.h"

#include <QApplication>
#include <cstdlib>

namespace qrv::test {

void ensureApp()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static, since QApplication keeps referring to argc and argv.
    static int argc = 1;
    static char name[] = "qrv-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace qrv::test
