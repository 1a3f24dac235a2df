#pragma once
// Files outside the recording root that page commands may still touch: paths the user picked
// in the host's own dialogs, and files the core itself wrote. Files picked in an open dialog
// (and the core's remuxes of them) are remembered in a small file of the application's data
// folder, so a video linked from anywhere still plays after a restart; the page has no way to
// add to that list.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

namespace tarvio {

class AdmittedFiles {
public:
    // Remembers the picked files in this file from now on, after reading the ones it holds;
    // entries whose file is gone are dropped.
    void keep_in(const std::filesystem::path& store);
    // Admits a picked or written file (or a picked folder, which admits what lies below it) for this run.
    void admit(const std::filesystem::path& path);
    // Admits a file the user picked in an open dialog and keeps it admitted across runs.
    void remember(const std::filesystem::path& path);
    // True when the path (made absolute and normalised) was admitted or lies below an admitted folder.
    bool is_admitted(const std::filesystem::path& path) const;
    // True when the file is one kept across runs.
    bool is_remembered(const std::filesystem::path& path) const;

private:
    void write_store_locked();

    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> folders_;
    std::set<std::filesystem::path> remembered_;
    std::optional<std::filesystem::path> store_;
};

}  // namespace tarvio
