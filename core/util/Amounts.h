#pragma once
// Rounding of amounts to cents, done on the amount's decimal form so that
// 1.005 gives 1.01 and 0.29 gives 29 cents whatever the binary value is.
// Every place that rounds or formats money goes through these routines.

#include <QString>
#include <cstdint>

namespace qrv {

// The amount in cents, rounded half away from zero on its shortest decimal form.
int64_t toCents(double amount);

// The amount rounded to two decimals.
double round2(double amount);

// "1234.50": two decimals, "." as separator, no grouping; independent of the locale.
QString formatAmountPlain(double amount);

// "1.234,50": Italian form with thousands separators; independent of the locale.
QString formatAmountItalian(double amount);

} // namespace qrv
