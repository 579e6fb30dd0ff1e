#pragma once
// Rounding of amounts to cents, done on the amount's decimal form so that
// 1.005 gives 1.01 and 0.29 gives 29 cents whatever the binary value is.
// Every place that rounds or formats money goes through these routines.

#include <QString>
#include <cstdint>
#include <optional>

namespace qrv {

// The amount in cents, rounded half away from zero on its shortest decimal form.
int64_t toCents(double amount);

// The amount rounded to two decimals.
double round2(double amount);

// "1234.50": two decimals, "." as separator, no grouping; independent of the locale.
QString formatAmountPlain(double amount);

// "1.234,50": Italian form with thousands separators; independent of the locale.
QString formatAmountItalian(double amount);

// Reads an amount as users type it, whatever the locale: blanks around, an
// optional sign, digits, "," as the decimal separator and "." as a
// thousands separator or, where it cannot be one, as the decimal separator
// (users type dots from the numeric keypad and from habit).
// A dot followed by exactly three digits before the next separator or the
// end separates thousands: "1.234" is 1234, "1.234.567,5" 1234567.5. Any
// other dot is the decimal separator: "1234.56" is 1234.56, "0.05" 0.05.
// What could be read two ways, or not at all, gives no value and is never
// guessed: a second decimal separator ("1.23.4", "1,2,3"), a separator after
// the decimal one ("1,234.5"), three-digit groups after a first group that
// cannot lead them ("1234.567", "0.050", ".500"), more than maxDecimals
// decimals that are not zeros ("1,005"), any other character ("abc",
// "1 234", "1e3"), no digit at all, or more than 15 digits before the
// decimals. An empty text gives no value either: what an empty field means
// is the field's to say.
std::optional<double> parseAmount(const QString& text, int maxDecimals = 2);

} // namespace qrv
