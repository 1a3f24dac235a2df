// The core's side of the command contract (apps/desktop/contract/commands.json): every command
// runs through the real dispatcher on a private profile, and each answer must hold every field
// the contract requires, with its type, and no field the contract does not name. Every field the
// contract names must turn up in some answer, so the page's types name nothing the core never sends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <variant>

#include "commands/game_process/process_status.hpp"
#include "commands/record/sidecar.hpp"
#include "commands/sources/segment_events.hpp"
#include "command_table_queries.hpp"
#include "common/eventually.hpp"
#include "contract_schema.hpp"
#include "lib/dispatch.hpp"
#include "lib_test_env.hpp"
#include "record/fixtures/capture/capture_env.hpp"
#include "record/fixtures/library/media_fixtures.hpp"
#include "record/test_recorder_env.hpp"
#include "support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvio::Json;
using tarvio::Reply;

// The names of the definitions a schema reaches through $ref, into `names`.
void reached_definitions(const tarvio::test::CommandContract& contract, const Json& schema,
                         std::set<std::string>& names) {
    // Arrays and objects are walked in full, so a $ref nested under properties, items or
    // alternatives is found too. The set also marks what was visited: a definition is entered only
    // when its name is new, so definitions that refer to themselves or to each other still end the
    // recursion.
    if (schema.is_object()) {
        if (schema.contains("$ref")) {
            const std::string ref = schema.at("$ref");
            // Keeps what follows the last slash: "#/definitions/RecordingStatus" gives
            // "RecordingStatus".
            const std::string name = ref.substr(ref.rfind('/') + 1);
            if (names.insert(name).second) reached_definitions(contract, contract.definitions().at(name), names);
        }
        // The "$ref" value itself is a string, which neither branch enters, so walking over it
        // again here costs nothing.
        for (const auto& [key, value] : schema.items()) reached_definitions(contract, value, names);
    } else if (schema.is_array()) {
        for (const Json& value : schema) reached_definitions(contract, value, names);
    }
}

// The events the core itself sends (the host sends the others).
const char* const CORE_EVENTS[] = {"game-process-changed", "session-segment-started", "session-segment-ended"};

// Each name in the contract must be known to the dispatcher's table, and the fixed count notices a
// command dropped from the contract. A new command needs its contract entry and a higher number
// here.
TEST(Contract, DescribesEachCommandOfTheTableAndNoOther) {
    tarvio::test::CommandContract contract;
    EXPECT_EQ(contract.commands().size(), 31u);
    for (const auto& [name, entry] : contract.commands().items()) {
        EXPECT_TRUE(tarvio::is_known_command(name)) << name;
        EXPECT_TRUE(entry.contains("args") && entry.contains("answer")) << name;
    }
}

// Each example is checked through a $ref to its own definition, the same way a command's answer
// refers to it. A definition without examples is passed over.
TEST(Contract, ItsExamplesFitTheirDefinitions) {
    tarvio::test::CommandContract contract;
    int examples = 0;
    for (const auto& [name, definition] : contract.definitions().items()) {
        for (const Json& example : definition.value("examples", Json::array())) {
            ++examples;
            for (const auto& fault : contract.check(Json{{"$ref", "#/definitions/" + name}}, example, name))
                ADD_FAILURE() << fault;
        }
    }
    // Keeps the test from passing on an empty loop, should the examples go missing or move to
    // another key.
    EXPECT_GE(examples, 5);
}

// The checker itself: each kind of fault it must find, on a status the core could send.
TEST(Contract, TheCheckerFindsEachKindOfFault) {
    tarvio::test::CommandContract contract;
    // The sample comes from the contract's own examples, so it follows the contract when a field
    // is added to the status.
    const Json schema = contract.answer_of("get_recording_status");
    const Json good = contract.definitions().at("RecordingStatus").at("examples").at(0);
    // The untouched sample must have no fault, or the single fault counted in each case below
    // could come from the sample and not from the change.
    ASSERT_TRUE(contract.check(schema, good, "status").empty());
    struct Case {
        const char* what;
        // Edits a copy of the good status in place, one change for each case.
        std::function<void(Json&)> change;
        // Only a part of the message, since it is looked up with find: "got number" is enough for
        // the fraction 1.5.
        const char* fault;
    };
    const Case cases[] = {
        {"a field lost", [](Json& v) { v.erase("exit_reason"); }, "status: missing field \"exit_reason\""},
        {"a field added", [](Json& v) { v["paused"] = false; }, "status: field \"paused\" is not in the contract"},
        {"a wrong type", [](Json& v) { v["segment_count"] = "1"; }, "status.segment_count: expected \"integer\""},
        {"a fraction for a count", [](Json& v) { v["segment_count"] = 1.5; }, "got number"},
        {"null where none is allowed", [](Json& v) { v["recording"] = nullptr; }, "status.recording: expected"},
    };
    for (const Case& c : cases) {
        Json value = good;
        c.change(value);
        const auto faults = contract.check(schema, value, "status");
        // One change must give exactly one fault, so the checker neither misses it nor reports it
        // twice. The fatal form also keeps faults[0] below from reading an empty list.
        ASSERT_EQ(faults.size(), 1u) << c.what;
        EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ": " << faults[0];
    }
}

// A call without its arguments is refused for the first key the contract says it requires.
TEST(Contract, TheRequiredArgumentsAreTheOnesTheCoreAsksFor) {
    tarvio::test::PrivateProfile profile;
    tarvio::test::CommandContract contract;
    tarvio::Core core;
    // Declared after the core it refers to, so it is destroyed first: its destructor finishes
    // queued commands, and those still use the core.
    tarvio::Dispatcher dispatcher{core};
    int with_required = 0;
    for (const auto& [name, entry] : contract.commands().items()) {
        const Json required = entry.at("args").value("required", Json::array());
        // A command that requires nothing would really run on an empty object, so it is left out
        // here.
        if (required.empty()) continue;
        ++with_required;
        // The callback holds this promise by reference. The wait on the future below keeps it
        // alive until the answer has come.
        std::promise<Reply> answered;
        auto reply = answered.get_future();
        ASSERT_TRUE(dispatcher.dispatch(name, Json::object(), [&](Reply r) { answered.set_value(std::move(r)); }));
        const Reply refused = reply.get();
        ASSERT_FALSE(refused) << name << " ran without its arguments";
        // The dispatcher stops at the first bad argument, so the order of "required" in the
        // contract must agree with the order in which the core reads its keys. For save_buffer the
        // text is "missing required key seconds".
        const std::string wanted = "missing required key " + required.at(0).get<std::string>();
        EXPECT_NE(refused.error().find(wanted), std::string::npos) << name << ": " << refused.error();
    }
    // A lower bound, so that renaming "required" or "args" in the contract cannot turn the loop
    // into one that skips each command.
    EXPECT_GE(with_required, 15);
}

// One core, one dispatcher and one contract object serve the whole session, because later steps
// use what earlier ones left behind and the contract object remembers which fields it has seen.
// The helpers below are steps of a single test, which calls them in order; `answered` collects the
// commands that succeeded.
class ContractSession : public ::testing::Test {
protected:
    tarvio::test::EnvironmentGuard environment;
    tarvio::test::PrivateProfile profile;
    tarvio::test::CaptureDesktop desktop;
    capture_test::FakeBin bin;
    tarvio::test::CommandContract contract;
    tarvio::Core core;
    // Must stay below `core`: members are destroyed in reverse order, and the dispatcher finishes
    // its queued commands while it goes.
    tarvio::Dispatcher dispatcher{core};
    std::set<std::string> answered;
    // Built from `profile`, so it has to be declared after it.
    const fs::path root = profile.root() / "videos";

    void SetUp() override {
        ::setenv("PATH", (bin.dir().string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
        // Without a display server or a sound server there is nothing to capture, so the session
        // is skipped, not failed. The skip returns from here before the desktop is started.
        if (!tarvio::find_program("Xvfb") || !tarvio::find_program("pulseaudio"))
            GTEST_SKIP() << "no Xvfb or PulseAudio";
        ASSERT_TRUE(desktop.start());
        fs::create_directories(root);
    }

    // The arguments go through their text, so their numbers are what the page's JSON makes of them.
    Reply call(const std::string& name, const Json& args) {
        // The callback runs on a thread of the dispatcher and writes into this local promise;
        // waiting on the future before returning is what keeps that reference valid.
        std::promise<Reply> answered_once;
        auto reply = answered_once.get_future();
        EXPECT_TRUE(dispatcher.dispatch(name, Json::parse(args.dump()), [&](Reply r) {
            answered_once.set_value(std::move(r));
        })) << name;
        return reply.get();
    }

    // Runs one command, checks its answer against the contract and hands it back.
    Json answer(const std::string& name, Json args = Json::object()) {
        // Adds the command and its arguments to each failure reported inside this method, since
        // the same command is called several times with different arguments.
        SCOPED_TRACE(name + " " + args.dump());
        Reply reply = call(name, args);
        if (!reply) {
            ADD_FAILURE() << name << " failed: " << reply.error();
            // Null stands for a failed call, so a caller that reads fields from the result has to
            // test is_object() first.
            return nullptr;
        }
        // Only a command that succeeded counts as answered; one that failed is reported here and
        // again by the check at the end of the session.
        answered.insert(name);
        // For a bytes command the contract has no JSON to compare, so only the kind of the reply
        // is checked and the content is not handed back.
        if (contract.answers_bytes(name)) {
            EXPECT_TRUE(std::holds_alternative<tarvio::RawFile>(*reply)) << name << " answers bytes";
            return nullptr;
        }
        if (!std::holds_alternative<Json>(*reply)) {
            ADD_FAILURE() << name << " answered bytes where the contract says JSON";
            return nullptr;
        }
        const Json& value = std::get<Json>(*reply);
        // Faults are reported without stopping, so one run shows the faults of the later commands
        // as well.
        for (const auto& fault : contract.check(contract.answer_of(name), value, name)) ADD_FAILURE() << fault;
        return value;
    }

    // Events do not pass through the dispatcher, so their payloads are built by the steps and
    // compared with the schema under "events".
    void check_event(const std::string& event, const Json& payload) {
        for (const auto& fault : contract.check(contract.doc().at("events").at(event), payload, event))
            ADD_FAILURE() << fault;
    }

    // The reads come both before and after the stores, so the contract is tried with null tokens
    // on the fresh profile and with strings once both are stored.
    void tokens() {
        answer("get_stored_tokens");
        answer("get_stored_token");
        answer("store_token", {{"token", "at-1"}});
        answer("store_tokens", {{"token", "at-2"}, {"refreshToken", "rt-2"}});
        answer("get_stored_token");
        answer("get_stored_tokens");
        answer("clear_token");
    }

    void settings_and_game() {
        answer("get_settings");
        // A real process for the status to find; it outlasts the step and is killed once the
        // running state has been checked.
        auto game = tarvio::ChildProcess::spawn("/bin/sleep", {"60"});
        ASSERT_TRUE(game) << game.error();
        answer("set_game_process_path", {{"path", "/bin/sleep"}});
        const Json running = answer("get_game_process_status");
        // The object test comes first because a failed call hands back null.
        EXPECT_TRUE(running.is_object() && running["running"] == true) << running.dump();
        // Built while the process still runs, so the payload is that of a running game.
        check_event("game-process-changed", to_json(tarvio::game::game_process_status(core.settings)));
        (void)(*game)->kill();
        (*game)->wait();
        answer("is_game_process_running", {{"hint", "sleep"}});
        fs::create_directories(profile.root() / "act");
        answer("set_act_log_dir", {{"path", (profile.root() / "act").string()}});
        answer("set_act_source", {{"source", "file"}});
        answer("set_act_ws_url", {{"url", "ws://127.0.0.1:10501/ws"}});
        answer("set_active_game", {{"game", "ffxiv"}});
        answer("get_act_status");
    }

    // A real replay buffer on the private desktop: its status before, during and after.
    void capture() {
        // A small area at a low frame rate keeps the capture light. The same object goes to the
        // status and to the start, so both speak of one folder.
        const Json config{{"output_dir", root.string()},
                          {"buffer_mode", true},
                          {"video_source_id", "320x240+0+0"},
                          {"framerate", 10},
                          {"audio_sources", {"sine"}}};
        answer("get_recording_status", {{"config", config}});
        const Json started = answer("start_recording", {{"config", config}});
        EXPECT_TRUE(started.is_object() && started["recording"] == true) << started.dump();
        ASSERT_TRUE(tarvio::test::eventually(
            [&] {
                std::error_code ec;
                // On a missing file file_size returns the largest value of its type, which is
                // above 4096, so the error code has to be tested as well.
                return fs::file_size(root / "buffer" / "segment_000.mkv", ec) > 4096 && !ec;
            },
            30s));
        answer("get_recording_status");
        answer("stop_recording");
    }

    // A clip saved from a buffer of two made segments, as after a fight.
    std::string saved_clip() {
        // The capture before this left its own segments here; they go, so that the clip is made
        // from the two known ones.
        fs::remove_all(root / "buffer");
        tarvio::testing::make_video(root / "buffer" / "segment_000.mkv");
        tarvio::testing::make_video(root / "buffer" / "segment_001.mkv");
        // Set by hand because no capture runs at this point; it is put back below so the later
        // steps do not see a buffer mode that nothing serves.
        core.recorder.buffer_mode.set(true);
        // The optional keys are filled in as well, so that the metadata read back from this clip
        // later has values for them.
        const Json clip = answer("save_buffer", {{"seconds", 60},
                                                 {"label", "Boss"},
                                                 {"combatStartedAtUtc", "2026-12-17T20:00:00.000Z"},
                                                 {"combatEndedAtUtc", "2026-12-17T20:03:00.000Z"},
                                                 {"zoneId", "1234"},
                                                 {"zoneName", "The Arena"},
                                                 {"segmentOutcome", "win"},
                                                 {"segmentIndex", 3}});
        core.recorder.buffer_mode.set(false);
        // An empty string tells the test that no clip was made, and it stops there.
        return clip.is_string() ? clip.get<std::string>() : std::string();
    }

    // A plain recording whose sidecar holds every field a sidecar can hold.
    fs::path full_recording() {
        const fs::path folder = root / "recording_20261217_200000";
        tarvio::testing::make_video(folder / "recording_20261217_200000.mkv");
        tarvio::record::RecordingMeta meta;
        // The two times lie 2 seconds apart, in step with the duration of 2.0 below.
        meta.started_at_iso = "2026-12-17T20:00:00.000+00:00";
        meta.ended_at_iso = "2026-12-17T20:00:02.000+00:00";
        meta.duration_secs = 2.0;
        meta.backend = "ffmpeg:x11grab";
        meta.segment_count = 1;
        meta.combat = {"2026-12-17T20:00:00Z", "2026-12-17T20:00:02Z", "1", "Zone", "loss", 1};
        EXPECT_TRUE(tarvio::record::write_sidecar(folder, meta));
        return folder / "recording_20261217_200000.mkv";
    }

    // The clip is the input of nearly every call here, so it is never deleted; the two delete
    // commands work on the export and the remuxed file, once those exist.
    void files(const std::string& clip) {
        const fs::path recording = full_recording();
        const fs::path plain = root / "plain.mkv";
        tarvio::testing::make_video(plain);
        answer("get_recording_meta", {{"filePath", clip}});
        answer("get_recording_meta", {{"filePath", recording.string()}});
        // A recording without a sidecar is no error: the answer is null. A failed call would also
        // give null here, but answer() has then already reported it.
        EXPECT_EQ(answer("get_recording_meta", {{"filePath", plain.string()}}), nullptr);
        answer("get_recent_recordings");
        answer("get_file_metadata", {{"filePath", clip}});
        answer("get_file_metadata", {{"filePath", plain.string()}});
        answer("read_file_bytes", {{"filePath", clip}});
        answer("read_recording_file", {{"filePath", clip}});
        tarvio::test::write_file(root / "Network_1.log", "line\n");
        answer("read_text_file", {{"filePath", (root / "Network_1.log").string()}});
        const Json remuxed = answer("remux_to_mp4", {{"filePath", clip}});
        answer("transcode_for_upload", {{"inputPath", clip}, {"crf", 32}, {"maxHeight", 90}});
        const std::string exported = (root / "export.mp4").string();
        // The whole numbers 0 and 1 are sent where the core reads floating point, as a page's JSON
        // writes them.
        answer("export_clip", {{"inputUrl", clip}, {"startSecs", 0}, {"durationSecs", 1}, {"outputPath", exported}});
        answer("delete_file", {{"filePath", exported}});
        // A failed remux has been reported already and has no path to delete.
        if (remuxed.is_object()) answer("delete_recording_file", {{"filePath", remuxed["output_path"]}});
    }

    void sources() {
        answer("get_recording_sources");
        // The fake bin directory comes first in PATH, so this script is found before an installed
        // slurp and no one has to draw a region. It prints one in the width x height + x + y form.
        bin.script("slurp", "printf '64x48+10+20\\n'");
        answer("pick_recording_region");
    }

    // No fight takes place in the session, so the events are built by hand: once filled in and
    // once with default values, to try the schemas at both ends.
    void segment_events() {
        using tarvio::game::SegmentEnded;
        using tarvio::game::SegmentStarted;
        check_event("session-segment-started", to_json(SegmentStarted{"1234", "The Arena", 1797500000}));
        check_event("session-segment-started", to_json(SegmentStarted{}));
        check_event("session-segment-ended", to_json(SegmentEnded{"1234", "The Arena", 1797500100, "win", 2}));
        check_event("session-segment-ended", to_json(SegmentEnded{}));
    }
};

// The order matters: the buffer is captured before its folder is emptied for the saved clip, and
// the file commands need that clip. The closing checks come last because they look at what the
// whole session has collected.
TEST_F(ContractSession, EveryAnswerOfEveryCommandFitsTheContract) {
    tokens();
    settings_and_game();
    capture();
    const std::string clip = saved_clip();
    ASSERT_FALSE(clip.empty());
    files(clip);
    sources();
    segment_events();

    for (const auto& [name, entry] : contract.commands().items())
        EXPECT_TRUE(answered.contains(name)) << name << " was never answered";

    // Each field of each record the core sends turned up at least once.
    std::set<std::string> sent;
    // Only definitions reached from an answer or from an event of the core are held to this; those
    // used just by arguments or by the host's events are not the core's to send.
    for (const auto& [name, entry] : contract.commands().items())
        reached_definitions(contract, entry.at("answer"), sent);
    for (const char* event : CORE_EVENTS) reached_definitions(contract, contract.doc().at("events").at(event), sent);
    for (const std::string& field : contract.never_seen()) {
        // The part before the dot is the definition's name: "RecordingStatus.exit_reason" is
        // looked up as "RecordingStatus".
        if (sent.contains(field.substr(0, field.find('.'))))
            ADD_FAILURE() << field << " is in the contract but the core never sent it";
    }
}

}  // namespace
