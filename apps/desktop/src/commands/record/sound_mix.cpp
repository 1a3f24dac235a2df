#include "commands/record/sound_mix.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "support/text.hpp"

namespace tarvio::record {
namespace {

constexpr std::string_view kSinkPrefix = "tarvio_mix_";
// What the user's sound settings show for the sink while a capture runs.
constexpr std::string_view kSinkProperties = "sink_properties=\"device.description='Tarvio recording mix'\"";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '@';
}

template <class Number>
std::optional<Number> number_in(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "tarvio_mix_<pid>_<serial>"
std::optional<MixOwner> owner_of_sink(std::string_view sink) {
    if (!sink.starts_with(kSinkPrefix)) return std::nullopt;
    sink.remove_prefix(kSinkPrefix.size());
    const auto bar = sink.find('_');
    if (bar == std::string_view::npos) return std::nullopt;
    auto pid = number_in<pid_t>(sink.substr(0, bar));
    auto serial = number_in<std::uint64_t>(sink.substr(bar + 1));
    if (!pid || !serial || *pid <= 0) return std::nullopt;
    return MixOwner{*pid, *serial};
}

// The value of `key=` among a module argument's blank-separated words.
std::optional<std::string_view> argument_value(std::string_view argument, std::string_view key) {
    while (!argument.empty()) {
        const auto blank = argument.find(' ');
        const std::string_view word = argument.substr(0, blank);
        if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == '=')
            return word.substr(key.size() + 1);
        if (blank == std::string_view::npos) break;
        argument.remove_prefix(blank + 1);
    }
    return std::nullopt;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void unload_module(SoundServer& server, std::uint32_t index) {
    if (auto unloaded = server.unload_module(index); !unloaded)
        std::fprintf(stderr, "[recorder] could not unload sound module %u: %s\n", index, unloaded.error().c_str());
}

// A new null sink, with no client yet, renders two seconds ahead at once, so its monitor gives
// nothing for the first two seconds: a capture would miss them. Suspended and resumed once the
// loopbacks are in, it starts again from the moment of the resume at the latency they ask for,
// and the monitor gives sound within a few tenths of a second. A sink left suspended would give
// none at all, so a resume that fails fails the mix.
Result<void> restart_sink(SoundServer& server, const std::string& sink) {
    if (auto suspended = server.suspend_sink(sink, true); !suspended) {
        std::fprintf(stderr, "[recorder] the sound mix starts late, the sound server did not suspend it: %s\n",
                     suspended.error().c_str());
        return {};
    }
    if (auto resumed = server.suspend_sink(sink, false); !resumed)
        return fail("The sound server did not resume the mix: " + resumed.error());
    return {};
}

// A serial no sink of this process has yet.
std::uint64_t next_serial(const std::vector<LoadedModule>& modules, pid_t pid) {
    std::uint64_t serial = 0;
    for (const LoadedModule& module : modules) {
        if (auto owner = mix_owner(module); owner && owner->pid == pid) serial = std::max(serial, owner->serial);
    }
    return serial + 1;
}

std::string sink_argument(const std::string& sink) { return "sink_name=" + sink + " " + std::string(kSinkProperties); }

// A loopback never moves to another source or sink: when its own goes away it ends, rather than
// playing a microphone into the user's speakers. ffmpeg's "default" is the server's default
// source.
std::string loopback_argument(const std::string& source, const std::string& sink) {
    const std::string from = source == "default" ? std::string("@DEFAULT_SOURCE@") : source;
    return "source=" + from + " sink=" + sink + " latency_msec=" + std::to_string(kMixDelay.count()) +
           " source_dont_move=true sink_dont_move=true";
}

}  // namespace

Result<void> check_mixable_source(std::string_view name) {
    if (name.empty()) return fail("An empty sound source name cannot be mixed.");
    if (!std::all_of(name.begin(), name.end(), is_name_char)) {
        return fail("The sound source \"" + lossy_utf8(std::string(name)) +
                    "\" has characters the sound server's module arguments cannot carry.");
    }
    return {};
}

std::optional<MixOwner> mix_owner(const LoadedModule& module) {
    std::optional<std::string_view> sink;
    if (module.name == "module-null-sink") sink = argument_value(module.argument, "sink_name");
    if (module.name == "module-loopback") sink = argument_value(module.argument, "sink");
    return sink ? owner_of_sink(*sink) : std::nullopt;
}

Result<std::shared_ptr<SoundMix>> SoundMix::load(const std::vector<std::string>& sources) {
    auto server = connect_sound_server();
    if (!server) return fail(server.error());
    auto modules = (*server)->list_modules();
    if (!modules) return fail("The sound server did not list its modules: " + modules.error());
    return load(**server, sources, *modules);
}

Result<std::shared_ptr<SoundMix>> SoundMix::load(SoundServer& server, const std::vector<std::string>& sources,
                                                 const std::vector<LoadedModule>& loaded) {
    for (const std::string& source : sources) {
        if (auto checked = check_mixable_source(source); !checked) return fail(checked.error());
    }
    const pid_t pid = ::getpid();
    std::shared_ptr<SoundMix> mix(new SoundMix());
    mix->sink_name_ = std::string(kSinkPrefix) + std::to_string(pid) + "_" + std::to_string(next_serial(loaded, pid));

    auto sink = server.load_module("module-null-sink", sink_argument(mix->sink_name_));
    if (!sink) return fail("The sound server did not load the mix's sink: " + sink.error());
    mix->modules_.push_back(*sink);
    for (const std::string& source : sources) {
        auto loopback = server.load_module("module-loopback", loopback_argument(source, mix->sink_name_));
        if (!loopback) {
            mix->unload(server);
            return fail("Sound source \"" + source +
                        "\": the sound server did not load its loopback: " + loopback.error());
        }
        mix->modules_.push_back(*loopback);
    }
    if (auto restarted = restart_sink(server, mix->sink_name_); !restarted) {
        mix->unload(server);
        return fail(restarted.error());
    }
    return mix;
}

SoundMix::~SoundMix() { unload(); }

void SoundMix::unload() {
    if (unloaded_) return;
    if (modules_.empty()) {
        unloaded_ = true;
        return;
    }
    auto server = connect_sound_server();
    if (!server) {
        unloaded_ = true;
        std::fprintf(stderr, "[recorder] could not unload the sound mix %s: %s\n", sink_name_.c_str(),
                     server.error().c_str());
        return;
    }
    unload(**server);
}

void SoundMix::unload(SoundServer& server) {
    if (unloaded_) return;
    unloaded_ = true;
    // The loopbacks first: with the sink gone first they would have nowhere to play.
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) unload_module(server, *module);
}

std::size_t unload_abandoned_mixes() {
    auto server = connect_sound_server();
    if (!server) return 0;
    auto modules = (*server)->list_modules();
    return modules ? unload_abandoned_mixes(**server, std::move(*modules)) : 0;
}

std::size_t unload_abandoned_mixes(SoundServer& server, std::vector<LoadedModule> modules) {
    // Loopbacks before their sinks, as above.
    std::stable_sort(modules.begin(), modules.end(), [](const LoadedModule& a, const LoadedModule& b) {
        return a.name == "module-loopback" && b.name != "module-loopback";
    });
    std::size_t removed = 0;
    for (const LoadedModule& module : modules) {
        auto owner = mix_owner(module);
        if (!owner || process_runs(owner->pid)) continue;
        unload_module(server, module.index);
        ++removed;
    }
    if (removed) std::fprintf(stderr, "[recorder] unloaded %zu sound modules left by an ended recorder\n", removed);
    return removed;
}

}  // namespace tarvio::record
