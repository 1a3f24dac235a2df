/*
 * Finds a newer release and puts it in place of the running executable, in two separate calls.
 * check_for_update fetches a manifest over HTTPS and returns an offer when its version sorts above
 * the running one. download_and_install takes that offer, checks version, address and the
 * signature's trusted comment before any network traffic, then streams the bundle into a hidden
 * file beside the executable. The file's signature and ELF header must pass before a rename gives
 * it the executable's name and the trial begins. The two calls share nothing but the config and
 * the offer, so each parses the key and opens a session of its own.
 */
#include "desktop/updater.hpp"

#include <elf.h>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstring>

#include "desktop/gobject_ptr.hpp"
#include "desktop/update_trial.hpp"
#include "support/atomic_write.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/os_error.hpp"
#include "support/small_file.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace tarvio::desktop::updater {

namespace {

// The manifest is held whole in memory, so its bound is far below that of the bundle, which goes
// to disk in chunks.
constexpr size_t MAX_MANIFEST_BYTES = 1024 * 1024;
// The ull suffix makes the whole product 64-bit; in plain int, 4 * 1024 * 1024 * 1024 would
// overflow.
constexpr std::uint64_t MAX_BUNDLE_BYTES = 4ull * 1024 * 1024 * 1024;
constexpr size_t READ_CHUNK = 64 * 1024;
constexpr std::uint64_t PROGRESS_STEP = 256 * 1024;  // bytes between two progress reports
// Bounds a wait on the socket, not the whole transfer, so a slow but steady download may take
// longer than this.
constexpr guint IO_TIMEOUT_SECS = 60;

const char* const NO_KEY_MESSAGE = "Updates are not set up in this build: no update signing key is configured.";
const char* const BAD_SIGNATURE_MESSAGE = "The update's signature does not match; it was not installed.";

// unique_ptr skips its deleter for a null pointer, so the GError* that a successful call leaves
// null can be wrapped without a test.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

bool is_https(std::string_view url) {
    constexpr std::string_view SCHEME = "https://";
    return url.size() >= SCHEME.size() && equals_ignoring_ascii_case(url.substr(0, SCHEME.size()), SCHEME);
}

// Decoded data is shorter than its Base64 text, so a buffer of the text's size is enough and is
// cut to the real length afterwards: 56 characters without padding give 42 bytes. Blanks and line
// ends are skipped. With no end pointer passed, libsodium reports an error when characters are
// left over, so a valid start followed by other text is refused.
Result<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("not valid Base64");
    out.resize(length);
    return out;
}

// A text of blanks alone gives an empty string, which is how parse_public_key recognises a key
// that was not configured.
std::string trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

// The lines of a small text file, without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The bound includes size() so that a text ending in a line end gets one more, empty line:
    // "a\nb\n" gives "a", "b" and "". Empty lines at the end are dropped below, but those in
    // between stay, because the key and signature parsers pick lines by index.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start,
                                            end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

Result<GObjectPtr<SoupSession>> open_session(const UpdaterConfig& config) {
    GObjectPtr<SoupSession> session(soup_session_new_with_options(
        "timeout", IO_TIMEOUT_SECS, "user-agent", ("Tarvio/" + config.running.text()).c_str(), nullptr));
    // A configured file replaces the system's certificate database for this session. If it cannot
    // be read the session fails, rather than falling back to the system's certificates.
    if (!config.trusted_ca_file.empty()) {
        GError* raw = nullptr;
        GTlsDatabase* database = g_tls_file_database_new(config.trusted_ca_file.c_str(), &raw);
        ErrorPtr error(raw);
        if (!database) return fail(std::string("Could not read the trusted certificates: ") + raw->message);
        g_object_set(session.get(), "tls-database", database, nullptr);
        // The session took its own reference in g_object_set, so the one from the constructor is
        // given up here.
        g_object_unref(database);
    }
    return session;
}

// The message is kept with its body because download_and_install still reads the response headers
// after get has returned.
struct Response {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
};

// Sends a GET; fails unless the answer is 200 from an HTTPS address (redirects included).
Result<std::unique_ptr<Response>> get(SoupSession* session, const std::string& url, std::string_view what) {
    if (!is_https(url)) return fail("The " + std::string(what) + " address must use HTTPS: " + url);
    SoupMessage* raw_message = soup_message_new("GET", url.c_str());
    if (!raw_message) return fail("The " + std::string(what) + " address is not valid: " + url);
    auto response = std::make_unique<Response>();
    // The response now owns the message; raw_message is only borrowed from here on and stays valid
    // as long as the response does.
    response->message.reset(raw_message);
    GError* raw = nullptr;
    // Returns once the headers have arrived. The body is left for the caller to read, so the
    // checks below can refuse an answer before its content is consumed.
    response->body.reset(soup_session_send(session, raw_message, nullptr, &raw));
    ErrorPtr error(raw);
    if (!response->body.get())
        return fail("Could not reach the update server: " + std::string(raw ? raw->message : "unknown error"));
    // libsoup follows redirects on its own and leaves the last address in the message, so this is
    // where the answer really came from. The check on the first address does not cover it.
    GUri* final_uri = soup_message_get_uri(raw_message);
    const char* scheme = final_uri ? g_uri_get_scheme(final_uri) : nullptr;
    if (!scheme || g_ascii_strcasecmp(scheme, "https") != 0)
        return fail("The update server redirected the " + std::string(what) + " to an address without HTTPS.");
    // A send counts as successful whatever the HTTP status, so a 404 page would otherwise be read
    // as a manifest or a bundle.
    guint status = soup_message_get_status(raw_message);
    if (status != 200) {
        const char* reason = soup_message_get_reason_phrase(raw_message);
        return fail("The update server answered " + std::to_string(status) + (reason && *reason ? " " : "") +
                    (reason ? reason : "") + " for the " + std::string(what) + ".");
    }
    return response;
}

// Reads up to `limit` bytes; more is an error.
Result<std::string> read_all(GInputStream* stream, size_t limit) {
    std::string out;
    char chunk[16384];
    while (true) {
        GError* raw = nullptr;
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &raw);
        ErrorPtr error(raw);
        if (n < 0) return fail(std::string("The update manifest could not be read: ") + raw->message);
        if (n == 0) return out;
        out.append(chunk, static_cast<size_t>(n));
        // Tested after each chunk, so memory use can pass the limit by at most one chunk of 16
        // KiB; a body of exactly `limit` bytes is accepted.
        if (out.size() > limit) return fail("The update manifest is too large.");
    }
}

// A temporary file beside the executable, removed unless released.
class TempFile {
public:
    static Result<TempFile> beside(const std::filesystem::path& executable) {
        // The same directory means the same filesystem, which the rename in swap_into_place needs.
        // For an executable "app" the name is ".app.update-" and six random characters;
        // remove_cut_downloads looks for that prefix, so both must change together.
        std::string pattern = (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
                                  .string();
        // mkostemp writes the chosen characters over the XXXXXX, so `pattern` holds the real name
        // afterwards. The descriptor is not passed on to programs this process starts.
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return fail("Could not create the update file beside " + executable.string() + ": " + os_error_text(errno));
        TempFile file;
        file.fd_ = UniqueFd(fd);
        file.path_ = pattern;
        return file;
    }
    TempFile() = default;
    // A moved-from path has no guaranteed content, so it is cleared by hand. Otherwise the
    // destructor of the emptied object could unlink the file that now belongs to the new one.
    TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
        other.path_.clear();
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    // For use after the rename, when the temporary name is gone: the destructor then closes the
    // descriptor but unlinks nothing.
    void release() { path_.clear(); }

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

// write may take less than it was given: if 40000 of 65536 bytes are accepted, the next round
// offers the remaining 25536. A call interrupted by a signal before it wrote anything is simply
// repeated.
Result<void> write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("Could not write the update file: " + os_error_text(errno));
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> stream_to_file(GInputStream* stream, int fd, const DownloadEvents& events) {
    std::vector<char> chunk(READ_CHUNK);
    // `total` guards the size limit; `unreported` counts the bytes since the last report and
    // returns to zero with each one.
    std::uint64_t total = 0, unreported = 0;
    while (true) {
        GError* raw = nullptr;
        gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &raw);
        ErrorPtr error(raw);
        if (n < 0) return fail(std::string("The download of the update failed: ") + raw->message);
        if (n == 0) break;
        if (auto written = write_all(fd, chunk.data(), static_cast<size_t>(n)); !written) return written;
        total += static_cast<std::uint64_t>(n);
        unreported += static_cast<std::uint64_t>(n);
        // Applied to the bytes received, not to the length the server announced, which may be
        // absent. The chunk is already written by then, and the caller's TempFile removes the file
        // on this return.
        if (total > MAX_BUNDLE_BYTES) return fail("The update is larger than any Tarvio build could be.");
        // Listeners get the bytes since the previous report, not a running total, and have to add
        // them up. With full 64 KiB reads, every fourth one reports 262144; what is left at the
        // end is reported after the loop, so the reports sum to the whole download.
        if (unreported >= PROGRESS_STEP) {
            if (events.progress) events.progress(unreported);
            unreported = 0;
        }
    }
    if (unreported > 0 && events.progress) events.progress(unreported);
    // The content must reach the disk before the rename gives it the executable's name; otherwise
    // a power loss could leave that name on an incomplete file. Write errors that the system held
    // back also surface here.
    if (::fsync(fd) != 0) return fail("Could not write the update file: " + os_error_text(errno));
    return {};
}

// The previous executable stays as a second name of the old file; the new one takes the name.
Result<void> swap_into_place(const TempFile& file, const std::filesystem::path& executable) {
    struct stat current {};
    if (::stat(executable.c_str(), &current) != 0) return fail("Could not install the update: " + os_error_text(errno));
    // mkostemp creates the file for its owner to read and write only, so without this the new
    // version could not be executed. The mask keeps the permission bits and drops the file type.
    if (::fchmod(file.fd(), current.st_mode & 07777) != 0)
        return fail("Could not install the update: " + os_error_text(errno));
    std::filesystem::path previous = previous_executable(executable);
    ::unlink(previous.c_str());
    // link refuses an existing name, hence the unlink of an older previous version first. Adding a
    // second name, rather than renaming the old file away, means the executable's own name exists
    // at every moment of the switch.
    if (::link(executable.c_str(), previous.c_str()) != 0)
        return fail("Could not keep the running version for the switch: " + os_error_text(errno));
    // rename replaces the name in one step, so a start at this moment finds either the old file or
    // the new one. The running process keeps using the old file, which lives on under its second
    // name.
    if (::rename(file.path().c_str(), executable.c_str()) != 0) {
        // Saved because the unlink that follows may overwrite errno.
        int saved = errno;
        ::unlink(previous.c_str());
        return fail("Could not install the update: " + os_error_text(saved));
    }
    return {};
}

Result<std::string> read_header(const std::filesystem::path& file, size_t size) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string bytes(size, '\0');
    ssize_t n = ::pread(fd, bytes.data(), size, 0);
    ::close(fd);
    if (n < 0) return fail(os_error_text(errno));
    // A file shorter than `size` is not an error here: the result is just as short, and the caller
    // has to test its length before indexing.
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

}  // namespace

// Returns -1, 0 or 1 as `a` sorts before, with or after `b`. For example 1.9.0 < 1.10.0-rc.1 <
// 1.10.0-rc.2 < 1.10.0.
int compare_versions(const context::SemanticVersion& a, const context::SemanticVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release sorts before its release; identifiers compare numerically when both are numbers.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    // "rc.2" gives "rc" and "2"; a text without a dot gives itself as the one part.
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1)
            parts.push_back(text.substr(start, dot - start));
        parts.push_back(text.substr(start));
        return parts;
    };
    auto numeric = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto pa = split(a.pre_release), pb = split(b.pre_release);
    for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        if (pa[i] == pb[i]) continue;
        bool na = numeric(pa[i]), nb = numeric(pb[i]);
        if (na && nb) {
            // Compares the digits as text, so a number of any length cannot overflow: the longer
            // one is larger (9 before 10), and at equal length text order is number order (10
            // before 12). This relies on numbers without leading zeros.
            if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
            return pa[i] < pb[i] ? -1 : 1;
        }
        // A number sorts before a word in the same position: "rc.1" comes before "rc.x".
        if (na != nb) return na ? -1 : 1;
        return pa[i] < pb[i] ? -1 : 1;
    }
    // All shared parts are equal here, so the version with more of them is the later one: "rc"
    // comes before "rc.1".
    if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
    return 0;
}

// Drops one leading "v", so "v1.4.0" and "1.4.0" parse alike. Manifest versions and signed labels
// both go through here, which lets them differ in that prefix and still match.
Result<context::SemanticVersion> parse_offered_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    return context::parse_semantic_version(text);
}

// Gives names such as "linux-x86_64". The result is looked up as a key in the manifest and
// compared exactly with the platform in the signed label, so a changed spelling here makes
// published updates unusable.
std::string current_platform() {
    struct utsname name {};
    ::uname(&name);
    std::string machine = name.machine;
    if (machine == "arm64") machine = "aarch64";
    if (machine == "i686" || machine == "i586") machine = "i686";
    return "linux-" + machine;
}

Result<UpdateOffer> parse_manifest(std::string_view text, std::string_view platform) {
    // With exceptions turned off, a syntax error comes back as a discarded value instead of being
    // thrown.
    Json manifest = Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return fail("The update manifest is not valid JSON.");
    // A field that is absent or not a text counts as not given.
    auto text_field = [](const Json& object, const char* key) {
        return json_reader::value_if<std::string>(object, key);
    };
    auto version = text_field(manifest, "version");
    if (!version) return fail("The update manifest names no version.");
    // Two layouts are read. Without "platforms", the address and signature stand at the top level
    // and nothing here ties them to a machine; check_release_label does that later. With it, they
    // must come from this platform's entry. Version, date and notes are taken from the top level
    // in both.
    const Json* target = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
        const Json* build = json_reader::find_key(*platforms, platform);
        if (!build || !build->is_object())
            return fail("The update manifest has no build for this machine (" + std::string(platform) + ").");
        target = build;
    }
    auto url = text_field(*target, "url");
    auto signature = text_field(*target, "signature");
    if (!url || url->empty()) return fail("The update manifest names no download address.");
    if (!signature || signature->empty()) return fail("The update manifest carries no signature.");
    UpdateOffer offer;
    offer.version = *version;
    offer.date = text_field(manifest, "pub_date");
    offer.notes = text_field(manifest, "notes").value_or("");
    offer.url = *url;
    offer.signature = *signature;
    return offer;
}

// The configured text is Base64 around a whole key file, whose key line is Base64 again, hence the
// two decoding steps. A blank text gets its own message, apart from that for a damaged key.
Result<MinisignKey> parse_public_key(std::string_view base64_file) {
    if (trim(base64_file).empty()) return fail(NO_KEY_MESSAGE);
    auto file = base64_decode(trim(base64_file));
    if (!file) return fail("The update signing key of this build is not valid.");
    auto lines = lines_of(*file);
    // With two or more lines the first is a comment and the key is the second; a single line is
    // taken as the key itself. No lines give an empty key, which the length test below refuses.
    std::string key_line = lines.size() >= 2 ? lines[1] : (lines.size() == 1 ? lines[0] : "");
    auto key = base64_decode(trim(key_line));
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the public key; the copies
    // below rely on this length.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail("The update signing key of this build is not valid.");
    MinisignKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.public_key.data(), key->data() + 10, 32);
    return out;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
    std::string body = trim(text);
    // Accepts the signature file as it is or wrapped in Base64 once more. The two cannot be
    // confused, because a colon is not a Base64 character.
    if (!body.starts_with("untrusted comment:")) {
        auto decoded = base64_decode(body);
        if (!decoded) return fail("The update's signature is not in a form Tarvio reads.");
        body = *decoded;
    }
    auto lines = lines_of(body);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED))
        return fail("The update's signature is not in a form Tarvio reads.");
    auto sig = base64_decode(trim(lines[1]));
    auto global = base64_decode(trim(lines[3]));
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The global
    // signature is 64 bytes with no header.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return fail("The update's signature is not in a form Tarvio reads.");
    MinisignSignature out;
    std::string_view algorithm(sig->data(), 2);
    // "ED" signs a hash of the file, "Ed" the file's own bytes; verify_file chooses by this flag.
    if (algorithm == "ED") out.prehashed = true;
    else if (algorithm != "Ed") return fail("The update's signature uses an algorithm Tarvio does not know.");
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // Not trimmed, since the global signature covers the comment byte for byte and a dropped blank
    // would make it fail.
    out.trusted_comment = lines[2].substr(TRUSTED.size());
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

Result<void> verify_file(const MinisignKey& key, const MinisignSignature& signature,
                         const std::filesystem::path& file) {
    // The id only tells which key was used and gives a clearer message; the proof is the signature
    // check further down.
    if (key.key_id != signature.key_id) return fail("The update was signed with a key this build does not trust.");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("Could not read the downloaded update: " + os_error_text(errno));
    struct stat info {};
    ::fstat(fd, &info);
    size_t size = static_cast<size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is passed on as a null pointer with size 0.
    // The mapping stays valid after the descriptor is closed.
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (size && mapped == MAP_FAILED) return fail("Could not read the downloaded update: " + os_error_text(errno));
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    int verdict;
    if (signature.prehashed) {
        // The longest BLAKE2b output, 64 bytes, is what a prehashed signature covers; a shorter
        // hash would never verify.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, bytes, size, nullptr, 0);
        verdict = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.public_key.data());
    } else {
        verdict = crypto_sign_verify_detached(signature.signature.data(), bytes, size, key.public_key.data());
    }
    if (size) ::munmap(mapped, size);
    if (verdict != 0) return fail(BAD_SIGNATURE_MESSAGE);
    // The file's signature does not cover the trusted comment, so success needs this second check
    // as well.
    return verify_trusted_comment(key, signature);
}

Result<void> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature) {
    if (key.key_id != signature.key_id) return fail("The update was signed with a key this build does not trust.");
    // The signed message is the 64 signature bytes followed by the comment, which ties the comment
    // to this one signature: moved to another release's signature, it no longer verifies. The
    // length is given explicitly because signature bytes may be zero.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.public_key.data()) != 0)
        return fail("The update's trusted comment does not match its signature; it was not installed.");
    return {};
}

// Reads three words, such as "tarvio v1.4.0 linux-x86_64", into version "v1.4.0" and platform
// "linux-x86_64". More or fewer words, another first word or a version that does not parse give no
// label.
std::optional<ReleaseLabel> parse_release_label(std::string_view trusted_comment) {
    std::vector<std::string_view> words;
    for (size_t start = 0; start < trusted_comment.size();) {
        size_t end = trusted_comment.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = trusted_comment.size();
        // Several blanks in a row produce empty pieces, which are left out so they do not count as
        // words.
        if (end > start) words.push_back(trusted_comment.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() != 3 || !equals_ignoring_ascii_case(words[0], "tarvio") || !parse_offered_version(words[1]))
        return std::nullopt;
    return ReleaseLabel{std::string(words[1]), std::string(words[2])};
}

// Ties the signed label to this offer and this machine. It must run after verify_trusted_comment,
// because until then the comment is just text that came with the manifest.
Result<void> check_release_label(std::string_view trusted_comment, std::string_view offered_version,
                                 std::string_view platform, const context::SemanticVersion& running) {
    auto label = parse_release_label(trusted_comment);
    if (!label)
        return fail(
            "The update's signature does not say which Tarvio version and platform it is for (its trusted "
            "comment reads \"" +
            std::string(trusted_comment) + "\"); it was not installed.");
    if (label->platform != platform)
        return fail("The update was signed for " + label->platform + ", not for this machine (" +
                    std::string(platform) + "); it was not installed.");
    // Used below without a test: parse_release_label returns a label only if this same parse
    // succeeded.
    auto signed_version = parse_offered_version(label->version);
    auto offered = parse_offered_version(offered_version);
    // Compares parsed versions rather than texts, so a label "v1.4.0" matches an offer "1.4.0".
    if (!offered || compare_versions(*signed_version, *offered) != 0)
        return fail("The update was signed as version " + label->version + " but offered as version " +
                    std::string(offered_version) + "; it was not installed.");
    // An equal version is refused too. A genuine signature on an old release is not enough: with
    // 1.5.0 running, a correctly signed 1.4.0 stops here.
    if (compare_versions(*signed_version, running) <= 0)
        return fail("Version " + label->version + " is not newer than the running version " + running.text() +
                    "; it was not installed.");
    return {};
}

Result<void> check_executable_kind(const std::filesystem::path& candidate, const std::filesystem::path& reference) {
    const char* const NOT_OURS = "The downloaded update is not a program for this machine; it was not installed.";
    // The 64-bit header is the larger of the two ELF layouts, so this length serves both; only the
    // first 20 bytes are used.
    auto mine = read_header(reference, sizeof(Elf64_Ehdr));
    auto theirs = read_header(candidate, sizeof(Elf64_Ehdr));
    // If our own header was read, the failure must be in the other file, so the error is taken
    // from the one that failed.
    if (!mine || !theirs) return fail("Could not read the downloaded update: " + (mine ? theirs : mine).error());
    if (theirs->size() < EI_NIDENT + 4 || mine->size() < EI_NIDENT + 4) return fail(NOT_OURS);
    if (std::memcmp(theirs->data(), ELFMAG, SELFMAG) != 0) return fail(NOT_OURS);
    // Class and byte order have to agree before the two-byte fields below mean the same in both
    // files.
    for (int i : {EI_CLASS, EI_DATA})
        if ((*theirs)[i] != (*mine)[i]) return fail(NOT_OURS);
    // e_type and e_machine follow the identification bytes in both classes, in the file's byte order.
    std::uint16_t their_type, my_machine, their_machine;
    // The byte order already matches that of the running program, so the bytes can be copied into
    // native integers without swapping.
    std::memcpy(&their_type, theirs->data() + EI_NIDENT, 2);
    std::memcpy(&their_machine, theirs->data() + EI_NIDENT + 2, 2);
    std::memcpy(&my_machine, mine->data() + EI_NIDENT + 2, 2);
    // ET_DYN is accepted beside ET_EXEC because position-independent executables carry that type.
    if ((their_type != ET_EXEC && their_type != ET_DYN) || their_machine != my_machine) return fail(NOT_OURS);
    return {};
}

// The suffix is added to the whole name and replaces no extension: "app-1.2" becomes
// "app-1.2.previous". It stays in the same directory, as the hard link in swap_into_place
// requires.
std::filesystem::path previous_executable(const std::filesystem::path& executable) {
    return executable.string() + ".previous";
}

void remove_cut_downloads(const std::filesystem::path& executable) {
    if (executable.empty()) return;
    // A download that the end of the process cut short leaves its file; nothing else uses it.
    const std::string stray = "." + executable.filename().string() + ".update-";
    std::error_code error;
    // A directory that cannot be opened gives an empty loop instead of an exception. This must not
    // run during a download: the live file has the same prefix, and verify_file, which opens it by
    // name, would then fail.
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(stray)) std::filesystem::remove(entry.path(), error);
    }
}

// Has three outcomes: an error, an empty optional when nothing newer is offered, or the offer. The
// signature is only carried along here; download_and_install checks it.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config) {
    // The parsed key is not used here; the test makes a build without a valid key stop before it
    // contacts the server.
    if (auto key = parse_public_key(config.pubkey); !key) return std::unexpected(key.error());
    if (!is_https(config.endpoint)) return fail("The update address must use HTTPS: " + config.endpoint);
    auto session = open_session(config);
    if (!session) return std::unexpected(session.error());
    auto response = get(session->get(), config.endpoint, "update manifest");
    if (!response) return std::unexpected(response.error());
    auto text = read_all((*response)->body.get(), MAX_MANIFEST_BYTES);
    if (!text) return std::unexpected(text.error());
    auto offer = parse_manifest(*text, current_platform());
    if (!offer) return std::unexpected(offer.error());
    auto offered = parse_offered_version(offer->version);
    if (!offered) return fail("The update manifest's version is not valid: " + offered.error());
    if (compare_versions(*offered, config.running) <= 0) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(*offer));
}

Result<void> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer, const DownloadEvents& events) {
    auto key = parse_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    // Repeated although check_for_update compares versions too, since the offer arrives as an
    // argument and need not come straight from that call.
    auto offered = parse_offered_version(offer.version);
    if (!offered) return fail("The update's version is not valid: " + offered.error());
    if (compare_versions(*offered, config.running) <= 0)
        return fail("Version " + offer.version + " is not newer than the running version " + config.running.text() +
                    "; it was not installed.");
    if (!is_https(offer.url)) return fail("The update download address must use HTTPS: " + offer.url);
    auto signature = parse_signature(offer.signature);
    if (!signature) return std::unexpected(signature.error());
    // What the signature says it is, before anything is downloaded.
    if (auto comment = verify_trusted_comment(*key, *signature); !comment) return comment;
    if (auto label = check_release_label(signature->trusted_comment, offer.version, current_platform(), config.running);
        !label)
        return label;

    // From here on every early return removes the download through the destructor of this object.
    auto file = TempFile::beside(config.executable);
    if (!file) return std::unexpected(file.error());
    auto session = open_session(config);
    if (!session) return std::unexpected(session.error());
    auto response = get(session->get(), offer.url, "update download");
    if (!response) return std::unexpected(response.error());
    // libsoup gives 0 when the answer states no length, as with a chunked body, so 0 is reported
    // as an unknown size.
    goffset length = soup_message_headers_get_content_length(
        soup_message_get_response_headers((*response)->message.get()));
    if (events.started)
        events.started(length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    if (auto streamed = stream_to_file((*response)->body.get(), file->fd(), events); !streamed) return streamed;

    // Verification reads the finished file back from disk, so what it judges is what was stored,
    // not what passed through the stream.
    if (auto verified = verify_file(*key, *signature, file->path()); !verified) return verified;
    // /proc/self/exe is the program now running, even if another file has since taken its name on
    // disk.
    if (auto kind = check_executable_kind(file->path(), "/proc/self/exe"); !kind) return kind;
    if (auto swapped = swap_into_place(*file, config.executable); !swapped) return swapped;
    // Must follow a successful swap: released earlier, a failed install would leave the temporary
    // file behind.
    file->release();
    // Without the file the trial still runs, only the version it came from is not named.
    (void)begin_trial(config.executable, offer.version, config.running.text());
    if (events.finished) events.finished();
    return {};
}

}  // namespace tarvio::desktop::updater
