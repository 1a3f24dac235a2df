/*
 * Gives one run at a time the right to write an output, through a locked temporary file in the
 * output's own directory. acquire opens and locks that file, the caller writes to it, and commit
 * renames it over the output. Without a commit, discard removes the file when the slot is
 * destroyed or assigned over.
 */
#include "commands/media/output_slot.hpp"
#include "support/exit_status.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/time_text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvio::media {
namespace fs = std::filesystem;

bool is_same_file(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    // A path that cannot be looked up, such as an output not created yet, counts as a different
    // file.
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

fs::path temp_name_for(const fs::path& output, OutputSlot::TempName naming) {
    std::string name = "." + (naming == OutputSlot::TempName::Hidden
                                  ? output.filename().string() + ".partial"
                                  : output.stem().string() + ".partial" + output.extension().string());
    // Staying in the same directory keeps the rename within one file system, which rename
    // requires.
    return output.parent_path() / name;
}

OutputSlot::OutputSlot(fs::path output, fs::path temp, UniqueFd lock)
    : output_(std::move(output)), temp_(std::move(temp)), lock_(std::move(lock)) {}

OutputSlot& OutputSlot::operator=(OutputSlot&& other) noexcept {
    if (this != &other) {
        // The slot held so far is given up first, while its own path and lock are still in place.
        discard();
        output_ = std::move(other.output_);
        temp_ = std::move(other.temp_);
        lock_ = std::move(other.lock_);
        committed_ = other.committed_;
    }
    return *this;
}

OutputSlot::~OutputSlot() { discard(); }

Result<OutputSlot> OutputSlot::acquire(const fs::path& output, TempName naming) {
    fs::path temp = temp_name_for(output, naming);
    for (;;) {
        // The file is opened without truncation, because another run may be writing to it until
        // the lock is ours; bytes left by an interrupted run are therefore still there.
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) return fail(os_error_text(errno));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return fail(os_error_text(errno));
        }
        // The holder before us may have renamed or removed the file we waited on: only the
        // file that still carries the temporary name is the slot.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0) return fail(os_error_text(errno));
        if (::lstat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return OutputSlot(output, temp, std::move(fd));
        }
    }
}

Result<void> OutputSlot::commit() {
    if (::rename(temp_.c_str(), output_.c_str()) != 0) return fail(os_error_text(errno));
    committed_ = true;
    return {};
}

void OutputSlot::discard() {
    // The name is removed while the lock is still held; after release it could belong to the next
    // run. After a commit the name is left alone for the same reason.
    if (lock_ && !committed_) ::unlink(temp_.c_str());
    lock_.reset();
}

}  // namespace tarvio::media
