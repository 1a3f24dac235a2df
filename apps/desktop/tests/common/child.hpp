#pragma once
// A program the test starts and owns: started as from a desktop launcher (every signal at its
// default, none blocked, in a process group of its own), its standard output and error read
// through pipes or not, and killed with its group and reaped when it goes out of scope.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/eventually.hpp"
#include "support/json.hpp"

extern char** environ;

namespace tarvio::test {

class Child {
public:
    // The file to run where it is not argv[0]: a copy of a program started under a game's name.
    struct Program {
        std::string path;
    };

    // Runs argv[0] with this process's environment and `env_overrides` laid over it. With
    // `capture` its output is read through pipes (out(), err(), wait_line()); without, it goes
    // to /dev/null.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_overrides,
          bool capture = true) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            size_t eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (auto& [k, v] : env_overrides) env[k] = v;
        std::vector<std::string> env_text;
        for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
        start(argv[0], argv, env_text, capture ? Output::Captured : Output::Discarded);
    }

    // Runs the program under the name argv[0], with `environment` ("NAME=value" entries) as its
    // whole environment, or this process's when empty; its output goes where the test's goes.
    Child(const Program& program, const std::vector<std::string>& argv,
          const std::vector<std::string>& environment = {}) {
        std::vector<std::string> env_text = environment;
        if (env_text.empty()) {
            for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        }
        start(program.path, argv, env_text, Output::Inherited);
    }

    ~Child() {
        kill_and_wait();
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for a stdout line that starts with the prefix; the rest of the line, or none at the deadline.
    std::optional<std::string> wait_line(const std::string& prefix,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t nl;
            while ((nl = out_.find('\n', scanned_)) != std::string::npos) {
                std::string line = out_.substr(scanned_, nl - scanned_);
                scanned_ = nl + 1;
                if (line.starts_with(prefix)) return line.substr(prefix.size());
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (!pump(static_cast<int>(std::min<long long>(left.count(), 200)))) {
                if (exited()) {
                    pump(0);
                    if (out_.find('\n', scanned_) == std::string::npos) return std::nullopt;
                }
            }
        }
    }

    // The page script's result line ("TEST-RESULT <json>"), parsed; none at the deadline.
    std::optional<tarvio::Json> wait_result(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto line = wait_line("TEST-RESULT ", timeout);
        if (!line) return std::nullopt;
        tarvio::Json parsed = tarvio::Json::parse(*line, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }

    // Exit status (waits), reading the rest of the output.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pump(100);
        }
        while (pump(50)) {
        }
        return status_;
    }

    bool exited() {
        if (status_) return true;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    void terminate() {
        if (pid_ > 0 && !exited()) ::kill(-pid_, SIGTERM);
    }

    // Kills the program and its group at once, as a crash would, and reaps it.
    void kill_and_wait() {
        if (pid_ <= 0 || status_) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    enum class Output { Captured, Discarded, Inherited };

    void start(const std::string& path, const std::vector<std::string>& argv, std::vector<std::string> env_text,
               Output output) {
        std::vector<char*> envp, args;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (output != Output::Inherited) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output == Output::Captured) {
            (void)!pipe2(out, O_CLOEXEC);
            (void)!pipe2(err, O_CLOEXEC);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        } else if (output == Output::Discarded) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // As from a desktop launcher: every signal at its default, none blocked, even when the
        // tests run in a shell's background job (which ignores SIGINT and SIGQUIT).
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, path.c_str(), &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (output == Output::Captured) {
            ::close(out[1]);
            ::close(err[1]);
            out_fd_ = out[0];
            err_fd_ = err[0];
        }
    }

    // Reads what is there; false when nothing came within the wait.
    bool pump(int wait_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) {
            // Nothing to read: wait for the exit instead (wait_exit() and wait_line() call again).
            eventually([this] { return exited(); }, std::chrono::milliseconds(wait_ms));
            return false;
        }
        if (::poll(fds, 2, wait_ms) <= 0) return false;
        bool got = false;
        char buffer[8192];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
                got = true;
            } else {
                ::close(fds[i].fd);
                (i == 0 ? out_fd_ : err_fd_) = -1;
            }
        }
        return got;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    size_t scanned_ = 0;
    std::optional<int> status_;
};

}  // namespace tarvio::test
