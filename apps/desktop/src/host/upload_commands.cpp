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

bool valid_source(const std::optional<std::string>& source) {
    return !source || *source == "recording" || *source == "file";
}

}  // namespace

void check_upload(Host& host, const Json& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto path = string_arg(args, "filePath");
    auto source = string_arg(args, "source");
    if (!path || !valid_source(source)) {
        answer->error(400, "invalid args for plugin:upload|check: `filePath` (text) is required");
        return;
    }
    host.core.runtime.spawn_blocking([&host, answer, path = *path, source = source.value_or("recording")] {
        auto file = open_upload_file(host, path, source);
        Result<std::uint64_t> size = file ? Result<std::uint64_t>(file->size) : fail(file.error());
        on_main_thread([answer, size] {
            if (!size) answer->error(500, size.error());
            else answer->json(Json{{"size_bytes", *size}});
        });
    });
}

void send_upload(Host& host, const Json& args, const std::shared_ptr<PendingAnswer>& answer) {
    auto url = string_arg(args, "url");
    auto path = string_arg(args, "filePath");
    auto name = string_arg(args, "fileName");
    auto type = string_arg(args, "mimeType");
    auto source = string_arg(args, "source");
    auto authorization = string_arg(args, "authorization");
    auto upload_id = integer_arg(args, "uploadId");
    if (!url || !path || !name || !type || !valid_source(source) || !upload_id) {
        answer->error(400,
                      "invalid args for plugin:upload|send: `url`, `filePath`, `fileName`, `mimeType` (text) and "
                      "`uploadId` (number) are required");
        return;
    }
    if (!desktop::is_admitted_upload_url(*url, TARVIO_SERVICE_ORIGIN)) {
        answer->error(403, "Uploads go only to the Tarvio service.");
        return;
    }
    host.core.runtime.spawn_blocking([&host, answer, upload_id = *upload_id, url = *url, path = *path, name = *name,
                                      type = *type, source = source.value_or("recording"), authorization] {
        auto file = open_upload_file(host, path, source);
        if (!file) {
            on_main_thread([answer, message = file.error()] { answer->error(500, message); });
            return;
        }
        auto report = [&host, upload_id](std::uint64_t sent, std::uint64_t total) {
            on_main_thread([&host, upload_id, sent, total] {
                deliver_event(host, PROGRESS_EVENT, Json{{"upload_id", upload_id}, {"loaded", sent}, {"total", total}});
            });
        };
        desktop::UploadAnswer reply = desktop::post_file(url, {std::move(*file), name, type}, authorization, report);
        on_main_thread([answer, reply = std::move(reply)] {
            answer->json(Json{{"status", reply.status}, {"status_text", reply.status_text}, {"body", reply.body}});
        });
    });
}

}  // namespace tarvio::host
