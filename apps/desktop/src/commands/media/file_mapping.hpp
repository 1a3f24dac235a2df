#pragma once
// Files mapped read-only for a writer that hands their bytes to the kernel (writev), mapped a
// little ahead of it on a helper thread so the page-table work overlaps the copy.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvio::media {

// A file's bytes mapped read-only. The mapping is only ever handed to the kernel, never read
// here, so a file cut short meanwhile fails the write instead of raising SIGBUS.
class FileMapping {
public:
    FileMapping(int fd, std::uint64_t size);
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();
    // Null when the file could not be mapped (or is empty).
    char* data() const { return data_; }

private:
    char* data_ = nullptr;
    std::size_t size_;
};

// Maps the files a little ahead of a writer that takes them in order, and unmaps the ones it has
// written, on a helper thread. Without the thread each file is mapped when it is asked for.
class MappingPipeline {
public:
    struct File {
        int fd = -1;  // stays open while the pipeline lives
        std::uint64_t size = 0;
    };

    explicit MappingPipeline(std::vector<File> files);
    MappingPipeline(const MappingPipeline&) = delete;
    MappingPipeline& operator=(const MappingPipeline&) = delete;
    ~MappingPipeline();

    // File index's bytes, valid until done(index); null when the file could not be mapped. Files
    // skipped on the way (asked for a later index) are unmapped.
    const char* get(std::size_t index);
    // The writer is done with file index.
    void done(std::size_t index);

private:
    static constexpr std::size_t kAhead = 2;

    static std::unique_ptr<FileMapping> map(const File& file);
    const char* data_of(std::size_t index) const;
    void run();

    std::vector<File> files_;
    std::vector<std::unique_ptr<FileMapping>> mappings_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t mapped_ = 0;
    std::size_t written_ = 0;
    bool stop_ = false;
    bool inline_ = false;
    std::thread worker_;
};

}  // namespace tarvio::media
