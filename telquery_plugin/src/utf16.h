// Text as Qt holds it (UTF-16 code units), converted from and to UTF-8 by Qt 5's own rules, so a
// store without Qt gets the very characters Qt gets from the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace telquery {

// UTF-8 as Qt 5 decodes it: a byte-order mark at the start is dropped, and each byte that does not
// begin a complete shortest-form sequence of a Unicode scalar value becomes one U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

// One unit per byte: how Qt reads INI text when no codec applies.
std::u16string latin1ToUtf16(std::string_view bytes);

// UTF-8 as QString::toUtf8 makes it: a surrogate without its partner becomes '?'.
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace telquery
