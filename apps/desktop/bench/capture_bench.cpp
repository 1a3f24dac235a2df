// Prints the recorder's ffmpeg command line (without the program), each argument ended by a NUL,
// for bench/capture-bench.sh:
//   capture_bench line FOLDER REGION FPS
// The sound sources are the ones the interface asks for: the core's recommendation (the default
// output's monitor and the default input), as the source catalog reads them from PulseAudio.
#include <chrono>
#include <cstdio>
#include <string>

#include "commands/record/capture_args.hpp"
#include "commands/record/capture_sources.hpp"

int main(int argc, char** argv) {
    using namespace tarvio::record;
    if (argc != 5 || std::string(argv[1]) != "line") {
        std::fprintf(stderr, "usage: capture_bench line FOLDER REGION FPS\n");
        return 2;
    }
    auto catalog = build_recording_source_catalog();
    if (!catalog) {
        std::fprintf(stderr, "%s\n", catalog.error().c_str());
        return 1;
    }
    RecordingConfig config;
    config.video_source_kind = RecordingVideoSourceKind::Region;
    config.video_source_id = argv[3];
    config.framerate = static_cast<std::uint32_t>(std::stoul(argv[4]));
    config.capture_cursor = false;
    config.audio_sources = catalog->recommended_audio_source_ids;
    config.buffer_mode = true;
    config.segment_duration_secs = 30;
    auto args = build_ffmpeg_args(argv[2], config,
                                  std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
    if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
        return 1;
    }
    for (const std::string& arg : *args) std::fwrite(arg.c_str(), 1, arg.size() + 1, stdout);
    return 0;
}
