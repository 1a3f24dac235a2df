/*
 * Saves a text as a new JSON file in a folder without replacing an earlier one. write makes the
 * folder, tries names built from the time until one is free and writes the file in one atomic
 * step. It returns the path used, or an error that names the folder.
 */
#include "desktop/kept_aside.hpp"

#include <glib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/atomic_write.hpp"
#include "support/os_error.hpp"
#include "support/time_text.hpp"

namespace tarvio::desktop::kept_aside {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_ATTEMPTS = 1000;

}  // namespace

// The first attempt has no suffix and the second ends in "_2", so files of the same second stay
// apart.
fs::path file_name(std::chrono::system_clock::time_point time, int attempt) {
    std::string name = "local-raid-data-kept-aside-" + local_time_name(time);
    if (attempt > 1) name += "_" + std::to_string(attempt);
    return name + ".json";
}

Result<fs::path> write(const fs::path& folder, std::string_view text, std::chrono::system_clock::time_point time) {
    const std::string failed = "Could not keep the local raid data in " + folder.string() + ": ";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail(failed + os_error_text(errno));
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        // symlink_status does not follow links, so even a link that points nowhere counts as a
        // taken name.
        const fs::path target = folder / file_name(time, attempt);
        std::error_code error;
        // One window per data folder writes here, so a name found free stays free until the rename.
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found) continue;
        // A failed write ends the call at once; only a taken name leads to another attempt.
        if (auto written = write_file_atomically(target, text, 0600); !written) return fail(failed + written.error());
        return target;
    }
    return fail(failed + "every name for this second is taken");
}

}  // namespace tarvio::desktop::kept_aside
