#pragma once
// Files outside the recording root that page commands may still touch: paths the user picked
// in the host's own dialogs, and files the core itself wrote. Files picked in an open dialog
// (and the core's remuxes of them) are remembered in a small file of the application's data
// folder, so a video linked from anywhere still plays after a restart; the page has no way to
// add to that list.
#include <condition_variable>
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
    // The same in two steps, so a long list is read off the window's thread: from the first,
    // files picked are kept in the store; the second reads what the store already holds. In
    // between, a lookup of a file not otherwise admitted waits for the read.
    void begin_keeping_in(const std::filesystem::path& store);
    void read_kept();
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
    // Until the store's list has been read, a lookup that found nothing waits for it.
    void wait_for_kept_locked(std::unique_lock<std::mutex>& lock) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable kept_read_;
    bool reading_kept_ = false;
    bool unsaved_ = false;  // picked while the list was being read
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> folders_;
    std::set<std::filesystem::path> remembered_;
    std::optional<std::filesystem::path> store_;
};

}  // namespace tarvio
