#pragma once
// Starting this program again in place: the same process, a fresh image. Only descriptors
// opened without close-on-exec cross over, so nothing of the old image lingers.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvio {

// Replaces the process with the program and these arguments (the program's name first),
// after flushing standard output and error. Returns only when that fails, with its errno.
int restart_program(const std::filesystem::path& program, std::vector<std::string> argv);

}  // namespace tarvio
