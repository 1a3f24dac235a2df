#pragma once
// The recordings library kept between calls, so that listing the newest recordings costs what
// changed since the last listing instead of a walk of the whole tree and a read of every sidecar.
//
// Each folder it has listed is watched (inotify). A folder is listed again only when an entry was
// added, removed or renamed in it; an entry's status is read again only when it was written to or
// its times changed; an entry that is a symbolic link is read again every time (its target may
// change unseen). A folder that cannot be watched (no watch left, no inotify at all) or listed is
// listed anew on every call, so the answer is the same without watches, only slower.
//
// The answer is replayed from the kept listings exactly as the library walk defines it: folders
// taken from a stack in the order the walk takes them, "buffer" folders and folders already
// walked left out, and the newest first with ties in walk order. Sidecars are read only for the
// recordings answered.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/result.hpp"

namespace tarvio::record {

struct RecentRecording;

class RecentIndex {
public:
    RecentIndex();
    ~RecentIndex();
    RecentIndex(const RecentIndex&) = delete;
    RecentIndex& operator=(const RecentIndex&) = delete;

    // The newest recordings below root, at most limit, newest first; none when root cannot be read.
    // The error is the system error's text of a folder that cannot be listed.
    Result<std::vector<RecentRecording>> newest(const std::filesystem::path& root, std::size_t limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvio::record
