#pragma once
// Finding external programs on PATH without letting odd PATH entries pick the program.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvio {

// The absolute path of the first regular, executable file called `name` in an absolute PATH
// entry. Empty and relative PATH entries are skipped, as are files without the execute bit,
// so a planted or non-executable file never shadows a working program further on.
// A name with a slash is taken as a path: absolute ones are checked the same way.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Same, against a given PATH value.
std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_value);

}  // namespace tarvio
