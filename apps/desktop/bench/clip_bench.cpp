// Times the clip commands in-process; prints "<milliseconds> <answer>" (or one JSON line a press).
//   clip_bench save ROOT SECONDS     (the root's "buffer" folder holds the segments)
//   clip_bench remux FILE
//   clip_bench transcode FILE MAX_HEIGHT
//   clip_bench live ROOT REGION PRESS_AT_SECS...
//     buffers the X display's REGION (with the PulseAudio source "sine") as the recorder does,
//     and at each moment after the start presses "Save last 1 min": the press to the clip, the
//     clip's first frame against the asked start and its end against the press, a cp of the
//     clip's bytes and an ffmpeg remux of the segment in progress as it stood, and how far behind
//     the press the capture had written at the press (the save waits until it has written it).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/export/export.hpp"
#include "commands/media/mkv_join.hpp"
#include "commands/record/capture_clock.hpp"
#include "commands/media/probe.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/library.hpp"
#include "commands/record/sidecar.hpp"
#include "commands/transcode/transcode.hpp"
#include "support/admitted_files.hpp"
#include "support/event_hub.hpp"
#include "support/program_path.hpp"
#include "support/run_captured.hpp"
#include "support/runtime.hpp"
#include "support/time_text.hpp"

namespace {

using namespace tarvio;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

double ms_since(Steady::time_point from) {
    return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
}

record::SaveBufferArgs last_seconds(std::uint32_t seconds) {
    record::SaveBufferArgs args;
    args.seconds = seconds;
    args.label = "bench";
    return args;
}

// The newest segment of the buffer: the one the capture writes.
fs::path newest_segment(const fs::path& buffer) {
    fs::path newest;
    for (const auto& entry : fs::directory_iterator(buffer)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".mkv" && (newest.empty() || path.filename() > newest.filename())) newest = path;
    }
    return newest;
}

// The clip's first frame, as its sidecar dates it, and its last: the first and its length.
struct ClipSpan {
    Wall::time_point first;
    Wall::time_point last;
};
std::optional<ClipSpan> clip_span(const fs::path& clip) {
    auto meta = record::sidecar_for_path(clip);
    auto length = media::probe_duration(clip);
    if (!meta || !length) return std::nullopt;
    auto started = parse_rfc3339(meta->started_at_iso);
    if (!started) return std::nullopt;
    return ClipSpan{*started,
                    *started + std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double>(*length))};
}

double seconds_between(Wall::time_point a, Wall::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int live(const fs::path& root, const std::string& region, const std::vector<double>& presses,
         record::RecorderState& recorder, CoreServices& services) {
    record::RecordingConfig config;
    config.output_dir = root.string();
    config.video_source_id = region;
    config.audio_sources = {"sine"};
    config.framerate = 30;
    config.segment_duration_secs = 30;
    config.buffer_mode = true;
    config.buffer_retention_secs = 600;
    auto started = record::start_recording(config, recorder, services);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    const auto began = Steady::now();
    const fs::path work = root / "bench-work";
    fs::create_directories(work);
    auto ffmpeg = find_program("ffmpeg");
    int status = 0;
    for (double at : presses) {
        std::this_thread::sleep_until(began +
                                      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(at)));
        const fs::path in_progress = newest_segment(root / "buffer");
        const auto press = Wall::now();
        // How far behind the press the capture has written: the save waits for it to write the press.
        std::optional<double> behind_ms;
        if (auto clock = recorder.capture_clock.get()) {
            auto first = clock->segment_first_frame(in_progress.filename().string());
            auto times = media::read_part_times(in_progress, media::LastPart::Open);
            if (first && times && !times->key_frame_secs.empty()) {
                const auto written = *first + std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double>(
                                                  times->length_secs - times->key_frame_secs.front()));
                behind_ms = std::chrono::duration<double, std::milli>(press - written).count();
            }
        }
        const auto timer = Steady::now();
        auto answer = record::save_buffer(last_seconds(60), recorder, services);
        const double save_ms = ms_since(timer);
        if (!answer) {
            std::fprintf(stderr, "save after %.0f s: %s\n", at, answer.error().c_str());
            status = 1;
            continue;
        }
        const fs::path clip = answer->get<std::string>();
        const auto span = clip_span(clip);
        const auto asked_start = press - std::chrono::seconds(60);

        // The same bytes copied, and the segment in progress remuxed as it stands now.
        const auto cp_timer = Steady::now();
        fs::copy_file(clip, work / "cp.mkv", fs::copy_options::overwrite_existing);
        const double cp_ms = ms_since(cp_timer);
        fs::copy_file(in_progress, work / "open.mkv", fs::copy_options::overwrite_existing);
        const auto remux_timer = Steady::now();
        if (ffmpeg) {
            (void)run_captured(*ffmpeg,
                               {"-v", "error", "-y", "-i", (work / "open.mkv").string(), "-c", "copy", "-f", "matroska",
                                (work / "remux.mkv").string()},
                               std::chrono::minutes(5));
        }
        const double remux_ms = ms_since(remux_timer);

        Json line{{"after_secs", at},
                  {"save_ms", save_ms},
                  {"clip", clip.string()},
                  {"clip_bytes", fs::file_size(clip)},
                  {"clip_secs", media::probe_duration(clip).value_or(0)},
                  {"end_before_press_secs", span ? Json(seconds_between(span->last, press)) : Json(nullptr)},
                  {"start_before_asked_secs", span ? Json(seconds_between(span->first, asked_start)) : Json(nullptr)},
                  {"capture_behind_ms", behind_ms ? Json(*behind_ms) : Json(nullptr)},
                  {"cp_ms", cp_ms},
                  {"in_progress_bytes", fs::file_size(work / "open.mkv")},
                  {"remux_in_progress_ms", remux_ms}};
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
    (void)record::stop_recording(recorder, services);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: clip_bench save ROOT SECONDS | remux FILE | transcode FILE MAX_HEIGHT | "
                     "live ROOT REGION PRESS_AT_SECS...\n");
        return 2;
    }
    const std::string mode = argv[1];
    record::RecorderState recorder;
    AdmittedFiles admitted;
    EventHub events;
    Runtime runtime{1};
    CoreServices services{runtime, events, admitted};
    const media::PagePathRule page_paths = [&](const std::string& path) {
        return record::page_file_path(path, recorder, services);
    };

    if (mode == "live" && argc >= 5) {
        std::vector<double> presses;
        for (int i = 4; i < argc; ++i) presses.push_back(std::stod(argv[i]));
        return live(argv[2], argv[3], presses, recorder, services);
    }
    const auto started = Steady::now();
    Result<Json> answer = fail("unknown mode " + mode);
    if (mode == "save" && argc == 4) {
        recorder.output_dir.set(argv[2]);
        recorder.buffer_mode.set(true);
        answer = record::save_buffer(last_seconds(static_cast<std::uint32_t>(std::stoul(argv[3]))), recorder, services);
    } else if (mode == "remux") {
        admitted.admit(argv[2]);
        answer = clip_export::remux_to_mp4(argv[2], page_paths, services);
    } else if (mode == "transcode" && argc == 4) {
        admitted.admit(argv[2]);
        answer = transcode::transcode_for_upload(argv[2], {}, static_cast<std::uint32_t>(std::stoul(argv[3])), {},
                                                 page_paths, services);
    }
    const double ms = ms_since(started);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    std::printf("%.1f %s\n", ms, answer->dump().c_str());
    return 0;
}
