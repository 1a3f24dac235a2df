// tarvio-invoke: runs commands of the command table in-process, through the real dispatcher.
//
//   tarvio-invoke [--bytes] [--events] COMMAND ['JSON']
//       Runs one command (arguments default to {}) and prints its answer as compact JSON, or
//       "ERROR: <message>" with exit status 1. A raw-bytes answer is written to standard output
//       as it is; with --bytes its size and SHA-256 are printed instead, as
//       {"size":N,"sha256":"<hex>"}.
//   tarvio-invoke [--events]
//       Reads "COMMAND JSON" lines from standard input and answers each on one line, in the
//       same process, so state carries from one command to the next. "sleep SECONDS" waits;
//       blank lines and lines starting with '#' are skipped. Raw answers print as with --bytes.
//
//   The stored settings are loaded first, as the application loads them at start.
//   --events  also runs the set-up step's background integration and prints every emitted
//             event as one line {"event":NAME,"payload":...}.
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/record/commands.hpp"
#include "lib/core.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "support/hex.hpp"
#include "support/pretty_json.hpp"
#include "support/text.hpp"

namespace {

using tarvio::Json;

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options {
    bool bytes = false;
    bool events = false;
    std::vector<std::string> positional;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options.positional.empty() && arg == "--bytes") options.bytes = true;
        else if (options.positional.empty() && arg == "--events") options.events = true;
        else if (options.positional.empty() && arg.starts_with("--")) return std::nullopt;
        else options.positional.emplace_back(arg);
    }
    if (options.positional.size() > 2) return std::nullopt;
    return options;
}

// Reads the answer's bytes from the start of its file, `size` bytes at most.
template <class Sink>
bool read_raw(const tarvio::RawFile& file, Sink sink) {
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t offset = 0;
    while (offset < file.size) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - offset));
        ssize_t n = ::pread(file.fd.get(), buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sink(buffer.data(), static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string raw_summary(const tarvio::RawFile& file) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    bool complete = read_raw(
        file, [&](const unsigned char* data, std::size_t n) { crypto_hash_sha256_update(&state, data, n); });
    if (!complete) return "ERROR: the raw answer could not be read to its end";
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    Json summary = Json::object();
    summary["size"] = file.size;
    summary["sha256"] = tarvio::hex_text(digest, sizeof digest);
    return tarvio::compact_json(summary);
}

class Driver {
public:
    explicit Driver(bool events) : dispatcher_(core_) {
        if (events) {
            core_.events.set_sink([](const std::string& name, const Json& payload) {
                Json line = Json::object();
                line["event"] = name;
                line["payload"] = payload;
                print_line(tarvio::compact_json(line));
            });
            tarvio::start_background_integration(core_);
        } else {
            tarvio::load_stored_state(core_);
        }
    }

    // Runs one command and waits for its answer; none when the name is unknown.
    std::optional<tarvio::Reply> run(const std::string& name, Json args) {
        std::promise<tarvio::Reply> answered;
        auto reply = answered.get_future();
        bool known = dispatcher_.dispatch(name, std::move(args),
                                          [&answered](tarvio::Reply r) { answered.set_value(std::move(r)); });
        if (!known) return std::nullopt;
        return reply.get();
    }

    // Stops a capture left running, as the application does when it ends.
    void finish() { tarvio::record::stop_capture_at_exit(core_.recorder, core_.services); }

private:
    tarvio::Core core_;
    tarvio::Dispatcher dispatcher_;
};

std::optional<Json> parse_args(const std::string& text, std::string& error) {
    if (tarvio::trim_unicode(text).empty()) return Json::object();
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        error = "ERROR: the arguments are not valid JSON: " + text;
        return std::nullopt;
    }
    return value;
}

// One answer as a printed line; true when the command succeeded.
bool print_answer(const std::string& name, const std::optional<tarvio::Reply>& reply, bool raw_to_stdout) {
    if (!reply) {
        print_line("ERROR: " + tarvio::command_not_found_text(name));
        return false;
    }
    if (!*reply) {
        print_line("ERROR: " + reply->error());
        return false;
    }
    if (const Json* json = std::get_if<Json>(&**reply)) {
        print_line(tarvio::compact_json(*json));
        return true;
    }
    const auto& file = std::get<tarvio::RawFile>(**reply);
    if (!raw_to_stdout) {
        print_line(raw_summary(file));
        return true;
    }
    std::lock_guard lock(output_mutex);
    bool complete = read_raw(file, [](const unsigned char* data, std::size_t n) { std::fwrite(data, 1, n, stdout); });
    std::fflush(stdout);
    return complete;
}

int run_one(const Options& options) {
    std::string error;
    auto args = parse_args(options.positional.size() > 1 ? options.positional[1] : "", error);
    if (!args) {
        print_line(error);
        return 1;
    }
    Driver driver(options.events);
    const std::string& name = options.positional[0];
    bool ok = print_answer(name, driver.run(name, std::move(*args)), !options.bytes);
    driver.finish();
    return ok ? 0 : 1;
}

void run_line(Driver& driver, const std::string& line) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    while (!view.empty() && (view.back() == '\r' || view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
    if (view.empty() || view.front() == '#') return;
    auto split = view.find_first_of(" \t");
    std::string name(view.substr(0, split));
    std::string rest(split == std::string_view::npos ? std::string_view{} : view.substr(split + 1));
    if (name == "sleep") {
        char* end = nullptr;
        double seconds = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str() || !(seconds >= 0)) {
            print_line("ERROR: sleep needs a number of seconds");
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    std::string error;
    auto args = parse_args(rest, error);
    if (!args) {
        print_line(error);
        return;
    }
    print_answer(name, driver.run(name, std::move(*args)), false);
}

int run_lines(const Options& options) {
    Driver driver(options.events);
    std::string line;
    while (std::getline(std::cin, line)) run_line(driver, line);
    driver.finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (sodium_init() < 0) {
        std::fputs("ERROR: libsodium could not start\n", stderr);
        return 1;
    }
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: tarvio-invoke [--bytes] [--events] [COMMAND ['JSON']]\n", stderr);
        return 2;
    }
    int status = options->positional.empty() ? run_lines(*options) : run_one(*options);
    std::fflush(stdout);
    // Background tasks and detached command threads may still run; end without waiting on them.
    std::_Exit(status);
}
