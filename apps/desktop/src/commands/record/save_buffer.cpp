#include "commands/record/save_buffer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commands/media/file_copy.hpp"
#include "commands/media/output_slot.hpp"
#include "commands/record/capture_clock.hpp"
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
    return {"-y",
            "-xerror",
            "-fflags",
            "+genpts",
            "-f",
            "concat",
            "-safe",
            "0",
            "-i",
            path_text(list),
            "-c",
            "copy",
            "-avoid_negative_ts",
            "make_zero",
            "-f",
            "matroska",
            output};
}

std::vector<std::string> reencode_join_args(const fs::path& folder, const std::vector<std::string>& parts,
                                            const std::string& output, std::optional<double> first_part_start_secs,
                                            std::optional<double> last_part_end_secs) {
    std::vector<std::string> args{"-y"};
    std::string graph;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == 0 && first_part_start_secs)
            args.insert(args.end(), {"-ss", fmt::format("{:.6f}", *first_part_start_secs)});
        if (i + 1 == parts.size() && last_part_end_secs)
            args.insert(args.end(), {"-to", fmt::format("{:.6f}", *last_part_end_secs)});
        args.push_back("-i");
        args.push_back(path_text(folder / parts[i]));
        graph += fmt::format("[{}:v:0][{}:a:0]", i, i);
    }
    graph += fmt::format("concat=n={}:v=1:a=1[v][a]", parts.size());
    args.push_back("-filter_complex");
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

// The slower joins make the same clip, at many times the cost: the log says why the parts were
// not spliced (which part, and what about it).
void log_not_spliced(std::string_view reason) {
    fmt::print(stderr, "[save] the parts were not spliced: {}; ffmpeg joins them instead\n", reason);
}

}  // namespace

std::chrono::milliseconds join_time_limit(double clip_secs) {
    const double seconds = std::isfinite(clip_secs) ? std::clamp(clip_secs, 0.0, 86400.0) : 0.0;
    return std::chrono::seconds(60) + std::chrono::milliseconds(std::llround(seconds * 10'000));
}

std::expected<std::optional<media::JoinedLengths>, media::JoinError> concat_segments(
    const fs::path& folder, const std::vector<std::string>& parts, const fs::path& output, const ClipJoin& join) {
    auto failure = [](std::string message) { return std::unexpected(media::JoinError{std::move(message)}); };
    auto slot = media::OutputSlot::acquire(output, media::OutputSlot::TempName::Hidden);
    if (!slot) return failure(fmt::format("Failed to write {}: {}", path_text(output), slot.error()));
    const std::string temp = path_text(slot->temp());

    // Parts of one capture session join by splicing their clusters, at the cost of a copy.
    std::vector<fs::path> part_paths;
    for (const std::string& part : parts) part_paths.push_back(folder / part);
    auto spliced = media::join_matroska_parts(part_paths, slot->temp(),
                                              {.while_joining = join.while_splicing,
                                               .last = join.last,
                                               .first_part_start_secs = join.first_part_start_secs,
                                               .last_part_end_secs = join.last_part_end_secs});
    if (spliced) {
        if (auto committed = slot->commit(); !committed)
            return failure("Failed to save the clip: " + committed.error());
        return *spliced;
    }
    // What could not be written by the splice cannot be written by ffmpeg either.
    if (spliced.error().write_error != 0) return std::unexpected(spliced.error());
    log_not_spliced(spliced.error().message);

    const fs::path list = folder / kJoinListFileName;
    // The parts are Matroska files whose headers name every stream: a small probe per part
    // makes the join several times faster and leaves its packets unchanged. A trimmed clip reads
    // its first part from the key frame on.
    std::string list_text = "ffconcat version 1.0\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        list_text += fmt::format("file '{}'\noption probesize 32\n", parts[i]);
        if (i == 0 && join.first_part_start_secs)
            list_text += fmt::format("inpoint {:.6f}\n", *join.first_part_start_secs);
        if (i + 1 == parts.size() && join.last_part_end_secs)
            list_text += fmt::format("outpoint {:.6f}\n", *join.last_part_end_secs);
    }
    if (auto written = write_file_atomically(list, list_text); !written)
        return failure("Failed to write concat list: " + written.error());

    auto copy_run = media::run_tool("ffmpeg", stream_copy_join_args(list, temp), join.ffmpeg_limit);
    if (!copy_run) return failure("Failed to run ffmpeg concat: " + copy_run.error());
    std::error_code ec;
    if (media::succeeded(*copy_run) && has_content(slot->temp())) {
        if (auto committed = slot->commit(); !committed)
            return failure("Failed to save the clip: " + committed.error());
        fs::remove(list, ec);
        return std::nullopt;
    }
    const std::string copy_errors = lossy_utf8(copy_run->stderr_text);
    (void)write_file_atomically(folder / kJoinErrorFileName,
                                fmt::format("--- stream-copy attempt ---\n{}\n", copy_errors));

    auto encode_run = media::run_tool(
        "ffmpeg", reencode_join_args(folder, parts, temp, join.first_part_start_secs, join.last_part_end_secs),
        join.ffmpeg_limit);
    if (!encode_run) return failure("Failed to run ffmpeg re-encode: " + encode_run.error());
    fs::remove(list, ec);
    if (encode_run->timed_out)
        return failure("ffmpeg re-encode did not finish within " + limit_text(join.ffmpeg_limit));
    if (!media::succeeded(*encode_run)) {
        const std::string encode_errors = lossy_utf8(encode_run->stderr_text);
        (void)write_file_atomically(folder / kJoinErrorFileName,
                                    fmt::format("--- stream-copy attempt ---\n{}\n\n--- re-encode attempt ---\n{}\n",
                                                copy_errors, encode_errors));
        return failure("ffmpeg re-encode also failed: " + last_lines_newest_first(encode_errors, 6));
    }
    if (!has_content(slot->temp())) return failure("ffmpeg re-encode produced no output file");
    if (auto committed = slot->commit(); !committed) return failure("Failed to save the clip: " + committed.error());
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
    if (!stem.starts_with(prefix) || stem.size() == prefix.size() || stem.size() > prefix.size() + 18)
        return std::nullopt;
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
    const bool all_numbered = std::ranges::all_of(
        kept, [](const BufferEntry& e) { return segment_number(e.path).has_value(); });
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

// Takes away what a save left in its folder (the clip, its sidecar, the parts and the join's
// list), and the folder when nothing else is in it. ffmpeg's diagnostics stay for the user.
void discard_clip(const ClipPlace& place, const std::vector<std::string>& parts = {}) {
    std::error_code ec;
    for (const std::string& part : parts) fs::remove(place.folder / part, ec);
    fs::remove(place.folder / kJoinListFileName, ec);
    fs::remove(place.clip, ec);
    fs::remove(place.folder / kSidecarFileName, ec);
    fs::remove(place.folder, ec);  // only when empty
}

// A hand save names its time once: "save_{time}"; a labelled one "{label}_{time}".
Result<ClipPlace> make_clip_place(const fs::path& root, const SaveBufferArgs& args) {
    const Clock::time_point now = Clock::now();
    const std::string label = trim_unicode(args.label.value_or(""));
    const std::string base = label.empty() ? "save_" + local_time_name(now)
                                           : fmt::format("{}_{}", sanitize_label(label), local_time_name(now));
    auto folder = create_clip_folder(root / "saved", base);
    if (!folder) {
        return fail(
            fmt::format("Failed to create saved folder {}: {}", path_text(root / "saved" / base), folder.error()));
    }
    return ClipPlace{*folder, *folder / (folder->filename().string() + ".mkv")};
}

// A save that could not be written, in words the user can act on.
std::string failed_save_message(const media::JoinError& error, const fs::path& saved) {
    if (error.write_error == ENOSPC || error.write_error == EDQUOT) {
        return fmt::format("Not enough free space to save the clip in {}: {}. Free some space and save again.",
                           path_text(saved), os_error_text(error.write_error));
    }
    return error.message;
}

// A buffer segment's own time as the wall clock saw it, and its key frames.
struct SegmentTimeline {
    Clock::time_point zero;  // the wall-clock time of the segment's own time zero
    media::PartTimes times;
};

// The capture clock dates a segment's first frame as it was grabbed. A segment it does not know
// (another capture's, or one made elsewhere) is dated from its last write and its length, which
// puts it up to half a second late.
std::optional<SegmentTimeline> segment_timeline(const BufferEntry& entry, bool newest, const CaptureClock* clock) {
    // The newest segment may be the one still written: it is read as far as it is written.
    auto times = media::read_part_times(entry.path, newest ? media::LastPart::Open : media::LastPart::Finished);
    if (!times || times->key_frame_secs.empty()) return std::nullopt;
    SegmentTimeline timeline{entry.modified - seconds_as_duration(times->length_secs), std::move(*times)};
    if (clock) {
        if (auto first_frame = clock->segment_first_frame(path_text(entry.path.filename())))
            timeline.zero = *first_frame - seconds_as_duration(timeline.times.key_frame_secs.front());
    }
    return timeline;
}

// Where the clip begins: the oldest segment it needs (the ones before it end before the asked
// start) and, in it, the last key frame at or before the asked start.
struct ClipStart {
    std::size_t unneeded = 0;  // segments at the front that end before the asked start
    std::optional<SegmentTimeline> first;
    std::optional<double> key_frame_secs;
};

ClipStart find_clip_start(const std::vector<BufferEntry>& kept, const CaptureClock* clock,
                          Clock::time_point asked_start) {
    ClipStart start;
    auto timeline_of = [&](std::size_t i) { return segment_timeline(kept[i], i + 1 == kept.size(), clock); };
    start.first = timeline_of(0);
    while (start.unneeded + 1 < kept.size()) {
        auto next = timeline_of(start.unneeded + 1);
        if (!next || next->zero + seconds_as_duration(next->times.key_frame_secs.front()) > asked_start) break;
        ++start.unneeded;
        start.first = std::move(next);
    }
    if (!start.first) return start;
    const double asked = std::chrono::duration<double>(asked_start - start.first->zero).count();
    start.key_frame_secs = start.first->times.key_frame_secs.front();
    for (double key : start.first->times.key_frame_secs) {
        if (key <= asked) start.key_frame_secs = key;
    }
    return start;
}

// The capture writes its frames a cluster at a time, a little after their grab (more when the
// machine is busy). A save of a running capture waits, for a bounded time, until the segment being
// written holds the frame grabbed at the press, so the clip ends at the press.
void wait_until_the_press_is_written(const fs::path& buffer, const CaptureClock& clock, Clock::time_point press) {
    constexpr auto kLongest = std::chrono::seconds(3);
    const auto give_up = std::chrono::steady_clock::now() + kLongest;
    while (std::chrono::steady_clock::now() < give_up) {
        auto listed = segments_since(buffer, press - std::chrono::minutes(1));
        if (!listed || listed->empty() || !segment_number(listed->back().path)) return;
        const BufferEntry& newest = listed->back();
        // A segment just begun is dated once ffmpeg has written its first packet.
        if (auto timeline = segment_timeline(newest, true, &clock);
            timeline && clock.segment_first_frame(path_text(newest.path.filename()))) {
            // A segment begun after the press: the one before it, finished, holds the press.
            if (timeline->zero + seconds_as_duration(timeline->times.key_frame_secs.front()) >= press) return;
            if (timeline->zero + seconds_as_duration(timeline->times.length_secs) >= press) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> replay_cut_args(const fs::path& replay, std::uint32_t window_secs, const std::string& output) {
    return {"-y",
            "-sseof",
            fmt::format("-{}", window_secs),
            "-i",
            path_text(replay),
            "-c",
            "copy",
            "-avoid_negative_ts",
            "make_zero",
            "-f",
            "matroska",
            output};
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
    auto run = media::run_tool(
        "ffmpeg", replay_cut_args(*replay, std::max<std::uint32_t>(args.seconds, 1), path_text(slot->temp())));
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

    // The window asked for ends at the press.
    const Clock::time_point press = Clock::now();
    const Clock::time_point asked_start = press - std::chrono::seconds(std::max<std::uint32_t>(args.seconds, 1));
    const auto child = state.child.get();
    const bool capture_runs = child && child->pid().has_value();
    const auto clock = state.capture_clock.get();
    if (capture_runs && clock) wait_until_the_press_is_written(buffer, *clock, press);
    auto kept = segments_since(buffer, asked_start);
    if (!kept) return fail(kept.error());
    if (kept->empty())
        return fail(fmt::format("No buffer segments within the last {}s. Try a longer window.", args.seconds));

    const Clock::time_point now = Clock::now();
    // While the capture runs, its highest-numbered segment is the one being written, whatever its
    // time says: a new segment's file keeps its creation time until the muxer first writes to it.
    bool newest_active = (capture_runs && segment_number(kept->back().path).has_value()) ||
                         (kept->back().modified <= now && now - kept->back().modified <= active_segment_age);
    // A segment the capture has only just begun holds no frame yet: the clip ends with the one before.
    if (media::holds_no_frames_yet(kept->back().path)) {
        kept->pop_back();
        newest_active = false;
        if (kept->empty()) return fail("The buffer holds no footage yet. Try again in a moment.");
    }

    // The clip begins at the last key frame at or before the asked start.
    ClipStart start = find_clip_start(*kept, clock.get(), asked_start);
    kept->erase(kept->begin(), kept->begin() + static_cast<std::ptrdiff_t>(start.unneeded));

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
            discard_clip(*place, parts);
            fs::remove(target, ec);
            return fail(fmt::format("Failed to copy {} -> {}: {}", path_text((*kept)[i].path), path_text(target),
                                    placed.error()));
        }
        parts.push_back(name);
    }
    if (parts.empty()) {
        discard_clip(*place);
        return fail("No segments copied");
    }
    // The clip of a running capture ends at the press: the segment in progress is taken up to the
    // cluster that holds it (what the capture wrote since the press stays out).
    std::optional<double> end_secs;
    if (newest_active && clock && parts.size() == kept->size() &&
        clock->segment_first_frame(path_text(kept->back().path.filename()))) {
        if (auto timeline = segment_timeline(kept->back(), true, clock.get()))
            end_secs = std::chrono::duration<double>(press - timeline->zero).count();
    }

    // The clip's first frame is dated on the segment's timeline; a segment that cannot be read
    // for one is dated from its last write and the length the join reads.
    const fs::path first_part = place->folder / parts.front();
    const Clock::time_point first_end = kept->front().modified;
    auto first_frame_at = [&](double skipped_secs, std::optional<double> first_part_secs) {
        if (start.first) return start.first->zero + seconds_as_duration(skipped_secs);
        return first_end - seconds_as_duration(first_part_secs.value_or(0) - skipped_secs);
    };
    // A splice knows the lengths from the parts' headers: the sidecar is written while it copies.
    // After ffmpeg the lengths are probed and the sidecar written (again).
    auto write_early = [&](const media::JoinedLengths& lengths) {
        write_clip_sidecar(
            place->folder, args,
            {first_frame_at(lengths.first_part_skipped_secs, lengths.first_part_secs), lengths.clip_secs}, state);
    };
    auto joined = concat_segments(place->folder, parts, place->clip,
                                  {.while_splicing = write_early,
                                   .ffmpeg_limit = join_time_limit(static_cast<double>(args.seconds)),
                                   .last = media::LastPart::Open,
                                   .first_part_start_secs = start.key_frame_secs,
                                   .last_part_end_secs = end_secs});
    if (!joined) {
        discard_clip(*place, parts);
        return fail(failed_save_message(joined.error(), root / "saved"));
    }
    // The first part's length dates the clip where no timeline does, so it is read before the parts go.
    std::optional<ClipTimes> probed;
    if (!*joined) {
        const double length = media::probe_duration(place->clip).value_or(static_cast<double>(args.seconds));
        probed = ClipTimes{first_frame_at(start.key_frame_secs.value_or(0), media::probe_duration(first_part)), length};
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
