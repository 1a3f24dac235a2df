#pragma once
// The file rule as the media commands receive it: a path from the page, checked and resolved,
// or the message that refuses it. The recording engine supplies it; the media commands need
// nothing else of it.
#include <filesystem>
#include <functional>
#include <string>

#include "support/result.hpp"

namespace tarvio::media {

using PagePathRule = std::function<Result<std::filesystem::path>(const std::string& path)>;

}  // namespace tarvio::media
