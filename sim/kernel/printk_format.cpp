#include "printk_format.hpp"

namespace sim {

namespace {

struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = -1;
    int precision = -1;
    char size = 0;  // 'h', 'l' or none
};

void pad(std::string &out, int count, char c)
{
    if (count > 0)
        out.append(size_t(count), c);
}

// A number as the kernel prints it: a sign or blank first, then the base's
// prefix for the alternate form (also for 0: "0x0"), then zeros up to the
// precision and, with the 0 flag, up to the width (both apply together).
void number(std::string &out, uint64_t magnitude, bool negative, bool is_signed, unsigned base, bool upper,
            const Conversion &s)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    bool zero = s.zero && !s.left;
    int width = s.width;
    char sign = 0;
    if (is_signed && negative)
        sign = '-';
    else if (is_signed && s.plus)
        sign = '+';
    else if (is_signed && s.space)
        sign = ' ';
    if (sign)
        --width;
    if (s.alternate)
        width -= base == 16 ? 2 : base == 8 ? 1 : 0;

    char text[24];
    int n = 0;
    do {
        text[n++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    int precision = s.precision > n ? s.precision : n;
    width -= precision;

    if (!zero && !s.left)
        pad(out, width, ' ');
    if (sign)
        out += sign;
    if (s.alternate && base == 8)
        out += '0';
    if (s.alternate && base == 16)
        out += upper ? "0X" : "0x";
    if (zero)
        pad(out, width, '0');
    pad(out, precision - n, '0');
    while (n > 0)
        out += text[--n];
    if (s.left)
        pad(out, width, ' ');
}

// Text in a field of the width: right-aligned unless the - flag says left.
void field(std::string &out, std::string_view text, const Conversion &s)
{
    int room = s.width - int(text.size());
    if (!s.left)
        pad(out, room, ' ');
    out += text;
    if (s.left)
        pad(out, room, ' ');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A width or precision: digits, or * for the next int argument.
int count(std::string_view f, size_t &i, PrintkArgs &args, bool &from_argument)
{
    from_argument = i < f.size() && f[i] == '*';
    if (from_argument) {
        ++i;
        return int32_t(args.number(false));
    }
    int v = 0;
    while (i < f.size() && is_digit(f[i]))
        v = v * 10 + (f[i++] - '0');
    return v;
}

}  // namespace

std::string printk_format(std::string_view f, PrintkArgs &args)
{
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        Conversion s;
        for (++i; i < f.size(); ++i) {
            char c = f[i];
            if (c == '-')
                s.left = true;
            else if (c == '+')
                s.plus = true;
            else if (c == ' ')
                s.space = true;
            else if (c == '#')
                s.alternate = true;
            else if (c == '0')
                s.zero = true;
            else
                break;
        }
        bool star = false;
        if (i < f.size() && (is_digit(f[i]) || f[i] == '*')) {
            s.width = count(f, i, args, star);
            if (s.width < 0) {  // a negative width from an argument: left-aligned
                s.left = true;
                s.width = -s.width;
            }
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            s.precision = count(f, i, args, star);
            if (s.precision < 0)
                s.precision = 0;
        }
        if (i < f.size() && (f[i] == 'h' || f[i] == 'l'))
            s.size = f[i++];
        if (i >= f.size()) {  // the format ends inside a conversion
            out += '%';
            break;
        }

        char conv = f[i];
        switch (conv) {
        case 'c':
            field(out, std::string(1, char(args.number(false))), s);
            break;
        case 's': {
            std::string text = args.string().value_or("<NULL>");
            if (s.precision >= 0 && text.size() > size_t(s.precision))
                text.resize(size_t(s.precision));
            field(out, text, s);
            break;
        }
        case 'p':
            if (s.width < 0) {  // as wide as a board address, zero-padded
                s.width = 8;
                s.zero = true;
            }
            number(out, args.pointer(), false, false, 16, false, s);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            uint32_t raw = args.number(s.size == 'l');
            bool is_signed = conv == 'd' || conv == 'i';
            int64_t value = is_signed ? (s.size == 'h' ? int16_t(raw) : int32_t(raw))
                                      : int64_t(s.size == 'h' ? uint16_t(raw) : raw);
            unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
            number(out, uint64_t(value < 0 ? -value : value), value < 0, is_signed, base, conv == 'X', s);
            break;
        }
        case '%':
            out += '%';
            break;
        default:
            // Unknown, and %n (which would have the kernel store into the
            // module's memory): shown as written, with nothing taken.
            out += '%';
            out += conv;
            break;
        }
    }
    return out;
}

}  // namespace sim
