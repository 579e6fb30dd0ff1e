// Cents, rounding and amount texts must not depend on the C library's
// locale: under it_IT the decimal point is a comma.

#include "core/util/Amounts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <string>

using namespace qrv;

namespace {

struct AmountCase {
    double in;
    int64_t cents;
    const char* plain;
    const char* italian;
};

const AmountCase kCases[] = {
    {1.005, 101, "1.01", "1,01"},
    {0.29, 29, "0.29", "0,29"},
    {1234.56, 123456, "1234.56", "1.234,56"},
    {2.675, 268, "2.68", "2,68"},
    {0.125, 13, "0.13", "0,13"},
    {-1.005, -101, "-1.01", "-1,01"},
    {0.0049, 0, "0.00", "0,00"},
    {100000.01, 10000001, "100000.01", "100.000,01"},
    {1234567.895, 123456790, "1234567.90", "1.234.567,90"},
    {1e-7, 0, "0.00", "0,00"},
    {1.5e15, 150000000000000000LL, "1500000000000000.00", "1.500.000.000.000.000,00"},
    {0.0, 0, "0.00", "0,00"},
};

void expectCases(const char* setting)
{
    for (const auto& c : kCases) {
        EXPECT_EQ(toCents(c.in), c.cents) << setting << " " << c.in;
        EXPECT_EQ(round2(c.in), static_cast<double>(c.cents) / 100.0) << setting << " " << c.in;
        EXPECT_EQ(formatAmountPlain(c.in), QString(c.plain)) << setting << " " << c.in;
        EXPECT_EQ(formatAmountItalian(c.in), QString(c.italian)) << setting << " " << c.in;
    }
}

bool setItalian()
{
    for (const char* name : {"it_IT.UTF-8", "it_IT.utf8"})
        if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
            return true;
    return false;
}

} // namespace

TEST(Amounts, SameUnderTheCAndTheItalianLocale)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    expectCases("LC_ALL=C");
    const bool italian = setItalian();
    if (italian)
        expectCases("LC_ALL=it_IT.UTF-8");
    std::setlocale(LC_ALL, saved.c_str());
    // The suite runs under the users' locale; it must exist on the machine.
    ASSERT_TRUE(italian) << "the it_IT.UTF-8 locale is not installed";
}

TEST(Amounts, SuiteRunsUnderTheUsersLocale)
{
    // The test entry point takes the locale from the environment as a Qt
    // program does; under the suite's environment that is a decimal comma.
    const char* env = std::getenv("LC_ALL");
    if (!env || std::string(env).rfind("it_IT", 0) != 0)
        GTEST_SKIP() << "not run under LC_ALL=it_IT.UTF-8";
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    expectCases("environment");
}

TEST(Amounts, NotFiniteIsZero)
{
    EXPECT_EQ(toCents(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(toCents(std::numeric_limits<double>::infinity()), 0);
}
