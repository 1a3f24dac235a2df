/*
 * Checks how the recorder finds out what can be captured, in four steps from plain text to a live
 * desktop. The parsers are given literal or fixture text; then run_command_capture is held to its
 * exact failure messages; then whole catalogues and the region picker run against scripted
 * programs; last, a catalogue is built from a real Xvfb and PulseAudio. A lister's output passes
 * through its parser into the catalogue and from there into JSON, while a lister that fails
 * becomes a warning. The tests steer the code through the process environment, so each guard on
 * PATH, DISPLAY or the session type must be in place before the call it is meant for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "commands/record/capture_args.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/capture_sources.hpp"
#include "common/desktop.hpp"
#include "common/eventually.hpp"
#include "common/temp_dir.hpp"
#include "record/fixtures/capture/capture_env.hpp"
#include "support/program_path.hpp"

using capture_test::FakeBin;
using capture_test::fixture;
using capture_test::ScopedEnv;
using namespace tarvio::record;
using tarvio::Json;
using namespace std::chrono_literals;
using tarvio::test::eventually;

namespace {

// The stream is not checked: a fixture that cannot be opened reads as an empty string and shows up
// as a mismatch in the comparison that follows.
std::string read_fixture(const std::string& name) {
    std::ifstream in(fixture(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The kind is not held here, because each parser's list has a single kind and expect_sources takes
// it once for the whole list.
struct Expected {
    std::string id, label, note;
};

// Order counts, since entries are compared by index. The size is asserted first so that the loop
// cannot read past the end of expected; that assertion leaves only this helper, and the calling
// test runs on.
void expect_sources(const std::vector<RecordingVideoSource>& got, RecordingVideoSourceKind kind,
                    const std::vector<Expected>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].label, expected[i].label);
        EXPECT_EQ(got[i].note, expected[i].note);
        EXPECT_EQ(got[i].kind, kind);
    }
}

constexpr const char* kFallbackWarning =
    "Using the ffmpeg X11 fallback. On Wayland this often results in black frames.";

// The physical sizes after the slashes are dropped: 2560/597x1440/336+0+0 becomes the id
// 2560x1440+0+0 and the note 2560x1440. HDMI-1, at x offset -1920, and the short line are both
// left out, and mixed line endings make no difference.
TEST(SourceParsers, XrandrMonitors) {
    auto monitors = parse_xrandr_monitors(
        "Monitors: 3\r\n 0: +*DP-1 2560/597x1440/336+0+0  DP-1\r\n 1: +HDMI-1 1920/527x1080/296+-1920+0  HDMI-1\n"
        " 2: +VGA 1024x768/200+0+1440  VGA\n 3: short line\n 4: +screen 1280/339x720/190+2560+0  screen");
    expect_sources(monitors, RecordingVideoSourceKind::Monitor,
                   {{"2560x1440+0+0", "Display DP-1", "2560x1440"},
                    {"1024x768+0+1440", "Display VGA", "1024x768"},
                    {"1280x720+2560+0", "Display screen", "1280x720"}});
    // The count line is never a monitor, even when it looks like one.
    EXPECT_TRUE(parse_xrandr_monitors(" 0: +*DP-1 2560/597x1440/336+0+0  DP-1").empty());
}

// Ids are decimal, though xwininfo prints hexadecimal: 2097300 is 0x200094. The first window's
// name itself looks like a geometry, yet its note must be 200x150. The expected order follows the
// bytes of the label, so "B" comes before "a", and two windows that share a name both stay.
TEST(SourceParsers, X11WindowsTakeGeometryAfterTheName) {
    expect_sources(parse_x11_windows(read_fixture("xwininfo_tree.txt")), RecordingVideoSourceKind::Window,
                   {{"2097300", "1920x1080+0+0 notes", "200x150"},
                    {"2097400", "B", "40x40"},
                    {"2097500", "a", "1280x720"},
                    {"2097196", "b", "300x100"},
                    {"2097800", "b", "640x480"}});
}

// These windows are identified by their place on the screen, not by a window number. A negative
// offset keeps its own sign with no plus before it, as in 40x40-10+20.
TEST(SourceParsers, HyprlandWindowsLabelledAndSorted) {
    std::vector<std::string> warnings;
    expect_sources(parse_hyprland_windows(read_fixture("hyprctl_clients.json"), warnings),
                   RecordingVideoSourceKind::Window,
                   {{"100x100+5+5", "Alpha", "100x100"},
                    {"800x600+1920+0", "Notes (editor)", "800x600"},
                    {"640x480+0+0", "term", "640x480"},
                    {"40x40-10+20", "term", "40x40"}});
    EXPECT_TRUE(warnings.empty());

    // Valid JSON that is not a list gives no windows and no warning; only text that fails to parse
    // adds one. The same vector goes through all three calls, so the final count of one also shows
    // that the earlier calls added nothing.
    EXPECT_TRUE(parse_hyprland_windows(R"j({"not": "a list"})j", warnings).empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(parse_hyprland_windows("hyprctl: no instance", warnings).empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Failed to parse hyprctl window list: ")) << warnings[0];
}

TEST(SourceParsers, GsrListsAndPulseSources) {
    // A line without a bar is dropped, but " | " counts as an entry whose trimmed fields are
    // empty, which gives the bare label "Display ".
    expect_sources(parse_gsr_monitors("DP-1|2560x1440\nno bar\n | \n"), RecordingVideoSourceKind::Monitor,
                   {{"DP-1", "Display DP-1", "2560x1440"}, {"", "Display ", ""}});

    // Only the first bar separates id from label, so default_output|Out|x keeps "Out|x" as its
    // label. The ids default_input and default_output are what mark an entry as default.
    auto devices = parse_gsr_audio_devices("alsa.mic | Mic\ndefault_input|Default input\ndefault_output|Out|x\nnone\n");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].id, "alsa.mic");
    EXPECT_EQ(devices[0].label, "Mic");
    EXPECT_FALSE(devices[0].is_default);
    EXPECT_TRUE(devices[1].is_default);
    EXPECT_EQ(devices[2].label, "Out|x");
    EXPECT_TRUE(devices[2].is_default);

    // A later Default Sink line replaces an earlier one: "old" gives way to "spk", which is
    // trimmed and turned into the name of its monitor, spk.monitor.
    auto defaults = parse_pulse_defaults("Default Sink: old\n  Default Sink:  spk \nDefault Source: mic\nDefault\n");
    EXPECT_EQ(defaults.output_monitor, "spk.monitor");
    EXPECT_EQ(defaults.input, "mic");
    EXPECT_FALSE(parse_pulse_defaults("Server Name: pulseaudio\n").output_monitor.has_value());

    // The id is the second tab-separated column, so "plain" is dropped and five of the six lines
    // remain. The ending ".monitor" decides the label: ".monitor" alone is system audio, while
    // "monitor" without the dot is an input.
    auto sources = parse_pactl_sources(
        "0\tspk.monitor\tm\n1\tmic\n2\t.monitor\tx\nplain\n3\talsa_output.x.monitor\n4\tmonitor\n", defaults);
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources[0].label, "spk.monitor (system audio)");
    EXPECT_TRUE(sources[0].is_default);
    EXPECT_EQ(sources[1].label, "mic (input)");
    EXPECT_TRUE(sources[1].is_default);
    EXPECT_EQ(sources[2].label, ".monitor (system audio)");
    EXPECT_EQ(sources[3].label, "alsa_output.x.monitor (system audio)");
    EXPECT_FALSE(sources[3].is_default);
    EXPECT_EQ(sources[4].label, "monitor (input)");
}

TEST(RunCommandCapture, FailureTexts) {
    FakeBin bin;
    // From here PATH holds the fakes alone, so the scripts keep to shell builtins or full paths.
    ScopedEnv path("PATH", bin.dir().string());
    bin.script("ok", "printf 'a\\377b\\n'; echo ignored >&2");
    bin.script("loud", "echo '  stdout text '; echo '  it broke  ' >&2; exit 1");
    bin.script("quiet", "echo ' out only '; exit 2");
    bin.script("silent", "exit 3");
    bin.script("killed", "kill -9 $$");
    // With exec the sleep takes over the shell's own process, so ending that process leaves no
    // child behind holding the output pipe.
    bin.script("hang", "exec /bin/sleep 30");

    // Octal 377 is the byte FF, which is not valid UTF-8 and comes back as the replacement
    // character EF BF BD. The expected literal is split because a "b" straight after \xBD would be
    // read as another hex digit. On success stderr is left out.
    EXPECT_EQ(run_command_capture("ok", {}),
              "a\xEF\xBF\xBD"
              "b\n");
    struct Case {
        const char* program;
        const char* message;
    };
    // The message takes trimmed stderr first, then trimmed stdout, and names the exit status or
    // signal only when both are empty.
    const Case cases[] = {
        {"missing", "Failed to run missing: No such file or directory (os error 2)"},
        {"loud", "loud failed: it broke"},
        {"quiet", "quiet failed: out only"},
        {"silent", "silent exited with status exit status: 3"},
        {"killed", "killed exited with status signal: 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        auto output = run_command_capture(c.program, {});
        ASSERT_FALSE(output.has_value()) << c.program;
        EXPECT_EQ(output.error(), c.message);
    }
    // Five seconds is well above the 200 ms limit, for slow machines, and well below the 30
    // seconds of sleep, so passing means the program was cut short.
    auto started = std::chrono::steady_clock::now();
    auto hung = run_command_capture("hang", {}, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error(), "hang failed: did not finish within 200 ms");
    EXPECT_EQ(kListerTimeout, 5s);
}

class CatalogueTest : public ::testing::Test {
protected:
    // The order of these members matters: path_ is built from bin_, and since members are
    // destroyed in reverse, PATH is restored before the directory's owner goes. A program that a
    // test does not script is missing, whatever the machine has installed.
    FakeBin bin_;
    ScopedEnv path_{"PATH", bin_.dir().string()};
    ScopedEnv session_{"XDG_SESSION_TYPE", "x11"};
};

TEST_F(CatalogueTest, FfmpegWithBrokenListersStillAnswersWithWarnings) {
    bin_.script("ffmpeg", "exit 0");
    bin_.script("xrandr", "echo \"Can't open display\" >&2; exit 1");
    // The shell is named by its full path because PATH has no sh, and "$@" hands the fixture the
    // arguments that pactl was called with.
    bin_.script("pactl", "/bin/sh '" + fixture("fake-pactl.sh").string() + "' \"$@\"");
    auto catalog = build_recording_source_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_EQ(catalog->backend, "ffmpeg:x11grab");
    EXPECT_EQ(catalog->session_type, "x11");
    // Broken listers do not fail the catalogue. xwininfo was never scripted, so it is reported as
    // not found, after xrandr's own error and before the general warnings.
    EXPECT_EQ(catalog->warnings,
              (std::vector<std::string>{"xrandr failed: Can't open display",
                                        "Failed to run xwininfo: No such file or directory (os error 2)",
                                        kFallbackWarning, "No capture targets were discovered."}));
    Json json = to_json(*catalog);
    EXPECT_EQ(json["video_sources"], Json::array());
    // The source with an empty id is still listed, but only the two defaults are recommended.
    const Json expected_audio = Json::parse(
        R"j([{"id":"spk.monitor","label":"spk.monitor (system audio)","is_default":true},)j"
        R"j({"id":"mic","label":"mic (input)","is_default":true},{"id":"","label":" (input)","is_default":false}])j");
    EXPECT_EQ(json["audio_sources"], expected_audio);
    EXPECT_TRUE(json["recommended_video_source_kind"].is_null());
    EXPECT_TRUE(json["recommended_video_source_id"].is_null());
    EXPECT_EQ(json["recommended_audio_source_ids"], Json::parse(R"j(["spk.monitor","mic"])j"));
    EXPECT_FALSE(catalog->supports_region_picker);
}

// Without a microphone the default input is the output's monitor: it is recommended once.
TEST_F(CatalogueTest, FfmpegRecommendsAMonitorThatIsAlsoTheDefaultInputOnce) {
    bin_.script("ffmpeg", "exit 0");
    // Both defaults lead to one id: the sink spk becomes spk.monitor, and the default source
    // already is spk.monitor.
    bin_.script("pactl",
                "case \"$1\" in list) printf '0\\tspk.monitor\\tm.c\\ts16le 2ch 44100Hz\\tIDLE\\n' ;; "
                "info) printf 'Default Sink: spk\\nDefault Source: spk.monitor\\n' ;; *) exit 1 ;; esac");
    auto catalog = build_recording_source_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_EQ(catalog->recommended_audio_source_ids, std::vector<std::string>{"spk.monitor"});
}

TEST_F(CatalogueTest, GsrOnWaylandPutsThePortalFirstAndRecommendsTheFirstMonitor) {
    // The capital letter is deliberate input: the catalogue must report the session as "wayland".
    // This guard covers the fixture's x11 until the test ends.
    ScopedEnv session("XDG_SESSION_TYPE", "Wayland");
    bin_.script("gpu-screen-recorder", "/bin/sh '" + fixture("fake-gsr.sh").string() + "' \"$@\"");
    bin_.printing("hyprctl", fixture("hyprctl_clients.json"));
    // Having slurp on PATH is what turns the region picker on; the ffmpeg catalogue above has none
    // and expects it off.
    bin_.script("slurp", "exit 0");
    auto catalog = build_recording_source_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    Json json = to_json(*catalog);
    EXPECT_EQ(json["backend"], "gpu-screen-recorder");
    EXPECT_EQ(json["session_type"], "wayland");
    // Seven is the portal, two monitors and the four windows of the hyprctl fixture, in that
    // order.
    ASSERT_EQ(json["video_sources"].size(), 7u);
    EXPECT_EQ(
        json["video_sources"][0].dump(),
        R"j({"id":"portal","label":"Ask each time (system picker)","kind":"portal","note":"Choose a window, display, or shared area when recording starts."})j");
    EXPECT_EQ(json["video_sources"][1].dump(),
              R"j({"id":"DP-1","label":"Display DP-1","kind":"monitor","note":"2560x1440"})j");
    EXPECT_EQ(json["video_sources"][2]["id"], "HDMI-A-1");
    EXPECT_EQ(json["video_sources"][3].dump(),
              R"j({"id":"100x100+5+5","label":"Alpha","kind":"window","note":"100x100"})j");
    EXPECT_EQ(json["video_sources"][4]["label"], "Notes (editor)");
    // The portal stands first in the list, yet a listed monitor is preferred over it as the
    // recommendation.
    EXPECT_EQ(json["recommended_video_source_kind"], "monitor");
    EXPECT_EQ(json["recommended_video_source_id"], "DP-1");
    EXPECT_EQ(json["recommended_audio_source_ids"], Json::parse(R"j(["default_output","default_input"])j"));
    EXPECT_EQ(json["audio_sources"][0].dump(), R"j({"id":"alsa_input.usb","label":"USB Mic","is_default":false})j");
    EXPECT_EQ(json["warnings"], Json::array());
    EXPECT_TRUE(json["supports_region_picker"].get<bool>());
    // Key order of the answer.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"backend", "session_type", "video_sources", "audio_sources",
                                              "supports_region_picker", "warnings", "recommended_video_source_kind",
                                              "recommended_video_source_id", "recommended_audio_source_ids"}));
}

TEST_F(CatalogueTest, GsrOnWaylandWithNothingListedRecommendsThePortal) {
    ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    bin_.script("gpu-screen-recorder", "echo 'no monitors' >&2; exit 1");
    auto catalog = build_recording_source_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    EXPECT_EQ(catalog->recommended_video_source_kind, RecordingVideoSourceKind::Portal);
    EXPECT_EQ(catalog->recommended_video_source_id, "portal");
    // hyprctl missing adds nothing; the two gpu-screen-recorder runs each warn.
    EXPECT_EQ(catalog->warnings, (std::vector<std::string>{"gpu-screen-recorder failed: no monitors",
                                                           "gpu-screen-recorder failed: no monitors"}));
    EXPECT_TRUE(catalog->recommended_audio_source_ids.empty());
}

TEST_F(CatalogueTest, GsrOnX11ListsXwininfoWindowsWithoutPortal) {
    bin_.script("gpu-screen-recorder", "/bin/sh '" + fixture("fake-gsr.sh").string() + "' \"$@\"");
    bin_.printing("xwininfo", fixture("xwininfo_tree.txt"));
    auto catalog = build_recording_source_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    // Two monitors and the five windows of the xwininfo fixture, so index 2 is the first window.
    // No portal entry is added on X11.
    ASSERT_EQ(catalog->video_sources.size(), 7u);
    EXPECT_EQ(catalog->video_sources[0].id, "DP-1");
    EXPECT_EQ(catalog->video_sources[2].id, "2097300");
    EXPECT_TRUE(catalog->warnings.empty());
}

TEST_F(CatalogueTest, NoBackendFailsTheCommand) {
    ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(get_recording_sources().error(),
              "Wayland recording needs gpu-screen-recorder to avoid black captures. Install gpu-screen-recorder and "
              "try again.");
}

TEST_F(CatalogueTest, RegionPicker) {
    // This must come before the loop, which leaves a slurp script in the fake directory for the
    // rest of the test.
    EXPECT_EQ(pick_recording_region().error(), "Region picking needs slurp to be installed.");
    struct Case {
        const char* body;
        std::optional<std::string> region;
        const char* error;
    };
    // The first script exits with 9 unless it gets the expected format argument, so that row
    // checks the command line as well. Output is trimmed but its form is not checked: "not a
    // region" is passed on as it stands. A row without a region is one that must fail with the
    // given error.
    const Case cases[] = {
        {"[ \"$1 $2\" = '-f %wx%h+%x+%y' ] || exit 9; printf '  640x480+10+20\\n'", "640x480+10+20", ""},
        {"printf 'not a region\\n'", "not a region", ""},
        {"printf '  \\n'", std::nullopt, "No region was selected."},
        {"echo 'selection cancelled' >&2; exit 1", std::nullopt, "slurp failed: selection cancelled"},
        {"exit 1", std::nullopt, "slurp exited with status exit status: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        bin_.script("slurp", c.body);
        auto picked = pick_recording_region();
        if (c.region) {
            ASSERT_TRUE(picked.has_value()) << picked.error();
            EXPECT_EQ(*picked, Json(*c.region));
        } else {
            ASSERT_FALSE(picked.has_value());
            EXPECT_EQ(picked.error(), c.error);
        }
    }
}

// A real X server and sound server, as a user's desktop has them.
class RealDesktopTest : public ::testing::Test {
protected:
    // Runs once for the suite. If a program is missing, its name is kept and nothing is started;
    // dir_ then stays empty, which tells the teardown there is nothing to undo.
    static void SetUpTestSuite() {
        for (const char* program : {"Xvfb", "pulseaudio", "xrandr", "xwininfo", "pactl", "xmessage"}) {
            if (!tarvio::find_program(program)) {
                missing_ = program;
                return;
            }
        }
        dir_ = tarvio::test::fresh_temp_dir("tarvio-capture-desktop");
        xvfb_ = std::make_unique<tarvio::test::Xvfb>("1280x720x24", *tarvio::find_program("Xvfb"));
        ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
        display_ = xvfb_->display();
        std::filesystem::create_directory(dir_ / "run");
        // The XDG rules require a runtime directory that only its owner can access.
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        pulse_ = std::make_unique<tarvio::test::PulseAudio>(
            *tarvio::find_program("pulseaudio"), dir_ / "run",
            std::map<std::string, std::string>{{"HOME", dir_.string()}});
        ASSERT_TRUE(pulse_->ok()) << "PulseAudio did not start";
        // The shell puts xmessage in the background, so std::system returns at once, and $! saves
        // its process id for the teardown.
        auto window = "DISPLAY=" + display_ + " xmessage -geometry 300x100+10+20 hello >/dev/null 2>&1 & echo $! > '" +
                      (dir_ / "window.pid").string() + "'";
        ASSERT_EQ(std::system(window.c_str()), 0);
    }

    void SetUp() override {
        if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not installed";
    }

    static void TearDownTestSuite() {
        if (dir_.empty()) return;
        std::ifstream in(dir_ / "window.pid");
        pid_t window = 0;
        // The check for a positive id matters: kill with zero or a negative number would signal a
        // whole process group. Signal 0 delivers nothing and fails once the process is gone, which
        // ends the wait.
        if (in >> window && window > 0 && ::kill(window, SIGTERM) == 0) {
            eventually([&] { return ::kill(window, 0) != 0; }, 5s);
        }
        // Both servers are stopped before the directory is removed, since PulseAudio's runtime
        // files live in it. The error code keeps a failed removal from throwing.
        pulse_.reset();
        xvfb_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Waits until xwininfo shows the test window (it maps asynchronously).
    static void wait_for_window() {
        // Runs xwininfo in the current environment, so the caller must have set DISPLAY and PATH
        // first. A timeout is not reported here; the test's own search for the window fails
        // instead.
        eventually(
            [] {
                std::vector<std::string> warnings;
                for (const auto& w : list_x11_window_sources(warnings)) {
                    if (w.label == "xmessage") return true;
                }
                return false;
            },
            5s);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the servers have
    // to last for the whole suite.
    static inline std::unique_ptr<tarvio::test::Xvfb> xvfb_;
    static inline std::unique_ptr<tarvio::test::PulseAudio> pulse_;
    static inline std::filesystem::path dir_;
    static inline std::string display_;
    static inline std::string missing_;
};

TEST_F(RealDesktopTest, FfmpegCatalogueFromXvfbAndPulseAudio) {
    ScopedEnv display("DISPLAY", display_);
    ScopedEnv session("XDG_SESSION_TYPE", "x11");
    // The same directory the private PulseAudio was started with, so that pactl reaches that
    // server and not the user's own.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_ / "run").string());
    ScopedEnv home("HOME", dir_.string());
    ScopedEnv path("PATH", "/usr/bin:/bin");
    wait_for_window();

    auto answer = get_recording_sources();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const Json& json = *answer;
    EXPECT_EQ(json["backend"], "ffmpeg:x11grab");
    EXPECT_EQ(json["session_type"], "x11");
    ASSERT_FALSE(json["video_sources"].empty());
    EXPECT_EQ(json["video_sources"][0].dump(),
              R"j({"id":"1280x720+0+0","label":"Display screen","kind":"monitor","note":"1280x720"})j");
    EXPECT_EQ(json["recommended_video_source_kind"], "monitor");
    EXPECT_EQ(json["recommended_video_source_id"], "1280x720+0+0");

    bool saw_window = false;
    for (const auto& source : json["video_sources"]) {
        if (source["kind"] != "window") continue;
        auto region_note = source["note"].get<std::string>();
        // A note such as 300x100 is cut at the x into 300 and 100; a listed window must measure at
        // least 40 each way.
        auto x_at = region_note.find('x');
        EXPECT_GE(std::stoul(region_note.substr(0, x_at)), 40u);
        EXPECT_GE(std::stoul(region_note.substr(x_at + 1)), 40u);
        if (source["label"] == "xmessage") saw_window = true;
    }
    EXPECT_TRUE(saw_window) << json.dump();

    std::vector<std::string> audio_ids;
    for (const auto& source : json["audio_sources"]) audio_ids.push_back(source["id"]);
    // The audio sources are searched by id, so their order in the list is left open; only the
    // recommendation must begin with the output's monitor.
    EXPECT_NE(std::find(audio_ids.begin(), audio_ids.end(), "spk.monitor"), audio_ids.end()) << json.dump();
    EXPECT_NE(std::find(audio_ids.begin(), audio_ids.end(), "sine"), audio_ids.end()) << json.dump();
    ASSERT_FALSE(json["recommended_audio_source_ids"].empty());
    EXPECT_EQ(json["recommended_audio_source_ids"][0], "spk.monitor");
    EXPECT_EQ(json["warnings"], Json::array({kFallbackWarning}));
    // Whether slurp is installed depends on the machine, so the expected value is looked up under
    // the same PATH.
    EXPECT_EQ(json["supports_region_picker"], tarvio::record::command_exists("slurp"));

    // The default target of a capture without an id is the same screen.
    EXPECT_EQ(resolve_video_source(RecorderBackend::Ffmpeg, RecordingConfig{}), "1280x720+0+0");
}

}  // namespace
