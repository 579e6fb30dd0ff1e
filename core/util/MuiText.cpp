/*
 * Sorts each code point of a deed text into at most one of three classes and counts them, so that
 * a caller can report which kind is in the way. The class tests keep no state.
 */
#include "core/util/MuiText.h"

#include <QList>

namespace qrv {

namespace muitext {

bool isAccentedVowel(char32_t c)
{
    switch (c) {
    case U'é': case U'è': case U'ò': case U'à': case U'ù': case U'ì':
        return true;
    default:
        return false;
    }
}

bool isSpecial(char32_t c)
{
    switch (c) {
    case U'{': case U'|': case U'}': case U'~': case 128:
    case U'£': case U'§': case U'°': case U'ç':
        return true;
    case U'\t': case U'\r': case U'\n':
        return false;
    default:
        // A control character cannot be written into the envelope either.
        return c < 32 || (c >= 127 && c < 160);
    }
}

} // namespace muitext

bool CountTestoAttoChars(const QString& text, int& lowerCount, int& accentedCount, int& specialCount)
{
    using namespace muitext;
    lowerCount = accentedCount = specialCount = 0;
    // Working on UCS-4 makes a character outside the BMP count once, not as two surrogates. A
    // no-break space (160) matches no test and is not counted.
    for (char32_t c : text.toUcs4()) {
        if (isSpecial(c))
            ++specialCount;
        else if (c >= U'a' && c <= U'z')
            ++lowerCount;
        else if (isAccentedVowel(c))
            ++accentedCount;
        else if (c > 160)
            ++specialCount;
    }
    return lowerCount == 0 && accentedCount == 0 && specialCount == 0;
}

} // namespace qrv
