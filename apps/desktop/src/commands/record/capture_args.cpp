#include "commands/record/capture_args.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/record/capture_sources.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace {

std::string display_name() {
    const char* value = std::getenv("DISPLAY");
    if (value == nullptr || !is_valid_utf8(value)) return ":0";
    return value;
}

std::optional<std::string> configured_target(const RecordingConfig& config) {
    if (!config.video_source_id) return std::nullopt;
    auto trimmed = trim_unicode(*config.video_source_id);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string preset_name(const std::string& preset) {
    static constexpr std::array<std::string_view, 9> kPresets{"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                                              "medium",    "slow",      "slower",   "veryslow"};
    return std::find(kPresets.begin(), kPresets.end(), preset) != kPresets.end() ? preset : "ultrafast";
}

// x11grab takes a decimal or 0x-prefixed hexadecimal window number.
bool is_x11_window_id(std::string_view id) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (id.starts_with("0x") || id.starts_with("0X")) {
        id.remove_prefix(2);
        return !id.empty() && std::all_of(id.begin(), id.end(), is_hex);
    }
    return !id.empty() && std::all_of(id.begin(), id.end(), is_digit);
}

std::string mixing_filter(std::size_t inputs) {
    std::string filter;
    for (std::size_t i = 0; i < inputs; ++i) filter += "[" + std::to_string(i) + ":a]";
    filter += "amix=inputs=" + std::to_string(inputs) + ":duration=longest:dropout_transition=0[aout]";
    return filter;
}

template <class Number>
Number at_least(Number value, Number minimum) {
    return std::max(value, minimum);
}

// x11grab's thread queue holds raw frames: long enough that the screen is not held up while
// ffmpeg is busy with the sound or a key frame, short enough that a capture that falls behind
// keeps its memory bounded and its frames recent.
std::string screen_queue_size(std::uint32_t width, std::uint32_t height, std::uint32_t framerate) {
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(1, std::uint64_t{width} * height * 4);
    return std::to_string(
        std::max(std::min<std::uint64_t>(framerate, kScreenQueueBytes / frame_bytes), kScreenQueueMinFrames));
}

}  // namespace

std::vector<std::string> audio_list(const RecordingConfig& config) {
    std::vector<std::string> audio;
    for (const auto& entry : config.audio_sources) {
        auto trimmed = trim_unicode(entry);
        if (!trimmed.empty()) audio.push_back(std::move(trimmed));
    }
    return audio;
}

std::string key_frame_expression(std::uint32_t segment_secs) {
    // The segment length split into equal steps of at most two seconds; the product comes before
    // the division, so a segment boundary is exact.
    const std::uint32_t steps = std::max<std::uint32_t>(1, (segment_secs + 1) / 2);
    if (segment_secs % steps == 0) return fmt::format("expr:gte(t,n_forced*{})", segment_secs / steps);
    return fmt::format("expr:gte(t,n_forced*{}/{})", segment_secs, steps);
}

std::string escape_name_pattern(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '%') escaped.push_back('%');
        escaped.push_back(c);
    }
    return escaped;
}

Result<std::string> resolve_video_source(RecorderBackend backend, const RecordingConfig& config) {
    if (auto target = configured_target(config)) return *target;
    if (backend == RecorderBackend::Ffmpeg) {
        std::vector<std::string> dropped_warnings;
        auto monitors = list_xrandr_monitor_sources(dropped_warnings);
        if (monitors.empty()) return fail("No X11 display source available");
        return monitors.front().id;
    }
    if (config.video_source_kind == RecordingVideoSourceKind::Portal) return std::string("portal");
    auto catalog = build_recording_source_catalog();
    if (!catalog) return std::unexpected(catalog.error());
    for (const auto& source : catalog->video_sources) {
        if (source.kind == RecordingVideoSourceKind::Monitor) return source.id;
    }
    return fail("No display source available");
}

Result<std::vector<std::string>> build_ffmpeg_args(const std::filesystem::path& output_folder,
                                                   const RecordingConfig& config,
                                                   std::chrono::system_clock::time_point time_zero,
                                                   std::chrono::milliseconds sound_delay) {
    const auto display = display_name();
    const auto kind = config.video_source_kind;
    // Without a chosen window the target would be a monitor's region string, which x11grab
    // cannot take as a window id.
    if (kind == RecordingVideoSourceKind::Window && !configured_target(config)) {
        return fail(
            "Window capture with the ffmpeg fallback backend needs a window. Choose a window from the "
            "capture sources.");
    }
    auto target = resolve_video_source(RecorderBackend::Ffmpeg, config);
    if (!target) return std::unexpected(target.error());

    const std::uint32_t segment_secs = at_least<std::uint32_t>(config.segment_duration_secs, 30);
    const std::uint32_t rate = at_least<std::uint32_t>(config.framerate, 1);
    const auto framerate = std::to_string(rate);
    const auto crf = std::to_string(std::clamp<unsigned>(config.crf, 12, 32));
    const auto audio_kbps = std::to_string(std::clamp<std::uint32_t>(config.audio_bitrate_kbps, 64, 384)) + "k";
    const auto audio = audio_list(config);

    // x11grab and pulse stamp what they read with the wall clock, but by itself ffmpeg starts each
    // input's time at that input's first packet: the sound inputs, opened one after the other,
    // would be heard late by the time it took to open them, and the muxer, which interleaves by
    // time, would hold the screen's packets back by as much. So the stamps are kept (-copyts) and
    // every input is moved by the same time zero.
    const auto offset_before = [](std::chrono::system_clock::time_point zero) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(zero.time_since_epoch()).count();
        return fmt::format("-{}.{:03}", ms / 1000, ms % 1000);
    };
    const std::string offset = offset_before(time_zero);
    const std::string sound_offset = offset_before(time_zero + sound_delay);
    // The capture clock reads each segment's first packet from ffmpeg's verbose lines; the
    // progress line is left out, as nothing reads it.
    std::vector<std::string> args{"-nostats", "-loglevel", "verbose", "-copyts"};
    // ffmpeg reads no input before it has opened them all, and opening a sound input takes a
    // while: the screen is opened last, so it is grabbed from the moment it is opened.
    for (const auto& source : audio) {
        args.insert(args.end(),
                    {"-thread_queue_size", "4096", "-itsoffset", sound_offset, "-f", "pulse", "-i", source});
    }
    args.insert(args.end(), {"-f", "x11grab", "-framerate", framerate, "-draw_mouse", config.capture_cursor ? "1" : "0",
                             "-itsoffset", offset});
    switch (kind) {
        case RecordingVideoSourceKind::Window:
            if (!is_x11_window_id(*target)) return fail("Invalid X11 window id: " + *target);
            // A window's size is not known here: the queue is sized for a full-HD window.
            args.insert(args.end(), {"-thread_queue_size", screen_queue_size(1920, 1080, rate), "-window_id", *target,
                                     "-i", display});
            break;
        case RecordingVideoSourceKind::Monitor:
        case RecordingVideoSourceKind::Region: {
            auto region = parse_region_string(*target);
            if (!region) return fail("Invalid capture region: " + *target);
            args.insert(args.end(),
                        {"-thread_queue_size", screen_queue_size(region->width, region->height, rate), "-video_size",
                         std::to_string(region->width) + "x" + std::to_string(region->height), "-i",
                         display + "+" + std::to_string(region->x) + "," + std::to_string(region->y)});
            break;
        }
        case RecordingVideoSourceKind::Portal:
            return fail("The ffmpeg fallback backend does not support portal capture.");
    }
    if (auto size = video_scale_size(config.video_scale)) {
        args.insert(args.end(), {"-vf", "scale=" + std::to_string(size->first) + ":" + std::to_string(size->second)});
    }
    // The output's frame rate is stated: from x11grab's wall-clock times at a high rate ffmpeg
    // guesses a rate of a million frames a second, so the capture falls behind and a stop cannot
    // finish the file in time. The rate is a ceiling, not a promise: each frame keeps the time
    // the screen was grabbed, to the millisecond as Matroska holds it, and no copies are encoded
    // where the screen gave no frame.
    args.insert(args.end(), {"-r", framerate, "-fps_mode", "vfr", "-enc_time_base", "1:1000", "-c:v", "libx264",
                             "-preset", preset_name(config.encoder_preset), "-crf", crf, "-force_key_frames",
                             key_frame_expression(segment_secs), "-sc_threshold", "0"});
    // The screen is the output's stream 0, whatever the order of the inputs.
    const std::string screen = std::to_string(audio.size()) + ":v:0";
    if (audio.empty()) {
        args.emplace_back("-an");
    } else if (audio.size() == 1) {
        args.insert(args.end(), {"-map", screen, "-map", "0:a:0", "-c:a", "aac", "-b:a", audio_kbps});
    } else {
        args.insert(args.end(), {"-filter_complex", mixing_filter(audio.size()), "-map", screen, "-map", "[aout]",
                                 "-c:a", "aac", "-b:a", audio_kbps});
    }
    // Each segment's Matroska muxer ends a cluster every tenth of a second and writes it out at
    // once, so a save soon finds the press written in the segment in progress.
    // The segment name is a pattern: a "%" of the folder is written "%%" so it stays a "%".
    args.insert(args.end(),
                {"-f", "segment", "-segment_time", std::to_string(segment_secs), "-segment_list",
                 path_text(output_folder / "segments.ffconcat"), "-segment_list_type", "ffconcat", "-segment_format",
                 "matroska", "-segment_format_options", std::string(kSegmentMuxerOptions), "-reset_timestamps", "1",
                 "-y", escape_name_pattern(path_text(output_folder)) + "/segment_%03d.mkv"});
    return args;
}

Result<std::vector<std::string>> build_gsr_args(const std::string& output_file, const RecordingConfig& config) {
    const auto audio = audio_list(config);
    // gpu-screen-recorder splits its -a value at "|", so such a name would become several devices.
    for (const auto& source : audio) {
        if (source.find('|') != std::string::npos) {
            return fail("Audio source \"" + source +
                        "\" contains \"|\", which gpu-screen-recorder would read as "
                        "several devices.");
        }
    }
    auto target = resolve_video_source(RecorderBackend::GpuScreenRecorder, config);
    if (!target) return std::unexpected(target.error());

    std::vector<std::string> args{"-w",
                                  *target,
                                  "-f",
                                  std::to_string(at_least<std::uint32_t>(config.framerate, 1)),
                                  "-cursor",
                                  config.capture_cursor ? "yes" : "no",
                                  "-k",
                                  "h264",
                                  "-fallback-cpu-encoding",
                                  "yes",
                                  "-ac",
                                  "aac",
                                  "-fm",
                                  "vfr",
                                  "-o",
                                  output_file};
    if (!audio.empty()) {
        std::string joined;
        for (const auto& source : audio) joined += (joined.empty() ? "" : "|") + source;
        args.insert(args.end(), {"-a", joined});
    }
    if (auto size = video_scale_size(config.video_scale)) {
        args.insert(args.end(), {"-s", std::to_string(size->first) + "x" + std::to_string(size->second)});
    }
    return args;
}

}  // namespace tarvio::record
