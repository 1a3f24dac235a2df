// The page's reading of a combat log for its import: the page opens the file it picked, then
// asks for one chunk of raw bytes after another, so neither side ever holds the whole log and
// the page reads no faster than it parses.
#include "host/combat_log_commands.hpp"

#include <string>

#include "commands/record/commands.hpp"
#include "desktop/combat_log_reader.hpp"
#include "host/command_args.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"
#include "host/pending_answer.hpp"

namespace tarvio::host {

using desktop::LogStream;

namespace {

// A page that forgets to close its streams cannot hold more files open than this.
constexpr std::size_t MAX_OPEN_STREAMS = 4;

std::shared_ptr<LogStream> find_stream(Host& host, long long id) {
    auto it = host.log_streams.find(id);
    return it == host.log_streams.end() || !it->second->opened ? nullptr : it->second;
}

}  // namespace

// The stream's slot is taken before the file is opened off the window's thread, so opens that
// come at once cannot pass the limit together. A slot whose open fails is given back; one whose
// page went away meanwhile was cleared with the page's other streams.
void open_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto path = or_refuse(args.required<std::string>("filePath"), answer);
    if (!path) return;
    if (host.log_streams.size() >= MAX_OPEN_STREAMS) {
        answer->error(429, "Too many log files are open at once; wait for an import to finish.");
        return;
    }
    const long long id = host.next_log_stream++;
    auto stream = std::make_shared<LogStream>();
    host.log_streams.emplace(id, stream);
    host.core.runtime.spawn_blocking([&host, answer, path = *path, id, stream] {
        auto file = record::open_log_file(path, host.core.recorder, host.core.services);
        on_main_thread([&host, answer, file = std::move(file), id, stream]() mutable {
            auto slot = host.log_streams.find(id);
            const bool page_still_there = slot != host.log_streams.end() && slot->second == stream;
            if (!file || !page_still_there) {
                if (page_still_there) host.log_streams.erase(slot);
                answer->error(500, file ? std::string("The page that opened the log file has gone.") : file.error());
                return;
            }
            const std::uint64_t size = file->size;
            stream->file = std::move(*file);
            stream->opened = true;
            answer->json(Json{{"stream_id", id}, {"size_bytes", size}});
        });
    });
}

void read_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto id = or_refuse(args.required<long long>("streamId"), answer);
    if (!id) return;
    auto stream = find_stream(host, *id);
    if (!stream) {
        answer->error(400, "invalid args for plugin:log_stream|read: `streamId` names no open log file");
        return;
    }
    host.core.runtime.spawn_blocking([answer, stream] {
        auto chunk = desktop::read_next_chunk(*stream);
        on_main_thread([answer, chunk = std::move(chunk)]() mutable {
            if (!chunk) answer->error(500, chunk.error());
            else answer->raw(std::move(*chunk));
        });
    });
}

void close_log_stream(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto id = or_refuse(args.required<long long>("streamId"), answer);
    if (!id) return;
    host.log_streams.erase(*id);
    answer->json(nullptr);
}

}  // namespace tarvio::host
