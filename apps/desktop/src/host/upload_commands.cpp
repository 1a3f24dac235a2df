// The host's upload commands: the page names a finished recording (or a file the user picked)
// and the upload address; the host reads the file itself and streams it out, reporting progress
// as "upload-progress" events, so the page never holds a recording's bytes.
#include "host/upload_commands.hpp"

#include "commands/export/service_origin.hpp"
#include "commands/record/commands.hpp"
#include "desktop/upload_sender.hpp"
#include "host/command_args.hpp"
#include "host/host.hpp"
#include "host/main_thread.hpp"
#include "host/page_channel.hpp"
#include "host/pending_answer.hpp"

namespace tarvio::host {

namespace {

constexpr const char* PROGRESS_EVENT = "upload-progress";

// The same checks and messages as reading the file's bytes for the page.
Result<RawFile> open_upload_file(Host& host, const std::string& path, const std::string& source) {
    if (source == "file") return record::read_file_bytes(path, host.core.recorder, host.core.services);
    return record::read_recording_file(path, host.core.recorder, host.core.services);
}

// Where the file is read from: a finished recording (the default) or a file the user picked.
constexpr std::string_view SOURCES[] = {"recording", "file"};

Result<std::string> read_source(const Json& value) {
    auto index = json_reader::read_choice(value, SOURCES);
    if (!index) return std::unexpected(std::move(index.error()));
    return std::string(SOURCES[*index]);
}

// What the page sends for one upload.
struct UploadRequest {
    std::string url;
    std::string path;
    std::string name;
    std::string type;
    std::string source;
    std::optional<std::string> authorization;
    long long upload_id = 0;
};

// The arguments in the order the page lists them; the first that cannot be read refuses the call.
Result<UploadRequest> read_upload_request(const CommandArgs& args) {
    UploadRequest request;
    for (auto [key, text] : {std::pair{"url", &request.url}, std::pair{"filePath", &request.path},
                             std::pair{"fileName", &request.name}, std::pair{"mimeType", &request.type}}) {
        auto read = args.required<std::string>(key);
        if (!read) return std::unexpected(std::move(read.error()));
        *text = std::move(*read);
    }
    auto authorization = args.optional<std::string>("authorization");
    if (!authorization) return std::unexpected(std::move(authorization.error()));
    request.authorization = std::move(*authorization);
    auto source = args.optional("source", read_source);
    if (!source) return std::unexpected(std::move(source.error()));
    request.source = source->value_or("recording");
    auto upload_id = args.required<long long>("uploadId");
    if (!upload_id) return std::unexpected(std::move(upload_id.error()));
    request.upload_id = *upload_id;
    return request;
}

}  // namespace

void check_upload(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto path = or_refuse(args.required<std::string>("filePath"), answer);
    if (!path) return;
    auto source = or_refuse(args.optional("source", read_source), answer);
    if (!source) return;
    host.core.runtime.spawn_blocking([&host, answer, path = *path, source = source->value_or("recording")] {
        auto file = open_upload_file(host, path, source);
        Result<std::uint64_t> size = file ? Result<std::uint64_t>(file->size) : fail(file.error());
        on_main_thread([answer, size] {
            if (!size) answer->error(500, size.error());
            else answer->json(Json{{"size_bytes", *size}});
        });
    });
}

void send_upload(Host& host, const CommandArgs& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto request = or_refuse(read_upload_request(args), answer);
    if (!request) return;
    if (!desktop::is_admitted_upload_url(request->url, TARVIO_SERVICE_ORIGIN)) {
        answer->error(403, "Uploads go only to the Tarvio service.");
        return;
    }
    host.core.runtime.spawn_blocking([&host, answer, request = std::move(*request)] {
        auto file = open_upload_file(host, request.path, request.source);
        if (!file) {
            on_main_thread([answer, message = file.error()] { answer->error(500, message); });
            return;
        }
        auto report = [&host, upload_id = request.upload_id](std::uint64_t sent, std::uint64_t total) {
            on_main_thread([&host, upload_id, sent, total] {
                deliver_event(host, PROGRESS_EVENT, Json{{"upload_id", upload_id}, {"loaded", sent}, {"total", total}});
            });
        };
        desktop::UploadAnswer reply = desktop::post_file(request.url, {std::move(*file), request.name, request.type},
                                                         request.authorization, report);
        on_main_thread([answer, reply = std::move(reply)] {
            answer->json(Json{{"status", reply.status}, {"status_text", reply.status_text}, {"body", reply.body}});
        });
    });
}

}  // namespace tarvio::host
