#include "commands/record/recent_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "commands/record/file_records.hpp"
#include "support/os_error.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::record {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t watched_changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                          IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t entries_changed = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t folder_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

struct FolderKey {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FolderKey&) const = default;
};

// One entry of a folder as it was last looked at.
struct Entry {
    std::string name;
    bool is_folder = false;  // by its status, links followed; neither when that cannot be read
    bool is_regular = false;
    bool is_link = false;  // looked at again on every call: its target may change unseen
    FolderKey folder;      // which folder it is, for a folder
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    // From the names alone, so worked out once per listing.
    bool named_as_recording = false;
    bool copy_anywhere = false;    // a remux's MP4 or a temporary output
    bool copy_in_uploads = false;  // an upload transcode when the folder is "uploads"
};

void take_status(Entry& entry, const struct stat& status) {
    entry.is_folder = S_ISDIR(status.st_mode);
    entry.is_regular = S_ISREG(status.st_mode);
    entry.folder = {status.st_dev, status.st_ino};
    entry.size = static_cast<std::uint64_t>(status.st_size);
    entry.modified_ms = epoch_ms(status.st_mtim);
}

void lose_status(Entry& entry) { entry.is_folder = entry.is_regular = false; }

// Reads what the library needs of one entry: a plain file that is no recording needs no status.
void look_at(Entry& entry, int folder_fd, unsigned char type) {
    if (type == DT_UNKNOWN) {
        struct stat own {};
        if (::fstatat(folder_fd, entry.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(own.st_mode) ? DT_LNK : S_ISREG(own.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entry.is_link = type == DT_LNK;
    entry.named_as_recording = is_supported_recording_file(entry.name);
    if (type == DT_REG && !entry.named_as_recording) {
        entry.is_regular = true;
        return;
    }
    struct stat status {};
    if (::fstatat(folder_fd, entry.name.c_str(), &status, 0) == 0) take_status(entry, status);
    else lose_status(entry);
}

void look_again(Entry& entry, const fs::path& folder) {
    struct stat status {};
    if (::stat((folder / entry.name).c_str(), &status) == 0) take_status(entry, status);
    else lose_status(entry);
}

// One folder's entries in listing order, and what tells whether they are still true.
struct Folder {
    std::vector<Entry> entries;
    std::optional<std::string> listing_error;
    int watch = -1;                 // none: listed anew on every call
    bool stale = true;              // not listed yet, or changed since
    std::set<std::string> changed;  // entries to look at again
    std::uint64_t walked_in = 0;    // the walk that took it last
};

// A folder on the walk's way: reached from its parent's entry of that name.
struct Visit {
    std::size_t parent;
    const std::string* name;  // none for the root
    Folder* folder;
};
constexpr std::size_t no_parent = static_cast<std::size_t>(-1);

// A recording file the walk found, in walk order.
struct Found {
    std::int64_t modified_ms;
    std::size_t visit;
    const Entry* entry;
};

}  // namespace

struct RecentIndex::Impl {
    std::mutex mutex;
    std::optional<fs::path> root;
    std::optional<FolderKey> root_key;
    UniqueFd inotify;
    std::map<FolderKey, Folder> folders;
    std::unordered_map<int, FolderKey> watches;

    // Closing the inotify descriptor drops every watch with it.
    void forget_all() {
        folders.clear();
        watches.clear();
        inotify = UniqueFd();
    }

    bool can_watch() {
        if (!inotify) inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        return static_cast<bool>(inotify);
    }

    std::uint64_t walks = 0;
    std::vector<Visit> visits;
    std::vector<Found> found;

    void take_changes();
    Folder list(const fs::path& path, const FolderKey& key);
    void make_current(std::size_t visit, const FolderKey& key);
    fs::path path_of(std::size_t visit) const;
    Result<void> walk(const FolderKey& root_folder);
};

// Marks what the system reported changed since the last call.
void RecentIndex::Impl::take_changes() {
    if (!inotify) return;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // nothing more waiting
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            at += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {  // changes were lost: nothing kept can be trusted
                forget_all();
                return;
            }
            auto watch = watches.find(event->wd);
            if (watch == watches.end()) continue;
            auto folder = folders.find(watch->second);
            if (event->mask & folder_gone) {
                if (folder != folders.end()) folders.erase(folder);
                if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(inotify.get(), event->wd);
                watches.erase(watch);
                continue;
            }
            if (folder == folders.end()) continue;
            if (event->len == 0 || (event->mask & entries_changed)) folder->second.stale = true;
            else folder->second.changed.insert(event->name);
        }
    }
}

// Lists a folder, watching it first so that nothing changed during the listing goes unseen.
Folder RecentIndex::Impl::list(const fs::path& path, const FolderKey& key) {
    Folder folder;
    if (can_watch()) {
        const int watch = ::inotify_add_watch(inotify.get(), path.c_str(), watched_changes);
        if (watch >= 0) {
            folder.watch = watch;
            watches[watch] = key;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        folder.listing_error = os_error_text(errno);
        if (fd >= 0) ::close(fd);
        return folder;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const struct dirent* item = ::readdir(dir);
        if (!item) {
            if (errno != 0) folder.listing_error = os_error_text(errno);
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        Entry entry;
        entry.name = name;
        look_at(entry, ::dirfd(dir), item->d_type);
        names.push_back(entry.name);
        folder.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    const std::set<std::string> remux_stems = remux_source_stems(names);
    for (Entry& entry : folder.entries) {
        entry.copy_anywhere = is_copy_made_by_the_core("", entry.name, remux_stems);
        entry.copy_in_uploads = is_copy_made_by_the_core("uploads", entry.name, remux_stems);
    }
    folder.stale = false;
    return folder;
}

// The folder's entries as they are now: listed again when they may have changed, otherwise only
// the entries reported changed (and links) looked at again.
void RecentIndex::Impl::make_current(std::size_t visit, const FolderKey& key) {
    Folder& folder = *visits[visit].folder;
    if (folder.stale || folder.watch < 0 || folder.listing_error) {
        const std::uint64_t walked_in = folder.walked_in;
        folder = list(path_of(visit), key);
        folder.walked_in = walked_in;
        return;
    }
    std::optional<fs::path> path;
    for (Entry& entry : folder.entries) {
        if (!entry.is_link && !folder.changed.contains(entry.name)) continue;
        if (!path) path = path_of(visit);
        look_again(entry, *path);
    }
    folder.changed.clear();
}

fs::path RecentIndex::Impl::path_of(std::size_t visit) const {
    std::vector<const std::string*> names;
    for (std::size_t at = visit; visits[at].parent != no_parent; at = visits[at].parent)
        names.push_back(visits[at].name);
    fs::path path = *root;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path /= **name;
    return path;
}

// The library walk over the kept listings: a stack of folders that starts with the root; the
// folder added last is taken first; "buffer" folders and folders already on the way are left out.
// Paths are put together only for what is answered.
Result<void> RecentIndex::Impl::walk(const FolderKey& root_folder) {
    const std::uint64_t walk = ++walks;
    visits.clear();
    found.clear();
    Folder& root_entry = folders[root_folder];
    root_entry.walked_in = walk;
    visits.push_back({no_parent, nullptr, &root_entry});
    std::vector<std::pair<std::size_t, FolderKey>> stack{{0, root_folder}};
    const std::string root_name = root->filename().string();
    while (!stack.empty()) {
        const auto [visit, key] = stack.back();
        stack.pop_back();
        Folder& folder = *visits[visit].folder;
        make_current(visit, key);
        if (folder.listing_error) return fail(*folder.listing_error);
        const std::string& folder_name = visits[visit].name ? *visits[visit].name : root_name;
        const bool in_uploads = folder_name == "uploads";
        for (const Entry& entry : folder.entries) {
            if (entry.is_folder) {
                if (entry.name == "buffer") continue;
                auto [child, added] = folders.try_emplace(entry.folder);
                if (child->second.walked_in == walk) continue;
                child->second.walked_in = walk;
                visits.push_back({visit, &entry.name, &child->second});
                stack.emplace_back(visits.size() - 1, entry.folder);
                continue;
            }
            if (!entry.is_regular || !entry.named_as_recording) continue;
            if (entry.copy_anywhere || (in_uploads && entry.copy_in_uploads)) continue;
            found.push_back({entry.modified_ms, visit, &entry});
        }
    }
    return {};
}

RecentIndex::RecentIndex() : impl_(std::make_unique<Impl>()) {}
RecentIndex::~RecentIndex() = default;

Result<std::vector<RecentRecording>> RecentIndex::newest(const fs::path& root, std::size_t limit) {
    std::lock_guard lock(impl_->mutex);
    Impl& index = *impl_;
    struct stat root_status {};
    if (::stat(root.c_str(), &root_status) != 0) return std::vector<RecentRecording>{};
    const FolderKey root_key{root_status.st_dev, root_status.st_ino};
    if (index.root != root || index.root_key != root_key) {
        index.forget_all();
        index.root = root;
        index.root_key = root_key;
    }
    index.take_changes();

    auto walked = index.walk(root_key);
    if (!walked) return fail(walked.error());
    // Newest first; equal times keep the order in which the walk found them.
    std::vector<Found>& found = index.found;
    const std::size_t kept = std::min(limit, found.size());
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          const std::int64_t ta = found[a].modified_ms, tb = found[b].modified_ms;
                          return ta != tb ? ta > tb : a < b;
                      });
    std::vector<RecentRecording> answer;
    answer.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const Found& file = found[order[i]];
        answer.push_back(
            describe_recording(root, index.path_of(file.visit) / file.entry->name, file.entry->size, file.modified_ms));
    }
    return answer;
}

}  // namespace tarvio::record
