/*
 * Ignores SIGPIPE before handing over to run, so writing to a closed pipe fails with EPIPE.
 */
#include <csignal>

#include "host/run.hpp"
#ifdef TARVIO_PAGE_TEST_HOOKS
#include "page_test_hooks.hpp"
#endif

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    tarvio::RunOptions options;
#ifdef TARVIO_PAGE_TEST_HOOKS
    tarvio::test_hooks::install(options);
#endif
    return tarvio::run(argc, argv, options);
}
