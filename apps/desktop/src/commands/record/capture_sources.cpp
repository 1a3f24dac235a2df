/*
 * Finds out what can be recorded by running the desktop's own listing programs and turning their
 * text or JSON into one catalog of video and audio sources. Data flows from a program's output
 * through a parser that skips entries it cannot read, then into the catalog with recommended
 * defaults, and at last into JSON. The back end and, for gpu-screen-recorder, the session type
 * decide which programs are asked. A lister that fails leaves a warning and an empty list, so the
 * rest of the catalog can still be built. Picking a region is a separate path that hands the
 * user's drawn rectangle straight back.
 */
#include "commands/record/capture_sources.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "commands/record/commands.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/program_path.hpp"
#include "support/run_captured.hpp"
#include "support/time_text.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace {

// The lines are views into the text, so the caller's text must outlive them. Empty lines in the
// middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Compares with ASCII blanks alone, so no byte of a multi-byte UTF-8 character can split a field.
bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank_char(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_blank_char(text[i])) ++i;
        // Blanks at the end of the text leave start at its end; without this check they would add
        // an empty last field.
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

// Takes digits with at most one leading "+". Ten digits are the most a 32-bit value needs, and the
// length limit also keeps the sum far below 64-bit overflow: "4294967296" passes the length check
// and is then refused by the range check.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The sign is required, since it is what marks an offset in a geometry: "+1920" gives 1920, while
// "1920" gives nothing. The sum and the negation are done in 64 bits, so "-2147483648" is still
// accepted although its positive counterpart does not fit 32 bits.
std::optional<std::int32_t> parse_signed(std::string_view text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    bool negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string size_note(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Labels compare byte by byte, so ASCII capitals come before small letters. The sort is stable:
// windows with equal labels stay in the order the program listed them.
void sort_by_label(std::vector<RecordingVideoSource>& sources) {
    std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
}

// Geometry "WIDTH/MMxHEIGHT/MM+X+Y" of an xrandr monitor line.
std::optional<ScreenRegion> parse_xrandr_geometry(std::string_view geometry) {
    // For "1920/527x1080/296+0+0" the cut at "x" leaves "1920/527" and "1080/296+0+0". The width
    // and height are the parts before each slash, 1920 and 1080; the millimetres are dropped. A
    // slash is optional in the width but required after the height, because the offsets are
    // searched behind it.
    auto x_at = geometry.find('x');
    if (x_at == std::string_view::npos) return std::nullopt;
    auto width_text = geometry.substr(0, x_at);
    if (auto slash = width_text.find('/'); slash != std::string_view::npos) width_text = width_text.substr(0, slash);
    auto after_x = geometry.substr(x_at + 1);
    auto slash = after_x.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto width = parse_unsigned(width_text);
    auto height = parse_unsigned(after_x.substr(0, slash));
    auto offsets = after_x.substr(slash + 1);
    auto first_plus = offsets.find('+');
    if (first_plus == std::string_view::npos) return std::nullopt;
    auto second_plus = offsets.find('+', first_plus + 1);
    if (second_plus == std::string_view::npos) return std::nullopt;
    // Each slice begins at its own plus sign, because parse_signed refuses a number without one.
    auto x = parse_signed(offsets.substr(first_plus, second_plus - first_plus));
    auto y = parse_signed(offsets.substr(second_plus));
    if (!width || !height || !x || !y) return std::nullopt;
    return ScreenRegion{*width, *height, *x, *y};
}

// The window's geometry from the fields after its quoted name and class list, so text in
// the name cannot stand in for it.
std::optional<ScreenRegion> x11_window_geometry(std::string_view after_name) {
    // The last closing bracket ends the class list, so brackets within the class names or the rest
    // of the title are passed over as well.
    if (auto close = after_name.rfind(')'); close != std::string_view::npos) after_name = after_name.substr(close + 1);
    for (auto field : split_fields(after_name)) {
        // In "800x600+0+0  +100+50" the first field matches, and the second, having no "x", would
        // not. The first match decides: if it cannot be parsed, no later field is tried.
        if (field.find('x') != std::string_view::npos && field.find_first_of("+-") != std::string_view::npos) {
            return parse_region_string(field);
        }
    }
    return std::nullopt;
}

// In pixels, for both window listers: a window narrower or lower than this is left out, one of
// exactly 40 by 40 is kept.
constexpr std::uint32_t kMinimumWindowSide = 40;

std::optional<std::int64_t> json_signed(const Json& value) {
    // The JSON library also counts unsigned numbers as integers, so this case has to come first: a
    // value above the signed maximum would otherwise be converted to a wrong, possibly negative,
    // number. Fractions match neither case and give nothing.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A missing key, a value that is not text and a blank text all come back empty, so the caller has
// a single case to test.
std::string json_text_or_empty(const Json& window, const char* key) {
    auto it = window.find(key);
    if (it == window.end() || !it->is_string()) return {};
    return trim_unicode(it->get<std::string>());
}

// Turns one entry of hyprctl's client list into a source, or nothing when the entry is not a
// visible window with a name and a usable geometry. The source's id is the window's rectangle at
// the time of listing, not a window handle, so it does not follow a window that is moved later.
std::optional<RecordingVideoSource> hyprland_window(const Json& window) {
    if (!window.is_object()) return std::nullopt;
    auto mapped = window.find("mapped");
    // The two flags are treated differently when absent: without a true "mapped" the window is
    // dropped, while a missing "hidden" counts as not hidden.
    if (mapped == window.end() || !mapped->is_boolean() || !mapped->get<bool>()) return std::nullopt;
    auto hidden = window.find("hidden");
    if (hidden != window.end() && hidden->is_boolean() && hidden->get<bool>()) return std::nullopt;
    auto title = json_text_or_empty(window, "title");
    auto window_class = json_text_or_empty(window, "class");
    if (title.empty() && window_class.empty()) return std::nullopt;

    auto at = window.find("at");
    auto size = window.find("size");
    if (at == window.end() || size == window.end() || !at->is_array() || !size->is_array()) return std::nullopt;
    if (at->size() < 2 || size->size() < 2) return std::nullopt;
    auto x = json_signed((*at)[0]);
    auto y = json_signed((*at)[1]);
    auto width = json_signed((*size)[0]);
    auto height = json_signed((*size)[1]);
    if (!x || !y || !width || !height || *width < 0 || *height < 0) return std::nullopt;
    if (*width < kMinimumWindowSide || *height < kMinimumWindowSide) return std::nullopt;
    // Positions and sizes outside the region string's range cannot be captured.
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
    constexpr std::int64_t kMinOffset = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
    if (*width > kMaxSide || *height > kMaxSide || *x < kMinOffset || *x > kMaxOffset || *y < kMinOffset ||
        *y > kMaxOffset) {
        return std::nullopt;
    }

    // A title "notes.txt" with class "editor" becomes "notes.txt (editor)". The class stands alone
    // when there is no title, and is not repeated when both are the same.
    std::string label = title.empty() ? window_class : title;
    if (!title.empty() && !window_class.empty() && window_class != title) label += " (" + window_class + ")";
    // The range checks above are what keep these narrowing casts from changing a value.
    return RecordingVideoSource{
        format_region_string(static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                             static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)),
        std::move(label), RecordingVideoSourceKind::Window, size_note(*width, *height)};
}

// Runs a listing program; its failure goes to `warnings`.
std::optional<std::string> run_lister(std::string_view program, const std::vector<std::string>& args,
                                      std::vector<std::string>& warnings) {
    // The error becomes a warning instead of being passed up, so the list functions can answer
    // with an empty list and the catalog goes on to the next program.
    auto output = run_command_capture(program, args);
    if (!output) {
        warnings.push_back(output.error());
        return std::nullopt;
    }
    return std::move(*output);
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// gpu-screen-recorder's lists: one "id|text" pair a line, both trimmed; lines without a bar are
// not entries.
std::vector<std::pair<std::string, std::string>> gsr_list_entries(std::string_view output) {
    // Splits at the first bar, so later bars stay in the text: "id|a|b" gives "id" and "a|b".
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto line : split_lines(output)) {
        auto bar = line.find('|');
        if (bar == std::string_view::npos) continue;
        entries.emplace_back(trim_unicode(line.substr(0, bar)), trim_unicode(line.substr(bar + 1)));
    }
    return entries;
}

}  // namespace

// Optional values that are not set are written as null rather than left out, so the object has the
// same keys for any catalog.
Json to_json(const RecordingSourceCatalog& catalog) {
    Json video = Json::array();
    for (const auto& source : catalog.video_sources) {
        video.push_back(Json{{"id", source.id},
                             {"label", source.label},
                             {"kind", video_source_kind_text(source.kind)},
                             {"note", optional_text_json(source.note)}});
    }
    Json audio = Json::array();
    for (const auto& source : catalog.audio_sources) {
        audio.push_back(Json{{"id", source.id}, {"label", source.label}, {"is_default", source.is_default}});
    }
    Json kind = catalog.recommended_video_source_kind
                    ? Json(video_source_kind_text(*catalog.recommended_video_source_kind))
                    : Json(nullptr);
    return Json{{"backend", catalog.backend},
                {"session_type", catalog.session_type},
                {"video_sources", std::move(video)},
                {"audio_sources", std::move(audio)},
                {"supports_region_picker", catalog.supports_region_picker},
                {"warnings", catalog.warnings},
                {"recommended_video_source_kind", std::move(kind)},
                {"recommended_video_source_id", optional_text_json(catalog.recommended_video_source_id)},
                {"recommended_audio_source_ids", catalog.recommended_audio_source_ids}};
}

// Returns the program's standard output, or an error that names the program. A program that is not
// found, cannot be started, runs out of time or ends without exit status 0 counts as failed,
// whatever it has printed by then.
Result<std::string> run_command_capture(std::string_view program, const std::vector<std::string>& args,
                                        std::optional<std::chrono::milliseconds> timeout) {
    const std::string name(program);
    auto path = find_program(program);
    if (!path) return fail("Failed to run " + name + ": " + os_error_text(ENOENT));
    auto run = run_captured(*path, args, timeout);
    if (!run) return fail("Failed to run " + name + ": " + run.error());
    // Checked before the wait status, so that the error tells of the time limit and not of the way
    // the program was ended.
    if (run->timed_out) {
        return fail(name + " failed: did not finish within " + limit_text(timeout.value_or(kListerTimeout)));
    }
    bool succeeded = WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0;
    if (!succeeded) {
        // Error output explains a failure best; some programs print their complaint to standard
        // output, so that comes next, and the bare exit status is used when both are blank.
        auto detail = trim_unicode(lossy_utf8(run->stderr_text));
        if (detail.empty()) detail = trim_unicode(lossy_utf8(run->stdout_text));
        if (!detail.empty()) return fail(name + " failed: " + detail);
        return fail(name + " exited with status " + exit_status_text(run->wait_status));
    }
    return lossy_utf8(run->stdout_text);
}

// Keeps xrandr's order and does not sort: resolve_video_source takes the first monitor as the
// ffmpeg back end's default, so another order here would change which screen is recorded.
std::vector<RecordingVideoSource> parse_xrandr_monitors(std::string_view output) {
    std::vector<RecordingVideoSource> monitors;
    auto lines = split_lines(output);
    // Starts at 1 to pass the heading, such as "Monitors: 2". A line like "0: +*eDP-1
    // 1920/527x1080/296+0+0 eDP-1" has its geometry in the third field and the output's name in
    // the last, hence the minimum of four fields. Empty output never enters the loop.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = split_fields(lines[i]);
        if (fields.size() < 4) continue;
        auto region = parse_xrandr_geometry(fields[2]);
        if (!region) continue;
        auto name = trim_unicode(fields.back());
        monitors.push_back({format_region_string(region->width, region->height, region->x, region->y),
                            "Display " + name, RecordingVideoSourceKind::Monitor,
                            size_note(region->width, region->height)});
    }
    return monitors;
}

// The id stays the program's own monitor name, as build_gsr_args passes it back unchanged after
// "-w". The text behind the bar becomes the note.
std::vector<RecordingVideoSource> parse_gsr_monitors(std::string_view output) {
    std::vector<RecordingVideoSource> monitors;
    for (auto& [name, note] : gsr_list_entries(output)) {
        monitors.push_back({name, "Display " + name, RecordingVideoSourceKind::Monitor, std::move(note)});
    }
    return monitors;
}

// Reads xwininfo's tree, one window a line: a decimal id, the quoted title, the class list and the
// geometry. Headings are dropped because their first field is not a number, and windows with a
// blank title because they could not be told apart in a list.
std::vector<RecordingVideoSource> parse_x11_windows(std::string_view output) {
    std::vector<RecordingVideoSource> windows;
    for (auto raw_line : split_lines(output)) {
        // The line and its fields are views into this string, so it has to live until the source
        // has been added.
        auto trimmed = trim_unicode(raw_line);
        std::string_view line = trimmed;
        auto open_quote = line.find('"');
        if (open_quote == std::string_view::npos) continue;
        auto fields = split_fields(line);
        if (fields.empty() ||
            !std::all_of(fields[0].begin(), fields[0].end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        auto close_quote = line.find('"', open_quote + 1);
        if (close_quote == std::string_view::npos) continue;
        auto name = trim_unicode(line.substr(open_quote + 1, close_quote - open_quote - 1));
        if (name.empty()) continue;
        // The geometry's position is not used: the source is captured by its id, and the size
        // serves for the minimum check and the note.
        auto region = x11_window_geometry(line.substr(close_quote + 1));
        if (!region || region->width < kMinimumWindowSide || region->height < kMinimumWindowSide) continue;
        windows.push_back({std::string(fields[0]), std::move(name), RecordingVideoSourceKind::Window,
                           size_note(region->width, region->height)});
    }
    sort_by_label(windows);
    return windows;
}

// Text that is not JSON gives a warning and no windows; valid JSON that is not an array gives no
// windows and no warning. Elements that hyprland_window refuses are skipped one by one.
std::vector<RecordingVideoSource> parse_hyprland_windows(std::string_view output, std::vector<std::string>& warnings) {
    Json parsed;
    try {
        parsed = Json::parse(output);
    } catch (const Json::exception& error) {
        warnings.push_back(std::string("Failed to parse hyprctl window list: ") + error.what());
        return {};
    }
    std::vector<RecordingVideoSource> windows;
    if (!parsed.is_array()) return windows;
    for (const auto& element : parsed) {
        if (auto window = hyprland_window(element)) windows.push_back(std::move(*window));
    }
    sort_by_label(windows);
    return windows;
}

std::vector<RecordingAudioSource> parse_gsr_audio_devices(std::string_view output) {
    std::vector<RecordingAudioSource> devices;
    for (auto& [id, name] : gsr_list_entries(output)) {
        // Decided before the next line moves the id away. These two ids are the same that
        // recommended_audio_sources proposes for this back end.
        bool is_default = id == "default_output" || id == "default_input";
        devices.push_back({std::move(id), std::move(name), is_default});
    }
    return devices;
}

// Picks the two default devices out of "pactl info". A line that is absent leaves its value unset,
// which later means no default and no recommendation for that side.
PulseDefaults parse_pulse_defaults(std::string_view output) {
    constexpr std::string_view kSink = "Default Sink:";
    constexpr std::string_view kSource = "Default Source:";
    PulseDefaults defaults;
    for (auto raw_line : split_lines(output)) {
        auto line = trim_unicode(raw_line);
        std::string_view view = line;
        if (view.starts_with(kSink)) {
            // What a sink plays is recorded from its monitor source, which the sound server names
            // after the sink: "Default Sink: speakers" becomes "speakers.monitor", ready to
            // compare with the names in the source list.
            defaults.output_monitor = trim_unicode(view.substr(kSink.size())) + ".monitor";
        } else if (view.starts_with(kSource)) {
            defaults.input = trim_unicode(view.substr(kSource.size()));
        }
    }
    return defaults;
}

// The short list separates its columns with tabs: number, name, then details. From
// "3\tspeakers.monitor\tmodule" the name is "speakers.monitor", labelled as system audio; a name
// without that ending is labelled as an input. The label and the default flag are worked out
// before the name is moved into the entry.
std::vector<RecordingAudioSource> parse_pactl_sources(std::string_view output, const PulseDefaults& defaults) {
    std::vector<RecordingAudioSource> sources;
    for (auto line : split_lines(output)) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto rest = line.substr(tab + 1);
        auto name = trim_unicode(rest.substr(0, rest.find('\t')));
        bool is_monitor = name.size() >= 8 && std::string_view(name).ends_with(".monitor");
        std::string label = name + (is_monitor ? " (system audio)" : " (input)");
        bool is_default = (defaults.output_monitor && name == *defaults.output_monitor) ||
                          (defaults.input && name == *defaults.input);
        sources.push_back({std::move(name), std::move(label), is_default});
    }
    return sources;
}

std::vector<RecordingVideoSource> list_xrandr_monitor_sources(std::vector<std::string>& warnings) {
    auto output = run_lister("xrandr", {"--listactivemonitors"}, warnings);
    return output ? parse_xrandr_monitors(*output) : std::vector<RecordingVideoSource>{};
}

std::vector<RecordingVideoSource> list_x11_window_sources(std::vector<std::string>& warnings) {
    // "-int" makes xwininfo print decimal ids; parse_x11_windows would drop its usual hexadecimal
    // ones.
    auto output = run_lister("xwininfo", {"-root", "-tree", "-int"}, warnings);
    return output ? parse_x11_windows(*output) : std::vector<RecordingVideoSource>{};
}

std::vector<RecordingVideoSource> list_hyprland_window_sources(std::vector<std::string>& warnings) {
    // A Wayland session need not be Hyprland's, so a missing hyprctl is normal and gives an empty
    // list without the warning that run_lister would add.
    if (!command_exists("hyprctl")) return {};
    auto output = run_lister("hyprctl", {"clients", "-j"}, warnings);
    return output ? parse_hyprland_windows(*output, warnings) : std::vector<RecordingVideoSource>{};
}

std::vector<RecordingVideoSource> list_gsr_monitor_sources(std::vector<std::string>& warnings) {
    auto output = run_lister("gpu-screen-recorder", {"--list-monitors"}, warnings);
    return output ? parse_gsr_monitors(*output) : std::vector<RecordingVideoSource>{};
}

std::vector<RecordingAudioSource> list_gsr_audio_sources(std::vector<std::string>& warnings) {
    auto output = run_lister("gpu-screen-recorder", {"--list-audio-devices"}, warnings);
    return output ? parse_gsr_audio_devices(*output) : std::vector<RecordingAudioSource>{};
}

// A failure here is silent: the defaults stay unset, and the sources can still be listed, just
// without a marked or recommended one.
PulseDefaults get_default_pulse_sources() {
    auto output = run_command_capture("pactl", {"info"});
    return output ? parse_pulse_defaults(*output) : PulseDefaults{};
}

std::vector<RecordingAudioSource> list_ffmpeg_audio_sources(const PulseDefaults& defaults,
                                                            std::vector<std::string>& warnings) {
    auto output = run_lister("pactl", {"list", "short", "sources"}, warnings);
    if (!output) return {};
    return parse_pactl_sources(*output, defaults);
}

// Proposes the system sound first, then the microphone, and keeps a candidate only if its id is in
// the given list, so a default device that was not listed is never preselected.
std::vector<std::string> recommended_audio_sources(RecorderBackend backend, const PulseDefaults& defaults,
                                                   const std::vector<RecordingAudioSource>& audio) {
    std::vector<std::string> candidates;
    if (backend == RecorderBackend::GpuScreenRecorder) {
        candidates = {"default_output", "default_input"};
    } else {
        if (defaults.output_monitor) candidates.push_back(*defaults.output_monitor);
        // Without a microphone the server's default input is often the output's monitor: it is
        // recorded once, not mixed with itself.
        if (defaults.input && defaults.input != defaults.output_monitor) candidates.push_back(*defaults.input);
    }
    std::vector<std::string> kept;
    for (auto& candidate : candidates) {
        bool listed = std::any_of(audio.begin(), audio.end(), [&](const auto& s) { return s.id == candidate; });
        if (listed) kept.push_back(std::move(candidate));
    }
    return kept;
}

// Fails only when no back end can be determined; trouble with a listing program ends up in the
// catalog's warnings. resolve_video_source also calls this to find a default monitor for
// gpu-screen-recorder, so the order of the video sources matters beyond the display.
Result<RecordingSourceCatalog> build_recording_source_catalog() {
    auto backend = detect_backend();
    if (!backend) return std::unexpected(backend.error());
    RecordingSourceCatalog catalog;
    catalog.session_type = current_session_type();
    // Asked once: each pactl run costs tens of milliseconds of CPU.
    const PulseDefaults defaults = *backend == RecorderBackend::GpuScreenRecorder ? PulseDefaults{}
                                                                                  : get_default_pulse_sources();
    auto append = [&](std::vector<RecordingVideoSource> more) {
        for (auto& source : more) catalog.video_sources.push_back(std::move(source));
    };

    if (*backend == RecorderBackend::GpuScreenRecorder) {
        bool wayland = catalog.session_type == "wayland";
        if (wayland) {
            catalog.video_sources.push_back({"portal", "Ask each time (system picker)",
                                             RecordingVideoSourceKind::Portal,
                                             "Choose a window, display, or shared area when recording starts."});
        }
        append(list_gsr_monitor_sources(catalog.warnings));
        append(wayland ? list_hyprland_window_sources(catalog.warnings) : list_x11_window_sources(catalog.warnings));
        catalog.audio_sources = list_gsr_audio_sources(catalog.warnings);
    } else {
        append(list_xrandr_monitor_sources(catalog.warnings));
        append(list_x11_window_sources(catalog.warnings));
        catalog.warnings.push_back("Using the ffmpeg X11 fallback. On Wayland this often results in black frames.");
        catalog.audio_sources = list_ffmpeg_audio_sources(defaults, catalog.warnings);
    }

    // Points into the catalog's vector, so nothing may be added to the video sources between the
    // search and the copying of kind and id below.
    const RecordingVideoSource* recommended = nullptr;
    // The order is the preference. On Wayland the portal entry is first in the list, yet a monitor
    // wins when there is one, then a window; the portal is recommended when neither was found.
    for (auto kind :
         {RecordingVideoSourceKind::Monitor, RecordingVideoSourceKind::Window, RecordingVideoSourceKind::Portal}) {
        auto found = std::find_if(catalog.video_sources.begin(), catalog.video_sources.end(),
                                  [&](const auto& s) { return s.kind == kind; });
        if (found != catalog.video_sources.end()) {
            recommended = &*found;
            break;
        }
    }
    if (!recommended && !catalog.video_sources.empty()) recommended = &catalog.video_sources.front();
    if (recommended) {
        catalog.recommended_video_source_kind = recommended->kind;
        catalog.recommended_video_source_id = recommended->id;
    }
    catalog.recommended_audio_source_ids = recommended_audio_sources(*backend, defaults, catalog.audio_sources);
    // The same test that pick_recording_region makes, so the picker is offered when that call can
    // get past its first check.
    catalog.supports_region_picker = command_exists("slurp");
    if (catalog.video_sources.empty()) catalog.warnings.push_back("No capture targets were discovered.");
    catalog.backend = std::string(backend_label(*backend));
    return catalog;
}

Result<Json> get_recording_sources() {
    auto catalog = build_recording_source_catalog();
    if (!catalog) return std::unexpected(catalog.error());
    return to_json(*catalog);
}

// Lets the user draw a rectangle and returns it as text such as "800x600+100+50", the width,
// height and offsets in the form of a region source's id. Cancelling makes slurp exit with a
// failure status, so it reaches the caller as an error.
Result<Json> pick_recording_region() {
    if (!command_exists("slurp")) return fail("Region picking needs slurp to be installed.");
    // The user takes as long as they need to draw: no time limit here.
    auto output = run_command_capture("slurp", {"-f", "%wx%h+%x+%y"}, std::nullopt);
    if (!output) return std::unexpected(output.error());
    auto region = trim_unicode(*output);
    if (region.empty()) return fail("No region was selected.");
    return Json(region);
}

}  // namespace tarvio::record
