#pragma once
// Files outside the recording root that page commands may still touch during this run:
// paths the user picked in the host's own dialogs, and files the core itself wrote.
#include <filesystem>
#include <mutex>
#include <set>

namespace tarvio {

class AdmittedFiles {
public:
    // Remembers a picked or written file (or a picked folder, which admits what lies below it).
    void admit(const std::filesystem::path& path);
    // True when the path (made absolute and normalised) was admitted or lies below an admitted folder.
    bool is_admitted(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> folders_;
};

}  // namespace tarvio
