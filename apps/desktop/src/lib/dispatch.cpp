/*
 * Looks up a command by name in a fixed table and runs it off the caller's thread: a synchronous
 * one on the thread of its lane, an asynchronous one on the core's runtime. The row's function
 * decodes the JSON arguments, calls the command and wraps its result as a reply, which goes to the
 * responder on that same thread. Unreadable arguments and exceptions become failed replies, while
 * an unknown name is told by the return value alone. Jobs refer to the core without owning it, so
 * it must outlive them. Destroying the dispatcher first runs the synchronous jobs still queued.
 */
#include "lib/dispatch.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "commands/adapters/act_status.hpp"
#include "commands/auth/token_store.hpp"
#include "commands/export/export.hpp"
#include "commands/game_process/commands.hpp"
#include "commands/record/commands.hpp"
#include "commands/record/config.hpp"
#include "commands/record/library.hpp"
#include "commands/transcode/transcode.hpp"
#include "lib/command_table.hpp"
#include "support/json_reader.hpp"

namespace tarvio {
namespace {

using Mode = Command::Mode;

// The threads the synchronous commands take turns on, each in arrival order. The quick ones
// (status, tokens, settings, metadata, opening a file for its bytes) never wait behind long file
// work: walking the library, reading a whole text file and listing the capture sources have a
// thread of their own, and so do the deletes, so that a listing sent after a delete sees it. A
// save has a third thread, so it never waits behind a listing or a text import either.
enum class Lane { Quick, Files, Save };

// Only synchronous commands are given a lane. A name not listed here is Quick: "delete_file" goes
// to Files, "get_settings" to Quick. A new synchronous command that works long on files must be
// added to the list, or it holds up the quick ones.
Lane lane_of(std::string_view name) {
    static constexpr std::string_view files[] = {"get_recent_recordings", "read_text_file", "get_recording_sources",
                                                 "delete_recording_file", "delete_file"};
    if (name == "save_buffer") return Lane::Save;
    for (std::string_view file_command : files)
        if (name == file_command) return Lane::Files;
    return Lane::Quick;
}

// The file rule the media commands check the page's paths with.
media::PagePathRule page_paths(Core& core) {
    // The rule refers to the core, so it may be called only while the core lives.
    return [&core](const std::string& path) { return record::page_file_path(path, core.recorder, core.services); };
}

using Args = CommandArgs;

// These overloads let each table row end in the same call whatever its command returns. A failure
// passes its error on, and a success is wrapped as an Answer.
Reply answer(Result<Json> result) {
    if (!result) return fail(std::move(result.error()));
    return Answer(std::move(*result));
}

// File content stays a RawFile inside the Answer and is not turned into JSON.
Reply answer(Result<RawFile> result) {
    if (!result) return fail(std::move(result.error()));
    return Answer(std::move(*result));
}

// For commands whose result is a plain value with no failure to pass on.
Reply answer(Json value) { return Answer(std::move(value)); }

// Each argument is decoded in table order; the first failure answers the call.
#define ARG(var, expr)                                      \
    auto var##_decoded = (expr);                            \
    if (!var##_decoded) return fail(var##_decoded.error()); \
    auto& var = *var##_decoded

// The first row with a matching name wins, so names must be unique. The third field must equal the
// first key the function decodes, and is empty where it reads none. The functions are stored as
// plain pointers, so they cannot capture anything; what they need comes through the arguments and
// the core.
const Command COMMANDS[] = {
    {"store_token", Mode::Sync, "token",
     [](const Args& a, Core& c) -> Reply {
         // ARG returns from the function when decoding fails. Otherwise token is a reference into
         // token_decoded, a local that lasts until the command has returned.
         ARG(token, a.required<std::string>("token"));
         return answer(auth::store_token(token, c.tokens));
     }},
    {"store_tokens", Mode::Sync, "token",
     [](const Args& a, Core& c) -> Reply {
         ARG(token, a.required<std::string>("token"));
         // Optional means the argument may be left out, which gives an empty optional. A decoding
         // error still refuses the call, before any token is stored.
         ARG(refresh, a.optional<std::string>("refreshToken"));
         return answer(auth::store_tokens(token, refresh, c.tokens));
     }},
    {"get_stored_token", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(auth::get_stored_token(c.tokens)); }},
    {"get_stored_tokens", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(auth::get_stored_tokens(c.tokens)); }},
    {"clear_token", Mode::Sync, "", [](const Args&, Core& c) -> Reply { return answer(auth::clear_token(c.tokens)); }},
    {"get_recording_status", Mode::Sync, "config",
     [](const Args& a, Core& c) -> Reply {
         ARG(config, a.optional("config", record::read_recording_config));
         return answer(record::get_recording_status(c.recorder, config));
     }},
    {"start_recording", Mode::Async, "config",
     [](const Args& a, Core& c) -> Reply {
         ARG(config, a.optional("config", record::read_recording_config));
         ARG(auto_started, a.optional<bool>("autoStarted"));
         // A call without autoStarted counts as started by hand.
         return answer(record::start_recording(config, c.recorder, c.services, auto_started.value_or(false)));
     }},
    {"stop_recording", Mode::Async, "",
     [](const Args&, Core& c) -> Reply { return answer(record::stop_recording(c.recorder, c.services)); }},
    {"save_buffer", Mode::Sync, "seconds",
     [](const Args& a, Core& c) -> Reply {
         record::SaveBufferArgs args;
         // All eight arguments are decoded before any is put into args, so one that cannot be read
         // ends the call before save_buffer is reached.
         ARG(seconds, a.required<std::uint32_t>("seconds"));
         ARG(label, a.optional<std::string>("label"));
         ARG(started, a.optional<std::string>("combatStartedAtUtc"));
         ARG(ended, a.optional<std::string>("combatEndedAtUtc"));
         ARG(zone_id, a.optional<std::string>("zoneId"));
         ARG(zone_name, a.optional<std::string>("zoneName"));
         ARG(outcome, a.optional<std::string>("segmentOutcome"));
         ARG(index, a.optional<std::int32_t>("segmentIndex"));
         args.seconds = seconds;
         // The decoded values are locals of this call and are not read again, so their text can be
         // moved out.
         args.label = std::move(label);
         args.combat.combat_started_at_utc = std::move(started);
         args.combat.combat_ended_at_utc = std::move(ended);
         args.combat.zone_id = std::move(zone_id);
         args.combat.zone_name = std::move(zone_name);
         args.combat.segment_outcome = std::move(outcome);
         args.combat.segment_index = index;
         return answer(record::save_buffer(args, c.recorder, c.services));
     }},
    {"get_recording_meta", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::get_recording_meta(path, c.recorder, c.services));
     }},
    {"get_recent_recordings", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(record::get_recent_recordings(c.recorder)); }},
    {"get_file_metadata", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::get_file_metadata(path, c.recorder, c.services));
     }},
    {"read_text_file", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::read_text_file(path, c.recorder, c.services));
     }},
    {"read_file_bytes", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::read_file_bytes(path, c.recorder, c.services));
     }},
    {"read_recording_file", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         // Unlike in the neighbouring rows the path may be missing; the empty optional is passed
         // on, and read_recording_file decides what that means.
         ARG(path, a.optional<std::string>("filePath"));
         return answer(record::read_recording_file(path, c.recorder, c.services));
     }},
    {"delete_recording_file", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::delete_recording_file(path, c.recorder, c.services));
     }},
    {"delete_file", Mode::Sync, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(record::delete_file(path, c.recorder, c.services));
     }},
    {"get_recording_sources", Mode::Sync, "",
     [](const Args&, Core&) -> Reply { return answer(record::get_recording_sources()); }},
    {"pick_recording_region", Mode::Async, "",
     [](const Args&, Core&) -> Reply { return answer(record::pick_recording_region()); }},
    {"export_clip", Mode::Async, "inputUrl",
     [](const Args& a, Core& c) -> Reply {
         ARG(input, a.required<std::string>("inputUrl"));
         ARG(start, a.required<double>("startSecs"));
         ARG(duration, a.required<double>("durationSecs"));
         ARG(output, a.required<std::string>("outputPath"));
         // The paths go in as the page sent them, together with the rule that checks them, so the
         // checking happens inside the export.
         return answer(clip_export::export_clip(input, start, duration, output, page_paths(c), c.services));
     }},
    {"remux_to_mp4", Mode::Async, "filePath",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("filePath"));
         return answer(clip_export::remux_to_mp4(path, page_paths(c), c.services));
     }},
    {"transcode_for_upload", Mode::Async, "inputPath",
     [](const Args& a, Core& c) -> Reply {
         ARG(input, a.required<std::string>("inputPath"));
         // The three limits may be left out and are then passed on empty, so the choice of
         // defaults lies with the transcode.
         ARG(crf, a.optional<std::uint8_t>("crf"));
         ARG(max_height, a.optional<std::uint32_t>("maxHeight"));
         ARG(audio, a.optional<std::uint32_t>("audioBitrateKbps"));
         return answer(transcode::transcode_for_upload(input, crf, max_height, audio, page_paths(c), c.services));
     }},
    {"get_settings", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(game::get_settings(c.settings)); }},
    {"set_game_process_path", Mode::Sync, "path",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("path"));
         return answer(game::set_game_process_path(path, c.settings));
     }},
    {"set_act_log_dir", Mode::Sync, "path",
     [](const Args& a, Core& c) -> Reply {
         ARG(path, a.required<std::string>("path"));
         return answer(game::set_act_log_dir(path, c.settings));
     }},
    {"set_act_source", Mode::Sync, "source",
     [](const Args& a, Core& c) -> Reply {
         ARG(source, a.required<std::string>("source"));
         return answer(game::set_act_source(source, c.settings));
     }},
    {"set_act_ws_url", Mode::Sync, "url",
     [](const Args& a, Core& c) -> Reply {
         ARG(url, a.required<std::string>("url"));
         return answer(game::set_act_ws_url(url, c.settings));
     }},
    {"set_active_game", Mode::Sync, "game",
     [](const Args& a, Core& c) -> Reply {
         ARG(game, a.required<std::string>("game"));
         return answer(game::set_active_game(game, c.settings));
     }},
    {"get_game_process_status", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(game::get_game_process_status(c.settings)); }},
    {"is_game_process_running", Mode::Sync, "hint",
     [](const Args& a, Core&) -> Reply {
         // Depends on the hint alone and not on the saved settings, unlike
         // get_game_process_status.
         ARG(hint, a.required<std::string>("hint"));
         return answer(game::is_game_process_running(hint));
     }},
    {"get_act_status", Mode::Sync, "",
     [](const Args&, Core& c) -> Reply { return answer(game::get_act_status(c.settings, c.act)); }},
};

#undef ARG

}  // namespace

// A plain walk over the table. The row it points to lasts as long as the program, so a queued job
// may keep the pointer.
const Command* find_command(std::string_view name) {
    for (const Command& command : COMMANDS)
        if (command.name == name) return &command;
    return nullptr;
}

namespace {

// Decodes and runs one call; nothing thrown inside a command reaches the caller.
Reply run_command(const Command& command, const Json& payload, Core& core) {
    // Commands run on threads of their own, where an escaping exception would end the whole
    // process. Decoding is inside the try as well, so an exception thrown there also becomes a
    // failed reply.
    try {
        Args args(command.name, payload);
        return command.run(args, core);
    } catch (const std::exception& error) {
        return fail(fmt::format("Command {} failed: {}", command.name, error.what()));
    } catch (...) {
        return fail(fmt::format("Command {} failed", command.name));
    }
}

// Kept apart from run_command's handlers, so a responder that throws is not called a second time
// with a failure.
void deliver(const Responder& respond, Reply reply) {
    try {
        respond(std::move(reply));
    } catch (...) {
        // The caller's responder failing must not take the command thread down.
    }
}

// One thread that runs the synchronous commands of one lane one at a time, in arrival order.
class CommandThread {
public:
    CommandThread() : thread_([this] { serve(); }) {}
    // Waits for every job already queued, not just the running one, so it can take as long as they
    // do. The flag is set under the lock; otherwise the thread could test it, miss the change and
    // then sleep through the wake-up.
    ~CommandThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void push(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Woken after the lock is released, so the thread does not wake only to wait for the
        // mutex.
        wake_.notify_one();
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The condition is tested before sleeping and after each wake-up, so a job pushed
                // while the thread was busy is not missed and a false wake-up does no harm.
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Tests the queue and not the flag: when stopping with two jobs left, the loop
                // runs both and returns on the third pass.
                if (jobs_.empty()) return;  // stopping, and every queued command has run
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so push does not wait for a running command. The job is
            // destroyed at the end of the pass, which frees its arguments and responder before the
            // next wait.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Declared last because the thread starts in the constructor and uses the members above at
    // once; they must exist by then.
    std::thread thread_;
};

}  // namespace

// One thread per lane, all started with the dispatcher. They are joined one after another when it
// is destroyed, so jobs in one lane may still run while another is being waited for.
struct Dispatcher::Impl {
    explicit Impl(Core& c) : core(c) {}
    Core& core;
    CommandThread quick;
    CommandThread files;
    CommandThread saves;

    CommandThread& thread_for(Lane lane) {
        switch (lane) {
            case Lane::Files: return files;
            case Lane::Save: return saves;
            // Quick leaves the switch for the return below, so the function has a result on every
            // path.
            case Lane::Quick: break;
        }
        return quick;
    }
};

Dispatcher::Dispatcher(Core& core) : impl_(std::make_unique<Impl>(core)) {}

// Defined here, where Impl is complete, because the unique_ptr has to be able to delete it.
Dispatcher::~Dispatcher() = default;

// True means that the command was found and handed over, not that it has finished or succeeded;
// that is told by the reply.
bool Dispatcher::dispatch(const std::string& name, Json args, Responder respond) {
    const Command* command = find_command(name);
    // The responder is not called for an unknown name, so the caller has to answer;
    // command_not_found_text gives the wording.
    if (!command) return false;
    // A caller that wants no reply may pass an empty responder. The command still runs, and its
    // reply is dropped.
    if (!respond) respond = [](Reply) {};
    Core& core = impl_->core;
    // The job owns the arguments and the responder, because it usually runs after dispatch has
    // returned.
    auto job = [command, &core, args = std::move(args), respond = std::move(respond)] {
        deliver(respond, run_command(*command, args, core));
    };
    // Order is kept only among synchronous commands of one lane. A save sent right after a listing
    // may finish before it, and asynchronous commands keep no order with the lanes.
    if (command->mode == Mode::Sync) impl_->thread_for(lane_of(command->name)).push(std::move(job));
    else core.runtime.spawn_blocking(std::move(job));
    return true;
}

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

}  // namespace tarvio
