#include "support/admitted_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "support/atomic_write.hpp"
#include "support/json.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"

namespace tarvio {
namespace fs = std::filesystem;

namespace {

constexpr const char* STORE_KEY = "picked_files";
constexpr std::size_t STORE_LIMIT = 64u << 20;

fs::path normalised(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The paths a store file lists; nothing when it is missing or not ours to read.
std::set<fs::path> read_store(const fs::path& store) {
    std::set<fs::path> paths;
    // Read close-on-exec like every file the core opens; the limit leaves room for a long list.
    auto text = read_small_file(store, STORE_LIMIT);
    if (!text || !*text) return paths;
    Json document = Json::parse(**text, nullptr, false);
    if (!document.is_object()) return paths;
    auto list = document.find(STORE_KEY);
    if (list == document.end() || !list->is_array()) return paths;
    for (const Json& entry : *list) {
        if (!entry.is_string()) continue;
        fs::path path(entry.get<std::string>());
        if (path.is_absolute()) paths.insert(path.lexically_normal());
    }
    return paths;
}

}  // namespace

void AdmittedFiles::keep_in(const fs::path& store) {
    begin_keeping_in(store);
    read_kept();
}

void AdmittedFiles::begin_keeping_in(const fs::path& store) {
    std::lock_guard lock(mutex_);
    store_ = store;
    reading_kept_ = true;
}

void AdmittedFiles::read_kept() {
    std::optional<fs::path> store;
    {
        std::lock_guard lock(mutex_);
        if (!reading_kept_) return;
        store = store_;
    }
    // A long list takes its time (one look at the disk for each entry): no lock is held meanwhile.
    std::set<fs::path> stored = read_store(*store);
    const std::size_t listed = stored.size();
    std::erase_if(stored, [](const fs::path& path) { return !is_file(path); });
    {
        std::lock_guard lock(mutex_);
        for (const fs::path& path : stored) {
            remembered_.insert(path);
            files_.insert(path);
        }
        reading_kept_ = false;
        const bool picked_meanwhile = std::exchange(unsaved_, false);
        if (stored.size() != listed || picked_meanwhile) write_store_locked();
    }
    kept_read_.notify_all();
}

void AdmittedFiles::wait_for_kept_locked(std::unique_lock<std::mutex>& lock) const {
    kept_read_.wait(lock, [this] { return !reading_kept_; });
}

void AdmittedFiles::admit(const fs::path& path) {
    fs::path key = normalised(path);
    std::error_code ec;
    bool is_folder = fs::is_directory(key, ec);
    std::lock_guard lock(mutex_);
    (is_folder ? folders_ : files_).insert(key);
}

void AdmittedFiles::remember(const fs::path& path) {
    fs::path key = normalised(path);
    // A folder is admitted for this run only: it would admit everything below it for good.
    if (!key.is_absolute() || !is_file(key)) return admit(path);
    std::lock_guard lock(mutex_);
    files_.insert(key);
    if (!remembered_.insert(key).second) return;
    // While the list is read, writing it would drop what it holds: the read writes it after.
    if (reading_kept_) unsaved_ = true;
    else write_store_locked();
}

bool AdmittedFiles::is_admitted(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    fs::path key = normalised(path);
    std::unique_lock lock(mutex_);
    auto admitted = [&] {
        if (files_.contains(key)) return true;
        for (const fs::path& folder : folders_) {
            auto [folder_end, key_it] = std::mismatch(folder.begin(), folder.end(), key.begin(), key.end());
            if (folder_end == folder.end()) return true;
        }
        return false;
    };
    if (admitted()) return true;
    if (!reading_kept_) return false;
    wait_for_kept_locked(lock);
    return admitted();
}

bool AdmittedFiles::is_remembered(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    fs::path key = normalised(path);
    std::unique_lock lock(mutex_);
    if (!remembered_.contains(key)) wait_for_kept_locked(lock);
    return remembered_.contains(key);
}

// The whole list again, without the files that are gone; a failed write keeps the old file,
// and the files stay admitted for this run.
void AdmittedFiles::write_store_locked() {
    if (!store_) return;
    std::erase_if(remembered_, [](const fs::path& path) { return !is_file(path); });
    Json list = Json::array();
    // JSON holds UTF-8 only: another name stays admitted for this run alone.
    for (const fs::path& path : remembered_)
        if (is_valid_utf8(path.string())) list.push_back(path.string());
    Json document{{STORE_KEY, std::move(list)}};
    std::error_code ec;
    fs::path folder = store_->parent_path();
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder.parent_path(), ec);
        ::mkdir(folder.c_str(), 0700);
    }
    if (auto written = write_file_atomically(*store_, document.dump(2), 0600); !written)
        std::fprintf(stderr, "[files] could not keep the picked files in %s: %s\n", store_->c_str(),
                     written.error().c_str());
}

}  // namespace tarvio
