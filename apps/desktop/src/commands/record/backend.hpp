#pragma once
// Which capture program is used, and the small shared pieces around it: program lookup,
// session type and the region string (e.g. 1920x1080+0+0).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tarvio::record {

enum class RecorderBackend : std::uint8_t { GpuScreenRecorder, Ffmpeg };

// "gpu-screen-recorder" or "ffmpeg:x11grab": how the back end is stored and shown.
std::string_view backend_label(RecorderBackend backend);
// "gpu-screen-recorder" or "ffmpeg": the program to start.
std::string_view backend_program(RecorderBackend backend);

// True when the program is found on PATH as an executable file (see find_program).
bool command_exists(std::string_view name);

// XDG_SESSION_TYPE lower-cased; "unknown" when unset or not valid text.
std::string current_session_type();

// gpu-screen-recorder when installed, else ffmpeg outside Wayland; otherwise an error text.
Result<RecorderBackend> detect_backend();

struct ScreenRegion {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenRegion&) const = default;
};

std::string format_region_string(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y);
// Strict: no white space anywhere; "WxH" then signed x and y offsets.
std::optional<ScreenRegion> parse_region_string(std::string_view text);

}  // namespace tarvio::record
