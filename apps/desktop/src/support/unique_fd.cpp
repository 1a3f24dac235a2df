/*
 * Closes a held descriptor once, since reset leaves -1 behind, and hands both new pipe ends
 * straight to owners.
 */
#include "support/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace tarvio {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace tarvio
