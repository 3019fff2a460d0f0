// Console texts shared by the three programs.
#pragma once

namespace rv {

// One banner or hint line: a line feed, then `text` after `indent` blanks, padded with blanks to
// `width` characters.
void printPadded(int width, int indent, const char* text);
// A line feed and `width` copies of `c`.
void printFrame(int width, char c);

}  // namespace rv
