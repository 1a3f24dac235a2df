#pragma once
// The page scripts of the window tests live in .js files beside their tests (for example
// tests/host/page_scripts/), read from the source tree when the test runs.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvio::test {

// The script at `path` under the source tree's tests/ folder (e.g. "host/page_scripts/links.js").
// A script that cannot be read answers one that fails in the page with the path, so the test
// fails saying which file is missing.
inline std::string page_script(const std::string& path) {
    const std::filesystem::path file = std::filesystem::path(TARVIO_SOURCE_DIR) / "tests" / path;
    std::ifstream in(file, std::ios::binary);
    if (!in) return "throw new Error(" + std::string("'no page script at ") + file.string() + "');\n";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tarvio::test
