// Times one clip command in-process and prints "<milliseconds> <answer>".
//   clip_bench save ROOT SECONDS     (the root's "buffer" folder holds the segments)
//   clip_bench remux FILE
//   clip_bench transcode FILE MAX_HEIGHT
#include <chrono>
#include <cstdio>
#include <string>

#include "commands/record/commands.hpp"
#include "support/admitted_files.hpp"
#include "support/event_hub.hpp"
#include "support/runtime.hpp"

int main(int argc, char** argv) {
    using namespace tarvio;
    if (argc < 3) {
        std::fprintf(stderr, "usage: clip_bench save ROOT SECONDS | remux FILE | transcode FILE MAX_HEIGHT\n");
        return 2;
    }
    const std::string mode = argv[1];
    record::RecorderState recorder;
    AdmittedFiles admitted;
    EventHub events;
    Runtime runtime{1};
    CoreServices services{runtime, events, admitted};

    const auto started = std::chrono::steady_clock::now();
    Result<Json> answer = fail("unknown mode " + mode);
    if (mode == "save" && argc == 4) {
        recorder.output_dir.set(argv[2]);
        recorder.buffer_mode.set(true);
        record::SaveBufferArgs args;
        args.seconds = static_cast<std::uint32_t>(std::stoul(argv[3]));
        args.label = "bench";
        answer = record::save_buffer(args, recorder, services);
    } else if (mode == "remux") {
        admitted.admit(argv[2]);
        answer = record::remux_to_mp4(argv[2], recorder, services);
    } else if (mode == "transcode" && argc == 4) {
        admitted.admit(argv[2]);
        answer = record::transcode_for_upload(argv[2], {}, static_cast<std::uint32_t>(std::stoul(argv[3])), {},
                                              recorder, services);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    std::printf("%.1f %s\n", ms, answer->dump().c_str());
    return 0;
}
