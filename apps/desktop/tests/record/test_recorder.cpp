// Start, stop and status of a recording with real ffmpeg under Xvfb, and with fake programs
// for the failure paths and gpu-screen-recorder's replay mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <future>
#include <regex>

#include "commands/media/mkv_join.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/capture_clock.hpp"
#include "commands/record/folders.hpp"
#include "commands/record/recorder.hpp"
#include "commands/record/sidecar.hpp"
#include "support/child_process.hpp"
#include "support/run_captured.hpp"
#include "common/eventually.hpp"
#include "test_recorder_env.hpp"
#include "record/fixtures/tmpfs_mount.hpp"

namespace tarvio::record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The members are built in the order they are declared, so services, which is made from the other
// three, has to stay last.
struct Services {
    Runtime runtime{1};
    EventHub events;
    AdmittedFiles admitted;
    CoreServices services{runtime, events, admitted};
};

// True once the process has ended: gone, or a zombie not yet reaped.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that is gone has no stat file, so the stream fails to open and the read fails with
    // it. That counts as ended.
    if (!std::getline(stat, line)) return true;
    // The name in the second field stands in brackets and may itself contain spaces or brackets,
    // so the search goes from the last ')'. In "812 (ffmpeg) Z 1 ..." the three characters after
    // it are " Z ", the zombie state.
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && line.compare(name_end + 1, 3, " Z ") == 0;
}

// A file that cannot be opened gives an empty string and no error, so callers notice it when they
// parse or compare the text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives one codec name per line in stream order, so video with sound reads "h264\naac\n". When
// ffprobe fails or prints nothing, its error text is returned instead and shows up in the failed
// comparison.
std::string codecs_of(const std::string& file) {
    auto probe = run_captured("/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file}, 30s);
    if (!probe) return "run failed: " + probe.error();
    return probe->stdout_text.empty() ? probe->stderr_text : probe->stdout_text;
}

// ffmpeg encodes its first frames a few seconds after it starts reading a fresh PulseAudio
// source; waits until the capture clock knows when the segment's first frame was grabbed (its
// first packet has reached the file).
::testing::AssertionResult wait_for_frames(RecorderState& state, std::chrono::seconds limit,
                                           const std::string& segment = "segment_000.mkv") {
    // Child and clock are taken from the state once, so the whole wait watches the capture that
    // was current at the call, even if the state is changed meanwhile.
    auto child = state.child.get();
    auto clock = state.capture_clock.get();
    if (!child || !clock) return ::testing::AssertionFailure() << "no capture child";
    if (test::eventually([&] { return clock->segment_first_frame(segment).has_value(); }, limit)) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "no frames in " << segment << "; ffmpeg said:\n";
    // Each line is cut to 300 characters so that long ffmpeg output stays readable in the test
    // report.
    for (const std::string& line : child->stderr_lines()) failure << line.substr(0, 300) << "\n";
    return failure;
}

// The smallest useful request: no audio, unbuffered unless a test changes it, ten frames a second.
// The source is width x height + x + y and covers exactly the 320x240 screen of RealCaptureTest.
RecordingConfig config_in(const fs::path& root) {
    RecordingConfig config;
    config.output_dir = root.string();
    config.video_source_id = "320x240+0+0";
    config.framerate = 10;
    return config;
}

// Every test gets its own folder, state and services, so no recording carries over. The
// environment guard is declared first and therefore destroyed last, after the state and the
// services.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { root = test::fresh_temp_dir("tarvio-rec"); }
    // The capture is stopped first, so that nothing still grabs the desktop or writes into the
    // folder when those go. The result is dropped because a test that has already stopped its
    // recording gets "Not recording" here.
    void TearDown() override {
        (void)stop_recording(state, svc.services);
        desktop_.reset();
        // With an error code, a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    test::EnvironmentGuard environment;
    std::unique_ptr<test::CaptureDesktop> desktop_;
    fs::path root;
    RecorderState state;
    Services svc;
};

// Real capture: ffmpeg x11grab with a PulseAudio sine source.
class RealCaptureTest : public RecorderTest {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs.
    // The desktop is started only after both programs have been found.
    void SetUp() override {
        RecorderTest::SetUp();
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        desktop_ = std::make_unique<test::CaptureDesktop>(screen());
        if (!find_program("Xvfb") || !find_program("pulseaudio")) GTEST_SKIP() << "Xvfb or PulseAudio is missing";
        ASSERT_TRUE(desktop_->start()) << "Xvfb or PulseAudio could not be started";
    }
    RecordingConfig audio_config() {
        RecordingConfig config = config_in(root);
        config.audio_sources = {"sine"};
        return config;
    }
    // Width x height x colour depth. SetUp calls it, not a constructor, so the override of a
    // derived fixture takes effect.
    virtual std::string screen() const { return "320x240x24"; }
};

// A desktop of a common size, where grabbing each frame takes a while.
class LargeScreenCaptureTest : public RealCaptureTest {
protected:
    std::string screen() const override { return "1600x1000x24"; }
};

TEST_F(RealCaptureTest, RecordsH264AndAacAndWritesTheFinalSidecar) {
    auto started = start_recording(audio_config(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const Json& s = *started;
    EXPECT_EQ(s["recording"], true);
    // No segment exists yet at the start, so there is no file to name. The path appears in the
    // answer to the stop.
    EXPECT_TRUE(s["file_path"].is_null());
    const std::string dir = s["session_dir"];
    // Searching backwards from position 0 can match only at the start of the string, so this tests
    // for a prefix.
    ASSERT_EQ(dir.rfind(root.string() + "/recording_", 0), 0u) << dir;
    EXPECT_TRUE(std::regex_match(dir.substr(root.string().size()), std::regex("/recording_[0-9]{8}_[0-9]{6}"))) << dir;
    EXPECT_EQ(s["segment_count"], 0);
    EXPECT_EQ(s["segmented"], true);
    // The text is searched because a comparison of numbers would accept 0 as equal to 0.0. The
    // written form has to keep its decimal point.
    EXPECT_EQ(s.dump().find("\"duration_secs\":0.0") != std::string::npos, true) << s.dump();
    EXPECT_EQ(s["backend"], "ffmpeg:x11grab");

    // The sidecar is already on disk while the recording runs. The absent end time is what tells
    // it from a finished one.
    auto initial = parse_sidecar(read_file(fs::path(dir) / "recording.tarvio.json"));
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->backend, "ffmpeg:x11grab");
    EXPECT_FALSE(initial->ended_at_iso);

    // The sleep has to begin after the first frame. Started earlier, it could pass while ffmpeg is
    // still opening the audio source, and the duration below might not exceed 1.5 seconds.
    ASSERT_TRUE(wait_for_frames(state, 30s));
    test::let_time_pass(1500ms);  // a second and a half of recording
    auto during = get_recording_status(state);
    ASSERT_TRUE(during) << during.error();
    EXPECT_EQ((*during)["recording"], true);
    EXPECT_GT((*during)["duration_secs"].get<double>(), 1.5);

    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["recording"], false);
    const std::string file = (*stopped)["file_path"];
    EXPECT_EQ(file, dir + "/segment_000.mkv");
    EXPECT_EQ((*stopped)["segment_count"], 1);
    EXPECT_EQ(codecs_of(file), "h264\naac\n");

    const std::string text = read_file(fs::path(dir) / "recording.tarvio.json");
    const Json sidecar = Json::parse(text);
    // The expected names are not in alphabetical order, so the comparison fixes the order in which
    // the keys are written as well as which keys there are.
    std::vector<std::string> keys;
    for (auto it = sidecar.begin(); it != sidecar.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"started_at_iso", "ended_at_iso", "duration_secs", "backend",
                                              "segment_count"}));
    EXPECT_EQ(sidecar["segment_count"], 1);
    EXPECT_EQ(sidecar["started_at_iso"], initial->started_at_iso);
    // The stop comes after the status, so the final duration must be larger. The ten seconds leave
    // room for a slow stop on a busy machine.
    EXPECT_NEAR(sidecar["duration_secs"].get<double>(), (*during)["duration_secs"].get<double>(), 10.0);
    EXPECT_GT(sidecar["duration_secs"].get<double>(), (*during)["duration_secs"].get<double>());
    EXPECT_EQ(text.back(), '}');

    // The first stop has cleared the recording, so a second one is answered with an error and does
    // not report the same file again.
    auto again = stop_recording(state, svc.services);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Not recording");
}

TEST_F(RealCaptureTest, ChildKilledFromOutsideIsFinalisedOnTheNextStatus) {
    auto started = start_recording(audio_config(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const std::string dir = (*started)["session_dir"];
    ASSERT_TRUE(wait_for_frames(state, 30s));
    auto pid = state.child.get()->pid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGKILL);
    // Waits for the kernel to end the process before asking for the status, which could otherwise
    // still find it running. A zombie is enough, since the process may not have been reaped yet.
    ASSERT_TRUE(test::eventually([&] { return process_ended(*pid); }));

    auto status = get_recording_status(state);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["recording"], false);
    // The status gives no duration once the recording is over, although it still names the last
    // file. The length is kept in the sidecar, checked below.
    EXPECT_TRUE((*status)["duration_secs"].is_null());
    EXPECT_EQ((*status)["file_path"], dir + "/segment_000.mkv");
    auto meta = parse_sidecar(read_file(fs::path(dir) / "recording.tarvio.json"));
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->ended_at_iso);
    EXPECT_TRUE(meta->duration_secs);
    EXPECT_EQ(meta->segment_count, 1u);

    auto stop = stop_recording(state, svc.services);
    EXPECT_EQ(stop.error(), "Not recording");
}

TEST_F(RealCaptureTest, StopAtExitEndsTheCaptureAndFinalisesTheSidecar) {
    auto started = start_recording(audio_config(), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const std::string dir = (*started)["session_dir"];
    ASSERT_TRUE(wait_for_frames(state, 30s));
    test::let_time_pass(500ms);  // half a second more of recording
    // The pid is copied now because the state no longer holds the child after the exit stop.
    auto pid = state.child.get()->pid();
    ASSERT_TRUE(pid);

    stop_capture_at_exit(state, svc.services);
    // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still answer 0,
    // so -1 shows that the child was waited for as well as ended.
    EXPECT_EQ(::kill(*pid, 0), -1);  // reaped
    EXPECT_EQ(state.child.get(), nullptr);
    auto meta = parse_sidecar(read_file(fs::path(dir) / "recording.tarvio.json"));
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->ended_at_iso);
    EXPECT_EQ(meta->segment_count, 1u);
    EXPECT_EQ(codecs_of(dir + "/segment_000.mkv"), "h264\naac\n");
}

// At a high frame rate the stop still finishes the file. Left to guess the output's rate from
// x11grab's times, ffmpeg took a million frames a second, duplicated frames without end and fell
// behind, so the stop sequence had to kill it and the segment stated no length.
TEST_F(LargeScreenCaptureTest, AHighFrameRateIsStoppedWithAFinishedFile) {
    RecordingConfig config = audio_config();
    config.video_source_id = "1600x1000+0+0";
    // 1600 x 1000 pixels at 120 frames are 192 million pixels a second, 250 times the load of the
    // 320x240 capture at 10 frames.
    config.framerate = 120;
    auto started = start_recording(config, state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const std::string dir = (*started)["session_dir"];
    ASSERT_TRUE(wait_for_frames(state, 30s));
    test::let_time_pass(2s);  // two seconds of frames at that rate
    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
    // Codec names alone could be read from a file that was cut off, so the finished state of the
    // segment is checked separately.
    auto finished = media::check_seekable(dir + "/segment_000.mkv");
    EXPECT_TRUE(finished) << finished.error();
    EXPECT_EQ(codecs_of(dir + "/segment_000.mkv"), "h264\naac\n");
}

// The fake's name also becomes the suffix of the test's name, so it must be unique among the cases
// and hold only letters, digits or underscores.
struct EarlyExitCase {
    const char* fake;
    bool buffered;
    const char* message;
};

// GoogleTest finds this through the type's namespace and prints the fake's name in place of the
// raw bytes of the struct.
void PrintTo(const EarlyExitCase& c, std::ostream* os) { *os << c.fake; }

class EarlyExitTest : public RecorderTest, public ::testing::WithParamInterface<EarlyExitCase> {};

TEST_P(EarlyExitTest, AnswersTheMessageAndPutsTheStateBack) {
    test::put_fake_first_on_path(GetParam().fake);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // The session type is set before the start because both expected messages name the x11grab
    // backend.
    RecordingConfig config = config_in(root);
    config.buffer_mode = GetParam().buffered;
    auto started = start_recording(config, state, svc.services);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), GetParam().message);
    // A failed start has to leave the state as it was: no child, no buffer mode, no pruning flag
    // and no start time. Anything left over could make the next start or status answer wrongly.
    EXPECT_EQ(state.child.get(), nullptr);
    EXPECT_FALSE(state.buffer_mode.get());
    EXPECT_EQ(state.buffer_rotation_stop.get(), nullptr);
    EXPECT_FALSE(state.started_at_iso.get());
}

// The two cases take the two forms of the message. A program that printed error lines has them
// quoted, and one that printed nothing is described by its exit status. Only the second asks for
// buffer mode, so it is the one where the reset of that mode is put to the test.
INSTANTIATE_TEST_SUITE_P(
    Fakes, EarlyExitTest,
    ::testing::Values(
        EarlyExitCase{
            "error", false,
            "ffmpeg:x11grab could not start: Error opening input device [x11grab] Cannot open display: ERROR 5"},
        EarlyExitCase{"silent", true,
                      "ffmpeg:x11grab exited immediately (exit status: 3). Check the log for details."}),
    [](const auto& info) { return std::string(info.param.fake); });

TEST_F(RecorderTest, ProgramThatCannotBeStartedPutsBufferModeBack) {
    test::put_fake_first_on_path("broken");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    RecordingConfig config = config_in(root);
    // Buffer mode is requested so that there is something to undo. Here the launch itself fails,
    // so the message carries the system error and not an exit status.
    config.buffer_mode = true;
    auto started = start_recording(config, state, svc.services);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to start recorder: No such file or directory (os error 2)");
    EXPECT_FALSE(state.buffer_mode.get());
    EXPECT_EQ(state.buffer_rotation_stop.get(), nullptr);
}

TEST_F(RecorderTest, ChildIgnoringQIsKilledAndTheStopStillAnswers) {
    test::put_fake_first_on_path("deaf");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    auto started = start_recording(config_in(root), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    auto pid = state.child.get()->pid();
    ASSERT_TRUE(pid);

    // The steady clock is used because a change of the system time during the wait would distort
    // the measured span.
    const auto before = std::chrono::steady_clock::now();
    auto stopped = stop_recording(state, svc.services);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["recording"], false);
    // The lower bound shows that the child was given its time to finish before it was killed. A
    // stop that killed at once would pass every other check here.
    EXPECT_GE(took, 9s);
    EXPECT_EQ(::kill(*pid, 0), -1);
}

TEST_F(RecorderTest, OverlappingStartsLaunchOneChild) {
    test::put_fake_first_on_path("quiet");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // Both threads work on the same state. The lambdas may capture by reference because both
    // results are fetched before the test returns.
    auto first = std::async(std::launch::async, [&] { return start_recording(config_in(root), state, svc.services); });
    auto second = std::async(std::launch::async, [&] { return start_recording(config_in(root), state, svc.services); });
    auto a = first.get();
    auto b = second.get();
    // Exactly one start may succeed, so two successes and two failures both fail here. The next
    // line then picks the loser: if a succeeded, the error is read from b.
    EXPECT_NE(a.has_value(), b.has_value());
    EXPECT_EQ((a ? b : a).error(), "Already recording");
}

// A capture left running by an earlier core still holds its folder: a new buffered capture
// neither clears it nor writes into it. The lock goes with the capture.
TEST_F(RecorderTest, ABufferStillCapturedIntoIsLeftAlone) {
    test::put_fake_first_on_path("quiet");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    const fs::path buffer = root / "buffer";
    fs::create_directories(buffer);
    // This file stands for the other capture's data. A start that cleared the folder before
    // checking the lock would delete it.
    std::ofstream(buffer / "segment_000.mkv") << "the orphan's";
    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    {
        // The lock lasts as long as this object, that is, to the end of the block. The start
        // inside the block must fail, and the same start after it must succeed.
        auto orphan = lock_capture_folder(buffer);
        ASSERT_TRUE(orphan) << orphan.error();
        EXPECT_TRUE(capture_holds(buffer));
        auto started = start_recording(config, state, svc.services);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "Another capture is still writing into " + buffer.string());
        EXPECT_TRUE(fs::exists(buffer / "segment_000.mkv"));
        EXPECT_EQ(state.child.get(), nullptr);
    }
    // Also shows that the refused start left no lock of its own behind.
    EXPECT_FALSE(capture_holds(buffer));
    auto started = start_recording(config, state, svc.services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(capture_holds(buffer));
    ASSERT_TRUE(stop_recording(state, svc.services));
    EXPECT_FALSE(capture_holds(buffer));
}

// The status tells a reloaded page what it cannot know itself: the recording is a buffer, and
// the automatic recorder started it. A capture that ends by itself leaves its reason and keeps
// its buffer (no more pruning) for a save until the stop.
TEST_F(RecorderTest, StatusTellsTheRecordingsKindAndWhyACaptureEndedByItself) {
    test::put_fake_first_on_path("dying");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // The fake capture ends once this file appears. Its path goes into the environment before the
    // start because a child gets its environment when it is launched.
    const fs::path dies = root / "dies";
    ::setenv("FAKE_CAPTURE_DIES", dies.c_str(), 1);
    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    auto started = start_recording(config, state, svc.services, true);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["buffer_mode"], true);
    EXPECT_EQ((*started)["auto_started"], true);
    EXPECT_TRUE((*started)["exit_reason"].is_null());
    auto during = get_recording_status(state);
    ASSERT_TRUE(during) << during.error();
    EXPECT_EQ((*during)["buffer_mode"], true);
    EXPECT_EQ((*during)["auto_started"], true);
    // A copy of the shared flag is taken while the capture runs. The state drops its own pointer
    // when the capture ends, and the test could then no longer see whether the pruning was told to
    // stop.
    StopFlag pruning = state.buffer_rotation_stop.get();
    ASSERT_NE(pruning, nullptr);

    // Opening the stream creates the file, which is all that is needed, so nothing has to be
    // written.
    std::ofstream(dies) << "";
    Json ended;
    // The last good status is kept, so after the wait ended holds the first one that said the
    // recording was over.
    ASSERT_TRUE(test::eventually([&] {
        auto status = get_recording_status(state);
        if (status) ended = *status;
        return status && (*status)["recording"] == false;
    }));
    EXPECT_EQ(ended["exit_reason"],
              "ffmpeg:x11grab stopped by itself (exit status: 1): [pulse @ 0x5581] Error reading from the audio "
              "source: Input/output error");
    EXPECT_EQ(ended["buffer_mode"], true);
    EXPECT_TRUE(pruning->load());
    EXPECT_EQ(state.buffer_rotation_stop.get(), nullptr);

    // Although it answers with an error, this stop ends the buffer: the status after it no longer
    // reports buffer mode or an automatic start.
    auto stopped = stop_recording(state, svc.services);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Not recording");
    auto idle = get_recording_status(state);
    ASSERT_TRUE(idle);
    EXPECT_EQ((*idle)["buffer_mode"], false);
    EXPECT_EQ((*idle)["auto_started"], false);

    // A new start must not inherit the reason, the buffer mode or the automatic mark of the
    // capture before it.
    test::put_fake_first_on_path("quiet");
    auto again = start_recording(config_in(root), state, svc.services);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE((*again)["exit_reason"].is_null());
    EXPECT_EQ((*again)["buffer_mode"], false);
    EXPECT_EQ((*again)["auto_started"], false);
}

// A buffer folder the capture cannot write is said as such before anything starts.
TEST_F(RecorderTest, ABufferFolderThatCannotBeWrittenIsSaidBeforeTheStart) {
    test::put_fake_first_on_path("quiet");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // A read-only mount refuses writes even to root, which permission bits would not. Mounting
    // needs rights that not every machine grants, so the test is skipped with the reason when it
    // fails.
    testing::TmpfsMount read_only(root / "buffer", "1m", true);
    if (!read_only.ok()) GTEST_SKIP() << read_only.why_not();
    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    auto started = start_recording(config, state, svc.services);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "The recording folder " + (root / "buffer").string() +
                                   " cannot be written to (Read-only file system (os error 30)). Make it writable, or "
                                   "choose another recordings folder.");
    EXPECT_EQ(state.child.get(), nullptr);
    EXPECT_FALSE(state.buffer_mode.get());
}

// A buffer folder removed under a running capture: the capture's end says the folder is gone,
// not what ffmpeg made of its file.
TEST_F(RecorderTest, ACaptureWhoseFolderWasRemovedSaysTheFolderIsGone) {
    test::put_fake_first_on_path("dying");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    // The trigger lies beside the buffer folder and not in it, so it can still be created after
    // that folder has been removed.
    const fs::path dies = root / "dies";
    ::setenv("FAKE_CAPTURE_DIES", dies.c_str(), 1);
    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    auto started = start_recording(config, state, svc.services);
    ASSERT_TRUE(started) << started.error();
    // On Linux a process keeps its open files when their folder is removed, so the removal alone
    // need not end the capture. The trigger file does that.
    fs::remove_all(root / "buffer");
    std::ofstream(dies) << "";
    Json ended;
    ASSERT_TRUE(test::eventually([&] {
        auto status = get_recording_status(state);
        if (status) ended = *status;
        return status && (*status)["recording"] == false;
    }));
    EXPECT_EQ(ended["exit_reason"], "ffmpeg:x11grab stopped by itself (exit status: 1): The recording folder " +
                                        (root / "buffer").string() +
                                        " is gone: it was removed, or the drive that held it is no longer there. "
                                        "Start again to record into a new one, or choose another recordings folder.");
}

TEST_F(RecorderTest, BufferedStartClearsTheBufferAndPrunesOldSegments) {
    test::put_fake_first_on_path("quiet");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    const fs::path buffer = root / "buffer";
    // A subfolder and an upper-case file name check the limits of the clearing: the folder stays,
    // and the file goes despite its capitals.
    fs::create_directories(buffer / "old");
    for (const char* name : {"segment_000.mkv", "SEGMENTS.FFCONCAT", "recording.tarvio.json"})
        std::ofstream(buffer / name) << "x";

    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    config.buffer_retention_secs = 30;
    // Stands for the pruning task of an earlier buffer. The start puts a new flag in the state and
    // has to raise this one first, or the old task would go on deleting with its own retention.
    auto earlier_task = std::make_shared<std::atomic<bool>>(false);
    state.buffer_rotation_stop.set(earlier_task);
    auto started = start_recording(config, state, svc.services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(earlier_task->load());  // the earlier pruning task was told to stop
    EXPECT_EQ((*started)["session_dir"], buffer.string());
    EXPECT_FALSE(fs::exists(buffer / "segment_000.mkv"));
    EXPECT_FALSE(fs::exists(buffer / "SEGMENTS.FFCONCAT"));
    EXPECT_TRUE(fs::exists(buffer / "old"));
    EXPECT_TRUE(state.buffer_mode.get());
    ASSERT_NE(state.buffer_rotation_stop.get(), nullptr);

    // The file is written first and dated back afterwards, because writing would set its
    // modification time to now again.
    auto age = [&](const char* name, int seconds) {
        std::ofstream(buffer / name) << "x";
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - seconds;
        utimbuf times{when, when};
        ::utime((buffer / name).c_str(), &times);
    };
    // With a retention of 30 seconds, the segment aged 120 seconds is due for removal and the one
    // aged 5 seconds is not.
    age("segment_001.mkv", 120);
    age("segment_002.mkv", 5);
    // Pruning runs at intervals, so the wait covers one full period and ten seconds to spare.
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(buffer / "segment_001.mkv"); }, kBufferPrunePeriod + 10s));
    EXPECT_TRUE(fs::exists(buffer / "segment_002.mkv"));

    // The stop clears the flag from the state, so it is fetched beforehand to see that it was
    // raised.
    StopFlag flag = state.buffer_rotation_stop.get();
    (void)stop_recording(state, svc.services);
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(state.buffer_mode.get());
}

TEST_F(RecorderTest, GsrReplayModeSavesARealClipAndStopsOnSigint) {
    test::put_fake_first_on_path("gsr");
    // The fake writes the arguments it was given into this file, one per line, which is why the
    // expected text below is joined with line breaks.
    const fs::path args_file = root / "args.txt";
    ::setenv("FAKE_GSR_ARGS", args_file.c_str(), 1);
    RecordingConfig config = config_in(root);
    config.buffer_mode = true;
    config.buffer_retention_secs = 90;
    auto started = start_recording(config, state, svc.services);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["backend"], "gpu-screen-recorder");
    EXPECT_EQ((*started)["segmented"], false);
    EXPECT_TRUE((*started)["file_path"].is_null());
    EXPECT_TRUE(gsr_replay_active(state));

    const std::string buffer = (root / "buffer").string();
    const std::string args = read_file(args_file);
    // In replay mode the output is the buffer folder and not a file, and the 90 seconds of
    // retention are passed on as the replay length.
    EXPECT_NE(args.find("-o\n" + buffer + "\n-c\nmkv\n-r\n90\n"), std::string::npos) << args;

    auto saved = save_gsr_replay(state, 20s);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->parent_path().string(), buffer);
    // Only a video stream is expected, since this configuration names no audio source.
    EXPECT_EQ(codecs_of(saved->string()), "h264\n");

    auto stopped = stop_recording(state, svc.services);
    ASSERT_TRUE(stopped) << stopped.error();
    // Replay mode has no file of its own until a clip is saved, so the stop answers with the clip
    // saved last.
    EXPECT_EQ((*stopped)["file_path"], saved->string());
    EXPECT_FALSE(gsr_replay_active(state));
}

TEST_F(RecorderTest, GsrOrdinaryRecordingWritesCaptureMp4) {
    test::put_fake_first_on_path("gsr");
    auto started = start_recording(config_in(root), state, svc.services);
    ASSERT_TRUE(started) << started.error();
    const std::string dir = (*started)["session_dir"];
    // Unlike the segmented and replay modes, this one writes a single file whose name is known
    // from the start, so the path is already in the first answer.
    EXPECT_EQ((*started)["file_path"], dir + "/capture.mp4");
    EXPECT_EQ((*started)["segmented"], false);
    EXPECT_FALSE(gsr_replay_active(state));
    auto stopped = stop_recording(state, svc.services);  // SIGINT ends the fake at once
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["file_path"], dir + "/capture.mp4");
}

TEST(RecorderStop, StopWithNothingRecordingStillEndsThePruningAndBufferMode) {
    RecorderState state;
    Services svc;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The state is filled by hand with a pruning flag and buffer mode but no child, as it can be
    // after a capture that ended by itself.
    state.buffer_rotation_stop.set(flag);
    state.buffer_mode.set(true);
    auto stopped = stop_recording(state, svc.services);
    // The error means only that no capture was running. The cleanup checked below has to happen
    // all the same.
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Not recording");
    EXPECT_TRUE(flag->load());
    EXPECT_FALSE(state.buffer_mode.get());
    EXPECT_EQ(state.buffer_rotation_stop.get(), nullptr);
}

TEST(RecorderStatus, IdleStatusHasEveryKey) {
    RecorderState state;
    auto status = get_recording_status(state);
    ASSERT_TRUE(status);
    // Comparing the whole text fixes the names, their order and the empty values: the segment
    // count is 0, while the duration and the paths are null.
    EXPECT_EQ(
        status->dump(),
        R"({"recording":false,"file_path":null,"session_dir":null,"segment_count":0,"segmented":false,"duration_secs":null,"backend":null,"buffer_mode":false,"auto_started":false,"exit_reason":null})");
}

TEST(RecorderStatus, EarlyExitLinesPickTheFirstTwoMentioningError) {
    // Upper and lower case count alike, "b" is passed over, and "d Error" is left out because two
    // lines have been found. The two are joined with a space.
    EXPECT_EQ(early_exit_error_lines({"a ERROR", "b", "c error", "d Error"}), "a ERROR c error");
    // Without a matching line the result is empty. The silent case above shows the message that is
    // then given, with the exit status.
    EXPECT_EQ(early_exit_error_lines({"nothing", "here"}), "");
}

}  // namespace
}  // namespace tarvio::record
