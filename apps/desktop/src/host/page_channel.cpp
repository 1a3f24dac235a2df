// The page's channel to the host: the app scheme serves the embedded interface and takes
// command calls from the script injected into the top frame; events go back by script.
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include "host/page_channel.hpp"

#include "commands/export/service_origin.hpp"
#include "desktop/media_server.hpp"
#include "host/app_origin.hpp"
#include "host/host.hpp"
#include "host/host_commands.hpp"
#include "host/main_thread.hpp"
#include "host/navigation.hpp"
#include "host/page_bytes.hpp"
#include "host/pending_answer.hpp"
#include "support/hex.hpp"

namespace tarvio::host {

namespace {

// The limit is inclusive: a body of exactly 16777216 bytes is accepted, one byte more is refused.
constexpr gsize MAX_ARGS_BYTES = 16 * 1024 * 1024;
constexpr size_t LARGE_ANSWER_BYTES = 1024 * 1024;

// Quotes and escapes text as a JSON string, which is also a valid JavaScript literal, so it can be
// pasted into generated script. The text must be valid UTF-8, because this form of dump throws
// otherwise.
std::string js_string(const std::string& text) { return Json(text).dump(); }

// Reads the whole body synchronously. A request without a body gives an empty string, while
// nullopt stands for both a read error and a body over the limit, so the caller cannot tell those
// two apart. The stream is owned here and has to be released on each way out.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return std::string();
    std::string body;
    char chunk[16384];
    while (true) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n < 0) {
            g_object_unref(stream);
            return std::nullopt;
        }
        if (n == 0) break;
        body.append(chunk, static_cast<size_t>(n));
        // Checked after each chunk, so memory use passes the limit by at most one chunk (16384
        // bytes) before the read is given up.
        if (body.size() > MAX_ARGS_BYTES) {
            g_object_unref(stream);
            return std::nullopt;
        }
    }
    g_object_unref(stream);
    return body;
}

const char* header_value(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return headers ? soup_message_headers_get_one(headers, name) : nullptr;
}

// The null test comes first because a missing header arrives as a null pointer, which must not
// reach the comparison.
bool keys_equal(const char* given, const std::string& expected) { return given && secrets_equal(given, expected); }

// Commands only from the app page in window "main", carrying the injected script's key.
bool is_trusted_call(const Host& host, WebKitURISchemeRequest* request) {
    if (webkit_uri_scheme_request_get_web_view(request) != host.view) return false;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::strcmp(method, "POST") != 0) return false;
    if (!keys_equal(header_value(request, IPC_KEY_HEADER), host.ipc_key)) return false;
    // A missing Origin header is accepted; only one that is present and different is refused. The
    // address the view currently shows is checked separately below.
    const char* origin = header_value(request, "Origin");
    if (origin && std::strcmp(origin, APP_ORIGIN) != 0) return false;
    const char* page = webkit_web_view_get_uri(host.view);
    return page && is_app_uri(page);
}

// The answer object is made first, so each refusal below replies through it. The caller is checked
// before the name is decoded or the body read, which means a refused request costs no argument
// parsing. After that, host commands run through run_host_command and the rest go to the
// dispatcher.
void handle_call(Host& host, WebKitURISchemeRequest* request, const std::string& encoded_name) {
    auto answer = std::make_shared<PendingAnswer>(request, &host);
    if (!is_trusted_call(host, request)) {
        answer->error(403, "Command calls are accepted only from the application page");
        return;
    }
    // The page's script sends the name through encodeURIComponent, so plugin:event|listen leaves
    // it as plugin%3Aevent%7Clisten and has to be decoded before it is looked up.
    g_autofree char* name_text = g_uri_unescape_string(encoded_name.c_str(), nullptr);
    if (!name_text) {  // an escape that does not decode
        answer->error(400, "Command name missing");
        return;
    }
    std::string name = name_text;
    auto body = read_body(request);
    if (!body) {
        answer->error(413, "Command arguments are too large");
        return;
    }
    // Exceptions are turned off for this parse, so bad input yields a discarded value, tested
    // next. An empty body and a literal null both end up as an empty object, so commands see the
    // same arguments in either case.
    Json args = body->empty() ? Json::object() : Json::parse(*body, nullptr, false);
    if (args.is_discarded()) {
        answer->error(400, "Command arguments are not valid JSON");
        return;
    }
    if (args.is_null()) args = Json::object();

    // Host commands are checked against the permissions here, before they run, under the window
    // name "main". Names that are not host commands skip this branch and go to the dispatcher.
    if (context::PermissionChecker::is_host_command(name)) {
        auto allowed = host.context.permissions.check(name, {"main", true});
        if (!allowed) {
            answer->error(403, allowed.error());
            return;
        }
        run_host_command(host, name, args, answer);
        return;
    }
    // The callback may run on a command thread, so the reply is moved to the main thread before it
    // touches WebKit objects. The callback's copy of answer keeps the request alive until then. If
    // the callback is dropped without being called, the last copy's destructor sends a 500.
    bool known = host.dispatcher.dispatch(name, std::move(args), [answer](Reply reply) {
        on_main_thread([answer, reply = std::move(reply)]() mutable { answer->reply(std::move(reply)); });
    });
    if (!known) answer->error(404, command_not_found_text(name));
}

// A missing method is treated like GET. HEAD takes the same path as GET and gets the same response
// object. The refusals use a temporary PendingAnswer without a host, which replies at once and
// lets go of its hold on the request when the statement ends.
void serve_asset(Host& host, WebKitURISchemeRequest* request, const char* path) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        PendingAnswer(request).error(405, "Method not allowed");
        return;
    }
    auto asset = host.context.assets.lookup(path ? path : "/");
    if (!asset) {
        PendingAnswer(request).error(404, "Not found");
        return;
    }
    gsize size = asset->bytes.size();
    // g_bytes_new copies the data, so the response does not depend on the asset's storage while
    // WebKit reads it. Each unref after this drops only the local reference; the stream and the
    // response hold their own.
    GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The prefix test also matches a type with parameters, such as text/html; charset=utf-8. The
    // policy is needed on documents only, and no-cache makes the web view revalidate a stored page
    // before using it again.
    if (asset->content_type.starts_with("text/html")) {
        soup_message_headers_append(headers, "Content-Security-Policy", host.csp.c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
    }
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// WebKit calls this for each address of the scheme, whatever its host part. The path alone does
// not show that host, so the full address is checked first. Paths with the command prefix become
// calls, with the rest of the path as the encoded name, and the others are looked up as assets.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_app_uri(uri)) {
        PendingAnswer(request).error(404, "Not found");
        return;
    }
    std::string_view p = path ? path : "/";
    if (p.starts_with(IPC_PATH_PREFIX)) {
        handle_call(host, request, std::string(p.substr(std::strlen(IPC_PATH_PREFIX))));
        return;
    }
    serve_asset(host, request, path);
}

}  // namespace

// Guarantees that a request gets a reply: if nothing answered before the last owner let go, a 500
// is sent so the page's fetch does not wait forever. On the main thread this happens directly;
// from another thread it is queued, and the queued function takes over this object's reference to
// the request.
PendingAnswer::~PendingAnswer() {
    if (g_main_context_is_owner(g_main_context_default())) {
        if (!done_) error(500, "The host dropped the command without an answer");
        g_object_unref(request_);
        return;
    }
    // Released on a command thread: WebKit objects are finished and let go on the main thread.
    auto* request = request_;
    // Already answered, so only the reference is left to release. No reply may be sent here, since
    // the request is finished.
    if (done_) {
        g_idle_add(
            [](gpointer r) -> gboolean {
                g_object_unref(r);
                return G_SOURCE_REMOVE;
            },
            request);
        return;
    }
    g_idle_add(
        [](gpointer r) -> gboolean {
            auto* request = static_cast<WebKitURISchemeRequest*>(r);
            // The temporary sends the error and gives up its own hold in its destructor. The unref
            // after it releases the reference taken over from the object that was destroyed on the
            // other thread.
            PendingAnswer(request).error(500, "The host dropped the command without an answer");
            g_object_unref(request);
            return G_SOURCE_REMOVE;
        },
        request);
}

// Common end of the reply paths. It takes ownership of the stream and does not test done_ itself,
// so json, raw_over_loopback and error check it before coming here; a WebKit request can be
// finished only once. Setting done_ also keeps the destructor from sending its 500.
void PendingAnswer::finish(GInputStream* stream, gint64 size, int status, const char* content_type) {
    done_ = true;
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Error");
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
}

static GInputStream* text_stream(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// Invalid UTF-8 in the value is replaced instead of throwing. An answer of 1048576 bytes still
// goes inline; from 1048577 on, the page gets a small object with a one-time link and fetches the
// text from there. If the in-memory file cannot be made, the code falls through and sends the full
// text inline.
void PendingAnswer::json(const Json& value) {
    if (done_) return;
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Large answers also leave through the loopback server (the scheme path reads them in small chunks).
    if (host_ && text.size() > LARGE_ANSWER_BYTES) {
        if (auto file = in_memory_file(text)) {
            std::string link = Json{{"url", host_->media.offer_once(std::move(*file))}}.dump();
            finish(text_stream(link), static_cast<gint64>(link.size()), 200, JSON_URL_TYPE);
            return;
        }
    }
    finish(text_stream(text), static_cast<gint64>(text.size()), 200, "application/json");
}

// Picks the route for a file. Handing it to the page's process needs a host, a web extension and
// the call id header; when one is missing, the loopback route is used. The callback holds a shared
// pointer to this answer, so the object must be owned by a shared_ptr by the time it gets that
// far.
void PendingAnswer::raw(RawFile file) {
    if (done_) return;
    const char* call = header_value(request_, CALL_ID_HEADER);
    if (!host_ || !host_->web_extension || !call) {
        raw_over_loopback(std::move(file));
        return;
    }
    // Built before the file is moved away in the call below, because the prefix is read from it.
    std::string failure = (file.read_error_prefix.empty() ? "Failed to read the answer" : file.read_error_prefix) +
                          ": ";
    offer_bytes_to_page(*host_, call, std::move(file), std::move(failure),
                        [self = shared_from_this()](std::optional<RawFile> not_taken) {
                            // A file that comes back was not taken, so it still has to be sent
                            // over loopback. Otherwise the body stays empty and the content type
                            // alone tells the script to wait for the bytes delivered inside the
                            // page.
                            if (not_taken) self->raw_over_loopback(std::move(*not_taken));
                            else self->finish(text_stream(""), 0, 200, BYTES_IN_PAGE_TYPE);
                        });
}

// With a host, the page receives a one-time link and the content type that makes its script fetch
// it as bytes. Without one, the file itself becomes the response body.
void PendingAnswer::raw_over_loopback(RawFile file) {
    if (done_) return;
    if (host_) {
        std::string text = Json{{"url", host_->media.offer_once(std::move(file))}}.dump();
        finish(text_stream(text), static_cast<gint64>(text.size()), 200, BYTES_URL_TYPE);
        return;
    }
    // release() gives up the descriptor and TRUE makes the stream close it, so it has one owner
    // throughout.
    GInputStream* stream = g_unix_input_stream_new(file.fd.release(), TRUE);
    finish(stream, static_cast<gint64>(file.size), 200, "application/octet-stream");
}

// The message is sent as a JSON string, which the page's script parses and throws as the call's
// error. When an answer has already gone out, this does nothing.
void PendingAnswer::error(int status, const std::string& message) {
    if (done_) return;
    std::string text = Json(message).dump(-1, ' ', false, Json::error_handler_t::replace);
    finish(text_stream(text), static_cast<gint64>(text.size()), status, "application/json");
}

// Turns a command's result into one of three replies: a failure becomes status 500 with its text,
// a Json value goes to json, and a RawFile is moved into raw.
void PendingAnswer::reply(Reply reply) {
    if (!reply) {
        error(500, reply.error());
        return;
    }
    if (auto* json_answer = std::get_if<Json>(&*reply)) {
        json(*json_answer);
    } else {
        raw(std::move(std::get<RawFile>(*reply)));
    }
}

std::string content_security_policy(const context::AppContext& context, int media_port) {
    std::string scripts = "'self'";
    for (const std::string& hash : context.assets.inline_script_hashes()) scripts += " '" + hash + "'";
    const std::string media = "http://127.0.0.1:" + std::to_string(media_port);
    const std::string service = TARVIO_SERVICE_ORIGIN;  // uploaded videos play from its /storage/
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob: " + service +
           "; media-src 'self' " + media + " " + service + " blob:; connect-src 'self' " + service +
           " http://127.0.0.1:* ws://127.0.0.1:*; frame-src 'none'; object-src 'none'; base-uri 'none'";
}

// The C++ values are pasted in as quoted literals when this runs, so the key, media prefix and
// entry names in Host must be set beforehand. The content types tested in the script have to agree
// with the ones PendingAnswer sends, or an answer would be read in the wrong way.
std::string bootstrap_script(const Host& host) {
    // invoke registers its bytes promise before the fetch, because the extension may deliver the
    // bytes before the response that announces them; the empty catch avoids an unhandled rejection
    // when nobody awaits it. listen likewise stores its handler before telling the host, so an
    // early event finds it, and removes it if the call fails.
    return R"JS((() => {
  if (window.top !== window || location.protocol !== 'tarvio:' || location.host !== 'localhost') return;
  const KEY = )JS" +
           js_string(host.ipc_key) + R"JS(;
  const MEDIA = )JS" +
           js_string(host.media.url_prefix()) + R"JS(;
  const EVENT_ENTRY = )JS" +
           js_string(host.event_function) + R"JS(;
  const BYTES_ENTRY = )JS" +
           js_string(host.bytes_function) + R"JS(;
  const handlers = new Map();
  let nextId = 1;
  const asText = (e) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : String(e));
  // Calls are named per document, so bytes meant for an earlier document never reach this one.
  const CALLS = crypto.randomUUID();
  let nextCall = 1;
  const bytesFor = new Map();
  function deliverBytes(call, buffer, message) {
    const waiting = bytesFor.get(call);
    if (!waiting) return;
    bytesFor.delete(call);
    if (buffer instanceof ArrayBuffer) waiting.resolve(buffer); else waiting.reject(String(message));
  }
  async function invoke(cmd, args) {
    const call = CALLS + '.' + nextCall++;
    const bytes = new Promise((resolve, reject) => bytesFor.set(call, { resolve, reject }));
    bytes.catch(() => {});
    try { return await answerOf(cmd, args, call, bytes); } finally { bytesFor.delete(call); }
  }
  async function answerOf(cmd, args, call, bytesInPage) {
    let body;
    try { body = JSON.stringify(args === undefined ? {} : args); } catch (e) { throw asText(e); }
    let response;
    try {
      response = await fetch('tarvio://localhost/__ipc/' + encodeURIComponent(String(cmd)), {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tarvio-Key': KEY, 'X-Tarvio-Call': call },
        body, cache: 'no-store'
      });
    } catch (e) { throw asText(e); }
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      let message;
      try { message = await response.json(); } catch (e) { message = 'Command ' + cmd + ' failed'; }
      throw typeof message === 'string' ? message : JSON.stringify(message);
    }
    if (type.startsWith('application/octet-stream')) return await response.arrayBuffer();
    if (type.startsWith('application/x-tarvio-bytes-in-page')) return await bytesInPage;
    if (type.startsWith('application/x-tarvio-json-url')) {
      const { url } = await response.json();
      let answer;
      try { answer = await fetch(url, { cache: 'no-store' }); } catch (e) { throw asText(e); }
      if (!answer.ok) throw 'The answer of ' + cmd + ' could not be read';
      return JSON.parse(await answer.text());
    }
    if (type.startsWith('application/x-tarvio-bytes-url')) {
      const { url } = await response.json();
      let bytes;
      try { bytes = await fetch(url, { cache: 'no-store' }); } catch (e) { throw asText(e); }
      if (!bytes.ok) throw 'The answer of ' + cmd + ' could not be read';
      return await bytes.arrayBuffer();
    }
    const text = await response.text();
    return text === '' ? null : JSON.parse(text);
  }
  function deliver(event, payload, onlyId) {
    for (const [id, entry] of handlers) {
      if (entry.event !== event || (onlyId !== undefined && onlyId !== id)) continue;
      try { entry.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }
  async function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, { event: String(event), handler });
    try {
      await invoke('plugin:event|listen', { event: String(event), target: { kind: 'Any' }, handler: id });
    } catch (e) { handlers.delete(id); throw e; }
    return () => {
      if (handlers.delete(id)) invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
    };
  }
  const convertFileSrc = (path) => MEDIA + encodeURIComponent(String(path));
  Object.defineProperty(window, EVENT_ENTRY, { value: deliver });
  Object.defineProperty(window, BYTES_ENTRY, { value: deliverBytes });
  Object.defineProperty(window, '__TARVIO__', { value: Object.freeze({ invoke, listen, convertFileSrc }) });
})();)JS";
}

// The scheme callback keeps a bare pointer to host with no destroy notice, so host must outlive
// the web context. Registration as secure gives pages a secure context, which crypto.randomUUID in
// the injected script requires.
void register_app_scheme(Host& host, WebKitWebContext* web_context) {
    webkit_web_context_register_uri_scheme(web_context, APP_SCHEME, on_app_request, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

// Events are dropped, not queued, while there is no loaded page or no listener for the name. A
// listener id of 0 or more becomes a third argument: id 3 gives window["entry"]("name", payload,
// 3); and only that handler runs. A negative id leaves the argument out, so the handlers of that
// event all run.
void deliver_event(Host& host, const std::string& name, const Json& payload, long long only_listener) {
    if (!host.view || !host.page_loaded) return;
    auto it = host.listeners.find(name);
    if (it == host.listeners.end() || it->second.empty()) return;
    std::string script = "window[" + js_string(host.event_function) + "](" + js_string(name) + ", " +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
                         (only_listener >= 0 ? ", " + std::to_string(only_listener) : std::string()) + ");";
    webkit_web_view_evaluate_javascript(host.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The sink may be called from a thread other than the main one, so name and payload are captured
// by value for the queued delivery. Host is captured by reference and must outlive both the sink
// and any delivery still waiting.
void attach_event_sink(Host& host) {
    host.core.events.set_sink([&host](const std::string& name, const Json& payload) {
        on_main_thread([&host, name, payload] { deliver_event(host, name, payload); });
    });
}

}  // namespace tarvio::host
