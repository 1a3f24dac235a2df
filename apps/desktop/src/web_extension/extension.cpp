// The application's part inside WebKit's web process. The host hands it a file it has opened
// (after its own checks on the path) for one pending call of the page; this reads the file
// straight into memory of the page's JavaScript engine and resolves the call with an ArrayBuffer
// over those bytes, so a large answer costs one read instead of a trip through the network stack.
//
// It acts only on user messages, which only the host's web view can send to this page: nothing
// the page's scripts do reaches the handler. The page's side is the entry function the host's
// start script defines; its name comes with each message.
//
// The memory is the engine's own: one made over memory of ours would make the engine give up its
// guarded heap for array buffers, which WebKit's web process refuses (it aborts). The engine
// makes a typed array (the store) whose memory this fills; reaching that memory through the C
// API fixes the store in place for good, and the engine would never let the page hand it on to a
// worker. So the page gets a second ArrayBuffer over the same memory, one the C API made but never
// reached into: it moves to a worker as any other buffer does, and no byte is copied. The store
// stays unseen by the page and is let go once that buffer is gone.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "web_extension/file_reader.hpp"
#include "web_extension/page_bytes_protocol.hpp"

namespace tarvio::web_extension {

namespace {

// The JavaScript engine's largest ArrayBuffer, for wording its refusal.
constexpr std::size_t PAGE_BUFFER_LIMIT = std::size_t(4) << 30;

// One call's bytes on their way from the file to the page. The JavaScript values are made,
// used and let go on the main thread only; the reading thread sees the buffer's memory alone.
struct Delivery {
    WebKitWebExtension* extension = nullptr;
    guint64 page_id = 0;
    std::string call;
    std::string entry;
    std::string failure;  // "Failed to read ...: "
    int fd = -1;
    std::size_t size = 0;
    JSCContext* context = nullptr;
    JSCValue* store = nullptr;  // a Uint8Array of at least `size` bytes, fixed in place
    void* data = nullptr;
    std::string error;

    ~Delivery() {
        if (fd >= 0) ::close(fd);
        if (store) g_object_unref(store);
        if (context) g_object_unref(context);
    }
};

// The main world's context of the page's document, when that document is the application's.
JSCContext* app_page_context(WebKitWebExtension* extension, guint64 page_id) {
    WebKitWebPage* page = webkit_web_extension_get_page(extension, page_id);
    const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
    if (!uri || !g_str_has_prefix(uri, APP_PAGE_PREFIX)) return nullptr;
    // Marked deprecated since 2.48 for the coming frame-per-process model; this page has one
    // frame of its own origin, which the call still names.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return frame ? webkit_frame_get_js_context(frame) : nullptr;
}

// Lets the store go on the main thread, once the page's buffer over its memory is gone (the
// engine may drop that buffer on any thread, a worker's too, and inside its collector).
void release_store(gpointer store) {
    // At the main loop's ordinary priority: an idle one waits as long as the page keeps it busy,
    // and meanwhile the engine counts the store among the memory in use.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer value) {
            g_object_unref(value);
            return G_SOURCE_REMOVE;
        },
        store, nullptr);
}

// The page's ArrayBuffer over the store's first `size` bytes; it holds the store until it goes.
JSCValue* page_buffer(Delivery& delivery) {
    JSCValue* buffer = jsc_value_new_array_buffer(delivery.context, delivery.data, delivery.size, release_store,
                                                  g_object_ref(delivery.store));
    // Where the engine refused (no memory for the object), it may or may not have let the store
    // go already: the store's memory is then left to the process rather than freed twice.
    if (!buffer) jsc_context_clear_exception(delivery.context);
    return buffer;
}

// Calls the page's entry as entry(call, buffer) or entry(call, null, message). Where the page
// shows another document meanwhile, the bytes are simply let go.
void hand_to_page(Delivery& delivery) {
    JSCContext* current = app_page_context(delivery.extension, delivery.page_id);
    if (!current) return;
    if (current == delivery.context) {
        JSCValue* buffer = delivery.error.empty() ? page_buffer(delivery) : nullptr;
        if (delivery.error.empty() && !buffer) delivery.error = os_error_text(ENOMEM);
        JSCValue* global = jsc_context_get_global_object(current);
        JSCValue* entry = jsc_value_object_get_property(global, delivery.entry.c_str());
        if (jsc_value_is_function(entry)) {
            JSCValue* result = nullptr;
            if (buffer) {
                result = jsc_value_function_call(entry, G_TYPE_STRING, delivery.call.c_str(), JSC_TYPE_VALUE, buffer,
                                                 G_TYPE_NONE);
            } else {
                const std::string message = delivery.failure + delivery.error;
                JSCValue* none = jsc_value_new_null(current);
                result = jsc_value_function_call(entry, G_TYPE_STRING, delivery.call.c_str(), JSC_TYPE_VALUE, none,
                                                 G_TYPE_STRING, message.c_str(), G_TYPE_NONE);
                g_object_unref(none);
            }
            if (result) g_object_unref(result);
            jsc_context_clear_exception(current);
        }
        if (buffer) g_object_unref(buffer);
        g_object_unref(entry);
        g_object_unref(global);
    }
    g_object_unref(current);
}

gboolean on_read(gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    hand_to_page(*delivery);
    return G_SOURCE_REMOVE;
}

void read_file(Delivery& delivery) {
    auto read = read_whole_file(delivery.fd, delivery.data, delivery.size);
    ::close(delivery.fd);
    delivery.fd = -1;
    if (!read) delivery.error = read.error();
}

// Reads off the main thread, so the page keeps running meanwhile, then hands over on it.
void read_on_thread(std::unique_ptr<Delivery> delivery) {
    Delivery* reading = delivery.get();
    try {
        std::thread([reading] {
            read_file(*reading);
            g_idle_add(on_read, reading);
        }).detach();
        delivery.release();
    } catch (const std::system_error&) {  // no thread to be had: read here
        read_file(*delivery);
        hand_to_page(*delivery);
    }
}

// The store the bytes go into, made by the page's engine; an error where it cannot have one. An
// empty file gets a store of one byte, so the page's empty buffer, too, lies in the engine's
// memory.
void make_store(Delivery& delivery) {
    delivery.context = app_page_context(delivery.extension, delivery.page_id);
    if (!delivery.context) {
        delivery.error = "the page has gone";
        return;
    }
    const std::size_t length = std::max<std::size_t>(delivery.size, 1);
    delivery.store = jsc_value_new_typed_array(delivery.context, JSC_TYPED_ARRAY_UINT8, length);
    gsize made = 0;
    if (delivery.store) delivery.data = jsc_value_typed_array_get_data(delivery.store, &made);
    if (!delivery.store || made != length || !delivery.data) {
        jsc_context_clear_exception(delivery.context);
        delivery.error = delivery.size > PAGE_BUFFER_LIMIT
                             ? "the file is larger than the 4 GiB that one buffer of the page can hold"
                             : os_error_text(ENOMEM);
    }
}

// The file of the message, close-on-exec in this process; -1 when the message carries none.
int take_file(WebKitUserMessage* message) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    if (!files || g_unix_fd_list_get_length(files) != 1) return -1;
    int fd = g_unix_fd_list_get(files, 0, nullptr);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer extension) {
    if (std::strcmp(webkit_user_message_get_name(message), FILE_BYTES_MESSAGE) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(FILE_BYTES_PARAMETERS))) return FALSE;
    const char *call = nullptr, *entry = nullptr, *failure = nullptr;
    guint64 size = 0;
    g_variant_get(parameters, "(&s&s&st)", &call, &entry, &failure, &size);
    int fd = take_file(message);
    if (fd < 0) return FALSE;

    auto delivery = std::make_unique<Delivery>();
    delivery->extension = static_cast<WebKitWebExtension*>(extension);
    delivery->page_id = webkit_web_page_get_id(page);
    delivery->call = call;
    delivery->entry = entry;
    delivery->failure = failure;
    delivery->fd = fd;
    // The reply tells the host that this call's answer comes from here.
    webkit_user_message_send_reply(message, webkit_user_message_new(FILE_BYTES_MESSAGE, nullptr));

    delivery->size = static_cast<std::size_t>(size);
    make_store(*delivery);
    if (!delivery->error.empty()) {
        hand_to_page(*delivery);
        return TRUE;
    }
    read_on_thread(std::move(delivery));
    return TRUE;
}

void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), extension);
}

}  // namespace

}  // namespace tarvio::web_extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(tarvio::web_extension::on_page_created), nullptr);
}
