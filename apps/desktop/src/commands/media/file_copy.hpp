#pragma once
// Copying bytes between files: in the kernel where it can, through a buffer where it cannot.
#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tarvio::media {

// All bytes, again after a short write.
Result<void> write_all(int fd, std::string_view bytes);
// The pieces in order (IOV_MAX at a time), again after a short write; pieces is used up.
Result<void> write_pieces(int fd, std::vector<iovec>& pieces);

// Appends length bytes of the input from offset to the output's current position.
class RangeCopier {
public:
    Result<void> copy(int in, std::uint64_t offset, std::uint64_t length, int out);

private:
    bool in_kernel_ = true;
    std::string buffer_;
};

// The file's bytes, as far as it reaches when opened, into a new file at target (mode 0644,
// replacing one there). Both stay private to this process: no child inherits them.
Result<void> copy_whole_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarvio::media
