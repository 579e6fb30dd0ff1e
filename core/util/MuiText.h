#pragma once
// The characters a deed text may hold in the M.U.I. registration envelope.
// The contract editor and the contract check count what the envelope would
// refuse; the envelope's own field checks use the same character classes.

#include <QString>

namespace qrv {

// Counts the characters of a deed text that the envelope refuses, over the
// whole untrimmed text; true when all three counts are 0.
bool CountTestoAttoChars(const QString& text, int& lowerCount, int& accentedCount, int& specialCount);

namespace muitext {
bool isAccentedVowel(char32_t c);
// The nine special characters, and every control character other than tab,
// carriage return and line feed.
bool isSpecial(char32_t c);
} // namespace muitext

} // namespace qrv
