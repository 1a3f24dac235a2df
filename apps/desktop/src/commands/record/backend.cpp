/*
 * Chooses the capture program from what is installed and the kind of session, and converts screen
 * regions to and from text. detect_backend relies on the program lookup and the session type; the
 * label and program functions then turn its choice into strings. The region parser takes back what
 * format_region_string writes, and gives none instead of a partial region when a piece is
 * malformed.
 */
#include "commands/record/backend.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "support/program_path.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace {

// Decimal digits only, within the type's range.
template <class Number>
std::optional<Number> parse_digits(std::string_view text) {
    // The digit check keeps out signs and spaces; std::from_chars then only has to catch values
    // too large for the type.
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A sign then at least one digit, within the signed 32-bit range.
std::optional<std::int32_t> parse_signed_offset(std::string_view text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    auto magnitude = parse_digits<std::uint64_t>(text.substr(1));
    if (!magnitude) return std::nullopt;
    // The negative side reaches one further: +2147483647 and -2147483648 are the outermost offsets
    // accepted.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (text[0] == '-' ? 1 : 0);
    if (*magnitude > limit) return std::nullopt;
    // Negated in 64 bits, since 2147483648 does not fit a signed 32-bit number until it carries
    // its minus sign.
    auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(text[0] == '-' ? -value : value);
}

// Zero gets a plus sign too, because the parser finds the offsets by their signs.
std::string signed_text(std::int32_t value) { return (value < 0 ? "" : "+") + std::to_string(value); }

}  // namespace

std::string_view backend_label(RecorderBackend backend) {
    return backend == RecorderBackend::GpuScreenRecorder ? "gpu-screen-recorder" : "ffmpeg:x11grab";
}

std::string_view backend_program(RecorderBackend backend) {
    return backend == RecorderBackend::GpuScreenRecorder ? "gpu-screen-recorder" : "ffmpeg";
}

bool command_exists(std::string_view name) { return find_program(name).has_value(); }

std::string current_session_type() {
    const char* value = std::getenv("XDG_SESSION_TYPE");
    if (value == nullptr || !is_valid_utf8(value)) return "unknown";
    // Lower-casing lets detect_backend compare with "wayland" however the variable is spelled.
    return lower_unicode(value);
}

Result<RecorderBackend> detect_backend() {
    if (command_exists("gpu-screen-recorder")) return RecorderBackend::GpuScreenRecorder;
    // This check stands before the ffmpeg lookup, so an installed ffmpeg is not chosen on Wayland.
    // An unknown session type goes on to ffmpeg.
    if (current_session_type() == "wayland") {
        return fail(
            "Wayland recording needs gpu-screen-recorder to avoid black captures. Install gpu-screen-recorder and "
            "try again.");
    }
    if (command_exists("ffmpeg")) return RecorderBackend::Ffmpeg;
    return fail("No supported recorder backend found. Install gpu-screen-recorder or ffmpeg.");
}

std::string format_region_string(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y) {
    return std::to_string(width) + "x" + std::to_string(height) + signed_text(x) + signed_text(y);
}

std::optional<ScreenRegion> parse_region_string(std::string_view text) {
    auto x_at = text.find('x');
    if (x_at == std::string_view::npos) return std::nullopt;
    std::string_view width_text = text.substr(0, x_at);
    std::string_view rest = text.substr(x_at + 1);
    // The signs mark where the height ends and each offset begins. For "1920x1080-1920+0" the rest
    // is "1080-1920+0", with signs at 4 and 9, giving height 1080, x -1920 and y 0. A sign at 0
    // would mean an empty height.
    auto first_sign = rest.find_first_of("+-");
    if (first_sign == std::string_view::npos || first_sign == 0) return std::nullopt;
    auto second_sign = rest.find_first_of("+-", first_sign + 1);
    if (second_sign == std::string_view::npos) return std::nullopt;

    // One plus sign before the width is tolerated; the height gets no such allowance.
    if (width_text.starts_with('+')) width_text.remove_prefix(1);
    auto width = parse_digits<std::uint32_t>(width_text);
    auto height = parse_digits<std::uint32_t>(rest.substr(0, first_sign));
    auto x = parse_signed_offset(rest.substr(first_sign, second_sign - first_sign));
    // Everything after the second sign belongs to y, so a third sign or trailing text makes the
    // digit check fail.
    auto y = parse_signed_offset(rest.substr(second_sign));
    if (!width || !height || !x || !y) return std::nullopt;
    return ScreenRegion{*width, *height, *x, *y};
}

}  // namespace tarvio::record
