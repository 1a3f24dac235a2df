/*
 * Runs the tarvio-invoke binary as a child process and checks what its caller can see: standard
 * output, exit status and the files left in the profile. Each test creates a PrivateProfile first,
 * calls invoke() while it is alive and then compares output or files below it. Commands reach the
 * binary as arguments or as lines on standard input, and the two ways differ in what a failed
 * command does to the exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/files.hpp"
#include "lib_test_env.hpp"

namespace {

namespace fs = std::filesystem;

// Holds standard output only. An exit_status of -1 means the pipe could not be opened or the shell
// did not exit normally.
struct InvokeRun {
    std::string output;
    int exit_status;
};

// Runs the built tarvio-invoke through the shell with the given arguments and standard input.
InvokeRun invoke(const std::string& arguments, const std::string& input = "") {
    fs::path stdin_file = fs::temp_directory_path() / ("tarvio-invoke-in-" + std::to_string(::getpid()));
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the shell opens it. An empty input gives the child end of file at once instead of the
    // terminal.
    std::ofstream(stdin_file) << input;
    // The arguments reach the shell unquoted, so callers put JSON in single quotes themselves.
    std::string command = std::string(TARVIO_BINARY_DIR) + "/tarvio-invoke " + arguments + " < " + stdin_file.string() +
                          " 2>/dev/null";
    InvokeRun run{"", -1};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Removed only after pclose has waited for the child, which may read its input until it ends.
    fs::remove(stdin_file);
    return run;
}

using tarvio::test::mode_of;
using tarvio::test::read_file;

TEST(TarvioInvoke, StoresTokensIntoThePrivateFile) {
    tarvio::test::PrivateProfile profile;
    InvokeRun run = invoke(R"(store_tokens '{"token":"a\"b","refreshToken":"r"}')");
    EXPECT_EQ(run.output, "null\n");
    EXPECT_EQ(run.exit_status, 0);
    fs::path file = profile.config() / "tarvio" / "tokens.json";
    // The argument key refreshToken is stored as refresh_token, and the file is indented while the
    // answer below is one compact line.
    EXPECT_EQ(read_file(file), "{\n  \"token\": \"a\\\"b\",\n  \"refresh_token\": \"r\"\n}");
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // A second process, so the tokens can only come from the file.
    InvokeRun again = invoke("get_stored_tokens");
    EXPECT_EQ(again.output, "{\"token\":\"a\\\"b\",\"refresh_token\":\"r\"}\n");
}

TEST(TarvioInvoke, ErrorsPrintAndFail) {
    tarvio::test::PrivateProfile profile;
    struct Case {
        std::string arguments, output;
    } cases[] = {
        {"nope", "ERROR: Command nope not found\n"},
        {"save_buffer '{}'",
         "ERROR: invalid args `seconds` for command `save_buffer`: command save_buffer missing required key seconds\n"},
        {"save_buffer '{\"seconds\":-1}'",
         "ERROR: invalid args `seconds` for command `save_buffer`: invalid value: integer `-1`, expected u32\n"},
    };
    for (const auto& c : cases) {
        InvokeRun run = invoke(c.arguments);
        EXPECT_EQ(run.output, c.output) << c.arguments;
        EXPECT_EQ(run.exit_status, 1) << c.arguments;
    }
}

TEST(TarvioInvoke, LinesShareOneProcess) {
    tarvio::test::PrivateProfile profile;
    // No command argument, so commands are read from standard input. The blank line, the comment
    // and the sleep print nothing. No shell parses these lines, so the JSON needs no quotes even
    // with the space in "t 1".
    InvokeRun run = invoke("",
                           "get_stored_tokens\n"
                           "store_token {\"token\": \"t 1\"}\n"
                           "\n# a comment\n"
                           "sleep 0.01\n"
                           "get_stored_token {}\n"
                           "nope {}\n"
                           "store_tokens {\"token\":\"t2\",\"refreshToken\":\"r\"}\n"
                           "get_stored_tokens\n"
                           "clear_token\n"
                           "get_stored_token\n");
    EXPECT_EQ(run.output,
              "{\"token\":null,\"refresh_token\":null}\n"
              "null\n"
              "\"t 1\"\n"
              "ERROR: Command nope not found\n"
              "null\n"
              "{\"token\":\"t2\",\"refresh_token\":\"r\"}\n"
              "null\n"
              "null\n");
    // The unknown command in the middle neither stops the later lines nor fails the run, whereas
    // the same error as an argument exits with 1.
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(fs::exists(profile.config() / "tarvio" / "tokens.json"));
}

}  // namespace

namespace {

TEST(TarvioInvoke, EventsSwitchPrintsEmittedEvents) {
    tarvio::test::PrivateProfile profile;
    // The game-process watcher reports its first check at once.
    InvokeRun run = invoke("--events", "sleep 1\nget_stored_token\n");
    EXPECT_EQ(run.exit_status, 0);
    // The searched text stops after the first payload field, so further fields may follow. The
    // sleep keeps the process alive long enough for the report.
    EXPECT_NE(run.output.find("{\"event\":\"game-process-changed\",\"payload\":{\"running\":false"), std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("null\n")) << run.output;
}

// The driver starts from the stored settings, as the application does: a setter keeps the rest.
TEST(TarvioInvoke, SettersKeepTheOtherStoredSettings) {
    tarvio::test::PrivateProfile profile;
    const fs::path file = profile.config() / "com.kovena.tarvio" / "settings.json";
    for (const char* events : {"", "--events "}) {
        // Written anew in each round, so the second cannot pass on the URL stored by the first.
        tarvio::test::write_file(file, R"({"act_log_dir": "/logs", "active_game": "ffxiv"})");
        InvokeRun run = invoke(std::string(events) + R"(set_act_ws_url '{"url":"ws://127.0.0.1:10501/ws"}')");
        EXPECT_EQ(run.exit_status, 0) << events << run.output;
        const std::string stored = read_file(file);
        EXPECT_NE(stored.find(R"("act_log_dir": "/logs")"), std::string::npos) << events << stored;
        EXPECT_NE(stored.find(R"("active_game": "ffxiv")"), std::string::npos) << events << stored;
        EXPECT_NE(stored.find(R"("act_ws_url": "ws://127.0.0.1:10501/ws")"), std::string::npos) << events << stored;
    }
}

// A start mends what a killed run left: here a sidecar that never heard its recording's end.
TEST(TarvioInvoke, TheStartFinishesSidecarsOfKilledRecordings) {
    tarvio::test::PrivateProfile profile;
    const fs::path folder = profile.root() / "home" / "Videos" / "tarvio" / "recording_20240101_120000";
    tarvio::test::write_file(folder / "recording.tarvio.json", R"({"started_at_iso": "2024-01-01T12:00:00+00:00"})");
    tarvio::test::write_file(folder / "segment_000.mkv", "x");
    InvokeRun run = invoke("--events", "sleep 1\n");
    EXPECT_EQ(run.exit_status, 0);
    // Only the presence of the key is checked, not the time it holds.
    EXPECT_NE(read_file(folder / "recording.tarvio.json").find("\"ended_at_iso\""), std::string::npos);
}

}  // namespace
