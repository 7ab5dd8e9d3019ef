#include "words.hpp"

#include "board/serial_console.hpp"

namespace board {

bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        if (i > start)
            words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && blank((unsigned char)line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank((unsigned char)line.back()))
        line.remove_suffix(1);
    return line;
}

std::string_view after_words(std::string_view line, size_t n)
{
    size_t i = 0;
    for (; n > 0; --n) {
        while (i < line.size() && blank(line[i]))
            ++i;
        while (i < line.size() && !blank(line[i]))
            ++i;
    }
    return trimmed(line.substr(i));
}

std::string quoted(std::string_view word) { return "'" + printable(word) + "'"; }

std::string join(const std::vector<std::string> &words, const char *between)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : between) + w;
    return out;
}

}  // namespace board
