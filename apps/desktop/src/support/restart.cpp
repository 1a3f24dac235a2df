/*
 * Builds a null-terminated array of pointers into its own copy of argv, then execs.
 */
#include "support/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvio {

int restart_program(const std::filesystem::path& program, std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // exec discards stdio buffers, so unwritten output would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), pointers.data());
    return errno;
}

}  // namespace tarvio
