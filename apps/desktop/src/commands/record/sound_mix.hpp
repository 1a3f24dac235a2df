#pragma once
// Several sound sources mixed by the sound server (PulseAudio, or PipeWire's pulse server): a
// null sink of the recorder's own, "tarvio_mix_<pid>_<n>", with one loopback from each source
// into it. ffmpeg then records the sink's monitor as its one sound input; mixing two live pulse
// inputs inside ffmpeg holds its screen grab back to a fraction of the frames.
// The modules live in the sound server, not in this process: they are unloaded when the mix is
// dropped, and a start unloads those of a recorder that died without unloading them.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tarvio::record {

// Each loopback holds this much sound between its source and the sink, and the sink's monitor
// gives it this much later than the source did (within a few milliseconds once the loopback has
// settled, ten at its start). A shorter hold costs the sound server more: at 20 ms its
// loopbacks take about 15 % of a core, at 100 ms about 6 %. A longer hold costs less (2-3 % at
// 200 ms) but settles less exactly: at 200 ms the monitor's delay came out anywhere from 170 to
// 221 ms from one start to the next, too far from any one figure to keep the sound in step with
// the picture; at 100 ms, 91 to 111 ms.
inline constexpr std::chrono::milliseconds kMixDelay{100};

// A source name that can be passed as it is in a module argument: PulseAudio's own name
// characters (letters, digits, "_", "-", "." and the "@" of "@DEFAULT_SOURCE@"). Blanks, quotes
// and "=" would change the argument's meaning, so such names are refused rather than quoted.
Result<void> check_mixable_source(std::string_view name);

// One line of `pactl list short modules`.
struct LoadedModule {
    std::uint32_t index = 0;
    std::string name;
    std::string argument;
};
std::vector<LoadedModule> parse_module_list(std::string_view output);

// Whose mix a module belongs to: the recorder's pid and serial from the sink it names
// ("sink_name=" of the null sink, "sink=" of a loopback); none for other modules.
struct MixOwner {
    pid_t pid = 0;
    std::uint64_t serial = 0;
    bool operator==(const MixOwner&) const = default;
};
std::optional<MixOwner> mix_owner(const LoadedModule& module);

class SoundMix {
public:
    // Loads the null sink and a loopback per source. On failure nothing stays loaded and the
    // error says why (no pactl, a server that refuses, a source it does not know, a name that
    // cannot be passed).
    static Result<std::shared_ptr<SoundMix>> load(const std::vector<std::string>& sources);
    ~SoundMix();
    SoundMix(const SoundMix&) = delete;
    SoundMix& operator=(const SoundMix&) = delete;

    // The source ffmpeg records: the sink's monitor, kMixDelay behind the sources.
    std::string monitor() const { return sink_name_ + ".monitor"; }
    const std::string& sink_name() const { return sink_name_; }
    // Unloads the loopbacks, then the sink; once.
    void unload();

private:
    SoundMix() = default;
    std::string sink_name_;
    std::vector<std::uint32_t> modules_;  // in load order: the sink first
    bool unloaded_ = false;
};

// Unloads the mixes whose recorder process no longer runs; a running one's are left. Answers
// how many modules went (none when the sound server cannot be asked).
std::size_t unload_abandoned_mixes();

}  // namespace tarvio::record
