#include "support/admitted_files.hpp"

#include <system_error>

namespace tarvio {
namespace fs = std::filesystem;

namespace {
fs::path normalised(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}
}  // namespace

void AdmittedFiles::admit(const fs::path& path) {
    fs::path key = normalised(path);
    std::error_code ec;
    bool is_folder = fs::is_directory(key, ec);
    std::lock_guard lock(mutex_);
    (is_folder ? folders_ : files_).insert(key);
}

bool AdmittedFiles::is_admitted(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    fs::path key = normalised(path);
    std::lock_guard lock(mutex_);
    if (files_.contains(key)) return true;
    for (const fs::path& folder : folders_) {
        auto [folder_end, key_it] = std::mismatch(folder.begin(), folder.end(), key.begin(), key.end());
        if (folder_end == folder.end()) return true;
    }
    return false;
}

}  // namespace tarvio
