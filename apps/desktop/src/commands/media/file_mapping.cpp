/*
 * Maps a list of files on a helper thread and hands the mappings to one writer. Two counters under
 * one mutex pace the two sides: the worker raises mapped_ once a slot is filled, and the writer
 * raises written_ through get() and done(), which frees slots and lets the worker go on. The
 * writer has to move through the indexes in rising order.
 */
#include "commands/media/file_mapping.hpp"

#include <sys/mman.h>

#include <new>
#include <system_error>
#include <utility>

namespace tarvio::media {

FileMapping::FileMapping(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size)) {
    // mmap refuses a length of zero.
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) data_ = static_cast<char*>(at);
}

FileMapping::~FileMapping() {
    if (data_) ::munmap(data_, size_);
}

MappingPipeline::MappingPipeline(std::vector<File> files) : files_(std::move(files)), mappings_(files_.size()) {
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        inline_ = true;
    }
}

MappingPipeline::~MappingPipeline() {
    {
        // Set under the lock, so the worker cannot test stop_, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

const char* MappingPipeline::get(std::size_t index) {
    if (inline_) {
        mappings_[index] = map(files_[index]);
        return data_of(index);
    }
    std::unique_lock lock(mutex_);
    if (written_ < index) {
        // Files skipped by the writer: the ones before this are not needed any more.
        written_ = index;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return mapped_ > index; });
    return data_of(index);
}

void MappingPipeline::done(std::size_t index) {
    if (inline_) {
        mappings_[index].reset();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        written_ = index + 1;
    }
    changed_.notify_all();
}

std::unique_ptr<FileMapping> MappingPipeline::map(const File& file) {
    try {
        return std::make_unique<FileMapping>(file.fd, file.size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* MappingPipeline::data_of(std::size_t index) const {
    return mappings_[index] ? mappings_[index]->data() : nullptr;
}

void MappingPipeline::run() {
    std::size_t unmapped = 0;
    for (std::size_t next = 0; next < files_.size(); ++next) {
        std::size_t written = 0;
        {
            std::unique_lock lock(mutex_);
            // With written_ at 0, files 0 and 1 are mapped; file 2 waits until done(0) raises
            // written_ to 1.
            changed_.wait(lock, [&] { return stop_ || next < written_ + kAhead; });
            if (stop_) return;
            written = written_;
        }
        // The writer is finished with the slots below written_, so they are unmapped without
        // holding the lock.
        for (; unmapped < written; ++unmapped) mappings_[unmapped].reset();
        auto mapping = map(files_[next]);
        {
            std::lock_guard lock(mutex_);
            mappings_[next] = std::move(mapping);
            // Raised even when the mapping failed, since get() would otherwise wait forever.
            mapped_ = next + 1;
        }
        changed_.notify_all();
    }
}

}  // namespace tarvio::media
