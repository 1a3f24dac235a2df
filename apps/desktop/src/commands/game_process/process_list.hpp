#pragma once
// A fresh snapshot of the running processes with the program each one runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvio::game {

struct ProcessInfo {
    std::uint32_t pid = 0;
    // The program the process runs, when known. For a Windows program under Wine or Proton
    // this is the Linux path of the program, not the Wine loader's.
    std::optional<std::filesystem::path> exe;
};

// Processes in ascending id order, read from /proc.
std::vector<ProcessInfo> list_processes();

// True for the file names of the Wine loader binaries a Windows program runs under.
bool is_wine_loader(std::string_view file_name);

// The Linux path of the Windows program named in a Wine process's arguments: the first
// argument ending in ".exe", with its drive resolved through the prefix's dosdevices
// (C: falls back to drive_c, Z: to the root). Nothing when no argument names a program.
std::optional<std::filesystem::path> wine_program_path(const std::vector<std::string>& args,
                                                       const std::filesystem::path& prefix);

}  // namespace tarvio::game
