// The host's reading of a combat log for its import: the page opens the file it picked, then
// asks for one chunk of raw bytes after another, so neither side ever holds the whole log and
// the page reads no faster than it parses.
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "commands/record/commands.hpp"
#include "host/command_args.hpp"
#include "host/glib_support.hpp"
#include "host/host.hpp"
#include "support/os_error.hpp"

namespace tarvio::host {

struct LogStream {
    std::mutex reading;  // one chunk at a time, in order
    RawFile file;
    std::uint64_t offset = 0;
    bool opened = false;  // false while its file is being opened
};

namespace {

constexpr std::size_t CHUNK_BYTES = 4u << 20;
// A page that forgets to close its streams cannot hold more files open than this.
constexpr std::size_t MAX_OPEN_STREAMS = 4;

std::shared_ptr<LogStream> find_stream(Host& host, const Json& args) {
    auto id = integer_arg(args, "streamId");
    if (!id) return nullptr;
    auto it = host.log_streams.find(*id);
    return it == host.log_streams.end() || !it->second->opened ? nullptr : it->second;
}

// The stream's slot is taken before the file is opened off the window's thread, so opens that
// come at once cannot pass the limit together. A slot whose open fails is given back; one whose
// page went away meanwhile was cleared with the page's other streams.
void open(Host& host, const Json& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto path = string_arg(args, "filePath");
    if (!path) {
        answer->error(400, "invalid args for plugin:log_stream|open: `filePath` (text) is required");
        return;
    }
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

// The next chunk of at most CHUNK_BYTES, up to the size the file had when it was opened; an
// empty answer is the end.
Result<RawFile> next_chunk(LogStream& stream) {
    std::lock_guard lock(stream.reading);
    const std::uint64_t left = stream.file.size - std::min(stream.offset, stream.file.size);
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK_BYTES)), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::pread(stream.file.fd.get(), bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(stream.offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("Failed to read the log file: " + os_error_text(errno));
        if (got == 0) break;  // the file was cut short while it was read
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    stream.offset += filled;
    auto file = in_memory_file(bytes);
    if (!file) return fail("Failed to read the log file: " + os_error_text(errno));
    return std::move(*file);
}

void read(Host& host, const Json& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto stream = find_stream(host, args);
    if (!stream) {
        answer->error(400, "invalid args for plugin:log_stream|read: `streamId` names no open log file");
        return;
    }
    host.core.runtime.spawn_blocking([answer, stream] {
        auto chunk = next_chunk(*stream);
        on_main_thread([answer, chunk = std::move(chunk)]() mutable {
            if (!chunk) answer->error(500, chunk.error());
            else answer->raw(std::move(*chunk));
        });
    });
}

void close(Host& host, const Json& args, const std::shared_ptr<PendingAnswer>& answer) {
    if (auto id = integer_arg(args, "streamId")) host.log_streams.erase(*id);
    answer->json(nullptr);
}

}  // namespace

bool run_log_stream_command(Host& host, const std::string& name, const Json& args,
                            std::shared_ptr<PendingAnswer> answer) {
    if (name == "plugin:log_stream|open") open(host, args, answer);
    else if (name == "plugin:log_stream|read") read(host, args, answer);
    else if (name == "plugin:log_stream|close") close(host, args, answer);
    else return false;
    return true;
}

}  // namespace tarvio::host
