/*
 * Checks the conversion between clock times and RFC 3339 text in both directions, and the
 * local-time name. Expected times are built from a calendar day plus an offset since midnight, so
 * they don't rely on the parser under test. Only the last test depends on the time zone, which it
 * sets itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/env_guard.hpp"
#include "support/time_text.hpp"

namespace {

using namespace std::chrono;
using tarvio::parse_rfc3339;
using tarvio::rfc3339_utc;

// The sum is in nanoseconds; the cast brings it to the clock's own tick, which may be coarser on
// some platforms.
system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
    return time_point_cast<system_clock::duration>(day + since_midnight);
}

TEST(TimeText, Rfc3339UsesPlusZeroOffsetAndFewestFractionDigits) {
    const sys_days day = 2024y / May / 1;
    struct Case {
        // Fractions come in groups of three digits, none to nine: 120 ms is written .120, and
        // 123450 µs needs six digits, .123450.
        nanoseconds offset;
        const char* expected;
    } cases[] = {
        {hours{12} + minutes{30} + seconds{45}, "2024-05-01T12:30:45+00:00"},
        {seconds{5} + milliseconds{120}, "2024-05-01T00:00:05.120+00:00"},
        {seconds{5} + microseconds{1}, "2024-05-01T00:00:05.000001+00:00"},
        {seconds{5} + microseconds{123450}, "2024-05-01T00:00:05.123450+00:00"},
        {seconds{5} + nanoseconds{1}, "2024-05-01T00:00:05.000000001+00:00"},
        {hours{23} + minutes{59} + seconds{59} + nanoseconds{999999999}, "2024-05-01T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(at(day, c.offset)), c.expected);
    EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    // This time is 3599.5 seconds before the epoch. The second must be rounded down to -3600,
    // leaving +0.500; rounding toward zero would give a negative fraction.
    EXPECT_EQ(rfc3339_utc(at(1969y / December / 31, hours{23} + milliseconds{500})), "1969-12-31T23:00:00.500+00:00");
}

TEST(TimeText, ParsesOffsetsAndFractions) {
    // Local times with an offset come back to this one: 14:30:45 minus 2:00, and 07:00:45 plus
    // 5:30, are both 12:30:45.
    const auto base = at(2024y / May / 1, hours{12} + minutes{30} + seconds{45});
    struct Case {
        const char* text;
        system_clock::time_point expected;
    } cases[] = {
        {"2024-05-01T12:30:45+00:00", base},
        {"2024-05-01T12:30:45Z", base},
        {"2024-05-01t12:30:45z", base},
        {"2024-05-01 12:30:45Z", base},
        {"2024-05-01T14:30:45+02:00", base},
        {"2024-05-01T07:00:45-05:30", base},
        {"2024-05-01T12:30:45.5Z", base + milliseconds{500}},
        {"2024-05-01T12:30:45.123456789123Z", base + nanoseconds{123456789}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(TimeText, RejectsMalformedTimes) {
    // Besides broken syntax this covers values out of range, such as 29 February in a common year,
    // and spaces at either end, which are not trimmed.
    for (const char* text :
         {"", "2024-05-01", "2024-05-01T12:30:45", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
          "2024-05-01T24:00:00Z", "2024-05-01T12:30:45+0200", "2024-05-01T12:30:45.Z", "2024-05-01T12:30:45Z ",
          " 2024-05-01T12:30:45Z", "2024-5-01T12:30:45Z", "2024-05-01T12:30:45+24:00"})
        EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(TimeText, RoundTripsWrittenTimes) {
    auto now = system_clock::now();
    auto parsed = parse_rfc3339(rfc3339_utc(now));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, now);
}

TEST(TimeText, LocalTimeNameFollowsTimeZone) {
    {
        // The inner block ends the guard before the second tzset, so the C library then rereads TZ
        // without this value.
        tarvio::test::EnvGuard zone("TZ", "UTC-02");  // POSIX sign: two hours east of UTC
        ::tzset();
        // Two hours later locally is 01:05:09 on the next day, here in the next year; the 999 ms
        // are cut off, not rounded up.
        auto time = at(2024y / December / 31, hours{23} + minutes{5} + seconds{9} + milliseconds{999});
        EXPECT_EQ(tarvio::local_time_name(time), "20250101_010509");
    }
    ::tzset();
}

}  // namespace
