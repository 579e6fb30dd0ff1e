#include "core/util/Amounts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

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

namespace {

// A typed number cut at its separators: "1.234,5" is the runs "1", "234",
// "5" and the separators '.', ','. A separator at either end leaves an
// empty run there.
struct SeparatedDigits {
    std::vector<std::string> runs{std::string()};
    std::vector<char> separators;
};

std::optional<SeparatedDigits> splitAtSeparators(QStringView text)
{
    SeparatedDigits s;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            s.runs.back().push_back(static_cast<char>(u));
        } else if (u == u'.' || u == u',') {
            s.separators.push_back(static_cast<char>(u));
            s.runs.emplace_back();
        } else {
            return std::nullopt;
        }
    }
    return s;
}

// The index of the decimal separator (-1 when there is none), or nothing
// when the separators cannot be read one way only. A comma is always the
// decimal separator; a dot is one unless exactly three digits follow it, in
// which case it separates thousands, and then the first run must be able to
// lead three-digit groups (one to three digits, not starting with 0).
std::optional<int> decimalSeparatorAt(const SeparatedDigits& s)
{
    int decimal = -1;
    bool grouped = false;
    for (size_t i = 0; i < s.separators.size(); ++i) {
        const bool thousands = s.separators[i] == '.' && s.runs[i + 1].size() == 3;
        if (decimal >= 0)
            return std::nullopt;  // nothing may follow the decimal separator
        if (thousands)
            grouped = true;
        else
            decimal = static_cast<int>(i);
    }
    if (grouped) {
        const std::string& lead = s.runs.front();
        if (lead.empty() || lead.size() > 3 || lead.front() == '0')
            return std::nullopt;
    }
    return decimal;
}

} // namespace

std::optional<double> parseAmount(const QString& text, int maxDecimals)
{
    QStringView t = QStringView(text).trimmed();
    bool negative = false;
    if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
        negative = t.front() == u'-';
        t = t.mid(1);
    }
    const std::optional<SeparatedDigits> parts = splitAtSeparators(t);
    if (!parts)
        return std::nullopt;
    const std::optional<int> decimal = decimalSeparatorAt(*parts);
    if (!decimal)
        return std::nullopt;
    const size_t intRuns = *decimal < 0 ? parts->runs.size() : static_cast<size_t>(*decimal) + 1;
    std::string whole;
    for (size_t i = 0; i < intRuns; ++i)
        whole += parts->runs[i];
    std::string decimals = *decimal < 0 ? std::string() : parts->runs.back();
    if (whole.empty() && decimals.empty())
        return std::nullopt;
    if (whole.size() > 15)
        return std::nullopt;
    // Decimals past the field's own are taken only when they are zeros.
    const size_t keep = static_cast<size_t>(std::max(maxDecimals, 0));
    if (decimals.size() > keep) {
        if (decimals.find_first_not_of('0', keep) != std::string::npos)
            return std::nullopt;
        decimals.resize(keep);
    }
    // from_chars never looks at the locale: the point is always '.'.
    const std::string number = (whole.empty() ? std::string("0") : whole) + '.' + decimals + '0';
    double value = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    if (res.ec != std::errc() || res.ptr != number.data() + number.size())
        return std::nullopt;
    return negative && value != 0 ? -value : value;
}

} // namespace qrv
