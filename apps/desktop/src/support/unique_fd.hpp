#pragma once
// The one owner of a file descriptor: closed when dropped, moved but never copied.
#include <utility>

#include "support/result.hpp"

namespace tarvio {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Both ends of a pipe, close-on-exec.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
// The error is the os_error_text of pipe2.
Result<Pipe> make_pipe();

}  // namespace tarvio
