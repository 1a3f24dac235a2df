/*
 * Starts, watches and ends one screen capture run as a child process, and reports its status as
 * JSON. Starting, stopping and saving a replay take the start_stop lock, while a status call only
 * tries it, so status stays available during a slow start or stop. A start fills RecorderState
 * once the child has survived a short probe; stop and refresh_child_state take the child out
 * again, whichever sees the end first, and write the closing sidecar. File lists and segment
 * counts are read from the session folder on each call, so they follow what is on disk.
 */
#include "commands/record/recorder.hpp"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands/record/backend.hpp"
#include "commands/record/capture_args.hpp"
#include "commands/record/capture_clock.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/sidecar.hpp"
#include "commands/record/sound_mix.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"
#include "support/child_process.hpp"
#include "support/program_path.hpp"

namespace tarvio::record {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a start waits before it checks whether the recorder has already exited.
constexpr auto kStartProbe = 600ms;
// The time a stopped recorder gets to finish its file before it is killed.
constexpr auto kStopGrace = 10s;
constexpr auto kExitLinesWait = 200ms;

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Only ASCII capitals are folded, so other bytes pass through unchanged. The match is a plain
// substring: "Error opening file" and "2 ERRORS" both count.
bool contains_error(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("error") != std::string::npos;
}

// Asks the child to finish its file, then waits; a child that does not end in time is killed.
void finish_child(ChildProcess& child, const std::optional<std::string>& label) {
    // ffmpeg ends cleanly on a "q" read from its stdin; any other backend, or a missing label,
    // gets SIGINT instead.
    if (label && *label == kFfmpegLabel) {
        if (child.has_stdin()) child.write_stdin("q");
    } else {
        (void)child.signal(SIGINT);
    }
    // This has to follow the "q", which travels over the same pipe, and comes before the wait.
    child.close_stdin();
    if (child.wait_for(kStopGrace)) return;
    // The second wait has no time limit, so it is entered only when the kill was delivered.
    if (child.kill()) child.wait();
}

// Newest modification time among the folder's recordings, as a wall-clock time.
std::optional<std::chrono::system_clock::time_point> newest_recording_time(const std::optional<std::string>& folder) {
    // No folder, a failed listing and an empty one all give no time, so the caller keeps its own
    // end time. The front entry is the newest because the listing is sorted that way.
    if (!folder) return std::nullopt;
    auto listing = list_recordings_in_session(*folder);
    if (!listing || listing->empty()) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(listing->front().modified_at_epoch_ms));
}

// Call this only once the child has ended: the segments are counted here, and a count that fails
// is stored as 0.
void write_final_sidecar(const std::string& folder, std::string started_at_iso,
                         std::chrono::system_clock::time_point ended, std::optional<double> duration,
                         std::optional<std::string> label) {
    RecordingMeta meta;
    meta.started_at_iso = std::move(started_at_iso);
    meta.ended_at_iso = rfc3339_utc(ended);
    meta.duration_secs = duration;
    meta.backend = std::move(label);
    meta.segment_count = recording_segment_count(folder).value_or(0);
    (void)write_sidecar(folder, meta);  // the stop succeeds even when the sidecar cannot be written
}

// The sound server's mix ends with the capture that recorded it.
void unload_sound_mix(RecorderState& state) {
    // Taking the mix out of the state makes a second call find nothing, so both the refresh and
    // the stop may call this.
    if (auto mix = state.sound_mix.take()) mix->unload();
}

Result<void> make_root(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    // create_directories returns false for a folder that already exists, so success is judged by
    // the error code alone.
    if (ec) return fail(os_error_text(ec));
    return {};
}

}  // namespace

// Absent values are written as null, so the object has the same keys in every state. A duration
// that is infinite or NaN also becomes null, since JSON has no number for it.
Json to_json(const RecordingStatus& status) {
    auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json object = Json::object();
    object["recording"] = status.recording;
    object["file_path"] = text_or_null(status.file_path);
    object["session_dir"] = text_or_null(status.session_dir);
    object["segment_count"] = status.segment_count;
    object["segmented"] = status.segmented;
    object["duration_secs"] = (status.duration_secs && std::isfinite(*status.duration_secs))
                                  ? Json(*status.duration_secs)
                                  : Json(nullptr);
    object["backend"] = text_or_null(status.backend);
    object["buffer_mode"] = status.buffer_mode;
    object["auto_started"] = status.auto_started;
    object["exit_reason"] = text_or_null(status.exit_reason);
    return object;
}

RecordingStatus with_recording_kind(RecordingStatus status, RecorderState& state) {
    status.buffer_mode = state.buffer_mode.get();
    status.auto_started = state.auto_started.get();
    status.exit_reason = state.exit_reason.get();
    return status;
}

Result<std::vector<RecentRecording>> list_recordings_in_session(const fs::path& folder) {
    std::error_code ec;
    auto folder_status = fs::status(folder, ec);
    // A folder that is gone, or whose status cannot be read, counts as empty; one that exists but
    // cannot be listed is an error.
    if (ec || !fs::exists(folder_status)) return std::vector<RecentRecording>{};
    auto entries = folder_entries(folder);
    if (!entries) return fail(entries.error());
    std::vector<RecentRecording> found;
    for (const fs::path& path : *entries) {
        auto record = recording_metadata(folder, path);
        if (!record) return fail(record.error());
        // An entry without a recording record is skipped, whereas a failed read ends the whole
        // listing.
        if (*record) found.push_back(std::move(**record));
    }
    // Callers take front() as the newest recording, so this order must stay. Ties keep the order
    // of folder_entries: times 500, 900 and 900 come out as the first 900, the second 900, then
    // 500.
    std::stable_sort(found.begin(), found.end(), [](const RecentRecording& a, const RecentRecording& b) {
        return a.modified_at_epoch_ms > b.modified_at_epoch_ms;
    });
    return found;
}

Result<std::uint64_t> recording_segment_count(const std::optional<std::string>& folder) {
    // No folder means zero recordings, not a failure.
    if (!folder) return 0;
    auto listing = list_recordings_in_session(*folder);
    if (!listing) return fail(listing.error());
    return static_cast<std::uint64_t>(listing->size());
}

Result<RecordingStatus> recording_status_with(bool running, std::optional<std::string> file,
                                              std::optional<std::string> folder, std::optional<double> duration_secs,
                                              std::optional<std::string> label) {
    // The count comes first because the folder string is moved into the status below.
    auto count = recording_segment_count(folder);
    if (!count) return fail(count.error());
    RecordingStatus status;
    status.recording = running;
    status.file_path = std::move(file);
    status.session_dir = std::move(folder);
    status.segment_count = *count;
    // The label has to be compared before it is moved into status.backend.
    status.segmented = label && *label == kFfmpegLabel;
    status.duration_secs = duration_secs;
    status.backend = std::move(label);
    return status;
}

std::optional<std::string> session_dir(RecorderState& state) { return state.session_dir.get(); }
std::optional<std::string> backend_name(RecorderState& state) { return state.backend.get(); }

// The newest recording on disk wins; the stored current_file answers only when there is no folder
// or nothing in it yet. The outer result carries a listing error, while an empty inner value means
// no file is known.
Result<std::optional<std::string>> latest_recording_file(RecorderState& state,
                                                         const std::optional<std::string>& folder) {
    if (folder) {
        auto listing = list_recordings_in_session(*folder);
        if (!listing) return fail(listing.error());
        if (!listing->empty()) return std::optional<std::string>(listing->front().file_path);
    }
    return state.current_file.get();
}

// Tells whether a child is still running and, on first seeing that it ended by itself, records the
// reason and closes the recording. If the child's state cannot be queried, it stays in place for
// the next call.
Result<bool> refresh_child_state(RecorderState& state) {
    // The child's lock is held for the whole refresh; the other fields are taken one at a time.
    auto running = state.child.with([&](std::shared_ptr<ChildProcess>& child) -> Result<bool> {
        if (!child) return false;
        auto exited = child->try_wait();
        if (!exited) return fail(exited.error());
        if (!*exited) return true;
        // The last stderr lines may still be on their way after the exit, and the exit reason
        // quotes them, so they get a short, bounded wait.
        child->wait_stderr_closed(kExitLinesWait);
        // A folder taken away under the capture is said as such, not in ffmpeg's words about its file.
        const auto folder_now = state.session_dir.get();
        state.exit_reason.set(capture_exit_reason(state.backend.get(), **exited, child->stderr_lines(),
                                                  folder_now ? capture_folder_problem(*folder_now) : std::nullopt));
        // With the child gone, later calls return at the first check above, so the closing steps
        // run once per capture.
        child.reset();
        state.folder_lock.take();
        // Nothing writes the buffer any more: what it holds stays for a save until the next start.
        signal_buffer_rotation_stop(state);

        // The steady clock measures the length, unaffected by clock changes; the wall clock is
        // needed to compare with file times and to stamp the end.
        const auto now_instant = std::chrono::steady_clock::now();
        const auto now_wall = std::chrono::system_clock::now();
        // Taking the start instant also makes later status calls report no duration for the ended
        // capture.
        const auto started_instant = state.started_instant.take();
        const auto folder = state.session_dir.get();
        auto latest = latest_recording_file(state, folder);
        if (!latest) return fail(latest.error());
        state.current_file.set(*latest);

        // Finalise the recording that ended by itself: its end is the last write to its files.
        auto started_at = state.started_at_iso.take();
        if (folder && started_at) {
            auto ended = now_wall;
            std::optional<double> duration;
            if (started_instant) {
                double elapsed = seconds_between(*started_instant, now_instant);
                // The exit may be noticed long after it happened, so the idle time since the last
                // write is cut off. Started 100 s ago and last written 30 s ago gives an end 30 s
                // back and a duration of 70 s. A write time in the future, or one 150 s ago that
                // predates the start, is ignored: the end stays now and the duration 100 s.
                if (auto last_write = newest_recording_time(folder); last_write && *last_write < now_wall) {
                    double idle = std::chrono::duration<double>(now_wall - *last_write).count();
                    if (idle < elapsed) {
                        ended = *last_write;
                        elapsed -= idle;
                    }
                }
                duration = elapsed;
            }
            write_final_sidecar(*folder, std::move(*started_at), ended, duration, state.backend.get());
        }
        return false;
    });
    // The mix is unloaded after the child's lock is released, and only on a definite "not
    // running"; after an error it stays loaded.
    if (running && !*running) unload_sound_mix(state);
    return running;
}

// Joins the first two lines that mention an error, in their original order, and gives an empty
// string when none does.
std::string early_exit_error_lines(const std::vector<std::string>& lines) {
    std::string joined;
    int taken = 0;
    for (const std::string& line : lines) {
        if (taken == 2) break;
        if (!contains_error(line)) continue;
        // The old value of taken is tested, so the first line gets no leading space and the second
        // does.
        if (taken++) joined += ' ';
        joined += line;
    }
    return joined;
}

std::string capture_exit_reason(const std::optional<std::string>& label, int wait_status,
                                const std::vector<std::string>& stderr_lines,
                                const std::optional<std::string>& folder_problem) {
    std::string reason = label.value_or("The recorder") + " stopped by itself (" + exit_status_text(wait_status) + ")";
    // A problem with the folder replaces the recorder's own lines, because it is the cause behind
    // them.
    if (folder_problem) return reason + ": " + *folder_problem;
    // A child may print any bytes, and this text ends up in the JSON status, so it is made valid
    // UTF-8 here.
    const std::string lines = lossy_utf8(early_exit_error_lines(stderr_lines));
    return lines.empty() ? reason + "." : reason + ": " + lines;
}

// Turns arguments for a single file into arguments for a replay buffer. With folder "/v/buffer"
// and 60 seconds, "-o /v/capture.mp4" becomes "-o /v/buffer -c mkv -r 60", and the other arguments
// keep their places.
std::vector<std::string> gsr_replay_args(std::vector<std::string> args, const std::string& folder,
                                         std::uint64_t retention_secs) {
    auto output = std::find(args.begin(), args.end(), "-o");
    if (output != args.end() && std::next(output) != args.end()) {
        *std::next(output) = folder;
        // The insertion goes behind the value of "-o", which the check above proved to exist. It
        // may reallocate the vector, so the iterator must not be used afterwards.
        args.insert(std::next(output, 2), {"-c", "mkv", "-r", std::to_string(retention_secs)});
    } else {
        // Without "-o", or with it as the last argument and no value after it, the whole set is
        // appended.
        args.insert(args.end(), {"-c", "mkv", "-r", std::to_string(retention_secs), "-o", folder});
    }
    return args;
}

// This looks at the stored state without refreshing it, so a child whose exit has not been noticed
// yet still counts as active.
bool gsr_replay_active(RecorderState& state) {
    return state.child.get() != nullptr && state.buffer_mode.get() && state.backend.get() == std::string(kGsrLabel);
}

// Holds start_stop for the whole wait, so a stop cannot take the child away while the saved path
// is awaited; a stop may therefore wait up to the timeout.
Result<fs::path> save_gsr_replay(RecorderState& state, std::chrono::milliseconds timeout) {
    std::lock_guard serial(state.start_stop);
    if (!gsr_replay_active(state)) return fail("Buffer mode is not active. Start a buffered recording first.");
    // A status call can drop the child without holding start_stop, hence the second check; the
    // copied pointer keeps the object alive until this call returns.
    std::shared_ptr<ChildProcess> child = state.child.get();
    if (!child) return fail("Buffer mode is not active. Start a buffered recording first.");
    // Counted before the signal, so that a quick answer is not missed and an earlier line is not
    // taken for it. With three lines already printed, the wait starts from index 3.
    const std::size_t next_line = child->stdout_line_count();
    if (auto sent = child->signal(SIGUSR1); !sent)
        return fail("Failed to ask gpu-screen-recorder to save: " + sent.error());
    auto line = child->wait_stdout_line(next_line, timeout);
    if (!line) return fail("gpu-screen-recorder did not report a saved replay");
    std::string path = *line;
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.erase(0, 1);
    // Only an absolute path is accepted as the answer; the error quotes the line as it was
    // received, before trimming.
    if (path.empty() || path.front() != '/') return fail("gpu-screen-recorder reported no saved file: " + *line);
    return fs::path(path);
}

namespace {

// A start under way sets its own root, and a running recording keeps the one it writes to.
Result<void> adopt_configured_root(const RecordingConfig& config, RecorderState& state) {
    // Waiting here would hold a status call back for the start probe or the stop grace, so when
    // the lock is taken the configured root is simply left for a later call.
    std::unique_lock serial(state.start_stop, std::try_to_lock);
    if (!serial.owns_lock()) return {};
    auto running = refresh_child_state(state);
    if (!running) return fail(running.error());
    if (!*running) state.output_dir.set(config.output_dir.value_or(default_output_dir()));
    return {};
}

}  // namespace

Result<Json> get_recording_status(RecorderState& state, const std::optional<RecordingConfig>& config) {
    if (config)
        if (auto adopted = adopt_configured_root(*config, state); !adopted) return fail(adopted.error());
    // The refresh must precede the reads below: if the capture has just ended, it clears the start
    // instant and updates the current file and the exit reason.
    auto running = refresh_child_state(state);
    if (!running) return fail(running.error());
    std::optional<double> duration;
    if (auto started = state.started_instant.get())
        duration = seconds_between(*started, std::chrono::steady_clock::now());
    // Folder and label stay in the state after a capture ends, so the status still describes the
    // last recording while "recording" is false.
    auto folder = session_dir(state);
    auto label = backend_name(state);
    auto file = latest_recording_file(state, folder);
    if (!file) return fail(file.error());
    auto status = recording_status_with(*running, *file, folder, duration, label);
    if (!status) return fail(status.error());
    return to_json(with_recording_kind(std::move(*status), state));
}

namespace {

// Several sound sources are mixed by the sound server, so that ffmpeg records one: mixing live
// pulse inputs inside ffmpeg holds its screen grab back to a fraction of the frames. Where the
// server cannot mix them, ffmpeg does (and the reason is logged).
std::shared_ptr<SoundMix> mix_in_sound_server(const RecordingConfig& config) {
    // A null result means ffmpeg gets the sources as configured; no failure in here stops the
    // recording.
    const auto sources = audio_list(config);
    if (sources.empty()) return nullptr;
    // A single source needs no mix, but the server is still contacted to clear abandoned ones.
    // Failures are then passed over silently, as nothing was to be mixed.
    const bool mixing = sources.size() > 1;
    auto fall_back = [](const std::string& reason) -> std::shared_ptr<SoundMix> {
        std::fprintf(stderr, "[recorder] the sound server does not mix the sound sources, ffmpeg mixes them: %s\n",
                     reason.c_str());
        return nullptr;
    };
    // One connection serves the whole start. A recorder that died left its modules loaded: they
    // go before a new mix is made, and one listing serves both.
    auto server = connect_sound_server();
    if (!server) return mixing ? fall_back(server.error()) : nullptr;
    auto modules = (*server)->list_modules();
    if (!modules) return mixing ? fall_back("The sound server did not list its modules: " + modules.error()) : nullptr;
    unload_abandoned_mixes(**server, *modules);
    if (!mixing) return nullptr;
    auto mix = SoundMix::load(**server, sources, *modules);
    return mix ? *mix : fall_back(mix.error());
}

// The caller must hold start_stop. The fields describing the capture are set only after the probe,
// so a start that fails earlier leaves those of the previous recording in place.
Result<Json> start_locked(const RecordingConfig& config, bool auto_started, RecorderState& state,
                          CoreServices& services) {
    auto running = refresh_child_state(state);
    if (!running) return fail(running.error());
    if (*running) return fail("Already recording");

    auto backend = detect_backend();
    if (!backend) return fail(backend.error());
    const std::string label(backend_label(*backend));
    const bool use_gsr = *backend == RecorderBackend::GpuScreenRecorder;

    const std::string root = config.output_dir.value_or(default_output_dir());
    if (auto made = make_root(root); !made) return fail(made.error());

    fs::path folder;
    if (config.buffer_mode) {
        auto buffer = buffer_dir_for(root);
        if (!buffer) return fail(buffer.error());
        folder = *buffer;
    } else {
        auto session = create_recording_session(root);
        if (!session) return fail(session.error());
        folder = *session;
    }
    // The lock comes before the buffer is cleared, so a folder whose lock cannot be had keeps its
    // contents.
    auto folder_lock = lock_capture_folder(folder);
    if (!folder_lock) return fail(folder_lock.error());
    if (auto problem = capture_folder_problem(folder)) return fail(*problem);
    if (config.buffer_mode) clear_buffer_dir(folder);
    const std::string folder_text = path_text(folder);

    // From here on a failure puts the state back: buffer mode off, the new pruning task stopped.
    state.buffer_mode.set(config.buffer_mode);
    StopFlag new_flag;
    auto undo = [&](std::string message) -> Result<Json> {
        state.buffer_mode.set(false);
        if (new_flag) {
            new_flag->store(true);
            // The stored flag is dropped only if it is still the one this start made.
            state.buffer_rotation_stop.with([&](StopFlag& stored) {
                if (stored == new_flag) stored.reset();
            });
        }
        return fail(std::move(message));
    };

    // Retention is at least 30 seconds: 10 becomes 30, while 120 stays. The pruning task and the
    // replay arguments share this value.
    const std::uint64_t retention = std::max<std::uint64_t>(config.buffer_retention_secs, 30);
    if (config.buffer_mode) {
        // The previous pruning task is told to stop before a new one starts on the buffer folder.
        signal_buffer_rotation_stop(state);
        new_flag = spawn_buffer_rotation(services.runtime, folder, retention);
        state.buffer_rotation_stop.set(new_flag);
    }

    // gpu-screen-recorder keeps its replay buffer itself and saves it on SIGUSR1; otherwise it
    // writes one capture.mp4.
    const bool gsr_replay = use_gsr && config.buffer_mode;
    // Stays empty for ffmpeg and for the replay buffer, where no single file name is known
    // beforehand; the status then finds the newest file in the folder.
    std::optional<std::string> output_file;
    if (use_gsr && !gsr_replay) output_file = path_text(folder / "capture.mp4");

    // Unloaded when the start fails (the last owner lets go), else when the capture ends.
    const std::shared_ptr<SoundMix> mix = use_gsr ? nullptr : mix_in_sound_server(config);
    // Works on a copy: ffmpeg sees the mix's monitor as its only source, and the caller's
    // configuration keeps its own list.
    RecordingConfig capture_config = config;
    if (mix) capture_config.audio_sources = {mix->monitor()};
    // ffmpeg's output time counts from this moment (to the millisecond, as its line states it).
    const auto time_zero = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    // For a replay the capture.mp4 path is only a placeholder, which gsr_replay_args swaps for the
    // folder. The mix delay is passed only when there is a mix.
    Result<std::vector<std::string>> args = use_gsr
                                                ? build_gsr_args(
                                                      output_file.value_or(path_text(folder / "capture.mp4")), config)
                                                : build_ffmpeg_args(folder, capture_config, time_zero,
                                                                    mix ? kMixDelay : std::chrono::milliseconds{});
    if (!args) return undo(args.error());
    if (gsr_replay) *args = gsr_replay_args(std::move(*args), folder_text, retention);

    auto program = find_program(backend_program(*backend));
    if (!program) return undo("Failed to start recorder: " + os_error_text(ENOENT));
    // ffmpeg tells when its frames were grabbed; the clock listens to it from the first line.
    std::shared_ptr<CaptureClock> clock;
    std::function<void(std::string_view)> on_stderr_line;
    if (!use_gsr) {
        clock = std::make_shared<CaptureClock>(time_zero);
        // The callback holds its own reference to the clock, so the clock outlives this function
        // for as long as lines may arrive.
        on_stderr_line = [clock](std::string_view line) { clock->read_line(line); };
    }
    // The child holds the folder's lock as long as it writes, and ends with the core: SIGINT asks
    // it to finish the file it is writing.
    auto child = ChildProcess::spawn(*program, *args,
                                     ChildOptions{.pipe_stdin = true,
                                                  .keep_stdout_lines = gsr_replay,
                                                  .inherited_fd = folder_lock->get(),
                                                  .parent_death_signal = SIGINT,
                                                  .on_stderr_line = std::move(on_stderr_line)});
    if (!child) return undo("Failed to start recorder: " + child.error());

    // A recorder that rejects its arguments or cannot reach the screen tends to exit at once; the
    // pause lets that surface as a failed start with a reason.
    std::this_thread::sleep_for(kStartProbe);
    auto exited = (*child)->try_wait();
    // If the child's state cannot be queried, the start goes on as if it were running, and the
    // next refresh asks again.
    if (exited && *exited) {
        (*child)->wait_stderr_closed(2s);
        if (auto problem = capture_folder_problem(folder)) return undo(label + " could not start: " + *problem);
        std::string picked = early_exit_error_lines((*child)->stderr_lines());
        if (!picked.empty()) return undo(label + " could not start: " + lossy_utf8(picked));
        return undo(label + " exited immediately (" + exit_status_text(**exited) + "). Check the log for details.");
    }

    // The reported duration counts from here, after the probe, not from time_zero.
    const auto instant = std::chrono::steady_clock::now();
    const std::string started_at = rfc3339_utc(std::chrono::system_clock::now());
    state.child.set(*child);
    // For gpu-screen-recorder this is null, which also removes the clock of an earlier ffmpeg
    // capture.
    state.capture_clock.set(clock);
    state.sound_mix.set(mix);
    // From here the state owns the descriptor, until the stop or the refresh lets it go.
    state.folder_lock.set(std::make_shared<UniqueFd>(std::move(*folder_lock)));
    state.current_file.set(output_file);
    state.session_dir.set(folder_text);
    state.started_instant.set(instant);
    state.started_at_iso.set(started_at);
    state.backend.set(label);
    state.output_dir.set(root);
    state.auto_started.set(auto_started);
    state.exit_reason.set(std::nullopt);

    // No end or duration is set yet; the closing sidecar is written to the same folder when the
    // capture ends.
    RecordingMeta initial;
    initial.started_at_iso = started_at;
    initial.backend = label;
    (void)write_sidecar(folder, initial);  // a missing initial sidecar does not fail the start

    RecordingStatus status;
    status.recording = true;
    status.file_path = output_file;
    status.session_dir = folder_text;
    status.segment_count = 0;
    status.segmented = !use_gsr;
    status.duration_secs = 0.0;
    status.backend = label;
    return to_json(with_recording_kind(std::move(status), state));
}

// The caller must hold start_stop. The pruning task and both mode flags are reset even when
// nothing is running, which clears buffer mode after a capture that ended by itself.
Result<Json> stop_locked(RecorderState& state) {
    signal_buffer_rotation_stop(state);
    state.buffer_mode.set(false);
    state.auto_started.set(false);
    // Taking the child out before waiting for it makes a status call in the meantime see no
    // recording, so the refresh does not report this exit as one that happened by itself.
    std::shared_ptr<ChildProcess> child = state.child.take();
    if (!child) return fail("Not recording");

    auto label = backend_name(state);
    finish_child(*child, label);
    // The mix has to outlive the child that records from it, and the folder lock is let go only
    // once the writing has ended.
    unload_sound_mix(state);
    state.folder_lock.take();

    auto folder = session_dir(state);
    auto file = latest_recording_file(state, folder);
    if (file) state.current_file.set(*file);
    std::optional<double> duration;
    if (auto started = state.started_instant.take())
        duration = seconds_between(*started, std::chrono::steady_clock::now());
    auto started_at = state.started_at_iso.take();
    if (folder && started_at)
        write_final_sidecar(*folder, std::move(*started_at), std::chrono::system_clock::now(), duration, label);
    // A failed listing is reported only now, so that the closing sidecar is written in any case.
    if (!file) return fail(file.error());

    auto status = recording_status_with(false, *file, folder, duration, label);
    if (!status) return fail(status.error());
    return to_json(with_recording_kind(std::move(*status), state));
}

}  // namespace

Result<Json> start_recording(const std::optional<RecordingConfig>& config, RecorderState& state, CoreServices& services,
                             bool auto_started) {
    std::lock_guard serial(state.start_stop);
    // Without a configuration the defaults of RecordingConfig apply.
    return start_locked(config.value_or(RecordingConfig{}), auto_started, state, services);
}

Result<Json> stop_recording(RecorderState& state, CoreServices&) {
    std::lock_guard serial(state.start_stop);
    return stop_locked(state);
}

void stop_capture_at_exit(RecorderState& state, CoreServices&) {
    std::lock_guard serial(state.start_stop);
    // A child that ended by itself is finalised by the refresh; a running one gets the stop sequence.
    auto running = refresh_child_state(state);
    // The stop sequence also runs when the refresh failed, since the child may then still be
    // running.
    if (!running || *running) (void)stop_locked(state);
}

}  // namespace tarvio::record
