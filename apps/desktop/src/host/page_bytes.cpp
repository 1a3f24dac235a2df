// Raw answers handed to the web process: where the application's web extension runs there, the
// host passes it the open file and the extension reads it straight into the page's memory.
// Elsewhere (no extension beside the executable, or one that did not load) the answer takes the
// loopback server as before.
#include <gio/gunixfdlist.h>

#include <system_error>

#include "host/host.hpp"
#include "host/page_bytes.hpp"
#include "web_extension/page_bytes_protocol.hpp"

namespace tarvio::host {

namespace fs = std::filesystem;

namespace {

// The extension's folders, first match wins: beside the executable (a build), then its installed
// place relative to the installed executable.
std::vector<fs::path> extension_folders(const fs::path& executable) {
    const fs::path beside = executable.parent_path();
    return {beside / web_extension::BUILD_FOLDER, beside / TARVIO_WEB_EXTENSION_INSTALLED};
}

// A call id as the start script writes it: its document's random name, a dot, a number.
bool is_call_id(std::string_view call) {
    if (call.empty() || call.size() > 64) return false;
    for (char c : call)
        if (!g_ascii_isalnum(c) && c != '-' && c != '.') return false;
    return true;
}

struct Offer {
    RawFile file;
    std::move_only_function<void(std::optional<RawFile>)> done;
};

void on_reply(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Offer> offer(static_cast<Offer*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool taken = reply &&
                       std::string_view(webkit_user_message_get_name(reply)) == web_extension::FILE_BYTES_MESSAGE;
    if (reply) g_object_unref(reply);
    g_clear_error(&error);
    if (taken) offer->done(std::nullopt);
    else offer->done(std::move(offer->file));
}

}  // namespace

std::optional<fs::path> find_web_extension(const fs::path& executable) {
    if (!executable.is_absolute()) return std::nullopt;  // never a folder found from the working directory
    for (const fs::path& folder : extension_folders(executable)) {
        std::error_code ec;
        if (fs::is_regular_file(folder / web_extension::MODULE_FILE, ec)) return fs::weakly_canonical(folder, ec);
    }
    return std::nullopt;
}

void offer_bytes_to_page(Host& host, const std::string& call, RawFile file, std::string failure,
                         std::move_only_function<void(std::optional<RawFile>)> done) {
    GUnixFDList* files = g_unix_fd_list_new();
    const bool listed = is_call_id(call) && host.view && g_unix_fd_list_append(files, file.fd.get(), nullptr) == 0;
    if (!listed) {
        g_object_unref(files);
        done(std::move(file));
        return;
    }
    GVariant* parameters = g_variant_new(web_extension::FILE_BYTES_PARAMETERS, call.c_str(),
                                         host.bytes_function.c_str(), failure.c_str(), static_cast<guint64>(file.size));
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(web_extension::FILE_BYTES_MESSAGE, parameters,
                                                                      files);
    g_object_unref(files);
    webkit_web_view_send_message_to_page(host.view, message, nullptr, on_reply,
                                         new Offer{std::move(file), std::move(done)});
}

}  // namespace tarvio::host
