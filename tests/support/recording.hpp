// Reading the recordings of the board's objects on a real 2.4 kernel
// (tests/real-2.4-recording): a file's text, the block of lines after a
// command, the bytes of a recorded byte string.
#pragma once

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef REAL_24_RECORDING_DIR
#error "REAL_24_RECORDING_DIR: the folder of the recordings on a real 2.4 kernel"
#endif

namespace recording {

// A recording's lines; none when it cannot be read.
inline std::vector<std::string> lines_of(const std::string &name)
{
    std::ifstream f(std::string(REAL_24_RECORDING_DIR) + "/" + name);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);)
        out.push_back(line);
    return out;
}

// The lines after the `n`-th (from 1) line that is `command` exactly, up to and
// without the first that begins with `end`; none when the command is missing
// or nothing ends it.
inline std::vector<std::string> block_after(const std::vector<std::string> &lines, const std::string &command,
                                            const std::string &end, int n = 1)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != command || --n > 0)
            continue;
        std::vector<std::string> out;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].rfind(end, 0) == 0)
                return out;
            out.push_back(lines[j]);
        }
        return {};
    }
    return {};
}

// The bytes of a byte string as recorded, b'...' or b"...", with the escapes
// \\ \' \" \n \r \t \xNN; nothing when `text` is not one.
inline std::optional<std::string> bytes_of(const std::string &text)
{
    if (text.size() < 3 || text[0] != 'b' || (text[1] != '\'' && text[1] != '"') || text.back() != text[1])
        return std::nullopt;
    std::string out;
    for (size_t i = 2; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i + 1 >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
        case '\'':
        case '"':
            out += text[i];
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
            if (i + 3 >= text.size() || !std::isxdigit((unsigned char)text[i + 1]) ||
                !std::isxdigit((unsigned char)text[i + 2]))
                return std::nullopt;
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace recording
