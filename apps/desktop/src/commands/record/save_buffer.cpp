#include "commands/record/save_buffer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "commands/media/file_copy.hpp"
#include "commands/media/output_slot.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/file_records.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/sidecar.hpp"
#include "commands/media/media_tools.hpp"
#include "commands/media/probe.hpp"
#include "support/atomic_write.hpp"
#include "support/child_process.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

namespace tarvio::record {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::string sanitize_label(std::string_view label) {
    std::string trimmed = trim_unicode(label);
    if (trimmed.empty()) return "save_" + local_time_name(Clock::now());
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        auto byte = static_cast<unsigned char>(trimmed[i]);
        // One output character per code point: skip the continuation bytes of a sequence.
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte < 0x80 && (std::isalnum(byte) || byte == '_')) out.push_back(static_cast<char>(byte));
        else if (byte == ' ') out.push_back('_');
        else out.push_back('-');
        i += length;
    }
    return out;
}

std::string part_name(std::size_t index) { return fmt::format("part_{:04}.mkv", index); }

bool is_part_name(std::string_view name) {
    if (name.size() != 13 || !name.starts_with("part_") || !name.ends_with(".mkv")) return false;
    return name.substr(5, 4).find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string> stream_copy_join_args(const fs::path& list, const std::string& output) {
    // -xerror: a part that cannot be opened ends the join with an error instead of a clip
    // that silently stops at the parts before it.
    return {"-y", "-xerror", "-fflags", "+genpts", "-f", "concat", "-safe", "0", "-i", path_text(list),
            "-c", "copy", "-avoid_negative_ts", "make_zero", "-f", "matroska", output};
}

std::vector<std::string> reencode_join_args(const fs::path& folder, const std::vector<std::string>& parts,
                                            const std::string& output) {
    std::vector<std::string> args{"-y"};
    std::string graph;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        args.push_back("-i");
        args.push_back(path_text(folder / parts[i]));
        graph += fmt::format("[{}:v:0][{}:a:0]", i, i);
    }
    graph += fmt::format("concat=n={}:v=1:a=1[v][a]", parts.size());
    for (const char* arg : {"-filter_complex"}) args.emplace_back(arg);
    args.push_back(graph);
    for (const char* arg : {"-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                            "-c:a", "aac", "-b:a", "192k", "-f", "matroska"}) {
        args.emplace_back(arg);
    }
    args.push_back(output);
    return args;
}

namespace {



bool has_content(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

std::string last_lines_newest_first(std::string_view text, std::size_t count) {
    std::vector<std::string> lines = media::split_lines(text);
    std::string joined;
    for (std::size_t taken = 0; taken < count && !lines.empty(); ++taken) {
        if (taken) joined += " | ";
        joined += lines.back();
        lines.pop_back();
    }
    return joined;
}

}  // namespace

std::chrono::milliseconds join_time_limit(double clip_secs) {
    const double seconds = std::isfinite(clip_secs) ? std::clamp(clip_secs, 0.0, 86400.0) : 0.0;
    return std::chrono::seconds(60) + std::chrono::milliseconds(std::llround(seconds * 10'000));
}

Result<std::optional<media::JoinedLengths>> concat_segments(const fs::path& folder, const std::vector<std::string>& parts,
                                                     const fs::path& output, const media::WhileJoining& while_splicing,
                                                     std::chrono::milliseconds ffmpeg_limit, media::LastPart last) {
    auto slot = media::OutputSlot::acquire(output, media::OutputSlot::TempName::Hidden);
    if (!slot) return fail(fmt::format("Failed to write {}: {}", path_text(output), slot.error()));
    const std::string temp = path_text(slot->temp());

    // Parts of one capture session join by splicing their clusters, at the cost of a copy.
    std::vector<fs::path> part_paths;
    for (const std::string& part : parts) part_paths.push_back(folder / part);
    if (auto spliced = media::join_matroska_parts(part_paths, slot->temp(), while_splicing, last)) {
        if (auto committed = slot->commit(); !committed) return fail("Failed to save the clip: " + committed.error());
        return *spliced;
    }

    const fs::path list = folder / kJoinListFileName;
    // The parts are Matroska files whose headers name every stream: a small probe per part
    // makes the join several times faster and leaves its packets unchanged.
    std::string list_text = "ffconcat version 1.0\n";
    for (const std::string& part : parts) list_text += fmt::format("file '{}'\noption probesize 32\n", part);
    if (auto written = write_file_atomically(list, list_text); !written)
        return fail("Failed to write concat list: " + written.error());

    auto copy_run = media::run_tool("ffmpeg", stream_copy_join_args(list, temp), ffmpeg_limit);
    if (!copy_run) return fail("Failed to run ffmpeg concat: " + copy_run.error());
    std::error_code ec;
    if (media::succeeded(*copy_run) && has_content(slot->temp())) {
        if (auto committed = slot->commit(); !committed) return fail("Failed to save the clip: " + committed.error());
        fs::remove(list, ec);
        return std::nullopt;
    }
    const std::string copy_errors = lossy_utf8(copy_run->stderr_text);
    (void)write_file_atomically(folder / kJoinErrorFileName,
                                fmt::format("--- stream-copy attempt ---\n{}\n", copy_errors));

    auto encode_run = media::run_tool("ffmpeg", reencode_join_args(folder, parts, temp), ffmpeg_limit);
    if (!encode_run) return fail("Failed to run ffmpeg re-encode: " + encode_run.error());
    fs::remove(list, ec);
    if (encode_run->timed_out) return fail("ffmpeg re-encode did not finish within " + limit_text(ffmpeg_limit));
    if (!media::succeeded(*encode_run)) {
        const std::string encode_errors = lossy_utf8(encode_run->stderr_text);
        (void)write_file_atomically(
            folder / kJoinErrorFileName,
            fmt::format("--- stream-copy attempt ---\n{}\n\n--- re-encode attempt ---\n{}\n", copy_errors, encode_errors));
        return fail("ffmpeg re-encode also failed: " + last_lines_newest_first(encode_errors, 6));
    }
    if (!has_content(slot->temp())) return fail("ffmpeg re-encode produced no output file");
    if (auto committed = slot->commit(); !committed) return fail("Failed to save the clip: " + committed.error());
    return std::nullopt;
}

Result<fs::path> create_clip_folder(const fs::path& saved, const std::string& base) {
    std::error_code ec;
    fs::create_directories(saved, ec);
    if (ec) return fail(os_error_text(ec));
    for (unsigned n = 1;; ++n) {
        fs::path folder = saved / (n == 1 ? base : fmt::format("{}_{}", base, n));
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
}

namespace {

struct BufferEntry {
    fs::path path;
    Clock::time_point modified;
};

Clock::time_point to_time_point(const struct timespec& at) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(at.tv_sec) +
                                                                         std::chrono::nanoseconds(at.tv_nsec)));
}

// The number of a capture segment named "segment_<digits>.<ext>".
std::optional<std::uint64_t> segment_number(const fs::path& path) {
    const std::string stem = path.stem().string();
    constexpr std::string_view prefix = "segment_";
    if (!stem.starts_with(prefix) || stem.size() == prefix.size() || stem.size() > prefix.size() + 18) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : std::string_view(stem).substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The buffer's recordings modified at or after the cutoff, oldest first.
Result<std::vector<BufferEntry>> segments_since(const fs::path& buffer, Clock::time_point cutoff) {
    std::vector<BufferEntry> kept;
    auto entries = folder_entries(buffer);
    if (!entries) return fail(entries.error());
    for (const fs::path& path : *entries) {
        if (!is_supported_recording_file(path)) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        Clock::time_point modified = to_time_point(info.st_mtim);
        if (modified >= cutoff) kept.push_back({path, modified});
    }
    // The capture numbers its segments in the order it writes them. Right after a cut the new
    // segment can carry an older time than the one just finished (the muxer writes late), so
    // the numbers, where every name has one, give the order and the segment being written.
    const bool all_numbered = std::ranges::all_of(kept, [](const BufferEntry& e) { return segment_number(e.path).has_value(); });
    if (all_numbered) {
        std::ranges::stable_sort(kept, {}, [](const BufferEntry& e) { return *segment_number(e.path); });
    } else {
        std::ranges::stable_sort(kept, {}, &BufferEntry::modified);
    }
    return kept;
}

// A hard link to the buffer's file, else a copy of it.
Result<void> place_part(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::remove(target, ec);
    if (::link(source.c_str(), target.c_str()) == 0) return {};
    return media::copy_whole_file(source, target);
}

struct ClipTimes {
    Clock::time_point started;
    double duration_secs;
};

Clock::duration seconds_as_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The clip's own first-frame time (the first part's end less its length) and its length; the
// first part's end and the requested window where probing fails.
ClipTimes clip_times(std::optional<double> clip_length, std::optional<double> first_part_length,
                     Clock::time_point first_part_end, std::uint32_t seconds) {
    ClipTimes times{first_part_end, static_cast<double>(seconds)};
    if (clip_length) times.duration_secs = *clip_length;
    if (first_part_length) times.started = first_part_end - seconds_as_duration(*first_part_length);
    return times;
}

void write_clip_sidecar(const fs::path& folder, const SaveBufferArgs& args, const ClipTimes& times,
                        RecorderState& state) {
    RecordingMeta meta;
    meta.started_at_iso = rfc3339_utc(times.started);
    meta.ended_at_iso = rfc3339_utc(Clock::now());
    meta.duration_secs = times.duration_secs;
    meta.backend = backend_name(state);
    meta.segment_count = 1;
    meta.combat = args.combat;
    (void)write_sidecar(folder, meta);
}

struct ClipPlace {
    fs::path folder;
    fs::path clip;
};

// A clip a player could not show or seek in is never answered as saved.
std::string unplayable_clip(std::string_view reason) {
    return fmt::format("The clip could not be saved: {}. Nothing was kept.", reason);
}

// Takes away what a save left in its folder, and the folder when nothing else is in it.
void discard_clip(const ClipPlace& place) {
    std::error_code ec;
    fs::remove(place.clip, ec);
    fs::remove(place.folder / kSidecarFileName, ec);
    fs::remove(place.folder, ec);  // only when empty
}

Result<ClipPlace> make_clip_place(const fs::path& root, const SaveBufferArgs& args) {
    std::string base = fmt::format("{}_{}", sanitize_label(args.label.value_or("")), local_time_name(Clock::now()));
    auto folder = create_clip_folder(root / "saved", base);
    if (!folder) {
        return fail(fmt::format("Failed to create saved folder {}: {}", path_text(root / "saved" / base),
                                folder.error()));
    }
    return ClipPlace{*folder, *folder / (folder->filename().string() + ".mkv")};
}

std::vector<std::string> replay_cut_args(const fs::path& replay, std::uint32_t window_secs, const std::string& output) {
    return {"-y", "-sseof", fmt::format("-{}", window_secs), "-i", path_text(replay), "-c", "copy",
            "-avoid_negative_ts", "make_zero", "-f", "matroska", output};
}

// gpu-screen-recorder keeps the replay in memory and writes it out on request; the clip is the
// last seconds of that file, cut by a stream copy.
Result<Json> save_from_replay(const fs::path& root, const SaveBufferArgs& args, RecorderState& state,
                              CoreServices& services) {
    auto replay = save_gsr_replay(state);
    if (!replay) return fail(replay.error());
    struct stat info {};
    if (::stat(replay->c_str(), &info) != 0) return fail(os_error_text(errno));
    const Clock::time_point replay_end = to_time_point(info.st_mtim);

    auto place = make_clip_place(root, args);
    if (!place) return fail(place.error());
    auto slot = media::OutputSlot::acquire(place->clip, media::OutputSlot::TempName::Hidden);
    if (!slot) return fail(fmt::format("Failed to write {}: {}", path_text(place->clip), slot.error()));
    auto run = media::run_tool("ffmpeg", replay_cut_args(*replay, std::max<std::uint32_t>(args.seconds, 1),
                                                         path_text(slot->temp())));
    if (!run) return fail("Failed to run ffmpeg: " + run.error());
    if (!media::succeeded(*run) || !has_content(slot->temp())) return fail(media::ffmpeg_failure_message(*run));
    if (auto playable = media::check_seekable(slot->temp()); !playable) return fail(unplayable_clip(playable.error()));
    if (auto committed = slot->commit(); !committed) return fail("Failed to save the clip: " + committed.error());

    ClipTimes times{replay_end, static_cast<double>(args.seconds)};
    if (auto length = media::probe_duration(place->clip)) {
        times.duration_secs = *length;
        times.started = replay_end - seconds_as_duration(*length);
    }
    write_clip_sidecar(place->folder, args, times, state);
    services.admitted.admit(place->clip);
    return Json(path_text(place->clip));
}

}  // namespace

Result<Json> save_buffer(const SaveBufferArgs& args, RecorderState& state, CoreServices& services) {
    if (!state.buffer_mode.get()) return fail("Buffer mode is not active. Start a buffered recording first.");
    auto root_text = recorder_output_dir(state);
    if (!root_text) return fail(root_text.error());
    std::error_code ec;
    const fs::path root = fs::absolute(fs::path(*root_text), ec);
    const fs::path buffer = root / kBufferFolderName;
    if (!fs::is_directory(buffer, ec)) return fail("Buffer folder does not exist yet \u2014 nothing to save.");
    if (gsr_replay_active(state)) return save_from_replay(root, args, state, services);

    const auto window = std::chrono::seconds(std::max<std::uint32_t>(args.seconds, 1));
    auto kept = segments_since(buffer, Clock::now() - window);
    if (!kept) return fail(kept.error());
    if (kept->empty()) return fail(fmt::format("No buffer segments within the last {}s. Try a longer window.", args.seconds));

    const Clock::time_point now = Clock::now();
    // While the capture runs, its highest-numbered segment is the one being written, whatever its
    // time says: a new segment's file keeps its creation time until the muxer first writes to it.
    const auto child = state.child.get();
    const bool capture_runs = child && child->pid().has_value();
    bool newest_active = (capture_runs && segment_number(kept->back().path).has_value()) ||
                         (kept->back().modified <= now && now - kept->back().modified <= active_segment_age);
    // A segment the capture has only just begun holds no frame yet: the clip ends with the one before.
    if (media::holds_no_frames_yet(kept->back().path)) {
        kept->pop_back();
        newest_active = false;
        if (kept->empty()) return fail("The buffer holds no footage yet. Try again in a moment.");
    }

    auto place = make_clip_place(root, args);
    if (!place) return fail(place.error());

    // Every part shares its data with the buffer through a hard link where it can (the pruner can
    // then not take it away), else it is copied. The segment still being written is linked too:
    // the join reads what the capture has written of it up to now.
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < kept->size(); ++i) {
        const bool active = newest_active && i + 1 == kept->size();
        const std::string name = part_name(parts.size());
        const fs::path target = place->folder / name;
        if (Result<void> placed = place_part((*kept)[i].path, target); !placed) {
            if (active) continue;
            return fail(fmt::format("Failed to copy {} -> {}: {}", path_text((*kept)[i].path), path_text(target),
                                    placed.error()));
        }
        parts.push_back(name);
    }
    if (parts.empty()) return fail("No segments copied");

    const fs::path first_part = place->folder / parts.front();
    const Clock::time_point first_end = kept->front().modified;
    // A splice knows the lengths from the parts' headers: the sidecar is written while it copies.
    // After ffmpeg the lengths are probed and the sidecar written (again).
    bool sidecar_written = false;
    auto write_early = [&](const media::JoinedLengths& lengths) {
        write_clip_sidecar(place->folder, args,
                           clip_times(lengths.clip_secs, lengths.first_part_secs, first_end, args.seconds), state);
        sidecar_written = true;
    };
    auto joined = concat_segments(place->folder, parts, place->clip, write_early,
                                  join_time_limit(static_cast<double>(args.seconds)), media::LastPart::Open);
    if (!joined) {
        if (sidecar_written) fs::remove(place->folder / kSidecarFileName, ec);
        return fail(joined.error());
    }
    // The first part's length dates the clip, so it is read before the parts go.
    std::optional<ClipTimes> probed;
    if (!*joined) {
        probed = clip_times(media::probe_duration(place->clip), media::probe_duration(first_part), first_end, args.seconds);
    }
    for (const std::string& name : parts) fs::remove(place->folder / name, ec);
    if (auto playable = media::check_seekable(place->clip); !playable) {
        discard_clip(*place);
        return fail(unplayable_clip(playable.error()));
    }
    if (probed) write_clip_sidecar(place->folder, args, *probed, state);
    services.admitted.admit(place->clip);
    return Json(path_text(place->clip));
}

}  // namespace tarvio::record
