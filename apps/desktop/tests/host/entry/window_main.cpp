// Entry of the window-test builds: the update check goes where the test's environment says,
// trusting the test's own certificate. The application's entry has none of this.
#include <csignal>
#include <cstdlib>

#include "host/run.hpp"
#include "page_test_hooks.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    tarvio::RunOptions options;
    tarvio::test_hooks::install(options);
    if (const char* endpoint = std::getenv("TARVIO_TEST_UPDATE_ENDPOINT")) options.update_endpoint = endpoint;
    if (const char* key = std::getenv("TARVIO_TEST_UPDATE_PUBKEY")) options.update_pubkey = key;
    if (const char* ca = std::getenv("TARVIO_TEST_UPDATE_CA_FILE")) options.update_trusted_ca_file = ca;
#ifdef TARVIO_TEST_VERSION
    if (!options.version_text) options.version_text = TARVIO_TEST_VERSION;  // a failing context stays failing
#endif
    return tarvio::run(argc, argv, options);
}
