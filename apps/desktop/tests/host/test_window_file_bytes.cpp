// Raw answers through the web extension, in the real window: the web process reads the file the
// host opened and hands the page the same bytes; neither process keeps the file open after; a
// file the page cannot hold is refused in words and the page lives on.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support/hex.hpp"
#include "window_harness.hpp"

using namespace window_test;
using tarvio::Json;

namespace {

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return tarvio::hex_text(digest, sizeof digest);
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
    return bytes;
}

// The page's side: every call at once, each answer's length and digest, and whether any byte
// came over the loopback server instead.
const std::string READ_ALL_SCRIPT = page_script("host/page_scripts/read_all_file_bytes.js");

// Where any process of the application still has the file open.
std::set<pid_t> processes_holding(const fs::path& file) {
    std::set<pid_t> holders;
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
            std::error_code link_error;
            if (fs::read_symlink(fd.path(), link_error) == file) holders.insert(std::stoi(name));
        }
    }
    return holders;
}

}  // namespace

TEST(FileBytesInWindow, ThePageGetsEveryFileWholeFromItsWebProcessAndNoOneKeepsItOpen) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path root = profile.recordings_root();
    const std::map<std::string, std::string> files = {
        {"empty.bin", ""}, {"one.bin", "x"}, {"five.bin", pattern(5 * 1024 * 1024 + 123)}};
    for (const auto& [name, bytes] : files) std::ofstream(root / name, std::ios::binary) << bytes;
    // Several calls in flight at once, each answered with its own file; a recording read as well.
    const std::vector<std::pair<std::string, std::string>> calls = {{"read_file_bytes", "five.bin"},
                                                                    {"read_file_bytes", "empty.bin"},
                                                                    {"read_file_bytes", "one.bin"},
                                                                    {"read_recording_file", "five.bin"},
                                                                    {"read_file_bytes", "five.bin"}};
    Json call_list = Json::array();
    for (const auto& [command, name] : calls) call_list.push_back({command, (root / name).string()});

    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] =
        profile.write_script("read.js", "const calls = " + call_list.dump() + ";\n" + READ_ALL_SCRIPT).string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    auto result = app.wait_result(60s);
    ASSERT_TRUE(result) << app.err();
    const Json& r = *result;
    EXPECT_EQ(r["loopback"], false) << r.dump();
    ASSERT_EQ(r["results"].size(), calls.size()) << r.dump();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].first + " " + calls[i].second);
        const std::string& bytes = files.at(calls[i].second);
        EXPECT_EQ(r["results"][i]["isBuffer"], true);
        EXPECT_EQ(r["results"][i]["length"], bytes.size());
        EXPECT_EQ(r["results"][i]["digest"], sha256_hex(bytes));
        EXPECT_EQ(r["results"][i]["handedOn"], true);
    }
    // The answers are in the page: neither the host nor the web process holds a file any more.
    for (const auto& [name, bytes] : files) EXPECT_TRUE(processes_holding(root / name).empty()) << name;
    app.terminate();
    app.wait_exit(30s);
}

TEST(FileBytesInWindow, AFileLargerThanAPageBufferIsRefusedInWordsAndThePageLivesOn) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path root = profile.recordings_root();
    const fs::path huge = root / "huge.bin";
    { std::ofstream(huge) << ""; }
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(5ull << 30)), 0);  // sparse: no disk, no memory
    std::ofstream(root / "small.bin", std::ios::binary) << "still here";
    auto result = run_page_script(display, profile,
                                  "const root = " + Json(root.string()).dump() + ";\n" +
                                      page_script("host/page_scripts/file_larger_than_buffer.js"));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["refused"], "Failed to read " + huge.string() +
                                        ": the file is larger than the 4 GiB that one buffer of the page can hold");
    EXPECT_EQ((*result)["refusedIsText"], true);
    EXPECT_EQ((*result)["after"], "still here");
    EXPECT_EQ((*result)["sameDocument"], true);
}

TEST(FileBytesInWindow, AFileCutShortWhileTheWebProcessReadsItIsAnErrorAndThePageLivesOn) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path root = profile.recordings_root();
    const fs::path file = root / "shrinking.bin";
    const std::string bytes = pattern(48 * 1024 * 1024);
    std::ofstream(file, std::ios::binary) << bytes;
    std::ofstream(root / "small.bin", std::ios::binary) << "still here";
    // The page reads until one read is cut short; every other answer is whole (at whatever size
    // the file had when the core opened it).
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile
                                         .write_script("shrink.js",
                                                       "const root = " + Json(root.string()).dump() + ";\n" +
                                                           page_script("host/page_scripts/file_cut_short.js"))
                                         .string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary("tarvio-fixture-window").string()}, env);
    // Whenever the web process holds the file, cut it to nothing, then write it whole again.
    std::optional<Json> result;
    int cuts = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!(result = app.wait_result(1ms)) && !app.exited() && std::chrono::steady_clock::now() < deadline) {
        auto holders = processes_holding(file);
        holders.erase(app.pid());
        holders.erase(::getpid());
        if (holders.empty()) continue;
        ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        ++cuts;
        std::ofstream(file, std::ios::binary) << bytes;
    }
    if (!result) result = app.wait_result(10s);  // the rest of its output, when it ended meanwhile
    ASSERT_TRUE(result) << "cuts: " << cuts << "\n" << app.err();
    const Json& outcomes = (*result)["outcomes"];
    ASSERT_FALSE(outcomes.empty());
    for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) EXPECT_TRUE(outcomes[i].is_number()) << outcomes[i];
    const std::string shrunk = "Failed to read " + file.string() + ": the file became shorter while it was read (";
    EXPECT_TRUE(outcomes.back().is_string() && outcomes.back().get<std::string>().starts_with(shrunk))
        << outcomes.back() << " after " << outcomes.size() << " reads, " << cuts << " cuts";
    EXPECT_EQ((*result)["after"], "still here");
    EXPECT_EQ((*result)["sameDocument"], true);
    app.wait_exit(30s);
}
