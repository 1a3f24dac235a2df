// The JSON reader: each value reader's accepted values and refusals, the argument frame of a
// command, the lenient lookup of host inputs and a record read from a table of fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_reader.hpp"

namespace tarvio::json_reader {
namespace {

// The names stand in the order of Letter's values: "b" at index 1 is read as Letter::B. Reordering
// one list without the other changes what a name means.
constexpr std::array<std::string_view, 3> kLetters{"a", "b", "c"};
enum class Letter : std::uint8_t { A, B, C };

// What a reader gave, as JSON, so one table can hold every reader.
template <class T>
Json as_json(const T& value) {
    // An enum is shown as its number, so the table expects 1 for "b".
    if constexpr (std::is_enum_v<T>) return static_cast<int>(value);
    else return Json(value);
}
template <class T>
Json as_json(const std::optional<T>& value) {
    // An unset optional becomes JSON null, and a set one goes through the overload for its own
    // type.
    return value ? as_json(*value) : Json(nullptr);
}

// The reader is a template argument, not a parameter, so each instance is a plain function with
// the same signature. That lets readers of different result types share one pointer type in
// ReadCase.
template <auto Read>
Result<Json> read_as_json(const Json& value) {
    auto read = Read(value);
    if (!read) return fail(read.error());
    return as_json(*read);
}

// The flag decides how expected is used: as JSON text to parse when the input is accepted, as the
// literal message when it is refused.
struct ReadCase {
    const char* reader;
    Result<Json> (*read)(const Json&);
    const char* input;
    const char* expected;  // the value read, as JSON text, or the refusal
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ReadCase's namespace; a
// failing row is then named by its reader and input.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.reader << " " << c.input; }

constexpr auto kString = read_as_json<read_string>;
// Integer readers refuse in two ways. A whole number outside the range is an invalid value, such
// as 256 for u8, while anything that is no integer is an invalid type. 2.0 falls in the second
// group although it has no fraction.
constexpr auto kU8 = read_as_json<read_integer<std::uint8_t>>;
constexpr auto kU32 = read_as_json<read_integer<std::uint32_t>>;
constexpr auto kI32 = read_as_json<read_integer<std::int32_t>>;
constexpr auto kU64 = read_as_json<read_integer<std::uint64_t>>;
constexpr auto kI64 = read_as_json<read_integer<std::int64_t>>;
// Unlike the integer readers, this one takes both kinds of number: 3 is read as 3.0.
constexpr auto kNumber = read_as_json<read_number>;
constexpr auto kBool = read_as_json<read_bool>;
constexpr auto kObject = read_as_json<read_object>;
// Empty arrays and duplicates pass unchanged. One bad element refuses the whole array, and the
// message is the element's own, without its index.
constexpr auto kStrings = read_as_json<read_array<read_string>>;
// A variant may be a bare name or a map with that name as its single key and null as its value.
// Names are case-sensitive, so "B" is unknown, and a map with no key or two keys is refused before
// any name is considered.
constexpr auto kLetter = read_as_json<read_enum<Letter, kLetters>>;
// Only null turns into an unset value; a blank string is kept, and a wrong type gets the inner
// reader's message.
constexpr auto kNullableString = read_as_json<read_nullable<read_string>>;
constexpr auto kNullableI32 = read_as_json<read_nullable<read_integer<std::int32_t>>>;

class JsonReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReaderTest, ReadsOrNamesTheRefusal) {
    const ReadCase& c = GetParam();
    // Parsing real text gives each number the kind a payload would have: 2.0 arrives as floating
    // point and 18446744073709551615 as an unsigned integer.
    auto read = c.read(Json::parse(c.input));
    // The test must stop on a mismatch, since the lines below take the value or the error
    // according to this outcome.
    ASSERT_EQ(read.has_value(), c.accepted) << (read ? read->dump() : read.error());
    if (read) EXPECT_EQ(*read, Json::parse(c.expected));
    else EXPECT_EQ(read.error(), c.expected);
}

// The integer rows sit on both sides of the type limits: u8 takes 255 and refuses 256, i32 takes
// -2147483648 and refuses one less. The i32 row with the largest u64 catches a reader that narrows
// first, as that value would turn into -1 and be accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonReaderTest,
    ::testing::Values(
        ReadCase{"string", kString, R"("x y")", R"("x y")", true}, ReadCase{"string", kString, R"("")", R"("")", true},
        ReadCase{"string", kString, "5", "invalid type: integer `5`, expected a string", false},
        ReadCase{"string", kString, "null", "invalid type: null, expected a string", false},
        ReadCase{"string", kString, "[]", "invalid type: sequence, expected a string", false},
        ReadCase{"string", kString, "{}", "invalid type: map, expected a string", false},

        ReadCase{"u8", kU8, "255", "255", true}, ReadCase{"u8", kU8, "0", "0", true},
        ReadCase{"u8", kU8, "256", "invalid value: integer `256`, expected u8", false},
        ReadCase{"u8", kU8, "-1", "invalid value: integer `-1`, expected u8", false},
        ReadCase{"u8", kU8, "1.5", "invalid type: floating point `1.5`, expected u8", false},
        ReadCase{"u8", kU8, "2.0", "invalid type: floating point `2.0`, expected u8", false},
        ReadCase{"u8", kU8, R"("1")", R"(invalid type: string "1", expected u8)", false},
        ReadCase{"u32", kU32, "4294967295", "4294967295", true}, ReadCase{"u32", kU32, "0", "0", true},
        ReadCase{"u32", kU32, "4294967296", "invalid value: integer `4294967296`, expected u32", false},
        ReadCase{"u32", kU32, "true", "invalid type: boolean `true`, expected u32", false},
        ReadCase{"i32", kI32, "-2147483648", "-2147483648", true},
        ReadCase{"i32", kI32, "-2147483649", "invalid value: integer `-2147483649`, expected i32", false},
        ReadCase{"i32", kI32, "18446744073709551615", "invalid value: integer `18446744073709551615`, expected i32",
                 false},
        ReadCase{"u64", kU64, "18446744073709551615", "18446744073709551615", true},
        ReadCase{"u64", kU64, "-1", "invalid value: integer `-1`, expected u64", false},
        ReadCase{"i64", kI64, "-9223372036854775808", "-9223372036854775808", true},
        ReadCase{"i64", kI64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
                 false},

        ReadCase{"number", kNumber, "3", "3.0", true}, ReadCase{"number", kNumber, "-0.25", "-0.25", true},
        ReadCase{"number", kNumber, "false", "invalid type: boolean `false`, expected f64", false},
        ReadCase{"number", kNumber, R"("1")", R"(invalid type: string "1", expected f64)", false},
        ReadCase{"bool", kBool, "false", "false", true},
        ReadCase{"bool", kBool, "1", "invalid type: integer `1`, expected a boolean", false},

        ReadCase{"object", kObject, R"({"k":[1]})", R"({"k":[1]})", true},
        ReadCase{"object", kObject, "[]", "invalid type: sequence, expected a map", false},
        ReadCase{"strings", kStrings, R"(["b","","b"])", R"(["b","","b"])", true},
        ReadCase{"strings", kStrings, "[]", "[]", true},
        ReadCase{"strings", kStrings, R"("mic")", R"(invalid type: string "mic", expected a sequence)", false},
        ReadCase{"strings", kStrings, R"(["mic",null])", "invalid type: null, expected a string", false},

        ReadCase{"enum", kLetter, R"("b")", "1", true}, ReadCase{"enum", kLetter, R"({"c":null})", "2", true},
        ReadCase{"enum", kLetter, R"("B")", "unknown variant `B`, expected one of `a`, `b`, `c`", false},
        ReadCase{"enum", kLetter, "{}", "invalid value: map, expected map with a single key", false},
        ReadCase{"enum", kLetter, R"({"a":null,"b":null})", "invalid value: map, expected map with a single key",
                 false},
        ReadCase{"enum", kLetter, R"({"a":1})", "invalid type: integer `1`, expected null", false},
        ReadCase{"enum", kLetter, "0", "invalid type: integer `0`, expected string or map", false},

        ReadCase{"nullable string", kNullableString, "null", "null", true},
        ReadCase{"nullable string", kNullableString, R"("  ")", R"("  ")", true},
        ReadCase{"nullable string", kNullableString, "7", "invalid type: integer `7`, expected a string", false},
        ReadCase{"nullable i32", kNullableI32, "null", "null", true},
        ReadCase{"nullable i32", kNullableI32, "2147483648", "invalid value: integer `2147483648`, expected i32",
                 false}));

TEST(JsonReaderText, NamesValuesAsADecoderDoes) {
    // A whole floating-point value keeps its ".0", which tells it apart from an integer in the
    // message.
    EXPECT_EQ(describe(Json(300.0)), "floating point `300.0`");
    EXPECT_EQ(describe(Json(1e100)), "floating point `1e+100`");
    // The text is escaped inside its quotes, so a newline in a value cannot break the message into
    // two lines.
    EXPECT_EQ(describe(Json("a\"b\n")), "string \"a\\\"b\\n\"");
    EXPECT_EQ(describe(Json("\x01\\")), "string \"\\u{1}\\\\\"");
    EXPECT_EQ(describe(Json(true)), "boolean `true`");
    EXPECT_EQ(describe(Json(-3)), "integer `-3`");
    EXPECT_EQ(describe(Json::array()), "sequence");
    EXPECT_EQ(describe(Json::object()), "map");
    EXPECT_EQ(describe(Json(nullptr)), "null");
    // The range text comes from the caller and is not built from the bounds, so the two must be
    // kept in step.
    EXPECT_EQ(read_integer_within(Json(10), 1, 5, "1 to 5").error(), "invalid value: integer `10`, expected 1 to 5");
    EXPECT_EQ(invalid_length(14, "fewer elements in array").error(),
              "invalid length 14, expected fewer elements in array");
}

TEST(CommandArgsReader, FramesEveryRefusalWithTheKeyAndTheCommand) {
    // The payload has one key for each outcome: a negative number for an unsigned read, a null, a
    // plain string, a variant name and a valid count.
    const Json payload = Json::parse(R"({"seconds": -1, "label": null, "name": "n", "kind": "c", "count": 3})");
    const CommandArgs args("save_buffer", payload);

    EXPECT_EQ(args.required<std::string>("name").value(), "n");
    EXPECT_EQ(args.required<std::uint32_t>("count").value(), 3u);
    // The message names the key twice, once in the frame that all refusals share and once in the
    // reason.
    EXPECT_EQ(args.required<std::uint32_t>("missing").error(),
              "invalid args `missing` for command `save_buffer`: command save_buffer missing required key missing");
    // Here the reason after the frame is the reader's own message, unchanged.
    EXPECT_EQ(args.required<std::uint32_t>("seconds").error(),
              "invalid args `seconds` for command `save_buffer`: invalid value: integer `-1`, expected u32");
    // A null required value is a wrong type, not a missing key.
    EXPECT_EQ(args.required<std::string>("label").error(),
              "invalid args `label` for command `save_buffer`: invalid type: null, expected a string");

    // For an optional argument null and an absent key are the same: both succeed with no value.
    EXPECT_EQ(args.optional<std::string>("label").value(), std::nullopt);
    EXPECT_EQ(args.optional<std::string>("absent").value(), std::nullopt);
    EXPECT_EQ(args.optional<std::string>("name").value(), "n");
    // Optional covers absence only; a value of the wrong type is still refused.
    EXPECT_EQ(args.optional<bool>("name").error(),
              "invalid args `name` for command `save_buffer`: invalid type: string \"n\", expected a boolean");

    // A reader of the command's own.
    EXPECT_EQ(args.optional("kind", read_enum<Letter, kLetters>).value(), Letter::C);
    // A reader passed in replaces the one chosen by type, and its refusal gets the same frame.
    EXPECT_EQ(args.required("name", read_enum<Letter, kLetters>).error(),
              "invalid args `name` for command `save_buffer`: unknown variant `n`, expected one of `a`, `b`, `c`");

    // A payload that is no object has no keys.
    const Json list = Json::array({1});
    // The list itself is not reported as a wrong type; its key simply counts as missing, and the
    // optional read below succeeds with no value.
    EXPECT_EQ(CommandArgs("store_token", list).required<std::string>("token").error(),
              "invalid args `token` for command `store_token`: command store_token missing required key token");
    EXPECT_EQ(CommandArgs("store_token", list).optional<std::string>("token").value(), std::nullopt);
}

// Unlike CommandArgs, this lookup cannot report an error: a wrong type, null and an absent key all
// give the same unset result.
TEST(LenientLookup, AnUnusableValueCountsAsNotGiven) {
    const Json object = Json::parse(R"({"text": "t", "number": 5, "float": 5.5, "nothing": null})");
    EXPECT_EQ(value_if<std::string>(object, "text"), "t");
    EXPECT_EQ(value_if<std::string>(object, "number"), std::nullopt);
    EXPECT_EQ(value_if<std::string>(object, "nothing"), std::nullopt);
    EXPECT_EQ(value_if<std::string>(object, "absent"), std::nullopt);
    EXPECT_EQ(value_if<long long>(object, "number"), 5);
    // A fraction is not cut down to 5; it counts as unusable.
    EXPECT_EQ(value_if<long long>(object, "float"), std::nullopt);
    // The first argument is a JSON string, not an object. Its text equals the key, which must not
    // count as a match.
    EXPECT_EQ(value_if<std::string>(Json("text"), "text"), std::nullopt);
}

struct Sample {
    std::string name;
    // A default other than zero lets the test tell a member that was left alone from one that was
    // set to zero.
    std::uint8_t level = 7;
    std::optional<std::string> note;
    std::vector<std::string> tags;
};

// Each row ties a key to a function that has the member and its reader built in at compile time.
// The rows therefore share one type although the members differ, and a new member needs only a new
// row.
constexpr Field<Sample> kSampleFields[] = {
    {"name", read_into<&Sample::name, read_string>},
    {"level", read_into<&Sample::level, read_integer<std::uint8_t>>},
    {"note", read_into<&Sample::note, read_nullable<read_string>>},
    {"tags", read_into<&Sample::tags, read_array<read_string>>},
};

Result<Sample> read_sample(const Json& object) {
    Sample sample;
    // The loop runs over the keys that were sent, not over the table, so a member without a key is
    // never touched. No key is required here: an empty object gives the defaults.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field<Sample>* field = find_field<Sample>(kSampleFields, it.key());
        // Unknown keys are skipped without an error, as "other" is in the test below.
        if (!field) continue;
        // The first refusal ends the reading, and the partly filled sample is dropped with it.
        if (auto read = field->read(it.value(), sample); !read) return fail(read.error());
    }
    return sample;
}

TEST(FieldTable, EachRowReadsItsMemberAndUnsentMembersKeepTheirDefault) {
    auto full = read_sample(Json::parse(R"({"name": "n", "level": 3, "note": "x", "tags": ["a"], "other": 1})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->name, "n");
    EXPECT_EQ(full->level, 3);
    EXPECT_EQ(full->note, "x");
    EXPECT_EQ(full->tags, std::vector<std::string>{"a"});

    auto sparse = read_sample(Json::parse(R"({"note": null})"));
    ASSERT_TRUE(sparse) << sparse.error();
    // Only "note" was sent, so level still has its default, while the null was read as an unset
    // note.
    EXPECT_EQ(sparse->level, 7);
    EXPECT_EQ(sparse->note, std::nullopt);

    // The message is the reader's alone: nothing in this path adds the name of the field.
    EXPECT_EQ(read_sample(Json::parse(R"({"level": 300})")).error(), "invalid value: integer `300`, expected u8");
    EXPECT_EQ(read_sample(Json::parse(R"({"name": null})")).error(), "invalid type: null, expected a string");
    // Keys match by exact case, and a null pointer means there is no such row.
    EXPECT_EQ(find_field<Sample>(kSampleFields, "Name"), nullptr);
}

}  // namespace
}  // namespace tarvio::json_reader
