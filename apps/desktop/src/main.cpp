#include <csignal>

#include "host/run.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return tarvio::run(argc, argv);
}
