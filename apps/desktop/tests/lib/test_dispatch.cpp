/*
 * Sends commands through the real dispatcher on a private profile and checks which names it takes,
 * how it reports bad arguments, and on which thread and in what order commands run. The fixture
 * turns the callback style into a plain call by waiting on a promise that the callback fills. The
 * threading tests block a callback on purpose, which holds the thread it runs on, and then watch
 * which other commands still answer. Callbacks refer to locals of the test, so each test waits for
 * its answers, or for the dispatcher's end, before those locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "command_table_queries.hpp"
#include "common/eventually.hpp"
#include "lib/dispatch.hpp"
#include "lib_test_env.hpp"

namespace {

using tarvio::Json;
using tarvio::Reply;

// Written out by hand and not read from the table, so a command renamed or dropped there fails
// here.
const char* const ALL_COMMANDS[] = {"store_token",
                                    "store_tokens",
                                    "get_stored_token",
                                    "get_stored_tokens",
                                    "clear_token",
                                    "get_recording_status",
                                    "start_recording",
                                    "stop_recording",
                                    "save_buffer",
                                    "get_recording_meta",
                                    "get_recent_recordings",
                                    "get_file_metadata",
                                    "read_text_file",
                                    "read_file_bytes",
                                    "read_recording_file",
                                    "delete_recording_file",
                                    "delete_file",
                                    "get_recording_sources",
                                    "pick_recording_region",
                                    "export_clip",
                                    "remux_to_mp4",
                                    "transcode_for_upload",
                                    "get_settings",
                                    "set_game_process_path",
                                    "set_act_log_dir",
                                    "set_act_source",
                                    "set_act_ws_url",
                                    "set_active_game",
                                    "get_game_process_status",
                                    "is_game_process_running",
                                    "get_act_status"};

// The commands that run away from the command thread. Each must be in the list above too, where
// the count of asynchronous names is taken.
const char* const ASYNC_COMMANDS[] = {"start_recording", "stop_recording", "pick_recording_region",
                                      "export_clip",     "remux_to_mp4",   "transcode_for_upload"};

// Members are destroyed in reverse order, so the dispatcher ends first and finishes its queue
// while the core and the profile are still there.
class DispatchTest : public ::testing::Test {
protected:
    tarvio::test::PrivateProfile profile;
    tarvio::Core core;
    tarvio::Dispatcher dispatcher{core};

    // Dispatches and waits for the one answer.
    Reply call(const std::string& name, Json args) {
        std::promise<Reply> answered;
        auto reply = answered.get_future();
        // The callback refers to the local promise, which stays alive because get() below waits
        // for the answer.
        bool known = dispatcher.dispatch(name, std::move(args), [&](Reply r) { answered.set_value(std::move(r)); });
        EXPECT_TRUE(known) << name;
        // A refused name never calls back, so waiting for its answer would not end.
        if (!known) return tarvio::fail("not dispatched");
        return reply.get();
    }

    // An unexpected success gives a text that no expected message equals, so the comparison fails
    // and shows it.
    std::string error_of(const std::string& name, Json args) {
        Reply reply = call(name, std::move(args));
        return reply ? std::string("(no error)") : reply.error();
    }

    // For commands that answer JSON: a failure is reported and gives null, while a reply of raw
    // bytes makes std::get throw.
    Json json_of(const std::string& name, Json args) {
        Reply reply = call(name, std::move(args));
        if (!reply) {
            ADD_FAILURE() << name << ": " << reply.error();
            return nullptr;
        }
        return std::get<Json>(*reply);
    }
};

// Names must match byte for byte. The refused ones are near misses: other case, a space or line
// break at an end, a mere prefix.
TEST_F(DispatchTest, OnlyExactNamesAreCommands) {
    EXPECT_EQ(std::size(ALL_COMMANDS), 31u);
    for (const char* name : ALL_COMMANDS) EXPECT_TRUE(tarvio::is_known_command(name)) << name;
    int async_count = 0;
    // Each call adds 0 or 1. With the total fixed at 6 and the six names checked below, no other
    // command can be asynchronous.
    for (const char* name : ALL_COMMANDS) async_count += tarvio::is_async_command(name);
    EXPECT_EQ(async_count, 6);
    for (const char* name : ASYNC_COMMANDS) EXPECT_TRUE(tarvio::is_async_command(name)) << name;

    std::atomic<int> answers = 0;
    for (std::string name : {"", "nope", "Get_stored_token", "get_stored_token ", " clear_token", "GET_SETTINGS",
                             "store_token\n", "get_stored"}) {
        // A refusal is told by the return value alone; the callback must stay unused, as the count
        // of 0 below confirms.
        EXPECT_FALSE(dispatcher.dispatch(name, Json::object(), [&](Reply) { ++answers; })) << name;
        EXPECT_FALSE(tarvio::is_known_command(name)) << name;
    }
    // The length is given because the name holds a zero byte: 11 characters, the zero and "x" make
    // 13. A comparison that stopped at the zero would take it for store_token.
    EXPECT_FALSE(dispatcher.dispatch(std::string("store_token\0x", 13), Json::object(), [&](Reply) { ++answers; }));
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(tarvio::command_not_found_text("nope"), "Command nope not found");
    // The empty name stands between two spaces, hence the double space.
    EXPECT_EQ(tarvio::command_not_found_text(""), "Command  not found");
}

TEST_F(DispatchTest, EveryCommandIsDispatchedAndAnswersOnce) {
    // Commands with a required key answer its absence without running; the others are harmless
    // reads here. The source lister and region picker are left out: they start external programs.
    for (const char* name : ALL_COMMANDS) {
        std::string command = name;
        // Skipped before anything is dispatched, for the reason given above the loop.
        if (command == "get_recording_sources" || command == "pick_recording_region") continue;
        Json args = Json::object();
        if (command == "start_recording") args["config"] = 5;  // rejected before anything starts
        std::atomic<int> answers = 0;
        std::promise<void> done;
        ASSERT_TRUE(dispatcher.dispatch(command, args, [&](Reply) {
            // Only the first answer fulfils the promise, since a second set_value would throw;
            // further ones are just counted, so the check below can see them.
            if (++answers == 1) done.set_value();
        })) << command;
        done.get_future().wait();
        tarvio::test::let_time_pass(std::chrono::milliseconds(1));  // room for a second answer, which must not come
        EXPECT_EQ(answers, 1) << command;
    }
}

// The messages are compared whole, so their wording is part of what callers may rely on.
TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndDetail) {
    // Each row gives a command, its arguments and the full error. The numbers sit just outside
    // their types: 4294967296 is one above the largest u32, 2147483648 one above the largest i32,
    // and 256 one above the largest u8. An argument list that is an array has no keys, so it is
    // reported as a missing key.
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    } cases[] = {
        {"save_buffer", Json::object(),
         "invalid args `seconds` for command `save_buffer`: command save_buffer missing required key seconds"},
        {"save_buffer",
         {{"seconds", -1}},
         "invalid args `seconds` for command `save_buffer`: invalid value: integer `-1`, expected u32"},
        {"save_buffer",
         {{"seconds", 4294967296LL}},
         "invalid args `seconds` for command `save_buffer`: invalid value: integer `4294967296`, expected u32"},
        {"save_buffer",
         {{"seconds", "x"}},
         "invalid args `seconds` for command `save_buffer`: invalid type: string \"x\", expected u32"},
        {"save_buffer",
         {{"seconds", 2.5}},
         "invalid args `seconds` for command `save_buffer`: invalid type: floating point `2.5`, expected u32"},
        {"save_buffer",
         {{"seconds", nullptr}},
         "invalid args `seconds` for command `save_buffer`: invalid type: null, expected u32"},
        // Table order: the first bad argument is the one reported.
        {"save_buffer",
         {{"segmentIndex", "y"}, {"seconds", true}},
         "invalid args `seconds` for command `save_buffer`: invalid type: boolean `true`, expected u32"},
        {"save_buffer",
         {{"seconds", 30}, {"label", 7}},
         "invalid args `label` for command `save_buffer`: invalid type: integer `7`, expected a string"},
        {"save_buffer",
         {{"seconds", 30}, {"segmentIndex", 2147483648LL}},
         "invalid args `segmentIndex` for command `save_buffer`: invalid value: integer `2147483648`, expected i32"},
        {"store_token", Json::array({"t"}),
         "invalid args `token` for command `store_token`: command store_token missing required key token"},
        {"store_tokens",
         {{"token", "t"}, {"refreshToken", Json::array()}},
         "invalid args `refreshToken` for command `store_tokens`: invalid type: sequence, expected a string"},
        {"get_recording_meta",
         {{"filePath", Json::object()}},
         "invalid args `filePath` for command `get_recording_meta`: invalid type: map, expected a string"},
        {"transcode_for_upload",
         {{"inputPath", "/x"}, {"crf", 256}},
         "invalid args `crf` for command `transcode_for_upload`: invalid value: integer `256`, expected u8"},
        {"export_clip",
         {{"inputUrl", "/x"}, {"startSecs", "1"}},
         "invalid args `startSecs` for command `export_clip`: invalid type: string \"1\", expected f64"},
        {"export_clip",
         {{"inputUrl", "/x"}, {"startSecs", 1}},
         "invalid args `durationSecs` for command `export_clip`: command export_clip missing required key "
         "durationSecs"},
        {"is_game_process_running",
         {{"hint", nullptr}},
         "invalid args `hint` for command `is_game_process_running`: invalid type: null, expected a string"},
        {"start_recording",
         {{"config", nullptr}, {"autoStarted", "yes"}},
         "invalid args `autoStarted` for command `start_recording`: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.expected) << c.command << " " << c.args;

    // Only the start is compared, because what follows it comes from reading the configuration
    // itself.
    std::string config_error = error_of("start_recording", {{"config", "fast"}});
    EXPECT_TRUE(config_error.starts_with("invalid args `config` for command `start_recording`: ")) << config_error;
}

TEST_F(DispatchTest, OptionalNullAndExtraKeysAreAccepted) {
    // A key the command does not know is ignored, whatever its value.
    EXPECT_EQ(json_of("store_tokens", {{"token", "t1"}, {"refreshToken", "r1"}, {"unused", {1, 2}}}), Json(nullptr));
    // A null refresh token counts as none given, and so does leaving the key out on the next line.
    // Neither clears the stored one: after t1, t2 and t3 the store still holds r1.
    EXPECT_EQ(json_of("store_tokens", {{"token", "t2"}, {"refreshToken", nullptr}}), Json(nullptr));
    EXPECT_EQ(json_of("store_tokens", {{"token", "t3"}}), Json(nullptr));
    EXPECT_EQ(json_of("get_stored_tokens", {{"extra", true}}).dump(), R"({"token":"t3","refresh_token":"r1"})");
    // Arguments that are not an object do no harm to a command that reads no key.
    EXPECT_EQ(json_of("get_stored_token", Json::array()), Json("t3"));
}

// The interface tells the core its configured recordings root with the status it asks at
// start-up, so the library and the file rule know it before any recording.
TEST_F(DispatchTest, TheConfiguredRootIsKnownBeforeAnyRecording) {
    // Outside the default recordings folder, so nothing in it is known to the core until the
    // status call names it.
    const std::filesystem::path custom = profile.root() / "Clips";
    const std::filesystem::path clip = custom / "saved" / "boss" / "boss.mp4";
    std::filesystem::create_directories(clip.parent_path());
    // The listing and the reading do not decode the file, so plain text will do for a video.
    std::ofstream(clip) << "video";
    const Json read{{"filePath", clip.string()}};
    // True only if the clip is the single entry. The size is tested first, so list[0] is not read
    // on an empty list.
    const auto listed = [&] {
        Json list = json_of("get_recent_recordings", Json::object());
        return list.size() == 1 && list[0]["file_path"] == clip.string();
    };

    EXPECT_FALSE(listed());
    // The file exists, so this refusal comes from the rule on folders and not from a missing file.
    EXPECT_TRUE(error_of("read_file_bytes", read).starts_with("Tarvio may not use "));

    // Asking for the status is what makes the root known. Nothing is started by it, as the next
    // line checks.
    Json status = json_of("get_recording_status", {{"config", {{"output_dir", custom.string()}}}});
    EXPECT_EQ(status["recording"], false);
    EXPECT_TRUE(listed());
    // The same request that was refused above now succeeds, since the file lies under a known
    // root.
    EXPECT_TRUE(call("read_file_bytes", read));
    // Without a configuration the status changes nothing; an empty one is the default root again.
    json_of("get_recording_status", Json::object());
    EXPECT_TRUE(listed());
    json_of("get_recording_status", {{"config", Json::object()}});
    EXPECT_FALSE(listed());
    // A relative folder is refused as a bad argument, under the name of the key that held it.
    EXPECT_TRUE(error_of("get_recording_status", {{"config", {{"output_dir", "relative/clips"}}}})
                    .starts_with("invalid args `config` for command `get_recording_status`"));
}

TEST_F(DispatchTest, CommandErrorsPassThroughUnchanged) {
    std::filesystem::create_directories(profile.config());
    // A plain file takes the place of the folder the token store wants to make, so its mkdir fails
    // with EEXIST, which is error 17 on Linux.
    std::ofstream(profile.config() / "tarvio") << "a plain file";
    EXPECT_EQ(error_of("store_token", {{"token", "t"}}), "mkdir failed: File exists (os error 17)");
    // The token is kept in memory even though it could not be written, so the running core still
    // answers with it.
    EXPECT_EQ(json_of("get_stored_token", Json::object()), Json("t"));
}

TEST_F(DispatchTest, FreshProfileHasNoTokens) {
    // Compared as text, so the order of the keys is fixed along with the null values.
    EXPECT_EQ(json_of("get_stored_tokens", Json::object()).dump(), R"({"token":null,"refresh_token":null})");
}

// Forty stores are queued at once. Their callbacks record the order and the thread, and the token
// left at the end shows that the commands themselves, and not just their answers, ran in order.
TEST_F(DispatchTest, SyncCommandsRunInOrderOnOneThreadOffTheCaller) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> all_done;
    constexpr int COUNT = 40;
    for (int i = 0; i < COUNT; ++i) {
        // `i` is captured by value because the loop moves on before the callback runs; the rest is
        // shared by reference.
        ASSERT_TRUE(dispatcher.dispatch("store_token", {{"token", std::to_string(i)}}, [&, i](Reply r) {
            EXPECT_TRUE(r);
            bool last = false;
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                // Decided under the lock but acted on after it is released: once the promise is
                // set, the test may return and destroy the mutex.
                last = order.size() == COUNT;
            }
            if (last) all_done.set_value();  // nothing of this test is touched after it
        }));
    }
    all_done.get_future().wait();
    for (int i = 0; i < COUNT; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // The last of the forty stores wrote "39".
    EXPECT_EQ(json_of("get_stored_token", Json::object()), Json(std::to_string(COUNT - 1)));
}

// Dispatching returns at once even if the command cannot go on; otherwise this test would block
// itself, as it holds the lock the command needs.
TEST_F(DispatchTest, BusySyncCommandDoesNotHoldTheCaller) {
    std::promise<Reply> answered;
    auto reply = answered.get_future();
    {
        std::unique_lock hold(core.tokens.mutex);  // the command waits on the store's lock
        ASSERT_TRUE(dispatcher.dispatch("get_stored_token", Json::object(),
                                        [&](Reply r) { answered.set_value(std::move(r)); }));
        // Still no answer after 50 ms, which shows that the command is waiting on the lock and has
        // not answered without it.
        EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    }
    // The lock was released at the end of the block, so the command now finishes; null because no
    // token was ever stored.
    EXPECT_EQ(std::get<Json>(reply.get().value()), Json(nullptr));
}

// File commands have a thread of their own. While it is held, quick commands must answer, and a
// second file command must wait its turn.
TEST_F(DispatchTest, QuickCommandsAndSavesNeverWaitBehindLongFileWork) {
    // A listing held on its thread (its answer blocks there) stands for any long file work.
    std::promise<void> release, listing_held;
    // A shared future can be copied into the callback, which then waits on its own copy.
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> answered;
    // Called from the callbacks and from the test's own thread, hence the lock.
    const auto note = [&](const std::string& name) {
        std::lock_guard lock(mutex);
        answered.push_back(name);
    };
    // The callback runs on the thread that did the listing, so blocking in it keeps that thread
    // busy until the release.
    ASSERT_TRUE(dispatcher.dispatch("get_recent_recordings", Json::object(), [&, released](Reply r) {
        EXPECT_TRUE(r);
        listing_held.set_value();
        released.wait();
        note("get_recent_recordings");
    }));
    // Waits until the thread is really held; otherwise the commands below could answer before the
    // listing got there and prove nothing.
    listing_held.get_future().wait();
    std::promise<void> deleted;
    // The file does not exist and the result is ignored; only the delete's place in the order
    // counts.
    ASSERT_TRUE(dispatcher.dispatch("delete_file", {{"filePath", (profile.root() / "gone.mkv").string()}}, [&](Reply) {
        note("delete_file");
        deleted.set_value();
    }));

    // Each answers while the listing still holds its thread.
    for (const char* name : {"get_recording_status", "get_stored_tokens", "save_buffer", "get_act_status"}) {
        std::promise<Reply> answer;
        auto reply = answer.get_future();
        // All four get the same arguments: save_buffer requires `seconds`, and the others ignore
        // the extra key. Whether the save succeeds does not matter, only that it answers.
        ASSERT_TRUE(dispatcher.dispatch(name, {{"seconds", 60}}, [&](Reply r) { answer.set_value(std::move(r)); }));
        // The listing is not released until after the loop, so a command stuck behind it could not
        // answer by waiting longer; the minute only leaves room for a slow machine.
        ASSERT_EQ(reply.wait_for(std::chrono::minutes(1)), std::future_status::ready) << name << " waited";
        note(name);
    }
    release.set_value();
    // The delete runs after the listing on the same thread, so once it has answered, both have
    // made their notes.
    deleted.get_future().wait();
    // The delete kept its place behind the listing on the file commands' thread.
    EXPECT_EQ(answered, (std::vector<std::string>{"get_recording_status", "get_stored_tokens", "save_buffer",
                                                  "get_act_status", "get_recent_recordings", "delete_file"}));
}

// First the id of the command thread is learned, then that thread is held, and then an
// asynchronous command has to answer all the same.
TEST_F(DispatchTest, AsyncCommandsRunOffTheCommandThread) {
    std::thread::id sync_thread, async_thread;
    std::promise<void> sync_done, async_done;
    dispatcher.dispatch("get_stored_token", Json::object(), [&](Reply) {
        sync_thread = std::this_thread::get_id();
        sync_done.set_value();
    });
    sync_done.get_future().wait();
    // Held sync thread: the async command still answers.
    std::promise<void> release, held, held_done;
    std::shared_future<void> released = release.get_future().share();
    dispatcher.dispatch("get_stored_tokens", Json::object(), [&, released](Reply) {
        held.set_value();
        released.wait();
        held_done.set_value();
    });
    // Goes on only when the command thread is known to be blocked, so an answer to the next
    // command cannot have come from it.
    held.get_future().wait();
    // The number 5 is no configuration, so nothing is recorded, yet even this refusal is given on
    // the asynchronous side.
    dispatcher.dispatch("start_recording", {{"config", 5}}, [&](Reply r) {
        EXPECT_FALSE(r);
        async_thread = std::this_thread::get_id();
        async_done.set_value();
    });
    async_done.get_future().wait();
    release.set_value();
    held_done.get_future().wait();  // the held command's locals end with this test
    // The command thread was still alive and held when the other id was taken, so two equal ids
    // could not come from one id being used again.
    EXPECT_NE(async_thread, sync_thread);
    EXPECT_NE(async_thread, std::this_thread::get_id());
}

// The inner block ends the dispatcher while commands may still be queued. Its destructor must run
// them and not drop them, and that is why the core has to outlive it.
TEST(DispatcherLifetime, DestructionFinishesQueuedCommands) {
    tarvio::test::PrivateProfile profile;
    tarvio::Core core;
    std::atomic<int> answers = 0;
    {
        tarvio::Dispatcher dispatcher(core);
        for (int i = 0; i < 25; ++i)
            dispatcher.dispatch("store_token", {{"token", std::to_string(i)}}, [&](Reply) { ++answers; });
    }
    EXPECT_EQ(answers, 25);
    // The stores ran in order, so the last, "24", remains. The store is read here without its lock
    // because the dispatcher has already ended.
    EXPECT_EQ(core.tokens.tokens.token, "24");
}

// A payload of raw bytes has no keys, so a command that reads one is refused, and the text names
// its first key. No text comes back for a command that reads no key, nor for an unknown name,
// which has its own message.
TEST(BytesPayload, RejectedForCommandsThatReadAKey) {
    EXPECT_EQ(tarvio::bytes_payload_rejection("save_buffer"),
              "invalid args `seconds` for command `save_buffer`: command save_buffer expected a value for key "
              "seconds but the IPC call used a bytes payload");
    EXPECT_EQ(tarvio::bytes_payload_rejection("get_settings"), std::nullopt);
    EXPECT_EQ(tarvio::bytes_payload_rejection("nope"), std::nullopt);
}

}  // namespace
