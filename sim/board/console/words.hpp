// The words of a console line: what the console splits a line on, and how
// its messages show words back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace board {

// A blank: what separates words (space and the other white space).
bool blank(unsigned char c);
// The words of a line: split at blanks.
std::vector<std::string> split_words(std::string_view line);
// The line without blanks at either end.
std::string_view trimmed(std::string_view line);
// The line after its first `n` words, trimmed: the rest as typed.
std::string_view after_words(std::string_view line, size_t n);
// A word as messages show it: quoted, unprintable bytes escaped.
std::string quoted(std::string_view word);
std::string join(const std::vector<std::string> &words, const char *between);

}  // namespace board
