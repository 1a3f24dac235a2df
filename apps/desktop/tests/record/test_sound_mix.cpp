// The sound server's mix of a capture's sound sources: the names it takes, the modules it loads
// into a private PulseAudio and unloads again, the leftovers of a recorder that died, and the
// recorder's use of it (one sound input for ffmpeg, ffmpeg's own mix where the server refuses).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "commands/record/commands.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/sound_mix.hpp"
#include "common/eventually.hpp"
#include "support/child_process.hpp"
#include "support/run_captured.hpp"
#include "test_recorder_env.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SoundMixNames, OnlyNamesAModuleArgumentCarriesAsTheyAreAreMixed) {
    for (const char* name : {"alsa_input.pci-0000_00_1f.3.analog-stereo", "spk.monitor", "@DEFAULT_SOURCE@",
                             "bluez_source.00_1B_66_AA_BB_CC.a2dp_source"}) {
        EXPECT_TRUE(check_mixable_source(name)) << name;
    }
    for (const char* name : {"", "my mic", "sink=speakers", "source=a sink=b", "it's", "say\"so\"", "tab\there",
                             "back\\slash", "mic\nnext", "micro\xc3\xa9"}) {
        auto checked = check_mixable_source(name);
        EXPECT_FALSE(checked) << name;
    }
}

TEST(SoundMixModules, TheListNamesWhoseMixEachModuleIs) {
    const auto modules = parse_module_list(
        "0\tmodule-native-protocol-unix\t\t\n"
        "6\tmodule-null-sink\tsink_name=tarvio_mix_4242_3 sink_properties=\"device.description='Tarvio "
        "recording mix'\"\t\n"
        "7\tmodule-loopback\tsource=spk.monitor sink=tarvio_mix_4242_3 latency_msec=100\t\n"
        "8\tmodule-loopback\tsource=mic sink=speakers\t\n"
        "9\tmodule-null-sink\tsink_name=tarvio_mix_x_3\t\n"
        "10\tmodule-remap-source\tmaster=tarvio_mix_4242_3.monitor\t\n"
        "11\tmodule-null-sink\tsink_name=tarvio_mix_17_1\n"
        "not a module line\n");
    ASSERT_EQ(modules.size(), 7u);
    EXPECT_EQ(modules[1].index, 6u);
    EXPECT_EQ(modules[1].name, "module-null-sink");
    const std::optional<MixOwner> expected[] = {std::nullopt, MixOwner{4242, 3}, MixOwner{4242, 3}, std::nullopt,
                                                std::nullopt, std::nullopt,      MixOwner{17, 1}};
    for (std::size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(modules[i].argument);
        EXPECT_EQ(mix_owner(modules[i]), expected[i]);
    }
}

std::vector<LoadedModule> server_modules() {
    auto pactl = find_program("pactl");
    if (!pactl) return {};
    auto run = run_captured(*pactl, {"list", "short", "modules"}, 30s);
    return run ? parse_module_list(run->stdout_text) : std::vector<LoadedModule>{};
}

// The modules of every recorder's mix, by their owner.
std::vector<std::pair<MixOwner, std::string>> mix_modules() {
    std::vector<std::pair<MixOwner, std::string>> found;
    for (const LoadedModule& module : server_modules()) {
        if (auto owner = mix_owner(module)) found.emplace_back(*owner, module.name);
    }
    return found;
}

// The state `pactl list short sinks` gives a sink ("RUNNING", "IDLE", "SUSPENDED"), empty for none.
std::string sink_state(const std::string& sink) {
    auto pactl = find_program("pactl");
    auto run = pactl ? run_captured(*pactl, {"list", "short", "sinks"}, 30s) : Result<CapturedRun>(fail("no pactl"));
    if (!run) return {};
    std::istringstream lines(run->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
        if (fields.size() >= 5 && fields[1] == sink) return fields[4];
    }
    return {};
}

bool pactl_ok(const std::vector<std::string>& args) {
    auto pactl = find_program("pactl");
    auto run = pactl ? run_captured(*pactl, args, 30s) : Result<CapturedRun>(fail("no pactl"));
    return run && WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0;
}

// A pid that ran and was reaped: no process has it now.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The mix as a recorder that died would have left it.
void load_mix_of(pid_t pid, std::uint64_t serial) {
    const std::string sink = "tarvio_mix_" + std::to_string(pid) + "_" + std::to_string(serial);
    ASSERT_TRUE(pactl_ok({"load-module", "module-null-sink", "sink_name=" + sink}));
    ASSERT_TRUE(pactl_ok({"load-module", "module-loopback", "source=sine", "sink=" + sink}));
}

std::size_t modules_of(pid_t pid) {
    auto all = mix_modules();
    return std::count_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first.pid == pid; });
}

struct Services {
    Runtime runtime{1};
    EventHub events;
    AdmittedFiles admitted;
    CoreServices services{runtime, events, admitted};
};

// A private desktop (Xvfb and PulseAudio) for each case.
class SoundMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        if (!find_program("Xvfb") || !find_program("pulseaudio") || !find_program("pactl"))
            GTEST_SKIP() << "Xvfb or PulseAudio is missing";
        desktop_ = std::make_unique<test::CaptureDesktop>();
        ASSERT_TRUE(desktop_->start()) << "Xvfb or PulseAudio could not be started";
        ASSERT_TRUE(test::eventually([] { return pactl_ok({"info"}); }));
    }
    void TearDown() override {
        (void)stop_recording(state, svc.services);
        desktop_.reset();
    }
    // The interface's two sound sources: the default output's monitor and the microphone.
    RecordingConfig two_sources() const {
        RecordingConfig config;
        config.output_dir = root.path().string();
        config.video_source_id = "320x240+0+0";
        config.framerate = 10;
        config.audio_sources = {"spk.monitor", "sine"};
        return config;
    }
    // ffmpeg's account of the inputs it opened, from its error output.
    std::string inputs_said() const {
        std::string said;
        if (auto child = state.child.get()) {
            for (const std::string& line : child->stderr_lines()) {
                if (line.starts_with("Input #")) said += line + "\n";
            }
        }
        return said;
    }

    test::EnvironmentGuard environment;
    test::TempDir root{"tarvio-mix"};
    std::unique_ptr<test::CaptureDesktop> desktop_;
    RecorderState state;
    Services svc;
};

TEST_F(SoundMixTest, LoadsASinkAndALoopbackPerSourceAndUnloadsThemAll) {
    auto mix = SoundMix::load({"spk.monitor", "sine"});
    ASSERT_TRUE(mix) << mix.error();
    const std::string expected_sink = "tarvio_mix_" + std::to_string(::getpid()) + "_1";
    EXPECT_EQ((*mix)->sink_name(), expected_sink);
    EXPECT_EQ((*mix)->monitor(), expected_sink + ".monitor");
    auto loaded = mix_modules();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(std::count_if(loaded.begin(), loaded.end(), [](auto& m) { return m.second == "module-loopback"; }), 2);
    // Restarted once the loopbacks are in, and not left suspended.
    EXPECT_NE(sink_state(expected_sink), "SUSPENDED");
    EXPECT_NE(sink_state(expected_sink), "");
    // A second mix of the same process gets a sink of its own.
    {
        auto second = SoundMix::load({"sine", "spk.monitor"});
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ((*second)->sink_name(), "tarvio_mix_" + std::to_string(::getpid()) + "_2");
    }
    EXPECT_EQ(mix_modules().size(), 3u) << "the second mix stays loaded after it was dropped";
    (*mix)->unload();
    EXPECT_TRUE(mix_modules().empty());
}

TEST_F(SoundMixTest, ASourceTheServerDoesNotKnowLeavesNothingLoaded) {
    auto mix = SoundMix::load({"sine", "no_such_source"});
    ASSERT_FALSE(mix);
    EXPECT_NE(mix.error().find("no_such_source"), std::string::npos) << mix.error();
    EXPECT_TRUE(mix_modules().empty());
    auto refused = SoundMix::load({"sine", "my mic"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(mix_modules().empty());
}

// A sink the server suspends but does not resume would give the capture no sound at all: such a
// mix is not made, and nothing of it stays loaded.
TEST_F(SoundMixTest, AMixTheServerDoesNotResumeIsUnloaded) {
    test::put_fake_first_on_path("unresumable-mix");
    auto mix = SoundMix::load({"spk.monitor", "sine"});
    ASSERT_FALSE(mix);
    EXPECT_NE(mix.error().find("did not resume"), std::string::npos) << mix.error();
    EXPECT_TRUE(mix_modules().empty());
}

TEST_F(SoundMixTest, TheMixOfAnEndedRecorderIsUnloadedAndARunningOnesStays) {
    const pid_t ended = ended_pid();
    load_mix_of(ended, 1);
    load_mix_of(::getpid(), 7);
    EXPECT_EQ(unload_abandoned_mixes(), 2u);
    EXPECT_EQ(modules_of(ended), 0u);
    EXPECT_EQ(modules_of(::getpid()), 2u);
}

// With two sound sources ffmpeg records one pulse input, the mix; the mix's modules go with the
// stop. A start also clears what an ended recorder left.
TEST_F(SoundMixTest, TheCaptureRecordsTheMixAndItsModulesGoWithTheStop) {
    const pid_t ended = ended_pid();
    load_mix_of(ended, 1);
    auto started = start_recording(two_sources(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(modules_of(ended), 0u);
    EXPECT_EQ(modules_of(::getpid()), 3u);
    ASSERT_TRUE(test::eventually([&] { return inputs_said().find("x11grab") != std::string::npos; }, 60s))
        << inputs_said();
    const std::string inputs = inputs_said();
    EXPECT_NE(inputs.find("Input #0, pulse, from 'tarvio_mix_" + std::to_string(::getpid()) + "_"), std::string::npos)
        << inputs;
    EXPECT_EQ(inputs.find("Input #2"), std::string::npos) << inputs;
    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(mix_modules().empty());
}

// A capture that ends by itself takes its mix with it, as do the core's end and a start that fails.
TEST_F(SoundMixTest, ACaptureThatEndsOrNeverStartsLeavesNoModules) {
    ASSERT_TRUE(start_recording(two_sources(), state, svc.services));
    ASSERT_EQ(modules_of(::getpid()), 3u);
    stop_capture_at_exit(state, svc.services);
    EXPECT_TRUE(mix_modules().empty());

    auto started = start_recording(two_sources(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(modules_of(::getpid()), 3u);
    auto pid = state.child.get()->pid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(test::eventually([&] {
        auto status = get_recording_status(state);
        return status && !(*status)["recording"].get<bool>();
    }));
    EXPECT_TRUE(mix_modules().empty());

    test::put_fake_first_on_path("error");
    auto failed = start_recording(two_sources(), state, svc.services);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(mix_modules().empty());
}

// Where the sound server refuses to mix, ffmpeg mixes the two inputs itself and the capture runs.
TEST_F(SoundMixTest, ARefusingServerLeavesTheMixToFfmpeg) {
    test::put_fake_first_on_path("refusing-sound-server");
    auto started = start_recording(two_sources(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::eventually([&] { return inputs_said().find("x11grab") != std::string::npos; }, 60s))
        << inputs_said();
    const std::string inputs = inputs_said();
    EXPECT_NE(inputs.find("Input #0, pulse, from 'spk.monitor'"), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("Input #1, pulse, from 'sine'"), std::string::npos) << inputs;
    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
}

}  // namespace
}  // namespace tarvio::record
