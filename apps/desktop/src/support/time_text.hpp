#pragma once
// Times as text: RFC 3339 in UTC with "+00:00" for anything written, and local-time names
// ("%Y%m%d_%H%M%S") for folders and files.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvio {

// "2024-05-01T12:30:45+00:00", with 3, 6 or 9 fraction digits when the time needs them.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ('T', 't' or a blank between date
// and time, 'z' accepted too); none when the text is not such a time.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The local time as "%Y%m%d_%H%M%S", e.g. "20240501_143045".
std::string local_time_name(std::chrono::system_clock::time_point time);

// A time limit as a message states it: "5 seconds" when whole, else "1500 ms".
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace tarvio
