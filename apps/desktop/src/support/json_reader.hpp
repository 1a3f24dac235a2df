#pragma once
// Reads one command's arguments from its JSON payload by key, with serde-style error details:
// "invalid type: string \"x\", expected u32", "invalid value: integer `-1`, expected u32".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio {

// The value of one argument, or the reader's error detail.
Result<std::string> decode_string(const Json& value);
Result<std::uint32_t> decode_u32(const Json& value);
Result<std::uint8_t> decode_u8(const Json& value);
Result<std::int32_t> decode_i32(const Json& value);
Result<double> decode_f64(const Json& value);
Result<bool> decode_bool(const Json& value);

// How an unexpected value is named in a detail: "string \"x\"", "integer `5`", "map", ...
std::string describe_json_value(const Json& value);

class Args {
public:
    Args(std::string_view command, const Json& payload) : command_(command), payload_(payload) {}

    // The value under the key, none when absent (a payload that is not an object has no keys).
    const Json* find(std::string_view key) const;

    template <class T>
    Result<T> required(std::string_view key) const {
        const Json* value = find(key);
        if (!value)
            return fail(invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
        return decode<T>(key, *value);
    }

    // Absent or null: none.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        const Json* value = find(key);
        if (!value || value->is_null()) return std::optional<T>{};
        auto decoded = decode<T>(key, *value);
        if (!decoded) return fail(decoded.error());
        return std::optional<T>(std::move(*decoded));
    }

    // "invalid args `{key}` for command `{command}`: {detail}"
    std::string invalid(std::string_view key, std::string_view detail) const {
        return invalid_text(key, command_, detail);
    }
    static std::string invalid_text(std::string_view key, std::string_view command, std::string_view detail);

private:
    template <class T>
    Result<T> decode(std::string_view key, const Json& value) const {
        Result<T> decoded = decode_any<T>(value);
        if (!decoded) return fail(invalid(key, decoded.error()));
        return decoded;
    }

    template <class T>
    static Result<T> decode_any(const Json& value) {
        if constexpr (std::is_same_v<T, std::string>) return decode_string(value);
        else if constexpr (std::is_same_v<T, std::uint32_t>) return decode_u32(value);
        else if constexpr (std::is_same_v<T, std::uint8_t>) return decode_u8(value);
        else if constexpr (std::is_same_v<T, std::int32_t>) return decode_i32(value);
        else if constexpr (std::is_same_v<T, double>) return decode_f64(value);
        else if constexpr (std::is_same_v<T, bool>) return decode_bool(value);
        else static_assert(!sizeof(T), "no decoder for this argument type");
    }

    std::string_view command_;
    const Json& payload_;
};

}  // namespace tarvio
