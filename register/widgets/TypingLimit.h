#pragma once
// A typing limit that never cuts a stored value. QLineEdit's own maximum
// length truncates whatever setText loads, so a longer value kept in the
// database would be shortened by a load and a save that changed nothing.
// This limit refuses only input that makes the text longer than the limit
// and longer than it already was: a longer loaded value stays whole, can be
// shortened, and is written back unchanged when nobody touches it.

class QLineEdit;
class QPlainTextEdit;

namespace qrv {

// The dynamic property that holds an edit's typing limit.
inline constexpr const char* kTypingLimitProperty = "qrvTypingLimit";

// Limits typing in the edit to maxChars characters; with upperCase the
// input also turns into capitals.
void LimitTyping(QLineEdit* edit, int maxChars, bool upperCase = false);

// The same for a multi-line edit: what the user types, pastes or drops is
// taken back when it makes the text longer than maxChars and than it was;
// a text the program sets (a loaded value) is never measured.
void LimitTyping(QPlainTextEdit* edit, int maxChars);

} // namespace qrv
