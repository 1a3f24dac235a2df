/*
 * Keeps two processes from working in the same data folder. bus_name derives the session bus name
 * by comparing the folder in use with the default one, which data_folder and default_data_folder
 * supply. lock_data_folder is the second guard and works without a bus. The descriptor it returns
 * carries the lock, so the caller has to keep it open for as long as the application runs.
 */
#include "desktop/instance_lock.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/os_error.hpp"

namespace tarvio::desktop::instance {

namespace fs = std::filesystem;

namespace {

// Part of the bus name: two builds with different values would take different names for the same
// folder and not find each other.
constexpr size_t NAME_HASH_DIGITS = 12;
// How long a restarted image waits for the lock its previous image held.
constexpr auto OWN_LOCK_WAIT = std::chrono::seconds(3);
constexpr auto OWN_LOCK_POLL = std::chrono::milliseconds(20);

fs::path real_path(const fs::path& path) {
    std::error_code error;
    // weakly_canonical also resolves a path whose last parts do not exist yet, as before the first
    // start. If it fails, the path is compared as given.
    fs::path real = fs::weakly_canonical(path, error);
    return (error ? path : real).lexically_normal();
}

// The size test keeps the root "/" from becoming empty.
std::string without_trailing_slash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Asks the password database first because g_get_home_dir follows HOME, which may have been
// changed for this start; that is only the fallback.
fs::path password_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means that the user has no entry. pw_dir points into
    // buffer, so it is copied into the returned path before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return g_get_home_dir();
}

std::optional<pid_t> pid_in(int fd) {
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    pid_t pid = 0;
    // Parsing stops at the newline, so "4711\n" gives 4711; an empty file was already answered
    // with none above.
    auto [end, error] = std::from_chars(text, text + n, pid);
    if (error != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

// 0, or the errno of the failed attempt.
int try_lock(int fd) {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; only a call broken off by a signal
    // is repeated.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

std::string bus_name(std::string_view identifier, const fs::path& data_folder, const fs::path& default_data_folder) {
    std::string folder = without_trailing_slash(real_path(data_folder).string());
    if (folder == without_trailing_slash(real_path(default_data_folder).string())) return std::string(identifier);
    // The digest is taken from the resolved path without its trailing slash, so a folder reached
    // through a symbolic link gets the same name.
    g_autofree char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
    return std::string(identifier) + ".data_" + std::string(digest, NAME_HASH_DIGITS);
}

fs::path data_folder(std::string_view identifier) { return fs::path(g_get_user_data_dir()) / identifier; }

fs::path default_data_folder(std::string_view identifier) { return password_home() / ".local" / "share" / identifier; }

Result<UniqueFd> lock_data_folder(const fs::path& folder) {
    const fs::path file = folder / LOCK_FILE_NAME;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail("cannot run the application: its data folder " + folder.string() +
                    " cannot be created: " + os_error_text(errno));
    // The file is opened without O_TRUNC because the lock is not held yet: it may contain the id
    // of a running holder, which is needed below. O_NOFOLLOW refuses a symbolic link in its place.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail("cannot run the application: " + file.string() + " cannot be opened: " + os_error_text(errno));
    int error = try_lock(fd.get());
    // An exec keeps the process id, so finding our own id here points to the image before a
    // restart. A lock naming another process, or none, is not waited for.
    if (error == EWOULDBLOCK && pid_in(fd.get()) == ::getpid()) {
        // Tries every 20 ms for up to 3 seconds, about 150 times, and stops early once the lock is
        // taken or a different error appears.
        for (auto end = std::chrono::steady_clock::now() + OWN_LOCK_WAIT;
             error == EWOULDBLOCK && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(OWN_LOCK_POLL);
            error = try_lock(fd.get());
        }
    }
    if (error != 0) {
        if (error != EWOULDBLOCK)
            return fail("cannot run the application: " + file.string() + " cannot be locked: " + os_error_text(error));
        // The id is read without the lock, so it may be absent when the holder has not written it
        // yet; the message then says "another process".
        auto holder = pid_in(fd.get());
        return fail("Tarvio is already running with this data folder (" +
                    (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
                    "): " + folder.string() + ". Switch to its window, or close it before starting Tarvio again.");
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // Written only under the lock. Emptying the file first matters for a shorter id: "99\n" over
    // "12345\n" would leave "45\n" behind it.
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return fail("cannot run the application: " + file.string() + " cannot be written: " + os_error_text(errno));
    return fd;
}

}  // namespace tarvio::desktop::instance
