// The host commands' answers against the command contract (apps/desktop/contract/commands.json),
// in the real window: each answer the page gets has every field the contract requires, with its
// type, and no field the contract does not name.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "common/loopback.hpp"
#include "lib/contract_schema.hpp"
#include "window_harness.hpp"

using namespace window_test;
using tarvio::Json;

namespace {

// The host commands of the contract that this test does not run, and why.
const std::map<std::string, std::string> NOT_RUN = {
    {"plugin:dialog|open",
     "answered by a person in a native dialog (Window.OpenDialogAdmitsThePickedFileAndCancelAnswersNull)"},
    {"plugin:dialog|save",
     "answered by a person in a native dialog (Window.OpenDialogAdmitsThePickedFileAndCancelAnswersNull)"},
    {"plugin:updater|check", "needs a signed manifest served over TLS (UpdaterTest.* at the updater itself)"},
    {"plugin:updater|download_and_install", "needs an offer from a check (UpdaterTest.* at the updater itself)"},
    {"plugin:process|restart",
     "replaces the process, so nothing comes back on success (Window.RestartRunsTheApplicationAgain)"},
    {"plugin:window|close", "ends the application before the script can answer (Window.CloseButtonEndsTheProcess)"},
};

// A loopback address that takes no connection: the socket is bound, so no one else gets the
// port, but never listens.
class RefusingAddress {
public:
    RefusingAddress() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(tarvio::test::bind_loopback(fd_)) {}
    ~RefusingAddress() { ::close(fd_); }
    bool ok() const { return port_ != 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/videos/upload"; }

private:
    int fd_;
    int port_ = 0;
};

}  // namespace

TEST(HostContract, EveryHostAnswerThePageGetsFitsTheContract) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    RefusingAddress upload;
    ASSERT_TRUE(upload.ok());
    const fs::path root = profile.recordings_root();
    const fs::path log = root / "Network_26500_20240310.log";
    std::ofstream(log) << "01|2024-03-10T01:00:00.0000000-05:00|zone\n";
    const fs::path recording = root / "clip.mkv";
    std::ofstream(recording) << "not much of a video";
    const std::string script = "const paths = " +
                               Json{{"log", log.string()}, {"recording", recording.string()}}.dump() +
                               ";\nconst upload = " + Json(upload.url()).dump() + ";\n" +
                               page_script("host/page_scripts/host_answers.js");
    auto result = run_page_script(display, profile, script);
    ASSERT_TRUE(result && result->is_object());

    tarvio::test::CommandContract contract;
    std::set<std::string> unaccounted;
    for (const auto& [command, entry] : contract.host_commands().items())
        if (!result->contains(command) && !NOT_RUN.contains(command)) unaccounted.insert(command);
    EXPECT_TRUE(unaccounted.empty()) << "host commands of the contract neither run nor listed as not run: "
                                     << Json(unaccounted).dump();

    for (const auto& [command, answer] : result->items()) {
        ASSERT_TRUE(contract.host_commands().contains(command)) << command << " is not in the contract";
        ASSERT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
        const Json& schema = contract.host_answer_of(command);
        if (schema.value("format", "") == "bytes") {
            EXPECT_TRUE(answer["ok"].is_object() && answer["ok"].contains("bytes"))
                << command << " answered " << answer.dump();
            continue;
        }
        for (const std::string& fault : contract.check(schema, answer["ok"], command)) ADD_FAILURE() << fault;
    }
    // Every field of the records these answers hold came at least once.
    for (const std::string& field : contract.never_seen())
        for (const char* record : {"LogStream.", "UploadCheck.", "DiskUploadAnswer.", "KeptAside."})
            if (field.starts_with(record)) ADD_FAILURE() << field << " is in the contract but the host never sent it";
}
