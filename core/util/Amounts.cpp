#include "core/util/Amounts.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qrv {

int64_t toCents(double amount)
{
    if (!std::isfinite(amount))
        return 0;
    // 15 significant digits recover the decimal the user typed. to_chars
    // never looks at the locale, so the separator is always '.'.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    int exp10 = 0;
    if (auto e = s.find_first_of("eE"); e != std::string::npos) {
        const char* first = s.c_str() + e + 1;
        if (*first == '+')
            ++first;
        std::from_chars(first, s.c_str() + s.size(), exp10);
        s.erase(e);
    }
    std::string intPart = s, frac;
    if (auto dot = s.find('.'); dot != std::string::npos) {
        intPart = s.substr(0, dot);
        frac = s.substr(dot + 1);
    }
    std::string digits = intPart + frac;
    int pointPos = static_cast<int>(intPart.size()) + exp10; // digits before the point
    // Shift by two places for cents.
    pointPos += 2;
    while (pointPos > static_cast<int>(digits.size()))
        digits.push_back('0');
    std::string whole, rest;
    if (pointPos <= 0) {
        whole = "0";
        rest = std::string(static_cast<size_t>(-pointPos), '0') + digits;
    } else {
        whole = digits.substr(0, static_cast<size_t>(pointPos));
        rest = digits.substr(static_cast<size_t>(pointPos));
    }
    int64_t cents = 0;
    for (char c : whole)
        cents = cents * 10 + (c - '0');
    if (!rest.empty() && rest[0] >= '5')
        ++cents;
    return amount < 0 ? -cents : cents;
}

double round2(double amount) { return static_cast<double>(toCents(amount)) / 100.0; }

static QString formatCents(int64_t cents, QChar decimal, QChar group)
{
    const bool neg = cents < 0;
    const uint64_t abs = neg ? static_cast<uint64_t>(-cents) : static_cast<uint64_t>(cents);
    QString intDigits = QString::number(abs / 100);
    if (!group.isNull()) {
        for (int i = intDigits.size() - 3; i > 0; i -= 3)
            intDigits.insert(i, group);
    }
    const QString dec = QStringLiteral("%1").arg(abs % 100, 2, 10, QLatin1Char('0'));
    return (neg ? QStringLiteral("-") : QString()) + intDigits + decimal + dec;
}

QString formatAmountPlain(double amount)
{
    return formatCents(toCents(amount), QLatin1Char('.'), QChar());
}

QString formatAmountItalian(double amount)
{
    return formatCents(toCents(amount), QLatin1Char(','), QLatin1Char('.'));
}

} // namespace qrv
