// Cents, rounding and amount texts must not depend on the C library's
// locale: under it_IT the decimal point is a comma.

#include "core/util/Amounts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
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

// Typed amounts: the comma is the decimal separator; a dot separates
// thousands only where exactly three digits follow it, and is the decimal
// separator elsewhere; what could be read two ways is refused, never
// guessed. The same under every locale.
TEST(Amounts, TypedAmountsAreReadTheSameUnderEveryLocale)
{
    struct Case {
        const char* typed;
        std::optional<double> value;
    };
    const std::optional<double> refused;
    const Case cases[] = {
        {"1234.56", 1234.56},      {"1.234,56", 1234.56},     {"1.234", 1234.0},
        {"1.234.567", 1234567.0},  {"1.234.567,8", 1234567.8}, {"1.234.56", 1234.56},
        {"1,5", 1.5},              {"12.5", 12.5},            {"0.05", 0.05},
        {"0,05", 0.05},            {"1234", 1234.0},          {"  1.234,56 ", 1234.56},
        {"-1.234,56", -1234.56},   {"-12.5", -12.5},          {"+7", 7.0},
        {",5", 0.5},               {"5,", 5.0},               {"1,500", 1.5},
        {"-0", 0.0},               {"999.999.999.999,99", 999999999999.99},
        // A dot that is neither a thousands separator nor the only decimal
        // separator, or a grouping that no number has.
        {"1.23.4", refused},       {"1,2,3", refused},        {"1,234.5", refused},
        {"12.34.567", refused},    {"1234.567", refused},     {"0.050", refused},
        {".500", refused},         {"1.2345", refused},       {"1,005", refused},
        // Not an amount at all.
        {"abc", refused},          {"", refused},             {"   ", refused},
        {"1 234", refused},        {"1e3", refused},          {"12a", refused},
        {".", refused},            {",", refused},            {"-", refused},
        {"--1", refused},          {"1-", refused},           {"€ 5", refused},
        {"1234567890123456", refused},
    };
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "it_IT.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        for (const Case& c : cases) {
            const std::optional<double> got = parseAmount(QString::fromUtf8(c.typed));
            EXPECT_EQ(got, c.value) << locale << " \"" << c.typed << "\"";
            if (got) {
                EXPECT_FALSE(std::signbit(*got) && *got == 0) << "no negative zero for \"" << c.typed << "\"";
            }
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
    // More decimals where a field takes them.
    EXPECT_EQ(parseAmount(QStringLiteral("0,125"), 3), 0.125);
    EXPECT_EQ(parseAmount(QStringLiteral("1.234"), 3), 1234.0);  // three digits after a dot: thousands
    EXPECT_EQ(parseAmount(QStringLiteral("0,1255"), 3), std::nullopt);
}
