#pragma once
// Raw bytes for the page through the web extension in its web process.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/raw_file.hpp"

namespace tarvio::host {

struct Host;

// The web extension's folder for an executable at this path (beside it in a build, or at its
// installed place); none when neither holds it.
std::optional<std::filesystem::path> find_web_extension(const std::filesystem::path& executable);
// Hands the open file to the page's web process for the page's call `call`; `done` runs once on
// the main thread, with the file back where no extension took it. `failure` starts the error text.
void offer_bytes_to_page(Host& host, const std::string& call, RawFile file, std::string failure,
                         std::move_only_function<void(std::optional<RawFile>)> done);

}  // namespace tarvio::host
