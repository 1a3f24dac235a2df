#include "support/raw_file.hpp"

#include <unistd.h>

namespace tarvio {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tarvio
