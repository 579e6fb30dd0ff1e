// Entry point of every test program. The C library's locale is taken from
// the environment, as a Qt program does at start-up, so that the suite run
// under the users' locale (LC_ALL=it_IT.UTF-8) exercises every conversion
// with a decimal comma even in tests that create no QCoreApplication.

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
