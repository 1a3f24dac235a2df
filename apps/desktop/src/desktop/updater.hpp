#pragma once
// Self-update: the manifest check over HTTPS, the bundle download with progress, its Minisign
// signature checked against the compiled-in key, and the swap of the executable by rename.
// No GTK or WebKit here; the host's command glue runs these off the main thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "support/result.hpp"

namespace tarvio::desktop::updater {

struct UpdaterConfig {
    std::string endpoint;              // the manifest's HTTPS address
    std::string pubkey;                // Base64 of a Minisign public-key file; empty: no updates
    context::SemanticVersion running;  // the version an offer must be newer than
    std::filesystem::path executable;  // the file an install replaces
    std::string trusted_ca_file;       // empty: the system's certificate store
};

// What the manifest offers for this machine.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> date;
    std::string notes;
    std::string url;
    std::string signature;  // the Minisign signature file's text
};

// None when the manifest's version is not newer than the running one.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Downloads beside the executable, verifies and renames into place. On any failure the
// executable is unchanged and the temporary file is gone.
Result<void> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer, const DownloadEvents& events);

// The executable kept from before the last install ("<executable>.previous"); the trial of the
// new version (desktop/update_trial.hpp) decides whether it comes back.
std::filesystem::path previous_executable(const std::filesystem::path& executable);
// At start: removes the file of a download that ended with the process.
void remove_cut_downloads(const std::filesystem::path& executable);

// Pieces, exposed for their tests.
int compare_versions(const context::SemanticVersion& a, const context::SemanticVersion& b);
Result<context::SemanticVersion> parse_offered_version(std::string_view text);  // allows a leading "v"
Result<UpdateOffer> parse_manifest(std::string_view text, std::string_view platform);
std::string current_platform();  // "linux-x86_64", "linux-aarch64", ...

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};
Result<MinisignKey> parse_public_key(std::string_view base64_file);

struct MinisignSignature {
    bool prehashed = false;  // "ED": signs the BLAKE2b-512 of the file; "Ed": signs the file itself
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};  // over the signature and the trusted comment
};
// Takes the signature file's text, or that text in Base64 as manifests carry it.
Result<MinisignSignature> parse_signature(std::string_view text);
// The global signature over the signature and its trusted comment.
Result<void> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);
// The file's signature, then the trusted comment's.
Result<void> verify_file(const MinisignKey& key, const MinisignSignature& signature, const std::filesystem::path& file);

// What the signing step writes as the trusted comment: "tarvio VERSION PLATFORM", for example
// "tarvio 0.1.7 linux-x86_64". The signature binds the bundle to that version and platform.
struct ReleaseLabel {
    std::string version;
    std::string platform;
};
std::optional<ReleaseLabel> parse_release_label(std::string_view trusted_comment);
// The verified trusted comment names the offered version and this platform, and that version is
// newer than the running one.
Result<void> check_release_label(std::string_view trusted_comment, std::string_view offered_version,
                                 std::string_view platform, const context::SemanticVersion& running);

// The candidate is an ELF executable of the same class, byte order and machine as the reference.
Result<void> check_executable_kind(const std::filesystem::path& candidate, const std::filesystem::path& reference);

}  // namespace tarvio::desktop::updater
