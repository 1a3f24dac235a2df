#pragma once
// A private desktop for tests: an Xvfb screen on a display it picks itself, and a PulseAudio
// daemon with a null sink "spk" and a sine source "sine". Each ends with its object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"

extern char** environ;

namespace tarvio::test {

// Ends the child with SIGTERM and reaps it.
inline void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A started server and the one line it reported on its report descriptor.
struct ReportingServer {
    pid_t pid = -1;
    std::string line;  // empty when the server did not report within 10 s
};

// Starts a server in a process group of its own with its standard streams on /dev/null. The
// arguments may hold "{fd}", which becomes the number of the descriptor it reports on.
inline ReportingServer start_reporting_server(const std::filesystem::path& program, std::vector<std::string> args) {
    ReportingServer server;
    int fds[2];
    if (::pipe(fds) != 0) return server;
    for (std::string& arg : args) {
        if (auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    server.pid = pid;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') server.line += c;
    ::close(fds[0]);
    return server;
}

// A private session bus in a process group of its own. Whatever it starts on demand (the
// accessibility bus and its launcher) joins that group, so all of it ends with this object.
class SessionBus {
public:
    explicit SessionBus(const std::filesystem::path& program = "/usr/bin/dbus-daemon") {
        auto server = start_reporting_server(program, {"--session", "--nofork", "--nopidfile", "--print-address={fd}"});
        pid_ = server.pid;
        address_ = server.line;
    }
    ~SessionBus() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ok() const { return !address_.empty(); }
    // The bus address for DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1600x1000x24", const std::filesystem::path& program = "/usr/bin/Xvfb") {
        // The server writes its display number once it accepts clients.
        auto server = start_reporting_server(
            program, {"-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        pid_ = server.pid;
        if (!server.line.empty()) display_ = ":" + server.line;
    }
    ~Xvfb() { stop_child(pid_); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    // ":N"; empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class PulseAudio {
public:
    // Starts the daemon with its socket under runtime_dir/pulse, with the current environment
    // and these variables on top (XDG_RUNTIME_DIR and PULSE_RUNTIME_PATH are set from runtime_dir),
    // and the given options after the usual ones.
    PulseAudio(const std::filesystem::path& program, const std::filesystem::path& runtime_dir,
               std::map<std::string, std::string> env = {}, const std::vector<std::string>& options = {}) {
        env["XDG_RUNTIME_DIR"] = runtime_dir.string();
        env["PULSE_RUNTIME_PATH"] = (runtime_dir / "pulse").string();
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
        }
        std::vector<std::string> argv{program.string(),
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disable-shm=yes",
                                      "--load=module-native-protocol-unix",
                                      "--load=module-null-sink sink_name=spk",
                                      "--load=module-sine-source source_name=sine"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ <= 0) return;
        const auto socket = runtime_dir / "pulse" / "native";
        ready_ = eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(5));
    }
    ~PulseAudio() { stop_child(pid_); }
    PulseAudio(const PulseAudio&) = delete;
    PulseAudio& operator=(const PulseAudio&) = delete;

    // True once the daemon's socket is there.
    bool ok() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace tarvio::test
