/*
 * Writes times as RFC 3339 text and as local-time names, and reads RFC 3339 text back into a
 * system_clock time. Reading runs one Cursor left to right: each helper moves it past what it
 * accepted, so the order of calls in parse_rfc3339 is the grammar, and a mismatch ends in nullopt.
 * Field ranges are checked once the whole text has matched, apart from the offset's, which
 * offset_seconds checks itself.
 */
#include "support/time_text.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tarvio {
namespace {

using namespace std::chrono;

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    // Answers '\0' at the end, so take() fails there for every character asked of it here, without
    // a bounds check of its own.
    char peek() const { return at_end() ? '\0' : text[pos]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        if (pos + count > text.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Moved only now, so a failed read leaves the position as it was.
        pos += count;
        return value;
    }
};

// Fraction digits beyond nanoseconds are cut off.
std::optional<long long> fraction_nanos(Cursor& in) {
    long long nanos = 0;
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
        // Digits past the ninth are still consumed, so the offset can follow, but not added, which
        // keeps nanos below 1'000'000'000.
        if (count < 9) nanos = nanos * 10 + (in.peek() - '0');
        ++count;
        ++in.pos;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up: "5" leaves 5 after one digit, and eight multiplications make it
    // 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
    return nanos;
}

std::optional<int> offset_seconds(Cursor& in) {
    if (in.take('Z') || in.take('z')) return 0;
    int sign = 0;
    if (in.take('+')) sign = 1;
    else if (in.take('-')) sign = -1;
    else return std::nullopt;
    auto hours = in.digits(2);
    if (!hours || !in.take(':')) return std::nullopt;
    auto minutes = in.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // "+05:30" gives 19800 and "-01:00" gives -3600.
    return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

std::string rfc3339_utc(system_clock::time_point time) {
    auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounds down, not towards zero, so a time before 1970 keeps a non-negative clock: one second
    // before the epoch is day -1 at 23:59:59.
    auto day = floor<days>(since_epoch);
    year_month_day date{sys_days{day}};
    hh_mm_ss clock{since_epoch - day};
    long long nanos = (clock.subseconds()).count();
    long long seconds_part = clock.seconds().count();

    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), seconds_part);
    // Takes the shortest of three widths that loses nothing: 500000000 ns gives ".500", 1500 ns
    // gives ".000001500".
    if (nanos % 1'000'000'000 != 0) {
        if (nanos % 1'000'000 == 0) text += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) text += fmt::format(".{:06}", nanos / 1'000);
        else text += fmt::format(".{:09}", nanos);
    }
    text += "+00:00";
    return text;
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
    Cursor in{text};
    auto y = in.digits(4);
    if (!y || !in.take('-')) return std::nullopt;
    auto mo = in.digits(2);
    if (!mo || !in.take('-')) return std::nullopt;
    auto d = in.digits(2);
    if (!d) return std::nullopt;
    if (!(in.take('T') || in.take('t') || in.take(' '))) return std::nullopt;
    auto h = in.digits(2);
    if (!h || !in.take(':')) return std::nullopt;
    auto mi = in.digits(2);
    if (!mi || !in.take(':')) return std::nullopt;
    auto s = in.digits(2);
    if (!s) return std::nullopt;
    long long nanos = 0;
    if (in.take('.')) {
        auto f = fraction_nanos(in);
        if (!f) return std::nullopt;
        nanos = *f;
    }
    auto offset = offset_seconds(in);
    if (!offset || !in.at_end()) return std::nullopt;

    // Can hold an impossible date such as 2023-02-29; ok() turns it away before sys_days converts
    // it.
    year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // A leap second (":60") counts as the first instant of the next minute.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + nanoseconds{nanos};
    // The offset says how far local time runs ahead of UTC, so it is subtracted: 12:30+02:00 is
    // 10:30 UTC.
    auto utc = local - seconds{*offset};
    return time_point_cast<system_clock::duration>(utc);
}

std::string local_time_name(system_clock::time_point time) {
    std::time_t t = system_clock::to_time_t(time);
    if (system_clock::from_time_t(t) > time) --t;  // to_time_t may round up
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return std::string(buffer, n);
}

std::string limit_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

}  // namespace tarvio
