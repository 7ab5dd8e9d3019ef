/*
 * Reads a time such as "1.5s" into whole ticks, using integers only. The digits go into `value`
 * and the decimal places into `scale`; the unit then gives the factor, and the quotient is rounded
 * up and checked against zero and the maximum. A failure returns nothing and, if `why` is not
 * null, leaves the reason there.
 */
#include "time.hpp"

#include <cstdio>

namespace board {

std::optional<Ticks> parse_time(std::string_view text, Ticks max, std::string *why)
{
    auto fail = [&](const std::string &reason) -> std::optional<Ticks> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::string syntax = "not a time: '" + printable(text) + "' (say 500ms, 10s, 2m, 1h or 250t)";
    unsigned __int128 value = 0, scale = 1;
    size_t i = 0;
    int digits = 0;
    bool point = false;
    bool huge = false;  // more whole digits than any time this takes
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        if (++digits > 12) {
            if (point)
                return fail(syntax);
            // Scanning goes on, so that a bad unit is still reported as a syntax error ahead of
            // the length.
            huge = true;
            continue;
        }
        value = value * 10 + unsigned(c - '0');
        if (point)
            scale *= 10;
    }
    if (digits == 0)
        return fail(syntax);
    // Thousandths of a tick per unit.
    std::string_view unit = text.substr(i);
    uint64_t per;
    if (unit.empty() || unit == "s")
        per = 1000 * HZ;
    else if (unit == "ms")
        per = HZ;
    else if (unit == "t")
        per = 1000;
    else if (unit == "m")
        per = 60 * 1000 * HZ;
    else if (unit == "h")
        per = 3600 * 1000 * HZ;
    else
        return fail(syntax);
    if (huge)
        return fail(printable(text) + " is too long: at most " + seconds(max));
    unsigned __int128 milli = value * per;
    // Rounds up to a whole tick: "1.5t" has value 15, scale 10 and milli 15000, so (15000 + 9999)
    // / 10000 gives 2. Only a zero value can therefore end as 0 ticks.
    unsigned __int128 ticks = (milli + scale * 1000 - 1) / (scale * 1000);
    if (ticks == 0)
        return fail("the time must be more than 0");
    // Compared in 128 bits, before the cast below could cut the number short.
    if (ticks > max.count())
        return fail(printable(text) + " is too long: at most " + seconds(max));
    return Ticks(uint64_t(ticks));
}

}  // namespace board
