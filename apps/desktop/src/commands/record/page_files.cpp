/*
 * Decides whether a path named by the page may be used. The path is made absolute with its links
 * resolved, compared with the canonical recording roots and then looked up among the admitted
 * files. The roots are worked out anew for each question, so a changed output folder counts at
 * once.
 */
#include "commands/record/page_files.hpp"

#include <system_error>

#include <fmt/format.h>

#include "commands/record/folders.hpp"
#include "commands/record/library.hpp"
#include "support/text.hpp"

namespace tarvio::record {
namespace fs = std::filesystem;

namespace {

// Absolute, with every link resolved as far as the path exists; with Keep, a final link stays itself.
fs::path resolved_for_rule(const fs::path& path, LastComponent last) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    // Only the parent is resolved here: for /rec/a.mkv linking to /other/b.mkv the answer stays
    // /rec/a.mkv, where resolving it all would give /other/b.mkv.
    if (last == LastComponent::Keep && absolute.has_filename()) {
        fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
        if (!ec) return parent / absolute.filename();
        return absolute;
    }
    // weakly_canonical accepts a tail that does not exist yet, so a file still to be written can
    // be judged as well.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

void add_root(std::vector<fs::path>& roots, const std::string& root) {
    fs::path path(root);
    // A relative root would depend on the working directory, so it is left out.
    if (!path.is_absolute()) return;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return;
    // The configured root is often the default one, which would otherwise be listed twice.
    for (const fs::path& known : roots)
        if (known == canonical) return;
    roots.push_back(std::move(canonical));
}

}  // namespace

std::vector<fs::path> recording_roots(RecorderState& state) {
    std::vector<fs::path> roots;
    if (auto configured = recorder_output_dir(state)) add_root(roots, *configured);
    add_root(roots, default_output_dir());
    return roots;
}

Result<fs::path> page_file_path(const std::string& path, RecorderState& state, CoreServices& services,
                                LastComponent last) {
    if (!path.empty()) {
        fs::path resolved = resolved_for_rule(fs::path(path), last);
        for (const fs::path& root : recording_roots(state))
            if (is_within(root, resolved)) return resolved;
        if (services.admitted.is_admitted(resolved)) return resolved;
    }
    return fail(
        fmt::format("Tarvio may not use {}: only files in the Tarvio recording directory, files picked in a file "
                    "dialog and files Tarvio wrote are allowed.",
                    path_text(fs::path(path))));
}

bool page_may_play(const fs::path& path, RecorderState& state, CoreServices& services) {
    auto allowed = page_file_path(path.string(), state, services);
    std::error_code ec;
    return allowed && fs::is_regular_file(*allowed, ec);
}

}  // namespace tarvio::record
