#include "lib/arg_decode.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tarvio {
namespace {

// A string as a debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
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
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

std::unexpected<std::string> invalid_value(const Json& value, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

// Whole numbers only; floats are a type error, values outside [low, high] a value error.
template <class T>
Result<T> decode_integer(const Json& value, std::string_view expected) {
    constexpr auto low = static_cast<long long>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > high) return invalid_value(value, expected);
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < low || (n > 0 && static_cast<unsigned long long>(n) > high)) return invalid_value(value, expected);
        return static_cast<T>(n);
    }
    return invalid_type(value, expected);
}

}  // namespace

std::string describe_json_value(const Json& value) {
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

Result<std::string> decode_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::uint32_t> decode_u32(const Json& value) { return decode_integer<std::uint32_t>(value, "u32"); }
Result<std::uint8_t> decode_u8(const Json& value) { return decode_integer<std::uint8_t>(value, "u8"); }
Result<std::int32_t> decode_i32(const Json& value) { return decode_integer<std::int32_t>(value, "i32"); }

Result<double> decode_f64(const Json& value) {
    if (!value.is_number()) return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> decode_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

const Json* Args::find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
}

std::string Args::invalid_text(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace tarvio
