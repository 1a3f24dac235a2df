// A combat log read by the page in chunks, in the real window: every byte arrives once and in
// order, the file rule and the size limit refuse as a whole read would, opens made all at once get
// no more streams than the cap, and a stream ends with its close or with the page.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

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

// A little over two chunks of log lines, with a three-byte character across the first chunk's end.
std::string log_text() {
    std::string text;
    for (int i = 0; text.size() < (4u << 20) - 1; ++i)
        text += "21|2024-03-10T01:00:00.0000000-05:00|line " + std::to_string(i) + "\n";
    text.resize((4u << 20) - 1);
    text += "\xE2\x82\xAC|end of the first chunk\n";
    while (text.size() < (9u << 20)) text += "26|2024-03-10T01:00:01.0000000-05:00|status|Vulnerability Up\n";
    return text;
}

}  // namespace

TEST(LogStreamInWindow, ThePageReadsTheWholeLogInChunksAndIsRefusedWhatAWholeReadWouldRefuse) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path root = profile.recordings_root();
    const std::string text = log_text();
    const fs::path log = root / "Network_26500_20240310.log";
    std::ofstream(log, std::ios::binary) << text;
    const fs::path outside = profile.root() / "home" / "Network_1.log";
    std::ofstream(outside) << "01|2024-03-10T01:00:00.0000000-05:00|zone\n";
    const fs::path huge = root / "Network_huge.log";
    { std::ofstream(huge) << ""; }
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>((4ull << 30) + 1)), 0);

    const std::string script = "const paths = " +
                               Json{{"log", log.string()},
                                    {"outside", outside.string()},
                                    {"huge", huge.string()},
                                    {"folder", root.string()}}
                                   .dump() +
                               ";\n" + page_script("host/page_scripts/log_stream_reads.js");
    auto result = run_page_script(display, profile, script);
    ASSERT_TRUE(result);
    const Json& r = *result;
    EXPECT_EQ(r["size"], text.size()) << r.dump();
    EXPECT_EQ(r["chunks"], Json::array({4u << 20, 4u << 20, text.size() - (8u << 20)})) << r.dump();
    EXPECT_EQ(r["digest"], sha256_hex(text));
    EXPECT_NE(r["afterClose"]["error"].get<std::string>().find("names no open log file"), std::string::npos)
        << r.dump();
    EXPECT_TRUE(r["outside"].contains("error")) << r.dump();
    EXPECT_EQ(r["folder"]["error"], "Selected path is not a file.") << r.dump();
    EXPECT_EQ(r["huge"]["error"], "Selected log file is too large to import (the limit is 4 GiB).") << r.dump();
    EXPECT_EQ(r["missing"]["error"],
              "invalid args `filePath` for command `plugin:log_stream|open`: command "
              "plugin:log_stream|open missing required key filePath")
        << r.dump();
    const Json& burst = r["burst"];
    EXPECT_EQ(std::count(burst.begin(), burst.end(), Json("opened")), 4) << burst.dump();
    EXPECT_EQ(std::count(burst.begin(), burst.end(),
                         Json("Too many log files are open at once; wait for an import to finish.")),
              8)
        << burst.dump();
}
