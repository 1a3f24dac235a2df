// Runs the recorder's ffmpeg capture line for bench/capture-bench.sh until ffmpeg ends (the
// script's SIGINT reaches ffmpeg as it reaches this process's group):
//   capture_bench sources                          the interface's sound sources, one a line
//   capture_bench run FOLDER REGION FPS server|ffmpeg [SOURCE...]
// The sound sources are the ones the interface asks for: the core's recommendation (the default
// output's monitor and the default input), as the source catalog reads them from PulseAudio.
// The interface reads the catalog when its settings are shown and passes the chosen sources with
// each start, so the script asks for them once, before the timed runs: a start does not read the
// catalog. They are mixed as the recorder mixes them: by the sound server ("server"; the line
// falls back to ffmpeg's mix where the server cannot), or inside ffmpeg ("ffmpeg", the earlier
// line, for comparison). Prints the line, then ffmpeg's exit status, on standard error.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands/record/capture_args.hpp"
#include "commands/record/capture_sources.hpp"
#include "commands/record/sound_mix.hpp"
#include "support/child_process.hpp"
#include "support/program_path.hpp"

namespace {

int print_sources() {
    auto catalog = tarvio::record::build_recording_source_catalog();
    if (!catalog) {
        std::fprintf(stderr, "%s\n", catalog.error().c_str());
        return 1;
    }
    for (const std::string& source : catalog->recommended_audio_source_ids) std::printf("%s\n", source.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvio;
    using namespace tarvio::record;
    if (argc == 2 && std::string(argv[1]) == "sources") return print_sources();
    const std::string mode = argc >= 6 ? argv[5] : "";
    if (argc < 6 || std::string(argv[1]) != "run" || (mode != "server" && mode != "ffmpeg")) {
        std::fprintf(stderr,
                     "usage: capture_bench sources\n"
                     "       capture_bench run FOLDER REGION FPS server|ffmpeg [SOURCE...]\n");
        return 2;
    }
    // SIGINT is for ffmpeg: this process waits for it to finish its file.
    ::signal(SIGINT, SIG_IGN);
    RecordingConfig config;
    config.video_source_kind = RecordingVideoSourceKind::Region;
    config.video_source_id = argv[3];
    config.framerate = static_cast<std::uint32_t>(std::stoul(argv[4]));
    config.capture_cursor = false;
    config.audio_sources.assign(argv + 6, argv + argc);
    config.buffer_mode = true;
    config.segment_duration_secs = 30;
    std::shared_ptr<SoundMix> mix;
    if (mode == "server" && config.audio_sources.size() > 1) {
        auto loaded = SoundMix::load(config.audio_sources);
        if (loaded) {
            mix = *loaded;
            config.audio_sources = {mix->monitor()};
        } else {
            std::fprintf(stderr, "the sound server does not mix: %s\n", loaded.error().c_str());
        }
    }
    auto args = build_ffmpeg_args(argv[2], config,
                                  std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()),
                                  mix ? kMixDelay : std::chrono::milliseconds{});
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 1;
    }
    args->insert(args->begin(), "-nostdin");
    std::string line = "ffmpeg";
    for (const std::string& arg : *args) line += " " + arg;
    std::fprintf(stderr, "%s\n", line.c_str());
    auto ffmpeg = find_program("ffmpeg");
    if (!ffmpeg) return 1;
    auto child = ChildProcess::spawn(*ffmpeg, *args);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return 1;
    }
    const int status = (*child)->wait();
    std::fprintf(stderr, "ffmpeg ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
