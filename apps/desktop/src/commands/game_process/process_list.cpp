/*
 * Walks the numeric entries of /proc and pairs each process id with the program it runs.
 * list_processes asks program_of about each entry, which follows the exe link and, when that leads
 * to a Wine loader, uses the arguments and environment of the process to turn a Windows path into
 * a Linux one. Nothing is kept between calls, so each call reads the system afresh. A process
 * whose exe link cannot be read stays in the list without a program.
 */
#include "commands/game_process/process_list.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "support/small_file.hpp"

namespace tarvio::game {
namespace fs = std::filesystem;
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool ends_with_exe(std::string_view text) {
    // Without this check size() - 4 would wrap around on a short text and substr would throw.
    if (text.size() < 4) return false;
    std::string tail(text.substr(text.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), ascii_lower);
    return tail == ".exe";
}

// Accepts a name only when the whole of it is a decimal number that fits 32 bits. "1234" gives
// 1234, while "12a" stops at the 'a' and gives none, as does "self".
std::optional<std::uint32_t> parse_pid(std::string_view name) {
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// NUL-separated fields of a /proc file such as cmdline or environ.
std::vector<std::string> read_nul_fields(const fs::path& file) {
    auto read = read_small_file(file);
    // A file that cannot be read, or gives no content, counts as empty text and so yields no
    // fields.
    const std::string text = read && *read ? std::move(**read) : std::string();
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Empty fields are kept but the closing NUL adds none: "a\0\0b\0" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::optional<std::string> env_value(const std::vector<std::string>& environ, std::string_view name) {
    for (const std::string& entry : environ) {
        // Asking for '=' right after the name keeps HOME from matching an entry such as
        // HOMEPATH=x. The size test comes first so that the index is in range.
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The prefix a Wine process runs in: its WINEPREFIX, else ~/.wine of its HOME.
fs::path wine_prefix_of(const fs::path& proc_dir) {
    std::vector<std::string> environ = read_nul_fields(proc_dir / "environ");
    if (auto prefix = env_value(environ, "WINEPREFIX"); prefix && !prefix->empty()) return *prefix;
    if (auto home = env_value(environ, "HOME"); home && !home->empty()) return fs::path(*home) / ".wine";
    // With neither variable set the result is still a path, so Z: can resolve to the root even
    // then.
    return fs::path("/nonexistent") / ".wine";
}

std::optional<fs::path> drive_root(char drive, const fs::path& prefix) {
    std::string device = std::string(1, ascii_lower(drive)) + ":";
    fs::path link = prefix / "dosdevices" / device;
    std::error_code error;
    // Looks at the link itself, not at what it leads to, so a link with a missing target still
    // counts. A relative target starts from dosdevices: "../drive_c" becomes drive_c directly
    // under the prefix.
    if (fs::is_symlink(fs::symlink_status(link, error))) {
        fs::path target = fs::read_symlink(link, error);
        if (!error) return target.is_absolute() ? target : (prefix / "dosdevices" / target).lexically_normal();
    }
    if (device == "c:") return prefix / "drive_c";
    if (device == "z:") return fs::path("/");
    return std::nullopt;
}

// The exe as the kernel reports it, or for a Wine loader the Windows program it runs.
std::optional<fs::path> program_of(const fs::path& proc_dir) {
    std::error_code error;
    fs::path exe = fs::read_symlink(proc_dir / "exe", error);
    // The kernel refuses this link for processes the user may not inspect, and kernel threads have
    // none.
    if (error || exe.empty()) return std::nullopt;
    if (!is_wine_loader(exe.filename().string())) return exe;
    std::optional<fs::path> program = wine_program_path(read_nul_fields(proc_dir / "cmdline"),
                                                        wine_prefix_of(proc_dir));
    // A loader whose arguments name no program is reported under its own path.
    return program ? program : std::optional<fs::path>(exe);
}

}  // namespace

bool is_wine_loader(std::string_view file_name) {
    return file_name == "wine" || file_name == "wine64" || file_name == "wine-preloader" ||
           file_name == "wine64-preloader";
}

std::optional<fs::path> wine_program_path(const std::vector<std::string>& args, const fs::path& prefix) {
    auto named = std::find_if(args.begin(), args.end(), [](const std::string& arg) { return ends_with_exe(arg); });
    if (named == args.end()) return std::nullopt;
    // For "C:\Games\a.exe" the slashes are turned first, giving "C:/Games/a.exe". The drive letter
    // picks the root, and "Games/a.exe" is appended to it.
    std::string program = *named;
    std::replace(program.begin(), program.end(), '\\', '/');
    bool has_drive = program.size() >= 3 && std::isalpha(static_cast<unsigned char>(program[0])) && program[1] == ':' &&
                     program[2] == '/';
    if (!has_drive) return fs::path(program).lexically_normal();
    std::optional<fs::path> root = drive_root(program[0], prefix);
    if (!root) return fs::path(program).lexically_normal();
    // Skipping three characters drops the slash after the drive as well. With it the remainder
    // would be an absolute path, and joining that would discard the root.
    return (*root / program.substr(3)).lexically_normal();
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> processes;
    std::error_code error;
    // The error-code forms keep a failed open or step from throwing; the walk then ends with the
    // entries gathered so far.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        std::optional<std::uint32_t> pid = parse_pid(it->path().filename().string());
        if (!pid) continue;
        processes.push_back(ProcessInfo{*pid, program_of(it->path())});
    }
    // Directory order is not promised. Sorting makes the lowest id come first, which decides the
    // process that game_process_status_in reports when several match.
    std::sort(processes.begin(), processes.end(),
              [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return processes;
}

}  // namespace tarvio::game
