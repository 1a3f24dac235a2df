// Host commands read their arguments with the one argument reader: a missing key or a value of
// the wrong type is refused in the same words as a core command's, naming the command called.
#include <gtest/gtest.h>

#include "window_harness.hpp"

using namespace window_test;
using tarvio::Json;

namespace {

// A table of bad calls becomes one script that makes them all from inside the page, and each
// answer is compared with a refusal text built from the same row. calls_script takes a row's
// command and args, refusal_text its command, key and detail, so a new case is just a new row.
// Answers are matched to rows by position alone: the page has to return one answer for each call,
// in the order they were sent.
struct Refusal {
    const char* command;
    const char* args;  // JSON
    const char* key;
    const char* detail;  // the reader's own message; empty for a missing key
};

// The whole refusal text for a case, as a core command words it.
std::string refusal_text(const Refusal& c) {
    const std::string command = c.command;
    // Tests the first character of detail, so a row without a message needs "" and not a null
    // pointer. With command plugin:log_stream|read and key streamId the detail becomes `command
    // plugin:log_stream|read missing required key streamId`.
    const std::string detail = *c.detail ? c.detail
                                         : "command " + command + " missing required key " + std::string(c.key);
    return "invalid args `" + std::string(c.key) + "` for command `" + command + "`: " + detail;
}

// The calls as the page script takes them: [[command, args], ...].
std::string calls_script(const std::vector<Refusal>& cases) {
    Json calls = Json::array();
    // args is parsed rather than passed on as text, so the page gets a real object such as
    // {"handler":1} and hands the host the JSON types the row is about.
    for (const Refusal& c : cases) calls.push_back(Json::array({c.command, Json::parse(c.args)}));
    // The constant stands ahead of the script's text because a const cannot be read before its
    // declaration has run.
    return "const calls = " + calls.dump() + ";\n" + page_script("host/page_scripts/host_calls.js");
}

}  // namespace

// Some rows also settle which key gets the blame. The send row without mimeType lacks uploadId
// too, and mimeType is named. A bad value deeper down goes by different keys: the 1 inside
// extensions is refused as filters, but the "no" inside options as multiple.
TEST(HostCommandArgs, AMissingOrWrongTypedArgumentIsRefusedInTheOneWording) {
    const std::vector<Refusal> cases = {
        {"plugin:event|listen", R"({"handler":1})", "event", ""},
        {"plugin:event|listen", R"({"event":5,"handler":1})", "event", "invalid type: integer `5`, expected a string"},
        {"plugin:event|listen", R"({"event":"","handler":1})", "event",
         "invalid value: string \"\", expected a text that is not empty"},
        {"plugin:event|listen", R"({"event":"x","handler":"1"})", "handler",
         "invalid type: string \"1\", expected i64"},
        {"plugin:event|unlisten", R"({"event":"x"})", "eventId", ""},
        {"plugin:event|emit", R"({"payload":1})", "event", ""},
        {"plugin:event|emit_to", R"({"event":null})", "event", "invalid type: null, expected a string"},
        {"plugin:local_data|keep_aside", "{}", "text", ""},
        {"plugin:local_data|keep_aside", R"({"text":{"version":9}})", "text", "invalid type: map, expected a string"},
        {"plugin:log_stream|open", R"({"filePath":["/a"]})", "filePath", "invalid type: sequence, expected a string"},
        {"plugin:log_stream|read", "{}", "streamId", ""},
        {"plugin:log_stream|read", R"({"streamId":1.5})", "streamId",
         "invalid type: floating point `1.5`, expected i64"},
        {"plugin:log_stream|close", R"({"streamId":"1"})", "streamId", "invalid type: string \"1\", expected i64"},
        {"plugin:upload|check", R"({"source":"recording"})", "filePath", ""},
        {"plugin:upload|check", R"({"filePath":"/a.mkv","source":"disk"})", "source",
         "unknown variant `disk`, expected one of `recording`, `file`"},
        {"plugin:upload|send", R"({"url":"http://127.0.0.1:9/","filePath":"/a.mkv","fileName":"a.mkv"})", "mimeType",
         ""},
        {"plugin:upload|send",
         R"({"url":"http://127.0.0.1:9/","filePath":"/a.mkv","fileName":"a.mkv","mimeType":"video/x-matroska",)"
         R"("authorization":7,"uploadId":1})",
         "authorization", "invalid type: integer `7`, expected a string"},
        {"plugin:upload|send",
         R"({"url":"http://127.0.0.1:9/","filePath":"/a.mkv","fileName":"a.mkv","mimeType":"video/x-matroska"})",
         "uploadId", ""},
        {"plugin:updater|download_and_install", R"({"onEvent":"tarvio://channel/1"})", "rid", ""},
        {"plugin:updater|download_and_install", R"({"rid":1,"onEvent":"elsewhere"})", "onEvent",
         "invalid value: string \"elsewhere\", expected a page channel"},
        {"plugin:dialog|open", R"({"options":"Import"})", "options", "invalid type: string \"Import\", expected a map"},
        {"plugin:dialog|open", R"({"options":{"title":"Import","multiple":"no"}})", "multiple",
         "invalid type: string \"no\", expected a boolean"},
        {"plugin:dialog|save", R"({"title":"Export clip","filters":[{"name":"Video","extensions":[1]}]})", "filters",
         "invalid type: integer `1`, expected a string"},
    };
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto result = run_page_script(display, profile, calls_script(cases));
    // The sizes must agree before the loop uses a row's index on the answers.
    ASSERT_TRUE(result && result->is_array() && result->size() == cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Refusal& c = cases[i];
        // Compares the whole object, so a success or a further field beside error fails as well.
        EXPECT_EQ((*result)[i], Json({{"error", refusal_text(c)}})) << c.command << " " << c.args;
    }
}
