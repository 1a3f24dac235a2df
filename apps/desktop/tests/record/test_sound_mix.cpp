// The sound server's mix of a capture's sound sources: the names it takes, the modules it loads
// into a private PulseAudio and unloads again, the leftovers of a recorder that died, and the
// recorder's use of it (one sound input for ffmpeg, ffmpeg's own mix where the server refuses).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>

#include "commands/record/commands.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/sound_mix.hpp"
#include "commands/record/sound_server.hpp"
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

TEST(SoundMixModules, EachModuleNamesWhoseMixItIs) {
    const LoadedModule modules[] = {
        {0, "module-native-protocol-unix", ""},
        {6, "module-null-sink",
         "sink_name=tarvio_mix_4242_3 sink_properties=\"device.description='Tarvio recording mix'\""},
        {7, "module-loopback", "source=spk.monitor sink=tarvio_mix_4242_3 latency_msec=100"},
        {8, "module-loopback", "source=mic sink=speakers"},
        {9, "module-null-sink", "sink_name=tarvio_mix_x_3"},
        {10, "module-remap-source", "master=tarvio_mix_4242_3.monitor"},
        {11, "module-null-sink", "sink_name=tarvio_mix_17_1"},
        {12, "module-loopback", "source=tarvio_mix_17_1.monitor sink=speakers"},
    };
    const std::optional<MixOwner> expected[] = {std::nullopt, MixOwner{4242, 3}, MixOwner{4242, 3}, std::nullopt,
                                                std::nullopt, std::nullopt,      MixOwner{17, 1},   std::nullopt};
    for (std::size_t i = 0; i < std::size(modules); ++i) {
        SCOPED_TRACE(modules[i].argument);
        EXPECT_EQ(mix_owner(modules[i]), expected[i]);
    }
}

// The rows of a `pactl list short ...` listing, each its tab-separated fields: the tests look at
// the server apart from the client they test.
std::vector<std::vector<std::string>> pactl_rows(const std::string& listing) {
    auto pactl = find_program("pactl");
    auto run = pactl ? run_captured(*pactl, {"list", "short", listing}, 30s) : Result<CapturedRun>(fail("no pactl"));
    if (!run) return {};
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(run->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The server's modules: index, name, argument.
std::vector<LoadedModule> server_modules() {
    std::vector<LoadedModule> modules;
    for (const auto& fields : pactl_rows("modules")) {
        if (fields.size() < 2) continue;
        modules.push_back({static_cast<std::uint32_t>(std::stoul(fields[0])), fields[1],
                           fields.size() > 2 ? fields[2] : std::string()});
    }
    return modules;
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
    for (const auto& fields : pactl_rows("sinks")) {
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
    // The capture runs with ffmpeg mixing the two sources itself (its own two pulse inputs),
    // and stops.
    void expect_ffmpeg_mixes_both_sources() {
        ASSERT_TRUE(test::eventually([&] { return inputs_said().find("x11grab") != std::string::npos; }, 60s))
            << inputs_said();
        const std::string inputs = inputs_said();
        EXPECT_NE(inputs.find("Input #0, pulse, from 'spk.monitor'"), std::string::npos) << inputs;
        EXPECT_NE(inputs.find("Input #1, pulse, from 'sine'"), std::string::npos) << inputs;
        auto stopped = stop_recording(state, svc.services);
        ASSERT_TRUE(stopped) << stopped.error();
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
    std::vector<std::string> loaded;
    for (const LoadedModule& module : server_modules()) {
        if (mix_owner(module)) loaded.push_back(module.name + " " + module.argument);
    }
    const std::string loopback = " sink=" + expected_sink +
                                 " latency_msec=200 source_dont_move=true sink_dont_move=true";
    EXPECT_EQ(loaded, (std::vector<std::string>{"module-null-sink sink_name=" + expected_sink +
                                                    " sink_properties=\"device.description='Tarvio recording mix'\"",
                                                "module-loopback source=spk.monitor" + loopback,
                                                "module-loopback source=sine" + loopback}));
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

// The real server, but one that suspends a sink when asked and will not resume it.
class UnresumingServer : public SoundServer {
public:
    explicit UnresumingServer(std::unique_ptr<SoundServer> real) : real_(std::move(real)) {}
    Result<std::vector<LoadedModule>> list_modules() override { return real_->list_modules(); }
    Result<std::uint32_t> load_module(const std::string& name, const std::string& argument) override {
        return real_->load_module(name, argument);
    }
    Result<void> unload_module(std::uint32_t index) override { return real_->unload_module(index); }
    Result<void> suspend_sink(const std::string& sink, bool suspend) override {
        if (!suspend) return fail("Access denied");
        return real_->suspend_sink(sink, true);
    }

private:
    std::unique_ptr<SoundServer> real_;
};

// A sink the server suspends but does not resume would give the capture no sound at all: such a
// mix is not made, and nothing of it stays loaded.
TEST_F(SoundMixTest, AMixTheServerDoesNotResumeIsUnloaded) {
    auto real = connect_sound_server();
    ASSERT_TRUE(real) << real.error();
    UnresumingServer server(std::move(*real));
    auto modules = server.list_modules();
    ASSERT_TRUE(modules) << modules.error();
    auto mix = SoundMix::load(server, {"spk.monitor", "sine"}, *modules);
    ASSERT_FALSE(mix);
    EXPECT_EQ(mix.error(), "The sound server did not resume the mix: Access denied");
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

// Where the sound server refuses to mix (this one loads no module once it runs, and answers
// "Module initialization failed"), ffmpeg mixes the two inputs itself and the capture runs.
TEST_F(SoundMixTest, ARefusingServerLeavesTheMixToFfmpeg) {
    desktop_.reset();
    desktop_ = std::make_unique<test::CaptureDesktop>("320x240x24",
                                                      std::vector<std::string>{"--disallow-module-loading"});
    ASSERT_TRUE(desktop_->start());
    ASSERT_TRUE(test::eventually([] { return pactl_ok({"info"}); }));
    auto refused = SoundMix::load({"spk.monitor", "sine"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The sound server did not load the mix's sink: Module initialization failed");

    auto started = start_recording(two_sources(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    expect_ffmpeg_mixes_both_sources();
    EXPECT_TRUE(mix_modules().empty());
}

// A unix socket that takes connections and never says a word.
class SilentSocket {
public:
    explicit SilentSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

// Runs a call on a thread of its own and answers whether it came back within the limit; the
// call's thread is joined either way (after `release` where it did not, to let it end).
template <class Call>
bool returns_within(
    std::chrono::seconds limit, Call call, const std::function<void()>& release = [] {}) {
    auto running = std::async(std::launch::async, std::move(call));
    const bool returned = running.wait_for(limit) == std::future_status::ready;
    if (!returned) release();
    running.wait();
    return returned;
}

// No answer, or no server at all: the client says so, within its deadline, and never waits on.
TEST(SoundMixServer, AServerThatDoesNotAnswerOrIsNotThereFailsTheConnection) {
    test::EnvironmentGuard environment;
    test::TempDir folder{"tarvio-silent-pulse"};
    SilentSocket silent(folder.path() / "native");
    ASSERT_TRUE(silent.listening());
    struct Case {
        std::string server;
        std::string error;
    } cases[] = {
        {"unix:" + (folder.path() / "native").string(),
         "Cannot reach the sound server: the sound server did not answer within 1 s"},
        {"unix:" + (folder.path() / "none").string(), "Cannot reach the sound server: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ::setenv("PULSE_SERVER", c.server.c_str(), 1);
        Result<std::unique_ptr<SoundServer>> server = fail("not run");
        EXPECT_TRUE(returns_within(30s, [&] { server = connect_sound_server(1s); }));
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error(), c.error);
    }
}

// A sound server that hangs (here a stopped daemon) holds neither a start nor a stop: the start
// leaves the mix to ffmpeg after the client's deadline, and a mix's unload gives up after it.
TEST_F(SoundMixTest, AServerThatDoesNotAnswerHoldsNeitherTheStartNorTheStop) {
    const pid_t daemon = desktop_->pulse_pid();
    ASSERT_GT(daemon, 0);
    auto resume_daemon = [daemon] { ::kill(daemon, SIGCONT); };
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(kSoundServerDeadline) + 20s;

    auto mix = SoundMix::load({"spk.monitor", "sine"});
    ASSERT_TRUE(mix) << mix.error();
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    EXPECT_TRUE(returns_within(
        limit, [&] { (*mix)->unload(); }, resume_daemon))
        << "the unload waited on";

    Result<Json> started = fail("not run");
    EXPECT_TRUE(returns_within(
        limit, [&] { started = start_recording(two_sources(), state, svc.services); }, resume_daemon))
        << "the start waited on";
    resume_daemon();
    ASSERT_TRUE(started) << started.error();
    expect_ffmpeg_mixes_both_sources();
}

}  // namespace
}  // namespace tarvio::record
