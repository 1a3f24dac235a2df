#pragma once
// The one way JSON values are read into typed values: command arguments, the recording
// configuration and stored records. Every refusal uses the same wording, in the style of a
// strict JSON decoder:
//   "invalid type: string \"x\", expected u32"      the value has another JSON type
//   "invalid value: integer `-1`, expected u32"     the type fits but the value does not
//   "invalid length 14, expected fewer elements in array"
//   "unknown variant `R720`, expected one of `source`, `r1440`"
//   "missing required key seconds"
// A command's arguments add the call's own frame around these (CommandArgs below).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tarvio::json_reader {

// How a value is named in a message: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"" (escaped), "sequence", "map".
std::string describe(const Json& value);

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected);
std::unexpected<std::string> invalid_value(const Json& found, std::string_view expected);
std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected);
std::string missing_key_text(std::string_view key);

// "u8", "u32", "i32", ...: the name an integer type has in messages.
template <std::integral T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

// A whole number within [low, high]: a fraction is a type error, a number outside the limits a
// value error naming `expected`.
Result<std::int64_t> read_integer_within(const Json& value, std::int64_t low, std::uint64_t high,
                                         std::string_view expected);

// A whole number that fits T.
template <std::integral T>
requires(!std::same_as<T, bool>) Result<T> read_integer(const Json& value) {
    if constexpr (std::same_as<T, std::uint64_t>) {
        if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    }
    auto number = read_integer_within(value, std::numeric_limits<T>::min(),
                                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()), integer_name<T>());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<T>(*number);
}

Result<std::string> read_string(const Json& value);
Result<double> read_number(const Json& value);  // any JSON number
Result<bool> read_bool(const Json& value);
Result<Json> read_object(const Json& value);  // the object itself

// A text among `texts`, answered as its index. The value is the text itself, or an object with
// that text as its single key and null as its value ({"window": null}).
Result<std::size_t> read_choice(const Json& value, std::span<const std::string_view> texts);

// The same as an enumeration whose values are the indexes of `Texts`.
template <class Enum, const auto& Texts>
Result<Enum> read_enum(const Json& value) {
    auto index = read_choice(value, Texts);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<Enum>(*index);
}

// The reader of a type: strings, integers, doubles and booleans.
template <class T>
constexpr auto reader_for() {
    if constexpr (std::same_as<T, std::string>) return &read_string;
    else if constexpr (std::same_as<T, bool>) return &read_bool;
    else if constexpr (std::same_as<T, double>) return &read_number;
    else if constexpr (std::integral<T>) return &read_integer<T>;
    else static_assert(!sizeof(T), "no JSON reader for this type");
}

template <class Read>
using read_type = typename std::invoke_result_t<Read, const Json&>::value_type;

// A sequence whose elements are each read by `Read`; the first element that fails fails it all.
template <auto Read>
Result<std::vector<read_type<decltype(Read)>>> read_array(const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<read_type<decltype(Read)>> items;
    items.reserve(value.size());
    for (const Json& element : value) {
        auto item = Read(element);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

// Null as none, anything else read by `Read`.
template <auto Read>
Result<std::optional<read_type<decltype(Read)>>> read_nullable(const Json& value) {
    using T = read_type<decltype(Read)>;
    if (value.is_null()) return std::optional<T>{};
    auto read = Read(value);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
}

// The value under `key` of an object; none when it is absent or the value is not an object.
const Json* find_key(const Json& object, std::string_view key);

// The value under `key` when it reads as T; none when it is absent or reads as something else.
// For inputs whose callers answer one message of their own for any unusable value.
template <class T>
std::optional<T> value_if(const Json& object, std::string_view key) {
    const Json* value = find_key(object, key);
    if (!value) return std::nullopt;
    auto read = reader_for<T>()(*value);
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Records read from a table of fields: one row per field, its key and how its value is read
// into the record. A field's default is the one its member is declared with.
template <class Record>
struct Field {
    std::string_view key;
    Result<void> (*read)(const Json& value, Record& record);
};

template <class Member>
struct member_traits;
template <class Record, class Value>
struct member_traits<Value Record::*> {
    using record = Record;
};

template <class T, class Target>
Result<void> store(Result<T> read, Target& target) {
    if (!read) return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

// The row's reader for the member `Member`, its value read by `Read`.
template <auto Member, auto Read>
Result<void> read_into(const Json& value, typename member_traits<decltype(Member)>::record& record) {
    return store(Read(value), record.*Member);
}

// The row of `key` in `fields`; none for a key the record does not have.
template <class Record>
const Field<Record>* find_field(std::span<const Field<Record>> fields, std::string_view key) {
    for (const Field<Record>& field : fields)
        if (field.key == key) return &field;
    return nullptr;
}

}  // namespace tarvio::json_reader

namespace tarvio {

// One command's arguments, read by key from its JSON payload. Refusals carry the call's frame:
// "invalid args `{key}` for command `{command}`: {detail}", the detail being the reader's message
// or, for a missing key, "command {command} missing required key {key}".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Json& payload) : command_(command), payload_(payload) {}

    std::string_view command() const { return command_; }
    const Json& payload() const { return payload_; }

    // The value under the key, none when absent (a payload that is not an object has no keys).
    const Json* find(std::string_view key) const { return json_reader::find_key(payload_, key); }

    template <class T>
    Result<T> required(std::string_view key) const {
        return required(key, json_reader::reader_for<T>());
    }

    template <class Read>
    Result<json_reader::read_type<Read>> required(std::string_view key, Read read) const {
        const Json* value = find(key);
        if (!value) return fail(missing(key));
        return framed(key, read(*value));
    }

    // Absent or null: none.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        return optional(key, json_reader::reader_for<T>());
    }

    template <class Read>
    Result<std::optional<json_reader::read_type<Read>>> optional(std::string_view key, Read read) const {
        using T = json_reader::read_type<Read>;
        const Json* value = find(key);
        if (!value || value->is_null()) return std::optional<T>{};
        auto decoded = framed(key, read(*value));
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return std::optional<T>(std::move(*decoded));
    }

    std::string invalid(std::string_view key, std::string_view detail) const {
        return invalid_text(key, command_, detail);
    }
    static std::string invalid_text(std::string_view key, std::string_view command, std::string_view detail);

private:
    std::string missing(std::string_view key) const;

    template <class T>
    Result<T> framed(std::string_view key, Result<T> read) const {
        if (!read) return fail(invalid(key, read.error()));
        return read;
    }

    std::string_view command_;
    const Json& payload_;
};

}  // namespace tarvio
