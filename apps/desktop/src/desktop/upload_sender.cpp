/*
 * Posts a multipart body that libsoup pulls through a custom GInputStream, using blocking calls.
 * post_file puts the frame's head and tail around the open file in a BodySource, and
 * body_stream_read moves one position through the three as bytes are asked for. Signals raised
 * during the send drive ProgressGate and Cork, which live on post_file's stack and so are
 * disconnected before that scope ends. The address check, is_admitted_upload_url, is not made by
 * post_file; a caller has to ask for it first.
 */
#include "desktop/upload_sender.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>

#include "desktop/gobject_ptr.hpp"
#include "support/hex.hpp"

namespace tarvio::desktop {

namespace {

// The request body as one stream: the part's head, the file read as it goes, the tail.
struct BodySource {
    std::string head;
    // Borrowed from the UploadPart, which post_file holds by value until it returns; nothing here
    // closes it.
    int fd = -1;
    std::uint64_t file_size = 0;
    std::string tail;
    std::uint64_t position = 0;  // over head + file + tail

    std::uint64_t length() const { return head.size() + file_size + tail.size(); }
};

}  // namespace

}  // namespace tarvio::desktop

extern "C" {
// GObject allocates this as plain memory and runs no C++ constructor, hence a raw pointer that
// init clears. The parent must stay the first member for the casts to hold.
struct TarvioBodyStream {
    GInputStream parent;
    tarvio::desktop::BodySource* source;
};
struct TarvioBodyStreamClass {
    GInputStreamClass parent_class;
};
}

G_DEFINE_TYPE(TarvioBodyStream, tarvio_body_stream, G_TYPE_INPUT_STREAM)

namespace {

// The offset must lie inside the text, or the unsigned subtraction wraps. With 10 bytes left and a
// count of 8192 it copies 10.
gssize copy_text(const std::string& text, std::uint64_t offset, void* buffer, gsize count) {
    gsize n = std::min<gsize>(count, text.size() - offset);
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<gssize>(n);
}

// Each call serves a single section and may return less than asked; the caller reads again. With a
// head of 200 bytes, a file of 1000 and a tail of 50, position 200 reads file offset 0, position
// 1200 starts the tail, and position 1250 returns 0, the end of the stream.
gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto& src = *reinterpret_cast<TarvioBodyStream*>(stream)->source;
    const std::uint64_t head_end = src.head.size();
    const std::uint64_t file_end = head_end + src.file_size;
    gssize n = 0;
    if (src.position < head_end) {
        n = copy_text(src.head, src.position, buffer, count);
    } else if (src.position < file_end) {
        // Capped at the size taken at the start, so a file that has grown since adds no bytes
        // beyond the declared length.
        gsize want = std::min<std::uint64_t>(count, file_end - src.position);
        do {
            n = ::pread(src.fd, buffer, want, static_cast<off_t>(src.position - head_end));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            int code = errno;
            g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "Failed to read the file: %s",
                        g_strerror(code));
            return -1;
        }
        // Passing this 0 on would end the body before the tail, short of the length the request
        // declared.
        if (n == 0) {  // the file shrank while it was sent
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The file changed while it was uploaded");
            return -1;
        }
    } else if (src.position < src.length()) {
        n = copy_text(src.tail, src.position - file_end, buffer, count);
    }
    src.position += static_cast<std::uint64_t>(n);
    return n;
}

// The message also holds a reference and can drop the last one after the BodySource is gone, so
// closing must not touch source.
gboolean body_stream_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

}  // namespace

static void tarvio_body_stream_class_init(TarvioBodyStreamClass* klass) {
    GInputStreamClass* stream_class = G_INPUT_STREAM_CLASS(klass);
    stream_class->read_fn = body_stream_read;
    stream_class->close_fn = body_stream_close;
}

static void tarvio_body_stream_init(TarvioBodyStream* self) { self->source = nullptr; }

namespace tarvio::desktop {

namespace {

std::string random_boundary() { return "----TarvioUpload" + random_hex(18); }

// A file name as a quoted header parameter: quotes and line breaks cannot end the header early.
std::string quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

// Reports at most about every 1 % and every 100 ms, and always the end.
class ProgressGate {
public:
    ProgressGate(const UploadProgress& report, std::uint64_t total) : report_(report), total_(total) {}
    // A report is held back only while both limits are unmet: less than 1 % since the last one and
    // less than 100 ms. For a total of 50,000,000 bytes the first limit is 500,000, so pieces of
    // 8192 pass it at the 62nd (507,904). Below 100 bytes the limit is 0 and each call reports.
    void add(std::uint64_t bytes) {
        sent_ += bytes;
        auto now = std::chrono::steady_clock::now();
        bool end = sent_ >= total_;
        if (!end && sent_ - last_sent_ < total_ / 100 && now - last_time_ < std::chrono::milliseconds(100)) return;
        last_sent_ = sent_;
        last_time_ = now;
        if (report_) report_(sent_, total_);
    }

private:
    const UploadProgress& report_;
    std::uint64_t total_;
    std::uint64_t sent_ = 0, last_sent_ = 0;
    std::chrono::steady_clock::time_point last_time_{};
};

void wrote_body_data(SoupMessage*, guint chunk_size, gpointer gate) {
    static_cast<ProgressGate*>(gate)->add(chunk_size);
}

// The body goes out in pieces of 8 KiB; corking the socket sends full segments instead, which
// receivers take in far fewer reads. Uncorked once the body is written, which flushes the rest.
struct Cork {
    int fd = -1;
    void set(bool on) const {
        int value = on ? 1 : 0;
        if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    }
};

// CONNECTED comes with the plain socket connection, before any TLS handshake. Each new connection
// replaces fd, so wrote_body uncorks the latest one; until then fd is -1 and set does nothing.
void network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
    if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(connection)) return;
    auto* cork = static_cast<Cork*>(data);
    cork->fd = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection)));
    cork->set(true);
}

void wrote_body(SoupMessage*, gpointer data) { static_cast<Cork*>(data)->set(false); }

// An error and the end of the stream both stop the loop, and what has arrived by then is returned.
// The last chunk is trimmed so the body never passes MAX_ANSWER_BYTES.
std::string read_answer(GInputStream* stream) {
    std::string body;
    char chunk[16384];
    while (body.size() < MAX_ANSWER_BYTES) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) break;
        body.append(chunk, static_cast<size_t>(std::min<std::uint64_t>(n, MAX_ANSWER_BYTES - body.size())));
    }
    return body;
}

}  // namespace

MultipartFrame multipart_frame(std::string_view file_name, std::string_view mime_type, std::string_view boundary) {
    MultipartFrame frame;
    frame.content_type = "multipart/form-data; boundary=" + std::string(boundary);
    frame.head = "--" + std::string(boundary) +
                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + quoted(file_name) +
                 "\r\nContent-Type: " + std::string(mime_type) + "\r\n\r\n";
    // The leading line break belongs to the boundary, not to the file's content.
    frame.tail = "\r\n--" + std::string(boundary) + "--\r\n";
    return frame;
}

bool is_admitted_upload_url(std::string_view url, std::string_view service_origin) {
    GUri* parsed = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
    if (!parsed) return false;
    // Copied into strings because the getters return memory that g_uri_unref frees.
    std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    bool has_user = g_uri_get_userinfo(parsed) != nullptr;
    int port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    if (has_user) return false;
    if (scheme == "http" && host == "127.0.0.1") return true;
    GUri* service = g_uri_parse(std::string(service_origin).c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
    if (!service) return false;
    bool same = scheme == (g_uri_get_scheme(service) ? g_uri_get_scheme(service) : "") &&
                host == (g_uri_get_host(service) ? g_uri_get_host(service) : "") && port == g_uri_get_port(service);
    g_uri_unref(service);
    return same;
}

UploadAnswer post_file(const std::string& url, UploadPart part, const std::optional<std::string>& authorization,
                       const UploadProgress& progress, std::chrono::seconds stall_limit) {
    // This thread's own context: the blocking calls below never touch the window's main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    UploadAnswer answer;
    {
        // The socket's reads and writes time out: a peer that stops taking the body ends the send.
        const auto stall_secs = static_cast<guint>(std::max<std::chrono::seconds::rep>(stall_limit.count(), 1));
        // The floor of 1 second matters because libsoup takes a timeout of 0 as no timeout at all.
        GObjectPtr<SoupSession> session(
            soup_session_new_with_options("timeout", stall_secs, "idle-timeout", 0, nullptr));
        GObjectPtr<SoupMessage> message(soup_message_new("POST", url.c_str()));
        // An address libsoup cannot parse gives no message, and the answer keeps status 0.
        if (message) {
            if (authorization)
                soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Authorization",
                                             authorization->c_str());
            MultipartFrame frame = multipart_frame(part.file_name, part.mime_type, random_boundary());
            BodySource source{frame.head, part.file.fd.get(), part.file.size, frame.tail, 0};
            auto* stream = static_cast<TarvioBodyStream*>(g_object_new(tarvio_body_stream_get_type(), nullptr));
            stream->source = &source;
            GObjectPtr<GInputStream> body(G_INPUT_STREAM(stream));
            // The message takes its own reference to the stream. The explicit length is sent as
            // Content-Length, so the source has to yield exactly that many bytes.
            soup_message_set_request_body(message.get(), frame.content_type.c_str(), body.get(),
                                          static_cast<gssize>(source.length()));
            ProgressGate gate(progress, source.length());
            g_signal_connect(message.get(), "wrote-body-data", G_CALLBACK(wrote_body_data), &gate);
            Cork cork;
            g_signal_connect(message.get(), "network-event", G_CALLBACK(network_event), &cork);
            g_signal_connect(message.get(), "wrote-body", G_CALLBACK(wrote_body), &cork);
            GError* error = nullptr;
            // Returns once the response headers are in, with the body still to be read from the
            // reply. On failure the reply is null and status stays 0; an HTTP error status still
            // counts as an answer.
            GObjectPtr<GInputStream> reply(soup_session_send(session.get(), message.get(), nullptr, &error));
            if (reply) {
                answer.status = static_cast<int>(soup_message_get_status(message.get()));
                const char* reason = soup_message_get_reason_phrase(message.get());
                answer.status_text = reason ? reason : "";
                answer.body = read_answer(reply.get());
                g_input_stream_close(reply.get(), nullptr, nullptr);
            }
            if (error) g_error_free(error);
            g_signal_handlers_disconnect_by_data(message.get(), &gate);
            g_signal_handlers_disconnect_by_data(message.get(), &cork);
        }
    }
    // Popped only after the block above has released the session and message, which were created
    // under this context.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}

}  // namespace tarvio::desktop
