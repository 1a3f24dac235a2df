/*
 * Checks text helpers byte by byte, with UTF-8 written as hex escapes, and the JSON writers
 * against exact output. Most tests walk a table of input and expected text and print the input on
 * failure. Ill-formed bytes are treated differently by purpose: the lossy conversion and the JSON
 * writer replace them, while trimming and lowercasing pass them through.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "support/json.hpp"
#include "support/pretty_json.hpp"
#include "support/text.hpp"

namespace {

using tarvio::Json;

TEST(Utf8, LossyConversionReplacesEachIllFormedSubpart) {
    // A literal is split where a letter such as b follows a hex escape, which would otherwise take
    // it as another digit. A replacement covers the longest valid beginning of a sequence: E2 82
    // is one, but ED cannot be followed by A0, so ED A0 80 gives three.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte form: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x8E\xAE!", "\xF0\x9F\x8E\xAE!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarvio::lossy_utf8(c.in), c.out) << c.in;
        // Conversion changes a string exactly when it is ill-formed, so comparing input and output
        // gives the expected validity.
        EXPECT_EQ(tarvio::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
    // E9 opens a three-byte sequence, but the c after it cannot continue one, so E9 alone is
    // replaced and the c is kept.
    EXPECT_EQ(tarvio::path_text(std::filesystem::path("/tmp/r\xE9"
                                                      "c/a.mkv")),
              "/tmp/r\xEF\xBF\xBD"
              "c/a.mkv");
}

TEST(UnicodeTrim, RemovesWhiteSpaceCodePointsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x\r\n", "x"},
        {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85", "word"},  // NBSP, ideographic space, LS, NEL
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarvio::trim_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeLower, MapsBeyondAsciiWithoutTheLocale) {
    // In the C locale the library's own case functions know ASCII letters only, so the other
    // mappings cannot come from them.
    std::setlocale(LC_ALL, "C");
    struct Case {
        std::string in, out;
    } cases[] = {
        {"FFXIV Cs2", "ffxiv cs2"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
        {"\xC5\x81\xC3\x93"
         "D\xC5\xB9",
         "\xC5\x82\xC3\xB3"
         "d\xC5\xBA"},  // ŁÓDŹ
        {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"\xC4\xB0", "i\xCC\x87"},                                                 // İ
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: not final
        {"\xCE\xA3", "\xCF\x83"},                                                  // a lone sigma
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                              // ẞ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                          // fullwidth A
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                  // Deseret
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
    };
    // Lowercasing can change the length: İ becomes i plus a combining dot, two bytes to three.
    // Sigma depends on its place: it takes the final form only at the end of a word with a letter
    // before it.
    for (const auto& c : cases) EXPECT_EQ(tarvio::lower_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(tarvio::lower_ascii("\xC3\x89Tt"), "\xC3\x89tt");
    EXPECT_TRUE(tarvio::equals_ignoring_ascii_case("Segments.TXT", "segments.txt"));
    EXPECT_FALSE(tarvio::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
    EXPECT_FALSE(tarvio::equals_ignoring_ascii_case("mkv", "mkv "));
}

TEST(PrettyJson, TwoSpaceIndentFieldOrderNoFinalNewline) {
    Json value = Json::object();
    // Keys are added out of alphabetical order, so sorted output would fail.
    value["zeta"] = "a\"b";
    value["alpha"] = nullptr;
    value["n"] = 300.0;
    value["list"] = Json::array({1, 2.5});
    value["empty"] = Json::object();
    EXPECT_EQ(tarvio::pretty_json(value),
              "{\n"
              "  \"zeta\": \"a\\\"b\",\n"
              "  \"alpha\": null,\n"
              "  \"n\": 300.0,\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5\n"
              "  ],\n"
              "  \"empty\": {}\n"
              "}");
    EXPECT_EQ(tarvio::compact_json(value), R"({"zeta":"a\"b","alpha":null,"n":300.0,"list":[1,2.5],"empty":{}})");
    // The control byte is escaped, the valid é stays as it is, and the stray FF becomes U+FFFD
    // instead of raising an error.
    EXPECT_EQ(tarvio::compact_json(Json("\x01\xC3\xA9\xFF")), "\"\\u0001\xC3\xA9\xEF\xBF\xBD\"");
}

}  // namespace
