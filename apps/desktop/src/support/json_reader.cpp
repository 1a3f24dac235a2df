/*
 * Checks the type a JSON value holds, then its range or text, and answers either the typed value
 * or a message saying what was found and what was expected. The readers share the invalid_*
 * helpers, which name the found value through describe(), so the wording stays the same
 * everywhere. CommandArgs puts the command and key around such a message.
 */
#include "support/json_reader.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tarvio::json_reader {
namespace {

// A string as a debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up are not negative and do not pass the test for control
    // characters below; UTF-8 text goes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    // fmt prints 2.0 as "2"; the suffix keeps it from reading like an integer. 1e+20 already has
    // its exponent and stays as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::string choice_list(std::span<const std::string_view> texts) {
    std::string list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) list += ", ";
        list += fmt::format("`{}`", texts[i]);
    }
    return list;
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "null";
}

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

std::unexpected<std::string> invalid_value(const Json& found, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

// Takes only the length, as the message does not describe the value itself.
std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
    return fail(fmt::format("invalid length {}, expected {}", length, expected));
}

std::string missing_key_text(std::string_view key) { return fmt::format("missing required key {}", key); }

Result<std::int64_t> read_integer_within(const Json& value, std::int64_t low, std::uint64_t high,
                                         std::string_view expected) {
    // Must come before the is_number_integer test, which is also true for unsigned values. The
    // parser stores non-negative whole numbers as unsigned, so 5 takes this branch and -5 the
    // next.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // The second limit protects the cast to a signed result when `high` is larger than int64
        // can hold. For u8 (0 to 255), 256 stops at the first: "invalid value: integer `256`,
        // expected u8".
        if (number > high || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return invalid_value(value, expected);
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // The sign is tested before the cast because -1 as uint64 would be the largest value and
        // exceed every smaller `high`. Negative numbers are thus held against `low` alone.
        if (number < low || (number > 0 && static_cast<std::uint64_t>(number) > high))
            return invalid_value(value, expected);
        return number;
    }
    return invalid_type(value, expected);
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Integers are accepted and converted, so a whole number beyond 2^53 may lose its last digits.
Result<double> read_number(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<Json> read_object(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map");
    return value;
}

Result<std::size_t> read_choice(const Json& value, std::span<const std::string_view> texts) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        // Checked before begin() is used, so an empty object is refused here: "invalid value: map,
        // expected map with a single key".
        if (value.size() != 1) return invalid_value(value, "map with a single key");
        name = value.begin().key();
        if (!value.begin().value().is_null()) return invalid_type(value.begin().value(), "null");
    } else {
        return invalid_type(value, "string or map");
    }
    // The position in `texts` is the answer, and read_enum casts it to the enumeration, so the
    // order of a table must match its enumerators. The comparison is exact, case included.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == name) return i;
    return fail(fmt::format("unknown variant `{}`, expected one of {}", name, choice_list(texts)));
}

// The pointer refers into `object` and is good only while that object lives unchanged. A key whose
// value is null still gives a pointer, which is how callers tell null from absent.
const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace tarvio::json_reader

namespace tarvio {

std::string CommandArgs::invalid_text(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The command appears twice in the result: for key `seconds` of command `seek` it is "invalid args
// `seconds` for command `seek`: command seek missing required key seconds".
std::string CommandArgs::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} {}", command_, json_reader::missing_key_text(key)));
}

}  // namespace tarvio
