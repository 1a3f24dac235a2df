/*
 * Asks ffprobe for a few container and stream fields as JSON and turns the answer into optional
 * values. The probe functions run the tool and hand its text to the parse functions, which work on
 * text alone. Whatever is absent or malformed becomes an empty result, not an error. ProbeInfo
 * fields are filled independently of each other, while a MediaShape is given whole or not at all.
 */
#include "commands/media/probe.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "commands/media/media_tools.hpp"
#include "support/json.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::media {

ProbeInfo probe(const std::filesystem::path& input) {
    auto run = run_tool("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_entries",
                                    "stream=height:format=duration,bit_rate", path_text(input)});
    if (!run) return {};
    return parse_probe_output(run->stdout_text);
}

std::optional<double> probe_duration(const std::filesystem::path& input) {
    // The tiny probe size and zero analysis time keep ffprobe from reading far into the file for a
    // value the header states.
    auto run = run_tool("ffprobe", {"-v", "quiet", "-probesize", "32", "-analyzeduration", "0", "-print_format", "json",
                                    "-show_entries", "format=duration", path_text(input)});
    if (!run) return std::nullopt;
    auto duration = parse_probe_output(run->stdout_text).duration;
    // The number parser also accepts "inf", "nan" and negative text, so those are turned away
    // here.
    if (duration && std::isfinite(*duration) && *duration >= 0) return duration;
    return std::nullopt;
}

namespace {

// Takes the first stream with a usable height, whatever its type. Streams without one, such as
// audio, and heights that are negative or beyond 32 bits are passed over and the search goes on.
std::optional<std::uint32_t> first_height(const Json& doc) {
    auto streams = doc.find("streams");
    if (streams == doc.end() || !streams->is_array()) return std::nullopt;
    for (const Json& stream : *streams) {
        if (!stream.is_object()) continue;
        auto height = stream.find("height");
        if (height == stream.end() || !height->is_number_integer()) continue;
        if (height->is_number_unsigned()) {
            auto value = height->get<std::uint64_t>();
            if (value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
        } else if (auto value = height->get<std::int64_t>();
                   value >= 0 && value <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(value);
        }
    }
    return std::nullopt;
}

// ffprobe prints these format values as JSON strings, so a member of another type counts as
// absent. The pointer refers into doc and is valid only as long as doc is.
const Json* format_member(const Json& doc, const char* key) {
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_object()) return nullptr;
    auto member = format->find(key);
    if (member == format->end() || !member->is_string()) return nullptr;
    return &*member;
}

std::optional<double> decimal(const Json* member) {
    if (!member) return std::nullopt;
    const std::string& text = member->get_ref<const std::string&>();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12.5" gives 12.5, while "12.5s" and "N/A" give none.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> format_duration(const Json& doc) { return decimal(format_member(doc, "duration")); }

std::optional<std::uint32_t> dimension(const Json& stream, const char* key) {
    auto value = stream.find(key);
    if (value == stream.end() || !value->is_number_unsigned()) return std::nullopt;
    auto number = value->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::optional<std::uint64_t> format_bit_rate(const Json& doc) {
    const Json* member = format_member(doc, "bit_rate");
    if (!member) return std::nullopt;
    std::string_view text = member->get_ref<const std::string&>();
    // std::from_chars does not take a plus sign, so one is removed first: "+800" reads as 800,
    // while "++800" is refused below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<MediaShape> probe_shape(const std::filesystem::path& input) {
    auto run = run_tool("ffprobe",
                        {"-v", "quiet", "-print_format", "json", "-show_entries",
                         "stream=codec_type,codec_name,width,height:format=start_time,duration", path_text(input)});
    if (!run) return std::nullopt;
    return parse_shape_output(run->stdout_text);
}

std::optional<MediaShape> parse_shape_output(std::string_view json_text) {
    // With exceptions turned off, broken JSON yields a discarded value, which the next line turns
    // into an empty result.
    Json doc = Json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto start = decimal(format_member(doc, "start_time"));
    auto duration = format_duration(doc);
    auto streams = doc.find("streams");
    if (!start || !duration || streams == doc.end() || !streams->is_array()) return std::nullopt;
    for (const Json& stream : *streams) {
        // The object check comes first because value() may only be called on an object.
        if (!stream.is_object() || stream.value("codec_type", "") != "video") continue;
        auto width = dimension(stream, "width");
        auto height = dimension(stream, "height");
        // The first video stream decides: if its size is unusable the answer is none, and later
        // video streams are not tried.
        if (!width || !height) return std::nullopt;
        return MediaShape{*start, *duration, stream.value("codec_name", ""), *width, *height};
    }
    return std::nullopt;
}

// Compares what a change of container leaves alone and allows a little drift in the times: lengths
// of 60.0 and 60.2 seconds match, 60.0 and 60.3 do not. A NaN in either shape makes the comparison
// false.
bool same_stream_copy(const MediaShape& a, const MediaShape& b) {
    constexpr double rounding = 0.25;
    return a.video_codec == b.video_codec && a.width == b.width && a.height == b.height &&
           std::abs(a.start - b.start) <= rounding && std::abs(a.duration - b.duration) <= rounding;
}

ProbeInfo parse_probe_output(std::string_view json_text) {
    Json doc = Json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    // A field that cannot be read leaves the others standing, so a file without a stated bit rate
    // still reports its height and duration.
    return ProbeInfo{first_height(doc), format_duration(doc), format_bit_rate(doc)};
}

}  // namespace tarvio::media
