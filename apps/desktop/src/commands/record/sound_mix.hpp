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

#include "commands/record/sound_server.hpp"
#include "support/result.hpp"

namespace tarvio::record {

// Each loopback holds this much sound between its source and the sink, and the sink's monitor
// gives it this much later than the source did: the loopback keeps its whole path, the sink's
// own latency included, at this figure, whatever latency the sink's clients make it run at.
// Measured with bench/mix-delay.sh (a click train, the source's monitor and the mix's monitor
// recorded at once, three starts each): from 10 s after the start, 199-202 ms at 200 ms, the
// median within 1 ms of it and no drift; in the first seconds up to ~35 ms off while the
// loopbacks settle. A shorter hold costs the sound server more: about 15 % of a core at 20 ms,
// 6 % at 100 ms, 2-3 % at 200 ms. (A larger fragment for ffmpeg's reader of the monitor costs a
// little less again but moves the delay by another 16-17 ms: left at its default.)
inline constexpr std::chrono::milliseconds kMixDelay{200};

// A source name that can be passed as it is in a module argument: PulseAudio's own name
// characters (letters, digits, "_", "-", "." and the "@" of "@DEFAULT_SOURCE@"). Blanks, quotes
// and "=" would change the argument's meaning, so such names are refused rather than quoted.
Result<void> check_mixable_source(std::string_view name);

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
    // Loads the null sink and a loopback per source, and restarts the sink so that its monitor
    // gives sound at once. On failure nothing stays loaded and the error says why (no server
    // that answers, one that refuses, a source it does not know, a name that cannot be passed).
    // Connects to the sound server for this alone.
    static Result<std::shared_ptr<SoundMix>> load(const std::vector<std::string>& sources);
    // The same on a connection the caller holds, with the server's modules as just listed (they
    // give the sink a name of its own).
    static Result<std::shared_ptr<SoundMix>> load(SoundServer& server, const std::vector<std::string>& sources,
                                                  const std::vector<LoadedModule>& loaded);
    ~SoundMix();
    SoundMix(const SoundMix&) = delete;
    SoundMix& operator=(const SoundMix&) = delete;

    // The source ffmpeg records: the sink's monitor, kMixDelay behind the sources.
    std::string monitor() const { return sink_name_ + ".monitor"; }
    const std::string& sink_name() const { return sink_name_; }
    // Unloads the loopbacks, then the sink; once. The first connects to the sound server for it.
    void unload();
    void unload(SoundServer& server);

private:
    SoundMix() = default;
    std::string sink_name_;
    std::vector<std::uint32_t> modules_;  // in load order: the sink first
    bool unloaded_ = false;
};

// Unloads the mixes whose recorder process no longer runs; a running one's are left. Answers
// how many modules went (none when the sound server cannot be asked).
std::size_t unload_abandoned_mixes();
// The same among modules just listed, on a connection the caller holds.
std::size_t unload_abandoned_mixes(SoundServer& server, std::vector<LoadedModule> modules);

}  // namespace tarvio::record
